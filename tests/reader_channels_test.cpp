// Channels into layer bitmaps: bitmap creation, placement at every depth,
// saved rectangles, masks and what happens to data outside a bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/channel_decoders.h"
#include "reader/stream_access.h"
#include "tests/support/live_blocks.h"
#include "tests/support/reader_fixture.h"

namespace {

using pspw::Bytes;

TEST(LayerBitmap, HeaderPaletteAndFillByDepth) {
    struct Case {
        int32_t width, height;
        uint16_t bits;
        bool grey;
        uint8_t fill;
        uint32_t stride, colours;
    };
    const Case cases[] = {
        {5, 2, 1, false, 0, 4, 2},     {9, 1, 4, false, 0, 8, 16}, {3, 2, 8, true, 0, 4, 256},
        {3, 2, 8, false, 0, 4, 256},   {2, 2, 24, false, 255, 8, 0}, {33, 1, 1, false, 7, 8, 2},
        {0, 4, 8, true, 0, 0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        MemHandle h = 0;
        ASSERT_EQ(CreateLayerBitmap(c.width, c.height, c.bits, c.grey, c.fill, &h), kStatusOk);
        {
            DibView v(h);
            EXPECT_EQ(v.info->headerSize, 40u);
            EXPECT_EQ(v.width(), c.width);
            EXPECT_EQ(v.height(), c.height);
            EXPECT_EQ(v.info->planes, 1);
            EXPECT_EQ(v.bits(), c.bits);
            EXPECT_EQ(v.info->compression, 0u);
            EXPECT_EQ(v.info->imageSize, c.stride * c.height);
            EXPECT_EQ(v.info->xPelsPerMeter, 0);
            EXPECT_EQ(v.info->coloursUsed, c.colours);
            EXPECT_EQ(v.info->coloursImportant, c.colours);
            EXPECT_EQ(BlockBytes(h), 40u + 4 * c.colours + c.stride * c.height);
            for (uint32_t i = 0; i < c.colours; ++i) {
                uint8_t level = 0;
                if (c.bits == 1) level = i == 1 ? 255 : 0;
                if (c.bits == 8 && c.grey) level = static_cast<uint8_t>(i);
                const PaletteEntry& e = v.Palette(i);
                ASSERT_TRUE(e.blue == level && e.green == level && e.red == level && e.spare == 0) << "entry " << i;
            }
            const uint8_t* pixels = DibPixels(v.info);
            for (uint32_t i = 0; i < c.stride * c.height; ++i) ASSERT_EQ(pixels[i], c.fill) << "byte " << i;
        }
        FreeBlock(h);
    }
}

TEST(LayerBitmap, RefusedDepthsAndSizes) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint16_t bits;
        Status expected;
    };
    const Case cases[] = {
        {"16 bits", 2, 2, 16, kStatusInvalid},
        {"0 bits", 2, 2, 0, kStatusInvalid},
        {"negative width", -1, 2, 8, kStatusInvalid},
        {"30 GB", 100000, 100000, 24, kStatusNoMemory},
        {"just above the block limit", 1 << 15, (1 << 15) + 1, 8, kStatusNoMemory},
        {"widest header", INT32_MAX, INT32_MAX, 24, kStatusNoMemory},
    };
    for (const Case& c : cases) {
        MemHandle h = 0;
        uint64_t before = AllocationCount();
        EXPECT_EQ(CreateLayerBitmap(c.width, c.height, c.bits, true, 0, &h), c.expected) << c.what;
        EXPECT_EQ(h, 0u) << c.what;
        // Refused before the allocator is asked.
        if (kCanInjectFailures) {
            EXPECT_EQ(AllocationCount(), before) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------

// A one-layer document of the given depth and compression.
pspw::Document OneLayer(uint16_t bits, uint16_t compression, pspw::Rect imageRect) {
    pspw::Document d;
    d.width = 64;
    d.height = 64;
    d.bitDepth = bits;
    d.compression = compression;
    d.layers.push_back(pspw::MakeLayer(imageRect));
    return d;
}

constexpr uint16_t kCompressions[] = {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77};

TEST(ChannelPlacement, RgbChannelsFillTheirBytesAndTheRestStaysWhite) {
    for (uint16_t compression : kCompressions) {
        SCOPED_TRACE(compression);
        pspw::Document d = OneLayer(24, compression, {10, 10, 14, 13});  // 4x3
        d.layers[0].savedRect = pspw::Rect{1, 1, 3, 3};                  // 2x2 at (1,1)
        Bytes rgb;
        for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(10 * i + 3)});
        // Blue, then green, then red: the order in the file does not matter.
        std::vector<pspw::Channel> channels = pspw::RgbChannels(2, 2, rgb);
        d.layers[0].channels = {channels[2], channels[1], channels[0]};
        ReadDocumentFrom r(pspw::WritePsp(d));
        ASSERT_EQ(r.status, kStatusOk);
        LayerRecord layer = r.Layer(0);
        EXPECT_EQ(layer.transparencyBitmap, 0u);
        EXPECT_EQ(layer.maskBitmap, 0u);
        DibView v(layer.imageBitmap);
        ASSERT_EQ(v.width(), 4);
        ASSERT_EQ(v.height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                std::vector<uint8_t> expected = {255, 255, 255};
                if (x >= 1 && x < 3 && y >= 1) {
                    int i = (y - 1) * 2 + (x - 1);
                    expected = {uint8_t(10 * i + 3), uint8_t(10 * i + 2), uint8_t(10 * i + 1)};
                }
                EXPECT_EQ(v.Bgr(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(ChannelPlacement, EightBitPalettesByGreyscaleFlag) {
    for (uint8_t greyscale : {uint8_t{0}, uint8_t{1}}) {
        pspw::Document d = OneLayer(8, pspw::kCompressionNone, {0, 0, 2, 1});
        d.greyscale = greyscale;
        d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {3, 250}));
        ReadDocumentFrom r(pspw::WritePsp(d));
        ASSERT_EQ(r.status, kStatusOk);
        DibView v(r.Layer(0).imageBitmap);
        EXPECT_EQ(v.Byte(0, 0), 3);
        EXPECT_EQ(v.Byte(0, 1), 250);
        EXPECT_EQ(v.Palette(250).red, greyscale ? 250 : 0);
        EXPECT_EQ(v.Palette(250).blue, greyscale ? 250 : 0);
    }
}

TEST(ChannelPlacement, PackedRowsArePlacedWholeBytesAtATime) {
    struct Case {
        const char* what;
        uint16_t bits;
        int32_t imageWidth;
        pspw::Rect saved;
        uint32_t firstByte;  // where the row's first byte lands
        uint32_t written;    // bytes of the row that land in the bitmap row
    };
    const Case cases[] = {
        // A 5-pixel 1-bit row is 4 bytes; with left 3 it starts at byte 0.
        {"1 bit, left 3", 1, 16, {3, 0, 8, 1}, 0, 4},
        // A 9-pixel 4-bit row is 8 bytes; with left 5 it starts at byte 2.
        {"4 bits, left 5", 4, 24, {5, 0, 14, 1}, 2, 8},
        // From byte 1 a 4-byte row would pass the 4-byte bitmap row: the
        // overhang is dropped.
        {"1 bit, overhanging", 1, 10, {8, 0, 10, 1}, 1, 3},
        {"4 bits, overhanging", 4, 15, {6, 0, 15, 1}, 3, 5},
    };
    for (const Case& c : cases) {
        for (uint16_t compression : kCompressions) {
            SCOPED_TRACE(testing::Message() << c.what << ", compression " << compression);
            pspw::Document d = OneLayer(c.bits, compression, {0, 0, c.imageWidth, 2});
            d.layers[0].savedRect = c.saved;
            const size_t rowBytes = pspw::RowBytes(c.saved.Width(), c.bits);
            pspw::Channel image;
            image.rows.push_back(Bytes(rowBytes));
            for (size_t i = 0; i < rowBytes; ++i) image.rows[0][i] = static_cast<uint8_t>(0xA0 + i);
            d.layers[0].channels.push_back(image);
            // A second channel shows that the file stayed in step.
            Bytes level(static_cast<size_t>(c.saved.Width()), 9);
            d.layers[0].channels.push_back(pspw::ByteChannel(c.saved.Width(), 1, level, pspw::kBitmapTransparency));
            ReadDocumentFrom r(pspw::WritePsp(d));
            ASSERT_EQ(r.status, kStatusOk);
            DibView v(r.Layer(0).imageBitmap);
            for (uint64_t i = 0; i < v.stride(); ++i) {
                uint8_t expected = 0;
                if (i >= c.firstByte && i < c.firstByte + c.written) expected = static_cast<uint8_t>(0xA0 + i - c.firstByte);
                EXPECT_EQ(v.Byte(0, i), expected) << "byte " << i;
                EXPECT_EQ(v.Byte(1, i), 0) << "row 1 byte " << i;
            }
            DibView t(r.Layer(0).transparencyBitmap);
            EXPECT_EQ(t.Byte(0, c.saved.left), 9);
        }
    }
}

TEST(ChannelPlacement, MasksAreZeroOutsideTheirSavedRectangles) {
    pspw::Document d = OneLayer(8, pspw::kCompressionRle, {0, 0, 3, 2});
    d.layers[0].savedRect = pspw::Rect{1, 0, 3, 1};
    d.layers[0].maskRect = {5, 5, 9, 8};               // 4x3
    d.layers[0].savedMaskRect = pspw::Rect{0, 2, 2, 3};  // bottom-left 2x1
    d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {7, 8}));
    d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {200, 201}, pspw::kBitmapTransparency));
    d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {100, 101}, pspw::kBitmapUserMask));
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);
    LayerRecord layer = r.Layer(0);

    DibView t(layer.transparencyBitmap);
    ASSERT_EQ(t.width(), 3);
    ASSERT_EQ(t.height(), 2);
    EXPECT_EQ(t.bits(), 8);
    EXPECT_EQ(t.Palette(77).green, 77);
    const uint8_t transparency[2][3] = {{0, 200, 201}, {0, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(t.Byte(y, x), transparency[y][x]) << x << "," << y;

    DibView m(layer.maskBitmap);
    ASSERT_EQ(m.width(), 4);
    ASSERT_EQ(m.height(), 3);
    EXPECT_EQ(m.Palette(77).red, 77);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t expected = (y == 2 && x < 2) ? static_cast<uint8_t>(100 + x) : 0;
            EXPECT_EQ(m.Byte(y, x), expected) << x << "," << y;
        }

    DibView i(layer.imageBitmap);
    EXPECT_EQ(i.Byte(0, 0), 0);
    EXPECT_EQ(i.Byte(0, 1), 7);
    EXPECT_EQ(i.Byte(0, 2), 8);
}

