// The second reader, for files in the later framing: selection, every field
// it reads, groups, mask layers, layers it cannot draw, and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compositor/groups.h"
#include "compositor/render.h"
#include "host/filter_loader.h"
#include "host/host_stream.h"
#include "reader/block_readers.h"
#include "reader/block_walker.h"
#include "reader/later_reader.h"
#include "tests/support/dib_access.h"
#include "tests/support/live_blocks.h"
#include "tests/support/stream_render.h"
#include "tests/support/test_tables.h"
#include "tools/writer/later_writer.h"

namespace {

using pspw::Bytes;

// A document read from bytes, with its stream; releases both.
struct ReadFile {
    HostStream* stream = nullptr;
    PspDocument doc{};
    Status status = 0;
    Bytes file;
    // The bytes are kept beside the stream because Render later opens the file afresh through
    // RendersAlikeBothWays, which works from bytes and not from the document read here.
    explicit ReadFile(const Bytes& bytes) : file(bytes) {
        stream = OpenMemoryStream(bytes);
        InitDocument(&doc, stream);
        status = ReadDocument(&doc);
        // The groups are flattened by the compositor, as the render driver's
        // first step; the layer list it makes is what these tests look at.
        if (status == kStatusOk) {
            TestTables tables;
            // The flattening's status replaces the read's, so a test that checks status sees a
            // failure from either stage. Tests that count layers therefore count what is left
            // after groups are merged.
            status = FlattenGroups(&doc, tables.pt);
        }
    }
    ~ReadFile() {
        // The document goes first, while the stream it was initialised with is still open. The
        // result bitmap is freed on its own, and its handle is read after the release, so
        // ReleaseDocument must leave that field as it was.
        ReleaseDocument(&doc);
        if (doc.resultDib) FreeBlock(doc.resultDib);
        CloseHostStream(stream);
    }
    // The copy holds the same bitmap handles as the document, which still owns them: they may be
    // locked while this ReadFile lives but must not be freed. There is no range check, so a test
    // makes sure that the read succeeded before it asks for a layer.
    LayerRecord Layer(uint16_t i) const {
        LayerRecord* list = LockAs<LayerRecord>(doc.layerArray);
        LayerRecord copy = list[i];
        UnlockBlock(doc.layerArray);
        return copy;
    }
    // Renders as the section build does and gives the result's pixel; the
    // layers handed over one at a time give the same bytes.
    Status Render() {
        TestTables tables;
        // This comparison reads the stored bytes again and leaves doc alone. Being an EXPECT, a
        // mismatch is reported but the render below still runs, so the pixel checks give their own
        // answer too.
        EXPECT_TRUE(RendersAlikeBothWays(file));
        return RenderDocument(&doc, tables.pt);
    }
    uint32_t Pixel(int x, int y) const {
        // The result bitmap exists once Render has succeeded, so callers assert its status first.
        // For 24-bit results the value is a packed Rgb colour; for 8-bit results it is the palette
        // index.
        LockedDib d(doc.resultDib);
        return d.Get(x, y);
    }
};

std::vector<pspw::Channel> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes rgb;
    // Pixels are appended as red, green, blue triples, w * h of them, and RgbChannels splits them
    // into the separate channels that a layer stores.
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return pspw::RgbChannels(w, h, rgb);
}

// The type can be changed while the pixels stay, so a vector or adjustment layer can carry colour
// data that would show up in the result if the reader drew it by mistake.
pspl::LaterLayer SolidLayer(pspw::Rect rect, uint8_t r, uint8_t g, uint8_t b, uint8_t type = pspl::kTypeRaster) {
    pspl::LaterLayer layer = pspl::MakeLaterLayer(rect, type);
    layer.layer.channels = Solid(rect.Width(), rect.Height(), r, g, b);
    return layer;
}

pspl::LaterLayer Group(uint32_t members, uint8_t opacity = 255, uint8_t visible = 1) {
    pspl::LaterLayer g = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    // Members are the layers that follow the group in the file. A nested group counts as one
    // member whatever it holds: Group(1), Group(2), red, green is an outer group whose single
    // member is the inner group of two.
    g.groupMembers = members;
    g.layer.opacity = opacity;
    g.layer.visible = visible;
    return g;
}

// A 3x2 picture with a 2x1 layer at (1, 1) whose pixels differ per column
// and channel, so that any misplaced byte shows.
pspl::LaterFile FieldFile(uint16_t major, uint16_t compression) {
    pspl::LaterFile file = pspl::MakeLaterFile(3, 2, major);
    file.doc.compression = compression;
    file.doc.resolution = 118.11;
    file.doc.resolutionMetric = 2;
    // The rectangle is left, top, right, bottom with the last two exclusive, so {1, 1, 3, 2} is 2
    // wide and 1 high. Left and top differ from right and bottom, which shows up a swapped pair.
    pspl::LaterLayer layer = pspl::MakeLaterLayer({1, 1, 3, 2});
    layer.layer.name = "Raster 1";
    layer.layer.opacity = 200;
    layer.layer.blendMode = 13;
    // Five ranges are announced but just two are given values of their own, in different halves of
    // the pair. The rest keep the writer's defaults, so ExpectFieldFile can tell a shifted read
    // from a correct one by looking at ranges 0, 2 and 4.
    layer.layer.blendRangeCount = 5;
    layer.layer.blendRanges[2].layer = {1, 2, 3, 4};
    layer.layer.blendRanges[4].underlying = {5, 6, 7, 8};
    layer.layer.channels = pspw::RgbChannels(2, 1, {10, 20, 30, 40, 50, 60});
    // The transparency follows the three colour channels. Its first value is neither 0 nor 255, so
    // a bitmap filled with a default cannot pass for the stored one.
    layer.layer.channels.push_back(pspw::ByteChannel(2, 1, {99, 255}, pspw::kBitmapTransparency));
    file.layers.push_back(layer);
    return file;
}

