// The four modes' walks with lanes at a level, for each level's file to
// install: Luminosity's colour shapes eight pixels at a time in 128-bit lanes
// (hcy_shapes_sse2.h), sixteen or thirty-two at a time in the 256-bit and
// 512-bit lanes of hcy_avx2.cpp and hcy_avx512.cpp.  Internal to blend/.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "blend/hcy_rules.h"
#include "blend/x86/family_walk.h"
#include "blend/simd.h"
#include "blend/x86/hcy_shapes_sse2.h"
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES

namespace blend_detail::hcy {

// N groups of sixteen pixels (N of 1, 2 or 4) in 256-bit lanes, only at the
// avx2 level and above; sixteen pixels over an opaque composite at coverages
// of their own, likewise; N groups of thirty-two (1, 2 or 4) in 512-bit
// lanes, only at the avx512 level.  See ColourEightsShuffled.
template <int N>
[[gnu::target("avx2")]] void ColourSixteensWide(uint8_t* u, const uint8_t* l);
[[gnu::target("avx2")]] void ColourSixteensWeighted(uint8_t* u, const uint8_t* l, const uint8_t* coverage,
                                                    uint32_t opacity);
template <int N>
[[gnu::target(PSP_AVX512_TARGET)]] void ColourThirtyTwos(uint8_t* u, const uint8_t* l);

inline void AddToBatch(ShapeBatch* batch, uint8_t* u, int32_t luma) {
    PutInBatch(batch, batch->count, u, luma);
    if (++batch->count == 8) ColourShapeBatch(batch);
}

// Whether the eight bytes from i are all 255; a missing row counts as full.
inline bool EightFull(const uint8_t* row, int32_t i) {
    if (row == nullptr) return true;
    uint64_t eight;
    std::memcpy(&eight, row + i, 8);
    return eight == ~uint64_t{0};
}

// How far the processor's vectors take full runs: SSE2 alone, byte shuffles
// (SSSE3) as well, 256-bit lanes (AVX2) too, or AVX-512's byte permutes
// besides.
enum class Lanes { kPlain, kShuffled, kWide, kPermuted };

// BlendLuminosity for the fast pixel rule: a pixel of coverage byte 0 is
// passed over at once (its weight P(opacity * 0) is 0, and so is every
// coverage of weight 0); without blend ranges the coverage routine gives the
// weight as it is, so it is not called; over an opaque pixel the
// transparency stays 255 and is not written.  Where SSE2 is there, the
// pixels whose colour is the composite's shape at a new luma are gathered
// eight at a time: each pixel's colour depends on its own bytes only, so a
// pixel set later than its neighbours ends the same.
template <bool Ranges>
void BlendLuminosityWalk(const BlendRowContext* ctx, const PixelTables* pt, [[maybe_unused]] Lanes lanes) {
    CoverageRoutine coverageOf = ChooseCoverage<3>(ctx);
#if PSP_X86_LANES
    ShapeBatch batch{};
    // Eight pixels of full coverage at full opacity over opaque ones take
    // the layer's luma as it is (f = 255, so no share is left to the
    // composite) and leave the transparency at 255.
    const bool fullRuns = !Ranges && ctx->opacity == 255;
    // Sixteen pixels over an opaque composite at coverages of their own go
    // in 256-bit lanes too, all steps of the pixel rule for each worked out.
    const bool weightedGroups = !Ranges && lanes >= Lanes::kWide;
    [[maybe_unused]] const bool permutes = lanes == Lanes::kPermuted;
#endif
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
#if PSP_X86_LANES
        if (fullRuns) {
            auto fullAt = [&](int32_t at) {
                return at + 8 <= ctx->pixelCount && EightFull(ctx->coverageRow, at) &&
                       EightFull(ctx->compositeTransparencyRow, at);
            };
            while (fullAt(i)) {
                // Single pixels gathered before the run go first, in a
                // batch of their own: a few at the start of each run.
                if (batch.count != 0) ColourShapeBatch(&batch);
                uint8_t* u = ctx->compositeRow + i * 3;
                const uint8_t* l = ctx->layerRow + i * 3;
                // How many eights from i are full, up to the most any
                // routine below takes at once.
                const int32_t most = lanes == Lanes::kPermuted ? 16 : lanes == Lanes::kWide ? 8 : 4;
                int32_t eights = 1;
                while (eights < most && fullAt(i + 8 * eights)) ++eights;
                const bool fourEights = eights >= 4;
                // Four groups of sixteen or thirty-two at a time keep more
                // of the steps' waits filled than fewer; eight groups of
                // sixteen run out of registers.
                if (lanes == Lanes::kPlain) {
                    ColourEightInARow(u, l, std::make_integer_sequence<int, 8>{});
                    i += 8;
                } else if (permutes && eights == 16) {
                    ColourThirtyTwos<4>(u, l);
                    i += 128;
                } else if (permutes && eights >= 8) {
                    ColourThirtyTwos<2>(u, l);
                    i += 64;
                } else if (permutes && fourEights) {
                    ColourThirtyTwos<1>(u, l);
                    i += 32;
                } else if (lanes >= Lanes::kWide && eights >= 8) {
                    ColourSixteensWide<4>(u, l);
                    i += 64;
                } else if (lanes >= Lanes::kWide && fourEights) {
                    ColourSixteensWide<2>(u, l);
                    i += 32;
                } else if (lanes >= Lanes::kWide && eights >= 2) {
                    ColourSixteensWide<1>(u, l);
                    i += 16;
                } else if (fourEights) {
                    ColourEightsShuffled<4>(u, l);
                    i += 32;
                } else if (eights >= 2) {
                    ColourEightsShuffled<2>(u, l);
                    i += 16;
                } else {
                    ColourEightsShuffled<1>(u, l);
                    i += 8;
                }
            }
            if (i == ctx->pixelCount) break;
        }
        if (weightedGroups && i + 16 <= ctx->pixelCount && EightFull(ctx->compositeTransparencyRow, i) &&
            EightFull(ctx->compositeTransparencyRow, i + 8) &&
            (ctx->coverageRow == nullptr || !SixteenAre(ctx->coverageRow + i, 0))) {
            ColourSixteensWeighted(ctx->compositeRow + i * 3, ctx->layerRow + i * 3,
                                   ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity);
            i += 15;
            continue;
        }
#endif
        uint8_t* u = ctx->compositeRow + i * 3;
        const uint8_t* l = ctx->layerRow + i * 3;
        const uint32_t v = CoverageAt(ctx, i);
        if (v == 0) {
            // Stretches outside the layer's shape are passed over whole
            // (only a coverage row holds a 0).
            i += blend_simd::RunLength(ctx->coverageRow + i, ctx->pixelCount - i, 0) - 1;
            continue;
        }
        const uint32_t t = TransparencyAt(ctx, i);
        const uint32_t weight = Product(pt, ctx->opacity * v);
        const uint32_t f = Ranges ? coverageOf(l, u, v, t, ctx->rangeTables, weight, pt) : weight;
        if (f == 0) continue;
        const uint32_t q1 = Product(pt, (255u - t) * f);
#if PSP_X86_LANES
        if (q1 == 0) {
            AddToBatch(&batch, u, WeightedLuma<ReciprocalDivision>(u, l, t, f, pt));
        } else
#endif
        {
            LuminosityPixelByLumaAloneDividing<ReciprocalDivision>(u, l, t, f, q1, pt);
        }
        if (t != 255) AccumulateTransparency(ctx, i, pt, t, f);
    }
#if PSP_X86_LANES
    if (batch.count != 0) ColourShapeBatch(&batch);
#endif
}

