// The host-facing half of the section build and the scan-line delivery,
// driven with bitmaps made here: the header record, the palette announcement,
// the order of the host calls, the saved position, close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/dib.h"
#include "filter/section.h"
#include "filter/vw_exports.h"
#include "host/host_output.h"
#include "tests/support/host_calls.h"
#include "tests/support/live_blocks.h"

namespace {

// Byte x of image row y (counted from the top) in the bitmaps made here.
uint8_t PatternByte(uint32_t y, uint32_t x) { return static_cast<uint8_t>(y * 40 + x * 3 + 1); }

// A bottom-up Dib whose palette entry i is (red 3i, green 2i+1, blue 255-i)
// and whose image row y holds PatternByte(y, x) in every byte, padding
// included.
MemHandle MakeDib(int32_t width, int32_t height, uint16_t bits, uint32_t coloursUsed) {
    // DibStride rounds a row up to whole 4-byte units: 2 pixels of 24 bits need 6 bytes and take
    // 8, and 7 pixels of 8 bits take 8.
    const uint64_t stride = DibStride(width, bits);
    MemHandle handle = AllocBlock(kBlockMovableZeroed, DibTotalBytes(width, height, bits, coloursUsed));
    // Callers get 0 for a failed allocation and pass it on unchecked; Install stops on it before
    // anything is announced.
    if (handle == 0) return 0;
    auto* info = LockAs<BitmapInfoHeader>(handle);
    info->headerSize = 40;
    info->width = width;
    info->height = height;
    info->planes = 1;
    info->bitCount = bits;
    info->imageSize = static_cast<uint32_t>(stride * height);
    info->coloursUsed = coloursUsed;
    PaletteEntry* palette = DibPalette(info);
    for (uint32_t i = 0; i < coloursUsed; ++i) {
        // Stored blue, green, red, then a fourth byte that is not part of the colour and is
        // non-zero so that it shows if it leaks into one. The casts wrap: entry 100 has red 300 -
        // 256 = 44, green 201, blue 155.
        palette[i] = {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(2 * i + 1), static_cast<uint8_t>(3 * i), 0x77};
    }
    uint8_t* pixels = DibPixels(info);
    for (int32_t y = 0; y < height; ++y) {
        // With height 3 and stride 8, image row 0 goes to offset 16 and row 2 to offset 0.
        uint8_t* row = pixels + static_cast<uint64_t>(height - 1 - y) * stride;  // bottom-up storage
        for (uint64_t x = 0; x < stride; ++x) row[x] = PatternByte(y, static_cast<uint32_t>(x));
    }
    UnlockBlock(handle);
    return handle;
}

// Goes through FillBitmapHeader, so the record carries the document's sizes, which need not be
// those of the bitmap installed with it. Metric 1 takes the resolution as it stands, giving 300 in
// both directions.
BitmapHeaderRecord HeaderFor(int32_t width, int32_t height, uint16_t bits) {
    PspDocument doc{};
    doc.width = width;
    doc.height = height;
    doc.bitDepth = bits;
    doc.resolution = 300;
    doc.resolutionMetric = 1;
    BitmapHeaderRecord record;
    FillBitmapHeader(&doc, &record);
    return record;
}

// Sets a block up in the order a host does: allocate, initialise, hand over the routines and the
// user values, open the stream. No section exists yet after that; a test adds one with Install and
// then reads rows with VwStreamRead.
struct Section : testing::Test {
    void SetUp() override {
        // Taken before the block is allocated, so TearDown's comparison covers the block itself as
        // well as the section bitmaps.
        baseline = LiveBlocks();
        block = VwAllocProc();
        ASSERT_NE(block, nullptr);
        uint32_t place;
        VwLocalUp(0, &place, block);
        for (int id : kHostOutputIds) VwSetSoRtn(id, HostOutputRoutine(id), block);
        uint32_t user1, user2;
        // The two user values stand for the address of host; the host routines receive them with a
        // call and find the context through them.
        ASSERT_TRUE(RegisterHostContext(&host, &user1, &user2));
        VwSetUser(user1, user2, block);
        OpenInfoRecord info;
        ASSERT_EQ(VwStreamOpen(0, kPspFileTypeId, 0, &info, block), kVwStatusOk);
    }
    void TearDown() override {
        // Closing comes before freeing because it is the close that releases the installed bitmap.
        // Tests that have already closed rely on a second close doing nothing.
        VwStreamClose(0, block);
        VwFreeProc(block);
        UnregisterHostContext(&host);
        EXPECT_EQ(LiveBlocks(), baseline);
    }
    // Announces and installs a Dib as VwStreamSection would.
    void Install(MemHandle dib, BitmapHeaderRecord record) {
        ASSERT_NE(dib, 0u);
        // The announcement comes first, so the host knows the header and palette before a row can
        // arrive. It works on Install's own copy of the record, and the caller's stays as it was.
        ASSERT_EQ(AnnounceSection(block, &record, dib), kStatusOk);
        // From here the section owns the bitmap: VwStreamClose frees it, and tests must not free
        // the handle themselves.
        ASSERT_EQ(InstallSection(block, dib), kStatusOk);
    }
    // The calls since the last look, as text.
    std::string TakeCalls() {
        std::string text = CallText(host.calls);
        // Clearing here makes the next text hold just the calls made after this one; tests also
        // call TakeCalls merely to drop the announcement.
        host.calls.clear();
        return text;
    }
    size_t baseline = 0;
    ProcBlock* block = nullptr;
    // Registered by address, so tests start afresh by assigning a new HostContext to it, which
    // keeps the address and the registration valid.
    HostContext host;
};

}  // namespace

