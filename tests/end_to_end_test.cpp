// Whole files through the filter as a host drives it: the shared library
// loaded by the host loader, files made with the PSP writer, the header
// record, palette and rows the host receives, and the order of every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/corpus_files.h"
#include "filter/proc_block.h"
#include "host/filter_loader.h"
#include "host/host_stream.h"
#include "tests/support/host_calls.h"
#include "tests/support/live_blocks.h"
#include "tools/writer/psp_writer.h"

namespace {

// Test pictures: pixel (x, y) of the 24-bit one is red 10x+1, green 20y+2,
// blue 30+x+y; of the index and grey ones, (x + 2y) limited to the depth.
uint8_t RedAt(int x, int) { return static_cast<uint8_t>(10 * x + 1); }
// Varies with the row alone while RedAt varies with the column alone, so swapped axes or swapped
// colour bytes give a different picture.
uint8_t GreenAt(int, int y) { return static_cast<uint8_t>(20 * y + 2); }
uint8_t BlueAt(int x, int y) { return static_cast<uint8_t>(30 + x + y); }
// The remainder keeps the value inside the depth: at 4 bits pixel (8, 2) is 12 and pixel (8, 5)
// wraps from 18 to 2. At 1 bit the 2y term drops out, leaving columns that alternate 0 and 1 and
// rows that are all alike.
uint8_t IndexAt(int x, int y, int bits) { return static_cast<uint8_t>((x + 2 * y) % (1 << bits)); }

// Builds one layer covering rect. The pixel functions are given coordinates counted from the
// layer's own corner, not the canvas, so moving the rectangle leaves the pixels as they were and
// ExpectedRow can be used for offset layers too.
pspw::Layer LayerWithPixels(pspw::Rect rect, int bits) {
    const int w = rect.Width(), h = rect.Height();
    pspw::Layer layer = pspw::MakeLayer(rect);
    pspw::Bytes values;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A 24-bit pixel adds three bytes in the order red, green, blue; at the lower depths
            // each pixel adds one whole byte, which PackedChannel later packs.
            if (bits == 24) {
                values.push_back(RedAt(x, y));
                values.push_back(GreenAt(x, y));
                values.push_back(BlueAt(x, y));
            } else {
                values.push_back(IndexAt(x, y, bits));
            }
        }
    }
    if (bits == 24) {
        layer.channels = pspw::RgbChannels(w, h, values);
    } else if (bits == 8) {
        layer.channels = {pspw::ByteChannel(w, h, values)};
    } else {
        layer.channels = {pspw::PackedChannel(w, h, bits, values)};
    }
    return layer;
}

// Palette entry i of the palette documents: red 255-i, green i, blue 7i.
std::vector<pspw::PaletteEntry> TestPalette(int count) {
    std::vector<pspw::PaletteEntry> entries;
    for (int i = 0; i < count; ++i) {
        pspw::PaletteEntry e;
        // The casts keep the low eight bits, which matters for blue from entry 37 on: 7 * 37 = 259
        // is stored as 3. The test that checks the palette computes its colours with the same
        // wrap.
        e.red = static_cast<uint8_t>(255 - i);
        e.green = static_cast<uint8_t>(i);
        e.blue = static_cast<uint8_t>(7 * i);
        entries.push_back(e);
    }
    return entries;
}

// Makes a document whose only layer fills the canvas exactly, so the size delivered is the canvas
// size as well as the layer size.
pspw::Document SingleLayerDocument(int width, int height, int bits, bool grey, uint16_t compression) {
    pspw::Document doc;
    doc.width = width;
    doc.height = height;
    doc.bitDepth = static_cast<uint16_t>(bits);
    doc.greyscale = grey ? 1 : 0;
    doc.compression = compression;
    // Only index pictures carry a palette, with one entry for each value the depth can hold: 2, 16
    // or 256. Grey documents are written without one, and the colours the host then receives are
    // the filter's own.
    if (bits < 24 && !grey) doc.palette = TestPalette(1 << bits);
    doc.layers.push_back(LayerWithPixels({0, 0, width, height}, bits));
    return doc;
}

