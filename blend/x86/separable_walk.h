// The separable modes' walks at a level, given that level's lane routines
// for each mode: what each level's file instantiates and installs.
// Internal to blend/.
#pragma once

#include "blend/kernels.h"
#include "blend/separable_rules.h"
#include "blend/x86/family_walk.h"

#if PSP_X86_LANES

namespace blend_detail {

// A level's lane routines for one mode: runs and groups over an opaque
// composite, and groups over any (null where the level has none).
struct ChannelLanes {
    OpaqueRunMix run;
    OpaqueGroupMixEach each;
    GroupMixOverAny anyGrey = nullptr;
    GroupMixOverAny anyColour = nullptr;
};

// Each mode's lane routines at one level, in the order of SeparableMode.
enum SeparableMode { kDarkenLanes, kLightenLanes, kMultiplyLanes, kScreenLanes, kOverlayLanes, kHardLightLanes,
                     kExclusionLanes, kDifferenceLanes, kSeparableModes };
struct SeparableLanes {
    ChannelLanes of[kSeparableModes];
};

template <int Bpp, KernelLevel L, ChannelResult Result, const SeparableLanes& S, int K>
void BlendChannelsAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamilyFullOverOpaque<Bpp, L, MixPerChannel<Bpp, Result>, FullPerChannel<Bpp, Result>, S.of[K].run,
                              S.of[K].each, Bpp == 3 ? S.of[K].anyColour : S.of[K].anyGrey>(ctx, pt);
}

template <int Bpp, KernelLevel L, const SeparableLanes& S>
void BlendDifferenceAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamilyFullOverOpaque<Bpp, L, MixDifference<Bpp>, FullDifference<Bpp>, S.of[kDifferenceLanes].run,
                              S.of[kDifferenceLanes].each>(ctx, pt);
}

template <KernelLevel L, ChannelResult Result, const SeparableLanes& S, int K>
void InstallChannels(KernelTable* table, uint8_t mode) {
    table->greyRows[mode] = BlendChannelsAt<1, L, Result, S, K>;
    table->colourRows[mode] = BlendChannelsAt<3, L, Result, S, K>;
}

// The separable modes' walks at level L: the same walk at each level, its
// lanes and helpers as wide as L allows.
template <KernelLevel L, const SeparableLanes& S>
void InstallSeparable(KernelTable* table) {
    InstallChannels<L, Darken, S, kDarkenLanes>(table, kBlendDarken);
    InstallChannels<L, Lighten, S, kLightenLanes>(table, kBlendLighten);
    InstallChannels<L, Multiply, S, kMultiplyLanes>(table, kBlendMultiply);
    InstallChannels<L, Screen, S, kScreenLanes>(table, kBlendScreen);
    InstallChannels<L, Overlay, S, kOverlayLanes>(table, kBlendOverlay);
    InstallChannels<L, HardLight, S, kHardLightLanes>(table, kBlendHardLight);
    InstallChannels<L, Exclusion, S, kExclusionLanes>(table, kBlendExclusion);
    table->greyRows[kBlendDifference] = BlendDifferenceAt<1, L, S>;
    table->colourRows[kBlendDifference] = BlendDifferenceAt<3, L, S>;
}

}  // namespace blend_detail

#endif