// A non-zero greyscale gives kind 2 for depths above 1 and kind 4 for depths 1 and 0. Without it,
// depth 24 gives 32 and the other depths give 8, even depth 32.
TEST(BitmapHeader, ImageKindFollowsGreyAndDepth) {
    struct Case {
        uint32_t greyscale;
        uint16_t bitDepth;
        uint32_t kind;
    };
    const Case cases[] = {{1, 8, 2}, {1, 2, 2}, {1, 1, 4}, {1, 0, 4}, {7, 4, 2},
                          {0, 24, 32}, {0, 8, 8}, {0, 4, 8}, {0, 1, 8}, {0, 32, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("grey " + std::to_string(c.greyscale) + " depth " + std::to_string(c.bitDepth));
        PspDocument doc{};
        doc.width = 640;
        doc.height = 480;
        doc.bitDepth = c.bitDepth;
        doc.greyscale = c.greyscale;
        doc.resolution = 96.5;
        doc.resolutionMetric = 1;
        BitmapHeaderRecord record;
        // Filled with a non-zero byte first, so a field or reserved byte that FillBitmapHeader
        // leaves unwritten fails the checks below.
        std::memset(&record, 0xEE, sizeof record);
        FillBitmapHeader(&doc, &record);
        EXPECT_EQ(record.size, 52u);
        EXPECT_EQ(record.imageKind, c.kind);
        EXPECT_EQ(record.width, 640u);
        EXPECT_EQ(record.height, 480u);
        EXPECT_EQ(record.widthAgain, 640u);
        EXPECT_EQ(record.one, 1u);
        EXPECT_EQ(record.bitDepth, c.bitDepth);
        EXPECT_EQ(record.alsoOne, 1u);
        EXPECT_EQ(record.xResolution, 96u);
        EXPECT_EQ(record.yResolution, 96u);
        for (uint8_t byte : record.reserved) EXPECT_EQ(byte, 0);
    }
}

// Metric 1 is taken as it is, metric 2 is multiplied by 2.54, and any other metric gives 72. A
// result that is not finite also gives 72; a finite one is truncated toward zero and cut to its
// low 16 bits.
TEST(BitmapHeader, ResolutionInPixelsPerInch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double resolution;
        uint8_t metric;
        uint16_t expected;
    };
    const Case cases[] = {
        {28.35, 2, 72},           // 72.009 truncated
        {299.93, 2, 761},         // 761.82
        {299.9, 1, 299},
        {72.0, 1, 72},
        {0.99, 1, 0},
        {500.0, 0, 72},           // unknown units
        {500.0, 3, 72},
        {-0.5, 1, 0},             // truncated toward zero
        {-1.5, 1, 65535},         // -1 in 16 bits
        {-70000.7, 1, 61072},     // -70000 + 2 * 65536
        {65536.0 + 5.9, 1, 5},
        {4294967296.0 * 3 + 10.2, 1, 10},   // beyond 32 bits
        {1e300, 1, 0},            // a multiple of 65536
        {nan, 1, 72},
        {nan, 2, 72},
        {inf, 1, 72},
        {-inf, 2, 72},
        {1e308, 2, 72},           // the product overflows to infinity
        {nan, 0, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("resolution " + std::to_string(c.resolution) + " metric " + std::to_string(c.metric));
        EXPECT_EQ(ResolutionPixelsPerInch(c.resolution, c.metric), c.expected);
    }
    // Large finite values: the low 16 bits of the exact integer part, worked
    // out here in integer arithmetic.
    for (int64_t whole : {int64_t{1} << 40, (int64_t{1} << 52) + 12345, -(int64_t{1} << 45) - 3}) {
        // Going through uint64_t makes the negative case well defined: -(2^45) - 3 leaves 65533,
        // while 2^52 + 12345 leaves 12345. All three magnitudes lie below 2^53, so the conversion
        // to double is exact.
        const uint16_t expected = static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFF);
        EXPECT_EQ(ResolutionPixelsPerInch(static_cast<double>(whole), 1), expected) << whole;
    }
}

