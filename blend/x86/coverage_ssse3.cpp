// The coverage helpers with SSSE3's byte shuffles, only where the kernel
// level has them: sixteen colour pixels' luminances, and sixteen coverage
// bytes spread over the bytes of their colour pixels.
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES
using namespace blend_detail;

[[gnu::target("ssse3")]] __m128i blend_detail::SixteenLuminancesShuffled(const uint8_t* pixels) {
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
        __m128i lanes[3];
        EightInLanes(pixels + 24 * h, lanes);
        halves[h] = mix128::LuminanceLanesOf(lanes);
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