TEST(ChannelPlacement, ALaterChannelOfTheSameBitmapWins) {
    pspw::Document d = OneLayer(8, pspw::kCompressionNone, {0, 0, 2, 1});
    d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {1, 2}));
    d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {3, 4}));
    ReadDocumentFrom r(pspw::WritePsp(d));
    ASSERT_EQ(r.status, kStatusOk);
    DibView v(r.Layer(0).imageBitmap);
    EXPECT_EQ(v.Byte(0, 0), 3);
    EXPECT_EQ(v.Byte(0, 1), 4);
}

TEST(ChannelPlacement, ColourlessRgbChannelIsConsumedAndOtherBitmapTypesAreNotRead) {
    for (uint16_t compression : kCompressions) {
        SCOPED_TRACE(compression);
        pspw::Document d = OneLayer(24, compression, {0, 0, 2, 1});
        pspw::Channel composite = pspw::ByteChannel(2, 1, {50, 60});  // channel type 0
        d.layers[0].channels = pspw::RgbChannels(2, 1, {1, 2, 3, 4, 5, 6});
        d.layers[0].channels.insert(d.layers[0].channels.begin() + 1, composite);
        pspw::Channel selection;  // an unknown bitmap type with no data of its own
        selection.bitmapType = 3;
        selection.encoded = Bytes{};
        d.layers[0].channels.push_back(selection);
        ReadDocumentFrom r(pspw::WritePsp(d));
        ASSERT_EQ(r.status, kStatusOk);
        DibView v(r.Layer(0).imageBitmap);
        EXPECT_EQ(v.Bgr(0, 0), (std::vector<uint8_t>{3, 2, 1}));
        EXPECT_EQ(v.Bgr(1, 0), (std::vector<uint8_t>{6, 5, 4}));
    }
}

