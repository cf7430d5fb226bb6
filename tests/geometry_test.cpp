#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "tests/support/dib_access.h"
#include "tests/support/live_blocks.h"
#include "tests/support/test_tables.h"

namespace {

uint32_t P(uint32_t n) { return (n + 128) / 255; }

}  // namespace

namespace {

TEST(Rect, WidthHeightAndEmptiness) {
    struct Case { Rect r; int32_t width, height; int empty; } cases[] = {
        {{0, 0, 10, 20}, 10, 20, 0},
        {{10, 20, 0, 0}, 10, 20, 0},  // absolute differences
        {{-5, -7, 5, 7}, 10, 14, 0},
        {{0, 0, 0, 0}, 0, 0, 1},
        {{3, 3, 3, 3}, 0, 0, 0},  // only all four zero counts as empty
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, INT32_MAX, INT32_MAX, 0},  // no wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RectWidth(&c.r), c.width);
        EXPECT_EQ(RectHeight(&c.r), c.height);
        EXPECT_EQ(RectIsEmpty(&c.r), c.empty);
    }
}

TEST(Rect, Intersect) {
    struct Case { Rect a, b; int meets; Rect out; } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, 1, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 0, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 1, {10, 0, 10, 10}},  // touching meets with width 0
        {{0, 0, 10, 10}, {-5, -5, 50, 50}, 1, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {2, 11, 8, 12}, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Rect out{7, 7, 7, 7};
        EXPECT_EQ(RectIntersect(&out, &c.a, &c.b), c.meets);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }
}

TEST(PlaceLayer, ClipsRightAndBottomBeforeLeftAndTop) {
    struct Case {
        const char* name;
        int32_t canvasW, canvasH, layerW, layerH, left, top;
        Placement expected;  // run width, run height, canvas x, y, layer x, y
        bool draws;
    } cases[] = {
        {"inside", 100, 50, 30, 20, 10, 5, {30, 20, 10, 5, 0, 0}, true},
        {"left of canvas", 100, 50, 30, 20, -10, 0, {20, 20, 0, 0, 10, 0}, true},
        {"right edge", 100, 50, 30, 20, 90, 0, {10, 20, 90, 0, 0, 0}, true},
        {"above", 100, 50, 30, 20, 0, -15, {30, 5, 0, 0, 0, 15}, true},
        {"below edge", 100, 50, 30, 20, 0, 40, {30, 10, 0, 40, 0, 0}, true},
        {"wider than canvas on both sides", 100, 50, 300, 20, -50, 0, {100, 20, 0, 0, 50, 0}, true},
        {"wholly right", 100, 50, 30, 20, 100, 0, {0, 20, 100, 0, 0, 0}, false},
        {"wholly below", 100, 50, 30, 20, 0, 60, {30, -10, 0, 60, 0, 0}, false},
        {"wholly left", 100, 50, 30, 20, -30, 0, {0, 20, 0, 0, 30, 0}, false},
        {"wholly above", 100, 50, 30, 20, 0, -40, {30, -20, 0, 0, 0, 40}, false},
    };
    for (const Case& c : cases) {
        Placement p{};
        ASSERT_TRUE(PlaceLayer(c.canvasW, c.canvasH, c.layerW, c.layerH, false, 0, 0, c.left, c.top, &p)) << c.name;
        EXPECT_EQ(p.runWidth, c.expected.runWidth) << c.name;
        EXPECT_EQ(p.runHeight, c.expected.runHeight) << c.name;
        EXPECT_EQ(p.canvasX, c.expected.canvasX) << c.name;
        EXPECT_EQ(p.canvasY, c.expected.canvasY) << c.name;
        EXPECT_EQ(p.layerX, c.expected.layerX) << c.name;
        EXPECT_EQ(p.layerY, c.expected.layerY) << c.name;
        EXPECT_EQ(p.runWidth > 0 && p.runHeight > 0, c.draws) << c.name;
    }
}

TEST(PlaceLayer, ExtremePositionsDrawNothingAndDoNotWrap) {
    const int32_t positions[][2] = {{INT32_MAX, 0}, {INT32_MIN, 0}, {0, INT32_MAX}, {0, INT32_MIN},
                                    {INT32_MIN + 1, INT32_MIN + 1}};
    for (const auto& pos : positions) {
        Placement p{};
        ASSERT_TRUE(PlaceLayer(100, 50, 30000, 20000, false, 0, 0, pos[0], pos[1], &p));
        EXPECT_FALSE(p.runWidth > 0 && p.runHeight > 0) << pos[0] << "," << pos[1];
    }
}

TEST(PlaceLayer, CoverageOfAnotherSizeFails) {
    Placement p{};
    EXPECT_TRUE(PlaceLayer(10, 10, 4, 3, true, 4, 3, 0, 0, &p));
    EXPECT_FALSE(PlaceLayer(10, 10, 4, 3, true, 5, 3, 0, 0, &p));
    EXPECT_FALSE(PlaceLayer(10, 10, 4, 3, true, 4, 2, 0, 0, &p));
    EXPECT_TRUE(PlaceLayer(10, 10, 4, 3, false, 5, 2, 0, 0, &p));  // sizes ignored without coverage
}

