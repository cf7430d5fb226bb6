// Normal with AVX-512: colour blocks of thirty-two pixels in 512-bit lanes,
// and the walk at the avx512 level.
#include "blend/lane_sets.h"
#include "blend/x86/lanes_avx2.h"
#include "blend/x86/lanes_avx512.h"
#include "blend/x86/normal_lanes.h"

#if PSP_X86_LANES
using namespace blend_detail;

namespace {

// Byte n of the 96 a block mixes takes the coverage of pixel n / 3.
struct SpreadMasks512 {
    alignas(64) uint8_t of[2][64];
};
constexpr SpreadMasks512 MakeSpreadMasks512() {
    SpreadMasks512 m{};
    for (int n = 0; n < 96; ++n) m.of[n / 64][n % 64] = static_cast<uint8_t>(n / 3);
    return m;
}
inline constexpr SpreadMasks512 kSpreadMasks512 = MakeSpreadMasks512();

}  // namespace

[[gnu::target(PSP_AVX512_TARGET)]] void blend_detail::NormalColourBlock512(uint8_t* u, const uint8_t* l, const uint8_t* coverage,
                                                               uint32_t opacity, const BlendRangeTables* ranges) {
    const __m512i v = coverage != nullptr
                          ? _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage)))
                          : _mm512_set1_epi16(255);
    __m512i f = ProductLanes512(_mm512_mullo_epi16(v, _mm512_set1_epi16(static_cast<int16_t>(opacity))));
    if (ranges != nullptr) f = RangeCoverageOfThirtyTwo(l, u, ranges, f);
    // The zero-masked forms, whose GCC 12 forms without a mask draw warnings.
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i bytes = Widened(_mm512_maskz_cvtepi16_epi8(static_cast<__mmask32>(kAll), f));
    const __m512i first = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kSpreadMasks512.of[0]), bytes);
    const __m512i last = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kSpreadMasks512.of[1]), bytes);
    _mm512_storeu_si512(u, mix512::OpaqueMixBytesOf(first, _mm512_loadu_si512(l), _mm512_loadu_si512(u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 64),
                        mix256::OpaqueMixBytesOf(LowHalf(last), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + 64)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 64))));
}

void InitNormalAvx512(KernelTable* table) { table->colourRows[kBlendNormal] = BlendNormalFullOpacity<3, kKernelAvx512>; }
#else
void InitNormalAvx512(KernelTable*) {}
#endif
