// Normal: the layer pixel laid over the composite by its coverage, the
// composite's own transparency deciding how much of the pixel is new.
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

template <int Bpp>
void BlendNormal(const BlendRowContext* ctx, const ProcBlock* pb) {
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t v = CoverageAt(ctx, i);
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pb, ctx->opacity * v);
        uint32_t f = coverageOf(ctx->layerRow + i * Bpp, ctx->compositeRow + i * Bpp, v, t, ctx->rangeTables,
                                weight, pb);
        if (f != 0) LayOver<Bpp>(ctx, i, pb, t, f);
    }
}

}  // namespace

void BlendNormalGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<1>(ctx, pb); }

void BlendNormalRgbReference(const BlendRowContext* ctx, const ProcBlock* pb) { BlendNormal<3>(ctx, pb); }

// The usual case of a full-opacity layer without blend ranges over a tracked
// composite: the coverage byte is the effective coverage as it stands, and a
// fully covering pixel lands unchanged, so neither needs table work.
void BlendNormalRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    if (HasActiveRanges(ctx) || ctx->compositeTransparencyRow == nullptr || ctx->opacity != 255) {
        BlendNormal<3>(ctx, pb);
        return;
    }
    uint8_t* transparency = ctx->compositeTransparencyRow;
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t f = CoverageAt(ctx, i);
        if (f == 0) continue;
        if (f == 255) {
            uint8_t* u = ctx->compositeRow + i * 3;
            const uint8_t* l = ctx->layerRow + i * 3;
            u[0] = l[0];
            u[1] = l[1];
            u[2] = l[2];
            transparency[i] = 255;
            continue;
        }
        LayOver<3>(ctx, i, pb, transparency[i], f);
    }
}
