// Hue, Saturation, Color and Luminosity take some of a pixel's hue, chroma and
// luma from the layer and the rest from the composite.  The model is a
// hexagonal hue with chroma and a weighted luma, in integers at 16 units per
// byte step so that a round trip keeps nearly every byte colour.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "blend/family.h"
#include "blend/lane_sets.h"
#include "blend/x86/lanes_avx512.h"
#include "blend/simd.h"

using namespace blend_detail;

namespace {

constexpr int32_t kScale = 16;
constexpr int32_t kFull = 255 * kScale;  // 4080
constexpr int32_t kSixth = kFull / 6;    // 680

// Colour pixels are stored blue, green, red.
constexpr int kBlueByte = 0;
constexpr int kGreenByte = 1;
constexpr int kRedByte = 2;

int32_t Luma(int32_t r, int32_t g, int32_t b) { return (300 * r + 590 * g + 110 * b) / 1000; }

int32_t Max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
int32_t Min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

uint8_t ToByte(int32_t scaled) { return static_cast<uint8_t>((scaled + kScale / 2) >> 4); }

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

Hcy PixelHcy(const uint8_t* bgr) { return RgbToHcy(bgr[kRedByte], bgr[kGreenByte], bgr[kBlueByte]); }

// The luma RgbToHcy gives for the pixel, without the rest of the conversion.
int32_t PixelLuma(const uint8_t* bgr) {
    return Luma(bgr[kRedByte] * kScale, bgr[kGreenByte] * kScale, bgr[kBlueByte] * kScale);
}

void StoreHcy(Hcy hcy, uint8_t* bgr) { HcyToRgb(hcy, &bgr[kRedByte], &bgr[kGreenByte], &bgr[kBlueByte]); }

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

Hcy HueOfLayer(Hcy under, Hcy layer) { return Hcy{layer.hue, under.chroma, under.luma}; }
Hcy ChromaOfLayer(Hcy under, Hcy layer) { return Hcy{under.hue, layer.chroma, under.luma}; }
Hcy HueAndChromaOfLayer(Hcy under, Hcy layer) { return Hcy{layer.hue, layer.chroma, under.luma}; }

// Luminosity keeps the hue and chroma of the composite, first moved toward the
// layer by the new coverage that falls on its transparent part, and weighs the
// two lumas by coverage against the composite's remaining share.
void LuminosityPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t f, const PixelTables* pt) {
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

#if PSP_X86_LANES
// Where no new coverage falls on the composite's transparent part, the
// Luminosity colour is the composite's own hue and chroma at the new luma.
// The round trip through the hue needs no hue: a channel D above the least
// of a colour of chroma C comes back as floor(floor(680 D / C) * 16 C / 680)
// (the greatest as 16 C, the least as 0), whichever channel is which.  Those
// shapes are a table; the rest is done for eight pixels at once.
struct ShapeTable {
    uint16_t of[256][256];  // [C][D], D <= C
};
constexpr ShapeTable MakeShapeTable() {
    ShapeTable t{};
    for (int32_t c = 1; c < 256; ++c) {
        for (int32_t d = 0; d <= c; ++d) t.of[c][d] = static_cast<uint16_t>(kSixth * d / c * (kScale * c) / kSixth);
    }
    return t;
}
inline constexpr ShapeTable kShapes = MakeShapeTable();

// The three channels' shapes of a byte colour, in scaled units.
struct Shape {
    int32_t red, green, blue;
};
inline Shape ShapeOf(const uint8_t* bgr) {
    const int32_t r = bgr[kRedByte], g = bgr[kGreenByte], b = bgr[kBlueByte];
    // std::min and std::max compile to conditional moves, where Min3's
    // branches would be mispredicted on every other pixel of a noisy row.
    const int32_t least = std::min(std::min(r, g), b);
    const uint16_t* row = kShapes.of[std::max(std::max(r, g), b) - least];
    return Shape{row[r - least], row[g - least], row[b - least]};
}

// floor(2^32 / d), and 2^32 - 1 for d = 1: a quotient floor(n * R / 2^32)
// of any n below 2^32 is the true one or one less.
struct QuotientEstimates {
    uint32_t of[4096];
};
constexpr QuotientEstimates MakeQuotientEstimates() {
    QuotientEstimates e{};
    e.of[1] = 0xFFFFFFFFu;
    for (uint64_t d = 2; d < 4096; ++d) e.of[d] = static_cast<uint32_t>((uint64_t{1} << 32) / d);
    return e;
}
inline constexpr QuotientEstimates kQuotientEstimates = MakeQuotientEstimates();

// The high 32 bits of the four products n * m.
inline __m128i HighHalves(__m128i n, __m128i m) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, m), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(n, 32), _mm_srli_epi64(m, 32));
    return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// floor(n / d) on four lanes, from the estimate and one correction; needs