// Row y of the delivered bitmap as the rules make it: the Dib stride, pixels
// packed most significant bits first, 24-bit as blue, green, red; padding
// bytes are the fill of the layer bitmap (255 at 24 bits) or the channel's
// own zero padding.
std::vector<uint8_t> ExpectedRow(int width, int y, int bits) {
    // Rows are rounded up to whole 32-bit words. Nine pixels at 24 bits are 216 bits, giving 7
    // words or 28 bytes, of which the last is padding; nine pixels at 1 bit still take 4 bytes.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    std::vector<uint8_t> row(stride, bits == 24 ? 255 : 0);
    for (int x = 0; x < width; ++x) {
        if (bits == 24) {
            row[3 * x] = BlueAt(x, y);
            row[3 * x + 1] = GreenAt(x, y);
            row[3 * x + 2] = RedAt(x, y);
        } else {
            const int perByte = 8 / bits;
            // The leftmost pixel goes into the highest bits: at 4 bits x = 0 shifts by 4 and x = 1
            // by 0; at 1 bit x = 8 starts the second byte with a shift of 7. At 8 bits the shift
            // is 0. The OR relies on the row having started as zeros.
            const int shift = 8 - bits * (x % perByte + 1);
            row[x / perByte] |= static_cast<uint8_t>(IndexAt(x, y, bits) << shift);
        }
    }
    return row;
}

// Joins n copies with single spaces and none at either end, to match the form of CallText; n = 0
// gives an empty string.
std::string Repeat(const std::string& word, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += (i ? " " : "") + word;
    return text;
}

// Loads the filter afresh for each test and checks that the test leaves as many live blocks as it
// found. Sessions and streams are locals of the test body, so they are gone before TearDown
// counts.
struct EndToEnd : testing::Test {
    void SetUp() override {
        // Counted before the library is loaded, so a block made by loading and kept after
        // unloading would show up as a leak.
        baseline = LiveBlocks();
        std::string error;
        // A fatal failure here makes the test framework skip the test body, so no test drives a
        // library that did not load.
        ASSERT_TRUE(LoadFilterLibrary(PSP_FILTER_PATH, &lib, &error)) << error;
    }
    void TearDown() override {
        // Unloading has to come before the count, since the comparison is with the state before
        // loading.
        UnloadFilterLibrary(&lib);
        EXPECT_EQ(LiveBlocks(), baseline);
    }
    // Runs one complete decode over a file held in memory. The result is returned, not asserted,
    // so the caller decides whether failure is fatal; calls and error may be left null when the
    // caller has no use for them.
    bool Decode(const pspw::Bytes& file, HostImage* image, std::vector<HostCall>* calls = nullptr,
                NotifyPolicy policy = kNotifyAllInOneRead, std::string* error = nullptr) {
        HostStream* stream = OpenMemoryStream(file);
        std::string why;
        const bool ok = DecodeWithFilter(lib, stream, image, &why, policy, calls);
        // Closed whether or not the decode worked, so that a failed file does not leave its stream
        // open.
        CloseHostStream(stream);
        if (error != nullptr) *error = why;
        return ok;
    }
    size_t baseline = 0;
    FilterLibrary lib;
};

// A session opened step by step, for the tests that need the filter's
// entries one by one.
struct SteppedSession {
    // A constructor cannot report failure to the test, so the outcome is kept in began, which each
    // test asserts before using the session. The host's policy is set first, so it is in place
    // before the filter can make a call. Calls made later through the session are recorded in
    // host.
    SteppedSession(const FilterLibrary& lib, const pspw::Bytes& file, NotifyPolicy policy) {
        host.policy = policy;
        std::string error;
        began = BeginSession(lib, &host, &session, &error);
        stream = OpenMemoryStream(file);
    }
    ~SteppedSession() {
        // A session that did not begin must not be ended. The stream was opened either way and is
        // closed after the session that may have been reading it.
        if (began) EndSession(&session);
        CloseHostStream(stream);
    }
    HostContext host;
    FilterSession session;
    HostStream* stream = nullptr;
    bool began = false;
};

}  // namespace

