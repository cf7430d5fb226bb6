// Normal: the layer pixel laid over the composite by its coverage, the
// composite's own transparency deciding how much of the pixel is new.
#include <cstring>

#include "blend/row_walk.h"

using namespace blend_detail;

namespace {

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
inline void LayOver(const BlendRowContext* ctx, int32_t i, const ProcBlock* pb, uint32_t t, uint32_t f) {
    uint8_t* u = ctx->compositeRow + i * Bpp;
    const uint8_t* l = ctx->layerRow + i * Bpp;
    uint32_t w = CoverageShareByReciprocal(pb, t, f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
    AccumulateTransparency(ctx, i, pb, t, f);
}

// The Fast one passes over a pixel of coverage byte 0 before its coverage is
// worked out (its weight P(opacity * 0) is 0, and every coverage routine
// gives 0 for a weight of 0), calls the blend-range coverage rule in the
// loop rather than through the routine pointer, and works from a copy of the
// context, which the compiler can keep in registers: the row stores could
// otherwise overwrite the caller's record as far as it knows.
template <int Bpp, bool Fast>
void BlendNormal(const BlendRowContext* given, const ProcBlock* pb) {
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = Fast ? &local : given;
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    const bool ranges = Fast && HasActiveRanges(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t v = CoverageAt(ctx, i);
        if (Fast && v == 0) continue;
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pb, ctx->opacity * v);
        const uint8_t* l = ctx->layerRow + i * Bpp;
        const uint8_t* u = ctx->compositeRow + i * Bpp;
        uint32_t f = ranges ? RangeCoverage<Bpp>(l, u, v, t, ctx->rangeTables, weight, pb)
                            : coverageOf(l, u, v, t, ctx->rangeTables, weight, pb);
        if (f == 0) continue;
        if (Fast && t == 255) {
            LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, l, f);
        } else {
            LayOver<Bpp>(ctx, i, pb, t, f);
        }
    }
}

// The usual case of a full-opacity layer without blend ranges over a tracked
// composite: the coverage byte is the effective coverage as it stands, and a
// fully covering pixel lands unchanged, so neither needs table work, and a
// run of such pixels is copied whole.
template <int Bpp>
void BlendNormalFullOpacity(const BlendRowContext* given, const ProcBlock* pb) {
    if (HasActiveRanges(given) || given->compositeTransparencyRow == nullptr || given->opacity != 255) {
        BlendNormal<Bpp, true>(given, pb);
        return;
    }
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    uint8_t* transparency = ctx->compositeTransparencyRow;
    const int32_t n = ctx->pixelCount;
    for (int32_t i = 0; i < n;) {
        uint32_t f = CoverageAt(ctx, i);
        if (f == 255) {
            // A run of fully covered pixels is one copy, however long.
            int32_t end = i + 1;
            while (end < n && CoverageAt(ctx, end) == 255) ++end;
            std::memcpy(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                        static_cast<size_t>(end - i) * Bpp);
            std::memset(transparency + i, 255, static_cast<size_t>(end - i));
            i = end;
            continue;
        }
        if (f != 0 && transparency[i] == 255) {
            LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, ctx->layerRow + i * Bpp, f);
        } else if (f != 0) {
            LayOver<Bpp>(ctx, i, pb, transparency[i], f);
        }
        ++i;
    }
}

}  // namespace

void BlendNormalGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormalFullOpacity<1>(ctx, pb); }

void BlendNormalGreyReference(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<1, false>(ctx, pb); }

void BlendNormalRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormalFullOpacity<3>(ctx, pb); }

void BlendNormalRgbReference(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<3, false>(ctx, pb); }