TEST_F(Section, PaletteIsAnnouncedAndPaddedWithBlack) {
    struct Case {
        uint16_t bits;
        uint32_t coloursUsed;
    };
    const Case cases[] = {{8, 200}, {8, 256}, {4, 16}, {4, 3}, {1, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " colours " + std::to_string(c.coloursUsed));
        host = HostContext{};
        Install(MakeDib(5, 2, c.bits, c.coloursUsed), HeaderFor(5, 2, c.bits));
        // The host gets as many entries as the depth can index, not as many as the bitmap has: 4
        // bits with 3 colours gives 16 entries, of which 3 to 15 are black.
        const uint32_t full = 1u << c.bits;
        std::string expected = "18 26 27";
        for (uint32_t i = 0; i < full; ++i) expected += " entry";
        expected += " 29";
        ASSERT_EQ(TakeCalls(), expected);
        // Fatal, because the loop below indexes the palette up to full.
        ASSERT_EQ(host.image.palette.size(), full);
        for (uint32_t i = 0; i < full; ++i) {
            const PaletteColour want = i < c.coloursUsed ? PaletteColour{uint8_t(3 * i), uint8_t(2 * i + 1), uint8_t(255 - i)}
                                                         : PaletteColour{0, 0, 0};
            EXPECT_EQ(host.image.palette[i], want) << "entry " << i;
        }
        // Releases this case's bitmap before the next Install puts another in its place.
        VwStreamClose(0, block);
    }
}

TEST_F(Section, ColourImageAnnouncesNoPalette) {
    Install(MakeDib(3, 2, 24, 0), HeaderFor(3, 2, 24));
    // Two calls and no more: a 24-bit image has no colour table, so the palette calls are left
    // out.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].id, kHostSectionKindId);
    EXPECT_EQ(host.calls[0].args, (std::vector<uint64_t>{4, 0, 0}));
    EXPECT_EQ(host.calls[1].id, kHostBitmapHeaderId);
    EXPECT_EQ(host.image.header.imageKind, 32u);
    EXPECT_FALSE(host.image.paletteStarted);
    // The user values given to VwSetUser must come back unchanged in both calls, or a host could
    // not tell which context a call belongs to.
    for (const HostCall& call : host.calls) {
        EXPECT_EQ(FindHostContext(call.user1, call.user2), &host);
    }
}

