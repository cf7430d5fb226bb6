// The Normal routines' many-pixels-at-a-step paths: their arithmetic against
// the rule for every input it can meet, and whole rows against the plain
// routines on rows shaped like real coverage, with long runs of 0 and 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "blend/simd.h"
#include "compositor/blend_ranges.h"
#include "tests/support/blend_rows.h"

namespace {

using blend_test::TablesFixture;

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

#if defined(__SSE2__)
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

struct NormalRows : TablesFixture {
    std::mt19937 random{5150};

    uint8_t Byte() { return static_cast<uint8_t>(random() & 0xFF); }

    // A row of runs, long and short, of value 0, of 255 and of anything.
    void Runs(std::vector<uint8_t>& row, int zeroShare, int fullShare, int maxRun) {
        for (size_t k = 0; k < row.size();) {
            const int pick = int(random() % 100);
            const size_t run = 1 + random() % uint32_t(maxRun);
            for (size_t r = 0; r < run && k < row.size(); ++r) {
                row[k++] = pick < zeroShare ? 0 : pick < zeroShare + fullShare ? 255 : Byte();
            }
        }
    }

    // The usual ranges, and any layer range on one channel besides.
    BlendRangeTables SomeRanges() {
        const uint8_t other[4] = {Byte(), Byte(), Byte(), Byte()};
        return blend_test::TypicalRanges(int(random() % kBlendRangeChannels), other);
    }
};

// Rows through BlendNormalGrey and BlendNormalRgb and their plain routines:
// an opaque composite broken now and then by a partly transparent stretch,
// coverage in long runs (a disc's inside and outside, a ramp of a mask),
// opacities full and partial, with and without blend ranges, transparency
// and coverage rows; every composite, transparency and guard byte must agree.
TEST_F(NormalRows, FastRoutinesEqualThePlainOnesOverRunsOfCoverage) {
    struct Shape {
        const char* name;
        int32_t pixels;
        int zeroShare, fullShare, maxRun;  // coverage runs
        int openShare;                     // transparency runs that are not 255
    };
    const Shape shapes[] = {
        {"disc inside and outside", 613, 45, 45, 200, 0},
        {"mask ramp, opaque beneath", 500, 10, 10, 40, 0},
        {"opaque with holes", 613, 30, 30, 70, 15},
        {"mostly open beneath", 257, 20, 20, 30, 70},
        {"one vector", 16, 0, 50, 16, 0},
        {"under one vector", 15, 0, 0, 15, 0},
        {"one vector and one", 17, 0, 0, 17, 0},
        {"two vectors", 32, 0, 50, 32, 0},
        {"under two vectors", 31, 0, 0, 31, 0},
        {"two vectors and one", 33, 0, 0, 33, 0},
        {"single pixels", 300, 33, 33, 1, 10},
    };
    struct Routine {
        const char* name;
        uint32_t bpp;
        RowRoutine fast, plain;
    };
    const Routine routines[] = {
        {"grey", 1, BlendNormalGrey, BlendNormalGreyReference},
        {"colour", 3, BlendNormalRgb, BlendNormalRgbReference},
        {"colour in lanes of at most 256 bits", 3, BlendNormalRgbWithoutPermutes, BlendNormalRgbReference},
    };
    constexpr size_t kGuard = 16;
    for (const Routine& routine : routines) {
        for (const Shape& shape : shapes) {
            for (int trial = 0; trial < 24; ++trial) {
                const bool trackTransparency = trial % 6 != 5;
                const bool haveCoverage = trial % 5 != 4;
                const uint32_t opacity = trial % 3 == 0 ? 255 : trial % 3 == 1 ? 160 : Byte();
                const bool ranged = trial % 4 == 1 || trial % 4 == 2;
                BlendRangeTables tables = ranged ? SomeRanges() : blend_test::DefaultRanges();
                const size_t n = size_t(shape.pixels);
                std::vector<uint8_t> composite(n * routine.bpp + kGuard), transparency(n + kGuard, 255);
                std::vector<uint8_t> layer(n * routine.bpp), coverage(n);
                for (uint8_t& b : composite) b = Byte();
                for (uint8_t& b : layer) b = Byte();
                Runs(coverage, shape.zeroShare, shape.fullShare, shape.maxRun);
                if (shape.openShare > 0) Runs(transparency, 0, 100 - shape.openShare, 40);
                std::vector<uint8_t> composite2 = composite, transparency2 = transparency;

                BlendRowContext a{composite.data(), trackTransparency ? transparency.data() : nullptr,
                                  layer.data(), haveCoverage ? coverage.data() : nullptr, shape.pixels, opacity,
                                  &tables, trial, trial * 3};
                BlendRowContext b = a;
                b.compositeRow = composite2.data();
                b.compositeTransparencyRow = trackTransparency ? transparency2.data() : nullptr;
                routine.fast(&a, pb);
                routine.plain(&b, pb);
                ASSERT_EQ(composite, composite2) << routine.name << ", " << shape.name << ", trial " << trial;
                ASSERT_EQ(transparency, transparency2) << routine.name << ", " << shape.name << ", trial " << trial;
            }
        }
    }
}

}  // namespace