// The conversions are taken into the row loops whole (flatten): called per
// pixel, passing their results through memory cost about a third of the
// time of a fully covered row.
template <KernelLevel L>
[[gnu::flatten]] void BlendHueRgbAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamilyFullOverOpaque<3, L, MixAssembled<HueOfLayer, true>>(ctx, pt);
}
template <KernelLevel L>
[[gnu::flatten]] void BlendSaturationRgbAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamilyFullOverOpaque<3, L, MixAssembled<ChromaOfLayer, true>>(ctx, pt);
}
template <KernelLevel L>
[[gnu::flatten]] void BlendColorRgbAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamilyFullOverOpaque<3, L, MixAssembled<HueAndChromaOfLayer, true>>(ctx, pt);
}

template <KernelLevel L>
[[gnu::flatten]] void BlendLuminosityRgbAt(const BlendRowContext* ctx, const PixelTables* pt) {
    constexpr Lanes kLanes = L >= kKernelAvx512 ? Lanes::kPermuted
                             : L >= kKernelAvx2  ? Lanes::kWide
                             : L >= kKernelSsse3 ? Lanes::kShuffled
                                                 : Lanes::kPlain;
    if (HasActiveRanges(ctx)) {
        BlendLuminosityWalk<true>(ctx, pt, kLanes);
    } else {
        BlendLuminosityWalk<false>(ctx, pt, kLanes);
    }
}

template <KernelLevel L>
void InstallHcy(KernelTable* table) {
    table->colourRows[kBlendHue] = BlendHueRgbAt<L>;
    table->colourRows[kBlendSaturation] = BlendSaturationRgbAt<L>;
    table->colourRows[kBlendColor] = BlendColorRgbAt<L>;
    table->colourRows[kBlendLuminosity] = BlendLuminosityRgbAt<L>;
}

}  // namespace blend_detail::hcy

#endif
