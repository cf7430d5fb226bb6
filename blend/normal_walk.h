// Normal's pixel rule and its walk one pixel at a time, which the plain
// routines take whole and the lane walks take for the pixels between
// blocks.  Internal to blend/.
#pragma once

#include "blend/row_walk.h"

namespace blend_detail {

// One covered pixel: moves every channel of u toward l by the share f takes
// of the pixel after accumulation, then accumulates the transparency.
// LayOver onto an opaque composite pixel (t = 255), whose transparency stays
// 255 + P(0 * f) = 255.
template <int Bpp>
inline void LayOverOpaque(uint8_t* u, const uint8_t* l, uint32_t f) {
    const uint32_t w = OpaqueShare(f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
}

template <int Bpp>
inline void LayOver(const BlendRowContext* ctx, int32_t i, const PixelTables* pt, uint32_t t, uint32_t f) {
    uint8_t* u = ctx->compositeRow + i * Bpp;
    const uint8_t* l = ctx->layerRow + i * Bpp;
    uint32_t w = CoverageShareByReciprocal(pt, t, f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
    AccumulateTransparency(ctx, i, pt, t, f);
}

// The Fast one passes over a pixel of coverage byte 0 before its coverage is
// worked out (its weight P(opacity * 0) is 0, and every coverage routine
// gives 0 for a weight of 0), calls the blend-range coverage rule in the
// loop rather than through the routine pointer, and works from a copy of the
// context, which the compiler can keep in registers: the row stores could
// otherwise overwrite the caller's record as far as it knows.
template <int Bpp, bool Fast>
void BlendNormal(const BlendRowContext* given, const PixelTables* pt) {
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = Fast ? &local : given;
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    const bool ranges = Fast && HasActiveRanges(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t v = CoverageAt(ctx, i);
        if (Fast && v == 0) continue;
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pt, ctx->opacity * v);
        const uint8_t* l = ctx->layerRow + i * Bpp;
        const uint8_t* u = ctx->compositeRow + i * Bpp;
        uint32_t f = ranges ? RangeCoverage<Bpp>(l, u, v, t, ctx->rangeTables, weight, pt)
                            : coverageOf(l, u, v, t, ctx->rangeTables, weight, pt);
        if (f == 0) continue;
        if (Fast && t == 255) {
            LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, l, f);
        } else {
            LayOver<Bpp>(ctx, i, pt, t, f);
        }
    }
}

// Pixels first .. end - 1 of the row as a row of their own.
template <int Bpp>
BlendRowContext PartOfRow(const BlendRowContext* ctx, int32_t first, int32_t end) {
    BlendRowContext part = *ctx;
    part.compositeRow += int64_t{first} * Bpp;
    if (part.compositeTransparencyRow != nullptr) part.compositeTransparencyRow += first;
    part.layerRow += int64_t{first} * Bpp;
    if (part.coverageRow != nullptr) part.coverageRow += first;
    part.pixelCount = end - first;
    part.layerX += first;
    return part;
}

// Pixels first .. end - 1 of the row the way BlendNormal<Bpp, true> takes
// them.
template <int Bpp>
void BlendStretch(const BlendRowContext* ctx, const PixelTables* pt, int32_t first, int32_t end) {
    if (first >= end) return;
    const BlendRowContext part = PartOfRow<Bpp>(ctx, first, end);
    BlendNormal<Bpp, true>(&part, pt);
}

}  // namespace blend_detail