// Decodes every pairing of six pixel kinds with three compressions, 18 files in all, and expects
// the same picture whatever the compression. The width of 9 leaves padding in the rows at every
// depth, and a partly filled byte at 4 bits and 1 bit.
TEST_F(EndToEnd, SingleLayerFilesAtEveryDepthAndCompression) {
    struct Case {
        int bits;
        bool grey;
        uint32_t kind;
    };
    // The expected kind depends on more than the depth: palette pictures give 8 at 8, 4 and 1 bits
    // alike, while grey gives 2 at 8 bits and 4 at 1 bit.
    const Case cases[] = {{24, false, 32}, {8, true, 2}, {8, false, 8}, {4, false, 8}, {1, false, 8}, {1, true, 4}};
    const int width = 9, height = 3;
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("bits " + std::to_string(c.bits) + (c.grey ? " grey" : "") + " compression " +
                         std::to_string(compression));
            HostImage image;
            std::vector<HostCall> calls;
            std::string error;
            ASSERT_TRUE(Decode(pspw::WritePsp(SingleLayerDocument(width, height, c.bits, c.grey, compression)), &image,
                               &calls, kNotifyAllInOneRead, &error))
                << error;
            const BitmapHeaderRecord& h = image.header;
            EXPECT_EQ(h.size, 52u);
            EXPECT_EQ(h.imageKind, c.kind);
            EXPECT_EQ(h.width, uint32_t(width));
            EXPECT_EQ(h.height, uint32_t(height));
            EXPECT_EQ(h.widthAgain, uint32_t(width));
            EXPECT_EQ(h.one, 1u);
            EXPECT_EQ(h.bitDepth, uint32_t(c.bits));
            EXPECT_EQ(h.alsoOne, 1u);
            EXPECT_EQ(image.sectionKind, 4u);

            // The palette: the file's, the grey ramp of a grey 8-bit layer,
            // or black and white for a 1-bit grey layer.
            const size_t entries = c.bits == 24 ? 0 : size_t{1} << c.bits;
            // Fatal, because the loop below indexes the palette up to this count.
            ASSERT_EQ(image.palette.size(), entries);
            for (size_t i = 0; i < entries; ++i) {
                PaletteColour want;
                if (!c.grey) {
                    want = {uint8_t(255 - i), uint8_t(i), uint8_t(7 * i)};
                } else {
                    // A 1-bit grey picture has the two levels 0 and 255; at 8 bits entry i is
                    // simply level i.
                    const uint8_t level = c.bits == 1 ? uint8_t(i * 255) : uint8_t(i);
                    want = {level, level, level};
                }
                EXPECT_EQ(image.palette[i], want) << "entry " << i;
            }
            ASSERT_EQ(image.rowsKept, uint32_t(height));
            for (int y = 0; y < height; ++y) {
                const std::vector<uint8_t> want = ExpectedRow(width, y, c.bits);
                // Checked before the comparison, which takes image.stride bytes from the row
                // pointer.
                ASSERT_EQ(image.stride, want.size());
                EXPECT_EQ(std::vector<uint8_t>(image.Row(y), image.Row(y) + image.stride), want) << "row " << y;
            }
            // Only pictures with a palette have calls 27 and 29, and the entries come between
            // them: at 1 bit the text is "18 26 27 entry entry 29".
            const std::string announce = c.bits == 24 ? "18 26" : "18 26 27 " + Repeat("entry", entries) + " 29";
            // Under this policy a single read delivers the whole picture. Each row is followed by
            // a notification, with code 8 while more rows remain and code 2 after the last.
            EXPECT_EQ(CallText(calls), announce + " row notify8 row notify8 row notify2");
        }
    }
}

