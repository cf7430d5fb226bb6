// The band-by-band blend against the layer-by-layer one: every pixel depends
// only on its own values in the layers, taken in order, so both must give the
// same bytes, the same status, and allocate the same blocks in the same
// order, whatever the band height and however the layers fall into groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/live_blocks.h"
#include "tests/support/reader_fixture.h"
#include "tests/support/test_tables.h"
#include "tools/writer/psp_writer.h"

using namespace layer_docs;

namespace {

struct Depth {
    uint16_t bits;
    uint8_t grey;
};
const Depth kDepths[] = {{1, 0}, {4, 0}, {8, 0}, {8, 1}, {24, 0}};

// What one driver made of a document.
struct Outcome {
    Status status = kStatusInvalid;
    std::vector<uint8_t> bytes;  // the whole result Dib, header and palette too
    uint64_t allocations = 0;
};

using Driver = Status (*)(PspDocument* doc, MemHandle* result, ProcBlock* pb, int32_t bandRows);

Status LayerByLayer(PspDocument* doc, MemHandle* result, ProcBlock* pb, int32_t) {
    return CompositeLayersLayerByLayer(doc, result, pb);
}

Outcome Compose(Driver driver, PspDocument* doc, ProcBlock* pb, int32_t bandRows) {
    Outcome out;
    MemHandle result = 0;
    const size_t live = LiveBlocks();
    const uint64_t before = AllocationCount();
    out.status = driver(doc, &result, pb, bandRows);
    out.allocations = AllocationCount() - before;
    OwnedBlock owned(result);
    EXPECT_EQ(result != 0, out.status == kStatusOk);
    if (result != 0) {
        const auto* bytes = static_cast<const uint8_t*>(LockBlock(result));
        out.bytes.assign(bytes, bytes + BlockBytes(result));
        UnlockBlock(result);
    }
    owned.Reset();
    EXPECT_EQ(LiveBlocks(), live) << "a block left behind";
    return out;
}

void ExpectSame(const Outcome& bands, const Outcome& layers, const std::string& what) {
    EXPECT_EQ(bands.status, layers.status) << what;
    EXPECT_EQ(bands.allocations, layers.allocations) << what;
    ASSERT_EQ(bands.bytes.size(), layers.bytes.size()) << what;
    for (size_t i = 0; i < bands.bytes.size(); ++i) {
        ASSERT_EQ(bands.bytes[i], layers.bytes[i]) << what << ", byte " << i;
    }
}

struct RandomDocuments {
    std::mt19937 random{31122026};

