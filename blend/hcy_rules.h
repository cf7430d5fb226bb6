// The hue-chroma-luma model in integers and the four modes' pixel rules, for
// the plain routines and every level's walks alike.  Internal to blend/.
#pragma once

#include "blend/family.h"

namespace blend_detail::hcy {

constexpr int32_t kScale = 16;
constexpr int32_t kFull = 255 * kScale;  // 4080
constexpr int32_t kSixth = kFull / 6;    // 680


inline int32_t Luma(int32_t r, int32_t g, int32_t b) { return (300 * r + 590 * g + 110 * b) / 1000; }

inline int32_t Max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int32_t Min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

inline uint8_t ToByte(int32_t scaled) { return static_cast<uint8_t>((scaled + kScale / 2) >> 4); }

// The conversions and the Luminosity pixel divide by values only known per
// pixel; each is written once over a division policy, the plain one or the
// one by reciprocals below, which gives the same quotients.
struct PlainDivision {
    static int32_t Of(int32_t n, int32_t d) { return n / d; }
};

// Quotients by reciprocal (see MakeScaledReciprocals) for divisors below
// 4096 and dividends below 2^24.  Every dividend and divisor met here is that
// small (scaled levels of at most 4080, products of two of them, 16.16
// shares); anything else is divided.
inline constexpr ScaledReciprocals<4096> kScaledReciprocals = MakeScaledReciprocals<4096>();
constexpr int32_t kExactBelow = int32_t{1} << 24;

struct ReciprocalDivision {
    static int32_t Of(int32_t n, int32_t d) {
        if (d <= 0 || d >= 4096) return n / d;
        // Truncated toward zero, as the division is: the magnitude, then the sign.
        if (n >= 0 && n < kExactBelow) return static_cast<int32_t>((uint64_t(n) * kScaledReciprocals.of[d]) >> 40);
        if (n < 0 && n > -kExactBelow) return -static_cast<int32_t>((uint64_t(-n) * kScaledReciprocals.of[d]) >> 40);
        return n / d;
    }
};

template <typename Division>
Hcy RgbToHcyDividing(uint8_t red, uint8_t green, uint8_t blue) {
    int32_t r = red * kScale;
    int32_t g = green * kScale;
    int32_t b = blue * kScale;
    int32_t mx = Max3(r, g, b);
    int32_t chroma = mx - Min3(r, g, b);
    Hcy out{-1, chroma, Luma(r, g, b)};
    if (chroma == 0) return out;
    // Red wins a tie with green or blue, green a tie with blue.
    if (r == mx) {
        out.hue = Division::Of(kSixth * (g - b), chroma);
        if (b > g) out.hue += kFull;
    } else if (g == mx) {
        out.hue = Division::Of(kSixth * (b - r), chroma) + 2 * kSixth;
    } else {
        out.hue = Division::Of(kSixth * (r - g), chroma) + 4 * kSixth;
    }
    return out;
}

template <typename Division>
void HcyToRgbDividing(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue) {
    int32_t chroma = hcy.chroma;
    int32_t luma = hcy.luma;
    if (chroma == 0 || hcy.hue < 0) {
        *red = *green = *blue = ToByte(luma);
        return;
    }
    int32_t within = hcy.hue % kSixth;
    int32_t up = within * chroma / kSixth;
    int32_t down = (kSixth - within) * chroma / kSixth;
    // The channels are three variables rather than an array: the compiler
    // then keeps them in registers, where an array went through memory and
    // every step waited on the store before it.
    int32_t r, g, b;
    switch (hcy.hue / kSixth) {
        case 0: r = chroma, g = up, b = 0; break;
        case 1: r = down, g = chroma, b = 0; break;
        case 2: r = 0, g = chroma, b = up; break;
        case 3: r = 0, g = down, b = chroma; break;
        case 4: r = up, g = 0, b = chroma; break;
        default: r = chroma, g = 0, b = down; break;
    }
    int32_t ownLuma = Luma(r, g, b);
    if (ownLuma > luma) {
        r = Division::Of(r * luma, ownLuma);
        g = Division::Of(g * luma, ownLuma);
        b = Division::Of(b * luma, ownLuma);
    } else {
        const int32_t lift = luma - ownLuma;
        r += lift;
        g += lift;
        b += lift;
        int32_t largest = Max3(r, g, b);
        if (largest > kFull) {
            // Pull toward the luma until the largest channel is at full scale.
            int32_t k = kFull - luma;
            int32_t d = largest - luma;
            int32_t base = luma - Division::Of(k * luma, d);
            r = Division::Of(k * r, d) + base;
            g = Division::Of(k * g, d) + base;
            b = Division::Of(k * b, d) + base;
        }
    }
    *red = ToByte(r);
    *green = ToByte(g);
    *blue = ToByte(b);
}

inline Hcy PixelHcy(const uint8_t* bgr) { return RgbToHcy(bgr[kRedByte], bgr[kGreenByte], bgr[kBlueByte]); }

// The luma RgbToHcy gives for the pixel, without the rest of the conversion.
inline int32_t PixelLuma(const uint8_t* bgr) {
    return Luma(bgr[kRedByte] * kScale, bgr[kGreenByte] * kScale, bgr[kBlueByte] * kScale);
}

inline void StoreHcy(Hcy hcy, uint8_t* bgr) { HcyToRgb(hcy, &bgr[kRedByte], &bgr[kGreenByte], &bgr[kBlueByte]); }

// x for the three modes of the family: the colour D assembled from the two
// pixels' properties, mixed channel by channel into u by f.  Reciprocals
// picks the conversions by reciprocals, which give the same colours.
template <Hcy (*Assemble)(Hcy under, Hcy layer), bool Reciprocals = false>
void MixAssembled(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x) {
    uint8_t d[3];
    if (Reciprocals) {
        const Hcy under = RgbToHcyDividing<ReciprocalDivision>(u[kRedByte], u[kGreenByte], u[kBlueByte]);
        const Hcy layer = RgbToHcyDividing<ReciprocalDivision>(l[kRedByte], l[kGreenByte], l[kBlueByte]);
        HcyToRgbDividing<ReciprocalDivision>(Assemble(under, layer), &d[kRedByte], &d[kGreenByte], &d[kBlueByte]);
    } else {
        StoreHcy(Assemble(PixelHcy(u), PixelHcy(l)), d);
    }
    for (int c = 0; c < 3; ++c) x[c] = MixResult(pt, f, d[c], u[c]);
}

inline Hcy HueOfLayer(Hcy under, Hcy layer) { return Hcy{layer.hue, under.chroma, under.luma}; }
inline Hcy ChromaOfLayer(Hcy under, Hcy layer) { return Hcy{under.hue, layer.chroma, under.luma}; }
inline Hcy HueAndChromaOfLayer(Hcy under, Hcy layer) { return Hcy{layer.hue, layer.chroma, under.luma}; }

// Luminosity keeps the hue and chroma of the composite, first moved toward the
// layer by the new coverage that falls on its transparent part, and weighs the
// two lumas by coverage against the composite's remaining share.
inline void LuminosityPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t f, const PixelTables* pt) {
    if (t == 0) {
        u[0] = l[0];
        u[1] = l[1];
        u[2] = l[2];
        return;
    }
    uint32_t q1 = Product(pt, (255u - t) * f);
    uint32_t w1 = (q1 * kOne) / (t + q1);
    uint8_t m[3];
    for (int c = 0; c < 3; ++c) m[c] = MixRounded(w1, l[c], u[c]);
    Hcy moved = PixelHcy(m);
    uint32_t layerLuma = static_cast<uint32_t>(PixelHcy(l).luma);
    uint32_t underLuma = static_cast<uint32_t>(PixelHcy(u).luma);
    uint32_t q2 = Product(pt, (255u - f) * t);
    uint32_t luma = (f * layerLuma + q2 * underLuma) / (f + q2);
    StoreHcy(Hcy{moved.hue, moved.chroma, static_cast<int32_t>(luma)}, u);
}

