// Normal's walk in blocks of sixteen pixels in 128-bit lanes, the colour
// blocks in 256-bit or 512-bit lanes where the level has them, for each
// level's file to instantiate.  Internal to blend/.
#pragma once

#include <cstring>

#include "blend/normal_walk.h"
#include "blend/simd.h"
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES

namespace blend_detail {

using blend_simd::RunLength;

// The weights P(opacity * v) of pixels i .. i + 15, which without blend
// ranges are their coverage.
inline __m128i WeightsOfSixteen(const BlendRowContext* ctx, int32_t i) {
    const __m128i v =
        ctx->coverageRow != nullptr ? Load16(ctx->coverageRow + i) : _mm_set1_epi8(static_cast<char>(255));
    const __m128i opacity = _mm_set1_epi16(static_cast<int16_t>(ctx->opacity));
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(ProductLanes(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), opacity)),
                            ProductLanes(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), opacity)));
}

// Sixteen colour pixels of a block in 256-bit lanes (normal_avx2.cpp), only
// at the avx2 level and above, and thirty-two in 512-bit lanes
// (normal_avx512.cpp), only at the avx512 level: their weights P(opacity v)
// (v from coverage, 255 throughout where it is null), their coverage under
// blend ranges where there are some (null: none), that coverage spread over
// their bytes and the mix over an opaque composite.
void NormalColourBlockWide(uint8_t* u, const uint8_t* l, const uint8_t* coverage, uint32_t opacity,
                           const BlendRangeTables* ranges);
// Sixteen colour pixels of a block whose composite is not opaque throughout,
// without blend ranges, in 256-bit lanes (normal_avx2.cpp), only at the avx2
// level and above: LayOver of each, its share found by the reciprocal table
// the per-pixel way reads, and its transparency accumulated.  A pixel of
// weight 0 comes out of it unchanged.
void NormalColourBlockOverOpen(uint8_t* u, uint8_t* t, const uint8_t* l, const uint8_t* coverage, uint32_t opacity);
void NormalColourBlock512(uint8_t* u, const uint8_t* l, const uint8_t* coverage, uint32_t opacity,
                          const BlendRangeTables* ranges);

// BlendNormal<Bpp, true> sixteen pixels at a step where the composite is
// opaque throughout them: under blend ranges the coverage of each still
// comes one by one, without them all sixteen come at once, and the mix,
// which over an opaque pixel leaves the transparency at 255, is done on all
// their bytes at once; a pixel of coverage 0 comes out of it unchanged.
// Runs of coverage byte 0 are passed over whole; the other pixels go the
// per-pixel way.
template <int Bpp, KernelLevel L>
void BlendNormalByBlocks(const BlendRowContext* given, const PixelTables* pt) {
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    constexpr int32_t kBlock = 16;
    constexpr bool shuffles = L >= kKernelSsse3, wideLanes = L >= kKernelAvx2, permutes = L >= kKernelAvx512;
    const bool ranges = HasActiveRanges(ctx);
    const int32_t n = ctx->pixelCount;
    int32_t pending = 0;  // first pixel not yet blended
    int32_t i = 0;
    while (i + kBlock <= n) {
        if (ctx->coverageRow != nullptr && ctx->coverageRow[i] == 0) {
            BlendStretch<Bpp>(ctx, pt, pending, i);
            i += RunLength(ctx->coverageRow + i, n - i, 0);
            pending = i;
            continue;
        }
        if (Bpp == 3 && permutes && i + 2 * kBlock <= n &&
            (ctx->compositeTransparencyRow == nullptr ||
             RunLength(ctx->compositeTransparencyRow + i, 2 * kBlock, 255) == 2 * kBlock)) {
            BlendStretch<Bpp>(ctx, pt, pending, i);
            NormalColourBlock512(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                                 ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity,
                                 ranges ? ctx->rangeTables : nullptr);
            i += 2 * kBlock;
            pending = i;
            continue;
        }
        if (ctx->compositeTransparencyRow != nullptr &&
            RunLength(ctx->compositeTransparencyRow + i, kBlock, 255) < kBlock) {
            if (Bpp == 3 && wideLanes && !ranges) {
                BlendStretch<Bpp>(ctx, pt, pending, i);
                NormalColourBlockOverOpen(ctx->compositeRow + int64_t{i} * Bpp, ctx->compositeTransparencyRow + i,
                                          ctx->layerRow + int64_t{i} * Bpp,
                                          ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity);
                pending = i + kBlock;
            }
            i += kBlock;
            continue;
        }
        BlendStretch<Bpp>(ctx, pt, pending, i);
        if (Bpp == 3 && wideLanes) {
            NormalColourBlockWide(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                                  ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity,
                                  ranges ? ctx->rangeTables : nullptr);
            i += kBlock;
            pending = i;
            continue;
        }
        // One coverage byte per composite byte; a byte more for the colour
        // spread, which writes four at a time.
        alignas(16) uint8_t coverage[kBlock * Bpp + 1];
        if (Bpp == 1 && !ranges) {
            Store16(coverage, WeightsOfSixteen(ctx, i));
        } else {
            alignas(16) uint8_t weights[kBlock];
            if (ranges) {
                // Under coverage byte 0 the weight is 0, and so is the coverage.
                Store16(weights, RangeCoverageOfSixteen<Bpp>(ctx->layerRow + int64_t{i} * Bpp,
                                                             ctx->compositeRow + int64_t{i} * Bpp, ctx->rangeTables,
                                                             WeightsOfSixteen(ctx, i), shuffles));
            } else {
                Store16(weights, WeightsOfSixteen(ctx, i));
            }
            SpreadCoverage<Bpp>(weights, coverage, shuffles);
        }
        uint8_t* u = ctx->compositeRow + int64_t{i} * Bpp;
        const uint8_t* l = ctx->layerRow + int64_t{i} * Bpp;
        for (int b = 0; b < Bpp; ++b) {
            Store16(u + b * 16, blend_simd::OpaqueMixBytes(Load16(coverage + b * 16), Load16(l + b * 16),
                                                           Load16(u + b * 16)));
        }
        i += kBlock;
        pending = i;
    }
    BlendStretch<Bpp>(ctx, pt, pending, n);
}

