// The colour interleave by SSE2 unpacks, sixteen pixels a step: the level
// every x86 processor this filter runs on has.
#include "blend/x86/colour_interleave.h"

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <emmintrin.h>

namespace {

// Four pixels of blue, green, red and a spare byte each, packed into the
// low twelve bytes.
__m128i PackFourPixels(__m128i pixels) {
    const __m128i low = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const int spare = static_cast<int>(0xFF000000);
    const __m128i high = _mm_set_epi32(0x0000FFFF, spare, 0x0000FFFF, spare);
    // Each half to six bytes: its second pixel moved down over the spare byte.
    const __m128i halves =
        _mm_or_si128(_mm_and_si128(pixels, low), _mm_and_si128(_mm_srli_epi64(pixels, 8), high));
    const __m128i firstSix = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    return _mm_or_si128(_mm_and_si128(halves, firstSix), _mm_andnot_si128(firstSix, _mm_srli_si128(halves, 2)));
}

void InterleaveColoursSse2(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red, int64_t n) {
    const int64_t done = blend_detail::InterleaveSixteenAtATime(out, blue, green, red, n);
    InterleaveColours(out + 3 * done, blue + done, green + done, red + done, n - done);
}

}  // namespace

// Each store is sixteen bytes wide but only twelve are kept; the next store
// covers the other four, so the loop stops while the last store still lies
// inside the span.
int64_t blend_detail::InterleaveSixteenAtATime(uint8_t* out, const uint8_t* blue, const uint8_t* green,
                                               const uint8_t* red, int64_t n) {
    int64_t i = 0;
    for (; i + 18 <= n; i += 16, out += 48) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + i));
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(b, g);
        const __m128i redLow = _mm_unpacklo_epi8(r, r);
        const __m128i redHigh = _mm_unpackhi_epi8(r, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PackFourPixels(_mm_unpacklo_epi16(blueGreenLow, redLow)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                         PackFourPixels(_mm_unpackhi_epi16(blueGreenLow, redLow)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24),
                         PackFourPixels(_mm_unpacklo_epi16(blueGreenHigh, redHigh)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36),
                         PackFourPixels(_mm_unpackhi_epi16(blueGreenHigh, redHigh)));
    }
    return i;
}

// Without byte shuffles there is no gain in storing around the cache.
void InitColourInterleaveSse2(KernelTable* table) {
    table->interleaveColours = InterleaveColoursSse2;
    table->interleaveColoursPastTheCache = InterleaveColoursSse2;
}
#else
void InitColourInterleaveSse2(KernelTable*) {}
#endif