// Saved rectangles partly outside their bitmap: what lies inside is placed,
// the rest is read and dropped, and the next channel is read in step.
TEST(ChannelPlacement, DataOutsideTheBitmapIsDroppedAndTheFileStaysInStep) {
    struct Case {
        const char* what;
        pspw::Rect saved;  // on a 3x2 bitmap
    };
    const Case cases[] = {
        {"past the right edge", {1, 0, 5, 2}},
        {"left of the bitmap", {-2, 0, 2, 1}},
        {"below the bitmap", {0, 1, 3, 4}},
        {"above the bitmap", {0, -2, 2, 1}},
        {"around the bitmap", {-1, -1, 4, 3}},
        {"wholly outside", {7, 7, 9, 8}},
    };
    for (uint16_t bits : {uint16_t{8}, uint16_t{24}}) {
        for (uint16_t compression : kCompressions) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << bits << " bits, compression " << compression);
                pspw::Document d = OneLayer(bits, compression, {0, 0, 3, 2});
                d.layers[0].savedRect = c.saved;
                const int32_t w = c.saved.Width(), h = c.saved.Height();
                // Pixel (x, y) of the saved rectangle holds 10 * y + x + 1.
                Bytes values;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) values.push_back(static_cast<uint8_t>(10 * y + x + 1));
                if (bits == 8) {
                    d.layers[0].channels.push_back(pspw::ByteChannel(w, h, values));
                } else {
                    pspw::Channel red = pspw::ByteChannel(w, h, values);
                    red.channelType = pspw::kChannelRed;
                    d.layers[0].channels.push_back(red);
                }
                d.layers[0].channels.push_back(pspw::ByteChannel(w, h, values, pspw::kBitmapTransparency));
                ReadDocumentFrom r(pspw::WritePsp(d));
                ASSERT_EQ(r.status, kStatusOk);
                LayerRecord layer = r.Layer(0);
                DibView image(layer.imageBitmap);
                DibView transparency(layer.transparencyBitmap);
                for (int32_t y = 0; y < 2; ++y) {
                    for (int32_t x = 0; x < 3; ++x) {
                        const int32_t sx = x - c.saved.left, sy = y - c.saved.top;
                        const bool stored = sx >= 0 && sx < w && sy >= 0 && sy < h;
                        const uint8_t value = stored ? static_cast<uint8_t>(10 * sy + sx + 1) : 0;
                        EXPECT_EQ(transparency.Byte(y, x), value) << x << "," << y;
                        if (bits == 8) {
                            EXPECT_EQ(image.Byte(y, x), value) << x << "," << y;
                        } else {
                            EXPECT_EQ(image.Bgr(x, y), (std::vector<uint8_t>{255, 255, stored ? value : uint8_t{255}}))
                                << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(ChannelPlacement, InvertedRectanglesAreEmpty) {
    for (uint16_t compression : kCompressions) {
        SCOPED_TRACE(compression);
        // An inverted saved rectangle places nothing and reads no rows.
        pspw::Document d = OneLayer(8, compression, {0, 0, 2, 2});
        d.layers[0].savedRect = pspw::Rect{2, 0, 0, 2};
        pspw::Channel inverted;
        inverted.encoded = Bytes{};
        inverted.compressedLength = 0;
        d.layers[0].channels.push_back(inverted);
        d.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {5, 6}, pspw::kBitmapUserMask));
        d.layers[0].maskRect = {0, 0, 2, 1};
        ReadDocumentFrom r(pspw::WritePsp(d));
        ASSERT_EQ(r.status, kStatusOk);
        LayerRecord layer = r.Layer(0);
        {
            DibView image(layer.imageBitmap);
            EXPECT_EQ(image.Byte(0, 0), 0);
            DibView mask(layer.maskBitmap);
            EXPECT_EQ(mask.Byte(0, 1), 6);
        }

        // An inverted image rectangle gives an empty bitmap; its data is dropped.
        pspw::Document e = OneLayer(8, compression, {4, 4, 2, 2});
        e.layers[0].savedRect = pspw::Rect{0, 0, 2, 1};
        e.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {1, 2}));
        e.layers[0].channels.push_back(pspw::ByteChannel(2, 1, {3, 4}));
        ReadDocumentFrom s(pspw::WritePsp(e));
        ASSERT_EQ(s.status, kStatusOk);
        DibView empty(s.Layer(0).imageBitmap);
        EXPECT_EQ(empty.width(), 0);
        EXPECT_EQ(empty.height(), 0);
    }
}