TEST_F(EndToEnd, ResolutionByUnit) {
    struct Case {
        double resolution;
        uint8_t metric;
        uint32_t perInch;
    };
    // Unit 1 is taken as it stands and unit 2 is multiplied by 2.54; both drop the fraction. Thus
    // 299.9 gives 299, 28.35 gives 72 from 72.009, and 299.93 gives 761 from 761.82, not 762.
    // Units 0 and 5 give 72 whatever the stored number, here 300.
    const Case cases[] = {{299.9, 1, 299}, {28.35, 2, 72}, {299.93, 2, 761}, {300, 0, 72}, {300, 5, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + " unit " + std::to_string(c.metric));
        pspw::Document doc = SingleLayerDocument(2, 2, 24, false, pspw::kCompressionNone);
        doc.resolution = c.resolution;
        doc.resolutionMetric = c.metric;
        HostImage image;
        ASSERT_TRUE(Decode(pspw::WritePsp(doc), &image));
        EXPECT_EQ(image.header.xResolution, c.perInch);
        EXPECT_EQ(image.header.yResolution, c.perInch);
    }
}

TEST_F(EndToEnd, LoneOffsetLayerIsDeliveredAtItsOwnSize) {
    struct Case {
        int canvasWidth, canvasHeight;
        pspw::Rect rect;
    };
    // In turn: a 4x3 layer well inside the canvas, an 8x8 layer reaching past the canvas on all
    // sides, and a 6x5 layer taller than its canvas. In each case the layer's full rectangle is
    // expected, neither clipped to the canvas nor padded out to it.
    const Case cases[] = {{20, 20, {10, 5, 14, 8}}, {3, 3, {-2, -2, 6, 6}}, {6, 2, {0, 0, 6, 5}}};
    for (const Case& c : cases) {
        const int w = c.rect.Width(), h = c.rect.Height();
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        pspw::Document doc;
        doc.width = c.canvasWidth;
        doc.height = c.canvasHeight;
        doc.layers.push_back(LayerWithPixels(c.rect, 24));
        HostImage image;
        std::string error;
        ASSERT_TRUE(Decode(pspw::WritePsp(doc), &image, nullptr, kNotifyAllInOneRead, &error)) << error;
        EXPECT_EQ(image.header.width, uint32_t(w));
        EXPECT_EQ(image.header.height, uint32_t(h));
        EXPECT_EQ(image.header.widthAgain, uint32_t(w));
        EXPECT_EQ(image.header.bitDepth, 24u);
        ASSERT_EQ(image.rowsKept, uint32_t(h));
        for (int y = 0; y < h; ++y) {
            const std::vector<uint8_t> want = ExpectedRow(w, y, 24);
            EXPECT_EQ(std::vector<uint8_t>(image.Row(y), image.Row(y) + image.stride), want) << "row " << y;
        }
    }
}

// Compares the two ways a host can answer notifications: carrying on within one read, or returning
// after each row. The rows and codes are the same in both; only their division among reads
// differs. Height 1 covers the case where the first row is also the last.
TEST_F(EndToEnd, CallSequencesForBothHostAnswers) {
    for (int height : {1, 3}) {
        SCOPED_TRACE("height " + std::to_string(height));
        const pspw::Bytes file = pspw::WritePsp(SingleLayerDocument(2, height, 24, false, pspw::kCompressionRle));

        std::vector<HostCall> calls;
        HostImage image;
        ASSERT_TRUE(Decode(file, &image, &calls, kNotifyAllInOneRead));
        EXPECT_EQ(CallText(calls), height == 1 ? "18 26 row notify2" : "18 26 row notify8 row notify8 row notify2");
        ASSERT_GE(calls.size(), 2u);
        // The first call is 18, and its first argument is the section kind that the depth test
        // finds in image.sectionKind.
        EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{4, 0, 0}));
        for (const HostCall& call : calls) {
            if (call.id == kHostNotifyId) {
                EXPECT_EQ(call.args[1], 0u);
            }
        }

        // Answering 1 to everything: one row per read, then code 2 alone.
        SteppedSession s(lib, file, kNotifyRowPerRead);
        ASSERT_TRUE(s.began);
        ASSERT_EQ(SessionOpen(&s.session), kVwStatusOk);
        ASSERT_EQ(SessionSection(&s.session, s.stream), kVwStatusOk);
        EXPECT_EQ(CallText(s.host.calls), "18 26");
        std::vector<std::string> perRead;
        // One read more than there are rows. With height 3, reads 0 and 1 give a row and code 8,
        // read 2 gives the last row and code 2, and read 3 gives code 2 without a row.
        for (int i = 0; i < height + 1; ++i) {
            // Cleared before each read, so every text in perRead holds the calls of that read
            // alone.
            s.host.calls.clear();
            EXPECT_EQ(SessionRead(&s.session), 0);
            perRead.push_back(CallText(s.host.calls));
        }
        for (int i = 0; i < height - 1; ++i) EXPECT_EQ(perRead[i], "row notify8") << "read " << i;
        EXPECT_EQ(perRead[height - 1], "row notify2");
        EXPECT_EQ(perRead[height], "notify2");
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(std::vector<uint8_t>(s.host.image.Row(y), s.host.image.Row(y) + s.host.image.stride),
                      ExpectedRow(2, y, 24));
        }
        EXPECT_EQ(SessionClose(&s.session), 0);
    }
}

