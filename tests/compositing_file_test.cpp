// Whole documents written with the project's writer, read by the reader and
// rendered, checked against pixels worked out from the blending rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/reader_fixture.h"
#include "tests/support/test_tables.h"
#include "tools/writer/psp_writer.h"

using layer_docs::CanvasModel;
using layer_docs::P;

namespace {

// Renders a read document; the result is owned by the returned block.
MemHandle Render(ReadDocumentFrom& read, TestTables& tables) {
    // A failed read is recorded without leaving the function, since gtest's ASSERT macros return
    // void and cannot be used here. The zero handle tells the caller, whose own ASSERT_NE then
    // stops the test.
    EXPECT_EQ(read.status, kStatusOk);
    if (read.status != kStatusOk) return 0;
    EXPECT_EQ(RenderDocument(&read.doc, tables.pt), kStatusOk);
    // Rendering has to leave the document without its layer array, on top of giving a result.
    EXPECT_EQ(read.doc.layerArray, 0u);
    MemHandle result = read.doc.resultDib;
    // Clearing the field leaves the caller's OwnedBlock as the single holder of the handle.
    read.doc.resultDib = 0;
    return result;
}

struct Rgb3 { uint8_t r, g, b; };

// A colour that changes with both coordinates and differs by channel, so a shifted pixel or
// swapped channels shows up: Under(1, 1) is 70, 160, 103. Columns up to 5 and rows up to 2 stay
// within a byte.
Rgb3 Under(int x, int y) { return {uint8_t(30 + 40 * x), uint8_t(220 - 60 * y), uint8_t(90 + 13 * x * y)}; }
// The upper layer's colour, taken in the layer's own coordinates. Columns must stop at 3, where
// red is 250 - 210 = 40; column 4 would go below zero and wrap.
Rgb3 Over(int x, int y) { return {uint8_t(250 - 70 * x), uint8_t(15 + 80 * y), uint8_t(140)}; }

// Packs f's colours row by row from the top, three bytes to a pixel in the order red, green, blue,
// without row padding: 4 x 3 pixels give 36 bytes.
template <typename F>
pspw::Bytes RgbBytes(int w, int h, F f) {
    pspw::Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb3 c = f(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// The one-byte counterpart for grey levels, palette indices and coverages. The cast lets f return
// an int, but f has to keep to 0..255 or the value wraps without notice.
template <typename F>
pspw::Bytes Levels(int w, int h, F f) {
    pspw::Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(uint8_t(f(x, y)));
    return out;
}

// One Normal pixel of a colour layer in the model.
void BlendRgb(CanvasModel& model, int x, int y, Rgb3 c, uint32_t coverage) {
    // The model takes its samples as 32-bit values, here in the order red, green, blue; the
    // comparison with the bitmap relies on that order.
    uint32_t px[3] = {c.r, c.g, c.b};
    model.Normal(x, y, px, coverage);
}

// Coverage of the upper layer, indexed row first. It holds both ends, 0 and 255, and their
// neighbours 1 and 254, where a rounding slip or a wrong test for zero would show. With the layer
// placed at (2, 1), the 0 falls on canvas pixel (4, 1).
const uint8_t kCover[2][3] = {{255, 128, 0}, {1, 60, 254}};

// Bottom 4 x 3 at the origin, a 3 x 2 layer at (2, 1) with transparency and
// opacity 180, and an invisible layer over everything, on a 5 x 3 canvas.
template <typename AddImage>
pspw::Document ThreeLayers(uint16_t depth, uint8_t grey, uint16_t compression, AddImage addImage) {
    pspw::Document doc;
    doc.width = 5;
    doc.height = 3;
    doc.bitDepth = depth;
    doc.greyscale = grey;
    doc.compression = compression;
    // The bottom layer stops one column short of the canvas, so column 4 shows what happens where
    // nothing lies beneath: (4, 0) has no layer at all, while (4, 1) and (4, 2) have the top one
    // alone.
    pspw::Layer bottom = pspw::MakeLayer({0, 0, 4, 3});
    addImage(bottom, 0);
    pspw::Layer top = pspw::MakeLayer({2, 1, 5, 3});
    addImage(top, 1);
    // The transparency goes in after addImage, because the callbacks assign the whole channel list
    // and would wipe out anything pushed before them.
    top.channels.push_back(pspw::ByteChannel(3, 2, Levels(3, 2, [](int x, int y) { return kCover[y][x]; }),
                                             pspw::kBitmapTransparency));
    top.opacity = 180;
    pspw::Layer hidden = pspw::MakeLayer({0, 0, 5, 3});
    addImage(hidden, 2);
    // This layer spans the whole canvas with values of its own, so drawing it by mistake would
    // spoil the comparison in every test built on this document.
    hidden.visible = 0;
    doc.layers = {bottom, top, hidden};
    return doc;
}

// The same picture is stored under three compressions and has to come out identical, so a failure
// under one of them points to its decoding rather than to the blending.
TEST(CompositingFiles, ColourLayersAreFlattenedOverWhite) {
    TestTables tables;
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
        pspw::Document doc = ThreeLayers(24, 0, compression, [](pspw::Layer& layer, int which) {
            // The size comes from the layer's rectangle, which lets one callback fill all three
            // layers although they differ in size.
            int w = layer.imageRect.Width(), h = layer.imageRect.Height();
            layer.channels = which == 0 ? pspw::RgbChannels(w, h, RgbBytes(w, h, Under))
                             : which == 1 ? pspw::RgbChannels(w, h, RgbBytes(w, h, Over))
                                          : pspw::RgbChannels(w, h, RgbBytes(w, h, [](int, int) { return Rgb3{1, 2, 3}; }));
        });
        ReadDocumentFrom read(pspw::WritePsp(doc));
        OwnedBlock result(Render(read, tables));
        ASSERT_NE(result.handle, 0u);

        // The model is built up in the order of the layers, bottom first, and leaves out the
        // invisible one.
        CanvasModel model(5, 3, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) BlendRgb(model, x, y, Under(x, y), 255);
        // Over and kCover are read in layer coordinates and the result lands at (2, 1) further on.
        // Opacity and coverage are multiplied before P: for the layer's pixel (1, 0) the product
        // is 180 * 128 = 23040.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) BlendRgb(model, x + 2, y + 1, Over(x, y), P(180 * kCover[y][x]));
        model.Flatten();
        LockedDib d(result.handle);
        // The size and depth are settled with ASSERT before the loops read pixels by position.
        ASSERT_EQ(d.Width(), 5);
        ASSERT_EQ(d.Height(), 3);
        ASSERT_EQ(d.header->bitCount, 24);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(d.Get(x, y), model.Pixel(x, y)) << "compression " << compression << " at " << x << "," << y;
        // A fixed value that does not lean on the model: a pixel no layer reaches becomes white in
        // a colour picture.
        EXPECT_EQ(d.Get(4, 0), Rgb(255, 255, 255));
    }
}

// Unlike the colour case, the model is not flattened here, so pixels without coverage keep the
// canvas's black instead of turning white.
TEST(CompositingFiles, GreyLayersBlendAndStayUnflattened) {
    TestTables tables;
    // Both formulas stay within a byte over their layers: under runs from 20 to 215 and over from
    // 230 down to 60.
    auto under = [](int x, int y) { return 20 + 45 * x + 30 * y; };
    auto over = [](int x, int y) { return 230 - 50 * x - 70 * y; };
    pspw::Document doc = ThreeLayers(8, 1, pspw::kCompressionRle, [&](pspw::Layer& layer, int which) {
        int w = layer.imageRect.Width(), h = layer.imageRect.Height();
        pspw::Bytes levels = which == 0 ? Levels(w, h, under) : which == 1 ? Levels(w, h, over)
                                                              : Levels(w, h, [](int, int) { return 255; });
        layer.channels = {pspw::ByteChannel(w, h, levels)};
    });
    ReadDocumentFrom read(pspw::WritePsp(doc));
    OwnedBlock result(Render(read, tables));
    ASSERT_NE(result.handle, 0u);
    // One sample per pixel, hence the single value passed by address in the loops below.
    CanvasModel model(5, 3, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) { uint32_t v = uint32_t(under(x, y)); model.Normal(x, y, &v, 255); }
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) { uint32_t v = uint32_t(over(x, y)); model.Normal(x + 2, y + 1, &v, P(180 * kCover[y][x])); }
    LockedDib d(result.handle);
    ASSERT_EQ(d.header->bitCount, 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d.Get(x, y), model.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(d.Get(4, 0), 0u);  // no layer: black
    EXPECT_EQ(d.Get(4, 1), 0u);  // only a transparent pixel of the top layer
}

// Indices cannot be mixed, so a pixel of the top layer either replaces the index beneath or leaves
// it. The opacity of 180 plays no part in the expected values.
TEST(CompositingFiles, PaletteLayersCopyIndicesOverTheEntryNearestBlack) {
    TestTables tables;
    auto under = [](int x, int y) { return 100 + x + 10 * y; };
    auto over = [](int x, int y) { return 200 + x + 10 * y; };
    pspw::Document doc = ThreeLayers(8, 0, pspw::kCompressionNone, [&](pspw::Layer& layer, int which) {
        int w = layer.imageRect.Width(), h = layer.imageRect.Height();
        pspw::Bytes indices = which == 0 ? Levels(w, h, under) : which == 1 ? Levels(w, h, over)
                                                               : Levels(w, h, [](int, int) { return 1; });
        layer.channels = {pspw::ByteChannel(w, h, indices)};
    });
    // Every entry starts with red 77, so none of them is near black until entry 5 is replaced
    // below. That makes the background index unambiguous, and different from 0, which an untouched
    // buffer might hold.
    for (int i = 0; i < 256; ++i) doc.palette.push_back({uint8_t(i), uint8_t(255 - i), 77, 0});
    doc.palette[5] = {0, 0, 4, 0};  // nearest to black: red 4
    ReadDocumentFrom read(pspw::WritePsp(doc));
    OwnedBlock result(Render(read, tables));
    ASSERT_NE(result.handle, 0u);
    LockedDib d(result.handle);
    ASSERT_EQ(d.header->bitCount, 8);
    // The palette has to reach the result unchanged and in the same order, or the copied indices
    // would stand for other colours.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(d.Palette()[i].blue, doc.palette[i].blue) << i;
        EXPECT_EQ(d.Palette()[i].green, doc.palette[i].green) << i;
        EXPECT_EQ(d.Palette()[i].red, doc.palette[i].red) << i;
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The expected index is built in layers: background 5, then the bottom layer in
            // columns 0 to 3, then the top one wherever its coverage is not zero. At (2, 2) a
            // coverage of 1 is enough for the full index 210, while at (4, 1) the coverage is 0
            // and 5 remains.
            uint32_t expected = 5;
            if (x < 4) expected = uint32_t(under(x, y));
            int tx = x - 2, ty = y - 1;
            // The sign tests come first, as tx and ty are negative left of and above the top layer
            // and must not index kCover.
            if (tx >= 0 && ty >= 0 && kCover[ty][tx] != 0) expected = uint32_t(over(tx, ty));
            EXPECT_EQ(d.Get(x, y), expected) << x << "," << y;
        }
    }
}

