// Every fast path against the plain routine it stands in for: the same bytes
// for every input where the inputs are few enough to try them all, over many
// randomized whole rows otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "blend/row_walk.h"
#include "compositor/blend_ranges.h"
#include "tests/support/blend_rows.h"

namespace {

using blend_test::TablesFixture;

struct FastPaths : TablesFixture {
    std::mt19937 random{20261231};

    uint8_t Byte() { return static_cast<uint8_t>(random() & 0xFF); }

    // Mostly the extremes a real mask or coverage holds, sometimes anything.
    uint8_t MaskByte() {
        switch (random() % 4) {
            case 0: return 0;
            case 1: return 255;
            default: return Byte();
        }
    }

    // One range pair, default about half the time, else any four levels (in
    // order or not: inverted ranges are legal too).
    void RandomRange(uint8_t range[4]) {
        if (random() % 2 == 0) {
            const uint8_t all[4] = {0, 0, 255, 255};
            std::memcpy(range, all, 4);
            return;
        }
        for (int i = 0; i < 4; ++i) range[i] = Byte();
    }

    BlendRangeTables RandomTables() {
        BlendRangePair pairs[kBlendRangeChannels];
        for (BlendRangePair& pair : pairs) {
            RandomRange(pair.layerRange);
            RandomRange(pair.underRange);
        }
        BlendRangeTables tables;
        BuildBlendRangeTables(pairs, &tables);
        return tables;
    }
};

// Every pair a blending loop can hand over: any transparency, any non-zero
// coverage.
TEST_F(FastPaths, ShareByReciprocalEqualsTheDivisionForEveryPair) {
    for (uint32_t t = 0; t < 256; ++t) {
        for (uint32_t e = 1; e < 256; ++e) {
            ASSERT_EQ(blend_detail::CoverageShareByReciprocal(pb, t, e), blend_detail::CoverageShare(pb, t, e))
                << "t " << t << " e " << e;
        }
    }
}

TEST_F(FastPaths, ColourCoverageSkippingDefaultTablesEqualsTheFullLookup) {
    for (int setting = 0; setting < 300; ++setting) {
        const BlendRangeTables tables = RandomTables();
        for (int pixel = 0; pixel < 500; ++pixel) {
            const uint8_t layer[3] = {Byte(), Byte(), Byte()};
            const uint8_t under[3] = {Byte(), Byte(), Byte()};
            const uint32_t v = MaskByte(), t = MaskByte(), weight = MaskByte();
            ASSERT_EQ(RgbCoverageSkippingDefaultTables(layer, under, v, t, &tables, weight, pb),
                      RgbCoverage(layer, under, v, t, &tables, weight, pb))
                << "setting " << setting << " pixel " << pixel;
        }
    }
}

// Whole rows through every mode's routine and its plain counterpart, at both
// pixel sizes, with and without transparency and coverage rows, opacity,
// blend ranges; composite, transparency and guard bytes must all agree.
TEST_F(FastPaths, EveryModeRoutineEqualsItsPlainRoutineOnRandomRows) {
    constexpr int32_t kPixels = 613;  // not a multiple of any vector width
    constexpr size_t kGuard = 16;
    for (uint32_t bpp : {1u, 3u}) {
        for (int mode = 0; mode < kBlendModeCount; ++mode) {
            const RowRoutine fast = SelectRowRoutine(static_cast<uint8_t>(mode), bpp);
            const RowRoutine plain = SelectPlainRowRoutine(static_cast<uint8_t>(mode), bpp);
            ASSERT_EQ(fast == nullptr, plain == nullptr) << "mode " << mode;
            if (fast == nullptr) continue;
            for (int trial = 0; trial < 48; ++trial) {
                const bool trackTransparency = trial % 8 != 7;
                const bool haveCoverage = trial % 6 != 5;
                const uint32_t opacity = trial % 3 == 0 ? Byte() : 255;
                BlendRangeTables tables = trial % 4 == 1 ? RandomTables() : blend_test::DefaultRanges();
                std::vector<uint8_t> composite(kPixels * bpp + kGuard), transparency(kPixels + kGuard);
                std::vector<uint8_t> layer(kPixels * bpp), coverage(kPixels);
                for (uint8_t& b : composite) b = Byte();
                for (uint8_t& b : layer) b = Byte();
                for (uint8_t& b : transparency) b = MaskByte();
                for (uint8_t& b : coverage) b = MaskByte();
                std::vector<uint8_t> composite2 = composite, transparency2 = transparency;

                BlendRowContext a{composite.data(), trackTransparency ? transparency.data() : nullptr,
                                  layer.data(), haveCoverage ? coverage.data() : nullptr, kPixels, opacity,
                                  &tables, trial * 7, trial * 3};
                BlendRowContext b = a;
                b.compositeRow = composite2.data();
                b.compositeTransparencyRow = trackTransparency ? transparency2.data() : nullptr;
                fast(&a, pb);
                plain(&b, pb);
                ASSERT_EQ(composite, composite2) << "mode " << mode << " bpp " << bpp << " trial " << trial;
                ASSERT_EQ(transparency, transparency2) << "mode " << mode << " bpp " << bpp << " trial " << trial;
            }
        }
    }
}

}  // namespace
