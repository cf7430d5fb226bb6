// Whole files through the reader: broken and truncated files, allocation
// failures at every site, and the real sample files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/corpus_files.h"
#include "tests/support/live_blocks.h"
#if !defined(_WIN32)
#include "platform/global_memory.h"
#endif
#include "tests/support/reader_fixture.h"

namespace {

using pspw::Bytes;

// Two layers with every kind of bitmap, followed by a foreign block, in the
// given compression; 8-bit with a palette, or 24-bit.
pspw::Document MultiLayer(uint16_t bits, uint16_t compression) {
    // The canvas is one column and one row larger than the first layer, so the layers' rectangles
    // differ from the document's.
    pspw::Document d;
    d.width = 5;
    d.height = 4;
    d.bitDepth = bits;
    d.compression = compression;
    Bytes values;
    // Twelve values for a 4x3 channel, 19 apart, so each is distinct and the last, 11 * 19 = 209,
    // still fits a byte.
    for (int i = 0; i < 12; ++i) values.push_back(static_cast<uint8_t>(i * 19));
    pspw::Layer first = pspw::MakeLayer({0, 0, 4, 3});
    if (bits == 24) {
        Bytes rgb;
        // 36 bytes are 12 pixels of red, green, blue; the largest, 35 * 7 = 245, does not wrap, so
        // a test can work out any sample from its index.
        for (int i = 0; i < 36; ++i) rgb.push_back(static_cast<uint8_t>(i * 7));
        first.channels = pspw::RgbChannels(4, 3, rgb);
    } else {
        first.channels.push_back(pspw::ByteChannel(4, 3, values));
    }
    first.channels.push_back(pspw::ByteChannel(4, 3, values, pspw::kBitmapTransparency));
    // The mask has the layer's 4x3 size but starts at (1, 1), so its place cannot be confused with
    // the layer's.
    first.maskRect = {1, 1, 5, 4};
    first.channels.push_back(pspw::ByteChannel(4, 3, values, pspw::kBitmapUserMask));
    pspw::Layer second = pspw::MakeLayer({1, 1, 3, 3});
    // Only the top row of this 2x2 layer is stored, which is why its channels below are 2x1; they
    // must change together with this rectangle.
    second.savedRect = pspw::Rect{0, 0, 2, 1};
    if (bits == 24) {
        second.channels = pspw::RgbChannels(2, 1, {1, 2, 3, 4, 5, 6});
    } else {
        second.channels.push_back(pspw::ByteChannel(2, 1, {9, 8}));
    }
    d.layers = {first, second};
    if (bits == 8) d.palette = pspw::GreyPalette(256);
    pspw::ForeignBlock creator;
    creator.chunk = Bytes(10, 'c');
    d.extraBlocks.push_back(creator);
    return d;
}

// One combination of the two arguments of MultiLayer; a bit depth of 24 selects colour channels, 8
// selects one channel and the palette.
struct Variant {
    uint16_t bits;
    uint16_t compression;
};
constexpr Variant kVariants[] = {{8, 0}, {8, 1}, {8, 2}, {24, 0}, {24, 1}, {24, 2}};

TEST(BrokenFiles, EveryPrefixFailsCleanly) {
    // Taken once, ahead of all the reads, so that a block left behind by any of them stays visible
    // in every later comparison.
    const size_t baseline = LiveBlocks();
    for (const Variant& v : kVariants) {
        const Bytes file = pspw::WritePsp(MultiLayer(v.bits, v.compression));
        {
            // The uncut file has to read first; otherwise the failures below could come from the
            // file and not from the cut. The scope ends this read before the cuts are tried.
            ReadDocumentFrom whole(file);
            ASSERT_EQ(whole.status, kStatusOk) << v.bits << "/" << v.compression;
        }
        // Starts with the empty file and stops one byte short of the whole one.
        for (size_t length = 0; length < file.size(); ++length) {
            ReadDocumentFrom r(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)));
            // A cut between two blocks ahead of the layer bank, which ends the
            // file, leaves a shorter file that reads, without layers.  So does
            // a cut into the last bytes of the final LZ77 stream (its checksum,
            // the end of its last block) once every row has come out.
            if (r.status == kStatusOk) {
                // The length is below the file size here, so the unsigned difference is at least 1
                // and cannot wrap.
                const bool checksumOnly = v.compression == pspw::kCompressionLz77 && file.size() - length <= 8;
                if (!checksumOnly) {
                    ASSERT_EQ(r.doc.layerArray, 0u) << length << " of " << file.size() << ", " << v.bits << "/"
                                                     << v.compression;
                }
                // A document that was read still owns its blocks at this point, so the count below
                // would not match the baseline.
                continue;
            }
            ASSERT_TRUE(r.status == kStatusShortFile || r.status == kStatusBadFormat)
                << "status " << r.status << " at length " << length << ", " << v.bits << "/" << v.compression;
            ASSERT_EQ(r.doc.layerArray, 0u) << length;
            // The reader object is still in scope, so a refused read must have given back its
            // blocks by itself, without waiting for the destructor.
            ASSERT_EQ(LiveBlocks(), baseline) << "blocks alive after a cut at " << length;
        }
    }
}

