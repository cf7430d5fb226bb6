// The mixing shared by the separable modes and by Hue, Saturation and Color:
// the mode's result x is mixed once with the layer by the composite's
// transparency and once with the composite by the coverage byte, and the two
// are joined by the share of the pixel the new coverage takes.  Modes differ
// only in how they compute x.  Soft Light shares the coverage handling but
// has a pixel rule of its own.  Internal to blend/.
#pragma once

#include <cstring>

#include "blend/row_walk.h"

namespace blend_detail {

// A pixel rule of the modes whose coverage routine weighs by opacity alone:
// brings layer pixel l into composite pixel u, given the coverage f, the
// transparency t, the coverage byte v and the 16.16 share w of the pixel
// that the effective coverage takes.
template <int Bpp>
using CoverageShareRule = void (*)(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t v, uint32_t f, uint32_t w,
                                   const PixelTables* pt);

// The opacity alone weighs the coverage routine; the coverage byte is applied
// after it, giving the effective coverage g.
template <int Bpp, CoverageShareRule<Bpp> Rule>
void BlendByShare(const BlendRowContext* ctx, const PixelTables* pt) {
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint8_t* u = ctx->compositeRow + i * Bpp;
        const uint8_t* l = ctx->layerRow + i * Bpp;
        uint32_t v = CoverageAt(ctx, i);
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t f = coverageOf(l, u, v, t, ctx->rangeTables, ctx->opacity, pt);
        uint32_t g = Product(pt, f * v);
        if (g == 0) continue;
        Rule(u, l, t, v, f, CoverageShareByReciprocal(pt, t, g), pt);
        AccumulateTransparency(ctx, i, pt, t, g);
    }
}

// Fills x[c] for each of the pixel's Bpp channels: the mode's result for
// composite pixel u and layer pixel l, already mixed into u by coverage f.
template <int Bpp>
using ModeMix = void (*)(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x);

template <int Bpp, ModeMix<Bpp> Mix>
[[gnu::always_inline]] inline void MixByFamilyRule(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t v,
                                                   uint32_t f, uint32_t w, const PixelTables* pt) {
    if (t == 0) {
        // Nothing lies beneath, so the mode has nothing to act on; w is 1
        // here and the layer pixel is taken as it is.
        for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
        return;
    }
    uint32_t x[Bpp];
    Mix(u, l, f, pt, x);
    for (int c = 0; c < Bpp; ++c) {
        uint32_t overTransparent = Product(pt, t * x[c] + (255u - t) * l[c]);
        uint32_t overComposite = Product(pt, v * x[c] + (255u - v) * u[c]);
        u[c] = MixRounded(w, overTransparent, overComposite);
    }
}

template <int Bpp, ModeMix<Bpp> Mix>
void BlendFamily(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendByShare<Bpp, MixByFamilyRule<Bpp, Mix>>(ctx, pt);
}

// The family rule over an opaque composite pixel (t = 255) with effective
// coverage g > 0: the mix over the transparency is P(255 x), which is x, the
// pixel's transparency stays 255 + P(0 * g) = 255, so it need not be
// written, and the share divides by 255 alone.
template <int Bpp, ModeMix<Bpp> Mix>
[[gnu::always_inline]] inline void MixOverOpaque(uint8_t* u, const uint8_t* l, uint32_t v, uint32_t f, uint32_t g,
                                                 const PixelTables* pt) {
    uint32_t x[Bpp];
    Mix(u, l, f, pt, x);
    const uint32_t w = OpaqueShare(g);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, x[c], Product(pt, v * x[c] + (255u - v) * u[c]));
}

// Brings a run of whole pixels over an opaque composite (transparency 255),
// all at coverage f and coverage byte v, byte by byte: count bytes from u and
// l, a multiple of 16.  Where v is 255 each byte becomes the mode's result x;
// else MixOverOpaque's mix of x, by the share of the effective coverage g.
// Only for modes whose x at each byte depends on that byte of u and l alone.
using OpaqueRunMix = void (*)(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, uint32_t v, uint32_t g,
                              const PixelTables* pt);
// The same for coverages and coverage bytes that differ from pixel to
// pixel, as blend ranges and soft masks make them: fs[k] and vs[k] are the
// coverage and the coverage byte for byte k of u and l, vs null meaning 255
// throughout.
using OpaqueGroupMixEach = void (*)(uint8_t* u, const uint8_t* l, const uint8_t* fs, const uint8_t* vs,
                                    int32_t count);
// The whole family rule for sixteen pixels over a composite of any
// transparency, all at coverage f, with their composite transparencies t
// (accumulated in place) and coverage bytes v (255 throughout where null).
using GroupMixOverAny = void (*)(uint8_t* u, const uint8_t* l, uint8_t* t, const uint8_t* v, uint32_t f);

// One pixel of FamilyWalkFullOverOpaque (blend/x86/family_walk.h), which
// takes the pixels no lane routine takes one by one.
template <int Bpp, ModeMix<Bpp> Mix, bool Ranges, ModeMix<Bpp> FullMix>
[[gnu::always_inline]] inline void FamilyPixelFullOverOpaque(const BlendRowContext* ctx, int32_t i,
                                                             const PixelTables* pt) {
    uint8_t* u = ctx->compositeRow + i * Bpp;
    const uint8_t* l = ctx->layerRow + i * Bpp;
    uint32_t v = CoverageAt(ctx, i);
    if (v == 0) return;  // g = P(f * 0) = 0, whatever f is
    uint32_t t = TransparencyAt(ctx, i);
    uint32_t f = Ranges ? RangeCoverage<Bpp>(l, u, v, t, ctx->rangeTables, ctx->opacity, pt) : ctx->opacity;
    if (v == 255 && t == 255) {
        if (f == 0) return;
        uint32_t x[Bpp];
        if (FullMix != nullptr && !Ranges && f == 255) {
            FullMix(u, l, f, pt, x);
        } else {
            Mix(u, l, f, pt, x);
        }
        for (int c = 0; c < Bpp; ++c) u[c] = static_cast<uint8_t>(x[c]);
        return;
    }
    uint32_t g = Product(pt, f * v);
    if (g == 0) return;
    if (t == 255) {
        MixOverOpaque<Bpp, Mix>(u, l, v, f, g, pt);
        return;
    }
    MixByFamilyRule<Bpp, Mix>(u, l, t, v, f, CoverageShareByReciprocal(pt, t, g), pt);
    AccumulateTransparency(ctx, i, pt, t, g);
}

// The usual shape of x: the mode's per-channel result D mixed into u by f.
inline uint32_t MixResult(const PixelTables* pt, uint32_t f, uint32_t d, uint32_t u) {
    return Product(pt, f * d + (255u - f) * u);
}


}  // namespace blend_detail
