// Layers blended as they are read: the host gets exactly the bitmap that
// compositing the held layers gives, bitmaps cut to what can show change no
// pixel, failures anywhere still fail the build, and a document whose layers
// together pass the memory budget converts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compositor/layer_stream.h"
#include "compositor/render.h"
#include "compositor/tables.h"
#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "tests/support/dib_access.h"
#include "tests/support/filter_drive.h"
#include "tests/support/live_blocks.h"
#include "tests/support/rich_documents.h"
#include "tests/support/test_tables.h"
#include "tools/writer/psp_writer.h"

#if !defined(_WIN32)
#include "platform/global_memory.h"
#endif

namespace {

using pspw::Bytes;

// The picture as the render driver makes it from layers held in the
// document, every bitmap at its stored size: rows top first, `stride` bytes.
struct Held {
    Status status = kStatusInvalid;
    int32_t width = 0, height = 0;
    uint64_t stride = 0;
    std::vector<uint8_t> rows;
};

Held RenderHeld(const Bytes& file) {
    Held out;
    HostStream* stream = OpenMemoryStream(file);
    PspDocument doc;
    InitDocument(&doc, stream);
    out.status = ReadDocument(&doc);
    if (out.status == kStatusOk) {
        TestTables tables;
        out.status = RenderDocument(&doc, tables.pt);
    }
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    if (out.status != kStatusOk) return out;
    {
        LockedDib dib(doc.resultDib);
        out.width = dib.Width();
        out.height = dib.Height();
        out.stride = DibStride(dib.Width(), dib.header->bitCount);
        for (int32_t y = 0; y < out.height; ++y) {
            const uint8_t* row = dib.Row(y);
            out.rows.insert(out.rows.end(), row, row + out.stride);
        }
    }
    FreeBlock(doc.resultDib);
    return out;
}

void ExpectSameAsHeld(const Bytes& file, const std::string& context) {
    SCOPED_TRACE(context);
    const Held held = RenderHeld(file);
    const DriveOutcome streamed = DriveFilter(file);
    ASSERT_EQ(streamed.sectionStatus == kVwStatusOk, held.status == kStatusOk) << held.status;
    if (held.status != kStatusOk) return;
    ASSERT_EQ(streamed.image.rowsKept, static_cast<uint32_t>(held.height));
    ASSERT_EQ(streamed.image.header.width, static_cast<uint32_t>(held.width));
    ASSERT_EQ(streamed.image.stride, held.stride);
    for (int32_t y = 0; y < held.height; ++y) {
        ASSERT_EQ(std::memcmp(streamed.image.Row(y), held.rows.data() + y * held.stride, held.stride), 0)
            << "row " << y;
    }
}

// Each layer's rectangles grown up and to the left by (dx, dy), its stored
// pixels moved along inside them: the same picture, from bitmaps that lie
// partly off the canvas and are cut when they are made.
void GrowUpAndLeft(pspw::Document* doc, int32_t dx, int32_t dy) {
    for (pspw::Layer& layer : doc->layers) {
        auto grow = [&](pspw::Rect* rect, std::optional<pspw::Rect>* saved) {
            const pspw::Rect whole{0, 0, rect->right - rect->left, rect->bottom - rect->top};
            pspw::Rect s = saved->value_or(whole);
            *saved = pspw::Rect{s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
            rect->left -= dx;
            rect->top -= dy;
        };
        grow(&layer.imageRect, &layer.savedRect);
        grow(&layer.maskRect, &layer.savedMaskRect);
    }
}

}  // namespace

// Every depth and compression, one to four layers, every blend mode among
// them (Dissolve's noise is addressed in layer coordinates), with the layers
// where they are and grown off the canvas by less than, exactly and more
// than the 256 pixels by which a cut bitmap's corner moves.
TEST(LayerStream, TheHostGetsWhatTheHeldLayersGive) {
    for (RichRecipe recipe : RichRecipesOfEveryDepthAndCompression()) {
        for (int layers = 1; layers <= 4; ++layers) {
            for (uint8_t mode : {recipe.firstMode, uint8_t(9), uint8_t(13)}) {
                recipe.layerCount = layers;
                recipe.firstMode = mode;
                const std::string name = RichRecipeName(recipe);
                ExpectSameAsHeld(pspw::WritePsp(RichDocument(recipe)), name);
                for (int32_t grow : {3, 256, 301, 700}) {
                    pspw::Document doc = RichDocument(recipe);
                    GrowUpAndLeft(&doc, grow, grow / 2 + 1);
                    ExpectSameAsHeld(pspw::WritePsp(doc), name + " grown by " + std::to_string(grow));
                }
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// Below 24 bits the palette is in every pixel of the result: a palette block
// after the layers makes the file be read again with its layers held.
TEST(LayerStream, APaletteAfterTheLayersIsAppliedAsBefore) {
    for (RichRecipe recipe : RichRecipesOfEveryDepthAndCompression()) {
        pspw::Document doc = RichDocument(recipe);
        if (doc.palette.empty()) doc.palette = pspw::GreyPalette(1 << std::min<int>(doc.bitDepth, 8));
        // A different palette, so that the order shows.
        for (size_t i = 0; i < doc.palette.size(); ++i) doc.palette[i].green = static_cast<uint8_t>(255 - i);
        doc.paletteAfterLayers = true;
        ExpectSameAsHeld(pspw::WritePsp(doc), RichRecipeName(recipe) + " palette after the layers");
        // And two palette blocks, one on each side of the layers: the later
        // one wins.
        if (doc.bitDepth < 24) {
            pspw::Document twice = RichDocument(recipe);
            twice.palette = pspw::GreyPalette(1 << twice.bitDepth);
            Bytes chunk(4), rest;
            const uint32_t count = static_cast<uint32_t>(doc.palette.size());
            std::memcpy(chunk.data(), &count, 4);
            for (const pspw::PaletteEntry& e : doc.palette) rest.insert(rest.end(), {e.blue, e.green, e.red, 0});
            twice.extraBlocks.push_back(
                pspw::ForeignBlock{pspw::kBlockPalette, chunk, rest, pspw::ForeignBlock::kAfterLayerBank, {}});
            ExpectSameAsHeld(pspw::WritePsp(twice), RichRecipeName(recipe) + " two palettes");
        }
    }
}

// A fault in the last layer's last channel fails the whole build, and the
// host is told nothing, although every layer before it was already blended.
// (Stored rows, where a file cut short always shows as a short row.)
TEST(LayerStream, AFaultInTheLastLayerFailsTheBuildAndAnnouncesNothing) {
    for (RichRecipe recipe : RichRecipesOfEveryDepthAndCompression()) {
        if (recipe.compression != pspw::kCompressionNone) continue;
        const Bytes whole = pspw::WritePsp(RichDocument(recipe));
        for (size_t cut : {size_t(1), size_t(7)}) {
            const Bytes file(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
            HostContext host;
            FilterSession session;
            std::string error;
            ASSERT_TRUE(BeginSession(InProcessFilter(), &host, &session, &error)) << error;
            HostStream* stream = OpenMemoryStream(file);
            ASSERT_EQ(SessionOpen(&session), kVwStatusOk);
            EXPECT_EQ(SessionSection(&session, stream), kVwStatusFailed) << RichRecipeName(recipe);
            EXPECT_TRUE(host.calls.empty()) << RichRecipeName(recipe);
            SessionClose(&session);
            CloseHostStream(stream);
            EndSession(&session);
        }
    }
}

#if !defined(_WIN32)
// Forty opaque-edged 24-bit layers of 256 x 256 with transparency and user
// masks: 320 KiB each, 12.5 MiB together, against a cap of 2 MiB that holds
// the composite, its transparency and two layers.  Held, the layers would
// not fit; blended as they come, the document converts, to the same picture.
TEST(LayerStream, MoreLayersThanTheBudgetHoldsAtOnceConvert) {
    pspw::Document many;
    many.width = 256;
    many.height = 256;
    many.layers.clear();
    for (int i = 0; i < 40; ++i) {
        pspw::Layer layer = pspw::MakeLayer({i, i / 2, 256, 256});
        const int w = 256 - i, h = 256 - i / 2;
        Bytes rgb;
        for (int p = 0; p < w * h; ++p) {
            rgb.insert(rgb.end(), {uint8_t(p * 7 + i), uint8_t(p / w + i * 3), uint8_t(i * 11)});
        }
        layer.channels = pspw::RgbChannels(w, h, rgb);
        Bytes alpha(static_cast<size_t>(w) * h);
        for (size_t p = 0; p < alpha.size(); ++p) alpha[p] = uint8_t((p * 13 + i) % 256);
        layer.channels.push_back(pspw::ByteChannel(w, h, alpha, pspw::kBitmapTransparency));
        layer.maskRect = pspw::Rect{0, 0, 256, 256};
        layer.channels.push_back(
            pspw::ByteChannel(256, 256, Bytes(256 * 256, uint8_t(200 + i)), pspw::kBitmapUserMask));
        layer.blendMode = static_cast<uint8_t>(i % 17);
        many.layers.push_back(layer);
    }
    many.compression = pspw::kCompressionLz77;
    const Bytes file = pspw::WritePsp(many);
    const Held held = RenderHeld(file);
    ASSERT_EQ(held.status, kStatusOk);

    GlobalSetLiveByteLimit(2ull << 20);
    const DriveOutcome streamed = DriveFilter(file);
    GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
    ASSERT_EQ(streamed.sectionStatus, kVwStatusOk);
    ASSERT_EQ(streamed.image.rowsKept, 256u);
    for (int32_t y = 0; y < 256; ++y) {
        ASSERT_EQ(std::memcmp(streamed.image.Row(y), held.rows.data() + y * held.stride, held.stride), 0) << y;
    }
    // Held, as the reader alone holds them, they do not fit.
    GlobalSetLiveByteLimit(2ull << 20);
    const Held capped = RenderHeld(file);
    GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
    EXPECT_EQ(capped.status, kStatusNoMemory);
}
#endif

// A valid document that needs more than the limits allow is told as such,
// with what it needs and the limit, not as memory that ran short; the note
// waits until the file has been read, so that a damaged file is told as
// damaged even when its canvas is also too large.
TEST(LayerStream, ADocumentTooLargeForTheLimitsSaysSo) {
    struct Case {
        const char* name;
        int32_t size;
        bool cut;  // the last channel cut short
        uint8_t cause;
        uint64_t needed, limit;
    };
    const Case cases[] = {
        {"a composite larger than a block", 20000, false, kProblemTooLarge, DibTotalBytes(20000, 20000, 24, 0),
         kMaxBlockBytes},
        {"the same, damaged", 20000, true, kProblemTruncated, 0, 0},
        {"a composite within the limits", 64, false, kProblemNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pspw::Document doc;
        doc.width = c.size;
        doc.height = c.size;
        for (int i = 0; i < 2; ++i) {
            pspw::Layer layer = pspw::MakeLayer({0, 0, 2, 2});
            layer.channels = pspw::RgbChannels(2, 2, Bytes(12, uint8_t(40 * i)));
            doc.layers.push_back(layer);
        }
        Bytes file = pspw::WritePsp(doc);
        if (c.cut) file.pop_back();
        HostStream* stream = OpenMemoryStream(file);
        PspDocument psp;
        InitDocument(&psp, stream);
        // The stream builds the tables with the first layer and frees them.
        auto tables = std::make_unique<PixelTables>();
        CompositeStream composite;
        OpenCompositeStream(&composite, &psp, tables.get());
        Status status = ReadDocument(&psp);
        if (status == kStatusOk) status = FinishCompositeStream(&composite, &psp);
        CloseCompositeStream(&composite);
        if (psp.resultDib != 0) FreeBlock(psp.resultDib);
        ReleaseDocument(&psp);
        CloseHostStream(stream);
        EXPECT_EQ(status == kStatusOk, c.cause == kProblemNone);
        EXPECT_EQ(psp.problem.cause, c.cause) << psp.problem.what;
        EXPECT_EQ(psp.problem.needed, c.needed);
        EXPECT_EQ(psp.problem.limit, c.limit);
    }
}
