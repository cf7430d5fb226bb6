// Normal: the layer pixel laid over the composite by its coverage, the
// composite's own transparency deciding how much of the pixel is new.
#include <cstring>

#include "blend/row_walk.h"

using namespace blend_detail;

namespace {

// One covered pixel: moves every channel of u toward l by the share f takes
// of the pixel after accumulation, then accumulates the transparency.
template <int Bpp>
inline void LayOver(const BlendRowContext* ctx, int32_t i, const ProcBlock* pb, uint32_t t, uint32_t f) {
    uint8_t* u = ctx->compositeRow + i * Bpp;
    const uint8_t* l = ctx->layerRow + i * Bpp;
    uint32_t w = CoverageShareByReciprocal(pb, t, f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
    AccumulateTransparency(ctx, i, pb, t, f);
}

// With SkipUncovered, a pixel of coverage byte 0 is passed over before its
// coverage is worked out: its weight P(opacity * 0) is 0, and every coverage
// routine gives 0 for a weight of 0.
template <int Bpp, bool SkipUncovered>
void BlendNormal(const BlendRowContext* ctx, const ProcBlock* pb) {
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t v = CoverageAt(ctx, i);
        if (SkipUncovered && v == 0) continue;
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pb, ctx->opacity * v);
        uint32_t f = coverageOf(ctx->layerRow + i * Bpp, ctx->compositeRow + i * Bpp, v, t, ctx->rangeTables,
                                weight, pb);
        if (f != 0) LayOver<Bpp>(ctx, i, pb, t, f);
    }
}

// The usual case of a full-opacity layer without blend ranges over a tracked
// composite: the coverage byte is the effective coverage as it stands, and a
// fully covering pixel lands unchanged, so neither needs table work, and a
// run of such pixels is copied whole.
template <int Bpp>
void BlendNormalFullOpacity(const BlendRowContext* ctx, const ProcBlock* pb) {
    if (HasActiveRanges(ctx) || ctx->compositeTransparencyRow == nullptr || ctx->opacity != 255) {
        BlendNormal<Bpp, true>(ctx, pb);
        return;
    }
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
        if (f != 0) LayOver<Bpp>(ctx, i, pb, transparency[i], f);
        ++i;
    }
}

}  // namespace

void BlendNormalGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormalFullOpacity<1>(ctx, pb); }

void BlendNormalGreyReference(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<1, false>(ctx, pb); }

void BlendNormalRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormalFullOpacity<3>(ctx, pb); }

void BlendNormalRgbReference(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<3, false>(ctx, pb); }
