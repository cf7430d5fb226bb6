// Normal with AVX2: colour blocks of sixteen pixels in 256-bit lanes, and
// the walk at the avx2 level.
#include "blend/x86/lanes_avx2.h"
#include "blend/x86/normal_lanes.h"

#if PSP_X86_LANES
using namespace blend_detail;

// Sixteen colour pixels of a block in one go with AVX2: their weights
// P(opacity v) (v from coverage, 255 throughout where it is null), their
// coverage under blend ranges where there are some, that coverage spread
// over their bytes by shuffles and the mix, the first 32 bytes in 256-bit
// lanes, which keep to 128-bit halves as the 128-bit ones do.  Nothing goes
// through memory on the way.
[[gnu::target("avx2")]] void blend_detail::NormalColourBlockWide(uint8_t* u, const uint8_t* l, const uint8_t* coverage,
                                                   uint32_t opacity, const BlendRangeTables* ranges) {
    const __m256i weight = WeightsOfSixteenWide(coverage, opacity);
    __m128i f = _mm_packus_epi16(_mm256_castsi256_si128(weight), _mm256_extracti128_si256(weight, 1));
    if (ranges != nullptr) f = RgbRangeCoverageOfSixteenWideInline(l, u, ranges, f);
    const __m256i first =
        mix256::OpaqueMixBytesOf(SpreadFirstThirtyTwo(f), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), first);
    Store16(u + 32, blend_simd::OpaqueMixBytes(SpreadLastSixteen(f), Load16(l + 32), Load16(u + 32)));
}

namespace {

// P(n) as the table rounds it on 32-bit lanes, for n up to 65025:
// ((n + 129) * 257) >> 16.
[[gnu::target("avx2")]] inline __m256i ProductOfWords(__m256i n) {
    return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(129)), _mm256_set1_epi32(257)),
                             16);
}

// Eight pixels of NormalColourBlockOverOpen in 32-bit lanes, where the
// share, up to 65536, and its products with a byte fit.
[[gnu::target("avx2")]] void OverOpenEight(uint8_t* u, uint8_t* t, const uint8_t* l, const uint8_t* coverage,
                                           uint32_t opacity) {
    const __m256i v = coverage != nullptr
                          ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverage)))
                          : _mm256_set1_epi32(255);
    const __m256i under = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)));
    const __m256i f = ProductOfWords(_mm256_mullo_epi32(v, _mm256_set1_epi32(static_cast<int>(opacity))));
    const __m256i open = _mm256_sub_epi32(_mm256_set1_epi32(255), under);
    const __m256i a = _mm256_add_epi32(under, ProductOfWords(_mm256_mullo_epi32(open, f)));
    // The share (f * 65536 * R[a]) >> 40 = (f * R[a]) >> 24, R[a] below 2^41
    // taken as its low and high words: (f * low) >> 24 + (f * high) << 8.
    // Entry 0, read only where f = 0 (a = t = 0), is 0.
    const int* words = reinterpret_cast<const int*>(kShareReciprocals.of);
    const __m256i low = _mm256_i32gather_epi32(words, a, 8);
    const __m256i high = _mm256_i32gather_epi32(words + 1, a, 8);
    const __m256i evenLow = _mm256_srli_epi64(_mm256_mul_epu32(f, low), 24);
    const __m256i oddLow =
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(f, 32), _mm256_srli_epi64(low, 32)), 24);
    const __m256i w = _mm256_add_epi32(_mm256_blend_epi32(evenLow, _mm256_slli_epi64(oddLow, 32), 0xAA),
                                       _mm256_slli_epi32(_mm256_mullo_epi32(f, high), 8));
    // MixRounded on each of the 24 bytes, the share of pixel n / 3 at byte n.
    alignas(32) static constexpr int32_t kSpread[3][8] = {
        {0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
    __m256i mixed[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i share =
            _mm256_permutevar8x32_epi32(w, _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread[k])));
        const __m256i lk = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + 8 * k)));
        const __m256i uk = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 8 * k)));
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(share, lk),
                             _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(65536), share), uk)),
            _mm256_set1_epi32(32768));
        mixed[k] = _mm256_srli_epi32(sum, 16);
    }
    // Bytes back in order: the packs keep to 128-bit halves, the permutes
    // put the halves' quarters in place.
    const __m256i firstTwo = _mm256_permute4x64_epi64(_mm256_packus_epi32(mixed[0], mixed[1]), 0xD8);
    const __m256i last = _mm256_permute4x64_epi64(_mm256_packus_epi32(mixed[2], mixed[2]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(firstTwo, last), 0x18);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 16), _mm256_extracti128_si256(bytes, 1));
    const __m256i a16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, a), 0x08);
    const __m128i a8 = _mm_packus_epi16(_mm256_castsi256_si128(a16), _mm256_castsi256_si128(a16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(t), a8);
}

}  // namespace

[[gnu::target("avx2")]] void blend_detail::NormalColourBlockOverOpen(uint8_t* u, uint8_t* t, const uint8_t* l,
                                                                     const uint8_t* coverage, uint32_t opacity) {
    OverOpenEight(u, t, l, coverage, opacity);
    OverOpenEight(u + 24, t + 8, l + 24, coverage != nullptr ? coverage + 8 : nullptr, opacity);
}

void InitNormalAvx2(KernelTable* table) { table->colourRows[kBlendNormal] = BlendNormalFullOpacity<3, kKernelAvx2>; }
#else
void InitNormalAvx2(KernelTable*) {}
#endif
