// The separable modes' routines take whole groups of pixels at once where
// the layer covers them fully over an opaque composite, and pass over groups
// it leaves uncovered.  Every such routine must give the bytes of its plain
// routine, at every level this machine offers: for every composite and layer
// byte at every opacity and under every coverage byte (rows of every layout
// are in kernel_levels_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "blend/row_walk.h"
#include "blend/x86/lanes_sse2.h"
#include "compositor/blend_ranges.h"
#include "tests/support/blend_rows.h"
#include "tests/support/kernel_tables.h"

namespace {

using blend_test::P;
using blend_test::TablesFixture;

constexpr uint8_t kSeparableModes[] = {kBlendDarken,  kBlendLighten,   kBlendMultiply,  kBlendScreen,
                                       kBlendOverlay, kBlendHardLight, kBlendDifference, kBlendExclusion};

// The arithmetic product the group routines use in place of the table, for
// every index the table has: the table and the rounding rule must agree.
TEST_F(TablesFixture, ProductLanesEqualsTheTableForEveryIndex) {
#if PSP_X86_LANES
    for (uint32_t n = 0; n < static_cast<uint32_t>(kProductTableEntries); n += 8) {
        alignas(16) uint16_t in[8], out[8];
        for (uint32_t k = 0; k < 8; ++k) in[k] = static_cast<uint16_t>(n + k < 65026 ? n + k : 65025);
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        blend_detail::ProductLanes(_mm_load_si128(reinterpret_cast<const __m128i*>(in))));
        for (uint32_t k = 0; k < 8; ++k) {
            ASSERT_EQ(out[k], Product(pt, in[k])) << "index " << in[k];
            ASSERT_EQ(out[k], P(in[k])) << "index " << in[k];
        }
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

struct SeparableRuns : TablesFixture {
    std::mt19937 random{31122026};

    uint8_t Byte() { return static_cast<uint8_t>(random() & 0xFF); }
};

// Every pair of composite and layer byte over an opaque composite: at every
// opacity where the layer covers fully, the case the groups are made for,
// and under coverage bytes of every level at some opacities (every level at
// full opacity and the ends of the scale at all).
TEST_F(SeparableRuns, EveryByteEqualsThePlainRoutineOverAnOpaqueComposite) {
    constexpr int32_t kPixels = 65536;
    std::vector<uint8_t> composite(kPixels), layer(kPixels), transparency(kPixels, 255);
    for (int32_t k = 0; k < kPixels; ++k) {
        composite[k] = static_cast<uint8_t>(k >> 8);
        layer[k] = static_cast<uint8_t>(k);
    }
    struct Weights {
        uint32_t opacity;
        uint8_t coverage;
    };
    std::vector<Weights> weights;
    for (uint32_t opacity = 0; opacity < 256; ++opacity) weights.push_back({opacity, 255});
    for (uint32_t level = 1; level < 255; ++level) weights.push_back({255, static_cast<uint8_t>(level)});
    for (uint32_t opacity : {1u, 2u, 127u, 128u, 254u}) {
        for (uint8_t level : {1, 2, 127, 128, 253, 254}) weights.push_back({opacity, level});
    }
    for (int k = 0; k < 40; ++k) weights.push_back({Byte(), Byte()});
    const BlendRangeTables none = blend_test::DefaultRanges();
    for (const KernelTable& table : blend_test::FasterTables()) {
    for (uint8_t mode : kSeparableModes) {
        const RowRoutine fast = KernelRowRoutine(&table, mode, 1);
        const RowRoutine plain = blend_test::PlainRowRoutine(mode, 1);
        for (size_t k = 0; k < weights.size(); ++k) {
            const Weights& e = weights[k];
            // With and without the transparency row, and the coverage row
            // where the layer covers fully: a missing row reads as 255
            // throughout.
            const bool rows = k % 2 == 0 || e.coverage != 255;
            std::vector<uint8_t> coverage(kPixels, e.coverage);
            std::vector<uint8_t> a = composite, b = composite, ta = transparency;
            BlendRowContext ctx{a.data(), rows ? ta.data() : nullptr, layer.data(),
                                rows ? coverage.data() : nullptr, kPixels, e.opacity, &none, 0, 0};
            fast(&ctx, pt);
            ctx.compositeRow = b.data();
            plain(&ctx, pt);
            ASSERT_EQ(a, b) << "mode " << int{mode} << " opacity " << e.opacity << " coverage " << int{e.coverage};
            ASSERT_EQ(ta, transparency) << "mode " << int{mode} << " opacity " << e.opacity;
        }
    }
    }
}

// Coverage bytes that change from pixel to pixel, as the soft edges of masks
// and transparencies make them: every coverage byte under every opacity,
// each over many composite and layer bytes, at both pixel sizes, over an
// opaque composite with and without its transparency row.
TEST_F(SeparableRuns, EveryCoverageByteUnderEveryOpacityPixelByPixel) {
    constexpr int32_t kPixels = 256 * 8;
    const BlendRangeTables none = blend_test::DefaultRanges();
    std::vector<uint8_t> coverage(kPixels);
    for (int32_t k = 0; k < kPixels; ++k) coverage[k] = static_cast<uint8_t>(k * 37 + k / 256);
    for (uint32_t bpp : {1u, 3u}) {
        std::vector<uint8_t> composite(kPixels * bpp), layer(kPixels * bpp);
        for (const KernelTable& table : blend_test::FasterTables()) {
        for (uint8_t mode : kSeparableModes) {
            const RowRoutine fast = KernelRowRoutine(&table, mode, bpp);
            const RowRoutine plain = blend_test::PlainRowRoutine(mode, bpp);
            for (uint32_t opacity = 0; opacity < 256; ++opacity) {
                for (uint8_t& b : composite) b = Byte();
                for (uint8_t& b : layer) b = Byte();
                std::vector<uint8_t> a = composite, b = composite, ta(kPixels, 255), tb(kPixels, 255);
                const bool rows = opacity % 2 == 0;
                BlendRowContext ctx{a.data(), rows ? ta.data() : nullptr, layer.data(), coverage.data(),
                                    kPixels, opacity, &none, 0, 0};
                fast(&ctx, pt);
                ctx.compositeRow = b.data();
                ctx.compositeTransparencyRow = tb.data();
                plain(&ctx, pt);
                ASSERT_EQ(a, b) << "mode " << int{mode} << " bpp " << bpp << " opacity " << opacity;
                ASSERT_EQ(ta, tb) << "mode " << int{mode} << " bpp " << bpp << " opacity " << opacity;
            }
        }
        }
    }
}

// The group routine by the rule itself, not only against the plain routine:
// sixteen colour pixels over an opaque composite, worked out by hand for
// each mode at full and at partial opacity, fully or partly covered.
struct OpaqueGroupCase {
    uint8_t mode;
    uint32_t opacity;
    uint8_t coverage;
    uint8_t under;
    uint8_t layer;
    uint8_t expected;
};

// x is D then P(f D + (255 - f) u); Difference subtracts P(f l) instead.
// Under a coverage byte v below 255 the pixel takes x by the share
// w = 65536 g / 255 of g = P(f v), and P(v x + (255 - v) u) by the rest.
constexpr OpaqueGroupCase kOpaqueGroupCases[] = {
    {kBlendMultiply, 255, 255, 200, 100, 78},    // P(20000)
    {kBlendMultiply, 200, 255, 200, 100, 104},   // P(200 * 78 + 55 * 200) = P(26600)
    {kBlendScreen, 255, 255, 200, 100, 222},     // 255 - P(55 * 155)
    {kBlendScreen, 128, 255, 0, 255, 128},       // P(128 * 255)
    {kBlendOverlay, 255, 255, 100, 200, 156},    // (100 * 200) >> 7
    {kBlendOverlay, 255, 255, 128, 200, 201},    // 255 - ((127 * 55) >> 7)
    {kBlendHardLight, 255, 255, 100, 200, 189},  // 255 - ((155 * 55) >> 7)
    {kBlendHardLight, 255, 255, 200, 100, 156},  // (200 * 100) >> 7
    {kBlendDifference, 255, 255, 50, 200, 150},
    {kBlendDifference, 100, 255, 50, 200, 28},   // |50 - P(20000)|
    {kBlendExclusion, 255, 255, 200, 100, 143},  // P(200 * 155 + 100 * 55)
    {kBlendDarken, 255, 255, 200, 100, 100},
    {kBlendLighten, 1, 255, 100, 200, 100},      // P(200 + 254 * 100) = P(25600)
    {kBlendScreen, 255, 128, 200, 100, 217},    // x 222, g 128, w 32896, P(53816) = 211
    {kBlendMultiply, 200, 100, 200, 100, 144},  // x 104, g 78, w 20046, P(41400) = 162
    {kBlendDifference, 255, 64, 50, 200, 94},   // x 150, g 64, w 16448, P(19150) = 75
    {kBlendScreen, 1, 1, 100, 255, 100},       // g = P(1) = 0: unchanged
};

TEST_F(TablesFixture, SixteenOpaqueColourPixelsTakeTheModesRule) {
    std::vector<KernelTable> tables = blend_test::FasterTables();
    tables.push_back(blend_test::PlainKernels());
    for (const KernelTable& table : tables) {
    for (const OpaqueGroupCase& c : kOpaqueGroupCases) {
        std::vector<uint8_t> composite(48, c.under), layer(48, c.layer), coverage(16, c.coverage);
        std::vector<uint8_t> transparency(16, 255);
        BlendRowContext ctx{composite.data(), transparency.data(), layer.data(), coverage.data(), 16, c.opacity,
                            nullptr, 0, 0};
        KernelRowRoutine(&table, c.mode, 3)(&ctx, pt);
        for (size_t k = 0; k < composite.size(); ++k) {
            ASSERT_EQ(composite[k], c.expected)
                << "mode " << int{c.mode} << " opacity " << c.opacity << " coverage " << int{c.coverage} << " byte "
                << k;
        }
        EXPECT_EQ(transparency, std::vector<uint8_t>(16, 255)) << "mode " << int{c.mode};
    }
    }
}

}  // namespace