// n < 2^32 and a quotient and d below 2^15 (their product is formed in
// 16-bit halves).
inline __m128i Quotients(__m128i n, __m128i estimate, __m128i d) {
    const __m128i q = HighHalves(n, estimate);
    const __m128i rest = _mm_sub_epi32(n, _mm_madd_epi16(q, d));
    return _mm_sub_epi32(q, _mm_cmpgt_epi32(rest, _mm_sub_epi32(d, _mm_set1_epi32(1))));
}

// The sixteen products a * b of eight 16-bit lanes whose products stay
// below 2^32, as two vectors of four 32-bit lanes.
inline void Products(__m128i a, __m128i b, __m128i* low, __m128i* high) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epu16(a, b);
    *low = _mm_unpacklo_epi16(lo, hi);
    *high = _mm_unpackhi_epi16(lo, hi);
}

// Eight 16-bit quotients floor(a * b / d) where each 32-bit quotient fits.
inline __m128i QuotientWords(__m128i a, __m128i b, __m128i estimateLow, __m128i estimateHigh, __m128i dLow,
                             __m128i dHigh) {
    __m128i low, high;
    Products(a, b, &low, &high);
    return _mm_packs_epi32(Quotients(low, estimateLow, dLow), Quotients(high, estimateHigh, dHigh));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Pixels gathered one by one for ColourShapeGroups.  Lanes past the count
// hold an earlier batch's pixels or zeros, shapes and lumas of the scale
// like the rest, so their divisors stay inside the table too.
struct ShapeBatch {
    alignas(16) int16_t red[8];
    alignas(16) int16_t green[8];
    alignas(16) int16_t blue[8];
    alignas(16) int16_t luma[8];
    uint8_t* pixel[8];
    int32_t count;
};

// Luma(r, g, b) of eight scaled colours: 300 r + 590 g + 110 b, below 2^22,
// over 1000 as the high half of a product with ceil(2^32 / 1000), exact
// below 6.1 * 10^6.
inline __m128i LumaLanes(__m128i r, __m128i g, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i redGreen = _mm_set1_epi32(300 | (590 << 16)), blueOnly = _mm_set1_epi32(110);
    const __m128i thousandth = _mm_set1_epi32(4294968);
    const __m128i sumLow = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), redGreen),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), blueOnly));
    const __m128i sumHigh = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), redGreen),
                                          _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), blueOnly));
    return _mm_packs_epi32(HighHalves(sumLow, thousandth), HighHalves(sumHigh, thousandth));
}