// How many pixels of a soft edge make it worth the block way.
constexpr int32_t kEdgeBlocks = 32;

// The usual case of a full-opacity layer without blend ranges over a tracked
// composite: the coverage byte is the effective coverage as it stands, and a
// fully covering pixel lands unchanged, so neither needs table work, a run
// of such pixels is copied whole and a run of uncovered ones passed over.
// A soft edge of the layer's shape, pixels covered neither fully nor not at
// all, goes the block way where it is long enough to fill blocks.
template <int Bpp, KernelLevel L>
void BlendNormalFullOpacity(const BlendRowContext* given, const PixelTables* pt) {
    if (HasActiveRanges(given) || given->compositeTransparencyRow == nullptr || given->opacity != 255) {
        BlendNormalByBlocks<Bpp, L>(given, pt);
        return;
    }
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    uint8_t* transparency = ctx->compositeTransparencyRow;
    const int32_t n = ctx->pixelCount;
    for (int32_t i = 0; i < n;) {
        uint32_t f = CoverageAt(ctx, i);
        if (f == 255 || f == 0) {
            const int32_t run =
                ctx->coverageRow == nullptr ? n - i : RunLength(ctx->coverageRow + i, n - i, static_cast<uint8_t>(f));
            if (f == 255) {
                // A run of fully covered pixels is one copy, however long.
                std::memcpy(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                            static_cast<size_t>(run) * Bpp);
                std::memset(transparency + i, 255, static_cast<size_t>(run));
            }
            i += run;
            continue;
        }
        int32_t end = i + 1;
        while (end < n && ctx->coverageRow[end] != 0 && ctx->coverageRow[end] != 255) ++end;
        if (end - i >= kEdgeBlocks) {
            const BlendRowContext part = PartOfRow<Bpp>(ctx, i, end);
            BlendNormalByBlocks<Bpp, L>(&part, pt);
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            f = ctx->coverageRow[i];
            if (transparency[i] == 255) {
                LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, ctx->layerRow + i * Bpp, f);
            } else {
                LayOver<Bpp>(ctx, i, pt, transparency[i], f);
            }
        }
    }
}

}  // namespace blend_detail

#endif