TEST(ChannelPlacement, LayersTooLargeForABlockAreRefusedAsOutOfMemory) {
    struct Case {
        const char* what;
        pspw::Rect imageRect;
        uint16_t bitmapType;
    };
    // The widest case is patched into the file: its width does not fit the
    // writer's own rectangle arithmetic.
    const pspw::Rect widest{INT32_MIN, 0, INT32_MAX, 1};
    const Case cases[] = {
        {"30 GB of image", {0, 0, 100000, 100000}, pspw::kBitmapImage},
        {"wider than a header can say", widest, pspw::kBitmapImage},
        {"a huge user mask", {0, 0, 70000, 70000}, pspw::kBitmapUserMask},
    };
    for (const Case& c : cases) {
        const bool patch = c.imageRect.left == INT32_MIN;
        const pspw::Rect written = patch ? pspw::Rect{0, 0, 1, 1} : c.imageRect;
        pspw::Document d = OneLayer(24, pspw::kCompressionNone, written);
        d.layers[0].maskRect = written;
        d.layers[0].savedRect = pspw::Rect{0, 0, 1, 1};
        d.layers[0].savedMaskRect = pspw::Rect{0, 0, 1, 1};
        pspw::Channel channel = pspw::ByteChannel(1, 1, {1}, c.bitmapType);
        channel.channelType = pspw::kChannelRed;
        d.layers[0].channels.push_back(channel);
        Bytes file = pspw::WritePsp(d);
        if (patch) {
            const size_t chunkAt = pspw::kFileHeaderSize + pspw::kBlockHeaderSize + pspw::kAttributesChunkSize +
                                   2 * pspw::kBlockHeaderSize;
            ASSERT_EQ(file[chunkAt - pspw::kBlockHeaderSize + 4], pspw::kBlockLayer);
            pspw::PspBuilder rect;
            rect.I32(c.imageRect.left).I32(c.imageRect.top).I32(c.imageRect.right).I32(c.imageRect.bottom);
            std::copy(rect.bytes().begin(), rect.bytes().end(), file.begin() + chunkAt + 257);
        }
        ReadDocumentFrom r(file);
        EXPECT_EQ(r.status, kStatusNoMemory) << c.what;
        EXPECT_EQ(r.doc.layerArray, 0u) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The channels of a 24-bit layer in whatever order and number a file holds
// them, against a model of the rules: the image starts white (padding too),
// the transparency bitmap 0, and each channel writes its byte of every pixel
// where the saved rectangle meets the bitmap, a later channel over an earlier
// one.  Letters: r, g, b colour channels; 0 and 7 image channels of no colour;
// t a transparency channel.

struct ColourLayer {
    pspw::Document document;
    std::vector<std::vector<uint8_t>> image;         // expected rows from the top, stride bytes each
    std::vector<std::vector<uint8_t>> transparency;  // expected rows from the top
};

constexpr int32_t kColourWidth = 5;  // a stride of 16: one byte of padding
constexpr int32_t kColourHeight = 4;

int32_t ExtentOf(int32_t low, int32_t high) { return high > low ? high - low : 0; }

ColourLayer MakeColourLayer(const char* letters, pspw::Rect saved, uint16_t compression,
                            int32_t width = kColourWidth, int32_t height = kColourHeight) {
    ColourLayer out;
    out.document = OneLayer(24, compression, {3, 2, 3 + width, 2 + height});
    pspw::Layer& layer = out.document.layers[0];
    layer.savedRect = saved;
    const size_t stride = DibStride(width, 24);
    out.image.assign(height, std::vector<uint8_t>(stride, 255));
    out.transparency.assign(height, std::vector<uint8_t>(width, 0));
    const int32_t w = ExtentOf(saved.left, saved.right), h = ExtentOf(saved.top, saved.bottom);
    for (int i = 0; letters[i] != 0; ++i) {
        const char letter = letters[i];
        Bytes values;
        for (int32_t sy = 0; sy < h; ++sy)
            for (int32_t sx = 0; sx < w; ++sx) values.push_back(static_cast<uint8_t>(37 * i + 11 * sy + 3 * sx + 1));
        pspw::Channel channel =
            pspw::ByteChannel(w, h, values, letter == 't' ? pspw::kBitmapTransparency : pspw::kBitmapImage);
        // A rectangle of no size at all leaves the file where it is: such a
        // channel has no data to step over.
        if (saved.right == saved.left && saved.bottom == saved.top) channel.encoded = Bytes{};
        // Blue is byte 0 of a pixel, green 1, red 2.
        int pixelByte = -1;
        switch (letter) {
            case 'r': channel.channelType = pspw::kChannelRed, pixelByte = 2; break;
            case 'g': channel.channelType = pspw::kChannelGreen, pixelByte = 1; break;
            case 'b': channel.channelType = pspw::kChannelBlue, pixelByte = 0; break;
            case '7': channel.channelType = 7; break;
            default: break;
        }
        layer.channels.push_back(channel);
        for (int32_t sy = 0; sy < h; ++sy) {
            for (int32_t sx = 0; sx < w; ++sx) {
                const int64_t x = int64_t{saved.left} + sx, y = int64_t{saved.top} + sy;
                if (x < 0 || x >= width || y < 0 || y >= height) continue;
                const uint8_t value = values[static_cast<size_t>(sy * w + sx)];
                if (letter == 't') out.transparency[y][x] = value;
                if (pixelByte >= 0) out.image[y][3 * x + pixelByte] = value;
            }
        }
    }
    return out;
}

// The usual order and others; colours missing (they stay white); a colour
// repeated before, after and around the arrival of the third (the later one
// wins); channels of no colour between the colours, or alone; another
// bitmap's channel between them.
constexpr const char* kColourOrders[] = {"rgb",  "bgr",  "gbr",   "r",     "gb", "bb",
                                         "rgbr", "rrgb", "grgbg", "r0g7b", "0",  "rtgb"};

struct SavedCase {
    const char* what;
    pspw::Rect saved;  // on the 5x4 bitmap
};
constexpr SavedCase kSavedRects[] = {
    {"inside", {1, 1, 4, 3}},
    {"the whole bitmap", {0, 0, 5, 4}},
    {"over the left edge", {-2, 0, 3, 4}},
    {"over the right edge", {2, 1, 7, 3}},
    {"over the top", {0, -2, 5, 2}},
    {"over the bottom", {1, 2, 4, 7}},
    {"around the bitmap", {-1, -1, 6, 5}},
    {"right of the bitmap", {6, 0, 9, 2}},
    {"above the bitmap", {0, -3, 5, -1}},
    {"inverted", {4, 1, 1, 3}},
    {"no rows", {1, 2, 4, 2}},
    {"no size at all", {2, 2, 2, 2}},
};

TEST(ColourChannels, AnyOrderAndNumberOfChannelsGivesTheModelsPixels) {
    for (uint16_t compression : kCompressions) {
        for (const SavedCase& c : kSavedRects) {
            for (const char* letters : kColourOrders) {
                SCOPED_TRACE(testing::Message() << letters << ", saved " << c.what << ", compression " << compression);
                const ColourLayer expected = MakeColourLayer(letters, c.saved, compression);
                ReadDocumentFrom r(pspw::WritePsp(expected.document));
                ASSERT_EQ(r.status, kStatusOk);
                const LayerRecord layer = r.Layer(0);
                DibView image(layer.imageBitmap);
                ASSERT_EQ(image.width(), kColourWidth);
                ASSERT_EQ(image.height(), kColourHeight);
                ASSERT_EQ(image.stride(), expected.image[0].size());
                for (int32_t y = 0; y < kColourHeight; ++y)
                    for (uint64_t i = 0; i < image.stride(); ++i)
                        EXPECT_EQ(image.Byte(y, i), expected.image[y][i]) << "row " << y << " byte " << i;
                if (std::string(letters).find('t') == std::string::npos) {
                    EXPECT_EQ(layer.transparencyBitmap, 0u);
                    continue;
                }
                DibView transparency(layer.transparencyBitmap);
                for (int32_t y = 0; y < kColourHeight; ++y)
                    for (int32_t x = 0; x < kColourWidth; ++x)
                        EXPECT_EQ(transparency.Byte(y, x), expected.transparency[y][x]) << x << "," << y;
            }
        }
    }
}

// Layers wide enough that the rows of their colours are read a few at a
// time, and large enough that their rows are stored around the cache: the
// stretches of rows and the stores of whole aligned lines must not show in
// any byte, whatever the order of the channels and wherever the saved
// rectangle lies.
TEST(ColourChannels, WideLayersGiveTheModelsPixels) {
    constexpr int32_t kWide = 9001, kTall = 41;  // rows of 27003 bytes; over 1 MB
    const SavedCase rects[] = {
        {"the whole bitmap", {0, 0, kWide, kTall}},
        {"over the left edge and the top", {-7, -5, kWide - 20, kTall - 3}},
        {"over the right edge and the bottom", {13, 3, kWide + 9, kTall + 4}},
    };
    for (uint16_t compression : kCompressions) {
        for (const SavedCase& c : rects) {
            for (const char* letters : {"rgb", "gbr", "bgrg", "rtgb"}) {
                SCOPED_TRACE(testing::Message() << letters << ", saved " << c.what << ", compression " << compression);
                const ColourLayer expected = MakeColourLayer(letters, c.saved, compression, kWide, kTall);
                ReadDocumentFrom r(pspw::WritePsp(expected.document));
                ASSERT_EQ(r.status, kStatusOk);
                DibView image(r.Layer(0).imageBitmap);
                ASSERT_EQ(image.width(), kWide);
                ASSERT_EQ(image.height(), kTall);
                for (int32_t y = 0; y < kTall; ++y) {
                    const uint8_t* row = DibRowFromTop(image.info, y);
                    ASSERT_EQ(std::vector<uint8_t>(row, row + image.stride()), expected.image[y]) << "row " << y;
                }
            }
        }
    }
}

// Bitmaps over 1 MB whose rows have no padding, so that a stretch of rows
// is one run of bytes: widths that put the rows' ends at every alignment,
// rows narrower than the sixteen pixels taken at a time, stretches that do
// not divide the height, and saved rectangles wider than the bitmap (still
// read as whole rows) or short of it (read row by row).  The model's values
// change with every row and pixel, and no case's stretch of rows is a
// multiple of their period of 256 rows.
TEST(ColourChannels, RowsEndToEndGiveTheModelsPixels) {
    struct Case {
        const char* what;
        int32_t width, height;
        pspw::Rect saved;
    };
    const Case cases[] = {
        {"the whole bitmap", 2052, 190, {0, 0, 2052, 190}},
        {"wider and taller than the bitmap", 2052, 190, {-5, -3, 2059, 193}},
        {"short of the right edge", 2052, 190, {0, 0, 2051, 190}},
        {"rows of 24 pixels", 24, 14600, {0, 0, 24, 14600}},
        {"rows of 12 pixels", 12, 29200, {0, 0, 12, 29200}},
        {"rows of 12 pixels, saved wider", 12, 29200, {-1, 2, 14, 29201}},
        {"rows of 20 pixels", 20, 17500, {0, 0, 20, 17500}},
    };
    for (const Case& c : cases) {
        for (const char* letters : {"rgb", "gbr", "bgrg", "rtgb"}) {
            SCOPED_TRACE(testing::Message() << letters << ", " << c.what);
            const ColourLayer expected =
                MakeColourLayer(letters, c.saved, pspw::kCompressionNone, c.width, c.height);
            ReadDocumentFrom r(pspw::WritePsp(expected.document));
            ASSERT_EQ(r.status, kStatusOk);
            DibView image(r.Layer(0).imageBitmap);
            ASSERT_EQ(image.width(), c.width);
            ASSERT_EQ(image.height(), c.height);
            ASSERT_EQ(image.stride(), 3u * static_cast<uint32_t>(c.width));
            ASSERT_GE(image.stride() * static_cast<uint64_t>(c.height), uint64_t{1} << 20);
            for (int32_t y = 0; y < c.height; ++y) {
                const uint8_t* row = DibRowFromTop(image.info, y);
                ASSERT_EQ(std::vector<uint8_t>(row, row + image.stride()), expected.image[y]) << "row " << y;
            }
        }
    }
}

// A file cut anywhere, or any allocation failing, while a layer's colours
// are only partly in: the read fails as for any other layer and nothing is
// left behind.
TEST(ColourChannels, FailuresWhileColoursWaitLeaveNothingBehind) {
    const size_t baseline = LiveBlocks();
    const char* orders[] = {"rgb", "gb", "rrgbg", "r0b"};
    const pspw::Rect saved[] = {{1, 1, 4, 3}, {-1, -1, 6, 5}};
    for (uint16_t compression : kCompressions) {
        for (const pspw::Rect& rect : saved) {
            for (const char* letters : orders) {
                SCOPED_TRACE(testing::Message() << letters << ", compression " << compression);
                const Bytes file = pspw::WritePsp(MakeColourLayer(letters, rect, compression).document);
                uint64_t allocations = 0;
                {
                    const uint64_t before = AllocationCount();
                    ReadDocumentFrom whole(file);
                    ASSERT_EQ(whole.status, kStatusOk);
                    allocations = AllocationCount() - before;
                }
                // The second half of the file holds the end of the layer
                // chunk and every channel.
                for (size_t length = file.size() - 1; length > file.size() / 2; --length) {
                    {
                        ReadDocumentFrom r(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)));
                        const bool checksumOnly = compression == pspw::kCompressionLz77 && file.size() - length <= 8;
                        if (!checksumOnly) {
                            EXPECT_TRUE(r.status == kStatusShortFile || r.status == kStatusBadFormat)
                                << "status " << r.status << " at length " << length;
                        }
                        if (r.status != kStatusOk) {
                            EXPECT_EQ(r.doc.layerArray, 0u);
                        }
                    }
                    ASSERT_EQ(LiveBlocks(), baseline) << "cut at " << length;
                }
                if (!kCanInjectFailures) continue;
                for (uint64_t n = 1; n <= allocations; ++n) {
                    {
                        HostStream* s = OpenMemoryStream(file);
                        PspDocument doc;
                        InitDocument(&doc, s);
                        FailNthAllocation(n);
                        const Status status = ReadDocument(&doc);
                        FailNthAllocation(0);
                        EXPECT_EQ(status, kStatusNoMemory) << "allocation " << n;
                        EXPECT_EQ(doc.layerArray, 0u);
                        CloseHostStream(s);
                    }
                    ASSERT_EQ(LiveBlocks(), baseline) << "allocation " << n;
                }
            }
        }
    }
}

