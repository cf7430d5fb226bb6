/*
 * Checks the pixels, palettes, status codes and block counts that CompositeLayers gives for
 * layered documents. A test builds a document, adjusts its layer records, seals it and composites
 * it, then compares the result with literal values, with a CanvasModel fed the same layers in the
 * same order, or with rows blended directly through the blend routines. Colour is finally
 * flattened over white, grey is not, and palette documents copy indices without mixing. Unlike
 * ComposeDocument, CompositeLayers leaves the document's layers in place, so block counts here are
 * taken once the document is built.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "compositor/canvas.h"
#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/live_blocks.h"
#include "tests/support/test_tables.h"

using namespace layer_docs;

namespace {

// The salt gives each layer its own colours at the same position: Colour(1, 0, 5) is Rgb(78, 85,
// 235). Larger positions or salts wrap in the byte casts, which does no harm because image and
// expectation come from the same function.
uint32_t Colour(int x, int y, int salt) {
    return Rgb(uint8_t(40 * x + 7 * salt + 3), uint8_t(90 + 30 * y - salt), uint8_t(250 - 20 * x - 11 * y + salt));
}

// Writes red, green and blue in that order. Red is not masked, so the value must have nothing
// above bit 23.
void Split(uint32_t rgb, uint32_t out[3]) {
    out[0] = rgb >> 16;
    out[1] = (rgb >> 8) & 0xFF;
    out[2] = rgb & 0xFF;
}

// The model must already be flattened for colour, since pixels are compared as they stand. A
// failed ASSERT here leaves only this helper, not the calling test, but it does stop the pixel
// loop from running over a canvas of another size.
void ExpectCanvas(MemHandle result, CanvasModel& model, const char* what) {
    ASSERT_NE(result, 0u) << what;
    LockedDib d(result);
    ASSERT_EQ(d.Width(), model.width) << what;
    ASSERT_EQ(d.Height(), model.height) << what;
    for (int y = 0; y < model.height; ++y)
        for (int x = 0; x < model.width; ++x) EXPECT_EQ(d.Get(x, y), model.Pixel(x, y)) << what << " at " << x << "," << y;
}

// Two colour layers: a 3 x 3 opaque one at the origin and a 2 x 2 one at
// (2, 1) with its own transparency and opacity 200, on a 4 x 3 canvas.
const uint8_t kTopCover[2][2] = {{255, 0}, {128, 60}};

// Per depth: the pixel value (0xRRGGBB or a grey level) and its channels for
// the model.
struct DepthCase {
    uint16_t depth;
    uint32_t greyscale;
    int channels;
    uint32_t Pixel(int x, int y, int salt) const {
        // Grey levels wrap at 256: position (1, 1) with salt 5 gives 290, which becomes 34.
        return channels == 3 ? Colour(x, y, salt) : uint32_t(30 + 50 * x + 10 * y + 40 * salt) & 0xFF;
    }
    void Channels(uint32_t pixel, uint32_t out[3]) const {
        // For grey only out[0] is written, and the other two entries keep whatever they held.
        if (channels == 3) Split(pixel, out);
        else out[0] = pixel;
    }
};

TEST(CompositeLayers, LayersBlendInOrderAndOnlyColourIsFlattened) {
    TestTables tables;
    for (const DepthCase c : {DepthCase{24, 0, 3}, DepthCase{8, 1, 1}}) {
        const uint8_t bits = uint8_t(c.depth), grey = uint8_t(c.greyscale);
        TestDocument t(4, 3, c.depth, c.greyscale);
        t.Add(Layer(Bitmap(3, 3, bits, grey, [&](int x, int y) { return c.Pixel(x, y, 0); }), 0, 0));
        LayerRecord& top = t.Add(Layer(Bitmap(2, 2, bits, grey, [&](int x, int y) { return c.Pixel(x, y, 5); }), 2, 1));
        top.transparencyBitmap = Bytes8(2, 2, [](int x, int y) { return kTopCover[y][x]; });
        top.opacity = 200;
        t.Seal();

        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);

        CanvasModel model(4, 3, c.channels);
        uint32_t px[3];
        // The bottom layer goes in first with full coverage, because blending the upper one
        // depends on what is already on the canvas. The comma makes Channels fill px before Normal
        // reads it.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) c.Channels(c.Pixel(x, y, 0), px), model.Normal(x, y, px, 255);
        // The loop runs in the top layer's own coordinates and adds its offset (2, 1) for the
        // canvas. Opacity and stored transparency enter as one product: local pixel (0, 1) has
        // transparency 128, so P gets 200 * 128 = 25600.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                c.Channels(c.Pixel(x, y, 5), px), model.Normal(x + 2, y + 1, px, P(200 * kTopCover[y][x]));
        if (c.depth == 24) model.Flatten();
        ExpectCanvas(result, model, c.depth == 24 ? "24-bit" : "8-bit grey");
        LockedDib d(result);
        EXPECT_EQ(d.header->bitCount, c.depth);
        // No layer at (3, 0): white in colour, black in grey.
        EXPECT_EQ(d.Get(3, 0), c.depth == 24 ? Rgb(255, 255, 255) : 0u);
        EXPECT_EQ(d.Get(0, 0), c.Pixel(0, 0, 0));  // fully covered, unchanged by any flattening
        // The 8-bit result must still be recognised as a grey bitmap, so its palette has to be
        // right as well as its pixels.
        EXPECT_EQ(IsGreyDib(result), c.depth == 8);
    }
}

// A palette of mid greys with the only black entry at 5 and a near-black at 9.
void PaletteWithBlackAt5(MemHandle dib) {
    // The entry count comes from the header, so one helper serves 8-bit and 4-bit bitmaps, and the
    // guard on entry 9 keeps it inside smaller palettes. Entry 9 is almost black, so a search that
    // settles for a dark colour instead of the nearest to black would pick the wrong index.
    LockedDib d(dib);
    uint32_t n = DibPaletteEntries(d.header);
    for (uint32_t i = 0; i < n; ++i) d.Palette()[i] = PaletteEntry{uint8_t(100 + i / 4), 120, 140, 0};
    d.Palette()[5] = PaletteEntry{0, 0, 0, 0};
    if (n > 9) d.Palette()[9] = PaletteEntry{3, 0, 0, 0};
}

TEST(CompositeLayers, PaletteDocumentsCopyIndicesOverTheNearestBlack) {
    TestTables tables;
    // The wrap is the number of palette entries for the depth, 2 to the power of bits, and keeps
    // the generated indices valid.
    struct Case { uint8_t bits; uint32_t wrap; } cases[] = {{8, 256}, {4, 16}};
    for (const Case& c : cases) {
        TestDocument t(5, 3, c.bits, 0);
        auto index0 = [&](int x, int y) { return uint32_t(11 + x + 3 * y) % c.wrap; };
        auto index1 = [&](int x, int y) { return uint32_t(2 + x + y) % c.wrap; };
        LayerRecord& bottom = t.Add(Layer(Bitmap(2, 2, c.bits, 0, index0), 0, 0));
        PaletteWithBlackAt5(bottom.imageBitmap);
        LayerRecord& top = t.Add(Layer(Bitmap(3, 2, c.bits, 0, index1), 2, 1));
        // A transparency of 1 is enough for a full copy and 0 leaves the pixel alone, so the copy
        // depends on zero or non-zero and not on the amount.
        top.transparencyBitmap = Bytes8(3, 2, [](int x, int) { return x == 1 ? 0 : 1; });
        top.opacity = 0;       // plays no part in a palette copy
        top.blendMode = 200;   // nor does the mode
        t.Seal();

        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);
        LockedDib d(result);
        ASSERT_EQ(d.header->bitCount, c.bits);
        for (int i = 0; i < int(c.wrap); ++i) {
            // The result must carry the palette of the bottom layer, the only one given these
            // entries. The top layer's indices are copied without being matched to it.
            PaletteEntry want = i == 5 ? PaletteEntry{0, 0, 0, 0}
                               : i == 9 ? PaletteEntry{3, 0, 0, 0}
                                        : PaletteEntry{uint8_t(100 + i / 4), 120, 140, 0};
            EXPECT_EQ(std::memcmp(&d.Palette()[i], &want, 4), 0) << int(c.bits) << " entry " << i;
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Starts from the background index 5, then lets the bottom and the top layer
                // replace it where they cover. Canvas column 3 is the top layer's column 1, whose
                // transparency is 0, so it keeps 5.
                uint32_t expected = 5;
                if (x < 2 && y < 2) expected = index0(x, y);
                if (x >= 2 && y >= 1 && x - 2 != 1) expected = index1(x - 2, y - 1);
                EXPECT_EQ(d.Get(x, y), expected) << int(c.bits) << " bits at " << x << "," << y;
            }
        }
    }
}

TEST(CompositeLayers, OneBitDocumentTakesTheBottomPalette) {
    TestTables tables;
    TestDocument t(12, 1, 1, 0);
    LayerRecord& bottom = t.Add(Layer(Bitmap(2, 1, 1, 0, [](int x, int) { return uint32_t(x == 0); }), 0, 0));
    {
        // The inner block ends the lock before the document is composited. Black sits at index 1
        // here, so a background that simply used index 0 would come out white.
        LockedDib d(bottom.imageBitmap);  // white first, black second
        d.Palette()[0] = PaletteEntry{255, 255, 255, 0};
        d.Palette()[1] = PaletteEntry{0, 0, 0, 0};
    }
    // Starting at column 3 puts the layer off a byte boundary, and the canvas of 12 pixels needs
    // more than one byte per row, so the bits must be shifted into place. Indices 0, 1, 0, 1 land
    // in columns 3 to 6.
    t.Add(Layer(Bitmap(4, 1, 1, 0, [](int x, int) { return uint32_t(x % 2 == 0 ? 0 : 1); }), 3, 0));
    t.Seal();
    MemHandle result = 0;
    ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
    OwnedBlock owned(result);
    LockedDib d(result);
    const uint32_t expected[12] = {1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1};  // background: index 1, the black
    for (int x = 0; x < 12; ++x) EXPECT_EQ(d.Get(x, 0), expected[x]) << x;
}

TEST(CompositeLayers, GreyDocumentWithAnyOtherPaletteCopies) {
    TestTables tables;
    // The document is marked greyscale, but that alone does not select blending: the bottom
    // palette must also be an exact grey ramp. One changed component in entry 200 is enough to
    // switch to copying, even though no pixel uses that entry.
    TestDocument t(2, 1, 8, 1);
    LayerRecord& bottom = t.Add(Layer(Bitmap(2, 1, 8, 1, [](int x, int) { return uint32_t(100 + x); }), 0, 0));
    { LockedDib d(bottom.imageBitmap); d.Palette()[200].red = 201; }  // one entry off the ramp
    LayerRecord& top = t.Add(Layer(Bitmap(2, 1, 8, 1, [](int, int) { return 50u; }), 0, 0));
    // Blending 50 over 100 at opacity 10 would stay near 98, so the 50 expected below can only
    // come from a copy.
    top.opacity = 10;
    t.Seal();
    MemHandle result = 0;
    ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
    OwnedBlock owned(result);
    LockedDib d(result);
    EXPECT_EQ(d.Get(0, 0), 50u);  // copied, not mixed at opacity 10
    EXPECT_EQ(d.Get(1, 0), 50u);
}

TEST(CompositeLayers, UserMaskScalesTheTransparencyOfTheLayer) {
    TestTables tables;
    // Masks: enabled, disabled; the layer 4 x 1 at (1, 0) with transparency 200,
    // the mask 2 x 1 at (2, 0) holding 128 and 0.
    for (int disabled = 0; disabled <= 1; ++disabled) {
        TestDocument t(6, 1, 24, 0);
        t.Add(Layer(Bitmap(6, 1, 24, 0, [](int, int) { return Rgb(0, 0, 0); }), 0, 0));
        LayerRecord& top = t.Add(Layer(Bitmap(4, 1, 24, 0, [](int, int) { return Rgb(255, 100, 10); }), 1, 0));
        top.transparencyBitmap = Bytes8(4, 1, [](int, int) { return 200u; });
        top.maskBitmap = Bytes8(2, 1, [](int x, int) { return x == 0 ? 128u : 0u; });
        // The right and bottom edges are exclusive, so 2 to 4 is two pixels wide. On the canvas
        // the mask covers columns 2 and 3, which are columns 1 and 2 of the layer starting at 1.
        top.maskRect = Rect{2, 0, 4, 1};
        top.maskDisabled = disabled;
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);

        CanvasModel model(6, 1, 3);
        uint32_t black[3] = {0, 0, 0}, layer[3] = {255, 100, 10};
        for (int x = 0; x < 6; ++x) model.Normal(x, 0, black, 255);
        // Outside the mask rectangle the transparency stays 200, as in layer columns 0 and 3.
        // Inside it is multiplied by the mask: 128 in column 1 gives P(25600), and 0 in column 2
        // hides the pixel. With the mask disabled all four keep 200.
        const uint32_t masked[4] = {200, P(128 * 200), 0, 200};
        for (int x = 0; x < 4; ++x) model.Normal(x + 1, 0, layer, disabled ? 200 : masked[x]);
        model.Flatten();
        ExpectCanvas(result, model, disabled ? "mask disabled" : "mask applied");
    }
}

TEST(CompositeLayers, BottomMaskWithoutTransparencyIsIgnoredAndAHigherOneFails) {
    TestTables tables;
    {
        TestDocument t(2, 1, 8, 1);
        LayerRecord& bottom = t.Add(Layer(Bitmap(2, 1, 8, 1, [](int, int) { return 77u; }), 0, 0));
        bottom.maskBitmap = Bytes8(2, 1, [](int, int) { return 0u; });  // would hide everything
        bottom.maskRect = Rect{0, 0, 2, 1};
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);
        LockedDib d(result);
        EXPECT_EQ(d.Get(0, 0), 77u);
        EXPECT_EQ(d.Get(1, 0), 77u);
    }
    {
        size_t before = LiveBlocks();
        TestDocument t(2, 1, 8, 1);
        t.Add(Layer(Bitmap(2, 1, 8, 1, [](int, int) { return 77u; }), 0, 0));
        LayerRecord& top = t.Add(Layer(Bitmap(2, 1, 8, 1, [](int, int) { return 9u; }), 0, 0));
        top.maskBitmap = Bytes8(2, 1, [](int, int) { return 255u; });
        top.maskRect = Rect{0, 0, 2, 1};
        t.Seal();
        // Taken after sealing, so it includes the layers, which CompositeLayers must leave with
        // the document even when it fails.
        size_t withLayers = LiveBlocks();
        MemHandle result = 7;
        EXPECT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusInvalid);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(LiveBlocks(), withLayers);  // the composite and its transparency are gone
        // Shows that the layers really raise the count, without which the equality above would
        // prove little.
        EXPECT_GT(withLayers, before);
    }
}

TEST(CompositeLayers, InvisibleLayersAreSkippedButMustHaveAnImage) {
    TestTables tables;
    {
        TestDocument t(2, 1, 24, 0);
        t.Add(Layer(Bitmap(1, 1, 24, 0, [](int, int) { return Rgb(10, 20, 30); }), 0, 0));
        // The hidden layer is wider than the bottom one and much lighter, so drawing it would
        // change both pixels.
        LayerRecord& hidden = t.Add(Layer(Bitmap(2, 1, 24, 0, [](int, int) { return Rgb(200, 200, 200); }), 0, 0));
        hidden.visible = 0;
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
        OwnedBlock owned(result);
        LockedDib d(result);
        EXPECT_EQ(d.Get(0, 0), Rgb(10, 20, 30));
        EXPECT_EQ(d.Get(1, 0), Rgb(255, 255, 255));
    }
    {
        TestDocument t(2, 1, 24, 0);
        t.Add(Layer(Bitmap(1, 1, 24, 0, [](int, int) { return Rgb(10, 20, 30); }), 0, 0));
        // The image is required before visibility matters: a hidden layer with handle 0 makes the
        // whole call fail instead of being passed over.
        LayerRecord& hidden = t.Add(Layer(0, 0, 0));
        hidden.visible = 0;
        t.Seal();
        MemHandle result = 7;
        EXPECT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusInvalid);
        EXPECT_EQ(result, 0u);
    }
}

// The callers here pass equal values in pairs, such as 10, 10, 20, 20, so the limits are sharp:
// the expectations let levels from 10 to 20 through, both ends included, and shut out the rest.
void SetRange(uint8_t range[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    range[0] = a, range[1] = b, range[2] = c, range[3] = d;
}

TEST(CompositeLayers, BlendRangesOnTheLayerAndTheUnderlyingSide) {
    TestTables tables;
    // Grey: channel 1 holds the grey ranges.  The bottom row has levels 50 and
    // 150 below a layer of levels 5, 15, 25, 15.
    TestDocument t(4, 1, 8, 1);
    // Each column tests one outcome. Column 0 has layer level 5, below 10, and column 2 has 25,
    // above 20, so the layer range rejects both. Column 3 has an accepted 15 over 50, which the
    // underlying range rejects. Only column 1, with 15 over 150, passes both.
    const uint32_t under[4] = {150, 150, 150, 50};
    const uint32_t over[4] = {5, 15, 25, 15};
    t.Add(Layer(Bitmap(4, 1, 8, 1, [&](int x, int) { return under[x]; }), 0, 0));
    LayerRecord& top = t.Add(Layer(Bitmap(4, 1, 8, 1, [&](int x, int) { return over[x]; }), 0, 0));
    SetRange(top.blendRanges[1].layerRange, 10, 10, 20, 20);
    SetRange(top.blendRanges[1].underRange, 100, 100, 200, 200);
    // A range of 0 to 0 would shut out all four layer levels if it were consulted, so column 1
    // would then stay unblended.
    SetRange(top.blendRanges[0].layerRange, 0, 0, 0, 0);  // channel 0 plays no part on grey
    top.opacity = 128;
    t.Seal();
    MemHandle result = 0;
    ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
    OwnedBlock owned(result);
    CanvasModel model(4, 1, 1);
    for (int x = 0; x < 4; ++x) {
        uint32_t u = under[x], l = over[x];
        model.Normal(x, 0, &u, 255);
        // Both tests look at the levels before blending: the layer's own and the one already on
        // the canvas. A pixel must pass both to get the layer at opacity 128.
        bool applies = l >= 10 && l <= 20 && u >= 100 && u <= 200;
        model.Normal(x, 0, &l, applies ? 128 : 0);
    }
    ExpectCanvas(result, model, "grey ranges");
    LockedDib d(result);
    EXPECT_NE(d.Get(1, 0), 150u);  // the one pixel both ranges let through
}

TEST(CompositeLayers, ColourBlendRangesTestLuminanceAndChannels) {
    TestTables tables;
    TestDocument t(3, 1, 24, 0);
    // Column 0 is white over green 200 and passes both ranges. Column 1 fails because green 50
    // lies below 100. Column 2 fails because black has luminance 0, below 128. The last two
    // therefore keep the underlying colour.
    const uint32_t under[3] = {Rgb(0, 200, 0), Rgb(0, 50, 0), Rgb(0, 200, 0)};
    // Luminance (59 g + 30 r + 11 b) / 100: 0 for black, 255 for white.
    const uint32_t over[3] = {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(0, 0, 0)};
    t.Add(Layer(Bitmap(3, 1, 24, 0, [&](int x, int) { return under[x]; }), 0, 0));
    LayerRecord& top = t.Add(Layer(Bitmap(3, 1, 24, 0, [&](int x, int) { return over[x]; }), 0, 0));
    SetRange(top.blendRanges[0].layerRange, 128, 128, 255, 255);  // light layer pixels only
    SetRange(top.blendRanges[2].underRange, 100, 100, 255, 255);  // over green 100 and up
    t.Seal();
    MemHandle result = 0;
    ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
    OwnedBlock owned(result);
    LockedDib d(result);
    EXPECT_EQ(d.Get(0, 0), Rgb(255, 255, 255));
    EXPECT_EQ(d.Get(1, 0), under[1]);
    EXPECT_EQ(d.Get(2, 0), under[2]);
}

TEST(CompositeLayers, ModesWithoutARoutineLeaveTheLayerOut) {
    TestTables tables;
    struct Case { uint16_t depth; uint32_t grey; uint8_t mode; } cases[] = {
        {8, 1, 3}, {8, 1, 4}, {8, 1, 5}, {8, 1, 6}, {8, 1, 17}, {8, 1, 255}, {24, 0, 17}, {24, 0, 200},
    };
    for (const Case& c : cases) {
        TestDocument t(2, 1, c.depth, c.grey);
        const uint32_t base = c.depth == 24 ? Rgb(1, 2, 3) : 99;
        const uint32_t over = c.depth == 24 ? Rgb(200, 100, 50) : 180;
        t.Add(Layer(Bitmap(2, 1, uint8_t(c.depth), uint8_t(c.grey), [&](int, int) { return base; }), 0, 0));
        // The layer with the tested mode covers pixel 0 only, and the next one, whose mode is left
        // as created, covers pixel 1. That separates the skipped layer from the one that must
        // still be drawn, and the call as a whole still succeeds.
        LayerRecord& top = t.Add(Layer(Bitmap(1, 1, uint8_t(c.depth), uint8_t(c.grey), [&](int, int) { return over; }), 0, 0));
        top.blendMode = c.mode;
        t.Add(Layer(Bitmap(1, 1, uint8_t(c.depth), uint8_t(c.grey), [&](int, int) { return over; }), 1, 0));
        t.Seal();
        MemHandle result = 0;
        ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk) << int(c.mode);
        OwnedBlock owned(result);
        LockedDib d(result);
        EXPECT_EQ(d.Get(0, 0), base) << "mode " << int(c.mode) << " at depth " << c.depth;
        EXPECT_EQ(d.Get(1, 0), over) << "the layers after it still blend";
    }
}

TEST(CompositeLayers, EveryModeReachesItsRoutineWithTheClippedLayerPosition) {
    TestTables tables;
    // A null grey routine means that the mode has none at that depth, and the loop below passes
    // over it.
    struct Mode { uint8_t mode; RowRoutine rgb; RowRoutine grey; };
    const Mode modes[] = {
        {kBlendNormal, BlendNormalRgb, BlendNormalGrey},         {kBlendDarken, BlendDarkenRgb, BlendDarkenGrey},
        {kBlendLighten, BlendLightenRgb, BlendLightenGrey},      {kBlendHue, BlendHueRgb, nullptr},
        {kBlendSaturation, BlendSaturationRgb, nullptr},         {kBlendColor, BlendColorRgb, nullptr},
        {kBlendLuminosity, BlendLuminosityRgb, nullptr},         {kBlendMultiply, BlendMultiplyRgb, BlendMultiplyGrey},
        {kBlendScreen, BlendScreenRgb, BlendScreenGrey},         {kBlendDissolve, BlendDissolveRgb, BlendDissolveGrey},
        {kBlendOverlay, BlendOverlayRgb, BlendOverlayGrey},      {kBlendHardLight, BlendHardLightRgb, BlendHardLightGrey},
        {kBlendSoftLight, BlendSoftLightRgb, BlendSoftLightGrey}, {kBlendDifference, BlendDifferenceRgb, BlendDifferenceGrey},
        {kBlendDodge, BlendNoChange, BlendNoChange},             {kBlendBurn, BlendNoChange, BlendNoChange},
        {kBlendExclusion, BlendExclusionRgb, BlendExclusionGrey},
    };
    BlendRangeTables ranges{};
    BlendRangePair defaults[kBlendRangeChannels];
    // Ranges from 0 to 255 on both sides let every level through, so the hand-made rows differ by
    // mode alone and not by blend ranges.
    for (auto& p : defaults) SetRange(p.layerRange, 0, 0, 255, 255), SetRange(p.underRange, 0, 0, 255, 255);
    BuildBlendRangeTables(defaults, &ranges);

    for (const DepthCase c : {DepthCase{24, 0, 3}, DepthCase{8, 1, 1}}) {
        const uint8_t bits = uint8_t(c.depth), grey = uint8_t(c.greyscale);
        // One byte per channel, so the channel count is also the step between pixels in a row.
        const int bpp = c.channels;
        auto under = [&](int x, int y) { return c.Pixel(x, y, 2); };
        auto over = [&](int x, int y) { return c.Pixel(x, y, 9); };
        // Over the 9 x 7 layer this runs from 30 to 244, so it fits a byte and no pixel is fully
        // transparent or fully opaque.
        auto cover = [](int x, int y) { return uint32_t(20 * x + 9 * y + 30); };
        for (const Mode& m : modes) {
            RowRoutine routine = c.depth == 24 ? m.rgb : m.grey;
            if (routine == nullptr) continue;  // left out; see ModesWithoutARoutineLeaveTheLayerOut
            // A 9 x 7 layer at (-3, -2) over an opaque bottom half on a 6 x 4
            // canvas: Dissolve decides by layer position, so the routine must
            // be handed the position inside the layer after clipping.
            TestDocument t(6, 4, c.depth, c.greyscale);
            // Only rows 2 and 3 get an opaque base. In rows 0 and 1 the tested mode meets an empty
            // canvas, so both situations are covered.
            t.Add(Layer(Bitmap(6, 2, bits, grey, under), 0, 2));
            LayerRecord& layer = t.Add(Layer(Bitmap(9, 7, bits, grey, over), -3, -2));
            layer.transparencyBitmap = Bytes8(9, 7, cover);
            layer.blendMode = m.mode;
            layer.opacity = 230;
            t.Seal();
            MemHandle result = 0;
            ASSERT_EQ(CompositeLayers(&t.doc, &result, tables.pt), kStatusOk);
            OwnedBlock owned(result);

            // The same rows blended by hand through the named routines.
            OwnedBlock expected(Bitmap(6, 4, bits, grey, [](int, int) { return 0u; }));
            // Coverage starts at zero like the canvas itself. The routines work on both rows, and
            // the flattening below needs the coverage they leave.
            OwnedBlock coverage(Bytes8(6, 4, [](int, int) { return 0u; }));
            OwnedBlock bottom(Bitmap(6, 2, bits, grey, under));
            OwnedBlock image(Bitmap(9, 7, bits, grey, over));
            OwnedBlock trans(Bytes8(9, 7, cover));
            {
                // The locks end with this block, before FlattenOverWhite is given the same
                // handles.
                LockedDib e(expected.handle), v(coverage.handle), b(bottom.handle), l(image.handle), tr(trans.handle);
                for (int r = 0; r < 2; ++r) {
                    // The bottom layer is blended first and always in normal mode. Canvas row r +
                    // 2 takes layer row r, and the null pointer stands for a layer without stored
                    // transparency.
                    BlendRowContext ctx{e.Row(r + 2), v.Row(r + 2), b.Row(r), nullptr, 6, 255, &ranges, 0, r};
                    (c.depth == 24 ? BlendNormalRgb : BlendNormalGrey)(&ctx, tables.pt);
                }
                for (int r = 0; r < 4; ++r) {
                    // Clipping drops the layer's first 3 columns and 2 rows. For canvas row 0 this
                    // reads layer row 2 from byte 9 in colour or byte 3 in grey, while the
                    // transparency, one byte per pixel, always starts at byte 3. The position
                    // passed on is (3, 2), inside the layer and not on the canvas.
                    BlendRowContext ctx{e.Row(r), v.Row(r), l.Row(r + 2) + 3 * bpp, tr.Row(r + 2) + 3, 6, 230, &ranges,
                                        3, r + 2};
                    routine(&ctx, tables.pt);
                }
            }
            if (c.depth == 24) {
                ASSERT_EQ(FlattenOverWhite(expected.handle, coverage.handle, tables.pt), kStatusOk);
            }
            LockedDib got(result), want(expected.handle);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(got.Get(x, y), want.Get(x, y)) << "mode " << int(m.mode) << " depth " << c.depth << " at "
                                                             << x << "," << y;
        }
    }
}

TEST(CompositeLayers, RefusesWhatCannotBeMadeAndLeavesNothingBehind) {
    TestTables tables;
    // The sizes cover zero, negative and too large values in either direction. The last three rows
    // have a good size but a depth and grey flag that do not go together or a depth that is not
    // handled.
    struct Case { int32_t w, h; uint16_t depth; uint32_t grey; Status status; } cases[] = {
        {0, 4, 24, 0, kStatusInvalid},     {4, 0, 24, 0, kStatusInvalid},     {-1, 4, 24, 0, kStatusInvalid},
        {65536, 4, 24, 0, kStatusInvalid}, {4, 70000, 8, 1, kStatusInvalid},  {4, 4, 24, 1, kStatusInvalid},
        {4, 4, 16, 0, kStatusInvalid},     {4, 4, 4, 1, kStatusInvalid},
    };
    for (const Case& c : cases) {
        TestDocument t(c.w, c.h, c.depth, c.grey);
        t.Add(Layer(Bitmap(1, 1, 24, 0, [](int, int) { return 0u; }), 0, 0));
        t.Seal();
        size_t before = LiveBlocks();
        MemHandle result = 7;
        EXPECT_EQ(CompositeLayers(&t.doc, &result, tables.pt), c.status) << c.w << "x" << c.h << " depth " << c.depth;
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(LiveBlocks(), before);
    }
    // A valid canvas without any layer is refused as well, and the result is cleared in that case
    // too.
    TestDocument none(4, 4, 24, 0);
    MemHandle result = 7;
    EXPECT_EQ(CompositeLayers(&none.doc, &result, tables.pt), kStatusInvalid);
    EXPECT_EQ(result, 0u);
}

TEST(CompositeLayers, ShortMemoryAtAnyStepLeavesNothingBehind) {
    SKIP_WITHOUT_FAILURE_INJECTION();
    TestTables tables;
    for (uint16_t depth : {uint16_t(24), uint16_t(8)}) {
        // Fails the first allocation, then the second, and so on, building a fresh document each
        // round. The loop ends when a run succeeds, meaning n has passed the last allocation the
        // call makes.
        for (uint64_t n = 1;; ++n) {
            TestDocument t(5, 3, depth, depth == 8);
            t.Add(Layer(Bitmap(3, 3, uint8_t(depth), depth == 8, [](int, int) { return 40u; }), 0, 0));
            LayerRecord& top = t.Add(Layer(Bitmap(3, 3, uint8_t(depth), depth == 8, [](int, int) { return 90u; }), 1, 0));
            top.transparencyBitmap = Bytes8(3, 3, [](int, int) { return 255u; });
            // Mask and transparency are both present so that the call has to allocate its mask
            // copy as well.
            top.maskBitmap = Bytes8(3, 3, [](int, int) { return 100u; });
            top.maskRect = top.imageRect;
            t.Seal();
            size_t before = LiveBlocks();
            MemHandle result = 7;
            FailNthAllocation(n);
            Status status = CompositeLayers(&t.doc, &result, tables.pt);
            // Switched off straight after the call, so the checks and the next round's document
            // are not hit by a failure meant for CompositeLayers.
            FailNthAllocation(0);
            if (status == kStatusOk) {
                FreeBlock(result);
                EXPECT_GT(n, 3u);  // composite, transparency, row buffers and the mask copy all allocate
                break;
            }
            EXPECT_EQ(status, kStatusNoMemory) << n;
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(LiveBlocks(), before) << "allocation " << n;
            // Stops the otherwise endless loop if no run ever succeeds.
            ASSERT_LT(n, 50u);
        }
    }
}

}  // namespace
