// How strongly a layer applies at one pixel: opacity and the layer's own
// coverage arrive folded into the weight; blend ranges scale it further by the
// brightness of the layer pixel and of the composite pixel beneath it.
#include "blend/row_routines.h"
#include "blend/row_walk.h"
#include "blend/pixel_tables.h"

namespace {

// Channels of the range tables as the colour routine reads them.
constexpr int kLumaChannel = 0;
constexpr int kRedChannel = 1;
constexpr int kGreenChannel = 2;
constexpr int kBlueChannel = 3;

// Colour pixels are stored blue, green, red.
constexpr int kBlueByte = 0;
constexpr int kGreenByte = 1;
constexpr int kRedByte = 2;

uint32_t Luminance(const uint8_t* pixel) {
    return (59u * pixel[kGreenByte] + 30u * pixel[kRedByte] + 11u * pixel[kBlueByte]) / 100u;
}

// Scales k by the tables of one side at the pixel's red, green and blue.
uint32_t ScaleByColourTables(const PixelTables* pt, uint32_t k, const uint8_t tables[][256], const uint8_t* pixel) {
    k = Product(pt, k * tables[kRedChannel][pixel[kRedByte]]);
    k = Product(pt, k * tables[kGreenChannel][pixel[kGreenByte]]);
    return Product(pt, k * tables[kBlueChannel][pixel[kBlueByte]]);
}

}  // namespace

uint32_t PlainCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight,
                       const PixelTables*) {
    return weight;
}

uint32_t GreyCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                      uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt) {
    return blend_detail::GreyRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}

// The layer side counts only where the layer covers, the underlying side only
// where the composite holds something.
uint32_t RgbCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                     uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt) {
    uint32_t k = 255;
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0 && coverage != 0) {
        k = ranges->layerTables[kLumaChannel][Luminance(layerPixel)];
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0 && transparency != 0) {
        k = Product(pt, ranges->underTables[kLumaChannel][Luminance(compositePixel)] * k);
    }
    if (coverage != 0) k = ScaleByColourTables(pt, k, ranges->layerTables, layerPixel);
    if (transparency != 0) k = ScaleByColourTables(pt, k, ranges->underTables, compositePixel);
    return Product(pt, k * weight);
}

// What RgbCoverage gives for tables made by BuildBlendRangeTables, whose
// default channels are all 255; most layers with ranges set one or two of the
// ten, and the pixel loops call this for every pixel.
uint32_t RgbCoverageSkippingDefaultTables(const uint8_t* layerPixel, const uint8_t* compositePixel,
                                          uint32_t coverage, uint32_t transparency, const BlendRangeTables* ranges,
                                          uint32_t weight, const PixelTables* pt) {
    return blend_detail::RgbRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}

#if PSP_X86_LANES
// Luminance(p) in 16-bit lanes: 59 g + 30 r + 11 b is at most 25500, and
// below 43690 a quotient by 100 is the high half of a product with 41944
// (ceil(2^22 / 100)), shifted down by 6.
[[gnu::target("ssse3")]] __m128i blend_detail::SixteenLuminancesShuffled(const uint8_t* pixels) {
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
        __m128i lanes[3];
        EightInLanes(pixels + 24 * h, lanes);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(lanes[kGreenByte], _mm_set1_epi16(59)),
                                                        _mm_mullo_epi16(lanes[kRedByte], _mm_set1_epi16(30))),
                                          _mm_mullo_epi16(lanes[kBlueByte], _mm_set1_epi16(11)));
        halves[h] = _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(static_cast<int16_t>(41944))), 6);
    }
    return _mm_packus_epi16(halves[0], halves[1]);
}

[[gnu::target("ssse3")]] void blend_detail::SpreadSixteenShuffled(const uint8_t* in, uint8_t* out) {
    const __m128i bytes = Load16(in);
    for (int v = 0; v < 3; ++v) {
        Store16(out + 16 * v,
                _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[v]))));
    }
}
#endif