// The announced width and height must come from the bitmap, since a host sizes its buffers by
// them: a 10x8 document with a 4x3 bitmap announces 4x3. Depth, kind and resolution stay as the
// document gave them.
TEST_F(Section, HeaderRecordDescribesTheRowsDelivered) {
    struct Case {
        int32_t docWidth, docHeight, dibWidth, dibHeight;
    };
    // A lone layer can be smaller or larger than the canvas, or the same.
    const Case cases[] = {{10, 8, 4, 3}, {4, 3, 10, 8}, {6, 6, 6, 2}, {6, 6, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dibWidth) + "x" + std::to_string(c.dibHeight));
        host = HostContext{};
        BitmapHeaderRecord record = HeaderFor(c.docWidth, c.docHeight, 24);
        Install(MakeDib(c.dibWidth, c.dibHeight, 24, 0), record);
        const BitmapHeaderRecord& got = host.image.header;
        EXPECT_EQ(got.width, uint32_t(c.dibWidth));
        EXPECT_EQ(got.height, uint32_t(c.dibHeight));
        EXPECT_EQ(got.widthAgain, uint32_t(c.dibWidth));
        EXPECT_EQ(got.bitDepth, 24u);
        EXPECT_EQ(got.imageKind, 32u);
        EXPECT_EQ(got.xResolution, 300u);
        VwStreamRead(0, block);
        EXPECT_TRUE(host.image.problem.empty()) << host.image.problem;
        EXPECT_EQ(host.image.rowsKept, uint32_t(c.dibHeight));
        VwStreamClose(0, block);
    }
}

TEST_F(Section, HostAnsweringZeroGetsEveryRowInOneRead) {
    for (int32_t height : {1, 3}) {
        SCOPED_TRACE("height " + std::to_string(height));
        host = HostContext{};
        host.policy = kNotifyAllInOneRead;
        Install(MakeDib(7, height, 8, 256), HeaderFor(7, height, 8));
        TakeCalls();
        EXPECT_EQ(VwStreamRead(0, block), 0);
        // A notice follows each row: 8 while more rows remain, 2 after the last. With height 1 the
        // first row is also the last, so no 8 is sent.
        EXPECT_EQ(TakeCalls(), height == 1 ? "row notify2" : "row notify8 row notify8 row notify2");
        // Rows arrive top row first, a full stride each.
        ASSERT_EQ(host.image.stride, 8u);
        ASSERT_EQ(host.image.rowsKept, uint32_t(height));
        for (int32_t y = 0; y < height; ++y) {
            // Runs over all 8 bytes although the image is 7 pixels wide; MakeDib patterned the
            // padding byte too.
            for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(host.image.Row(y)[x], PatternByte(y, x)) << y << "," << x;
        }
        VwStreamClose(0, block);
    }
}

TEST_F(Section, HostAnsweringOneGetsOneRowPerRead) {
    host.policy = kNotifyRowPerRead;
    MemHandle dib = MakeDib(2, 3, 24, 0);
    Install(dib, HeaderFor(2, 3, 24));
    TakeCalls();
    std::vector<uint64_t> pointers;
    // Three reads use up the three rows, the third already carrying the end notice. Further reads
    // deliver no row and repeat that notice.
    for (const char* expected : {"row notify8", "row notify8", "row notify2", "notify2", "notify2"}) {
        EXPECT_EQ(VwStreamRead(0, block), 0);
        for (const HostCall& call : host.calls) {
            // The first argument is the row's address inside the bitmap; it is collected before
            // TakeCalls clears the list.
            if (call.id == kHostScanLineId) pointers.push_back(call.args[0]);
        }
        EXPECT_EQ(TakeCalls(), expected);
    }
    // The last row delivered is the first in memory; each before it lies one
    // stride above.
    auto* info = static_cast<BitmapInfoHeader*>(LockBlock(dib));
    // The section keeps its own lock between calls, so this extra lock yields the same address the
    // rows were delivered from.
    const uint64_t firstInMemory = reinterpret_cast<uintptr_t>(DibPixels(info));
    UnlockBlock(dib);
    ASSERT_EQ(pointers.size(), 3u);
    EXPECT_EQ(pointers[2], firstInMemory);
    EXPECT_EQ(pointers[1], firstInMemory + 8);
    EXPECT_EQ(pointers[0], firstInMemory + 16);
    EXPECT_EQ(Copy(block->rowsLeft), 0);
}