// The ASSERT macros return from this function alone, so the caller's loop goes on to its next
// variant. They stand before each use of something that may be missing: the layer before Layer(0),
// the bitmaps before they are locked.
void ExpectFieldFile(const ReadFile& f) {
    ASSERT_EQ(f.status, kStatusOk);
    EXPECT_EQ(f.doc.width, 3);
    EXPECT_EQ(f.doc.height, 2);
    EXPECT_DOUBLE_EQ(f.doc.resolution, 118.11);
    EXPECT_EQ(f.doc.resolutionMetric, 2);
    EXPECT_EQ(f.doc.bitDepth, 24);
    ASSERT_EQ(f.doc.layerCount, 1);
    LayerRecord layer = f.Layer(0);
    EXPECT_EQ(layer.imageRect.left, 1);
    EXPECT_EQ(layer.imageRect.top, 1);
    EXPECT_EQ(layer.imageRect.right, 3);
    EXPECT_EQ(layer.imageRect.bottom, 2);
    EXPECT_EQ(layer.opacity, 200);
    EXPECT_EQ(layer.blendMode, 13);
    EXPECT_EQ(layer.visible, 1);
    EXPECT_EQ(layer.maskBitmap, 0u);
    EXPECT_EQ(layer.blendRanges[2].layerRange[3], 4);
    EXPECT_EQ(layer.blendRanges[4].underRange[0], 5);
    // Range 0 was not set by FieldFile; its upper end of 255 shows that the stored default came
    // through next to the ranges with values of their own.
    EXPECT_EQ(layer.blendRanges[0].layerRange[2], 255);
    ASSERT_NE(layer.imageBitmap, 0u);
    ASSERT_NE(layer.transparencyBitmap, 0u);
    LockedDib image(layer.imageBitmap);
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.Get(0, 0), Rgb(10, 20, 30));
    EXPECT_EQ(image.Get(1, 0), Rgb(40, 50, 60));
    LockedDib transparency(layer.transparencyBitmap);
    EXPECT_EQ(transparency.Get(0, 0), 99u);
    EXPECT_EQ(transparency.Get(1, 0), 255u);
}

// Every place where a newer format adds bytes, filled with bytes that would
// break the read if they were taken for fields.
struct Variant {
    // Each variant starts from the same FieldFile and apply edits it before it is written. As the
    // edits do not touch the fields that are checked, one ExpectFieldFile serves them all.
    const char* name;
    uint16_t major;
    void (*apply)(pspl::LaterFile&);
};

// The bytes begin with the same four-byte marker as a real block. A reader that looks for the next
// block where it stands, instead of skipping by the stored length, would take this for a header
// and go astray.
const Bytes kJunk = {'~', 'B', 'K', 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x13, 0x37};

const Variant kVariants[] = {
    {"format 4.0 as written", 4, [](pspl::LaterFile&) {}},
    {"format 5.0 as written", 5, [](pspl::LaterFile&) {}},
    {"format 7.0 highlight fields and expansion", 7,
     [](pspl::LaterFile& f) {
         // These fields are written for a newer format and are followed by still more bytes. The
         // reader has to reach the next part from the chunk's length, not from the sum of the
         // fields it knows.
         f.layers[0].laterFields = {1, 0xFF, 0, 0xFF, 0};
         f.layers[0].laterFields.insert(f.layers[0].laterFields.end(), kJunk.begin(), kJunk.end());
     }},
    {"format 10.0 block before the bitmap chunk", 10,
     [](pspl::LaterFile& f) {
         f.layers[0].middleBlocks.push_back(pspl::LaterBlock(0x21, pspl::LaterChunk(kJunk)));
         // A second block with an empty body follows the first, so the reader must skip a run of
         // blocks here, including one of length zero, before it comes to the bitmap chunk.
         f.layers[0].middleBlocks.push_back(pspl::LaterBlock(0x22, {}));
     }},
    {"expansion in attributes, bitmap and channel chunks", 6,
     [](pspl::LaterFile& f) {
         f.attributesExpansion = kJunk;
         f.layers[0].bitmapChunkExpansion = kJunk;
         f.layers[0].channelChunkExpansion = kJunk;
     }},
    {"blocks the reader skips, before and after the bank", 8,
     [](pspl::LaterFile& f) {
         // One unknown block lies on each side of the layer bank, so the skipping is tested both
         // while the bank is still being looked for and after it has been read.
         f.blocksBeforeBank.push_back(pspl::LaterBlock(pspw::kBlockCreator, pspl::LaterChunk(kJunk)));
         f.blocksAfterBank.push_back(pspl::LaterBlock(7, pspl::LaterChunk(kJunk)));
     }},
    {"empty name", 5, [](pspl::LaterFile& f) { f.layers[0].layer.name.clear(); }},
    {"name longer than the main framing's field", 5,
     [](pspl::LaterFile& f) { f.layers[0].layer.name = std::string(300, 'n'); }},
};

// Each variant is read under the three compression codes, as the added bytes lie in chunks around
// the channel data and the reader must find that data whichever way it is packed.
TEST(LaterReader, ReadsEveryFieldWhereverNewerFormatsAddBytes) {
    for (const Variant& v : kVariants) {
        for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
            SCOPED_TRACE(std::string(v.name) + ", compression " + std::to_string(compression));
            pspl::LaterFile file = FieldFile(v.major, compression);
            v.apply(file);
            ReadFile f(pspl::WriteLaterPsp(file));
            ExpectFieldFile(f);
        }
    }
}

// The mask channel is written in every case, whatever the flags say, so the flags byte alone
// decides whether the reader keeps it. Bit 0 gives visibility and bit 1 the presence of a mask.
TEST(LaterReader, FlagsByteGivesVisibilityAndMaskPresence) {
    struct Case {
        uint8_t flags;
        uint8_t maskDisabled;
        int visible;
        bool mask;
    };
    // 0xFD has every bit set but bit 1, so the layer is visible and has no mask. In the row with
    // 0x02 the mask is present but disabled: its bitmap is still loaded, but no transparency is
    // made for it.
    const Case cases[] = {
        {0x01, 0, 1, false}, {0x00, 0, 0, false}, {0x03, 0, 1, true},
        {0x02, 1, 0, true},  {0xFD, 0, 1, false},  // other bits mean nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        pspl::LaterFile file = pspl::MakeLaterFile(2, 2);
        pspl::LaterLayer layer = SolidLayer({0, 0, 2, 2}, 1, 2, 3);
        layer.flags = c.flags;
        layer.layer.maskDisabled = c.maskDisabled;
        // The mask covers the lower row alone, which makes it 2x1 like its channel. Its top of 1
        // differs from the layer's top of 0, so a mask given the layer's rectangle would be
        // noticed.
        layer.layer.maskRect = {0, 1, 2, 2};
        layer.layer.channels.push_back(pspw::ByteChannel(2, 1, {7, 8}, pspw::kBitmapUserMask));
        file.layers.push_back(layer);
        ReadFile f(pspl::WriteLaterPsp(file));
        ASSERT_EQ(f.status, kStatusOk);
        LayerRecord r = f.Layer(0);
        EXPECT_EQ(r.visible, c.visible);
        EXPECT_EQ(r.maskDisabled, c.maskDisabled);
        // Comparing the presence of the bitmap first, with an ASSERT, keeps the block below from
        // locking a handle of zero.
        ASSERT_EQ(r.maskBitmap != 0, c.mask);
        if (c.mask) {
            LockedDib m(r.maskBitmap);
            EXPECT_EQ(m.Get(0, 0), 7u);
            EXPECT_EQ(m.Get(1, 0), 8u);
            EXPECT_EQ(r.maskRect.top, 1);
        }
        // An enabled mask brings an opaque transparency with it, so that the
        // compositor applies it on every layer.
        EXPECT_EQ(r.transparencyBitmap != 0, c.mask && c.maskDisabled == 0);
    }
}