    int Below(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    uint8_t Byte() { return static_cast<uint8_t>(random()); }
    bool OneIn(int n) { return Below(n) == 0; }

    // Mostly the extremes that transparency and masks hold, sometimes anything.
    uint8_t CoverageByte() {
        switch (Below(4)) {
            case 0: return 0;
            case 1: return 255;
            default: return Byte();
        }
    }

    pspw::Bytes Values(int w, int h, bool coverage, int limit = 256) {
        pspw::Bytes values(size_t(w) * h);
        for (uint8_t& v : values) v = coverage ? CoverageByte() : static_cast<uint8_t>(Below(limit));
        return values;
    }

    std::vector<pspw::Channel> Image(int w, int h, const Depth& depth) {
        if (depth.bits == 24) return pspw::RgbChannels(w, h, Values(w * 3, h, false));
        if (depth.bits < 8) return {pspw::PackedChannel(w, h, depth.bits, Values(w, h, false, 1 << depth.bits))};
        return {pspw::ByteChannel(w, h, Values(w, h, false))};
    }

    // Inside the canvas, across an edge, or wholly off it.
    pspw::Rect Placed(int canvasW, int canvasH) {
        const int w = Between(1, canvasW + 8), h = Between(1, canvasH + 8);
        int left = Between(-w + 1, canvasW - 1), top = Between(-h + 1, canvasH - 1);
        if (OneIn(8)) left = OneIn(2) ? canvasW + Below(5) : -w - Below(5);
        if (OneIn(8)) top = OneIn(2) ? canvasH + Below(5) : -h - Below(5);
        return {left, top, left + w, top + h};
    }

    void RandomRanges(pspw::Layer* layer) {
        layer->blendRangeCount = 5;
        for (pspw::BlendRangePair& pair : layer->blendRanges) {
            if (OneIn(2)) pair.layer = {Byte(), Byte(), Byte(), Byte()};
            if (OneIn(2)) pair.underlying = {Byte(), Byte(), Byte(), Byte()};
        }
    }

    pspw::Layer RandomLayer(int canvasW, int canvasH, const Depth& depth, bool bottom) {
        pspw::Layer layer = pspw::MakeLayer(Placed(canvasW, canvasH));
        const int w = layer.imageRect.Width(), h = layer.imageRect.Height();
        layer.channels = Image(w, h, depth);
        layer.blendMode = static_cast<uint8_t>(OneIn(10) ? Between(17, 255) : Below(17));
        layer.opacity = OneIn(2) ? 255 : Byte();
        layer.visible = OneIn(8) ? 0 : 1;
        const bool transparency = !OneIn(4);
        if (transparency) layer.channels.push_back(pspw::ByteChannel(w, h, Values(w, h, true), pspw::kBitmapTransparency));
        // A user mask above the bottom without a transparency fails the
        // composite: rare, so that most documents come out whole.
        if (OneIn(3) && (transparency || bottom || OneIn(6))) {
            layer.maskRect = Placed(canvasW, canvasH);
            const int mw = layer.maskRect.Width(), mh = layer.maskRect.Height();
            layer.channels.push_back(pspw::ByteChannel(mw, mh, Values(mw, mh, true), pspw::kBitmapUserMask));
            layer.maskDisabled = OneIn(5) ? 1 : 0;
        }
        if (OneIn(2)) RandomRanges(&layer);
        return layer;
    }

    pspw::Document Make(const Depth& depth, int layerCount) {
        pspw::Document doc;
        doc.width = Between(1, 23);
        doc.height = Between(1, 29);
        doc.bitDepth = depth.bits;
        doc.greyscale = depth.grey;
        doc.compression = static_cast<uint16_t>(Below(3));
        if (depth.bits == 8 && depth.grey) doc.palette = pspw::GreyPalette(256);
        if (depth.bits < 24 && !depth.grey) {
            for (int i = 0; i < (1 << depth.bits); ++i) doc.palette.push_back({Byte(), Byte(), Byte(), 0});
        }
        for (int i = 0; i < layerCount; ++i) doc.layers.push_back(RandomLayer(doc.width, doc.height, depth, i == 0));
        return doc;
    }
};

// Band heights of one row, a few rows, more than the canvas, and the one the
// driver chooses for itself.
const int32_t kBandRows[] = {1, 2, 3, 7, 64, 0};

TEST(BandDriver, GivesTheLayerByLayerBytesOnRandomDocuments) {
    TestTables tables;
    RandomDocuments make;
    int whole = 0, failed = 0;
    for (const Depth& depth : kDepths) {
        for (int trial = 0; trial < 40; ++trial) {
            // Up to more layers, and more with blend ranges, than one group holds.
            const int layerCount = trial % 5 == 4 ? make.Between(17, 24) : make.Between(2, 8);
            const pspw::Document doc = make.Make(depth, layerCount);
            ReadDocumentFrom read(pspw::WritePsp(doc));
            ASSERT_EQ(read.status, kStatusOk);
            const Outcome layers = Compose(LayerByLayer, &read.doc, tables.pb, 0);
            (layers.status == kStatusOk ? whole : failed) += 1;
            for (int32_t bandRows : kBandRows) {
                const std::string what = "depth " + std::to_string(depth.bits) + (depth.grey ? " grey" : "") +
                                         ", trial " + std::to_string(trial) + ", " + std::to_string(layerCount) +
                                         " layers, bands of " + std::to_string(bandRows);
                ExpectSame(Compose(CompositeLayersInBands, &read.doc, tables.pb, bandRows), layers, what);
                if (testing::Test::HasFailure()) return;
            }
        }
    }
    // Both kinds of outcome were compared.
    EXPECT_GT(whole, 150);
    EXPECT_GT(failed, 0);
}

// Layers that the band driver checks before it draws anything fail it with
// the layer-by-layer status, also when an earlier layer would have blended
// and a later one's mask would have been made.
TEST(BandDriver, FailsWithTheLayerByLayerStatus) {
    TestTables tables;
    auto grey = [](int x, int y) { return uint32_t(20 * x + 9 * y); };
    struct Case {
        const char* what;
        void (*spoil)(LayerRecord* layers);
        Status status;
    } cases[] = {
        {"an invisible layer without an image", [](LayerRecord* l) {
             FreeBlock(l[2].imageBitmap);
             l[2].imageBitmap = 0;
             l[2].visible = 0;
         }, kStatusInvalid},
        {"a coverage of another size than its layer", [](LayerRecord* l) {
             FreeBlock(l[2].transparencyBitmap);
             l[2].transparencyBitmap = Bytes8(2, 2, [](int, int) { return 255u; });
         }, kStatusInvalid},
        {"a mask above the bottom without a transparency", [](LayerRecord* l) {
             FreeBlock(l[2].transparencyBitmap);
             l[2].transparencyBitmap = 0;
         }, kStatusInvalid},
        {"nothing wrong", [](LayerRecord*) {}, kStatusOk},
    };
    for (const Case& c : cases) {
        TestDocument t(6, 5, 8, 1);
        for (int i = 0; i < 4; ++i) {
            LayerRecord& layer = t.Add(Layer(Bitmap(5, 4, 8, 1, grey), i - 1, i % 2));
            layer.transparencyBitmap = Bytes8(5, 4, [i](int x, int) { return uint32_t(60 * x + i); });
            layer.maskBitmap = Bytes8(3, 3, [](int, int y) { return uint32_t(100 + 50 * y); });
            layer.maskRect = Rect{1, 1, 4, 4};
            layer.blendMode = static_cast<uint8_t>(i * 5 % 17);
        }
        c.spoil(t.layers.data());
        t.Seal();
        const Outcome layers = Compose(LayerByLayer, &t.doc, tables.pb, 0);
        EXPECT_EQ(layers.status, c.status) << c.what;
        for (int32_t bandRows : {1, 4}) ExpectSame(Compose(CompositeLayersInBands, &t.doc, tables.pb, bandRows), layers, c.what);
    }
}

// Whichever allocation fails, both drivers fail alike, leave nothing behind,
// and come out whole from the same allocation on.
TEST(BandDriver, ShortMemoryFailsBothDriversAlike) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    TestTables tables;
    RandomDocuments make;
    for (const Depth& depth : kDepths) {
        pspw::Document doc = make.Make(depth, 6);
        for (pspw::Layer& layer : doc.layers) {
            layer.visible = 1;
            layer.maskDisabled = 0;
        }
        ReadDocumentFrom read(pspw::WritePsp(doc));
        ASSERT_EQ(read.status, kStatusOk);
        for (uint64_t n = 1;; ++n) {
            FailNthAllocation(n);
            const Outcome layers = Compose(LayerByLayer, &read.doc, tables.pb, 0);
            FailNthAllocation(n);
            const Outcome bands = Compose(CompositeLayersInBands, &read.doc, tables.pb, 2);
            FailNthAllocation(0);
            ExpectSame(bands, layers, "depth " + std::to_string(depth.bits) + ", allocation " + std::to_string(n));
            if (layers.allocations < n || testing::Test::HasFailure()) break;
            ASSERT_LT(n, 100u);
        }
    }
}

}  // namespace