// The luma Luminosity gives a pixel: the two lumas weighed by coverage
// against the composite's remaining share.
template <typename Division>
int32_t WeightedLuma(const uint8_t* u, const uint8_t* l, uint32_t t, uint32_t f, const PixelTables* pt) {
    const int32_t layerLuma = PixelLuma(l);
    const uint32_t q2 = Product(pt, (255u - f) * t);
    // With no share left to the composite (q2 = 0, as at full coverage) the
    // weighted luma is f L / f, the layer's own.
    if (q2 == 0) return layerLuma;
    const uint32_t underLuma = static_cast<uint32_t>(PixelLuma(u));
    return Division::Of(static_cast<int32_t>(f * static_cast<uint32_t>(layerLuma) + q2 * underLuma),
                        static_cast<int32_t>(f + q2));
}

// LuminosityPixel doing only the conversions whose every part is used: the
// two lumas are the luma of the full conversion, which needs no hue, and
// where no new coverage falls on the transparent part (q1 = 0) the moved
// pixel is the composite pixel itself (a mix by weight 0).  The walk has
// q1 = P((255 - t) * f) at hand already.
template <typename Division>
void LuminosityPixelByLumaAloneDividing(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t f, uint32_t q1,
                                        const PixelTables* pt) {
    if (t == 0) {
        u[0] = l[0];
        u[1] = l[1];
        u[2] = l[2];
        return;
    }
    Hcy moved;
    if (q1 == 0) {
        moved = RgbToHcyDividing<Division>(u[kRedByte], u[kGreenByte], u[kBlueByte]);
    } else {
        uint32_t w1 = static_cast<uint32_t>(Division::Of(static_cast<int32_t>(q1 * kOne), static_cast<int32_t>(t + q1)));
        uint8_t m[3];
        for (int c = 0; c < 3; ++c) m[c] = MixRounded(w1, l[c], u[c]);
        moved = RgbToHcyDividing<Division>(m[kRedByte], m[kGreenByte], m[kBlueByte]);
    }
    const int32_t luma = WeightedLuma<Division>(u, l, t, f, pt);
    HcyToRgbDividing<Division>(Hcy{moved.hue, moved.chroma, luma}, &u[kRedByte], &u[kGreenByte], &u[kBlueByte]);
}

using LuminosityRule = void (*)(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t f, const PixelTables* pt);

// The plain walk, every pixel through the coverage routine.
template <LuminosityRule Pixel>
void BlendLuminosity(const BlendRowContext* ctx, const PixelTables* pt) {
    CoverageRoutine coverageOf = ChooseCoverage<3>(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint8_t* u = ctx->compositeRow + i * 3;
        const uint8_t* l = ctx->layerRow + i * 3;
        uint32_t v = CoverageAt(ctx, i);
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pt, ctx->opacity * v);
        uint32_t f = coverageOf(l, u, v, t, ctx->rangeTables, weight, pt);
        if (f == 0) continue;
        Pixel(u, l, t, f, pt);
        AccumulateTransparency(ctx, i, pt, t, f);
    }
}

}  // namespace blend_detail::hcy