// ToByte on eight scaled levels, wrapping as its cast does, into bytes 0 to 7.
inline __m128i BytesOfLevels(__m128i level) {
    const __m128i rounded = _mm_srai_epi16(_mm_add_epi16(level, _mm_set1_epi16(kScale / 2)), 4);
    return _mm_packus_epi16(_mm_and_si128(rounded, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
}

// HcyToRgb's steps after the hue has been turned into channels, for N
// groups of eight shapes at their lumas: red, green and blue in bytes 0 to 7
// of bytes[h][0], [1] and [2].  Each lane takes every way and keeps its own;
// every value of a lane's own way stays in 16 bits (scaled levels up to
// 2 * 4080, quotients below 8192) and every product in 32.  Each step is
// taken for every group before the next: one group's steps mostly wait on
// each other, and the processor fills those waits with the other group's.
template <int N>
[[gnu::always_inline]] inline void ColourShapeGroups(const __m128i* r, const __m128i* g, const __m128i* b,
                                                     const __m128i* luma, __m128i (*bytes)[3]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(kFull);
    __m128i scaleDown[N], pulled[N], divisor[N], factor[N], lifted[N];
    alignas(16) int16_t divisors[N][8];
    for (int h = 0; h < N; ++h) {
        const __m128i ownLuma = LumaLanes(r[h], g[h], b[h]);
        scaleDown[h] = _mm_cmpgt_epi16(ownLuma, luma[h]);
        const __m128i lift = _mm_sub_epi16(luma[h], ownLuma);
        const __m128i greatest = _mm_max_epi16(_mm_max_epi16(r[h], g[h]), b[h]);
        pulled[h] = _mm_andnot_si128(scaleDown[h], _mm_cmpgt_epi16(_mm_add_epi16(greatest, lift), full));
        // Scaled down: c * luma / ownLuma.  Pulled toward the luma:
        // k * (c + lift) / d + luma - k * luma / d, with k = 4080 - luma and
        // d = greatest + lift - luma = greatest - ownLuma.
        divisor[h] = Select(scaleDown[h], ownLuma, _mm_sub_epi16(greatest, ownLuma));
        factor[h] = Select(scaleDown[h], luma[h], _mm_sub_epi16(full, luma[h]));
        lifted[h] = _mm_andnot_si128(scaleDown[h], lift);
        _mm_store_si128(reinterpret_cast<__m128i*>(divisors[h]), divisor[h]);
    }
    // Where no lane is scaled down or pulled, every channel is lifted and
    // nothing is divided: about half the groups in the benchmark's colour
    // documents.  Bases are only needed where a lane is pulled.
    int divides = 0, pulls = 0;
    for (int h = 0; h < N; ++h) {
        divides |= _mm_movemask_epi8(_mm_or_si128(scaleDown[h], pulled[h]));
        pulls |= _mm_movemask_epi8(pulled[h]);
    }
    if (divides == 0) {
        for (int c = 0; c < 3; ++c) {
            for (int h = 0; h < N; ++h) {
                bytes[h][c] = BytesOfLevels(_mm_add_epi16(c == 0 ? r[h] : c == 1 ? g[h] : b[h], lifted[h]));
            }
        }
        return;
    }
    const uint32_t* e = kQuotientEstimates.of;
    __m128i estimateLow[N], estimateHigh[N], dLow[N], dHigh[N], base[N];
    for (int h = 0; h < N; ++h) {
        auto estimates = [&](int32_t first) {
            auto at = [&](int32_t i) { return static_cast<int32_t>(e[divisors[h][first + i]]); };
            return _mm_set_epi32(at(3), at(2), at(1), at(0));
        };
        estimateLow[h] = estimates(0);
        estimateHigh[h] = estimates(4);
        dLow[h] = _mm_unpacklo_epi16(divisor[h], zero);
        dHigh[h] = _mm_unpackhi_epi16(divisor[h], zero);
    }
    for (int h = 0; h < N; ++h) {
        base[h] = pulls == 0 ? zero
                             : _mm_sub_epi16(luma[h], QuotientWords(factor[h], luma[h], estimateLow[h],
                                                                    estimateHigh[h], dLow[h], dHigh[h]));
    }
    for (int c = 0; c < 3; ++c) {
        for (int h = 0; h < N; ++h) {
            const __m128i channel = c == 0 ? r[h] : c == 1 ? g[h] : b[h];
            const __m128i operand = _mm_add_epi16(channel, lifted[h]);
            const __m128i q = QuotientWords(factor[h], operand, estimateLow[h], estimateHigh[h], dLow[h], dHigh[h]);
            const __m128i level = Select(scaleDown[h], q, Select(pulled[h], _mm_add_epi16(q, base[h]), operand));
            bytes[h][c] = BytesOfLevels(level);
        }
    }
}

// One group of eight, the bytes stored to out[0], [1] and [2].
inline void ColourShapesInto(__m128i r, __m128i g, __m128i b, __m128i luma, uint8_t (*out)[16]) {
    __m128i bytes[1][3];
    ColourShapeGroups<1>(&r, &g, &b, &luma, bytes);
    for (int c = 0; c < 3; ++c) _mm_store_si128(reinterpret_cast<__m128i*>(out[c]), bytes[0][c]);
}

void ColourShapeBatch(ShapeBatch* batch) {
    alignas(16) uint8_t out[3][16];
    ColourShapesInto(_mm_load_si128(reinterpret_cast<const __m128i*>(batch->red)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->green)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->blue)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->luma)), out);
    for (int32_t i = 0; i < batch->count; ++i) {
        uint8_t* p = batch->pixel[i];
        p[kRedByte] = out[0][i];
        p[kGreenByte] = out[1][i];
        p[kBlueByte] = out[2][i];
    }
    batch->count = 0;
}

inline void PutInBatch(ShapeBatch* batch, int32_t i, uint8_t* u, int32_t luma) {
    const Shape s = ShapeOf(u);
    batch->red[i] = static_cast<int16_t>(s.red);
    batch->green[i] = static_cast<int16_t>(s.green);
    batch->blue[i] = static_cast<int16_t>(s.blue);
    batch->luma[i] = static_cast<int16_t>(luma);
    batch->pixel[i] = u;
}