TEST(LaterReader, DefaultBlendRangesWhenTheCountIsZero) {
    pspl::LaterFile file = FieldFile(5, 0);
    // FieldFile has put values into ranges 2 and 4. With a count of zero they must not appear in
    // the record, and all its ranges must hold the full span 0, 0, 255, 255.
    file.layers[0].layer.blendRangeCount = 0;
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    LayerRecord r = f.Layer(0);
    for (const BlendRangePair& p : r.blendRanges) {
        EXPECT_EQ(p.layerRange[0], 0);
        EXPECT_EQ(p.layerRange[1], 0);
        EXPECT_EQ(p.layerRange[2], 255);
        EXPECT_EQ(p.underRange[3], 255);
    }
}

// The stored bytes must come through as indices in each case, while the palette depends on the
// file: a grey file without one gets a ramp where entry 250 is grey 250, and a stored palette is
// used even when the greyscale flag is set.
TEST(LaterReader, GreyAndPaletteImagesTakeTheirPalettes) {
    struct Case {
        uint16_t bits;
        uint8_t greyscale;
        std::vector<pspw::PaletteEntry> palette;
    };
    std::vector<pspw::PaletteEntry> colours(256);
    // Each entry is blue, green, red and a fourth byte. Entry 250 is therefore blue 250, green 255
    // - 250 = 5 and red 250 / 2 = 125, three different values that show up any change of order.
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    const Case cases[] = {{8, 1, {}}, {8, 0, colours}, {8, 1, colours}};
    for (const Case& c : cases) {
        pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 7);
        file.doc.bitDepth = c.bits;
        file.doc.greyscale = c.greyscale;
        file.doc.palette = c.palette;
        pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, 2, 1});
        layer.layer.channels.push_back(pspw::ByteChannel(2, 1, {5, 250}));
        file.layers.push_back(layer);
        ReadFile f(pspl::WriteLaterPsp(file));
        ASSERT_EQ(f.status, kStatusOk);
        LockedDib image(f.Layer(0).imageBitmap);
        EXPECT_EQ(image.Get(0, 0), 5u);
        EXPECT_EQ(image.Get(1, 0), 250u);
        PaletteEntry e = image.Palette()[250];
        if (c.palette.empty()) {
            EXPECT_EQ(e.red, 250);
            EXPECT_EQ(e.blue, 250);
        } else {
            EXPECT_EQ(e.blue, 250);
            EXPECT_EQ(e.green, 5);
            EXPECT_EQ(e.red, 125);
        }
    }
}

// --- selection -------------------------------------------------------------

TEST(LaterSelection, OldFramingIsReadByTheMainReaderWhateverTheVersion) {
    // The main framing is written with a version number that belongs to the later formats. The
    // main reader is tried first and succeeds, so the version must not make it refuse the file or
    // hand it on.
    pspw::Document doc;
    doc.majorVersion = 5;
    doc.width = 2;
    doc.height = 1;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 2, 1});
    layer.channels = pspw::RgbChannels(2, 1, {1, 2, 3, 4, 5, 6});
    doc.layers.push_back(layer);
    ReadFile f(pspw::WritePsp(doc));
    ASSERT_EQ(f.status, kStatusOk);
    LockedDib image(f.Layer(0).imageBitmap);
    EXPECT_EQ(image.Get(1, 0), Rgb(4, 5, 6));
}

TEST(LaterSelection, LaterFramingIsReadOnlyFromMajorVersionFour) {
    struct Case {
        uint16_t major;
        Status status;
    };
    // With major version 3 the first reader's short-file status stands, since the second read is
    // not attempted. From 4 on the same content reads in full, and 12 shows that newer version
    // numbers are accepted as well.
    for (const Case& c : {Case{3, kStatusShortFile}, Case{4, kStatusOk}, Case{12, kStatusOk}}) {
        SCOPED_TRACE(c.major);
        ReadFile f(pspl::WriteLaterPsp(FieldFile(c.major, 0)));
        EXPECT_EQ(f.status, c.status);
        if (c.status == kStatusOk) {
            ExpectFieldFile(f);
        } else {
            EXPECT_EQ(f.doc.layerArray, 0u);
        }
    }
}

// RetryInLaterFraming is called directly here, with statuses the first read might have ended in.
// It must hand each one back unchanged, so that a real error is not hidden by a second attempt.
TEST(LaterSelection, OnlyAShortFileLeadsToTheSecondRead) {
    Bytes bytes = pspl::WriteLaterPsp(FieldFile(6, 0));
    for (Status s : {kStatusInvalid, kStatusNoMemory, kStatusBadFormat}) {
        HostStream* stream = OpenMemoryStream(bytes);
        PspDocument doc;
        InitDocument(&doc, stream);
        EXPECT_EQ(RetryInLaterFraming(&doc, s), s);
        // The file would read well in the later framing, so an unwanted second attempt would
        // succeed. The zero read counter proves that the stream was not touched at all.
        EXPECT_EQ(GetHostStreamCounters(stream).reads, 0u);
        EXPECT_EQ(doc.layerArray, 0u);
        CloseHostStream(stream);
    }
}