// An 8-bit bitmap whose pixel (x, y) holds fill(x, y).
template <typename Fill>
MemHandle GreyBitmap(uint16_t w, uint16_t h, Fill fill) {
    MemHandle dib = 0;
    EXPECT_EQ(CreateFilledDib(&dib, w, h, 8, 1, 0, 0, 0), kStatusOk);
    LockedDib d(dib);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.Set(x, y, fill(x, y));
    return dib;
}

TEST(ApplyLayerMask, ScalesTransparencyByTheMaskInsideTheOverlap) {
    TestTables tables;
    // Layer 4 x 3 at (10, 20), transparency 255 but for a 200 at (3, 2).
    OwnedBlock transparency(GreyBitmap(4, 3, [](int x, int y) { return x == 3 && y == 2 ? 200 : 255; }));
    // Mask 3 x 4 at (12, 19): columns 12..14, rows 19..22; values by column.
    const uint8_t maskByColumn[3] = {0, 128, 255};
    OwnedBlock mask(GreyBitmap(3, 4, [&](int x, int) { return maskByColumn[x]; }));
    Rect imageRect{10, 20, 14, 23};
    Rect maskRect{12, 19, 15, 23};

    MemHandle coverage = 0;
    ASSERT_EQ(ApplyLayerMask(transparency.handle, mask.handle, &coverage, &imageRect, &maskRect, tables.pt),
              kStatusOk);
    OwnedBlock owned(coverage);
    ASSERT_NE(coverage, transparency.handle);
    LockedDib c(coverage);
    ASSERT_EQ(c.Width(), 4);
    ASSERT_EQ(c.Height(), 3);
    // Overlap: layer columns 2, 3 (mask columns 0, 1), layer rows 0..2.
    const uint32_t expected[3][4] = {
        {255, 255, 0, 128},
        {255, 255, 0, 128},
        {255, 255, 0, 100},  // 200 * 128 / 255 = 100.4
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(c.Get(x, y), expected[y][x]) << x << "," << y;
    LockedDib t(transparency.handle);
    EXPECT_EQ(t.Get(2, 0), 255u);  // the layer's own transparency is not changed
}

// Every mask value over every transparency value, the extremes among them:
// the layer's transparency is the column, the mask the column plus the row,
// so that both change along every row and row y holds the pairs whose
// difference is y.  The mask also starts a few columns in, so that rows begin
// off any even step and end with a few pixels over.
TEST(ApplyLayerMask, ScalesEveryTransparencyByEveryMaskValue) {
    TestTables tables;
    OwnedBlock transparency(GreyBitmap(256, 256, [](int x, int) { return x; }));
    OwnedBlock mask(GreyBitmap(256, 256, [](int x, int y) { return (x + y) & 255; }));
    const Rect rect{0, 0, 256, 256};
    for (int32_t shift : {0, 3}) {
        SCOPED_TRACE(shift);
        const Rect maskRect{shift, 0, 256 + shift, 256};
        MemHandle coverage = 0;
        ASSERT_EQ(ApplyLayerMask(transparency.handle, mask.handle, &coverage, &rect, &maskRect, tables.pt),
                  kStatusOk);
        OwnedBlock owned(coverage);
        LockedDib c(coverage);
        for (uint32_t y = 0; y < 256; ++y) {
            for (uint32_t t = 0; t < 256; ++t) {
                const uint32_t m = (t - shift + y) & 255;
                ASSERT_EQ(c.Get(t, y), t < uint32_t(shift) ? t : P(m * t)) << "mask " << m << " over " << t;
            }
        }
    }
}

TEST(ApplyLayerMask, OnlyThePartOfTheMaskOverTheLayerCounts) {
    TestTables tables;
    // Transparency pixel (x, y) is 200 + 10 x + y (capped); mask pixel (x, y)
    // is 10 x + y.  Expected coverage worked out per case; 0xFFFF: the copy.
    struct Case {
        const char* name;
        uint16_t tw, th, mw, mh;
        Rect image, mask;
        uint32_t expected[2][2];  // top-left 2 x 2 of the coverage
    } cases[] = {
        {"mask larger on every side", 2, 2, 6, 6, {0, 0, 2, 2}, {-2, -2, 4, 4},
         {{P(22 * 200), P(32 * 210)}, {P(23 * 201), P(33 * 211)}}},
        {"mask touching the right edge", 2, 2, 2, 2, {0, 0, 2, 2}, {2, 0, 4, 2}, {{200, 210}, {201, 211}}},
        {"mask touching the left edge", 2, 2, 2, 2, {0, 0, 2, 2}, {-2, 0, 0, 2}, {{200, 210}, {201, 211}}},
        {"mask far away", 2, 2, 2, 2, {0, 0, 2, 2}, {50, 50, 52, 52}, {{200, 210}, {201, 211}}},
        // The rectangles claim far more than the bitmaps hold: only the
        // pixels both bitmaps have are combined.
        {"rectangles beyond the bitmaps", 2, 2, 1, 1, {0, 0, 1000, 1000}, {1, 1, 900, 900},
         {{200, 210}, {201, P(0 * 211)}}},
        // A mask bitmap smaller than its own rectangle counts only where it
        // has pixels; the rest of the layer keeps its transparency.
        {"mask bitmap smaller than its rectangle", 2, 2, 1, 1, {0, 0, 2, 2}, {0, 0, 2, 2},
         {{P(0 * 200), 210}, {201, 211}}},
    };
    for (const Case& c : cases) {
        OwnedBlock transparency(GreyBitmap(c.tw, c.th, [](int x, int y) { return 200 + 10 * x + y; }));
        OwnedBlock mask(GreyBitmap(c.mw, c.mh, [](int x, int y) { return 10 * x + y; }));
        MemHandle coverage = 0;
        ASSERT_EQ(ApplyLayerMask(transparency.handle, mask.handle, &coverage, &c.image, &c.mask, tables.pt),
                  kStatusOk)
            << c.name;
        OwnedBlock owned(coverage);
        LockedDib d(coverage);
        ASSERT_EQ(d.Width(), c.tw) << c.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(d.Get(x, y), c.expected[y][x]) << c.name << " " << x << "," << y;
    }
}

// The coverage is the transparency bitmap byte for byte, header, palette and
// row padding included, but for the pixels the mask scales; nothing of it
// comes from what its memory held before.  Width 3 leaves a byte of padding
// on every row, which the source holds a marker in.
TEST(ApplyLayerMask, CopiesEveryOtherByteOfTheTransparencyAsItIs) {
    TestTables tables;
    OwnedBlock transparency(GreyBitmap(3, 4, [](int x, int y) { return 100 + 10 * y + x; }));
    const size_t bytes = BlockBytes(transparency.handle);
    std::vector<uint8_t> source(bytes);
    {
        auto* h = LockAs<BitmapInfoHeader>(transparency.handle);
        for (int y = 0; y < 4; ++y) DibRowFromTop(h, y)[3] = 0x5A;
        std::memcpy(source.data(), h, bytes);
        UnlockBlock(transparency.handle);
    }
    // Mask 1 x 2 of 0 over layer column 1, rows 1 and 2.
    OwnedBlock mask(GreyBitmap(1, 2, [](int, int) { return 0; }));
    const Rect image{0, 0, 3, 4};
    const Rect maskRect{1, 1, 2, 3};
    for (int fill : {0x00, 0xA5, 0xFF}) {
        SCOPED_TRACE(fill);
        FillUnclearedBlocks(fill);
        MemHandle coverage = 0;
        const Status status = ApplyLayerMask(transparency.handle, mask.handle, &coverage, &image, &maskRect, tables.pt);
        FillUnclearedBlocks(-1);
        ASSERT_EQ(status, kStatusOk);
        OwnedBlock owned(coverage);
        ASSERT_EQ(BlockBytes(coverage), bytes);
        std::vector<uint8_t> expected = source;
        {
            auto* h = reinterpret_cast<BitmapInfoHeader*>(expected.data());
            DibRowFromTop(h, 1)[1] = 0;
            DibRowFromTop(h, 2)[1] = 0;
        }
        auto* c = LockAs<uint8_t>(coverage);
        EXPECT_EQ(std::vector<uint8_t>(c, c + bytes), expected);
        UnlockBlock(coverage);
    }
}

TEST(ApplyLayerMask, RefusesMissingBitmapsAndReportsShortMemory) {
    TestTables tables;
    OwnedBlock transparency(GreyBitmap(2, 2, [](int, int) { return 255; }));
    OwnedBlock mask(GreyBitmap(2, 2, [](int, int) { return 0; }));
    Rect r{0, 0, 2, 2};
    MemHandle coverage = 99;
    EXPECT_EQ(ApplyLayerMask(0, mask.handle, &coverage, &r, &r, tables.pt), kStatusInvalid);
    EXPECT_EQ(coverage, 0u);
    EXPECT_EQ(ApplyLayerMask(transparency.handle, 0, &coverage, &r, &r, tables.pt), kStatusInvalid);
    EXPECT_EQ(coverage, 0u);

    if (!kCanInjectFailures) return;
    size_t before = LiveBlocks();
    FailNthAllocation(1);
    EXPECT_EQ(ApplyLayerMask(transparency.handle, mask.handle, &coverage, &r, &r, tables.pt), kStatusNoMemory);
    FailNthAllocation(0);
    EXPECT_EQ(coverage, 0u);
    EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
