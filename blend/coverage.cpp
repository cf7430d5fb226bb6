// How strongly a layer applies at one pixel: opacity and the layer's own
// coverage arrive folded into the weight; blend ranges scale it further by the
// brightness of the layer pixel and of the composite pixel beneath it.
#include "blend/row_routines.h"
#include "blend/row_walk.h"
#include "compositor/tables.h"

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
uint32_t ScaleByColourTables(const ProcBlock* pb, uint32_t k, const uint8_t tables[][256], const uint8_t* pixel) {
    k = Product(pb, k * tables[kRedChannel][pixel[kRedByte]]);
    k = Product(pb, k * tables[kGreenChannel][pixel[kGreenByte]]);
    return Product(pb, k * tables[kBlueChannel][pixel[kBlueByte]]);
}

}  // namespace

uint32_t PlainCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight,
                       const ProcBlock*) {
    return weight;
}

uint32_t GreyCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                      uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const ProcBlock* pb) {
    return blend_detail::GreyRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pb);
}

// The layer side counts only where the layer covers, the underlying side only
// where the composite holds something.
uint32_t RgbCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                     uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const ProcBlock* pb) {
    uint32_t k = 255;
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0 && coverage != 0) {
        k = ranges->layerTables[kLumaChannel][Luminance(layerPixel)];
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0 && transparency != 0) {
        k = Product(pb, ranges->underTables[kLumaChannel][Luminance(compositePixel)] * k);
    }
    if (coverage != 0) k = ScaleByColourTables(pb, k, ranges->layerTables, layerPixel);
    if (transparency != 0) k = ScaleByColourTables(pb, k, ranges->underTables, compositePixel);
    return Product(pb, k * weight);
}

// What RgbCoverage gives for tables made by BuildBlendRangeTables, whose
// default channels are all 255; most layers with ranges set one or two of the
// ten, and the pixel loops call this for every pixel.
uint32_t RgbCoverageSkippingDefaultTables(const uint8_t* layerPixel, const uint8_t* compositePixel,
                                          uint32_t coverage, uint32_t transparency, const BlendRangeTables* ranges,
                                          uint32_t weight, const ProcBlock* pb) {
    return blend_detail::RgbRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pb);
}

#if defined(__SSE2__)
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

namespace {
// Byte j of output vector v is input byte (16 v + j) / 3.
struct SpreadMasks {
    alignas(16) uint8_t of[3][16];
};
constexpr SpreadMasks MakeSpreadMasks() {
    SpreadMasks m{};
    for (int v = 0; v < 3; ++v)
        for (int j = 0; j < 16; ++j) m.of[v][j] = static_cast<uint8_t>((16 * v + j) / 3);
    return m;
}
constexpr SpreadMasks kSpreadMasks = MakeSpreadMasks();
}  // namespace

namespace {
using blend_detail::AllWithin;
using blend_detail::ByteOf;
using blend_detail::BytesWithin;
using blend_detail::LookUpLevels;
using blend_detail::LookUpSixteen;
using blend_detail::SixteenInWideLanes;

// P(k b) on sixteen 16-bit lanes k and sixteen bytes b, as ProductOfSixteen.
[[gnu::target("avx2")]] inline __m256i ScaledWide(__m256i k, __m128i bytes) {
    const __m256i n = _mm256_mullo_epi16(k, _mm256_cvtepu8_epi16(bytes));
    return _mm256_mulhi_epu16(_mm256_add_epi16(n, _mm256_set1_epi16(129)), _mm256_set1_epi16(257));
}

// SixteenLuminancesShuffled with the sixteen pixels in one pass of 256-bit
// lanes, the first eight in the low halves.
[[gnu::target("avx2")]] inline __m128i SixteenLuminancesWide(const uint8_t* pixels) {
    __m256i lanes[3];
    SixteenInWideLanes(pixels, lanes);
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lanes[kGreenByte], _mm256_set1_epi16(59)),
                                          _mm256_mullo_epi16(lanes[kRedByte], _mm256_set1_epi16(30))),
                         _mm256_mullo_epi16(lanes[kBlueByte], _mm256_set1_epi16(11)));
    const __m256i levels =
        _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<int16_t>(41944))), 6);
    return _mm_packus_epi16(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
}

// One table's factor of RangeCoverageOfSixteen<3>, in k.
template <typename IndexOf>
[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByChannelWide(__m256i* k, const uint8_t* table,
                                                                           const uint8_t* pixels, LevelSpan open,
                                                                           IndexOf indexOf) {
    if (!AllWithin<3>(pixels, open)) *k = ScaledWide(*k, LookUpSixteen<3>(table, pixels, indexOf));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByLuminancesWide(__m256i* k, const uint8_t* table,
                                                                              const uint8_t* pixels, LevelSpan open) {
    if (AllWithin<3>(pixels, open)) return;
    const __m128i levels = SixteenLuminancesWide(pixels);
    if (!BytesWithin(levels, open)) *k = ScaledWide(*k, LookUpLevels(table, levels));
}
}  // namespace

// The steps of RangeCoverageOfSixteen<3> with byte shuffles, in the same
// order and with the same tests, the products in one 256-bit vector.
[[gnu::target("avx2")]] __m128i blend_detail::RgbRangeCoverageOfSixteenWide(const uint8_t* layer,
                                                                          const uint8_t* composite,
                                                                          const BlendRangeTables* ranges,
                                                                          __m128i weights) {
    __m256i k = _mm256_set1_epi16(255);
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0) {
        ScaleByLuminancesWide(&k, ranges->layerTables[kLumaChannel], layer, ranges->layerOpen[kLumaChannel]);
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0) {
        ScaleByLuminancesWide(&k, ranges->underTables[kLumaChannel], composite, ranges->underOpen[kLumaChannel]);
    }
    for (int side = 0; side < 2; ++side) {
        const uint8_t* pixels = side == 0 ? layer : composite;
        const int32_t* isDefault = side == 0 ? ranges->layerRangeIsDefault : ranges->underRangeIsDefault;
        const uint8_t(*tables)[256] = side == 0 ? ranges->layerTables : ranges->underTables;
        const LevelSpan* open = side == 0 ? ranges->layerOpen : ranges->underOpen;
        if (isDefault[kRedChannel] == 0) {
            ScaleByChannelWide(&k, tables[kRedChannel], pixels, open[kRedChannel], ByteOf<kRedByte>{});
        }
        if (isDefault[kGreenChannel] == 0) {
            ScaleByChannelWide(&k, tables[kGreenChannel], pixels, open[kGreenChannel], ByteOf<kGreenByte>{});
        }
        if (isDefault[kBlueChannel] == 0) {
            ScaleByChannelWide(&k, tables[kBlueChannel], pixels, open[kBlueChannel], ByteOf<kBlueByte>{});
        }
    }
    k = ScaledWide(k, weights);
    return _mm_packus_epi16(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
}

[[gnu::target("ssse3")]] void blend_detail::SpreadSixteenShuffled(const uint8_t* in, uint8_t* out) {
    const __m128i bytes = Load16(in);
    for (int v = 0; v < 3; ++v) {
        Store16(out + 16 * v,
                _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[v]))));
    }
}
#endif