// Through the loaded library as a host drives it: a file of the later framing
// shows, and one that neither reader accepts fails the section as before.
TEST(LaterSelection, HostSeesTheLaterFileAndTheUsualFailure) {
    // The count is taken before the library is loaded and compared after it is unloaded, so blocks
    // left behind by the good decode, by the failed section or by the library itself would all
    // show.
    size_t baseline = LiveBlocks();
    FilterLibrary lib;
    std::string error;
    ASSERT_TRUE(LoadFilterLibrary(PSP_FILTER_PATH, &lib, &error)) << error;
    {
        pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 9);
        file.layers.push_back(SolidLayer({0, 0, 2, 1}, 10, 20, 30));
        HostStream* stream = OpenMemoryStream(pspl::WriteLaterPsp(file));
        HostImage image;
        EXPECT_TRUE(DecodeWithFilter(lib, stream, &image, &error)) << error;
        CloseHostStream(stream);
        ASSERT_EQ(image.rowsKept, 1u);
        // The row holds three bytes per pixel, so pixel 1 starts at byte 3 * 1 = 3 with its blue,
        // and its red is at byte 5.
        EXPECT_EQ(image.Row(0)[3], 30);  // blue, green, red of pixel 1
        EXPECT_EQ(image.Row(0)[5], 10);
    }
    {
        pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 9);
        file.layers.push_back(SolidLayer({0, 0, 2, 1}, 10, 20, 30));
        // The saved rectangle is 3 wide on a layer that is 2 wide, which the later reader refuses.
        // The main reader cannot read this framing either, so the section has to fail.
        file.layers[0].layer.savedRect = pspw::Rect{0, 0, 3, 1};
        HostContext host;
        FilterSession session;
        ASSERT_TRUE(BeginSession(lib, &host, &session, &error)) << error;
        HostStream* stream = OpenMemoryStream(pspl::WriteLaterPsp(file));
        // Opening succeeds even for this file, as the stream is handed over in the section call;
        // the failure is therefore reported there and not earlier. The session is still closed and
        // ended in the usual order.
        EXPECT_EQ(SessionOpen(&session), 0);
        EXPECT_EQ(SessionSection(&session, stream), 0xFFFE);
        SessionClose(&session);
        EndSession(&session);
        CloseHostStream(stream);
    }
    UnloadFilterLibrary(&lib);
    EXPECT_EQ(LiveBlocks(), baseline);
}

TEST(LaterSelection, AFileNeitherReaderAcceptsFails) {
    pspl::LaterFile file = FieldFile(6, 0);
    file.doc.compression = 2;  // channels written raw but declared LZ77
    // Replacing the encoded bytes of one channel is enough: three bytes that are no LZ77 stream
    // must fail the whole read. The test leaves open which status is given, but no layer array may
    // remain.
    file.layers[0].layer.channels[0].encoded = Bytes{1, 2, 3};
    ReadFile f(pspl::WriteLaterPsp(file));
    EXPECT_NE(f.status, kStatusOk);
    EXPECT_EQ(f.doc.layerArray, 0u);
}

// --- layers that come to nothing, and layers that cannot be drawn ----------

TEST(LaterReader, EmptyLayersAreLeftOutAndAnAllEmptyFileShowsWhite) {
    // Empty layers stand both before and after the real one, so leaving them out must neither
    // shift the remaining layer's index nor end the list early. Pixel 0 lies outside the real
    // layer and shows the white ground.
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1);
    file.layers.push_back(pspl::MakeLaterLayer({0, 0, 0, 0}));
    file.layers.push_back(SolidLayer({1, 0, 2, 1}, 9, 8, 7));
    file.layers.back().layer.channels.push_back(pspw::ByteChannel(1, 1, {255}, pspw::kBitmapTransparency));
    file.layers.push_back(pspl::MakeLaterLayer({0, 0, 0, 0}));
    {
        ReadFile f(pspl::WriteLaterPsp(file));
        ASSERT_EQ(f.status, kStatusOk);
        ASSERT_EQ(f.doc.layerCount, 1);
        ASSERT_EQ(f.Render(), kStatusOk);
        EXPECT_EQ(f.Pixel(0, 0), Rgb(255, 255, 255));
        EXPECT_EQ(f.Pixel(1, 0), Rgb(9, 8, 7));
    }
    // Taking out the middle layer leaves two empty ones. The read and the render must both succeed
    // here, unlike for a file that has no layer bank, whose render fails.
    file.layers.erase(file.layers.begin() + 1);
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    ASSERT_EQ(f.Render(), kStatusOk);
    EXPECT_EQ(f.Pixel(0, 0), Rgb(255, 255, 255));
    EXPECT_EQ(f.Pixel(1, 0), Rgb(255, 255, 255));
}

pspl::LaterComposite StoredComposite(uint16_t compression, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    pspl::LaterComposite c;
    c.width = w;
    c.height = h;
    c.compression = compression;
    c.channels = Solid(w, h, r, g, b);
    // RgbChannels marks its channels as belonging to a layer's image, so each one is given the
    // composite's bitmap type. The transparency of a composite has a type of its own and is added
    // by the test that needs it.
    for (pspw::Channel& ch : c.channels) ch.bitmapType = pspl::kBitmapComposite;
    return c;
}

// A layer that cannot be drawn makes the reader look for a stored composite it can use. If it
// finds one, that replaces the whole stack; if not, the layers it can draw are shown and the
// others are passed over.
TEST(LaterReader, LayersThatCannotBeDrawnGiveWayToTheStoredComposite) {
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<pspl::LaterComposite> composites;
        uint32_t expected;  // pixel (0, 0) after rendering
    };
    const uint32_t kComposite = Rgb(11, 22, 33);
    const uint32_t kRaster = Rgb(200, 100, 50);
    pspl::LaterComposite thumbnail = StoredComposite(0, 1, 1, 1, 1, 1);
    // The image type is what marks this composite as a thumbnail. It is also 1x1 and of another
    // colour, so taking it for the full picture would change the pixels checked.
    thumbnail.imageType = 1;
    pspl::LaterComposite jpeg = StoredComposite(3, 2, 2, 0, 0, 0);
    // Compression code 3 stands for JPEG here, which the reader does not decode. The channels are
    // dropped because the composite has to be passed over on its code alone.
    jpeg.channels.clear();
    const Case cases[] = {
        {"vector, raw composite", pspl::kTypeVector, {StoredComposite(0, 2, 2, 11, 22, 33)}, kComposite},
        {"adjustment, run-length composite", pspl::kTypeAdjustment, {StoredComposite(1, 2, 2, 11, 22, 33)},
         kComposite},
        {"art media, LZ77 composite after a thumbnail and a JPEG", pspl::kTypeArtMedia,
         {thumbnail, jpeg, StoredComposite(2, 2, 2, 11, 22, 33)}, kComposite},
        {"vector, only a JPEG composite", pspl::kTypeVector, {jpeg}, kRaster},
        {"vector, composite of another size", pspl::kTypeVector, {StoredComposite(0, 1, 2, 11, 22, 33)}, kRaster},
        {"vector, no composite", pspl::kTypeVector, {}, kRaster},
        {"only raster layers: the composite is not used", pspl::kTypeRaster,
         {StoredComposite(0, 2, 2, 11, 22, 33)}, kRaster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pspl::LaterFile file = pspl::MakeLaterFile(2, 2, 8);
        file.composites = c.composites;
        file.layers.push_back(SolidLayer({0, 0, 2, 2}, 200, 100, 50));
        // The layer that cannot be drawn would paint the picture blue.
        file.layers.push_back(SolidLayer({0, 0, 2, 2}, 0, 0, 255, c.type));
        // A raster layer on top can be drawn and would cover the lower one with blue. Hiding it
        // lets the lower layer's colour show that the layers were used and not the composite.
        if (c.type == pspl::kTypeRaster) file.layers.back().layer.visible = 0;
        ReadFile f(pspl::WriteLaterPsp(file));
        ASSERT_EQ(f.status, kStatusOk);
        ASSERT_EQ(f.Render(), kStatusOk);
        // Opposite corners are checked, so a composite or layer that fills just part of the
        // picture is noticed.
        EXPECT_EQ(f.Pixel(0, 0), c.expected);
        EXPECT_EQ(f.Pixel(1, 1), c.expected);
    }
}