// Eight pixels in a row of the composite set to their shapes at the lumas
// of the eight layer pixels from l.  The lanes are filled in registers: a
// batch written lane by lane in memory and then loaded whole waits for its
// stores to reach the cache, as no store can hand a wider load its bytes.
template <int... K>
inline void ColourEightInARow(uint8_t* u, const uint8_t* l, std::integer_sequence<int, K...>) {
    __m128i r = _mm_setzero_si128(), g = r, b = r, luma = r;
    auto put = [&](auto lane) {
        constexpr int k = decltype(lane)::value;
        const Shape s = ShapeOf(u + 3 * k);
        r = _mm_insert_epi16(r, s.red, k);
        g = _mm_insert_epi16(g, s.green, k);
        b = _mm_insert_epi16(b, s.blue, k);
        luma = _mm_insert_epi16(luma, PixelLuma(l + 3 * k), k);
    };
    (put(std::integral_constant<int, K>{}), ...);
    alignas(16) uint8_t out[3][16];
    ColourShapesInto(r, g, b, luma, out);
    for (int32_t i = 0; i < 8; ++i) {
        u[3 * i + kRedByte] = out[0][i];
        u[3 * i + kGreenByte] = out[1][i];
        u[3 * i + kBlueByte] = out[2][i];
    }
}

// ColourEightInARow for N groups of eight pixels in a row, with byte
// shuffles (SSSE3): the pixels' bytes go into lanes and back without a load
// or store per byte, and only the middle channel's shape is looked up, the
// greatest being 16 C and the least 0.
template <int N>
[[gnu::target("ssse3")]] void ColourEightsShuffled(uint8_t* u, const uint8_t* l) {
    __m128i shape[3][N], luma[N];
    for (int h = 0; h < N; ++h) {
        __m128i under[3], layer[3];
        EightInLanes(u + 24 * h, under);
        EightInLanes(l + 24 * h, layer);
        luma[h] = LumaLanes(_mm_slli_epi16(layer[kRedByte], 4), _mm_slli_epi16(layer[kGreenByte], 4),
                            _mm_slli_epi16(layer[kBlueByte], 4));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(under[0], under[1]), under[2]);
        const __m128i greatest = _mm_max_epi16(_mm_max_epi16(under[0], under[1]), under[2]);
        const __m128i chroma = _mm_sub_epi16(greatest, least);
        const __m128i middle = _mm_sub_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(under[0], under[1]), under[2]), greatest), least);
        // Row C of the table, entry D: C < 256 and D <= C, so C * 256 + D fits a lane.
        alignas(16) uint16_t at[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(at),
                        _mm_or_si128(_mm_slli_epi16(chroma, 8), _mm_sub_epi16(middle, least)));
        const uint16_t* shapes = &kShapes.of[0][0];
        auto shapeAt = [&](int k) { return static_cast<int16_t>(shapes[at[k]]); };
        const __m128i middleShape = _mm_set_epi16(shapeAt(7), shapeAt(6), shapeAt(5), shapeAt(4), shapeAt(3),
                                                  shapeAt(2), shapeAt(1), shapeAt(0));
        const __m128i top = _mm_slli_epi16(chroma, 4);
        for (int c = 0; c < 3; ++c) {
            const __m128i isGreatest = _mm_cmpeq_epi16(under[c], greatest);
            const __m128i isLeast = _mm_cmpeq_epi16(under[c], least);
            shape[c][h] = Select(isGreatest, top, _mm_andnot_si128(isLeast, middleShape));
        }
    }
    __m128i bytes[N][3];
    ColourShapeGroups<N>(shape[kRedByte], shape[kGreenByte], shape[kBlueByte], luma, bytes);
    for (int h = 0; h < N; ++h) {
        const __m128i redGreen = _mm_unpacklo_epi64(bytes[h][0], bytes[h][1]);
        for (int half = 0; half < 2; ++half) {
            const __m128i out = _mm_or_si128(Shuffled(redGreen, kPixelLaneMasks.redGreen[half]),
                                             Shuffled(bytes[h][2], kPixelLaneMasks.blue[half]));
            if (half == 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 24 * h), out);
            else _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 24 * h + 16), out);
        }
    }
}