TEST_F(Section, RestoredPositionRepeatsRowsAndPositionRoutineChangesNothing) {
    host.policy = kNotifyRowPerRead;
    Install(MakeDib(4, 4, 8, 256), HeaderFor(4, 4, 8));
    VwStreamRead(0, block);  // row 0
    uint8_t saved[kVwSavedPositionSize];
    // Saved after row 0, so the position points at row 1.
    VwGetData(saved, block);
    VwStreamRead(0, block);  // row 1
    // The position routine, called as hosts call it, with arguments.
    auto position = reinterpret_cast<uint16_t(VW_CALL*)(uintptr_t, uint32_t, ProcBlock*)>(NoOpRoutine());
    EXPECT_EQ(position(0, 2, block), 0);
    VwStreamRead(0, block);  // row 2
    VwSetData(saved, block);
    // Restoring a position does not announce the section again, so the emptied image gets its
    // header and stride by hand: 4 pixels of 8 bits make 4 bytes.
    host.image = HostImage{};
    host.image.haveHeader = true;
    host.image.header = HeaderFor(4, 4, 8);
    host.image.stride = 4;
    host.calls.clear();
    VwStreamRead(0, block);  // row 1 again
    VwStreamRead(0, block);  // row 2
    VwStreamRead(0, block);  // row 3, the last
    // The count of rows left is restored along with the row, so the end notice still falls on row
    // 3.
    EXPECT_EQ(TakeCalls(), "row notify8 row notify8 row notify2");
    ASSERT_EQ(host.image.rowsKept, 3u);
    // Kept row i is image row i + 1, whose first bytes are 41, 81 and 121.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(host.image.Row(i)[0], PatternByte(i + 1, 0)) << i;
}

TEST_F(Section, CloseReleasesTheBitmapOnceAndReadAfterItSendsOnlyTheEnd) {
    Install(MakeDib(2, 2, 1, 2), HeaderFor(2, 2, 1));
    EXPECT_EQ(LiveBlocks(), baseline + 2);  // the block and the section bitmap
    EXPECT_EQ(BlockLockCount(block->sectionDib), 1);  // locked between calls
    EXPECT_EQ(VwStreamClose(0, block), 0);
    EXPECT_EQ(Copy(block->sectionDib), 0u);
    EXPECT_EQ(Copy(block->rowPointer), nullptr);
    EXPECT_EQ(LiveBlocks(), baseline + 1);
    // The first close cleared the handle, so this one finds nothing to free and the block count
    // stays put.
    EXPECT_EQ(VwStreamClose(0, block), 0);
    EXPECT_EQ(LiveBlocks(), baseline + 1);
    TakeCalls();
    // With the bitmap gone no row is left, and the read must not touch the old row address.
    VwStreamRead(0, block);
    EXPECT_EQ(TakeCalls(), "notify2");
}

TEST_F(Section, ReadBeforeAnySectionSendsOnlyTheEnd) {
    VwStreamRead(0, block);
    EXPECT_EQ(TakeCalls(), "notify2");
}

TEST_F(Section, HostWithoutNotifyRoutineGetsOneRowPerRead) {
    // Without a routine there is no answer to ask for all rows at once, so a read stops after one
    // row, and no notice is recorded.
    VwSetSoRtn(kHostNotifyId, nullptr, block);  // back to the no-op
    Install(MakeDib(2, 2, 24, 0), HeaderFor(2, 2, 24));
    TakeCalls();
    VwStreamRead(0, block);
    EXPECT_EQ(TakeCalls(), "row");
    VwStreamRead(0, block);
    EXPECT_EQ(TakeCalls(), "row");
    VwStreamRead(0, block);  // returns although nobody answers the end notice
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(Copy(block->rowsLeft), 0);
}
