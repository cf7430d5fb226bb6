// What every row routine shares: reading the per-pixel bytes of a run, the
// choice of coverage routine, the accumulation of the composite's
// transparency and the 16.16 mix, as the plain routines take them; the lane
// helpers of each instruction set are in blend/x86/.  Internal to blend/.
#pragma once

#include <cstdint>
#include <cstring>

#include "blend/kernels.h"
#include "blend/pixel_tables.h"
#include "blend/row_routines.h"

namespace blend_detail {

constexpr uint32_t kOne = 65536;  // 1.0 in 16.16
constexpr uint32_t kHalf = 32768;

// A missing coverage row means the layer covers fully; a missing transparency
// row means the composite is opaque and its transparency is not tracked.
inline uint32_t CoverageAt(const BlendRowContext* ctx, int32_t i) {
    return ctx->coverageRow ? ctx->coverageRow[i] : 255u;
}
inline uint32_t TransparencyAt(const BlendRowContext* ctx, int32_t i) {
    return ctx->compositeTransparencyRow ? ctx->compositeTransparencyRow[i] : 255u;
}

inline bool HasActiveRanges(const BlendRowContext* ctx) {
    return ctx->rangeTables != nullptr && ctx->rangeTables->activeCount > 0;
}

// GreyCoverage's rule, for the walks that call it in their pixel loop rather
// than through a routine pointer.
inline uint32_t GreyRangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                                  uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                                  const PixelTables* pt) {
    // A grey level is edited through channel 1, as a colour's red; channel 0
    // is not consulted.
    constexpr int kGreyChannel = 1;
    uint32_t k = 255;
    if (coverage != 0) k = ranges->layerTables[kGreyChannel][layerPixel[0]];
    if (transparency != 0) k = Product(pt, ranges->underTables[kGreyChannel][compositePixel[0]] * k);
    return Product(pt, k * weight);
}

// Colour pixels are stored blue, green, red; range channel 0 is tested
// against the luminance, 1, 2 and 3 against red, green and blue.
constexpr int kBlueByte = 0, kGreenByte = 1, kRedByte = 2;
constexpr int kLumaChannel = 0, kRedChannel = 1, kGreenChannel = 2, kBlueChannel = 3;

inline uint32_t Luminance(const uint8_t* p) {
    return (59u * p[kGreenByte] + 30u * p[kRedByte] + 11u * p[kBlueByte]) / 100u;
}

// RgbCoverageSkippingDefaultTables's rule, likewise.  A channel whose range
// is the default has a table of 255 throughout, and P(k * 255) is k, so it
// is not looked up.
inline uint32_t RgbRangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                                 uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                                 const PixelTables* pt) {
    auto scale = [pt](uint32_t k, const uint8_t tables[][256], const int32_t isDefault[], const uint8_t* p) {
        if (isDefault[kRedChannel] == 0) k = Product(pt, k * tables[kRedChannel][p[kRedByte]]);
        if (isDefault[kGreenChannel] == 0) k = Product(pt, k * tables[kGreenChannel][p[kGreenByte]]);
        if (isDefault[kBlueChannel] == 0) k = Product(pt, k * tables[kBlueChannel][p[kBlueByte]]);
        return k;
    };
    uint32_t k = 255;
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0 && coverage != 0) {
        k = ranges->layerTables[kLumaChannel][Luminance(layerPixel)];
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0 && transparency != 0) {
        k = Product(pt, ranges->underTables[kLumaChannel][Luminance(compositePixel)] * k);
    }
    if (coverage != 0) k = scale(k, ranges->layerTables, ranges->layerRangeIsDefault, layerPixel);
    if (transparency != 0) k = scale(k, ranges->underTables, ranges->underRangeIsDefault, compositePixel);
    return Product(pt, k * weight);
}

// The coverage of a pixel under active blend ranges, in the loop.
template <int Bpp>
inline uint32_t RangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                              uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                              const PixelTables* pt) {
    if (Bpp == 3) return RgbRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
    return GreyRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}

// Chosen once per call so the pixel loop never re-tests the range tables.
template <int Bpp>
inline CoverageRoutine ChooseCoverage(const BlendRowContext* ctx) {
    if (!HasActiveRanges(ctx)) return PlainCoverage;
    return Bpp == 3 ? RgbCoverageSkippingDefaultTables : GreyCoverage;
}

// t + P((255 - t) * e): never above 255, unchanged for e = 0.
inline uint32_t AccumulatedTransparency(const PixelTables* pt, uint32_t t, uint32_t e) {
    return t + Product(pt, (255u - t) * e);
}

inline void AccumulateTransparency(const BlendRowContext* ctx, int32_t i, const PixelTables* pt, uint32_t t,
                                   uint32_t e) {
    if (ctx->compositeTransparencyRow) {
        ctx->compositeTransparencyRow[i] = static_cast<uint8_t>(AccumulatedTransparency(pt, t, e));
    }
}

// The share of the pixel that the new coverage e takes once the composite's
// own transparency t is accounted for, in 16.16: e / (t + P((255 - t) * e)).
// Requires e > 0, which keeps the divisor at least e.
inline uint32_t CoverageShare(const PixelTables* pt, uint32_t t, uint32_t e) {
    return (e * kOne) / AccumulatedTransparency(pt, t, e);
}

// ceil(2^40 / d) for every divisor d below Count (entry 0 is never read).
// With it, (n * R[d]) >> 40 is the exact quotient n / d for every n below
// 2^24 and d below 2^16: the error n * (R[d] - 2^40 / d) / 2^40 stays under
// 2^-16, less than 1/d, the least distance of a non-integer n / d from the
// integer above it.
template <int Count>
struct ScaledReciprocals {
    uint64_t of[Count];
};
template <int Count>
constexpr ScaledReciprocals<Count> MakeScaledReciprocals() {
    ScaledReciprocals<Count> r{};
    for (uint64_t d = 1; d < Count; ++d) r.of[d] = ((uint64_t{1} << 40) + d - 1) / d;
    return r;
}

// Every divisor the share can meet (1 .. 255); its dividends e * 65536 are
// all below 2^24.
inline constexpr ScaledReciprocals<256> kShareReciprocals = MakeScaledReciprocals<256>();

// CoverageShare without the division: the pixel loops meet it once per
// covered pixel.  Same requirement (e > 0), same result.
inline uint32_t CoverageShareByReciprocal(const PixelTables* pt, uint32_t t, uint32_t e) {
    const uint64_t n = uint64_t{e} * kOne;
    return static_cast<uint32_t>((n * kShareReciprocals.of[AccumulatedTransparency(pt, t, e)]) >> 40);
}

// CoverageShareByReciprocal over an opaque composite pixel (t = 255), where
// the accumulated transparency is 255 + P(0 * e) = 255 whatever e is.
inline uint32_t OpaqueShare(uint32_t e) {
    return static_cast<uint32_t>((uint64_t{e} * kOne * kShareReciprocals.of[255]) >> 40);
}

// w * a + (1 - w) * b rounded, for a 16.16 weight w in 0 .. 65536.
inline uint8_t MixRounded(uint32_t w, uint32_t a, uint32_t b) {
    return static_cast<uint8_t>((w * a + (kOne - w) * b + kHalf) / kOne);
}

}  // namespace blend_detail