// ColourShapeGroups and ColourEightsShuffled on 256-bit vectors, with AVX2
// (only where the kernel level has 256-bit lanes), and on 512-bit ones with AVX-512
// (only where the kernel level has AVX-512): the lane code of hcy_lanes.inc
// over each lane set, whose every function needs the set's target, which
// PSP_BEGIN_TARGET gives the whole of it.
PSP_BEGIN_TARGET("avx2")
namespace wide {
using V = Lanes256;
#include "blend/hcy_lanes.inc"
}  // namespace wide

// Bytes into 16-bit lanes and back, sixteen pixels at a time.
struct SixteenAtATime {
    uint8_t* u;
    const uint8_t* l;
    void operator()(int h, __m256i under[3], __m256i layer[3]) const {
        SixteenInWideLanes(u + 48 * h, under);
        SixteenInWideLanes(l + 48 * h, layer);
    }
    void Store(int h, const __m256i levels[3]) const {
        const __m256i zero = _mm256_setzero_si256();
        SixteenFromWideBytes(_mm256_packus_epi16(levels[0], zero), _mm256_packus_epi16(levels[1], zero),
                             _mm256_packus_epi16(levels[2], zero), u + 48 * h);
    }
};

// ColourEightsShuffled for N groups of sixteen pixels.
template <int N>
void ColourSixteensWide(uint8_t* u, const uint8_t* l) {
    const SixteenAtATime pixels{u, l};
    __m256i levels[N][3];
    wide::ColourGroups<N>(pixels, levels);
    for (int h = 0; h < N; ++h) pixels.Store(h, levels[h]);
}

// Sixteen pixels over an opaque composite, each at its own coverage
// f = P(opacity v), v from coverage (255 throughout where it is null).
// WeightedLuma's weights are then f and P((255 - f) 255) = 255 - f, which
// sum to 255; floor(n / 255) for the n below 2^20 met here is the high half
// of n * ceil(2^32 / 255), which is off by n * 254 / 2^32 < 1 / 255.  A pixel
// of coverage 0 keeps its bytes, one of 255 takes the layer's luma as it is.
void ColourSixteensWeighted(uint8_t* u, const uint8_t* l, const uint8_t* coverage, uint32_t opacity) {
    using V = Lanes256;
    __m256i under[3], layer[3], shape[3];
    SixteenInWideLanes(u, under);
    SixteenInWideLanes(l, layer);
    const __m256i f = WeightsOfSixteenWide(coverage, opacity);
    const __m256i notF = _mm256_sub_epi16(_mm256_set1_epi16(255), f);
    const __m256i layerLuma = wide::PixelLumas(layer), underLuma = wide::PixelLumas(under);
    const __m256i fifth = _mm256_set1_epi32(16843010);  // ceil(2^32 / 255)
    const __m256i sumLow = _mm256_madd_epi16(_mm256_unpacklo_epi16(layerLuma, underLuma),
                                             _mm256_unpacklo_epi16(f, notF));
    const __m256i sumHigh = _mm256_madd_epi16(_mm256_unpackhi_epi16(layerLuma, underLuma),
                                              _mm256_unpackhi_epi16(f, notF));
    const __m256i luma = _mm256_packs_epi32(V::HighHalves32(sumLow, fifth), V::HighHalves32(sumHigh, fifth));
    wide::ShapesOf(under, shape);
    __m256i levels[1][3];
    wide::ShapeGroups<1>(&shape[kRedByte], &shape[kGreenByte], &shape[kBlueByte], &luma, levels);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i uncovered = _mm256_cmpeq_epi16(f, zero);
    const __m256i keep = _mm256_packs_epi16(uncovered, zero);
    // The levels come out red, green, blue.
    constexpr int kByteOf[3] = {kRedByte, kGreenByte, kBlueByte};
    __m256i bytes[3];
    for (int c = 0; c < 3; ++c) {
        bytes[c] = _mm256_blendv_epi8(_mm256_packus_epi16(levels[0][c], zero),
                                      _mm256_packus_epi16(under[kByteOf[c]], zero), keep);
    }
    SixteenFromWideBytes(bytes[0], bytes[1], bytes[2], u);
}
PSP_END_TARGET

PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
namespace permuted {
using V = Lanes512;
#include "blend/hcy_lanes.inc"
}  // namespace permuted

