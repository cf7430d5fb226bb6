// Modes that combine each channel of the layer with the same channel of the
// composite on its own: Darken, Lighten, Multiply, Screen, Overlay, Hard
// Light, Difference, Exclusion, Soft Light, and Dodge and Burn, which have no
// effect in this system.
#include "blend/family.h"

using namespace blend_detail;

namespace {

// Per-channel results D of the modes, for composite value u and layer value l.
uint32_t Darken(uint32_t u, uint32_t l, const ProcBlock*) { return u < l ? u : l; }
uint32_t Lighten(uint32_t u, uint32_t l, const ProcBlock*) { return u > l ? u : l; }
uint32_t Multiply(uint32_t u, uint32_t l, const ProcBlock* pb) { return Product(pb, u * l); }
uint32_t Screen(uint32_t u, uint32_t l, const ProcBlock* pb) { return 255u - Product(pb, (255u - u) * (255u - l)); }
uint32_t Exclusion(uint32_t u, uint32_t l, const ProcBlock* pb) {
    return Product(pb, u * (255u - l) + l * (255u - u));
}

// Multiplies below mid-grey of the tested value, screens above it; the
// halving is a shift, so 128 counts as slightly more than half.
inline uint32_t MultiplyOrScreen(bool screen, uint32_t u, uint32_t l) {
    if (!screen) return (u * l) >> 7;
    return 255u - (((255u - u) * (255u - l)) >> 7);
}
uint32_t Overlay(uint32_t u, uint32_t l, const ProcBlock*) { return MultiplyOrScreen(u >= 128, u, l); }
uint32_t HardLight(uint32_t u, uint32_t l, const ProcBlock*) { return MultiplyOrScreen(l >= 128, u, l); }

using ChannelResult = uint32_t (*)(uint32_t u, uint32_t l, const ProcBlock* pb);

template <int Bpp, ChannelResult Result>
void MixPerChannel(const uint8_t* u, const uint8_t* l, uint32_t f, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = MixResult(pb, f, Result(u[c], l[c], pb), u[c]);
}

// MixPerChannel for f = 255, where the mix is P(255 D) = D: every D above
// lies within 0 .. 255.
template <int Bpp, ChannelResult Result>
void FullPerChannel(const uint8_t* u, const uint8_t* l, uint32_t, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = Result(u[c], l[c], pb);
}

// Difference subtracts the layer scaled by f instead of mixing a result in.
template <int Bpp>
void MixDifference(const uint8_t* u, const uint8_t* l, uint32_t f, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t scaled = Product(pb, f * l[c]);
        x[c] = u[c] > scaled ? u[c] - scaled : scaled - u[c];
    }
}

// Difference for f = 255, where the layer scaled by f is P(255 l) = l.
template <int Bpp>
void FullDifference(const uint8_t* u, const uint8_t* l, uint32_t, const ProcBlock*, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = u[c] > l[c] ? u[c] - l[c] : l[c] - u[c];
}

template <ChannelResult Result>
void BlendChannelsGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<1, MixPerChannel<1, Result>, FullPerChannel<1, Result>>(ctx, pb);
}
template <ChannelResult Result>
void BlendChannelsRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<3, MixPerChannel<3, Result>, FullPerChannel<3, Result>>(ctx, pb);
}

// Soft Light works from the composite value drawn toward mid-grey as the
// composite turns transparent, and so has no separate case for t = 0.
template <int Bpp>
void SoftLightPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t, uint32_t, uint32_t w, const ProcBlock* pb) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t b = Product(pb, t * u[c] + (255u - t) * 128u);
        uint32_t twiceL = 2u * l[c];
        uint32_t s;
        if (l[c] <= 128) {
            s = Product(pb, (255u - twiceL) * Product(pb, b * b) + twiceL * b);
        } else {
            uint32_t root = pb->rootTable[b];
            s = Product(pb, 2u * ((l[c] - 128u) * root + (255u - l[c]) * b));
        }
        // Truncated, not rounded: this mode's mix has no half added.
        u[c] = static_cast<uint8_t>((w * s + (kOne - w) * u[c]) / kOne);
    }
}

template <ChannelResult Result>
RowRoutine PlainChannels(uint32_t bytesPerPixel) {
    return bytesPerPixel == 3 ? BlendFamily<3, MixPerChannel<3, Result>> : BlendFamily<1, MixPerChannel<1, Result>>;
}

}  // namespace

RowRoutine blend_detail::PlainSeparableRoutine(uint8_t blendMode, uint32_t bytesPerPixel) {
    switch (blendMode) {
        case kBlendDarken: return PlainChannels<Darken>(bytesPerPixel);
        case kBlendLighten: return PlainChannels<Lighten>(bytesPerPixel);
        case kBlendMultiply: return PlainChannels<Multiply>(bytesPerPixel);
        case kBlendScreen: return PlainChannels<Screen>(bytesPerPixel);
        case kBlendOverlay: return PlainChannels<Overlay>(bytesPerPixel);
        case kBlendHardLight: return PlainChannels<HardLight>(bytesPerPixel);
        case kBlendExclusion: return PlainChannels<Exclusion>(bytesPerPixel);
        case kBlendDifference:
            return bytesPerPixel == 3 ? BlendFamily<3, MixDifference<3>> : BlendFamily<1, MixDifference<1>>;
        default: return nullptr;
    }
}

void BlendDarkenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Darken>(ctx, pb); }
void BlendDarkenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Darken>(ctx, pb); }
void BlendLightenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Lighten>(ctx, pb); }
void BlendLightenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Lighten>(ctx, pb); }
void BlendMultiplyGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Multiply>(ctx, pb); }
void BlendMultiplyRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Multiply>(ctx, pb); }
void BlendScreenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Screen>(ctx, pb); }
void BlendScreenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Screen>(ctx, pb); }
void BlendOverlayGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Overlay>(ctx, pb); }
void BlendOverlayRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Overlay>(ctx, pb); }
void BlendHardLightGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<HardLight>(ctx, pb); }
void BlendHardLightRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<HardLight>(ctx, pb); }
void BlendExclusionGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<Exclusion>(ctx, pb); }
void BlendExclusionRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<Exclusion>(ctx, pb); }

void BlendDifferenceGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<1, MixDifference<1>, FullDifference<1>>(ctx, pb);
}
void BlendDifferenceRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<3, MixDifference<3>, FullDifference<3>>(ctx, pb);
}

void BlendSoftLightGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendByShare<1, SoftLightPixel<1>>(ctx, pb);
}
void BlendSoftLightRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendByShare<3, SoftLightPixel<3>>(ctx, pb);
}

// Dodge and Burn: a layer in either mode contributes nothing.
void BlendNoChange(const BlendRowContext*, const ProcBlock*) {}
