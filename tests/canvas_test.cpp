/*
 * Checks the device-independent bitmaps used as canvases: how CreateFilledDib lays them out and
 * fills them, how FillDibRect paints a rectangle, and how the palette helpers recognise a grey
 * ramp and find the nearest colour. Most tests make a small bitmap, fill or edit it, and read it
 * back through a LockedDib while an OwnedBlock holds the handle. The default palettes fixed in one
 * test supply the pixel values that the fill tests expect. Two tests make an allocation fail and
 * look at what is left, and they must set the failure switch back to 0 afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compositor/canvas.h"
#include "tests/support/dib_access.h"
#include "tests/support/live_blocks.h"

namespace {

// Red comes first here, whereas a PaletteEntry is initialised blue first, so the two orders must
// not be mixed up. index only labels a failure.
void ExpectEntry(const PaletteEntry& e, int red, int green, int blue, int spare, int index) {
    EXPECT_EQ(e.red, red) << index;
    EXPECT_EQ(e.green, green) << index;
    EXPECT_EQ(e.blue, blue) << index;
    EXPECT_EQ(e.spare, spare) << index;
}

// A black canvas, asserted made.
MemHandle Canvas(uint16_t w, uint16_t h, uint8_t bits, uint8_t grey = 0) {
    MemHandle dib = 0;
    // ASSERT_EQ returns without a value and cannot be used in a function that returns one, so a
    // failure is recorded and the caller carries on with the handle it gets.
    EXPECT_EQ(CreateFilledDib(&dib, w, h, bits, grey, 0, 0, 0), kStatusOk);
    return dib;
}

TEST(CreateFilledDib, HeaderAndSizesForEveryDepth) {
    // The stride is the row rounded up to a multiple of 4 bytes: 33 pixels at 1 bit need 5 bytes
    // and take 8, and 3 pixels at 24 bits need 9 and take 12, while 4 pixels fill 12 exactly.
    struct Case { uint8_t bits; uint16_t w, h; uint32_t stride, colours; } cases[] = {
        {1, 33, 2, 8, 2}, {4, 9, 3, 8, 16}, {8, 5, 4, 8, 256}, {24, 3, 5, 12, 0}, {24, 4, 1, 12, 0},
    };
    for (const Case& c : cases) {
        MemHandle dib = 0;
        ASSERT_EQ(CreateFilledDib(&dib, c.w, c.h, c.bits, 0, 0, 0, 0), kStatusOk);
        OwnedBlock owned(dib);
        LockedDib d(dib);
        const BitmapInfoHeader& h = *d.header;
        EXPECT_EQ(h.headerSize, 40u);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.planes, 1);
        EXPECT_EQ(h.bitCount, c.bits);
        EXPECT_EQ(h.compression, 0u);
        EXPECT_EQ(h.imageSize, c.stride * c.h);
        EXPECT_EQ(h.xPelsPerMeter, 0);
        EXPECT_EQ(h.yPelsPerMeter, 0);
        EXPECT_EQ(h.coloursUsed, c.colours);
        EXPECT_EQ(h.coloursImportant, c.colours);
        const uint8_t* pixels = DibPixels(d.header);
        // The pixels follow a 40-byte header and 4 bytes per palette colour, so they start at 1064
        // for 8 bits and at 40 for 24 bits.
        EXPECT_EQ(pixels - reinterpret_cast<uint8_t*>(d.header), 40 + 4 * int(c.colours));
        // Black is entry 0 of the default palettes, so zero bytes are right at each depth, and the
        // loop covers the padding too.
        for (uint32_t i = 0; i < c.stride * c.h; ++i) ASSERT_EQ(pixels[i], 0) << int(c.bits) << " byte " << i;
    }
}

TEST(CreateFilledDib, DefaultPalettes) {
    // The blocks are declared before the LockedDib objects, so at the end of the scope the locks
    // are released before the blocks are freed.
    OwnedBlock o1(Canvas(1, 1, 1)), o4(Canvas(1, 1, 4)), og(Canvas(1, 1, 8, 1)), oc(Canvas(1, 1, 8));
    const MemHandle one = o1.handle, four = o4.handle, grey = og.handle, cube = oc.handle;

    LockedDib d1(one);
    ExpectEntry(d1.Palette()[0], 0, 0, 0, 0, 0);
    ExpectEntry(d1.Palette()[1], 255, 255, 255, 255, 1);

    const int sixteen[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},
                                {0, 0, 128},   {128, 0, 128}, {0, 128, 128},   {192, 192, 192},
                                {128, 128, 128}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
                                {0, 0, 255},   {255, 0, 255}, {0, 255, 255},   {255, 255, 255}};
    LockedDib d4(four);
    for (int i = 0; i < 16; ++i) ExpectEntry(d4.Palette()[i], sixteen[i][0], sixteen[i][1], sixteen[i][2], 0, i);

    LockedDib dg(grey);
    for (int i = 0; i < 256; ++i) ExpectEntry(dg.Palette()[i], i, i, i, 0, i);

    LockedDib dc(cube);
    const int levels[6] = {0, 51, 102, 153, 204, 255};
    // The index is 36 * green + 6 * red + blue, with levels 0 to 5 in steps of 51. The entries
    // from 216 on are black again, so a search for black finds equals and gets 0 only because the
    // lowest index wins.
    for (int i = 0; i < 216; ++i) ExpectEntry(dc.Palette()[i], levels[i / 6 % 6], levels[i / 36], levels[i % 6], 0, i);
    for (int i = 216; i < 256; ++i) ExpectEntry(dc.Palette()[i], 0, 0, 0, 0, i);
    EXPECT_EQ(dc.Palette()[36 * 2 + 6 * 4 + 1].green, 102);  // green slowest, blue fastest
    EXPECT_EQ(dc.Palette()[36 * 2 + 6 * 4 + 1].red, 204);
    EXPECT_EQ(dc.Palette()[36 * 2 + 6 * 4 + 1].blue, 51);
}

TEST(CreateFilledDib, FillsWithTheNearestColour) {
    // For {51, 255, 100} in the cube green is level 5, red level 1, and blue 100 is nearest to
    // 102, level 2, which makes 188. At 24 bits the colour is stored as given.
    struct Case { uint8_t bits, grey, r, g, b; uint32_t pixel; } cases[] = {
        {1, 0, 200, 180, 190, 1},         // nearer white
        {1, 0, 100, 100, 100, 0},         // nearer black
        {4, 0, 250, 10, 5, 9},            // bright red
        {4, 0, 190, 190, 200, 7},         // the light grey
        {8, 1, 90, 90, 90, 90},           // grey ramp
        {8, 0, 51, 255, 100, 36 * 5 + 6 * 1 + 2},  // cube
        {24, 0, 1, 2, 3, Rgb(1, 2, 3)},
    };
    for (const Case& c : cases) {
        MemHandle dib = 0;
        // Eleven pixels end inside a byte at 1 and 4 bits, so the partly used last byte of a row
        // is checked as well.
        ASSERT_EQ(CreateFilledDib(&dib, 11, 3, c.bits, c.grey, c.r, c.g, c.b), kStatusOk);
        OwnedBlock owned(dib);
        LockedDib d(dib);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(d.Get(x, y), c.pixel) << int(c.bits) << " " << x << "," << y;
    }
}

TEST(CreateFilledDib, RefusesUnusableRequestsWithoutLeavingAnything) {
    // The grey flag is accepted with 8 bits only. At 65535 x 65535 the 8-bit rows take 65536
    // bytes, 4294901760 in total; that still fits in 32 unsigned bits and has to be refused all
    // the same.
    struct Case { uint16_t w, h; uint8_t bits, grey; Status status; } cases[] = {
        {0, 5, 8, 0, kStatusInvalid},      {5, 0, 8, 0, kStatusInvalid},   {5, 5, 24, 1, kStatusInvalid},
        {5, 5, 4, 1, kStatusInvalid},      {5, 5, 2, 0, kStatusInvalid},   {5, 5, 16, 0, kStatusInvalid},
        {5, 5, 32, 0, kStatusInvalid},     {5, 5, 0, 0, kStatusInvalid},
        // 65535 x 65535 at 24 bits needs about 12.9 GB: never made with a cut size.
        {65535, 65535, 24, 0, kStatusNoMemory}, {65535, 65535, 8, 0, kStatusNoMemory},
    };
    size_t before = LiveBlocks();
    for (const Case& c : cases) {
        // The handle starts at a value other than 0, so the check below shows that a refusal
        // clears it.
        MemHandle dib = 77;
        EXPECT_EQ(CreateFilledDib(&dib, c.w, c.h, c.bits, c.grey, 0, 0, 0), c.status)
            << c.w << "x" << c.h << " bits " << int(c.bits) << " grey " << int(c.grey);
        EXPECT_EQ(dib, 0u);
        EXPECT_EQ(LiveBlocks(), before);
    }
}

TEST(CreateFilledDib, ShortMemoryLeavesNothingAllocated) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    size_t before = LiveBlocks();
    for (uint64_t n = 1; n <= 2; ++n) {  // the bitmap, then the row buffer
        MemHandle dib = 77;
        // With n = 2 the bitmap already exists when the row buffer fails, so the function has to
        // free it before it returns.
        FailNthAllocation(n);
        EXPECT_EQ(CreateFilledDib(&dib, 4, 4, 24, 0, 9, 9, 9), kStatusNoMemory) << n;
        FailNthAllocation(0);
        EXPECT_EQ(dib, 0u);
        EXPECT_EQ(LiveBlocks(), before);
    }
}

// A bitmap filled with a pattern, so that every byte a fill must not touch
// can be told apart.
MemHandle Patterned(uint16_t w, uint16_t h, uint8_t bits) {
    MemHandle dib = Canvas(w, h, bits);
    LockedDib d(dib);
    uint8_t* pixels = DibPixels(d.header);
    // 37 is odd, so 256 neighbouring bytes all differ before the pattern repeats. Two calls with
    // the same arguments give twins, and the fill tests keep one of them untouched for comparison.
    for (uint32_t i = 0; i < d.header->imageSize; ++i) pixels[i] = uint8_t(i * 37 + 11);
    return dib;
}

TEST(FillDibRect, WritesExactlyTheRectangleAtEveryDepth) {
    struct Case { uint8_t bits; uint8_t r, g, b; uint32_t pixel; } cases[] = {
        {1, 255, 255, 255, 1}, {1, 0, 0, 0, 0}, {4, 0, 0, 255, 12}, {4, 128, 128, 128, 8},
        {8, 0, 0, 0, 0}, {8, 255, 51, 0, 36 * 1 + 6 * 5 + 0}, {24, 10, 20, 30, Rgb(10, 20, 30)},
    };
    // At 1 and 4 bits these columns begin and end inside a byte. At 4 bits column 3 is the low
    // half of byte 1 and column 8 the high half of byte 4, so the neighbouring halves have to
    // survive the fill.
    const Rect rect{3, 1, 9, 3};  // columns 3..8, rows 1..2
    for (const Case& c : cases) {
        OwnedBlock before(Patterned(13, 4, c.bits));
        OwnedBlock dib(Patterned(13, 4, c.bits));
        ASSERT_EQ(FillDibRect(&dib.handle, &rect, c.r, c.g, c.b), kStatusOk);
        LockedDib was(before.handle), is(dib.handle);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 13; ++x) {
                bool inside = x >= 3 && x < 9 && y >= 1 && y < 3;
                EXPECT_EQ(is.Get(x, y), inside ? c.pixel : was.Get(x, y)) << int(c.bits) << " " << x << "," << y;
            }
            // Padding behind the last pixel is left as it was.
            uint64_t used = (13ull * c.bits + 7) / 8, stride = DibStride(13, c.bits);
            // Thirteen pixels leave padding at each depth: they use 2 of 4 bytes at 1 bit, 7 of 8
            // at 4 bits, 13 of 16 at 8 bits and 39 of 40 at 24 bits.
            for (uint64_t i = used; i < stride; ++i) EXPECT_EQ(is.Row(y)[i], was.Row(y)[i]);
        }
    }
}

TEST(FillDibRect, OneBitRunChangesOnlyItsOwnBits) {
    OwnedBlock owned(Canvas(8, 2, 1));
    MemHandle dib = owned.handle;
    {
        LockedDib d(dib);
        // One row starts clear and the other set, so a white and then a black fill show bits being
        // both set and cleared. The leftmost pixel is bit 7, so columns 3 and 4 are 0x18, and
        // clearing them in 0xFF leaves 0xE7.
        d.Row(0)[0] = 0x00;
        d.Row(1)[0] = 0xFF;
    }
    Rect rect{3, 0, 5, 2};
    ASSERT_EQ(FillDibRect(&dib, &rect, 255, 255, 255), kStatusOk);
    {
        LockedDib d(dib);
        EXPECT_EQ(d.Row(0)[0], 0x18);  // bits 4 and 3
        EXPECT_EQ(d.Row(1)[0], 0xFF);
    }
    ASSERT_EQ(FillDibRect(&dib, &rect, 0, 0, 0), kStatusOk);
    LockedDib d(dib);
    EXPECT_EQ(d.Row(0)[0], 0x00);
    EXPECT_EQ(d.Row(1)[0], 0xE7);
}

TEST(FillDibRect, UsesThePaletteEntryNearestTheColour) {
    OwnedBlock owned(Canvas(4, 2, 8));
    MemHandle dib = owned.handle;
    {
        LockedDib d(dib);
        // With entry 0 no longer black, the fill has to search the palette in the bitmap and
        // cannot rely on the default layout.
        for (int i = 0; i < 256; ++i) d.Palette()[i] = PaletteEntry{9, 9, 9, 0};
        d.Palette()[7] = PaletteEntry{0, 0, 0, 0};  // the only black
    }
    Rect all{0, 0, 4, 2};
    ASSERT_EQ(FillDibRect(&dib, &all, 0, 0, 0), kStatusOk);
    LockedDib d(dib);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(d.Get(x, y), 7u);
}

TEST(FillDibRect, RectanglesReachingOutsideAreClipped) {
    // The rectangle from INT32_MIN to INT32_MAX is 4294967295 wide, more than a signed 32-bit
    // number holds, so its edges need clipping before a width is taken. {10, 2, 40, 90} shrinks to
    // columns 10 and 11 of rows 2 and 3.
    const Rect rects[] = {{-5, -5, 2, 2}, {10, 2, 40, 90}, {-100, -100, 100, 100}, {INT32_MIN, 0, INT32_MAX, 1},
                          {2, 1, 30000, 2}};
    for (uint8_t bits : {uint8_t(1), uint8_t(4), uint8_t(8), uint8_t(24)}) {
        for (const Rect& r : rects) {
            OwnedBlock before(Patterned(12, 4, bits));
            OwnedBlock dib(Patterned(12, 4, bits));
            ASSERT_EQ(FillDibRect(&dib.handle, &r, 255, 255, 255), kStatusOk);
            LockedDib was(before.handle), is(dib.handle);
            // White in the cube is 36 * 5 + 6 * 5 + 5 = 215, the last entry before the black ones.
            uint32_t white = bits == 24 ? Rgb(255, 255, 255) : bits == 8 ? 215 : bits == 4 ? 15 : 1;
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 12; ++x) {
                    bool inside = x >= r.left && x < int64_t(r.right) && y >= r.top && y < r.bottom;
                    EXPECT_EQ(is.Get(x, y), inside ? white : was.Get(x, y)) << int(bits) << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(FillDibRect, RefusalsAndShortMemory) {
    OwnedBlock dib(Patterned(4, 4, 24));
    Rect zero{0, 0, 0, 0}, some{0, 0, 2, 2};
    // The all-zero rectangle is refused and not accepted as a fill of no pixels.
    EXPECT_EQ(FillDibRect(&dib.handle, &zero, 1, 1, 1), kStatusInvalid);
    EXPECT_EQ(FillDibRect(nullptr, &some, 1, 1, 1), kStatusInvalid);
    MemHandle none = 0;
    EXPECT_EQ(FillDibRect(&none, &some, 1, 1, 1), kStatusInvalid);

    if (!kCanInjectFailures) return;
    // The comparison bitmap is made before the failure is armed; otherwise its own allocation
    // would be the one to fail.
    OwnedBlock before(Patterned(4, 4, 24));
    FailNthAllocation(1);
    EXPECT_EQ(FillDibRect(&dib.handle, &some, 1, 1, 1), kStatusNoMemory);
    FailNthAllocation(0);
    LockedDib was(before.handle), is(dib.handle);
    // Equal pixels mean that a failed fill has written nothing, so the allocation has to come
    // before the first write.
    EXPECT_EQ(std::memcmp(DibPixels(was.header), DibPixels(is.header), was.header->imageSize), 0);
}

// The edits add up on one bitmap: spare stays at 255, and green is put back before the palette is
// shortened, so that only the count can cause the second refusal. The braces around an edit end
// its lock before IsGreyDib runs.
TEST(IsGreyDib, OnlyTheFullGreyRampCounts) {
    OwnedBlock og(Canvas(2, 2, 8, 1)), oc(Canvas(2, 2, 8)), o24(Canvas(2, 2, 24)), o1(Canvas(2, 2, 1));
    const MemHandle grey = og.handle, cube = oc.handle, colour = o24.handle, one = o1.handle;
    EXPECT_EQ(IsGreyDib(grey), 1);
    EXPECT_EQ(IsGreyDib(cube), 0);
    EXPECT_EQ(IsGreyDib(colour), 0);
    EXPECT_EQ(IsGreyDib(one), 0);
    EXPECT_EQ(IsGreyDib(0), 0);

    { LockedDib d(grey); d.Palette()[100].spare = 255; }
    EXPECT_EQ(IsGreyDib(grey), 1);  // the fourth byte is not looked at
    { LockedDib d(grey); d.Palette()[255].green = 254; }
    EXPECT_EQ(IsGreyDib(grey), 0);
    { LockedDib d(grey); d.Palette()[255].green = 255; d.header->coloursUsed = 16; }
    EXPECT_EQ(IsGreyDib(grey), 0);  // a short palette cannot hold the ramp
    { LockedDib d(grey); d.header->coloursUsed = 0; }
    EXPECT_EQ(IsGreyDib(grey), 1);  // 0 means the full 256
}

TEST(NearestColour, LowestIndexWinsAmongEquals) {
    PaletteEntry twoBlacks[8];
    for (auto& e : twoBlacks) e = PaletteEntry{50, 50, 50, 0};
    twoBlacks[0] = twoBlacks[7] = PaletteEntry{0, 0, 0, 0};
    EXPECT_EQ(FindNearestColour(0, 0, 0, twoBlacks, 8), 0u);

    PaletteEntry noBlack[6];
    for (auto& e : noBlack) e = PaletteEntry{90, 90, 90, 0};
    noBlack[3] = PaletteEntry{10, 0, 0, 0};  // blue 10
    noBlack[5] = PaletteEntry{0, 0, 10, 0};  // red 10: the same distance
    noBlack[4] = PaletteEntry{0, 11, 0, 0};
    // Entries 3 and 5 are both off by 10 in one channel, so the lower index wins; entry 4 is off
    // by 11 here and an exact match in the next check.
    EXPECT_EQ(FindNearestColour(0, 0, 0, noBlack, 6), 3u);
    EXPECT_EQ(FindNearestColour(0, 11, 0, noBlack, 6), 4u);

    // The differences are signed: an entry above the colour is as far as one below.
    PaletteEntry around[2] = {PaletteEntry{0, 0, 112, 0}, PaletteEntry{0, 0, 91, 0}};  // red 112, 91
    // 112 is 12 above and 91 is 9 below, so entry 1 wins. Once entry 0 is 108, only 8 above, it
    // wins instead.
    EXPECT_EQ(FindNearestColour(100, 0, 0, around, 2), 1u);
    around[0].red = 108;
    EXPECT_EQ(FindNearestColour(100, 0, 0, around, 2), 0u);
}

TEST(NearestColour, ByBitmap) {
    OwnedBlock oc(Canvas(1, 1, 8)), o24(Canvas(1, 1, 24)), o1(Canvas(1, 1, 1));
    const MemHandle cube = oc.handle, colour = o24.handle, one = o1.handle;
    EXPECT_EQ(NearestPaletteIndex(cube, 0, 0, 0), 0);
    EXPECT_EQ(NearestPaletteIndex(cube, 255, 255, 255), 215);
    // Green 160 is nearest to 153, level 3, red 100 to 102, level 2, and blue 30 to 51, level 1,
    // which makes 121.
    EXPECT_EQ(NearestPaletteIndex(cube, 100, 160, 30), 36 * 3 + 6 * 2 + 1);
    // 0xFFFF lies outside the range of palette indices and is the answer for a bitmap without a
    // palette.
    EXPECT_EQ(NearestPaletteIndex(colour, 0, 0, 0), 0xFFFF);
    EXPECT_EQ(NearestPaletteIndex(one, 200, 200, 200), 1);
    {
        // The search covers the colours-used entries only.
        LockedDib d(cube);
        d.header->coloursUsed = 2;
    }
    EXPECT_EQ(NearestPaletteIndex(cube, 255, 255, 255), 1);  // entry 1 is blue 51
    // The lock state is as it was.
    LockedDib d(cube);
    EXPECT_EQ(NearestPaletteIndex(cube, 0, 0, 0), 0);
    // The search ran while d held a lock, and it must not have upset that lock. The extra lock
    // taken here is paired with the UnlockBlock below, so that d can release its own afterwards.
    EXPECT_NE(LockBlock(cube), nullptr);
    UnlockBlock(cube);
}

}  // namespace