// Byte permutes from 16-bit lanes back to the 96 bytes of thirty-two
// pixels: byte n is colour n % 3 of pixel k = n / 3, each 128-bit part of
// the sources holding eight pixels' bytes: red then green in the first, blue
// in the second.
struct PermuteMasks {
    alignas(64) uint8_t back[2][64];
};
constexpr PermuteMasks MakePermuteMasks() {
    PermuteMasks m{};
    for (int n = 0; n < 96; ++n) {
        const int k = n / 3, colour = n % 3;
        const int part = 16 * (k / 8), inPart = k % 8;
        const int at = colour == kBlueByte    ? 64 + part + inPart
                       : colour == kGreenByte ? part + 8 + inPart
                                              : part + inPart;
        m.back[n / 64][n % 64] = static_cast<uint8_t>(at);
    }
    return m;
}
inline constexpr PermuteMasks kPermuteMasks = MakePermuteMasks();

// Thirty-two pixels at a time, the last 32 of their 96 bytes stored from
// the low half of a vector (a store under a byte mask was slower here).
struct ThirtyTwoAtATime {
    uint8_t* u;
    const uint8_t* l;
    void operator()(int h, __m512i under[3], __m512i layer[3]) const {
        ThirtyTwoInLanes(u + 96 * h, under);
        ThirtyTwoInLanes(l + 96 * h, layer);
    }
    void Store(int h, const __m512i levels[3]) const {
        const __m512i redGreen = _mm512_packus_epi16(levels[0], levels[1]);
        const __m512i blue = _mm512_packus_epi16(levels[2], levels[2]);
        uint8_t* p = u + 96 * h;
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(redGreen, _mm512_load_si512(kPermuteMasks.back[0]), blue));
        const __m512i last = _mm512_permutex2var_epi8(redGreen, _mm512_load_si512(kPermuteMasks.back[1]), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), LowHalf(last));
    }
};

// ColourSixteensWide for N groups of thirty-two pixels.
template <int N>
void ColourThirtyTwos(uint8_t* u, const uint8_t* l) {
    const ThirtyTwoAtATime pixels{u, l};
    __m512i levels[N][3];
    permuted::ColourGroups<N>(pixels, levels);
    for (int h = 0; h < N; ++h) pixels.Store(h, levels[h]);
}
PSP_END_TARGET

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
#endif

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

}  // namespace

Hcy RgbToHcy(uint8_t red, uint8_t green, uint8_t blue) { return RgbToHcyDividing<PlainDivision>(red, green, blue); }

void HcyToRgb(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue) {
    HcyToRgbDividing<PlainDivision>(hcy, red, green, blue);
}

Hcy RgbToHcyByReciprocals(uint8_t red, uint8_t green, uint8_t blue) {
    return RgbToHcyDividing<ReciprocalDivision>(red, green, blue);
}

void HcyToRgbByReciprocals(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue) {
    HcyToRgbDividing<ReciprocalDivision>(hcy, red, green, blue);
}

// The plain routines: the family's walk and Luminosity's, every pixel by
// the rule with the conversions by division.
void BlendHueRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<HueOfLayer>>(ctx, pt);
}
void BlendSaturationRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<ChromaOfLayer>>(ctx, pt);
}
void BlendColorRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<HueAndChromaOfLayer>>(ctx, pt);
}
void BlendLuminosityRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendLuminosity<LuminosityPixel>(ctx, pt);
}

namespace {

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

#if PSP_X86_LANES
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
#endif

}  // namespace

#if PSP_X86_LANES
void InitHcySse2(KernelTable* table) { InstallHcy<kKernelSse2>(table); }
void InitHcySsse3(KernelTable* table) { InstallHcy<kKernelSsse3>(table); }
void InitHcyAvx2(KernelTable* table) { InstallHcy<kKernelAvx2>(table); }
void InitHcyAvx512(KernelTable* table) { InstallHcy<kKernelAvx512>(table); }
#else
void InitHcySse2(KernelTable*) {}
void InitHcySsse3(KernelTable*) {}
void InitHcyAvx2(KernelTable*) {}
void InitHcyAvx512(KernelTable*) {}
#endif

void ColoursAtLumas(const uint8_t* bgr, const int32_t* lumas, int32_t count, uint8_t* out) {
    std::memcpy(out, bgr, static_cast<size_t>(count) * 3);
#if PSP_X86_LANES
    ShapeBatch batch{};
    for (int32_t i = 0; i < count; ++i) AddToBatch(&batch, out + i * 3, lumas[i]);
    if (batch.count != 0) ColourShapeBatch(&batch);
#else
    // The row routine's pixel rule converts both ways in full here.
    for (int32_t i = 0; i < count; ++i) {
        Hcy hcy = PixelHcy(out + i * 3);
        hcy.luma = lumas[i];
        StoreHcy(hcy, out + i * 3);
    }
#endif
}