// Checks that the position saved by the get-data entry brings the filter back to the same row, and
// that the stream seek and tell entries report success without doing anything. One row per read
// lets the test stop between rows.
TEST_F(EndToEnd, SavedPositionRepeatsRowsAndPositionRoutineChangesNothing) {
    const pspw::Bytes file = pspw::WritePsp(SingleLayerDocument(3, 4, 8, true, pspw::kCompressionLz77));
    SteppedSession s(lib, file, kNotifyRowPerRead);
    ASSERT_TRUE(s.began);
    ASSERT_EQ(SessionOpen(&s.session), kVwStatusOk);
    ASSERT_EQ(SessionSection(&s.session, s.stream), kVwStatusOk);
    SessionRead(&s.session);  // row 0
    uint8_t saved[kVwSavedPositionSize];
    // Taken after row 0 has been delivered, so the saved position names row 1 as the next. The
    // buffer belongs to the caller and must hold kVwSavedPositionSize bytes.
    FilterEntry<VwGetDataFn>(lib, kVwEntryGetData)(saved, s.session.block);
    SessionRead(&s.session);  // row 1
    // The table holds untyped entries, so the signature and calling convention written here must
    // agree with the library's; the compiler cannot check them.
    auto seek = reinterpret_cast<uint16_t(VW_CALL*)(uintptr_t, uint32_t, int32_t, ProcBlock*)>(lib.table[kVwEntryStreamSeek]);
    auto tell = reinterpret_cast<uint16_t(VW_CALL*)(uintptr_t, uint32_t*, ProcBlock*)>(lib.table[kVwEntryStreamTell]);
    // A marker value: tell returns 0, yet the variable must still hold this afterwards, which
    // shows that nothing was written to it.
    uint32_t position = 0xABCD;
    EXPECT_EQ(seek(0, 0, 0, s.session.block), 0);
    EXPECT_EQ(tell(0, &position, s.session.block), 0);
    EXPECT_EQ(position, 0xABCDu);
    SessionRead(&s.session);  // row 2 still follows
    FilterEntry<VwSetDataFn>(lib, kVwEntrySetData)(saved, s.session.block);
    // Drops the calls of rows 0 to 2, leaving only those made after the position was restored.
    s.host.calls.clear();
    for (int i = 0; i < 3; ++i) SessionRead(&s.session);  // rows 1, 2, 3
    std::vector<uint8_t> firstBytes;
    for (const HostCall& call : s.host.calls) {
        // The first argument of a row call is the row's address. The first bytes of rows 1, 2 and
        // 3 are 2, 4 and 6, so a repeated or skipped row would be seen.
        if (call.id == kHostScanLineId) firstBytes.push_back(reinterpret_cast<const uint8_t*>(call.args[0])[0]);
    }
    EXPECT_EQ(CallText(s.host.calls), "row notify8 row notify8 row notify2");
    // The rows handed over, read while the bitmap is still locked (the host
    // keeps no more rows than the height, so repeats are not in its image).
    EXPECT_EQ(firstBytes, (std::vector<uint8_t>{IndexAt(0, 1, 8), IndexAt(0, 2, 8), IndexAt(0, 3, 8)}));
    SessionClose(&s.session);
}

