// Normal mode and the coverage routines.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/blend_rows.h"

namespace {

using blend_test::DefaultRanges;
using blend_test::P;
using blend_test::Row;
using blend_test::TablesFixture;

struct Blended {
    uint8_t u, t;
};

// Normal for one channel with effective coverage f, worked in 64 bits.
Blended NormalByRule(uint64_t u, uint64_t l, uint64_t t, uint64_t f) {
    if (f == 0) return {static_cast<uint8_t>(u), static_cast<uint8_t>(t)};
    uint64_t h = t + P((255 - t) * f);
    uint64_t w = (f << 16) / h;
    uint64_t mixed = (w * l + (65536 - w) * u + 32768) >> 16;
    return {static_cast<uint8_t>(mixed), static_cast<uint8_t>(h)};
}

struct UnderOver {
    uint8_t u, l;
};
const UnderOver kSpread[] = {{0, 255}, {255, 0}, {0, 73}, {200, 100}, {17, 240}, {128, 127}, {90, 90}};

using NormalMode = TablesFixture;

// Every transparency against every coverage byte at full opacity (the colour
// routine's fast path), and every transparency against every opacity under a
// full coverage byte (its general path), grey and colour alike.
TEST_F(NormalMode, EveryTransparencyAndCoverageFollowsTheRule) {
    for (const UnderOver& p : kSpread) {
        SCOPED_TRACE(testing::Message() << "U " << int(p.u) << " L " << int(p.l));
        for (int bpp : {1, 3}) {
            RowRoutine routine = bpp == 1 ? BlendNormalGrey : BlendNormalRgb;
            for (int outer = 0; outer < 256; ++outer) {
                for (bool byOpacity : {false, true}) {
                    Row row(bpp, 256);
                    for (int i = 0; i < 256; ++i) {
                        uint8_t t = static_cast<uint8_t>(byOpacity ? i : outer);
                        uint8_t v = static_cast<uint8_t>(byOpacity ? 255 : i);
                        row.Set(i, p.u, p.l, t, v);
                        // Channels in a different order per byte, so a mixed-up
                        // channel shows.
                        if (bpp == 3) {
                            row.U(i)[1] = p.l;
                            row.L(i)[1] = p.u;
                        }
                    }
                    row.opacity = byOpacity ? static_cast<uint32_t>(outer) : 255u;
                    row.Run(routine, pt);
                    for (int i = 0; i < 256; ++i) {
                        uint32_t t = byOpacity ? i : outer;
                        uint32_t f = byOpacity ? P(outer * 255u) : i;
                        Blended want = NormalByRule(p.u, p.l, t, f);
                        ASSERT_EQ(row.U(i)[0], want.u) << "t " << t << " f " << f << " bpp " << bpp;
                        ASSERT_EQ(row.transparency[i], want.t) << "t " << t << " f " << f;
                        if (bpp == 3) {
                            ASSERT_EQ(row.U(i)[1], NormalByRule(p.l, p.u, t, f).u) << "t " << t << " f " << f;
                            ASSERT_EQ(row.U(i)[2], want.u) << "t " << t << " f " << f;
                        }
                    }
                    ASSERT_TRUE(row.GuardsIntact());
                }
            }
        }
    }
}

using Coverage = TablesFixture;

// Tables in which one entry, at the value the routine should look up, holds
// a marker and the rest 255, so a lookup at the wrong value or channel shows.
TEST_F(Coverage, GreyCoverageReadsChannelOneOfEachSide) {
    BlendRangeTables r = DefaultRanges();
    r.activeCount = 2;
    r.layerRangeIsDefault[1] = 0;
    r.underRangeIsDefault[1] = 0;
    r.layerTables[1][70] = 128;
    r.underTables[1][30] = 200;
    // Channel 0 would shut the layer out entirely if it were read.
    std::memset(r.layerTables[0], 0, 256);
    std::memset(r.underTables[0], 0, 256);
    const uint8_t layer = 70, under = 30;
    struct Case {
        uint32_t v, t, weight, expect;
    } cases[] = {
        {255, 255, 255, P(P(200 * 128) * 255)},
        {255, 255, 90, P(P(200 * 128) * 90)},
        {0, 255, 255, 200},  // no coverage: the layer side is not consulted
        {255, 0, 255, 128},  // nothing beneath: the underlying side is not consulted
        {0, 0, 77, 77},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GreyCoverage(&layer, &under, c.v, c.t, &r, c.weight, pt), c.expect)
            << "v " << c.v << " t " << c.t << " weight " << c.weight;
        EXPECT_EQ(PlainCoverage(&layer, &under, c.v, c.t, &r, c.weight, pt), c.weight);
    }
}