TEST(BrokenFiles, EveryByteFlippedNeverCrashesOrLeaks) {
    const size_t baseline = LiveBlocks();
    // A flipped high byte of a size makes the reader fill tens of megabytes
    // before the file runs out: three variants cover every decoder.
    const Variant variants[] = {{8, 0}, {8, 2}, {24, 1}};
    for (const Variant& v : variants) {
        const Bytes file = pspw::WritePsp(MultiLayer(v.bits, v.compression));
        for (size_t at = 0; at < file.size(); ++at) {
            // The top bit moves a byte by 128 and the lowest by 1, so each field meets both a wild
            // value and one that is barely wrong.
            for (uint8_t mask : {uint8_t{0x80}, uint8_t{0x01}}) {
                // A fresh copy each time keeps the damage to a single bit; flips do not add up.
                Bytes broken = file;
                broken[at] ^= mask;
                {
                    ReadDocumentFrom r(broken);
                    // Either outcome is accepted, since a flip in pixel data can leave a readable
                    // file; only a failure has a rule to meet, that no layer array remains.
                    if (r.status != kStatusOk) {
                        ASSERT_EQ(r.doc.layerArray, 0u) << at;
                    }
                }
                // Counted after the inner scope has closed, because a successful read may hold
                // blocks until its object is destroyed.
                ASSERT_EQ(LiveBlocks(), baseline) << "blocks alive after flipping byte " << at;
            }
        }
    }
}

TEST(BrokenFiles, EveryAllocationCanFail) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    const size_t baseline = LiveBlocks();
    for (const Variant& v : kVariants) {
        const Bytes file = pspw::WritePsp(MultiLayer(v.bits, v.compression));
        uint64_t allocations = 0;
        {
            // A clean run gives the number of allocations, which is the upper limit of the loop
            // below.
            uint64_t before = AllocationCount();
            ReadDocumentFrom r(file);
            ASSERT_EQ(r.status, kStatusOk);
            allocations = AllocationCount() - before;
        }
        // With a count of zero the loop would not run and the test would pass without checking
        // anything.
        ASSERT_GT(allocations, 0u);
        for (uint64_t n = 1; n <= allocations; ++n) {
            {
                // The steps are written out here so that the failure can be armed between
                // InitDocument and ReadDocument, and n counts from the start of the read.
                HostStream* s = OpenMemoryStream(file);
                PspDocument doc;
                InitDocument(&doc, s);
                FailNthAllocation(n);
                Status status = ReadDocument(&doc);
                FailNthAllocation(0);
                // No allocation may be treated as optional: each one that fails must surface as
                // this status. EXPECT lets the test go on to close the stream, where ASSERT would
                // return with it open.
                EXPECT_EQ(status, kStatusNoMemory) << "allocation " << n << ", " << v.bits << "/" << v.compression;
                EXPECT_EQ(doc.layerArray, 0u);
                CloseHostStream(s);
            }
            // Nothing released the document above, so this holds only if the failed read freed
            // whatever it had obtained before allocation n.
            ASSERT_EQ(LiveBlocks(), baseline) << "allocation " << n;
        }
    }
}

