// The family's walk with lanes: sixteen pixels at a step where SSE2 is
// there, with a mode's lane routines for runs and groups, its helpers as wide
// as the level allows.  Internal to blend/.
#pragma once

#include <cstring>

#include "blend/family.h"
#include "blend/x86/lanes_avx2.h"
#include "blend/x86/lanes_avx512.h"

namespace blend_detail {

// BlendFamily with the commonest pixels taken short: a coverage byte of 0,
// which leaves the pixel as it is, and a coverage byte of 255 over an opaque
// composite.  Both mixes of the family rule are then P(255 x), which is x,
// the share mixes x with itself, which is x again, and the transparency
// stays 255; so the pixel becomes the mode's result x as it stands, with no
// share to divide out.  Other pixels over an opaque composite pixel take
// MixOverOpaque, the rest the plain way.  Without blend
// ranges the coverage routine is PlainCoverage, which gives the opacity as
// it is; Ranges false uses the opacity directly instead of calling it.
// FullMix, where a mode has one, is Mix for f = 255 with the mix by f left
// out: P(255 D + 0 u) is D.  A layer of full opacity without blend ranges
// has f = 255 at every pixel.
//
// Where SSE2 is there, the row goes sixteen pixels at a time.  Sixteen
// uncovered pixels are passed over together.  Without blend ranges f is the
// opacity at every pixel, and a run of sixteen or more pixels over an opaque
// composite under one coverage byte goes to RunMix where the mode has one.
// Any other sixteen pixels over an opaque composite go to EachMix, with
// their coverages worked out first, all sixteen at once, under blend ranges.
// Groups over a composite that is not opaque throughout go to AnyMix where
// the mode has one and there are no blend ranges; they otherwise, and the
// pixels left over at the end, go one by one.
template <int Bpp, KernelLevel L, ModeMix<Bpp> Mix, bool Ranges, ModeMix<Bpp> FullMix, OpaqueRunMix RunMix,
          OpaqueGroupMixEach EachMix, GroupMixOverAny AnyMix>
void FamilyWalkFullOverOpaque(const BlendRowContext* given, const PixelTables* pt) {
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    const int32_t n = ctx->pixelCount;
    int32_t i = 0;
#if PSP_X86_LANES
    const uint8_t* coverage = ctx->coverageRow;
    const uint8_t* transparency = ctx->compositeTransparencyRow;
    [[maybe_unused]] const uint32_t f = ctx->opacity;
    [[maybe_unused]] constexpr bool shuffles = L >= kKernelSsse3;
    [[maybe_unused]] constexpr bool wide = Ranges && L >= kKernelAvx2;
    // Under blend ranges with AVX-512 two groups' coverages are worked out
    // at once, the second group's kept in `ahead` for when its turn comes:
    // the first group's mix leaves the second group's pixels as they are.
    [[maybe_unused]] constexpr bool permutes = Ranges && Bpp == 3 && L >= kKernelAvx512;
    alignas(16) uint8_t ahead[16];
    int32_t aheadAt = -1;
    [[maybe_unused]] auto opaqueAt = [&](int32_t k) {
        return transparency == nullptr || SixteenAre(transparency + k, 255);
    };
    [[maybe_unused]] auto coveredAt = [&](int32_t k, uint8_t v) {
        return coverage == nullptr ? v == 255 : SixteenAre(coverage + k, v);
    };
    // Without blend ranges every byte's coverage is the opacity.
    alignas(16) uint8_t opacities[16 * Bpp];
    if (!Ranges) std::memset(opacities, static_cast<int>(f), sizeof opacities);
    while (i + 16 <= n) {
        const uint8_t v = coverage != nullptr ? coverage[i] : 255;
        if (v == 0 && SixteenAre(coverage + i, 0)) {
            i += 16;
            continue;
        }
        if constexpr (!Ranges && RunMix != nullptr) {
            if (coveredAt(i, v) && opaqueAt(i)) {
                int32_t end = i + 16;
                while (end + 16 <= n && coveredAt(end, v) && opaqueAt(end)) end += 16;
                // g = P(f v) = 0 leaves the run as it is.
                const uint32_t g = Product(pt, f * v);
                if (g != 0) {
                    RunMix(ctx->compositeRow + i * Bpp, ctx->layerRow + i * Bpp, (end - i) * Bpp, f, v, g, pt);
                }
                i = end;
                continue;
            }
        }
        if constexpr (EachMix != nullptr) {
            if (opaqueAt(i)) {
                uint8_t* u = ctx->compositeRow + i * Bpp;
                const uint8_t* l = ctx->layerRow + i * Bpp;
                const bool full = coveredAt(i, 255);
                // A pixel under coverage byte 0 keeps its bytes whatever its
                // coverage is taken to be.  A byte to spare for SpreadCoverage.
                alignas(16) uint8_t fs[16 * Bpp + 1], es[16], vs[16 * Bpp + 1];
                if (Ranges && aheadAt == i) {
                    std::memcpy(es, ahead, sizeof ahead);
                } else if (Ranges && permutes && i + 32 <= n && opaqueAt(i + 16)) {
                    StoreThirtyTwoCoverages(l, u, ctx->rangeTables, f, es, ahead);
                    aheadAt = i + 16;
                } else if (Ranges) {
                    Store16(es, RangeCoverageOfSixteen<Bpp>(l, u, ctx->rangeTables,
                                                            _mm_set1_epi8(static_cast<char>(f)), shuffles, wide));
                }
                if constexpr (Ranges && RunMix != nullptr) {
                    // Fully covered pixels whose coverage under the ranges
                    // is the opacity itself go as they would without them,
                    // at g = P(f 255) = f.
                    if (full && SixteenAre(es, static_cast<uint8_t>(f))) {
                        if (f != 0) RunMix(u, l, 16 * Bpp, f, 255, f, pt);
                        i += 16;
                        continue;
                    }
                }
                const uint8_t* coverages = Ranges ? fs : opacities;
                const uint8_t* bytes = nullptr;
                if (Bpp == 1) {
                    if (Ranges) coverages = es;
                    if (!full) bytes = coverage + i;
                } else {
                    // Not full means there is a coverage row.
                    if (Ranges) SpreadCoverage<Bpp>(es, fs, shuffles);
                    if (!full) {
                        SpreadCoverage<Bpp>(coverage + i, vs, shuffles);
                        bytes = vs;
                    }
                }
                EachMix(u, l, coverages, bytes, 16 * Bpp);
                i += 16;
                continue;
            }
        }
        if constexpr (!Ranges && AnyMix != nullptr) {
            if (transparency != nullptr) {
                AnyMix(ctx->compositeRow + i * Bpp, ctx->layerRow + i * Bpp, ctx->compositeTransparencyRow + i,
                       coverage != nullptr ? coverage + i : nullptr, f);
                i += 16;
                continue;
            }
        }
        for (const int32_t end = i + 16; i < end; ++i) {
            FamilyPixelFullOverOpaque<Bpp, Mix, Ranges, FullMix>(ctx, i, pt);
        }
    }
#endif
    for (; i < n; ++i) FamilyPixelFullOverOpaque<Bpp, Mix, Ranges, FullMix>(ctx, i, pt);
}

// L is the instruction-set level the walk and its helpers may use.
template <int Bpp, KernelLevel L, ModeMix<Bpp> Mix, ModeMix<Bpp> FullMix = nullptr, OpaqueRunMix RunMix = nullptr,
          OpaqueGroupMixEach EachMix = nullptr, GroupMixOverAny AnyMix = nullptr>
void BlendFamilyFullOverOpaque(const BlendRowContext* ctx, const PixelTables* pt) {
    if (HasActiveRanges(ctx)) {
        FamilyWalkFullOverOpaque<Bpp, L, Mix, true, FullMix, RunMix, EachMix, AnyMix>(ctx, pt);
    } else {
        FamilyWalkFullOverOpaque<Bpp, L, Mix, false, FullMix, RunMix, EachMix, AnyMix>(ctx, pt);
    }
}

}  // namespace blend_detail
