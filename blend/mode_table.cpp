// Which row routine brings a layer of a given blend mode onto a grey or a
// colour composite.
#include "blend/family.h"

namespace {

struct ModeRoutines {
    RowRoutine grey;
    RowRoutine colour;
};

// Indexed by mode.  Hue, Saturation, Color and Luminosity need three channels
// to separate hue from luma, so a grey composite has no routine for them.
constexpr ModeRoutines kModeRoutines[kBlendModeCount] = {
    /* Normal */ {BlendNormalGrey, BlendNormalRgb},
    /* Darken */ {BlendDarkenGrey, BlendDarkenRgb},
    /* Lighten */ {BlendLightenGrey, BlendLightenRgb},
    /* Hue */ {nullptr, BlendHueRgb},
    /* Saturation */ {nullptr, BlendSaturationRgb},
    /* Color */ {nullptr, BlendColorRgb},
    /* Luminosity */ {nullptr, BlendLuminosityRgb},
    /* Multiply */ {BlendMultiplyGrey, BlendMultiplyRgb},
    /* Screen */ {BlendScreenGrey, BlendScreenRgb},
    /* Dissolve */ {BlendDissolveGrey, BlendDissolveRgb},
    /* Overlay */ {BlendOverlayGrey, BlendOverlayRgb},
    /* Hard Light */ {BlendHardLightGrey, BlendHardLightRgb},
    /* Soft Light */ {BlendSoftLightGrey, BlendSoftLightRgb},
    /* Difference */ {BlendDifferenceGrey, BlendDifferenceRgb},
    /* Dodge */ {BlendNoChange, BlendNoChange},
    /* Burn */ {BlendNoChange, BlendNoChange},
    /* Exclusion */ {BlendExclusionGrey, BlendExclusionRgb},
};

}  // namespace

RowRoutine SelectRowRoutine(uint8_t blendMode, uint32_t bytesPerPixel) {
    if (blendMode >= kBlendModeCount) return nullptr;
    const ModeRoutines& routines = kModeRoutines[blendMode];
    return bytesPerPixel == 3 ? routines.colour : routines.grey;
}

RowRoutine SelectPlainRowRoutine(uint8_t blendMode, uint32_t bytesPerPixel) {
    if (RowRoutine plain = blend_detail::PlainSeparableRoutine(blendMode, bytesPerPixel)) return plain;
    if (blendMode == kBlendNormal) return bytesPerPixel == 3 ? BlendNormalRgbReference : BlendNormalGreyReference;
    if (bytesPerPixel == 3) {
        if (RowRoutine plain = blend_detail::PlainHcyRoutine(blendMode)) return plain;
    }
    return SelectRowRoutine(blendMode, bytesPerPixel);
}

RowRoutine SelectRowRoutineWithoutWideLanes(uint8_t blendMode, uint32_t bytesPerPixel) {
    if (RowRoutine narrow = blend_detail::NarrowSeparableRoutine(blendMode, bytesPerPixel)) return narrow;
    if (bytesPerPixel != 3) return nullptr;
    if (blendMode == kBlendNormal) return BlendNormalRgbWithoutWideLanes;
    if (blendMode == kBlendLuminosity) return BlendLuminosityRgbWithoutWideLanes;
    return nullptr;
}

RowRoutine SelectRowRoutineWithoutPermutes(uint8_t blendMode, uint32_t bytesPerPixel) {
    if (RowRoutine wide = blend_detail::SeparableRoutineWithoutPermutes(blendMode, bytesPerPixel)) return wide;
    if (bytesPerPixel != 3) return nullptr;
    if (blendMode == kBlendNormal) return BlendNormalRgbWithoutPermutes;
    if (blendMode == kBlendLuminosity) return BlendLuminosityRgbWithoutPermutes;
    return nullptr;
}
