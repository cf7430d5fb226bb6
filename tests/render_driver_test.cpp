/*
 * Checks how a whole document becomes one bitmap and who owns the memory blocks afterwards. The
 * tests build a small document, set up its layer records, call Seal, and then pass it to
 * ComposeDocument, RenderDocument or ReleaseDocument. Pixels are compared with a position pattern,
 * and counts of live blocks taken around the calls show whether anything was left behind. On
 * success and on failure alike the document must come back without its layers, while a finished
 * bitmap passes to the caller or into resultDib.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/live_blocks.h"
#include "tests/support/test_tables.h"

using namespace layer_docs;

namespace {

// Gives each pixel of the small test bitmaps its own colour, so a shifted or swapped pixel shows:
// (1, 0) is Rgb(70, 200, 33) and (0, 1) is Rgb(10, 150, 33). Up to 3 x 2 pixels, no channel leaves
// the byte range.
uint32_t Pattern(int x, int y) { return Rgb(uint8_t(10 + 60 * x), uint8_t(200 - 50 * y), uint8_t(33 * (x + y))); }

void ExpectReleased(const PspDocument& doc) {
    EXPECT_EQ(doc.layerArray, 0u);
    EXPECT_EQ(doc.layerCount, 0);
}

TEST(ComposeDocument, LoneLayerWithNothingToHideIsShownAsStored) {
    TestTables tables;
    // Visibility, opacity, mode, ranges and position play no part.
    struct Case { int32_t visible; uint8_t opacity, mode; int32_t left, top; } cases[] = {
        {1, 255, 0, 0, 0}, {0, 255, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 255, 5, 0, 0}, {1, 255, 200, 0, 0}, {1, 255, 0, 7, 9},
    };
    for (const Case& c : cases) {
        TestDocument t(10, 10, 24, 0);
        LayerRecord& layer = t.Add(Layer(Bitmap(3, 2, 24, 0, Pattern), c.left, c.top));
        layer.visible = c.visible;
        layer.opacity = c.opacity;
        layer.blendMode = c.mode;
        layer.blendRanges[0].layerRange[0] = 100;
        // The handle is saved now because composing empties the layer array, after which the
        // record can no longer be consulted.
        const MemHandle image = layer.imageBitmap;
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);
        ExpectReleased(t.doc);
        EXPECT_EQ(result, image);  // the very bitmap, not a copy
        LockedDib d(result);
        EXPECT_EQ(d.Width(), 3);   // the layer's size, not the document's
        EXPECT_EQ(d.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(d.Get(x, y), Pattern(x, y));
    }
}

TEST(ComposeDocument, LoneLayerWithTransparencyOrAnyMaskTakesTheFullComposite) {
    TestTables tables;
    for (int variant = 0; variant < 3; ++variant) {  // transparency, disabled mask, enabled mask
        TestDocument t(4, 2, 24, 0);
        LayerRecord& layer = t.Add(Layer(Bitmap(3, 2, 24, 0, Pattern), 1, 0));
        if (variant == 0) layer.transparencyBitmap = Bytes8(3, 2, [](int x, int) { return x == 0 ? 0u : 255u; });
        if (variant > 0) {
            // A mask of zeros would hide the whole layer if it were applied, so the pixels
            // expected below prove that it was not.
            layer.maskBitmap = Bytes8(3, 2, [](int, int) { return 0u; });
            layer.maskRect = layer.imageRect;
            layer.maskDisabled = variant == 1;
        }
        const MemHandle image = layer.imageBitmap;
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusOk) << variant;
        OwnedBlock owned(result);
        ExpectReleased(t.doc);
        EXPECT_NE(result, image);
        LockedDib d(result);
        ASSERT_EQ(d.Width(), 4);
        ASSERT_EQ(d.Height(), 2);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(d.Get(0, y), Rgb(255, 255, 255)) << variant;  // left of the layer: white
            // A lone bottom layer's mask is ignored without a transparency.
            EXPECT_EQ(d.Get(1, y), variant == 0 ? Rgb(255, 255, 255) : Pattern(0, y)) << variant;
            // The layer starts at canvas column 1, so canvas column 2 shows layer column 1.
            EXPECT_EQ(d.Get(2, y), Pattern(1, y)) << variant;
        }
    }
}

TEST(ComposeDocument, TwoLayersWithTheTopOneInvisible) {
    TestTables tables;
    TestDocument t(3, 1, 24, 0);
    t.Add(Layer(Bitmap(2, 1, 24, 0, Pattern), 0, 0));
    // The hidden layer covers the full canvas in near black. Had it been drawn, all three pixels
    // would differ from the expected ones, including the white one beyond the 2-pixel bottom
    // layer.
    LayerRecord& top = t.Add(Layer(Bitmap(3, 1, 24, 0, [](int, int) { return Rgb(1, 1, 1); }), 0, 0));
    top.visible = 0;
    t.Seal();
    MemHandle result = 0;
    ASSERT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusOk);
    OwnedBlock owned(result);
    LockedDib d(result);
    EXPECT_EQ(d.Get(0, 0), Pattern(0, 0));
    EXPECT_EQ(d.Get(1, 0), Pattern(1, 0));
    EXPECT_EQ(d.Get(2, 0), Rgb(255, 255, 255));
}

TEST(ComposeDocument, FailuresReleaseEveryLayerAndGive101) {
    TestTables tables;
    enum Kind { kLoneWithoutImage, kInvisibleWithoutImage, kMaskWithoutTransparency, kBadDepth };
    for (Kind kind : {kLoneWithoutImage, kInvisibleWithoutImage, kMaskWithoutTransparency, kBadDepth}) {
        // Counted before the document exists, so the bitmaps of its layers are part of what must
        // be gone at the end.
        size_t before = LiveBlocks();
        {
            TestDocument t(3, 1, kind == kBadDepth ? 16 : 24, 0);
            if (kind == kLoneWithoutImage) {
                t.Add(Layer(0, 0, 0));
            } else {
                t.Add(Layer(Bitmap(2, 1, 24, 0, Pattern), 0, 0));
                // An image handle of 0 is an error even on a layer that would not be drawn.
                LayerRecord& top = t.Add(Layer(kind == kInvisibleWithoutImage ? 0 : Bitmap(2, 1, 24, 0, Pattern), 0, 0));
                top.visible = kind != kInvisibleWithoutImage;
                if (kind == kMaskWithoutTransparency) {
                    top.maskBitmap = Bytes8(2, 1, [](int, int) { return 255u; });
                    top.maskRect = top.imageRect;
                }
            }
            t.Seal();
            // Starts as a non-zero value so that the check below can tell a cleared result from an
            // untouched one.
            MemHandle result = 7;
            EXPECT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusInvalid) << kind;
            EXPECT_EQ(result, 0u);
            // Checked while the test document is still in scope, so the release must come from
            // ComposeDocument and not from the end of the block.
            ExpectReleased(t.doc);
            EXPECT_EQ(LiveBlocks(), before) << kind;  // the test document holds nothing more
        }
    }
}

TEST(ComposeDocument, WithoutLayersGives101AndMakesNothing) {
    TestTables tables;
    TestDocument t(3, 1, 24, 0);
    size_t before = LiveBlocks();
    MemHandle result = 7;
    EXPECT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusInvalid);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(RenderDocument, StoresTheResultOnlyOnSuccess) {
    TestTables tables;
    EXPECT_EQ(RenderDocument(nullptr, tables.pt), kStatusInvalid);
    {
        TestDocument t(2, 1, 24, 0);
        const MemHandle image = t.Add(Layer(Bitmap(2, 1, 24, 0, Pattern), 0, 0)).imageBitmap;
        t.Seal();
        ASSERT_EQ(RenderDocument(&t.doc, tables.pt), kStatusOk);
        // A single plain layer takes the shortcut, so the stored result is the layer's own bitmap
        // handle.
        EXPECT_EQ(t.doc.resultDib, image);
        ExpectReleased(t.doc);
    }
    {
        TestDocument t(2, 1, 24, 0);
        t.Add(Layer(0, 0, 0));
        t.Seal();
        EXPECT_EQ(RenderDocument(&t.doc, tables.pt), kStatusInvalid);
        EXPECT_EQ(t.doc.resultDib, 0u);
        ExpectReleased(t.doc);
    }
}

TEST(ReleaseDocument, FreesWhatTheDocumentStillHolds) {
    EXPECT_EQ(ReleaseDocument(nullptr), kStatusInvalid);
    size_t before = LiveBlocks();
    TestDocument t(2, 1, 24, 0);
    LayerRecord& layer = t.Add(Layer(Bitmap(2, 1, 24, 0, Pattern), 0, 0));
    layer.transparencyBitmap = Bytes8(2, 1, [](int, int) { return 9u; });
    t.Seal();
    EXPECT_EQ(ReleaseDocument(&t.doc), kStatusOk);
    ExpectReleased(t.doc);
    EXPECT_EQ(LiveBlocks(), before);
    // A second release finds no layers and still reports success, so callers may repeat it.
    EXPECT_EQ(ReleaseDocument(&t.doc), kStatusOk);  // nothing left to do
}

}  // namespace
