/*
 * Checks how BlendLayer copies palette layers, clips them and refuses bad input, how
 * FillRowContext sets up a row, and how FlattenOverWhite lays a colour composite over white. The
 * tests build bitmaps with MakeDib, hand the handles to OwnedBlock, write pixels through Paint or
 * a LockedDib, run the routine, then lock the composite again and compare. Expected values come
 * from a per-pixel rule worked in the test or from a table written by hand. No bitmap is shared
 * between tests, and several tests count on new ones starting out as zeros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compositor/canvas.h"
#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/test_tables.h"

namespace {

// Returns a raw handle that the caller must own. EXPECT is used because a fatal ASSERT needs a
// function returning void; after a failed creation the test therefore goes on with whatever handle
// is left, 0 if nothing was stored.
MemHandle MakeDib(uint16_t w, uint16_t h, uint8_t bits, uint8_t grey = 0) {
    MemHandle dib = 0;
    EXPECT_EQ(CreateFilledDib(&dib, w, h, bits, grey, 0, 0, 0), kStatusOk);
    return dib;
}

// Fills every pixel with f(x, y).
template <typename F>
void Paint(MemHandle dib, F f) {
    // The lock is local, so it ends before Paint returns and the handle can go straight to the
    // routine under test.
    LockedDib d(dib);
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x) d.Set(x, y, f(x, y));
}

// One palette depth. The last field is used with %, not as a bit mask, and equals 2 to the power
// of bits, so each layer value fits a pixel.
struct PaletteCase {
    uint8_t bits;
    uint32_t background;  // composite pixels before the layer
    uint32_t layerPixel;  // base of the layer's pixels
    uint32_t mask;        // pixel values wrap at this
};

TEST(BlendLayerPalette, CopiesIndicesWhereverTheCoverageIsNotZero) {
    TestTables tables;
    const PaletteCase cases[] = {{1, 1, 0, 2}, {4, 9, 3, 16}, {8, 200, 17, 256}};
    for (const PaletteCase& c : cases) {
        OwnedBlock composite(MakeDib(12, 5, c.bits));
        OwnedBlock transparency(MakeDib(12, 5, 8, 1));
        OwnedBlock layer(MakeDib(4, 3, c.bits));
        OwnedBlock coverage(MakeDib(4, 3, 8, 1));
        Paint(composite.handle, [&](int, int) { return c.background; });
        // Values step by 1 across and 2 down, so a shifted column or row shows. At 4 bits, layer
        // pixel (2, 1) is 3 + 2 + 2 = 7 on a background of 9.
        Paint(layer.handle, [&](int x, int y) { return (c.layerPixel + x + 2 * y) % c.mask; });
        // Coverage 0 in column 1 and in row 2, 1 at (0, 0), else 255.
        Paint(coverage.handle, [](int x, int y) { return x == 1 || y == 2 ? 0 : (x == 0 && y == 0 ? 1 : 255); });
        // Right and bottom are exclusive: columns 3 to 6 and rows 1 to 3, the layer's own 4 x 3.
        // At 1 and 4 bits, column 3 lies inside a byte, so neighbours sharing that byte must
        // survive.
        Rect imageRect{3, 1, 7, 4};
        // Opacity 0, an unknown mode and no ranges: none of them counts here.
        ASSERT_EQ(BlendLayer(composite.handle, transparency.handle, layer.handle, coverage.handle, 0, 200,
                             &imageRect, nullptr, tables.pt),
                  kStatusOk);
        LockedDib d(composite.handle);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 12; ++x) {
                int lx = x - 3, ly = y - 1;
                bool covered = lx >= 0 && lx < 4 && ly >= 0 && ly < 3 && lx != 1 && ly != 2;
                // Coverage 1 at layer pixel (0, 0) counts as fully as 255: the index is copied,
                // not mixed. The sum is taken only when covered, as lx and ly can be negative
                // elsewhere.
                uint32_t expected = covered ? (c.layerPixel + lx + 2 * ly) % c.mask : c.background;
                EXPECT_EQ(d.Get(x, y), expected) << int(c.bits) << " bits at " << x << "," << y;
            }
        }
        LockedDib t(transparency.handle);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(t.Get(x, y), 0u);  // the transparency is not changed
    }
}

// With no coverage bitmap the whole layer is copied. Backgrounds of all zeros and all ones reveal
// a stray bit set or cleared outside the layer.
TEST(BlendLayerPalette, OneBitLayerAtColumnThreeKeepsTheFirstThreeBits) {
    TestTables tables;
    for (uint8_t background : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0xA5)}) {
        OwnedBlock composite(MakeDib(16, 1, 1));
        OwnedBlock layer(MakeDib(10, 1, 1));
        { LockedDib d(composite.handle); d.Row(0)[0] = background; d.Row(0)[1] = background; }
        { LockedDib d(layer.handle); d.Row(0)[0] = 0x96; d.Row(0)[1] = 0x80; }  // 1001 0110 10
        Rect imageRect{3, 0, 13, 1};
        ASSERT_EQ(BlendLayer(composite.handle, 0, layer.handle, 0, 255, 0, &imageRect, nullptr, tables.pt),
                  kStatusOk);
        LockedDib d(composite.handle);
        // Bits 7..5 of byte 0 stay; layer bits follow from column 3 to 12;
        // columns 13..15 stay.
        uint8_t byte0 = uint8_t((background & 0xE0) | (0x96 >> 3));
        // The low three bits of 0x96 land in columns 8 to 10, and the layer's last two bits, 10,
        // in columns 11 and 12. With background 0xA5 the bytes become 0xB2 and 0xD5.
        uint8_t byte1 = uint8_t(((0x96 & 0x07) << 5) | (0x2 << 3) | (background & 0x07));
        EXPECT_EQ(d.Row(0)[0], byte0) << int(background);
        EXPECT_EQ(d.Row(0)[1], byte1) << int(background);
    }
}

TEST(BlendLayerPalette, ClippedPlacementsCopyTheRightPart) {
    TestTables tables;
    // An 8-bit palette layer 4 x 4 at (-2, -1) and at (6, 3) on an 8 x 5 canvas.
    struct Case { int32_t left, top; } cases[] = {{-2, -1}, {6, 3}, {-10, 0}, {0, 5}};
    // The last two placements miss the canvas altogether; the call must still succeed and leave it
    // at 0.
    for (const Case& c : cases) {
        OwnedBlock composite(MakeDib(8, 5, 8));
        OwnedBlock layer(MakeDib(4, 4, 8));
        // Values run from 100 to 133 without repeats and never equal the canvas's 0. At (-2, -1),
        // canvas pixel (0, 0) must show layer pixel (2, 1), which is 112.
        Paint(layer.handle, [](int x, int y) { return 100 + 10 * y + x; });
        Rect imageRect{c.left, c.top, c.left + 4, c.top + 4};
        ASSERT_EQ(BlendLayer(composite.handle, 0, layer.handle, 0, 255, 0, &imageRect, nullptr, tables.pt),
                  kStatusOk);
        LockedDib d(composite.handle);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 8; ++x) {
                int lx = x - c.left, ly = y - c.top;
                bool on = lx >= 0 && lx < 4 && ly >= 0 && ly < 4;
                EXPECT_EQ(d.Get(x, y), on ? uint32_t(100 + 10 * ly + lx) : 0u) << c.left << "," << c.top;
            }
        }
    }
}

TEST(BlendLayer, RefusesMissingBitmapsAndMismatchedCoverage) {
    TestTables tables;
    OwnedBlock composite(MakeDib(8, 5, 24));
    OwnedBlock layer(MakeDib(4, 4, 24));
    // One row shorter than the layer.
    OwnedBlock coverage(MakeDib(4, 3, 8, 1));
    // Same size as the layer, so only the depth differs.
    OwnedBlock greyLayer(MakeDib(4, 4, 8, 1));
    Rect imageRect{0, 0, 4, 4};
    EXPECT_EQ(BlendLayer(0, 0, layer.handle, 0, 255, 0, &imageRect, nullptr, tables.pt), kStatusInvalid);
    EXPECT_EQ(BlendLayer(composite.handle, 0, 0, 0, 255, 0, &imageRect, nullptr, tables.pt), kStatusInvalid);
    EXPECT_EQ(BlendLayer(composite.handle, 0, layer.handle, coverage.handle, 255, 0, &imageRect, nullptr, tables.pt),
              kStatusInvalid);
    // A layer of another depth than the composite would be read past its end.
    EXPECT_EQ(BlendLayer(composite.handle, 0, greyLayer.handle, 0, 255, 0, &imageRect, nullptr, tables.pt),
              kStatusInvalid);
    // Wholly off the canvas: nothing to do, and no failure.
    Rect away{100, 0, 104, 4};
    EXPECT_EQ(BlendLayer(composite.handle, 0, layer.handle, 0, 255, 0, &away, nullptr, tables.pt), kStatusOk);
}

TEST(FillRowContext, FillsEveryField) {
    uint8_t composite[4] = {}, transparency[4] = {}, layer[4] = {}, coverage[4] = {};
    BlendRangeTables ranges{};
    BlendRowContext ctx;
    // A field left unset keeps the 0xEE pattern and fails its check; the distinct arguments below
    // expose swapped ones.
    std::memset(&ctx, 0xEE, sizeof ctx);
    FillRowContext(&ctx, composite, transparency, layer, coverage, 7, 99, &ranges, 5, 6);
    EXPECT_EQ(ctx.compositeRow, composite);
    EXPECT_EQ(ctx.compositeTransparencyRow, transparency);
    EXPECT_EQ(ctx.layerRow, layer);
    EXPECT_EQ(ctx.coverageRow, coverage);
    EXPECT_EQ(ctx.pixelCount, 7);
    EXPECT_EQ(ctx.opacity, 99u);
    EXPECT_EQ(ctx.rangeTables, &ranges);
    EXPECT_EQ(ctx.layerX, 5);
    EXPECT_EQ(ctx.layerY, 6);
}

TEST(FlattenOverWhite, BlendsEachByteOverWhiteByItsTransparency) {
    TestTables tables;
    // (transparency, colour byte) -> byte after flattening, worked by hand.
    struct Case { uint8_t a, v, out; } cases[] = {
        {0, 0, 255},   {0, 77, 255},    {0, 255, 255}, {255, 0, 0},   {255, 77, 77},
        {128, 0, 127}, {1, 0, 254},     {254, 0, 1},   {200, 100, 133}, {128, 255, 255},
    };
    const int n = sizeof cases / sizeof cases[0];
    OwnedBlock composite(MakeDib(uint16_t(n), 2, 24));
    OwnedBlock transparency(MakeDib(uint16_t(n), 2, 8, 1));
    // Row 0 is grey; row 1 has unlike channels, so a mix-up between them shows.
    Paint(composite.handle, [&](int x, int y) { uint8_t v = cases[x].v; return y == 0 ? Rgb(v, v, v) : Rgb(v, 0, 255); });
    Paint(transparency.handle, [&](int x, int) { return cases[x].a; });
    ASSERT_EQ(FlattenOverWhite(composite.handle, transparency.handle, tables.pt), kStatusOk);
    LockedDib d(composite.handle);
    for (int x = 0; x < n; ++x) {
        const Case& c = cases[x];
        EXPECT_EQ(d.Get(x, 0), Rgb(c.out, c.out, c.out)) << int(c.a) << " over " << int(c.v);
        // Each byte on its own: 0 and 255 go the same way as above.
        uint8_t zero = c.a == 255 ? 0 : uint8_t((c.a * 0 + 255 * (255 - c.a) + 128) / 255);
        // White stays 255 at any transparency, and black becomes 255 - a. For a = 200 and v = 100
        // the pixel is (133, 55, 255).
        EXPECT_EQ(d.Get(x, 1), Rgb(c.out, zero, 255)) << int(c.a);
    }
}

// Rows the way a composite mostly is: long runs of opaque pixels, which keep
// their colour, broken by stretches of any transparency, at every offset
// against a vector's width and ending a row or not.
TEST(FlattenOverWhite, KeepsOpaqueRunsAndFlattensWhatLiesBetweenThem) {
    TestTables tables;
    // The pattern repeats every 97 pixels and shifts by 11 per row. Rows 0 to 2 end inside an
    // opaque run, rows 3 to 5 inside a mixed stretch.
    constexpr uint16_t kWidth = 613, kHeight = 6;
    auto transparencyAt = [](int x, int y) -> uint8_t {
        const int run = (x + 11 * y) % 97;
        if (run < 60) return 255;
        return uint8_t((x * 53 + y * 29) % 256);  // 0 and 255 among them
    };
    auto colourAt = [](int x, int y) { return Rgb(uint8_t(x * 7 + y), uint8_t(x * 13), uint8_t(255 - x - y)); };
    OwnedBlock composite(MakeDib(kWidth, kHeight, 24));
    OwnedBlock transparency(MakeDib(kWidth, kHeight, 8, 1));
    Paint(composite.handle, colourAt);
    Paint(transparency.handle, transparencyAt);
    ASSERT_EQ(FlattenOverWhite(composite.handle, transparency.handle, tables.pt), kStatusOk);
    LockedDib d(composite.handle);
    // Adding 128 before dividing rounds to nearest. At a = 255 this gives v back exactly, so one
    // formula serves the opaque runs too.
    auto overWhite = [](uint32_t a, uint32_t v) { return uint8_t((a * v + 255 * (255 - a) + 128) / 255); };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t a = transparencyAt(x, y), c = colourAt(x, y);
            // The top channel is not masked, so this relies on Rgb leaving the bits above 23
            // clear.
            const uint32_t expected = Rgb(overWhite(a, c >> 16), overWhite(a, (c >> 8) & 255), overWhite(a, c & 255));
            ASSERT_EQ(d.Get(x, y), expected) << "x " << x << " y " << y << " transparency " << a;
        }
    }
}

TEST(FlattenOverWhite, RefusesWhatItCannotFlatten) {
    TestTables tables;
    OwnedBlock composite(MakeDib(3, 3, 24));
    OwnedBlock transparency(MakeDib(3, 3, 8, 1));
    OwnedBlock small(MakeDib(2, 3, 8, 1));
    OwnedBlock grey(MakeDib(3, 3, 8, 1));
    EXPECT_EQ(FlattenOverWhite(0, transparency.handle, tables.pt), kStatusInvalid);
    EXPECT_EQ(FlattenOverWhite(composite.handle, 0, tables.pt), kStatusInvalid);
    EXPECT_EQ(FlattenOverWhite(composite.handle, small.handle, tables.pt), kStatusInvalid);
    EXPECT_EQ(FlattenOverWhite(grey.handle, transparency.handle, tables.pt), kStatusInvalid);
    LockedDib d(composite.handle);
    // The composite is black and both transparency bitmaps are 0, so any flattening would have
    // turned this pixel white.
    EXPECT_EQ(d.Get(0, 0), 0u);  // nothing changed
    LockedDib g(grey.handle);
    EXPECT_EQ(g.Get(0, 0), 0u);
}

}  // namespace