// The composite becomes the picture together with its transparency channel: coverage 255 keeps the
// red of 100 in pixel 0, and coverage 0 lets the white ground through in pixel 1. Without the
// channel both would be red.
TEST(LaterReader, StoredCompositeKeepsItsTransparency) {
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 6);
    pspl::LaterComposite c = StoredComposite(0, 2, 1, 100, 0, 0);
    pspw::Channel t = pspw::ByteChannel(2, 1, {255, 0}, pspl::kBitmapCompositeTransparency);
    c.channels.push_back(t);
    file.composites.push_back(c);
    file.layers.push_back(SolidLayer({0, 0, 2, 1}, 0, 0, 0, pspl::kTypeVector));
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    ASSERT_EQ(f.Render(), kStatusOk);
    EXPECT_EQ(f.Pixel(0, 0), Rgb(100, 0, 0));
    EXPECT_EQ(f.Pixel(1, 0), Rgb(255, 255, 255));
}

TEST(LaterReader, StoredPaletteCompositeKeepsItsIndicesAndColours) {
    std::vector<pspw::PaletteEntry> colours(256);
    // Entries are blue, green, red, so entry 240 is blue 255 - 240 = 15, green 240 and red 240 / 3
    // = 80. The checks at the end compare the first two.
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(255 - i), uint8_t(i), uint8_t(i / 3), 0};
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 7);
    file.doc.bitDepth = 8;
    file.doc.palette = colours;
    pspl::LaterComposite c;
    c.width = 2;
    c.height = 1;
    c.bitDepth = 8;
    c.compression = pspw::kCompressionRle;
    c.palette = colours;
    c.channels.push_back(pspw::ByteChannel(2, 1, {42, 240}, pspl::kBitmapComposite));
    file.composites.push_back(c);
    auto raster = pspl::MakeLaterLayer({0, 0, 2, 1});
    // The raster layer holds index 1 in both pixels. If the composite were not chosen, the result
    // would show 1 instead of 42 and 240.
    raster.layer.channels.push_back(pspw::ByteChannel(2, 1, {1, 1}));
    file.layers.push_back(raster);
    file.layers.push_back(pspl::MakeLaterLayer({0, 0, 2, 1}, pspl::kTypeVector));
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    ASSERT_EQ(f.Render(), kStatusOk);
    EXPECT_EQ(f.Pixel(0, 0), 42u);
    EXPECT_EQ(f.Pixel(1, 0), 240u);
    // The indices alone would match under any palette, so the result's own colour table is looked
    // at as well.
    LockedDib d(f.doc.resultDib);
    EXPECT_EQ(d.Palette()[240].green, 240);
    EXPECT_EQ(d.Palette()[240].blue, 15);
}

// --- groups and mask layers ------------------------------------------------
//
// A 2x1 picture over an opaque grey (100, 100, 100) background layer.  The
// expected values follow the Normal rule: over an opaque pixel, with
// coverage f, w = floor(f * 65536 / 255) and each channel becomes
// floor((w * L + (65536 - w) * U + 32768) / 65536).

uint8_t Over(uint8_t layer, uint8_t under, uint32_t f) {
    // Worked through, 200 over 100 at coverage 128 gives w = 8388608 / 255 = 32896, then (6579200
    // + 3264000 + 32768) / 65536 = 150. Coverage 255 gives w = 65536 exactly and so the layer's
    // own value; coverage 0 leaves what lies below. The sums stay well within 32 bits.
    uint32_t w = f * 65536 / 255;
    return uint8_t((w * layer + (65536 - w) * under + 32768) / 65536);
}

// The colours are packed with red in bits 16 to 23, green in 8 to 15 and blue lowest. Each is cut
// out by the cast to a byte and blended on its own with the same coverage.
uint32_t OverRgb(uint32_t layer, uint32_t under, uint32_t f) {
    return Rgb(Over(uint8_t(layer >> 16), uint8_t(under >> 16), f), Over(uint8_t(layer >> 8), uint8_t(under >> 8), f),
               Over(uint8_t(layer), uint8_t(under), f));
}

// Divides by 255, rounding to the nearest whole number. P(128 * 128) = 16512 / 255 = 64, the
// coverage that results when one half opacity is applied on top of another.
uint32_t P(uint32_t n) { return (n + 128) / 255; }

// A pixel covered `a` of 255 laid over white: P(a * v + 255 * (255 - a)).
uint32_t OverWhite(uint32_t rgb, uint32_t a) {
    // For the value 200 at coverage 128 the sum is 25600 + 32385 = 57985, which P turns into 227;
    // a value of 0 gives 127. Full coverage returns the colour itself and zero coverage returns
    // white.
    auto flat = [a](uint32_t v) { return P(a * v + 255 * (255 - a)); };
    return Rgb(uint8_t(flat(rgb >> 16 & 255)), uint8_t(flat(rgb >> 8 & 255)), uint8_t(flat(rgb & 255)));
}

// Layers stacked over the grey background, and the two pixels expected.
struct StackCase {
    const char* name;
    // The order is that of the file, from the bottom up, with a group standing before its members.
    // The grey background is not listed, since CheckStack puts it underneath.
    std::vector<pspl::LaterLayer> layers;
    uint32_t column0;
    uint32_t column1;
};

