// The 512-bit lane helpers of the row routines, with AVX-512's byte
// permutes, only where the kernel level has AVX-512: thirty-two colour pixels
// between their 96 bytes and 16-bit lanes, and their blend-range coverage
// with the tables looked up 64 bytes at a time.  Internal to blend/.
#pragma once

#include "blend/lane_sets.h"
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES
#include <immintrin.h>

namespace blend_detail {

// Word k of lane vector c is byte 3 k + c of the pixels (64 to 95 in the
// second source of the permute).
struct ThirtyTwoPixelMasks {
    alignas(64) uint8_t toLanes[3][64];
};
constexpr ThirtyTwoPixelMasks MakeThirtyTwoPixelMasks() {
    ThirtyTwoPixelMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 32; ++k) m.toLanes[c][2 * k] = static_cast<uint8_t>(3 * k + c);
    return m;
}
inline constexpr ThirtyTwoPixelMasks kThirtyTwoPixelMasks = MakeThirtyTwoPixelMasks();

// The three channels of the 32 pixels from p in 16-bit lanes, by pixel
// byte.  The last 32 of the 96 bytes come as the low half of a vector:
// loads under a byte mask would do as well, but were slower here.
[[gnu::target(PSP_AVX512_TARGET), gnu::always_inline]] inline void ThirtyTwoInLanes(const uint8_t* p,
                                                                                      __m512i lanes[3]) {
    const __m512i first = _mm512_loadu_si512(p);
    const __m512i rest = Widened(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
    for (int c = 0; c < 3; ++c) {
        lanes[c] = _mm512_maskz_permutex2var_epi8(0x5555555555555555u, first,
                                                  _mm512_load_si512(kThirtyTwoPixelMasks.toLanes[c]), rest);
    }
}

// Blend ranges on thirty-two colour pixels in 512-bit lanes, with AVX-512
// (only where the kernel level has AVX-512): the table bytes are looked up 64
// at a time by byte permutes, so every table that is not the default is
// looked up, open or not (a factor of 255 leaves the product as it is,
// P(k 255) being k).
PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
namespace mix512 {
using V = Lanes512;
#include "blend/mix_lanes.inc"
}  // namespace mix512
PSP_END_TARGET

[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i ProductLanes512(__m512i n) { return mix512::ProductOf(n); }

// table[w] for the low bytes w of 16-bit lanes, in the lanes' low bytes.
[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i LookedUp512(const uint8_t* table, __m512i words) {
    constexpr __mmask64 kLowBytes = 0x5555555555555555u;
    const __m512i lower = _mm512_maskz_permutex2var_epi8(kLowBytes, _mm512_loadu_si512(table), words,
                                                         _mm512_loadu_si512(table + 64));
    const __m512i upper = _mm512_maskz_permutex2var_epi8(kLowBytes, _mm512_loadu_si512(table + 128), words,
                                                         _mm512_loadu_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(words), lower, upper);
}

[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i ScaledBy512(__m512i k, const uint8_t* table, __m512i words) {
    return ProductLanes512(_mm512_mullo_epi16(k, LookedUp512(table, words)));
}

// Luminance() of pixels in lanes.
[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i Luminances512(const __m512i lanes[3]) {
    return mix512::LuminanceLanesOf(lanes);
}

// RgbRangeCoverage of thirty-two pixels over an opaque composite, each under
// a coverage byte other than 0, weighed by the lanes of weights: the
// factors in the rule's order, each product rounded as the table rounds.
[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i RangeCoverageOfThirtyTwo(const uint8_t* l, const uint8_t* u,
                                                                             const BlendRangeTables* ranges,
                                                                             __m512i weights) {
    __m512i layer[3], under[3];
    ThirtyTwoInLanes(l, layer);
    ThirtyTwoInLanes(u, under);
    __m512i k = _mm512_set1_epi16(255);
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0) {
        k = ScaledBy512(k, ranges->layerTables[kLumaChannel], Luminances512(layer));
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0) {
        k = ScaledBy512(k, ranges->underTables[kLumaChannel], Luminances512(under));
    }
    constexpr int kChannels[3] = {kRedChannel, kGreenChannel, kBlueChannel};
    constexpr int kBytes[3] = {kRedByte, kGreenByte, kBlueByte};
    for (int c = 0; c < 3; ++c) {
        if (ranges->layerRangeIsDefault[kChannels[c]] == 0) {
            k = ScaledBy512(k, ranges->layerTables[kChannels[c]], layer[kBytes[c]]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (ranges->underRangeIsDefault[kChannels[c]] == 0) {
            k = ScaledBy512(k, ranges->underTables[kChannels[c]], under[kBytes[c]]);
        }
    }
    return ProductLanes512(_mm512_mullo_epi16(k, weights));
}

// RangeCoverageOfSixteen for thirty-two pixels at opacity f, the first
// sixteen coverages to first, the next to next.
[[gnu::target(PSP_AVX512_TARGET)]] inline void StoreThirtyTwoCoverages(const uint8_t* l, const uint8_t* u,
                                                                         const BlendRangeTables* ranges, uint32_t f,
                                                                         uint8_t* first, uint8_t* next) {
    const __m512i k = RangeCoverageOfThirtyTwo(l, u, ranges, _mm512_set1_epi16(static_cast<int16_t>(f)));
    const __m256i bytes = _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, k);
    Store16(first, _mm256_castsi256_si128(bytes));
    Store16(next, _mm256_extracti128_si256(bytes, 1));
}

}  // namespace blend_detail

#endif