TEST(CompositingFiles, UserMaskOverTransparency) {
    TestTables tables;
    pspw::Document doc;
    doc.width = 6;
    doc.height = 2;
    doc.bitDepth = 24;
    pspw::Layer bottom = pspw::MakeLayer({0, 0, 6, 2});
    bottom.channels = pspw::RgbChannels(6, 2, RgbBytes(6, 2, Under));
    pspw::Layer top = pspw::MakeLayer({1, 0, 5, 2});
    top.channels = pspw::RgbChannels(4, 2, RgbBytes(4, 2, Over));
    // An even transparency of 200 makes any change in coverage the mask's doing.
    top.channels.push_back(pspw::ByteChannel(4, 2, Levels(4, 2, [](int, int) { return 200; }), pspw::kBitmapTransparency));
    // The mask covers canvas columns 3..6 of row 1 only: 0, 128, 255.
    top.maskRect = {3, 1, 6, 2};
    // The mask is placed in canvas coordinates and reaches past the layer, which ends at column 4;
    // its last value, 255, therefore falls on column 5 where there is nothing to hide.
    top.channels.push_back(pspw::ByteChannel(3, 1, pspw::Bytes{0, 128, 255}, pspw::kBitmapUserMask));
    doc.layers = {bottom, top};
    ReadDocumentFrom read(pspw::WritePsp(doc));
    OwnedBlock result(Render(read, tables));
    ASSERT_NE(result.handle, 0u);

    CanvasModel model(6, 2, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) BlendRgb(model, x, y, Under(x, y), 255);
    const uint32_t mask[6] = {255, 255, 255, 0, 128, 255};  // by canvas column, row 1
    // Mask and transparency multiply: column 4 of row 1 gives 128 * 200 = 25600 before P. Outside
    // the mask's rectangle the mask counts as 255, so row 0 and columns 1 and 2 of row 1 keep the
    // plain 200.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) BlendRgb(model, x + 1, y, Over(x, y), y == 1 ? P(mask[x + 1] * 200) : 200);
    model.Flatten();
    LockedDib d(result.handle);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(d.Get(x, y), model.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(d.Get(3, 1), Rgb(Under(3, 1).r, Under(3, 1).g, Under(3, 1).b));  // mask 0 hides the layer
}

TEST(CompositingFiles, BlendRangesOnBothSides) {
    TestTables tables;
    pspw::Document doc;
    doc.width = 4;
    doc.height = 1;
    doc.bitDepth = 24;
    // Underlying green 200, 50, 200, 200; the layer white, white, black, white.
    const Rgb3 under[4] = {{0, 200, 0}, {0, 50, 0}, {0, 200, 0}, {9, 200, 9}};
    // Pixel 0 passes all the ranges and each of the others fails exactly one, so a wrong pixel
    // names the range at fault. The limits come in equal pairs, which makes a hard edge: a pixel
    // is either replaced or left alone, and red 9 is already out against a limit of 8.
    const Rgb3 over[4] = {{255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}};
    pspw::Layer bottom = pspw::MakeLayer({0, 0, 4, 1});
    bottom.channels = pspw::RgbChannels(4, 1, RgbBytes(4, 1, [&](int x, int) { return under[x]; }));
    pspw::Layer top = pspw::MakeLayer({0, 0, 4, 1});
    top.channels = pspw::RgbChannels(4, 1, RgbBytes(4, 1, [&](int x, int) { return over[x]; }));
    top.blendRangeCount = 1;
    top.blendRanges[0].layer = {128, 128, 255, 255};       // luminance of the layer pixel 128 and up
    top.blendRanges[2].underlying = {100, 100, 255, 255};  // green beneath 100 and up
    top.blendRanges[1].underlying = {0, 0, 8, 8};          // red beneath 8 at most
    doc.layers = {bottom, top};
    ReadDocumentFrom read(pspw::WritePsp(doc));
    OwnedBlock result(Render(read, tables));
    ASSERT_NE(result.handle, 0u);
    LockedDib d(result.handle);
    EXPECT_EQ(d.Get(0, 0), Rgb(255, 255, 255));  // every range lets it through
    EXPECT_EQ(d.Get(1, 0), Rgb(0, 50, 0));       // green beneath too low
    EXPECT_EQ(d.Get(2, 0), Rgb(0, 200, 0));      // the layer pixel too dark
    EXPECT_EQ(d.Get(3, 0), Rgb(9, 200, 9));      // red beneath too high
}

}  // namespace
