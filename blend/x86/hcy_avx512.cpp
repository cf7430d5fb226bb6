// Luminosity with AVX-512: colour shapes thirty-two pixels at a time in
// 512-bit lanes by byte permutes, and the four modes' walks at the avx512
// level.
#include "blend/lane_sets.h"
#include "blend/x86/hcy_walk.h"
#include "blend/x86/lanes_avx512.h"

#if PSP_X86_LANES
namespace blend_detail::hcy {

// The lane code of hcy_lanes.inc over Lanes512, under AVX-512's target.
PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
namespace permuted {
using V = Lanes512;
#include "blend/hcy_lanes.inc"
}  // namespace permuted

// Byte permutes from 16-bit lanes back to the 96 bytes of thirty-two
// pixels: byte n is colour n % 3 of pixel k = n / 3, each 128-bit part of
// the sources holding eight pixels' bytes: red then green in the first, blue
// in the second.
struct PermuteMasks {
    alignas(64) uint8_t back[2][64];
};
constexpr PermuteMasks MakePermuteMasks() {
    PermuteMasks m{};
    for (int n = 0; n < 96; ++n) {
        const int k = n / 3, colour = n % 3;
        const int part = 16 * (k / 8), inPart = k % 8;
        const int at = colour == kBlueByte    ? 64 + part + inPart
                       : colour == kGreenByte ? part + 8 + inPart
                                              : part + inPart;
        m.back[n / 64][n % 64] = static_cast<uint8_t>(at);
    }
    return m;
}
inline constexpr PermuteMasks kPermuteMasks = MakePermuteMasks();

// Thirty-two pixels at a time, the last 32 of their 96 bytes stored from
// the low half of a vector (a store under a byte mask was slower here).
struct ThirtyTwoAtATime {
    uint8_t* u;
    const uint8_t* l;
    void operator()(int h, __m512i under[3], __m512i layer[3]) const {
        ThirtyTwoInLanes(u + 96 * h, under);
        ThirtyTwoInLanes(l + 96 * h, layer);
    }
    void Store(int h, const __m512i levels[3]) const {
        const __m512i redGreen = _mm512_packus_epi16(levels[0], levels[1]);
        const __m512i blue = _mm512_packus_epi16(levels[2], levels[2]);
        uint8_t* p = u + 96 * h;
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(redGreen, _mm512_load_si512(kPermuteMasks.back[0]), blue));
        const __m512i last = _mm512_permutex2var_epi8(redGreen, _mm512_load_si512(kPermuteMasks.back[1]), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), LowHalf(last));
    }
};

// ColourSixteensWide for N groups of thirty-two pixels.
template <int N>
void ColourThirtyTwos(uint8_t* u, const uint8_t* l) {
    const ThirtyTwoAtATime pixels{u, l};
    __m512i levels[N][3];
    permuted::ColourGroups<N>(pixels, levels);
    for (int h = 0; h < N; ++h) pixels.Store(h, levels[h]);
}
// Instantiated here, where the target applies.
template void ColourThirtyTwos<1>(uint8_t* u, const uint8_t* l);
template void ColourThirtyTwos<2>(uint8_t* u, const uint8_t* l);
template void ColourThirtyTwos<4>(uint8_t* u, const uint8_t* l);
PSP_END_TARGET

}  // namespace blend_detail::hcy

void InitHcyAvx512(KernelTable* table) { blend_detail::hcy::InstallHcy<kKernelAvx512>(table); }
#else
void InitHcyAvx512(KernelTable*) {}
#endif