TEST(ReadChannel, EmptySavedRectangleReadsNothingEvenWithData) {
    HostStream* s = OpenMemoryStream(Bytes{1, 2, 3, 4});
    MemHandle bitmap = 0;
    ASSERT_EQ(CreateLayerBitmap(2, 2, 8, true, 0, &bitmap), kStatusOk);
    const Rect empty{1, 1, 1, 1};
    for (uint16_t compression : kCompressions) {
        EXPECT_EQ(ReadChannel(s, compression, 0, bitmap, &empty, 4), kStatusOk);
        EXPECT_EQ(Position(s), 0u);
        EXPECT_EQ(GetHostStreamCounters(s).reads, 0u);
    }
    const Rect some{0, 0, 1, 1};
    EXPECT_EQ(ReadChannel(s, 0, 0, 0, &some, 4), kStatusInvalid);
    FreeBlock(bitmap);
    CloseHostStream(s);
}

// A rectangle with no rows or no columns, but not of size 0 by 0, decodes no
// rows; stored and run-length data are therefore not touched, while LZ77 data
// is stepped over by its stored length.
TEST(ReadChannel, RowlessRectanglesStillStepOverLz77Data) {
    struct Case {
        const char* what;
        Rect rect;
    };
    const Case cases[] = {
        {"inverted both ways", {2, 2, 0, 0}},
        {"no columns", {1, 0, 1, 2}},
        {"no rows", {0, 1, 2, 1}},
        {"inverted columns, no rows", {2, 1, 0, 1}},
    };
    const uint32_t kStoredLength = 5;
    for (const Case& c : cases) {
        for (uint16_t compression : kCompressions) {
            SCOPED_TRACE(testing::Message() << c.what << ", compression " << compression);
            HostStream* s = OpenMemoryStream(Bytes(12, 0x81));
            StreamSeek(s, kStreamSeekSet, 3);
            MemHandle bitmap = 0;
            ASSERT_EQ(CreateLayerBitmap(2, 2, 8, true, 0, &bitmap), kStatusOk);
            EXPECT_EQ(ReadChannel(s, compression, 0, bitmap, &c.rect, kStoredLength), kStatusOk);
            const uint32_t expected = compression == kCompressionLz77 ? 3 + kStoredLength : 3;
            EXPECT_EQ(Position(s), expected);
            {
                DibView v(bitmap);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 2; ++x) EXPECT_EQ(v.Byte(y, x), 0) << x << "," << y;
            }
            FreeBlock(bitmap);
            CloseHostStream(s);
        }
    }
}



