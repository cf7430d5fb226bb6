/*
 * Checks the 256-entry tables that are built from ranges of four bounds. BuildRangeRamp is run
 * alone first: against spans worked by hand, against a closed formula for bounds in ascending
 * order, and between guard bytes for bounds in other orders. BuildBlendRangeTables is then run
 * over a layer range and an under range per channel, checking the default flags, the count and
 * some entries the single ramps already settle. Most tables are filled with junk beforehand, so
 * that an entry left unwritten shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compositor/blend_ranges.h"

namespace {

struct Span {
    int first = 1;  // unused spans are empty
    int last = 0;
    uint8_t value = 0;
};

struct RampCase {
    const char* name;
    uint8_t r[4];
    // Entries between the listed spans are not checked, such as 52 to 98 of the ordered ramp. That
    // ramp starts at 50 with 255 * 1/51 = 5 and reaches 255 * 50/51 = 250 at 99; the fall mirrors
    // it, from 250 at 151 to 5 at 200.
    Span spans[10];  // runs of equal entries
};

// Worked from the ramp rules by hand.
const RampCase kRamps[] = {
    {"ordered", {50, 100, 150, 200},
     {{0, 49, 0}, {50, 50, 5}, {51, 51, 10}, {99, 99, 250}, {100, 150, 255}, {151, 151, 250},
      {199, 199, 10}, {200, 200, 5}, {201, 255, 0}}},
    {"from the ends", {0, 10, 245, 255},
     {{0, 0, 23}, {9, 9, 231}, {10, 245, 255}, {246, 246, 231}, {255, 255, 23}}},
    {"steps", {10, 10, 20, 20}, {{0, 9, 0}, {10, 20, 255}, {21, 255, 0}}},
    {"last entry falls", {0, 0, 254, 255}, {{0, 254, 255}, {255, 255, 127}}},
    {"single value", {100, 100, 100, 100}, {{0, 255, 0}}},
    {"single value at 0", {0, 0, 0, 0}, {{0, 255, 0}}},
    {"single value at 255", {255, 255, 255, 255}, {{0, 255, 0}}},
    {"overlapping", {100, 150, 50, 200},
     {{0, 99, 0}, {100, 100, 5}, {125, 125, 126}, {126, 126, 125}, {199, 199, 3}, {200, 200, 1},
      {201, 255, 0}}},
    {"inverted", {200, 220, 30, 60},
     {{0, 30, 255}, {31, 31, 246}, {60, 60, 8}, {61, 199, 0}, {200, 200, 12}, {219, 219, 242},
      {220, 255, 255}}},
};

TEST(BuildRangeRamp, MatchesTheWorkedRamps) {
    for (const RampCase& c : kRamps) {
        uint8_t table[256];
        // 0xA5 is 165, a value no span expects, so a listed entry that the build skips fails the
        // comparison.
        std::memset(table, 0xA5, sizeof table);
        BuildRangeRamp(table, c.r[0], c.r[1], c.r[2], c.r[3]);
        for (const Span& s : c.spans) {
            for (int i = s.first; i <= s.last; ++i) EXPECT_EQ(table[i], s.value) << c.name << " entry " << i;
        }
    }
}

TEST(BuildRangeRamp, OrderedRangesFollowTheClosedForm) {
    // value(100 (k+1) / (r2 - r1 + 1)) rising, value(100 - 100 k / (r4 - r3 + 1))
    // falling, where the two ramps do not meet below full height.
    const uint8_t ranges[][4] = {{20, 40, 60, 90}, {0, 1, 2, 3}, {5, 200, 201, 255}, {30, 31, 100, 250}};
    // For {0, 1, 2, 3} entry 0 has level 100 * 1/2 and so 127, entries 1 and 2 have 255, and entry
    // 3 is back at 127. The + 1 in the divisors keeps the rise below 100 before r[1] and the fall
    // above 0 at r[3].
    for (const auto& r : ranges) {
        uint8_t table[256];
        BuildRangeRamp(table, r[0], r[1], r[2], r[3]);
        for (int i = 0; i < 256; ++i) {
            double level;
            if (i < r[0]) level = 0;
            else if (i < r[1]) level = 100.0 * (i - r[0] + 1) / (r[1] - r[0] + 1);
            else if (i < r[2]) level = 100;
            else if (i <= r[3]) level = 100.0 - 100.0 * (i - r[2]) / (r[3] - r[2] + 1);
            else level = 0;
            // The factor is a hair above 255 so that a product which rounding leaves just under a
            // whole number still truncates to that number.
            int expected = static_cast<int>(255.00000001 * level / 100);
            // The ramps accumulate their slope, so allow the last bit of a
            // level that lands on an integer boundary.
            EXPECT_NEAR(table[i], expected, 1) << int(r[0]) << "," << int(r[1]) << "," << int(r[2]) << ","
                                               << int(r[3]) << " entry " << i;
        }
    }
}

TEST(BuildRangeRamp, RangesOutOfOrderWriteEveryEntryAndNoOther) {
    // Inverted slopes and zero divisors must neither fault nor reach outside
    // the table.
    const uint8_t ranges[][4] = {{10, 9, 200, 201}, {200, 100, 50, 50}, {255, 0, 0, 255},
                                 {1, 0, 255, 254}, {128, 127, 3, 2}, {255, 254, 1, 0}, {9, 3, 2, 5}};
    // The table sits at bytes 1 to 256, so a write to entry -1 or 256 changes a guard byte. In
    // {10, 9, 200, 201} the rising divisor 9 - 10 + 1 is 0, and in {200, 100, 50, 50} it is -99.
    for (const auto& r : ranges) {
        uint8_t guarded[258];
        std::memset(guarded, 0xA5, sizeof guarded);
        std::memset(guarded + 1, 0x5A, 256);
        BuildRangeRamp(guarded + 1, r[0], r[1], r[2], r[3]);
        EXPECT_EQ(guarded[0], 0xA5);
        EXPECT_EQ(guarded[257], 0xA5);
    }
    // 15 and 17 both divide 255, so each bound takes its extremes 0 and 255 in 18 * 16 * 18 * 16 =
    // 82944 combinations. The sweep also meets a zero divisor, at r1 120 and r2 119.
    for (int r1 = 0; r1 < 256; r1 += 15) {
        for (int r2 = 0; r2 < 256; r2 += 17) {
            for (int r3 = 0; r3 < 256; r3 += 15) {
                for (int r4 = 0; r4 < 256; r4 += 17) {
                    // Built over two different fills: any entry left unwritten
                    // would tell them apart.
                    uint8_t guarded[258], other[256];
                    std::memset(guarded, 0xA5, sizeof guarded);
                    std::memset(other, 0x5A, sizeof other);
                    BuildRangeRamp(guarded + 1, uint8_t(r1), uint8_t(r2), uint8_t(r3), uint8_t(r4));
                    BuildRangeRamp(other, uint8_t(r1), uint8_t(r2), uint8_t(r3), uint8_t(r4));
                    ASSERT_EQ(guarded[0], 0xA5);
                    ASSERT_EQ(guarded[257], 0xA5);
                    ASSERT_EQ(std::memcmp(guarded + 1, other, 256), 0) << r1 << "," << r2 << "," << r3 << "," << r4;
                }
            }
        }
    }
}

TEST(BuildBlendRangeTables, CountsAndBuildsOnlyTheRangesThatAreNotTheDefault) {
    BlendRangePair ranges[kBlendRangeChannels];
    for (auto& pair : ranges) {
        const uint8_t def[4] = {0, 0, 255, 255};
        std::memcpy(pair.layerRange, def, 4);
        std::memcpy(pair.underRange, def, 4);
    }
    BlendRangeTables tables;
    // Junk in the count and the flags as well makes sure that they are written even when no range
    // is active.
    std::memset(&tables, 0x11, sizeof tables);
    EXPECT_EQ(BuildBlendRangeTables(ranges, &tables), 0);
    EXPECT_EQ(tables.activeCount, 0);
    for (int c = 0; c < kBlendRangeChannels; ++c) {
        EXPECT_EQ(tables.layerRangeIsDefault[c], 1);
        EXPECT_EQ(tables.underRangeIsDefault[c], 1);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(tables.layerTables[c][i], 255);
            ASSERT_EQ(tables.underTables[c][i], 255);
        }
    }

    const uint8_t steps[4] = {10, 10, 20, 20};
    std::memcpy(ranges[1].layerRange, steps, 4);
    std::memcpy(ranges[4].underRange, steps, 4);
    ranges[3].underRange[2] = 254;  // a single level off the default is a range
    // The struct still holds the first result, so the sides that have turned from default to
    // active must be rewritten over it.
    EXPECT_EQ(BuildBlendRangeTables(ranges, &tables), 3);
    EXPECT_EQ(tables.activeCount, 3);
    // These arrays are indexed up to kBlendRangeChannels and ranges[4] is used above, so the test
    // needs that constant to be 5.
    const int layerDefault[] = {1, 0, 1, 1, 1};
    const int underDefault[] = {1, 1, 1, 0, 0};
    for (int c = 0; c < kBlendRangeChannels; ++c) {
        EXPECT_EQ(tables.layerRangeIsDefault[c], layerDefault[c]) << c;
        EXPECT_EQ(tables.underRangeIsDefault[c], underDefault[c]) << c;
    }
    EXPECT_EQ(tables.layerTables[1][9], 0);
    EXPECT_EQ(tables.layerTables[1][15], 255);
    EXPECT_EQ(tables.layerTables[1][21], 0);
    EXPECT_EQ(tables.underTables[4][9], 0);
    // The range is now {0, 0, 254, 255}: entry 254 is still full and entry 255 gets half, 127.
    EXPECT_EQ(tables.underTables[3][255], 127);
    EXPECT_EQ(tables.underTables[3][254], 255);
    EXPECT_EQ(tables.layerTables[4][9], 255);  // untouched sides stay 255
    EXPECT_EQ(tables.underTables[1][9], 255);
}

}  // namespace