// An ASSERT that fails here leaves this case alone, and the loop that called it goes on with the
// next one; the trace names the case in the message.
void CheckStack(const StackCase& c) {
    SCOPED_TRACE(c.name);
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 8);
    file.layers.push_back(SolidLayer({0, 0, 2, 1}, 100, 100, 100));
    file.layers.insert(file.layers.end(), c.layers.begin(), c.layers.end());
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    ASSERT_EQ(f.Render(), kStatusOk);
    EXPECT_EQ(f.Pixel(0, 0), c.column0);
    EXPECT_EQ(f.Pixel(1, 0), c.column1);
}

// The members mostly cover column 0 alone, so column 1 shows whether a group changes pixels that
// none of its members touch. There the grey background must come through unaltered.
TEST(LaterGroups, GroupOpacityVisibilityAndNestingApplyToTheGroupsResult) {
    const uint32_t grey = Rgb(100, 100, 100), red = Rgb(200, 0, 0), green = Rgb(0, 200, 0);
    auto redAt0 = SolidLayer({0, 0, 1, 1}, 200, 0, 0);
    auto greenAt0 = SolidLayer({0, 0, 1, 1}, 0, 200, 0);
    auto halfRed = redAt0;
    halfRed.layer.opacity = 128;
    // The same two members at half opacity serve as a contrast to the group at half opacity.
    // Column 0 is (50, 150, 50) when the group's result is mixed in once, but (75, 125, 25) when
    // red and then green are each mixed into the background.
    auto halfGreen = greenAt0;
    halfGreen.layer.opacity = 128;
    auto multiplyGroup = Group(2);
    // Mode 7 is Multiply, used once on the group and once on a member, because the two must act on
    // different pixels: the group's on the background, the member's on the group's own canvas.
    multiplyGroup.layer.blendMode = 7;
    auto multiplyRed = redAt0;
    multiplyRed.layer.blendMode = 7;
    auto maskedGroup = Group(1);
    maskedGroup.layer.maskRect = {0, 0, 2, 1};
    // The mask keeps column 0 and removes column 1, while the member used with it covers both
    // columns. A mask that was ignored would leave column 1 red instead of grey.
    maskedGroup.layer.channels.push_back(pspw::ByteChannel(2, 1, {255, 0}, pspw::kBitmapUserMask));
    auto newModeGreen = greenAt0;
    newModeGreen.layer.blendMode = 17;  // a mode of the later formats
    // In the nested case the two half opacities combine to coverage P(128 * 128) = 64 before the
    // result meets the background, and column 0 becomes (75, 125, 75). Blending the inner group
    // straight into the background would round differently or lose the outer opacity.
    const StackCase cases[] = {
        // Green hides red inside the group; the group's half opacity then
        // mixes green alone into the background.
        {"opacity on the group's result", {Group(2, 128), redAt0, greenAt0}, OverRgb(green, grey, 128), grey},
        // Unlike half opacity on each member.
        {"opacity on each member", {Group(2), halfRed, halfGreen},
         OverRgb(green, OverRgb(red, grey, 128), 128), grey},
        {"invisible group", {Group(2, 255, 0), redAt0, greenAt0}, grey, grey},
        {"invisible member", {Group(2, 128), redAt0, [&] { auto l = greenAt0; l.layer.visible = 0; return l; }()},
         OverRgb(red, grey, 128), grey},
        // The inner group lands at half coverage on the outer canvas; the
        // outer half opacity then weighs that by another half.
        {"nested groups", {Group(1, 128), Group(2, 128), redAt0, greenAt0}, OverRgb(green, grey, P(128 * 128)),
         grey},
        {"members beyond the group stay outside it", {Group(1, 128), redAt0, SolidLayer({1, 0, 2, 1}, 0, 200, 0)},
         OverRgb(red, grey, 128), green},
        {"a group naming more members than there are", {Group(9, 128), redAt0}, OverRgb(red, grey, 128), grey},
        {"an empty group", {Group(0, 128), SolidLayer({1, 0, 2, 1}, 0, 200, 0)}, grey, green},
        // Multiply of the group's green over grey: P(100 * 200) = 78 in green,
        // 0 elsewhere; members multiplied one by one would end black.
        {"the group's blend mode applies to its result", {multiplyGroup, redAt0, greenAt0}, Rgb(0, 78, 0), grey},
        // Over the group's empty canvas a Multiply member is taken as it is.
        {"members blend within the group, not with what lies below", {Group(1), multiplyRed}, red, grey},
        {"the group's mask applies to its result", {maskedGroup, SolidLayer({0, 0, 2, 1}, 200, 0, 0)}, red, grey},
        {"a member in a mode without a routine is left out", {Group(2, 128), redAt0, newModeGreen},
         OverRgb(red, grey, 128), grey},
    };
    for (const StackCase& c : cases) CheckStack(c);
}

TEST(LaterGroups, GreyImagesCompositeGroupsInGrey) {
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 8);
    file.doc.bitDepth = 8;
    file.doc.greyscale = 1;
    auto grey = [](pspw::Rect r, uint8_t v) {
        pspl::LaterLayer l = pspl::MakeLaterLayer(r);
        // The channel is filled with one value for r.Width() * r.Height() pixels, so its size
        // follows the rectangle. No palette is stored, and the index of a pixel is therefore its
        // grey level.
        l.layer.channels.push_back(pspw::ByteChannel(r.Width(), r.Height(), Bytes(size_t(r.Width() * r.Height()), v)));
        return l;
    };
    file.layers.push_back(grey({0, 0, 2, 1}, 100));
    file.layers.push_back(Group(1, 128));
    file.layers.push_back(grey({0, 0, 1, 1}, 200));
    ReadFile f(pspl::WriteLaterPsp(file));
    ASSERT_EQ(f.status, kStatusOk);
    ASSERT_EQ(f.Render(), kStatusOk);
    // The group at half opacity mixes 200 into 100 and gives 150, the same figure as one channel
    // of a colour image. Pixel 1 lies outside the member and stays at 100.
    EXPECT_EQ(f.Pixel(0, 0), Over(200, 100, 128));
    EXPECT_EQ(f.Pixel(1, 0), 100u);
}

TEST(LaterGroups, GroupsNestedTooDeeplyAreRefused) {
    // The limit itself must still work and one level more must be refused, so both sides of the
    // comparison are tested. Since ReadFile also flattens, the status may come from either the
    // read or the flattening.
    for (int depth : {kLaterMaxGroupDepth, kLaterMaxGroupDepth + 1}) {
        pspl::LaterFile file = pspl::MakeLaterFile(1, 1, 8);
        // Each group has one member, the group after it, and the last one holds the solid layer,
        // so the nesting depth equals the number of groups.
        for (int i = 0; i < depth; ++i) file.layers.push_back(Group(1, 128));
        file.layers.push_back(SolidLayer({0, 0, 1, 1}, 1, 2, 3));
        ReadFile f(pspl::WriteLaterPsp(file));
        EXPECT_EQ(f.status, depth > kLaterMaxGroupDepth ? kStatusBadFormat : kStatusOk) << depth;
    }
}

