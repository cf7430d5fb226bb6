// Thirty-two colour pixels between their 96 bytes and 16-bit lanes by
// AVX-512's byte permutes, for the routines that take 512-bit lanes: only
// where the kernel level has AVX-512.
#pragma once

#include <cstdint>

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <immintrin.h>

#define PSPF_AVX512_PERMUTES "avx2,avx512f,avx512bw,avx512vl,avx512vbmi"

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

// The casts of the intrinsics, written as shuffles: GCC 12's forms of them
// leave a source "undefined" that its own warnings then take for
// uninitialised.
using Quads = long long __attribute__((vector_size(64)));
using HalfQuads = long long __attribute__((vector_size(32)));
[[gnu::target(PSPF_AVX512_PERMUTES), gnu::always_inline]] inline __m256i LowHalf(__m512i v) {
    const Quads quads = reinterpret_cast<Quads>(v);
    return reinterpret_cast<__m256i>(__builtin_shufflevector(quads, quads, 0, 1, 2, 3));
}
[[gnu::target(PSPF_AVX512_PERMUTES), gnu::always_inline]] inline __m512i Widened(__m256i v) {
    const HalfQuads quads = reinterpret_cast<HalfQuads>(v);
    return reinterpret_cast<__m512i>(__builtin_shufflevector(quads, HalfQuads{}, 0, 1, 2, 3, 4, 5, 6, 7));
}

// The three channels of the 32 pixels from p in 16-bit lanes, by pixel
// byte.  The last 32 of the 96 bytes come as the low half of a vector:
// loads under a byte mask would do as well, but were slower here.
[[gnu::target(PSPF_AVX512_PERMUTES), gnu::always_inline]] inline void ThirtyTwoInLanes(const uint8_t* p,
                                                                                      __m512i lanes[3]) {
    const __m512i first = _mm512_loadu_si512(p);
    const __m512i rest = Widened(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
    for (int c = 0; c < 3; ++c) {
        lanes[c] = _mm512_maskz_permutex2var_epi8(0x5555555555555555u, first,
                                                  _mm512_load_si512(kThirtyTwoPixelMasks.toLanes[c]), rest);
    }
}

}  // namespace blend_detail

#endif