// Bitmaps whose blocks are not cleared first (their channels are to write
// every byte) must come out the same whatever the memory held before:
// every byte of every bitmap, header, palette and row padding included, is
// compared between a read over memory of 0x00 and one over memory of 0xA5.
TEST(LayerBitmap, NothingDependsOnWhatUnclearedMemoryHeld) {
    if (!kCanFillUnclearedBlocks) GTEST_SKIP() << "no fill of uncleared blocks";
    struct Depth {
        const char* what;
        uint16_t bits;
        uint8_t greyscale;
        bool paletteBlock;
    };
    const Depth depths[] = {
        {"grey", 8, 1, false},
        {"palette", 8, 0, true},
        {"palette, none stored", 8, 0, false},
        {"colour", 24, 0, false}};
    const int32_t widths[] = {8, 5};  // without and with row padding
    const pspw::Rect saved[] = {{0, 0, 8, 4}, {1, 1, 4, 3}, {-2, -1, 9, 6}, {0, 0, 5, 4}};
    for (const Depth& depth : depths) {
        for (int32_t width : widths) {
            for (const pspw::Rect& rect : saved) {
                for (uint16_t compression : kCompressions) {
                    SCOPED_TRACE(testing::Message() << depth.what << ", width " << width << ", saved " << rect.left
                                                    << "," << rect.top << "," << rect.right << "," << rect.bottom
                                                    << ", compression " << compression);
                    pspw::Document d = OneLayer(depth.bits, compression, {2, 3, 2 + width, 3 + 4});
                    d.greyscale = depth.greyscale;
                    if (depth.paletteBlock) d.palette = pspw::GreyPalette(256);
                    pspw::Layer& layer = d.layers[0];
                    layer.savedRect = rect;
                    layer.maskRect = layer.imageRect;
                    layer.savedMaskRect = rect;
                    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
                    Bytes values;
                    for (int32_t i = 0; i < w * h; ++i) values.push_back(static_cast<uint8_t>(7 * i + 3));
                    if (depth.bits == 24) {
                        Bytes rgb;
                        for (uint8_t v : values) rgb.insert(rgb.end(), {v, uint8_t(v + 1), uint8_t(v + 2)});
                        layer.channels = pspw::RgbChannels(w, h, rgb);
                    } else {
                        layer.channels = {pspw::ByteChannel(w, h, values)};
                    }
                    layer.channels.push_back(pspw::ByteChannel(w, h, values, pspw::kBitmapTransparency));
                    layer.channels.push_back(pspw::ByteChannel(w, h, values, pspw::kBitmapUserMask));
                    const Bytes file = pspw::WritePsp(d);

                    std::vector<Bytes> seen[2];
                    for (int pass = 0; pass < 2; ++pass) {
                        FillUnclearedBlocks(pass == 0 ? 0x00 : 0xA5);
                        ReadDocumentFrom r(file);
                        FillUnclearedBlocks(-1);
                        ASSERT_EQ(r.status, kStatusOk);
                        const LayerRecord record = r.Layer(0);
                        for (MemHandle bitmap : {record.imageBitmap, record.transparencyBitmap, record.maskBitmap}) {
                            ASSERT_NE(bitmap, 0u);
                            const auto* bytes = LockAs<uint8_t>(bitmap);
                            seen[pass].emplace_back(bytes, bytes + BlockBytes(bitmap));
                            UnlockBlock(bitmap);
                        }
                    }
                    ASSERT_EQ(seen[0].size(), 3u);
                    for (size_t b = 0; b < seen[0].size(); ++b) EXPECT_EQ(seen[0][b], seen[1][b]) << "bitmap " << b;
                }
            }
        }
    }
}

}  // namespace
