// The blend-range coverage of sixteen colour pixels in 256-bit lanes, as a
// call for the 128-bit walks, only where the kernel level has AVX2.
#include "blend/x86/lanes_avx2.h"

#if PSP_X86_LANES
[[gnu::target("avx2")]] __m128i blend_detail::RgbRangeCoverageOfSixteenWide(const uint8_t* layer,
                                                                           const uint8_t* composite,
                                                                           const BlendRangeTables* ranges,
                                                                           __m128i weights) {
    return RgbRangeCoverageOfSixteenWideInline(layer, composite, ranges, weights);
}
#endif
