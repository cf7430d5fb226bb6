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

void InitNormalAvx2(KernelTable* table) { table->colourRows[kBlendNormal] = BlendNormalFullOpacity<3, kKernelAvx2>; }
#else
void InitNormalAvx2(KernelTable*) {}
#endif