TEST_F(Coverage, RgbCoverageReadsLuminanceThenEachChannel) {
    // Blue 10, green 20, red 30 has luminance (59*20 + 30*30 + 11*10) / 100 = 21.
    const uint8_t layer[3] = {10, 20, 30};
    const uint8_t under[3] = {40, 50, 60};  // luminance (59*50 + 30*60 + 11*40) / 100 = 51
    BlendRangeTables r = DefaultRanges();
    r.activeCount = 1;
    r.layerRangeIsDefault[0] = 0;
    for (int i = 0; i < 256; ++i) r.layerTables[0][i] = static_cast<uint8_t>(i);
    EXPECT_EQ(RgbCoverage(layer, under, 255, 255, &r, 255, pt), 21u);

    r.activeCount = 8;
    r.underRangeIsDefault[0] = 0;
    r.underTables[0][51] = 250;
    r.layerTables[1][30] = 240;  // red
    r.layerTables[2][20] = 230;  // green
    r.layerTables[3][10] = 220;  // blue
    r.underTables[1][60] = 210;
    r.underTables[2][50] = 200;
    r.underTables[3][40] = 190;
    uint32_t layerSide = P(P(P(21 * 240) * 230) * 220);
    uint32_t underSide = P(P(P(P(250 * 255) * 210) * 200) * 190);
    uint32_t both = P(P(P(P(P(P(P(250 * 21) * 240) * 230) * 220) * 210) * 200) * 190);
    struct Case {
        uint32_t v, t, weight, expect;
    } cases[] = {
        {255, 255, 255, both},         {200, 13, 131, P(both * 131)}, {0, 255, 255, underSide},
        {255, 0, 255, layerSide},      {0, 0, 99, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RgbCoverage(layer, under, c.v, c.t, &r, c.weight, pt), c.expect)
            << "v " << c.v << " t " << c.t << " weight " << c.weight;
    }

    // A default luminance range is skipped even where its table says otherwise.
    r.layerRangeIsDefault[0] = 1;
    r.underRangeIsDefault[0] = 1;
    EXPECT_EQ(RgbCoverage(layer, under, 0, 0, &r, 99, pt), 99u);
    EXPECT_EQ(RgbCoverage(layer, under, 255, 0, &r, 255, pt), P(P(240 * 230) * 220));
}

TEST_F(Coverage, AllPassTablesLeaveTheWeight) {
    BlendRangeTables r = DefaultRanges();
    r.activeCount = 10;
    for (int c = 0; c < kBlendRangeChannels; ++c) r.layerRangeIsDefault[c] = r.underRangeIsDefault[c] = 0;
    const uint8_t layer[3] = {1, 128, 255};
    const uint8_t under[3] = {255, 0, 77};
    for (uint32_t weight = 0; weight <= 255; ++weight) {
        ASSERT_EQ(GreyCoverage(layer, under, 255, 255, &r, weight, pt), weight);
        ASSERT_EQ(RgbCoverage(layer, under, 255, 255, &r, weight, pt), weight);
    }
}

// A grey layer whose only range is on channel 0 blends as if it had none,
// although the range counts as active; one on channel 1 does apply.
TEST_F(Coverage, GreyLayerIgnoresAGreyChannelRange) {
    BlendRangeTables onZero = DefaultRanges();
    onZero.activeCount = 1;
    onZero.layerRangeIsDefault[0] = 0;
    std::memset(onZero.layerTables[0], 0, 256);
    BlendRangeTables onOne = DefaultRanges();
    onOne.activeCount = 1;
    onOne.layerRangeIsDefault[1] = 0;
    std::memset(onOne.layerTables[1], 0, 256);

    for (RowRoutine routine : {BlendNormalGrey, BlendMultiplyGrey, BlendDissolveGrey}) {
        Row plain(1, 64), ranged(1, 64), blocked(1, 64);
        for (int i = 0; i < 64; ++i) {
            uint8_t u = static_cast<uint8_t>(i * 4), l = static_cast<uint8_t>(255 - i * 3);
            uint8_t t = static_cast<uint8_t>(i * 7), v = static_cast<uint8_t>(200 + i);
            plain.Set(i, u, l, t, v);
            ranged.Set(i, u, l, t, v);
            blocked.Set(i, u, l, t, v);
        }
        ranged.ranges = &onZero;
        blocked.ranges = &onOne;
        Row untouched = blocked;
        plain.Run(routine, pt);
        ranged.Run(routine, pt);
        blocked.Run(routine, pt);
        EXPECT_NE(plain.composite, untouched.composite);
        EXPECT_EQ(ranged.composite, plain.composite);
        EXPECT_EQ(ranged.transparency, plain.transparency);
        EXPECT_EQ(blocked.composite, untouched.composite);
        EXPECT_EQ(blocked.transparency, untouched.transparency);
    }
}

}  // namespace