// Covers three ways the section build can fail: data that is not a PSP file, a file cut short, and
// an empty one. The host must hear nothing, the build must give back its blocks, and later calls
// on the session must still return.
TEST_F(EndToEnd, FailedBuildAnnouncesNothingAndCloseDoesNothing) {
    pspw::Bytes truncated = pspw::WritePsp(SingleLayerDocument(4, 4, 24, false, pspw::kCompressionNone));
    // The layer holds 48 bytes of uncompressed colour at the end of a well-formed file, so the
    // start reads normally and the data runs out late in the build.
    truncated.resize(truncated.size() - 10);
    const pspw::Bytes inputs[] = {pspw::Bytes{'n', 'o', 't', ' ', 'P', 'S', 'P'}, truncated, pspw::Bytes{}};
    for (const pspw::Bytes& file : inputs) {
        SCOPED_TRACE("input of " + std::to_string(file.size()) + " bytes");
        SteppedSession s(lib, file, kNotifyAllInOneRead);
        ASSERT_TRUE(s.began);
        ASSERT_EQ(SessionOpen(&s.session), kVwStatusOk);
        // Counted after the open, because the block made for the open stays alive until the
        // session ends; only what the section adds is under test.
        const size_t live = LiveBlocks();
        EXPECT_EQ(SessionSection(&s.session, s.stream), kVwStatusFailed);
        EXPECT_EQ(CallText(s.host.calls), "");
        EXPECT_EQ(LiveBlocks(), live);
        const ProcBlock* block = s.session.block;  // same layout as the library's
        const MemHandle sectionDib = block->sectionDib;  // copied: the block is packed
        // Also copied into a local: the test macros take their arguments by reference, which a
        // field of a packed structure may not be aligned for.
        const uint8_t* rowPointer = block->rowPointer;
        EXPECT_EQ(sectionDib, 0u);
        EXPECT_EQ(rowPointer, nullptr);
        EXPECT_EQ(SessionClose(&s.session), 0);
        EXPECT_EQ(LiveBlocks(), live);
        // Reading with no section built delivers no row and just reports the end, so a host that
        // ignores the failure does not wait for more.
        SessionRead(&s.session);
        EXPECT_EQ(CallText(s.host.calls), "notify2");
    }
}

// A refused file type leaves the session without a usable section, yet the same session can be
// opened again with the accepted type. The exact block counts show that the refused attempt left
// nothing behind.
TEST_F(EndToEnd, RefusedFileTypeAndSessionLeaveNoBlocks) {
    const pspw::Bytes file = pspw::WritePsp(SingleLayerDocument(2, 2, 8, true, pspw::kCompressionNone));
    SteppedSession s(lib, file, kNotifyAllInOneRead);
    ASSERT_TRUE(s.began);
    OpenInfoRecord info{};
    EXPECT_EQ(SessionOpen(&s.session, 1594, &info), kVwStatusTypeRefused);
    EXPECT_EQ(SessionSection(&s.session, s.stream), kVwStatusFailed);
    EXPECT_EQ(CallText(s.host.calls), "");
    EXPECT_EQ(SessionOpen(&s.session, kPspFileTypeId, &info), kVwStatusOk);
    EXPECT_STREQ(info.formatName, "Paint Shop Pro Format");
    EXPECT_EQ(SessionSection(&s.session, s.stream), kVwStatusOk);
    EXPECT_EQ(LiveBlocks(), baseline + 2);  // the per-open block and the section bitmap
    SessionClose(&s.session);
    // Closing frees the section bitmap only. The per-open block goes later, and TearDown checks
    // that it has.
    EXPECT_EQ(LiveBlocks(), baseline + 1);
}

