// Helpers for the row routines that take several pixels per step where
// SSE2 is there; each has a plain twin the scalar path uses and the tests
// hold the vector one against.  Internal to blend/ and compositor/.
#pragma once

#include <cstdint>

#include "blend/x86/lanes_sse2.h"
#include "common/simd_build.h"

namespace blend_simd {

// How many of the first n bytes at p equal value, from the start.
inline int32_t RunLength(const uint8_t* p, int32_t n, uint8_t value) {
    int32_t i = 0;
#if PSP_X86_LANES
    // The first differing byte is found below, byte by byte.
    while (i + 16 <= n && blend_detail::SixteenAre(p + i, value)) i += 16;
#endif
    while (i < n && p[i] == value) ++i;
    return i;
}

// Laying l over an opaque composite byte u by coverage f, the 16.16 share
// floor(f * 65536 / 255) mixing the two and the result rounded, in 16-bit
// integers: that share is 257 f below f = 255 (f * 65536 = 257 f * 255 + f),
// which turns the mix into (257 m + u + 32768) >> 16 with
// m = f l + (255 - f) u, and 257 m = 256 m + m.  The tests try every f, l
// and u, f = 255 (share 65536) among them.
inline uint8_t OpaqueMix(uint32_t f, uint32_t l, uint32_t u) {
    const uint32_t m = f * l + (255u - f) * u;
    return static_cast<uint8_t>((m + ((m + u) >> 8) + 128u) >> 8);
}

#if PSP_X86_LANES
// OpaqueMix on sixteen byte lanes.
inline __m128i OpaqueMixBytes(__m128i f, __m128i l, __m128i u) { return blend_detail::mix128::OpaqueMixBytesOf(f, l, u); }
#endif

}  // namespace blend_simd