#if !defined(_WIN32)
// Blocks that move whenever they are locked afresh catch any address kept past
// its unlock; after the read nothing may still be locked.
TEST(WholeFiles, ReadWithMovingBlocksAndLeaveNothingLocked) {
    GlobalSetMoveOnLock(1);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message() << v.bits << "/" << v.compression);
        ReadDocumentFrom r(pspw::WritePsp(MultiLayer(v.bits, v.compression)));
        ASSERT_EQ(r.status, kStatusOk);
        EXPECT_EQ(GlobalLockCount(r.doc.layerArray), 0);
        for (uint16_t i = 0; i < 2; ++i) {
            LayerRecord layer = r.Layer(i);
            for (MemHandle bitmap : {layer.imageBitmap, layer.transparencyBitmap, layer.maskBitmap}) {
                // The second layer has neither transparency nor mask, so some handles are zero and
                // have no lock count to check.
                if (bitmap) {
                    EXPECT_EQ(GlobalLockCount(bitmap), 0) << "layer " << i;
                }
            }
        }
        LayerRecord first = r.Layer(0);
        DibView image(first.imageBitmap);
        DibView mask(first.maskBitmap);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int i = y * 4 + x;
                // The mask bitmap is addressed from its own corner, so its rectangle's offset of
                // (1, 1) plays no part: x = 2, y = 1 gives i = 6 and the value 114.
                EXPECT_EQ(mask.Byte(y, x), i * 19);
                if (v.bits == 24) {
                    // The file holds red, green, blue and the bitmap blue, green, red. For i = 6
                    // the stored bytes 18, 19 and 20 are 126, 133 and 140, so 140, 133, 126 is
                    // expected.
                    EXPECT_EQ(image.Bgr(x, y), (std::vector<uint8_t>{uint8_t((3 * i + 2) * 7), uint8_t((3 * i + 1) * 7),
                                                                     uint8_t(3 * i * 7)}));
                } else {
                    EXPECT_EQ(image.Byte(y, x), i * 19);
                    EXPECT_EQ(image.Palette(i * 19).green, i * 19);  // the file's grey palette
                }
            }
        }
    }
    GlobalSetMoveOnLock(0);
}
#endif

// ---------------------------------------------------------------------------

#ifdef PSP_CORPUS_DIR
// The expected pixels: a binary PPM, red, green, blue, top row first.
bool LoadPpm(const std::string& path, int* width, int* height, Bytes* rgb) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    // Extraction stops right after the maximum value; the single whitespace byte that follows must
    // be consumed, or every sample would be shifted by one.
    in.get();
    // A maximum of 255 means one byte per sample. A header that ends early leaves the maximum at 0
    // and is refused here too.
    if (magic != "P6" || maxValue != 255) return false;
    rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
    in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
    // A picture with too few samples counts as not loaded; bytes beyond the last sample are
    // ignored.
    return static_cast<size_t>(in.gcount()) == rgb->size();
}

TEST(SampleFiles, VersionThreeFilesReadToTheExpectedPixels) {
    const VersionThreeCorpus corpus = FindVersionThreeCorpus(PSP_CORPUS_DIR);
    SKIP_OR_FAIL_WITHOUT_CORPUS(!corpus.files.empty(), std::string(PSP_CORPUS_DIR) + "/v3");
    int width = 0, height = 0;
    Bytes rgb;
    ASSERT_TRUE(LoadPpm(corpus.expectedPicture, &width, &height, &rgb));
    // The size is fixed before any file is read, because the pixel loops index the expected
    // samples with it and the bitmaps are held to the same numbers.
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 286);
    for (const std::string& path : corpus.files) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "missing beside its expected picture";
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ReadDocumentFrom r(file);
        ASSERT_EQ(r.status, kStatusOk);
        EXPECT_EQ(r.doc.width, 200);
        EXPECT_EQ(r.doc.height, 286);
        EXPECT_EQ(r.doc.bitDepth, 24);
        EXPECT_EQ(r.doc.resolutionMetric, 2);
        // Asserted, since the layer fetched next must exist.
        ASSERT_EQ(r.doc.layerCount, 1);
        LayerRecord layer = r.Layer(0);
        EXPECT_EQ(layer.transparencyBitmap, 0u);
        EXPECT_EQ(layer.maskBitmap, 0u);
        EXPECT_EQ(layer.visible, 1);
        EXPECT_EQ(layer.opacity, 255);
        DibView image(layer.imageBitmap);
        // Size and depth must match before the loops below address pixels by them.
        ASSERT_EQ(image.width(), 200);
        ASSERT_EQ(image.height(), 286);
        ASSERT_EQ(image.bits(), 24);
        // Mismatches are counted and reported once; a wrong decode could otherwise print up to
        // 57200 failures for each file.
        size_t mismatches = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows are packed without padding, three bytes to a pixel: x = 1, y = 1 starts at
                // (200 + 1) * 3 = 603.
                const uint8_t* want = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                if (image.Bgr(x, y) != std::vector<uint8_t>{want[2], want[1], want[0]}) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}
#endif

}  // namespace
