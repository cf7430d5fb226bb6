// The arithmetic of the Normal routines' many-pixels-at-a-step paths against
// the rule for every input it can meet (whole rows against the plain
// routines are in kernel_levels_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "blend/simd.h"
#include "compositor/blend_ranges.h"
#include "tests/support/blend_rows.h"

namespace {


// The mix over an opaque pixel as the rule states it: the share f / 255 in
// 16.16, cut down, then the rounded weighted sum.
uint32_t ExpectedOpaqueMix(uint32_t f, uint32_t l, uint32_t u) {
    const uint32_t w = f * 65536u / 255u;
    return (w * l + (65536u - w) * u + 32768u) >> 16;
}

TEST(NormalVectors, OpaqueMixEqualsTheShareMixForEveryCoverageAndBytePair) {
    for (uint32_t f = 0; f < 256; ++f) {
        for (uint32_t l = 0; l < 256; ++l) {
            for (uint32_t u = 0; u < 256; ++u) {
                ASSERT_EQ(blend_simd::OpaqueMix(f, l, u), ExpectedOpaqueMix(f, l, u)) << f << " " << l << " " << u;
            }
        }
    }
}

#if PSP_X86_LANES
TEST(NormalVectors, OpaqueMixOnSixteenLanesEqualsTheShareMixForEveryInput) {
    // Each lane gets its own u so the lanes cannot stand in for each other.
    for (uint32_t f = 0; f < 256; ++f) {
        for (uint32_t l = 0; l < 256; ++l) {
            for (uint32_t u0 = 0; u0 < 256; u0 += 16) {
                alignas(16) uint8_t fs[16], ls[16], us[16], out[16];
                for (int k = 0; k < 16; ++k) {
                    fs[k] = uint8_t(f);
                    ls[k] = uint8_t(l);
                    us[k] = uint8_t(u0 + uint32_t((k * 7) % 16));
                }
                const __m128i r = blend_simd::OpaqueMixBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(fs)),
                                                             _mm_load_si128(reinterpret_cast<const __m128i*>(ls)),
                                                             _mm_load_si128(reinterpret_cast<const __m128i*>(us)));
                _mm_store_si128(reinterpret_cast<__m128i*>(out), r);
                for (int k = 0; k < 16; ++k) {
                    ASSERT_EQ(out[k], ExpectedOpaqueMix(f, l, us[k])) << f << " " << l << " " << int(us[k]);
                }
            }
        }
    }
}
#endif

// Every length up to three vectors and a bit, with the first other byte at
// every place (or none), for both values the walks look for.
TEST(NormalVectors, RunLengthStopsAtTheFirstOtherByte) {
    for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
        for (int32_t n = 0; n <= 52; ++n) {
            for (int32_t stop = 0; stop <= n; ++stop) {
                std::vector<uint8_t> bytes(size_t(n) + 16, value);  // beyond n: still the value
                if (stop < n) bytes[size_t(stop)] = uint8_t(value ^ (stop % 2 ? 0x80 : 0x01));
                for (int32_t k = stop + 1; k < n; ++k) bytes[size_t(k)] = uint8_t(k * 37);
                EXPECT_EQ(blend_simd::RunLength(bytes.data(), n, value), stop)
                    << "value " << int(value) << " n " << n << " stop " << stop;
            }
        }
    }
}

}  // namespace
