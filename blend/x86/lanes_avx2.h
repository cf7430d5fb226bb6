// The 256-bit lane helpers of the row routines, with AVX2, only where the
// kernel level has 256-bit lanes: sixteen colour pixels into 16-bit lanes and
// back, their weights, luminances and blend-range coverage.  Internal to
// blend/.
#pragma once

#include "blend/lane_sets.h"
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES

namespace blend_detail {

// The product and the opaque mix on 256-bit lanes.
PSP_BEGIN_TARGET("avx2")
namespace mix256 {
using V = Lanes256;
#include "blend/mix_lanes.inc"
}  // namespace mix256
PSP_END_TARGET

[[gnu::target("avx2")]] inline __m256i ProductLanesWide(__m256i n) { return mix256::ProductOf(n); }

// The first 32 of the 48 bytes of sixteen coverage bytes spread over their
// colour pixels, by shuffles (AVX2).
[[gnu::target("avx2")]] inline __m256i SpreadFirstThirtyTwo(__m128i coverage) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[0]));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[1]));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(coverage),
                               _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
}

// A PixelLaneMasks shuffle for both halves of a 256-bit vector, whose
// byte shuffles stay within each half.
[[gnu::target("avx2")]] inline __m256i WideMask(const uint8_t* mask) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

[[gnu::target("avx2")]] inline __m256i BothHalves(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// EightInLanes for sixteen pixels, with AVX2: the first eight in the low
// halves of the lanes, the next eight in the high ones.
[[gnu::target("avx2")]] inline void SixteenInWideLanes(const uint8_t* p, __m256i lanes[3]) {
    const __m256i first = BothHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)));
    const __m256i rest = BothHalves(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 40)));
    for (int c = 0; c < 3; ++c) {
        lanes[c] = _mm256_or_si256(_mm256_shuffle_epi8(first, WideMask(kPixelLaneMasks.fromFirst[c])),
                                   _mm256_shuffle_epi8(rest, WideMask(kPixelLaneMasks.fromRest[c])));
    }
}

// The way back for sixteen pixels: the 48 bytes from p out of their red,
// green and blue bytes, each half of each vector holding eight of them in
// its bytes 0 to 7.
[[gnu::target("avx2")]] inline void SixteenFromWideBytes(__m256i red, __m256i green, __m256i blue, uint8_t* p) {
    const __m256i redGreen = _mm256_unpacklo_epi64(red, green);
    __m256i out[2];
    for (int half = 0; half < 2; ++half) {
        out[half] = _mm256_or_si256(_mm256_shuffle_epi8(redGreen, WideMask(kPixelLaneMasks.redGreen[half])),
                                    _mm256_shuffle_epi8(blue, WideMask(kPixelLaneMasks.blue[half])));
    }
    for (int eight = 0; eight < 2; ++eight) {
        const __m128i first = eight == 0 ? _mm256_castsi256_si128(out[0]) : _mm256_extracti128_si256(out[0], 1);
        const __m128i rest = eight == 0 ? _mm256_castsi256_si128(out[1]) : _mm256_extracti128_si256(out[1], 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24 * eight), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 24 * eight + 16), rest);
    }
}

// P(k b) on sixteen 16-bit lanes k and sixteen bytes b, as ProductOfSixteen.
[[gnu::target("avx2")]] inline __m256i ScaledWide(__m256i k, __m128i bytes) {
    return ProductLanesWide(_mm256_mullo_epi16(k, _mm256_cvtepu8_epi16(bytes)));
}

// The weights P(opacity v) of sixteen pixels in 16-bit lanes, v from
// coverage (255 throughout where it is null).
[[gnu::target("avx2")]] inline __m256i WeightsOfSixteenWide(const uint8_t* coverage, uint32_t opacity) {
    const __m256i v = coverage != nullptr ? _mm256_cvtepu8_epi16(Load16(coverage)) : _mm256_set1_epi16(255);
    return ProductLanesWide(_mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(opacity))));
}

// SixteenLuminancesShuffled with the sixteen pixels in one pass of 256-bit
// lanes, the first eight in the low halves.
[[gnu::target("avx2")]] inline __m128i SixteenLuminancesWide(const uint8_t* pixels) {
    __m256i lanes[3];
    SixteenInWideLanes(pixels, lanes);
    const __m256i levels = mix256::LuminanceLanesOf(lanes);
    return _mm_packus_epi16(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
}

// Byte `Byte` of each of sixteen colour pixels, in pixel order: the other
// two channels' lanes are left unused and are not worked out.
template <int Byte>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i SixteenChannelBytesWide(const uint8_t* p) {
    __m256i lanes[3];
    SixteenInWideLanes(p, lanes);
    return _mm_packus_epi16(_mm256_castsi256_si128(lanes[Byte]), _mm256_extracti128_si256(lanes[Byte], 1));
}

// One table's factor of RangeCoverageOfSixteen<3>, in k: not looked up
// where the channel's own bytes all lie in the open span, whatever the other
// channels' do.
template <int Byte>
[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByChannelWide(__m256i* k, const uint8_t* table,
                                                                           const uint8_t* pixels, LevelSpan open) {
    if (BytesWithin(SixteenChannelBytesWide<Byte>(pixels), open)) return;
    *k = ScaledWide(*k, LookUpSixteen<3>(table, pixels, ByteOf<Byte>{}));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByLuminancesWide(__m256i* k, const uint8_t* table,
                                                                              const uint8_t* pixels, LevelSpan open) {
    if (AllWithin<3>(pixels, open)) return;
    const __m128i levels = SixteenLuminancesWide(pixels);
    if (!BytesWithin(levels, open)) *k = ScaledWide(*k, LookUpLevels(table, levels));
}
// The steps of RangeCoverageOfSixteen<3> with byte shuffles, in the same
// order and with the same tests, the products in one 256-bit vector.
// Only where the kernel level has 256-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i RgbRangeCoverageOfSixteenWideInline(
    const uint8_t* layer, const uint8_t* composite, const BlendRangeTables* ranges, __m128i weights) {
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
            ScaleByChannelWide<kRedByte>(&k, tables[kRedChannel], pixels, open[kRedChannel]);
        }
        if (isDefault[kGreenChannel] == 0) {
            ScaleByChannelWide<kGreenByte>(&k, tables[kGreenChannel], pixels, open[kGreenChannel]);
        }
        if (isDefault[kBlueChannel] == 0) {
            ScaleByChannelWide<kBlueByte>(&k, tables[kBlueChannel], pixels, open[kBlueChannel]);
        }
    }
    k = ScaledWide(k, weights);
    return _mm_packus_epi16(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
}

}  // namespace blend_detail

#endif
