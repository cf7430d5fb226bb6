// The colour interleave around the cache by AVX-512's byte permutes, sixty-
// four pixels and three whole lines a step.
#include "blend/x86/colour_interleave.h"

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <immintrin.h>

namespace {

// Byte j of output vector v of sixty-four pixels' 192 bytes is colour
// (64 v + j) % 3 of pixel (64 v + j) / 3: blue and green picked from the two
// colours' bytes at once, red then put in its lanes.
struct PermuteMasks {
    alignas(64) uint8_t blueGreen[3][64];
    alignas(64) uint8_t red[3][64];
    uint64_t redLanes[3];
};
constexpr PermuteMasks MakePermuteMasks() {
    PermuteMasks m{};
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 64; ++j) {
            const int n = 64 * v + j, pixel = n / 3, colour = n % 3;
            m.blueGreen[v][j] = static_cast<uint8_t>(colour == 1 ? 64 + pixel : pixel);
            m.red[v][j] = static_cast<uint8_t>(pixel);
            if (colour == 2) m.redLanes[v] |= uint64_t{1} << j;
        }
    }
    return m;
}
constexpr PermuteMasks kPermuteMasks = MakePermuteMasks();

PSP_BEGIN_TARGET(PSP_AVX512_TARGET)

// Each store a whole line: `out` is aligned to 64 bytes.
int64_t PermuteSixtyFourAtATime(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                int64_t n) {
    int64_t i = 0;
    for (; i + 64 <= n; i += 64, out += 192) {
        const __m512i b = _mm512_loadu_si512(blue + i);
        const __m512i g = _mm512_loadu_si512(green + i);
        const __m512i r = _mm512_loadu_si512(red + i);
        for (int v = 0; v < 3; ++v) {
            const __m512i blueGreen = _mm512_permutex2var_epi8(b, _mm512_load_si512(kPermuteMasks.blueGreen[v]), g);
            const __m512i bytes = _mm512_mask_permutexvar_epi8(blueGreen, kPermuteMasks.redLanes[v],
                                                               _mm512_load_si512(kPermuteMasks.red[v]), r);
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out) + v, bytes);
        }
    }
    return i;
}

PSP_END_TARGET

void InterleavePastTheCacheAvx512(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                  int64_t n) {
    blend_detail::InterleavePastTheCacheWith(out, blue, green, red, n, PermuteSixtyFourAtATime);
}

void StoreRowsEndToEndAvx512(uint8_t* out, const ColourRowsEndToEnd& rows) {
    blend_detail::StoreRowsEndToEndWith(out, rows, PermuteSixtyFourAtATime);
}

}  // namespace

void InitColourInterleaveAvx512(KernelTable* table) {
    table->interleaveColoursPastTheCache = InterleavePastTheCacheAvx512;
    table->interleaveRowsPastTheCache = StoreRowsEndToEndAvx512;
}
#else
void InitColourInterleaveAvx512(KernelTable*) {}
#endif