// The real files of format 3.0 hold one picture in each compression; an
// independent decoder's pixels of it are kept beside them.
TEST_F(EndToEnd, CorpusFilesMatchTheirExpectedPicture) {
    const VersionThreeCorpus corpus = FindVersionThreeCorpus(PSP_CORPUS_DIR);
    SKIP_OR_FAIL_WITHOUT_CORPUS(!corpus.files.empty(), std::string(PSP_CORPUS_DIR) + "/v3");
    FILE* ppm = std::fopen(corpus.expectedPicture.c_str(), "rb");
    ASSERT_NE(ppm, nullptr);
    int width = 0, height = 0, maxValue = 0;
    const int fields = std::fscanf(ppm, "P6 %d %d %d", &width, &height, &maxValue);
    std::fgetc(ppm);  // the single white space before the pixels
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 3);
    const size_t got = std::fread(expected.data(), 1, expected.size(), ppm);
    std::fclose(ppm);
    // Checked only after the file is closed, since a fatal check returns from the test at once and
    // would leave it open.
    ASSERT_EQ(fields, 3);
    ASSERT_EQ(got, expected.size());

    for (const std::string& path : corpus.files) {
        SCOPED_TRACE(path);
        HostStream* stream = OpenFileStream(path.c_str());
        ASSERT_NE(stream, nullptr);
        HostImage image;
        std::string error;
        const bool ok = DecodeWithFilter(lib, stream, &image, &error);
        // Closed ahead of the fatal check on ok for the same reason.
        CloseHostStream(stream);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(image.header.width, uint32_t(width));
        EXPECT_EQ(image.header.height, uint32_t(height));
        EXPECT_EQ(image.header.bitDepth, 24u);
        EXPECT_EQ(image.header.xResolution, 761u);  // 299.93 per centimetre
        // Counted rather than asserted pixel by pixel, so a wrong picture gives one failure per
        // file with its extent.
        size_t mismatches = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = image.Row(y);
            for (int x = 0; x < width; ++x) {
                // The expected picture is packed red, green, blue without row padding, while the
                // delivered rows are blue, green, red and padded; hence the separate row pointer
                // and the reversed byte order in the comparison.
                const uint8_t* want = &expected[(static_cast<size_t>(y) * width + x) * 3];
                if (row[3 * x + 2] != want[0] || row[3 * x + 1] != want[1] || row[3 * x] != want[2]) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Whichever block allocation of the section build fails, the section fails
// without announcing anything and leaves no block behind; once none fails
// the image arrives whole.
TEST_F(EndToEnd, SectionBuildSurvivesEveryFailedAllocation) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    pspw::Document doc = SingleLayerDocument(5, 3, 8, false, pspw::kCompressionLz77);
    doc.layers.push_back(LayerWithPixels({1, 1, 4, 3}, 8));  // two layers: the full composite
    const pspw::Bytes file = pspw::WritePsp(doc);
    bool succeeded = false;
    // Each pass fails one later allocation in a fresh session. Once n exceeds the number of
    // allocations the build makes, nothing fails and the loop ends; the limit of 200 stops it if
    // the build does not succeed at all.
    for (uint64_t n = 1; n < 200 && !succeeded; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        SteppedSession s(lib, file, kNotifyAllInOneRead);
        ASSERT_TRUE(s.began);
        ASSERT_EQ(SessionOpen(&s.session), kVwStatusOk);
        const size_t live = LiveBlocks();
        // Set only around the section build, so that opening the session is unaffected, and
        // cleared straight after so that later allocations are not made to fail.
        FailNthAllocation(n);
        const uint16_t status = SessionSection(&s.session, s.stream);
        FailNthAllocation(0);
        if (status == kVwStatusOk) {
            succeeded = true;
            // One read is enough, as this policy takes all three rows in it.
            SessionRead(&s.session);
            EXPECT_EQ(s.host.image.rowsKept, 3u);
            EXPECT_TRUE(s.host.image.done);
        } else {
            EXPECT_EQ(status, kVwStatusFailed);
            EXPECT_EQ(CallText(s.host.calls), "");
            EXPECT_EQ(LiveBlocks(), live);
        }
        SessionClose(&s.session);
        // Holds for both outcomes: after a success closing must free the section bitmap, and after
        // a failure it must find nothing to free.
        EXPECT_EQ(LiveBlocks(), live);
    }
    // Without this the test would pass even if every one of the passes had failed.
    EXPECT_TRUE(succeeded);
}