TEST(LaterMaskLayers, MaskLayerMasksWhatLiesBelowItOnItsLevel) {
    const uint32_t white = Rgb(255, 255, 255), grey = Rgb(100, 100, 100), red = Rgb(200, 0, 0);
    auto mask = pspl::MakeLaterLayer({0, 0, 2, 1}, pspl::kTypeMask);
    mask.layer.maskRect = {0, 0, 2, 1};
    // A mask layer brings no colour of its own, just a user mask. Column 0 keeps what lies below
    // and column 1 loses it, which shows as white where nothing else is underneath.
    mask.layer.channels.push_back(pspw::ByteChannel(2, 1, {255, 0}, pspw::kBitmapUserMask));
    auto halfMask = mask;
    halfMask.layer.channels[0] = pspw::ByteChannel(2, 1, {128, 0}, pspw::kBitmapUserMask);
    auto hidden = mask;
    hidden.layer.visible = 0;
    auto redLayer = SolidLayer({0, 0, 2, 1}, 200, 0, 0);
    // At the top level the grey background is masked along with red, so column 1 turns white;
    // inside a group the background lies on another level and column 1 shows grey. The half mask
    // has coverage P(128 * 255) = 128, which makes red (227, 127, 127) over white.
    const StackCase cases[] = {
        {"at the top it masks the whole stack", {redLayer, mask}, red, white},
        {"a half mask lets half through, over white", {redLayer, halfMask}, OverWhite(red, P(128 * 255)), white},
        {"in a group it masks the group's members only", {Group(2), redLayer, mask}, red, grey},
        {"a hidden mask layer masks nothing", {redLayer, hidden}, red, red},
        {"layers above it are not masked", {mask, redLayer}, red, red},
    };
    for (const StackCase& c : cases) CheckStack(c);
}

// --- hostile files -----------------------------------------------------------

// Files with a bit of everything: a group, a mask layer, a block of a newer
// format, run-length channels and an LZ77 composite; with a vector layer the
// composite stands in for the layers.
Bytes EverythingFile(bool withVector) {
    pspl::LaterFile file = pspl::MakeLaterFile(3, 2, 10);
    file.doc.compression = pspw::kCompressionRle;
    file.composites.push_back(StoredComposite(2, 3, 2, 5, 6, 7));
    file.layers.push_back(SolidLayer({0, 0, 3, 2}, 100, 100, 100));
    // The group takes the next two layers, the solid one and the mask layer, so the mask works
    // within the group. The vector layer added at the end is already outside it.
    file.layers.push_back(Group(2, 128));
    file.layers.push_back(SolidLayer({1, 0, 3, 2}, 1, 2, 3));
    file.layers.back().layer.channels.push_back(pspw::ByteChannel(2, 2, {1, 2, 3, 4}, pspw::kBitmapTransparency));
    auto mask = pspl::MakeLaterLayer({0, 0, 3, 2}, pspl::kTypeMask);
    mask.layer.maskRect = {0, 0, 3, 2};
    mask.layer.channels.push_back(pspw::ByteChannel(3, 2, {0, 9, 99, 199, 255, 3}, pspw::kBitmapUserMask));
    file.layers.push_back(mask);
    // The skipped block sits in the last of the group's members, so the cuts and byte changes made
    // from this file also fall inside a block that the reader passes over.
    file.layers.back().middleBlocks.push_back(pspl::LaterBlock(0x21, pspl::LaterChunk(kJunk)));
    if (withVector) file.layers.push_back(SolidLayer({0, 0, 1, 1}, 0, 0, 255, pspl::kTypeVector));
    return pspl::WriteLaterPsp(file);
}

TEST(LaterHostile, EveryTruncationFailsCleanly) {
    // A cut that falls between two main blocks before the layer bank leaves a
    // file without layers: it is read as such (as the main reader reads one)
    // and fails when rendered.  Every other cut fails the read.
    for (bool withVector : {false, true}) {
        Bytes whole = EverythingFile(withVector);
        {
            // The uncut file must read and render first. Otherwise each cut might fail for a
            // reason that has nothing to do with its length.
            ReadFile f(whole);
            ASSERT_EQ(f.status, kStatusOk);
            ASSERT_EQ(f.Render(), kStatusOk);
        }
        for (size_t n = 0; n < whole.size(); ++n) {
            Bytes cut(whole.begin(), whole.begin() + n);
            ReadFile f(cut);
            // A failed read must leave no layer array behind, and a cut that still reads has no
            // layers, so the handle is zero in both outcomes.
            ASSERT_EQ(f.doc.layerArray, 0u) << n;
            if (f.status == kStatusOk) {
                ASSERT_NE(f.Render(), kStatusOk) << n;
            }
        }
    }
}

// Each byte in turn set to values that turn lengths, counts and coordinates
// hostile: whatever the read makes of it, a rendered result or a failure,
// no block is touched outside its bounds (the sanitizer build watches) and
// nothing is left behind.  The image's width and height are left alone:
// there a changed byte only makes a large, valid canvas.
TEST(LaterHostile, EveryByteChangedReadsSafely) {
    // The sum is 50, the offset of the width; with the height after it, bytes 50 to 57 are passed
    // over. If the writer's layout before these fields changes, this offset has to change too.
    const size_t sizeFields = 36 + 10 + 4;
    for (bool withVector : {false, true}) {
        const Bytes whole = EverythingFile(withVector);
        for (size_t i = 0; i < whole.size(); ++i) {
            if (i >= sizeFields && i < sizeFields + 8) continue;
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF)}) {
                // A fresh copy for each value means that one byte differs at a time. A failure can
                // then be traced to the offset that was changed.
                Bytes changed = whole;
                changed[i] = value;
                ReadFile f(changed);
                if (f.status == kStatusOk) {
                    // The status is ignored on purpose, since a changed byte may leave a valid
                    // picture or one that cannot be rendered. When the read fails, no layer array
                    // may be left.
                    f.Render();
                } else {
                    ASSERT_EQ(f.doc.layerArray, 0u) << i;
                }
            }
        }
    }
}

