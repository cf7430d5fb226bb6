// Dissolve: each layer pixel either replaces the composite pixel whole or
// leaves it alone, by its coverage against a fixed noise pattern that is
// addressed in layer coordinates, so the speckle moves with the layer.
#include <cstring>

#include "blend/row_walk.h"

using namespace blend_detail;

namespace {

// Masking keeps the lookup inside the pattern for any coordinate; for the
// non-negative coordinates the blending pass hands over it is the modulo.
constexpr uint32_t kNoiseMask = kNoiseTableSide - 1;
static_assert((kNoiseTableSide & kNoiseMask) == 0, "the noise side must be a power of two");

template <int Bpp>
void BlendDissolve(const BlendRowContext* ctx, const PixelTables* pt) {
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    const uint8_t* noiseRow = pt->noiseTable + (static_cast<uint32_t>(ctx->layerY) & kNoiseMask) * kNoiseTableSide;
    uint32_t firstColumn = static_cast<uint32_t>(ctx->layerX);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint8_t* u = ctx->compositeRow + i * Bpp;
        const uint8_t* l = ctx->layerRow + i * Bpp;
        uint32_t v = CoverageAt(ctx, i);
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pt, ctx->opacity * v);
        uint32_t f = coverageOf(l, u, v, t, ctx->rangeTables, weight, pt);
        uint32_t noise = noiseRow[(firstColumn + static_cast<uint32_t>(i)) & kNoiseMask];
        if (f == 0 || f < noise) continue;
        std::memcpy(u, l, Bpp);
        if (ctx->compositeTransparencyRow) ctx->compositeTransparencyRow[i] = 255;
    }
}

}  // namespace

void BlendDissolveGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendDissolve<1>(ctx, pt); }
void BlendDissolveRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendDissolve<3>(ctx, pt); }