// Patches a 32-bit value into a file at an offset.
void Patch32(Bytes& b, size_t at, uint32_t v) {
    // The lowest byte goes first, as the files store their numbers: 1000 is written as E8 03 00
    // 00. The four bytes must lie inside the buffer, as its size is not changed.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

size_t Find(const Bytes& b, const Bytes& what, size_t from = 0) {
    // Gives the offset of the first match, or the size of b if there is none. The patches add to
    // this offset without checking it, so the marker must be present in the file they are given.
    return size_t(std::search(b.begin() + from, b.end(), what.begin(), what.end()) - b.begin());
}

TEST(LaterHostile, LengthsAndRectanglesThatBreakTheRulesAreRefused) {
    // Each marker is the four-byte block mark followed by the block's two-byte id. Counted from
    // there, the block's length is at 6, its chunk's length at 10 and the chunk's first field at
    // 14, which are the offsets the patches use.
    const Bytes channelMarker = {'~', 'B', 'K', 0, 5, 0};
    const Bytes layerMarker = {'~', 'B', 'K', 0, 4, 0};
    struct Case {
        const char* name;
        // A case either changes the description before it is written or patches the finished
        // bytes; the other pointer is null. Patches are for lengths that the writer works out
        // itself and would write correctly.
        void (*change)(pspl::LaterFile&);
        void (*patch)(Bytes&, const Bytes&, const Bytes&);
        Status status;
    };
    // The expected status tells two kinds of failure apart: data that runs out, as with a block
    // longer than the file or a second layer that is not there, is a short file, while a length
    // that breaks its container is a bad format. The widest rectangle runs from INT32_MIN to
    // INT32_MAX, a width that does not fit in 32 signed bits and must not wrap round to a small
    // number.
    const Case cases[] = {
        {"channel data longer than its block", nullptr,
         [](Bytes& b, const Bytes& ch, const Bytes&) { Patch32(b, Find(b, ch) + 14, 1000); }, kStatusBadFormat},
        {"channel chunk longer than its block", nullptr,
         [](Bytes& b, const Bytes& ch, const Bytes&) { Patch32(b, Find(b, ch) + 10, 1000); }, kStatusBadFormat},
        {"layer block longer than the file", nullptr,
         [](Bytes& b, const Bytes&, const Bytes& layer) { Patch32(b, Find(b, layer) + 6, 100000); },
         kStatusShortFile},
        {"layer chunk too short for its fixed part", nullptr,
         [](Bytes& b, const Bytes&, const Bytes& layer) { Patch32(b, Find(b, layer) + 10, 20); }, kStatusBadFormat},
        {"name longer than its chunk", nullptr,
         [](Bytes& b, const Bytes&, const Bytes& layer) {
             // The first field of the layer's chunk is the two-byte length of the name. Setting
             // both bytes to 0xFF announces 65535 characters, far more than the chunk holds.
             size_t at = Find(b, layer) + 14;
             b[at] = 0xFF;
             b[at + 1] = 0xFF;
         },
         kStatusBadFormat},
        {"saved rectangle outside the layer",
         [](pspl::LaterFile& f) { f.layers[0].layer.savedRect = pspw::Rect{1, 0, 3, 1}; }, nullptr, kStatusBadFormat},
        {"image rectangle upside down",
         [](pspl::LaterFile& f) { f.layers[0].layer.imageRect = pspw::Rect{1, 1, 0, 2}; }, nullptr, kStatusBadFormat},
        {"image rectangle wider than a bitmap can be",
         [](pspl::LaterFile& f) { f.layers[0].layer.imageRect = pspw::Rect{INT32_MIN, 1, INT32_MAX, 2}; }, nullptr,
         kStatusBadFormat},
        {"more layers announced than the bank holds", [](pspl::LaterFile& f) { f.doc.layerCount = 2; }, nullptr,
         kStatusShortFile},
        {"no layers announced", [](pspl::LaterFile& f) { f.doc.layerCount = 0; }, nullptr, kStatusBadFormat},
        {"compression code 3", [](pspl::LaterFile& f) { f.doc.compression = 3; f.layers[0].layer.channels.clear(); },
         nullptr, kStatusInvalid},
        {"a block other than a channel where one belongs",
         [](pspl::LaterFile& f) { f.layers[0].layer.channels[1].blockId = 7; }, nullptr, kStatusBadFormat},
        {"bit depth 32", [](pspl::LaterFile& f) { f.doc.bitDepth = 32; }, nullptr, kStatusInvalid},
        {"a header's worth of bytes after the last block that is not one",
         [](pspl::LaterFile& f) { f.blocksAfterBank.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); },
         nullptr, kStatusShortFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pspl::LaterFile file = FieldFile(6, 0);
        // The order matters: changes go into the description, the writer turns it into bytes, and
        // patches are laid over those. A patch made earlier would have no bytes to work on.
        if (c.change) c.change(file);
        Bytes bytes = pspl::WriteLaterPsp(file);
        if (c.patch) c.patch(bytes, channelMarker, layerMarker);
        ReadFile f(bytes);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.doc.layerArray, 0u);
    }
}

TEST(LaterHostile, EveryAllocationFailureGivesOutOfMemoryAndLeavesNothing) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    for (bool withVector : {false, true}) {
    Bytes whole = EverythingFile(withVector);
    // Each round fails one allocation later than the last, so every allocation that reading and
    // flattening make is refused once. The round in which n passes their number succeeds and ends
    // the loop.
    for (uint64_t n = 1;; ++n) {
        HostStream* stream = OpenMemoryStream(whole);
        PspDocument doc;
        InitDocument(&doc, stream);
        // The count is taken after the stream and the document are set up and compared after both
        // are done with, so what must come back to the same number are the blocks made by the read
        // and the flattening.
        size_t before = LiveBlocks();
        Status status = kStatusOk;
        {
            TestTables tables;
            // The tables are built before the failure is armed, so their own allocations neither
            // count towards n nor fail.
            FailNthAllocation(n);
            status = ReadDocument(&doc);
            // Flattening the groups is the render driver's first step.
            if (status == kStatusOk) status = FlattenGroups(&doc, tables.pt);
            // Failures are switched off before the release, so that n cannot reach into the
            // clean-up and a later round starts from a known state.
            FailNthAllocation(0);
            ReleaseDocument(&doc);
        }
        CloseHostStream(stream);
        ASSERT_EQ(LiveBlocks(), before) << n;
        if (status == kStatusOk) break;
        ASSERT_EQ(status, kStatusNoMemory) << n;
        // A bound on the rounds, so that the test fails instead of running for ever if the read
        // should never succeed.
        ASSERT_LT(n, 1000u);
    }
    }
}

}  // namespace
