// What real files showed the reader and compositor must do beyond the plain
// rules: stray bytes behind the last block, a lone layer off the canvas,
// each made small with the writers and checked through the whole filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "reader/psp_document.h"
#include "tests/support/filter_drive.h"
#include "tests/support/live_blocks.h"
#include "tools/writer/later_writer.h"
#include "tools/writer/psp_writer.h"

namespace {

using pspw::Bytes;

// Pixel (x, y) of a 24-bit picture the host was handed, as 0xRRGGBB.
uint32_t HostRgb(const HostImage& image, int x, int y) {
    const uint8_t* p = image.Row(uint32_t(y)) + 3 * x;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

Bytes SolidRgb(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

// A 3x2 picture of one colour, in either framing.
Bytes SolidFile(uint16_t major, uint16_t compression) {
    if (major < 4) {
        pspw::Document doc =
            pspw::SingleLayerDocument(3, 2, 24, pspw::RgbChannels(3, 2, SolidRgb(3, 2, 10, 20, 30)), compression);
        return pspw::WritePsp(doc);
    }
    pspl::LaterFile file = pspl::MakeLaterFile(3, 2, major);
    file.doc.compression = compression;
    pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, 3, 2});
    layer.layer.channels = pspw::RgbChannels(3, 2, SolidRgb(3, 2, 10, 20, 30));
    file.layers.push_back(layer);
    return pspl::WriteLaterPsp(file);
}

// Fewer bytes than a block header of the framing after the last block end
// the walk, whatever they hold; a whole header's worth that is not a block
// still refuses the file.
TEST(StrayBytes, TooFewForABlockHeaderEndTheWalk) {
    struct Framing {
        uint16_t major;
        size_t headerBytes;
    };
    for (const Framing framing : {Framing{3, 14}, Framing{5, 10}, Framing{9, 10}}) {
        for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
            for (size_t extra = 1; extra <= framing.headerBytes; ++extra) {
                for (uint8_t fill : {uint8_t{0x0A}, uint8_t{0}, uint8_t{'~'}}) {
                    SCOPED_TRACE("format " + std::to_string(framing.major) + ", compression " +
                                 std::to_string(compression) + ", " + std::to_string(extra) + " bytes of " +
                                 std::to_string(fill));
                    Bytes file = SolidFile(framing.major, compression);
                    file.insert(file.end(), extra, fill);
                    const size_t before = LiveBlocks();
                    const DriveOutcome out = DriveFilter(file);
                    EXPECT_EQ(LiveBlocks(), before);
                    if (extra == framing.headerBytes) {
                        EXPECT_EQ(out.sectionStatus, kVwStatusFailed);
                        continue;
                    }
                    ASSERT_EQ(out.sectionStatus, kVwStatusOk);
                    ASSERT_EQ(out.image.header.width, 3u);
                    ASSERT_EQ(out.image.header.height, 2u);
                    ASSERT_EQ(out.image.rowsKept, 2u);
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < 3; ++x) EXPECT_EQ(HostRgb(out.image, x, y), Rgb(10, 20, 30));
                }
            }
        }
    }
}

// --- a lone layer ------------------------------------------------------------
//
// A 4x2 document with one layer whose pixel (x, y) of its own bitmap is
// (10 + 40x, 20 + 50y, 30); in 24 bits the composite is flattened over white,
// a pixel of coverage a becoming P(a * v + 255 * (255 - a)), P(n) =
// (n + 128) / 255.

uint32_t LayerPixel(int x, int y) { return Rgb(10 + 40 * x, 20 + 50 * y, 30); }

Bytes GradientRgb(int w, int h) {
    Bytes rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = LayerPixel(x, y);
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    return rgb;
}

uint32_t P(uint32_t n) { return (n + 128) / 255; }

uint32_t OverWhite(uint32_t rgb, uint32_t a) {
    auto flat = [a](uint32_t v) { return P(a * v + 255 * (255 - a)); };
    return Rgb(flat(rgb >> 16 & 255), flat(rgb >> 8 & 255), flat(rgb & 255));
}

struct LoneLayerCase {
    const char* name;
    pspw::Rect rect;
    uint8_t visible;
    uint8_t opacity;
    uint8_t blendMode;
};

void SetUpLoneLayer(const LoneLayerCase& c, pspw::Layer* layer) {
    *layer = pspw::MakeLayer(c.rect);
    layer->channels = pspw::RgbChannels(c.rect.Width(), c.rect.Height(), GradientRgb(c.rect.Width(), c.rect.Height()));
    layer->visible = c.visible;
    layer->opacity = c.opacity;
    layer->blendMode = c.blendMode;
}

const LoneLayerCase kLoneLayers[] = {
    {"reaching left of the canvas", {-1, 0, 4, 2}, 1, 255, 0},
    {"reaching past the right and bottom", {1, 1, 6, 4}, 1, 255, 0},
    {"inside the canvas", {1, 0, 3, 1}, 1, 255, 0},
    {"covering the canvas, invisible", {0, 0, 4, 2}, 0, 255, 0},
    {"covering the canvas, at opacity 100", {0, 0, 4, 2}, 1, 100, 0},
    // Over the empty canvas a Multiply layer is taken as it is.
    {"covering the canvas, in Multiply", {0, 0, 4, 2}, 1, 255, 7},
    {"covering the canvas exactly", {0, 0, 4, 2}, 1, 255, 0},
};

// From format 4.0 on the picture is the document's size, and the layer's
// place, visibility, opacity and mode apply to it.
TEST(LoneLayer, LaterFormatsComposeItOntoTheCanvas) {
    for (const LoneLayerCase& c : kLoneLayers) {
        for (uint16_t major : {4, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(major));
            pspl::LaterFile file = pspl::MakeLaterFile(4, 2, major);
            pspl::LaterLayer layer;
            SetUpLoneLayer(c, &layer.layer);
            file.layers.push_back(layer);
            const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(file));
            ASSERT_EQ(out.sectionStatus, kVwStatusOk);
            ASSERT_EQ(out.image.header.width, 4u);
            ASSERT_EQ(out.image.header.height, 2u);
            ASSERT_EQ(out.image.header.bitDepth, 24u);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const int lx = x - c.rect.left, ly = y - c.rect.top;
                    const bool inside = lx >= 0 && ly >= 0 && lx < c.rect.Width() && ly < c.rect.Height();
                    uint32_t want = Rgb(255, 255, 255);
                    if (inside && c.visible) want = OverWhite(LayerPixel(lx, ly), c.opacity);
                    EXPECT_EQ(HostRgb(out.image, x, y), want) << x << "," << y;
                }
            }
        }
    }
}

// Format 3.0 shows the layer's bitmap as it is stored, at its own size,
// whatever its place and settings.
TEST(LoneLayer, FormatThreeShowsItAsStored) {
    for (const LoneLayerCase& c : kLoneLayers) {
        SCOPED_TRACE(c.name);
        pspw::Document doc;
        doc.width = 4;
        doc.height = 2;
        pspw::Layer layer;
        SetUpLoneLayer(c, &layer);
        doc.layers.push_back(layer);
        const DriveOutcome out = DriveFilter(pspw::WritePsp(doc));
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        ASSERT_EQ(out.image.header.width, uint32_t(c.rect.Width()));
        ASSERT_EQ(out.image.header.height, uint32_t(c.rect.Height()));
        for (int y = 0; y < c.rect.Height(); ++y)
            for (int x = 0; x < c.rect.Width(); ++x) EXPECT_EQ(HostRgb(out.image, x, y), LayerPixel(x, y));
    }
}

// --- 16 bits per channel --------------------------------------------------------
//
// Every sample is brought to 8 bits as it is read, v * 255 / 65535 rounded,
// and the document is then composited by the rules of 8 bits.  Over an opaque
// pixel U, a Normal layer pixel L of coverage f mixes as w = f * 65536 / 255,
// (w * L + (65536 - w) * U + 32768) / 65536; a separable mode's result D at
// full opacity and coverage byte v is first mixed into U by v, X = P(v * D +
// (255 - v) * U), and then D into X by the same w from v.  Multiply of 100
// over 200 is D = P(100 * 200) = 78, Darken D = 100.

uint8_t Over(uint32_t layer, uint32_t under, uint32_t f) {
    const uint32_t w = f * 65536 / 255;
    return uint8_t((w * layer + (65536 - w) * under + 32768) / 65536);
}

uint8_t SeparableOver(uint32_t d, uint32_t under, uint32_t v) { return Over(d, P(v * d + (255 - v) * under), v); }

// 16-bit samples that come to `level` in 8 bits: the lowest, the highest
// and the exact one.
constexpr uint16_t Low(uint32_t level) { return uint16_t(level == 0 ? 0 : level * 257 - 128); }
constexpr uint16_t High(uint32_t level) { return uint16_t(level == 255 ? 65535 : level * 257 + 128); }
constexpr uint16_t Exact(uint32_t level) { return uint16_t(level * 257); }

std::vector<uint16_t> WideGrey(int n, uint16_t v) { return std::vector<uint16_t>(size_t(n), v); }
std::vector<uint16_t> WideRgb(int n, uint16_t r, uint16_t g, uint16_t b) {
    std::vector<uint16_t> rgb;
    for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

TEST(SixteenBits, SamplesComeToEightBitsRounded) {
    // Each pair: a 16-bit sample and its 8-bit level.
    const std::vector<std::pair<uint16_t, uint8_t>> samples = {
        {0, 0}, {128, 0}, {129, 1}, {Low(100), 100}, {uint16_t(Low(100) - 1), 99}, {High(100), 100},
        {uint16_t(High(100) + 1), 101}, {Exact(200), 200}, {65406, 254}, {65407, 255}, {65535, 255}};
    const int n = int(samples.size());
    std::vector<uint16_t> values;
    for (const auto& [wide, level] : samples) values.push_back(wide);
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "colour") + ", compression " + std::to_string(compression));
            pspl::LaterFile file = pspl::MakeLaterFile(n, 1, 13);
            file.doc.compression = compression;
            file.doc.bitDepth = grey ? 16 : 48;
            file.doc.greyscale = grey ? 1 : 0;
            pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, n, 1});
            if (grey) {
                layer.layer.channels.push_back(pspl::WideChannel(n, 1, values));
            } else {
                // Red runs through the samples; green and blue hold them in
                // other orders, so that a misplaced byte shows.
                std::vector<uint16_t> rgb;
                for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {values[i], values[n - 1 - i], values[(i + 3) % n]});
                layer.layer.channels = pspl::WideRgbChannels(n, 1, rgb);
            }
            file.layers.push_back(layer);
            const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(file));
            ASSERT_EQ(out.sectionStatus, kVwStatusOk);
            ASSERT_EQ(out.image.header.width, uint32_t(n));
            ASSERT_EQ(out.image.header.bitDepth, grey ? 8u : 24u);
            for (int i = 0; i < n; ++i) {
                if (grey) {
                    EXPECT_EQ(out.image.Row(0)[i], samples[i].second) << i;
                } else {
                    EXPECT_EQ(HostRgb(out.image, i, 0),
                              Rgb(samples[i].second, samples[n - 1 - i].second, samples[(i + 3) % n].second))
                        << i;
                }
            }
        }
    }
}

// Layers with transparency, user masks and blend modes, all of 16-bit
// samples, over an opaque background of level 200 (a 2x1 picture).
TEST(SixteenBits, LayersComposeByTheEightBitRules) {
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        // Colour: a Multiply layer of 100 with transparency (full, 128).
        pspl::LaterFile colour = pspl::MakeLaterFile(2, 1, 13);
        colour.doc.compression = compression;
        colour.doc.bitDepth = 48;
        pspl::LaterLayer background = pspl::MakeLaterLayer({0, 0, 2, 1});
        background.layer.channels = pspl::WideRgbChannels(2, 1, WideRgb(2, High(200), Low(200), Exact(200)));
        colour.layers.push_back(background);
        pspl::LaterLayer multiply = pspl::MakeLaterLayer({0, 0, 2, 1});
        multiply.layer.blendMode = 7;
        multiply.layer.channels = pspl::WideRgbChannels(2, 1, WideRgb(2, Low(100), High(100), Exact(100)));
        multiply.layer.channels.push_back(pspl::WideChannel(2, 1, {65535, High(128)}, pspw::kBitmapTransparency));
        colour.layers.push_back(multiply);
        DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(colour));
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        EXPECT_EQ(HostRgb(out.image, 0, 0), Rgb(78, 78, 78));
        const uint32_t half = SeparableOver(78, 200, 128);
        EXPECT_EQ(HostRgb(out.image, 1, 0), Rgb(half, half, half));

        // Grey: a Darken layer of 100 under a user mask (full, 128) that
        // covers only part of it, and a Normal layer at opacity 128.
        pspl::LaterFile grey = pspl::MakeLaterFile(3, 1, 13);
        grey.doc.compression = compression;
        grey.doc.bitDepth = 16;
        grey.doc.greyscale = 1;
        pspl::LaterLayer greyBackground = pspl::MakeLaterLayer({0, 0, 3, 1});
        greyBackground.layer.channels.push_back(pspl::WideChannel(3, 1, WideGrey(3, Low(200))));
        grey.layers.push_back(greyBackground);
        pspl::LaterLayer darken = pspl::MakeLaterLayer({0, 0, 3, 1});
        darken.layer.blendMode = 1;
        darken.layer.maskRect = {0, 0, 2, 1};
        darken.layer.channels.push_back(pspl::WideChannel(3, 1, WideGrey(3, High(100))));
        darken.layer.channels.push_back(pspl::WideChannel(2, 1, {65535, Low(128)}, pspw::kBitmapUserMask));
        grey.layers.push_back(darken);
        pspl::LaterLayer normal = pspl::MakeLaterLayer({2, 0, 3, 1});
        normal.layer.opacity = 128;
        normal.layer.channels.push_back(pspl::WideChannel(1, 1, {Exact(10)}));
        grey.layers.push_back(normal);
        out = DriveFilter(pspl::WriteLaterPsp(grey));
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        ASSERT_EQ(out.image.header.bitDepth, 8u);
        EXPECT_EQ(out.image.Row(0)[0], 100);
        EXPECT_EQ(out.image.Row(0)[1], SeparableOver(100, 200, 128));
        // Outside the mask's rectangle the mask shows the layer: Darken
        // gives 100 there, and the Normal layer then mixes 10 in by half.
        EXPECT_EQ(out.image.Row(0)[2], Over(10, 100, 128));
    }
}

// A document of 16 bits per channel whose layers cannot all be drawn shows
// its stored composite, itself of 16-bit samples.
// A w x 1 file of 16 bits per channel with a vector layer and a stored
// composite of these samples.
pspl::LaterFile WideStoredCompositeFile(int32_t w, const std::vector<uint16_t>& rgb) {
    pspl::LaterFile file = pspl::MakeLaterFile(w, 1, 13);
    file.doc.compression = pspw::kCompressionLz77;
    file.doc.bitDepth = 48;
    file.layers.push_back(pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeVector));
    pspl::LaterComposite composite;
    composite.width = w;
    composite.height = 1;
    composite.bitDepth = 48;
    composite.compression = pspw::kCompressionLz77;
    composite.channels = pspl::WideRgbChannels(w, 1, rgb);
    for (pspw::Channel& c : composite.channels) c.bitmapType = pspl::kBitmapComposite;
    file.composites.push_back(composite);
    return file;
}

TEST(SixteenBits, StoredCompositeOfSixteenBitsStandsInForTheLayers) {
    const pspl::LaterFile file =
        WideStoredCompositeFile(2, {High(10), Low(20), Exact(30), Exact(40), High(50), Low(60)});
    const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(file));
    ASSERT_EQ(out.sectionStatus, kVwStatusOk);
    EXPECT_EQ(HostRgb(out.image, 0, 0), Rgb(10, 20, 30));
    EXPECT_EQ(HostRgb(out.image, 1, 0), Rgb(40, 50, 60));
}

// Programs can ask for the 16-bit samples where one stored bitmap is the
// whole picture: the stored composite, or a lone plain layer.
struct WideRead {
    std::vector<uint16_t> image, transparency;
    bool kept = false;
};

WideRead ReadWide(const Bytes& file, bool ask = true) {
    WideRead out;
    HostStream* stream = OpenMemoryStream(file);
    PspDocument doc;
    InitDocument(&doc, stream);
    doc.keepWideSamples = ask ? 1 : 0;
    EXPECT_EQ(ReadDocument(&doc), kStatusOk);
    auto take = [&](MemHandle h, size_t samples, std::vector<uint16_t>* to) {
        if (h == 0) return;
        const uint16_t* p = LockAs<uint16_t>(h);
        to->assign(p, p + samples);
        UnlockBlock(h);
    };
    const size_t pixels = size_t(doc.width) * size_t(doc.height);
    out.kept = doc.wideImage != 0;
    take(doc.wideImage, pixels * (doc.greyscale != 0 ? 1 : 3), &out.image);
    take(doc.wideTransparency, pixels, &out.transparency);
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    return out;
}

TEST(SixteenBits, ProgramsCanHaveTheSamplesOfAPictureStoredWhole) {
    const size_t before = LiveBlocks();
    const std::vector<uint16_t> rgb = {1, 2, 3, 40000, 50000, 65535, 258, 0, 12345};
    auto lone = [&](uint16_t compression) {
        pspl::LaterFile file = pspl::MakeLaterFile(3, 1, 13);
        file.doc.compression = compression;
        file.doc.bitDepth = 48;
        pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, 3, 1});
        layer.layer.channels = pspl::WideRgbChannels(3, 1, rgb);
        layer.layer.channels.push_back(pspl::WideChannel(3, 1, {65535, 7, 0}, pspw::kBitmapTransparency));
        file.layers.push_back(layer);
        return file;
    };
    for (uint16_t compression : {pspw::kCompressionNone, pspw::kCompressionRle, pspw::kCompressionLz77}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        const WideRead got = ReadWide(pspl::WriteLaterPsp(lone(compression)));
        EXPECT_EQ(got.image, rgb);
        EXPECT_EQ(got.transparency, (std::vector<uint16_t>{65535, 7, 0}));
    }
    // Grey, with a saved rectangle short of the layer: the rest is white.
    pspl::LaterFile grey = pspl::MakeLaterFile(3, 1, 13);
    grey.doc.bitDepth = 16;
    grey.doc.greyscale = 1;
    pspl::LaterLayer greyLayer = pspl::MakeLaterLayer({0, 0, 3, 1});
    greyLayer.layer.savedRect = pspw::Rect{1, 0, 3, 1};
    greyLayer.layer.channels.push_back(pspl::WideChannel(2, 1, {300, 60000}));
    grey.layers.push_back(greyLayer);
    WideRead got = ReadWide(pspl::WriteLaterPsp(grey));
    EXPECT_EQ(got.image, (std::vector<uint16_t>{65535, 300, 60000}));
    EXPECT_TRUE(got.transparency.empty());

    // The stored composite of a file whose layers cannot all be drawn.
    got = ReadWide(pspl::WriteLaterPsp(WideStoredCompositeFile(3, rgb)));
    EXPECT_EQ(got.image, rgb);

    // Where the picture is not that one bitmap, or nobody asked, nothing.
    pspl::LaterFile faint = lone(pspw::kCompressionNone);
    faint.layers[0].layer.opacity = 128;
    pspl::LaterFile offset = lone(pspw::kCompressionNone);
    offset.layers[0].layer.imageRect = {1, 0, 4, 1};
    pspl::LaterFile two = lone(pspw::kCompressionNone);
    two.layers.push_back(two.layers[0]);
    for (const pspl::LaterFile* f : {&faint, &offset, &two}) EXPECT_FALSE(ReadWide(pspl::WriteLaterPsp(*f)).kept);
    EXPECT_FALSE(ReadWide(pspl::WriteLaterPsp(lone(pspw::kCompressionNone)), false).kept);
    EXPECT_EQ(LiveBlocks(), before);
}

// --- JPEG composites ------------------------------------------------------------
//
// A file with a vector layer whose only full-size composite is a JPEG shows
// the JPEG.  Encoded at quality 100 without chroma subsampling, blocks of one
// colour come back within a few levels of what was encoded.

constexpr int kJpegWidth = 16, kJpegHeight = 8;
// The left 8x8 block and the right one.
constexpr uint8_t kLeft[3] = {200, 40, 30}, kRight[3] = {20, 90, 220};

Bytes JpegPixels(bool grey) {
    Bytes pixels;
    for (int y = 0; y < kJpegHeight; ++y) {
        for (int x = 0; x < kJpegWidth; ++x) {
            const uint8_t* c = x < 8 ? kLeft : kRight;
            if (grey) pixels.push_back(c[0]);
            else pixels.insert(pixels.end(), c, c + 3);
        }
    }
    return pixels;
}

pspl::LaterFile JpegFile(bool grey, bool withLossless) {
    pspl::LaterFile file = pspl::MakeLaterFile(kJpegWidth, kJpegHeight, 9);
    file.doc.compression = pspw::kCompressionLz77;
    if (grey) {
        file.doc.bitDepth = 8;
        file.doc.greyscale = 1;
    }
    // A raster layer of another colour, which must not show, and a vector
    // layer that cannot be drawn.
    pspl::LaterLayer raster = pspl::MakeLaterLayer({0, 0, kJpegWidth, kJpegHeight});
    if (grey) {
        raster.layer.channels.push_back(pspw::ByteChannel(kJpegWidth, kJpegHeight, Bytes(kJpegWidth * kJpegHeight, 7)));
    } else {
        raster.layer.channels = pspw::RgbChannels(kJpegWidth, kJpegHeight, SolidRgb(kJpegWidth, kJpegHeight, 7, 7, 7));
    }
    file.layers.push_back(raster);
    file.layers.push_back(pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeVector));
    pspl::LaterComposite thumbnail;
    thumbnail.width = 4;
    thumbnail.height = 2;
    thumbnail.compression = 3;
    thumbnail.imageType = 1;
    thumbnail.jpegPixels = Bytes(4 * 2 * 3, 0);
    pspl::LaterComposite jpeg;
    jpeg.width = kJpegWidth;
    jpeg.height = kJpegHeight;
    jpeg.bitDepth = grey ? 8 : 24;
    jpeg.compression = 3;
    jpeg.jpegGrey = grey;
    jpeg.jpegPixels = JpegPixels(grey);
    file.composites = {thumbnail, jpeg};
    if (withLossless) {
        // A lossless composite of one colour, after the JPEG in the bank.
        pspl::LaterComposite lossless;
        lossless.width = kJpegWidth;
        lossless.height = kJpegHeight;
        lossless.bitDepth = grey ? 8 : 24;
        lossless.compression = pspw::kCompressionRle;
        if (grey) {
            lossless.channels.push_back(
                pspw::ByteChannel(kJpegWidth, kJpegHeight, Bytes(kJpegWidth * kJpegHeight, 99)));
        } else {
            lossless.channels = pspw::RgbChannels(kJpegWidth, kJpegHeight, SolidRgb(kJpegWidth, kJpegHeight, 99, 98, 97));
        }
        for (pspw::Channel& c : lossless.channels) c.bitmapType = pspl::kBitmapComposite;
        file.composites.push_back(lossless);
    }
    return file;
}

TEST(JpegComposite, StandsInForLayersThatCannotBeDrawn) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const size_t before = LiveBlocks();
        const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(JpegFile(grey, false)));
        EXPECT_EQ(LiveBlocks(), before);
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        ASSERT_EQ(out.image.header.width, uint32_t(kJpegWidth));
        ASSERT_EQ(out.image.header.height, uint32_t(kJpegHeight));
        ASSERT_EQ(out.image.header.bitDepth, grey ? 8u : 24u);
        int largest = 0;
        for (int y = 0; y < kJpegHeight; ++y) {
            for (int x = 0; x < kJpegWidth; ++x) {
                const uint8_t* want = x < 8 ? kLeft : kRight;
                if (grey) {
                    largest = std::max(largest, std::abs(out.image.Row(uint32_t(y))[x] - want[0]));
                    continue;
                }
                const uint32_t got = HostRgb(out.image, x, y);
                for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(got >> (16 - 8 * c) & 255) - want[c]));
            }
        }
        EXPECT_LE(largest, 3);
    }
}

TEST(JpegComposite, ALosslessCompositeIsTakenFirst) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(JpegFile(grey, true)));
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        if (grey) EXPECT_EQ(out.image.Row(0)[0], 99);
        else EXPECT_EQ(HostRgb(out.image, 0, 0), Rgb(99, 98, 97));
    }
}

// A JPEG that is not one, is cut short or has another size is no reason to
// refuse the file: its layers are shown as they can be drawn.
TEST(JpegComposite, ABrokenJpegGivesWayToTheLayers) {
    struct Case {
        const char* name;
        void (*change)(pspl::LaterComposite&);
    };
    const Case cases[] = {
        {"not a picture", [](pspl::LaterComposite& c) { c.jpegPixels.clear(); }},
        {"narrower than the document", [](pspl::LaterComposite& c) {
             c.jpegWidth = kJpegWidth / 2;
             c.jpegPixels.resize(c.jpegPixels.size() / 2);
         }},
        {"lower than the document", [](pspl::LaterComposite& c) {
             c.jpegHeight = kJpegHeight + 8;
             c.jpegPixels.resize(c.jpegPixels.size() * 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pspl::LaterFile file = JpegFile(false, false);
        c.change(file.composites[1]);
        const size_t before = LiveBlocks();
        const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(file));
        EXPECT_EQ(LiveBlocks(), before);
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        EXPECT_EQ(HostRgb(out.image, 0, 0), Rgb(7, 7, 7));
    }
    // Cut short: the data's tail overwritten with bytes that end no JPEG.
    const Bytes whole = pspl::EncodeJpeg(kJpegWidth, kJpegHeight, JpegPixels(false), false, 100);
    for (size_t keep : {size_t{2}, whole.size() / 2, whole.size() - 2}) {
        SCOPED_TRACE("JPEG data cut to " + std::to_string(keep) + " bytes");
        pspl::LaterFile file = JpegFile(false, false);
        Bytes bytes = pspl::WriteLaterPsp(file);
        const auto at = std::search(bytes.begin(), bytes.end(), whole.begin(), whole.end());
        ASSERT_NE(at, bytes.end());
        std::fill(at + std::ptrdiff_t(keep), at + std::ptrdiff_t(whole.size()), uint8_t{0});
        const size_t before = LiveBlocks();
        const DriveOutcome out = DriveFilter(bytes);
        EXPECT_EQ(LiveBlocks(), before);
        ASSERT_EQ(out.sectionStatus, kVwStatusOk);
        EXPECT_EQ(HostRgb(out.image, 0, 0), Rgb(7, 7, 7));
    }
}

// --- mask layers, inverted masks, linked groups ------------------------------------
//
// A 4x1 picture over an opaque grey background; a red layer covers it all.
// Where a group's canvas (or, at the top, the stack) ends with coverage a,
// the pixel over grey is the Normal mix by a, over white (nothing below) the
// flattening P(a * v + 255 * (255 - a)).

constexpr uint32_t kGrey = Rgb(100, 100, 100), kRed = Rgb(200, 0, 0);

uint32_t OverRgb(uint32_t layer, uint32_t under, uint32_t a) {
    return Rgb(Over(layer >> 16 & 255, under >> 16 & 255, a), Over(layer >> 8 & 255, under >> 8 & 255, a),
               Over(layer & 255, under & 255, a));
}

pspl::LaterLayer RedLayer() {
    pspl::LaterLayer red = pspl::MakeLaterLayer({0, 0, 4, 1});
    red.layer.channels = pspw::RgbChannels(4, 1, SolidRgb(4, 1, 200, 0, 0));
    return red;
}

pspl::LaterLayer GroupOf(uint32_t members) {
    pspl::LaterLayer group = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    group.groupMembers = members;
    return group;
}

// A mask layer whose rectangle is columns 1 and 2, holding 255 and 128.
pspl::LaterLayer MaskLayer(uint8_t opacity = 255, uint8_t invert = 0) {
    pspl::LaterLayer mask = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeMask);
    mask.layer.maskRect = {1, 0, 3, 1};
    mask.layer.channels.push_back(pspw::ByteChannel(2, 1, {255, 128}, pspw::kBitmapUserMask));
    mask.layer.opacity = opacity;
    mask.layer.invertMask = invert;
    return mask;
}

struct MaskCase {
    const char* name;
    std::vector<pspl::LaterLayer> layers;  // over the grey background
    uint32_t want[4];
};

void CheckMaskCase(const MaskCase& c) {
    SCOPED_TRACE(c.name);
    pspl::LaterFile file = pspl::MakeLaterFile(4, 1, 8);
    pspl::LaterLayer background = pspl::MakeLaterLayer({0, 0, 4, 1});
    background.layer.channels = pspw::RgbChannels(4, 1, SolidRgb(4, 1, 100, 100, 100));
    file.layers.push_back(background);
    file.layers.insert(file.layers.end(), c.layers.begin(), c.layers.end());
    const size_t before = LiveBlocks();
    const DriveOutcome out = DriveFilter(pspl::WriteLaterPsp(file));
    EXPECT_EQ(LiveBlocks(), before);
    ASSERT_EQ(out.sectionStatus, kVwStatusOk);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(HostRgb(out.image, x, 0), c.want[x]) << "column " << x;
}

TEST(MaskLayers, OutsideItsRectangleAMaskLayerHides) {
    const uint32_t half = OverRgb(kRed, kGrey, P(128 * 255));
    // At opacity a the level m counts as 255 - P(a * (255 - m)).
    auto weighed = [](uint32_t m, uint32_t a) { return 255 - P(a * (255 - m)); };
    const MaskCase cases[] = {
        {"in a group", {GroupOf(2), RedLayer(), MaskLayer()}, {kGrey, kRed, half, kGrey}},
        // At the top it masks the background too: white shows through.
        {"at the top", {RedLayer(), MaskLayer()},
         {Rgb(255, 255, 255), kRed, OverWhite(kRed, 128), Rgb(255, 255, 255)}},
        {"at opacity 128", {GroupOf(2), RedLayer(), MaskLayer(128)},
         {OverRgb(kRed, kGrey, weighed(0, 128)), kRed, OverRgb(kRed, kGrey, weighed(128, 128)),
          OverRgb(kRed, kGrey, weighed(0, 128))}},
        {"at opacity 0", {GroupOf(2), RedLayer(), MaskLayer(0)}, {kRed, kRed, kRed, kRed}},
        // Inverted, the mask shows outside and hides where it held 255.
        {"inverted", {GroupOf(2), RedLayer(), MaskLayer(255, 1)},
         {kRed, kGrey, OverRgb(kRed, kGrey, 127), kRed}},
        {"inverted at opacity 128", {GroupOf(2), RedLayer(), MaskLayer(128, 1)},
         {kRed, OverRgb(kRed, kGrey, weighed(0, 128)), OverRgb(kRed, kGrey, weighed(127, 128)), kRed}},
        {"invisible", {GroupOf(2), RedLayer(), [] { auto m = MaskLayer(); m.layer.visible = 0; return m; }()},
         {kRed, kRed, kRed, kRed}},
        {"switched off", {GroupOf(2), RedLayer(), [] { auto m = MaskLayer(); m.layer.maskDisabled = 1; return m; }()},
         {kRed, kRed, kRed, kRed}},
    };
    for (const MaskCase& c : cases) CheckMaskCase(c);
}

// A layer's own user mask counts as showing outside its rectangle; inverted,
// it hides there and shows where it hid.
TEST(MaskLayers, AnInvertedUserMaskIsInvertedEverywhere) {
    auto masked = [](uint8_t invert) {
        pspl::LaterLayer red = RedLayer();
        red.layer.maskRect = {1, 0, 3, 1};
        red.layer.channels.push_back(pspw::ByteChannel(2, 1, {255, 0}, pspw::kBitmapUserMask));
        red.layer.invertMask = invert;
        return red;
    };
    auto inGroup = [&](uint8_t invert) {
        // The group's own mask, inverted, over its opaque result.
        pspl::LaterLayer group = GroupOf(1);
        group.layer.opacity = 254;  // a canvas is made for the group
        group.layer.maskRect = {1, 0, 3, 1};
        group.layer.channels.push_back(pspw::ByteChannel(2, 1, {255, 0}, pspw::kBitmapUserMask));
        group.layer.invertMask = invert;
        return group;
    };
    const uint32_t nearlyRed = OverRgb(kRed, kGrey, 254);
    const MaskCase cases[] = {
        {"as stored", {masked(0)}, {kRed, kRed, kGrey, kRed}},
        {"inverted", {masked(1)}, {kGrey, kGrey, kRed, kGrey}},
        {"a group's, as stored", {inGroup(0), RedLayer()}, {nearlyRed, nearlyRed, kGrey, nearlyRed}},
        {"a group's, inverted", {inGroup(1), RedLayer()}, {kGrey, kGrey, nearlyRed, kGrey}},
    };
    for (const MaskCase& c : cases) CheckMaskCase(c);
}

// A linked group's members move together when edited; the picture is the
// same as an unlinked group's.
TEST(MaskLayers, ALinkedGroupBlendsAsAnyOther) {
    for (uint8_t linked : {0, 1}) {
        pspl::LaterLayer group = GroupOf(2);
        group.layer.opacity = 128;
        group.groupLinked = linked;
        pspl::LaterLayer green = pspl::MakeLaterLayer({2, 0, 4, 1});
        green.layer.channels = pspw::RgbChannels(2, 1, SolidRgb(2, 1, 0, 200, 0));
        const uint32_t red = OverRgb(kRed, kGrey, 128), green128 = OverRgb(Rgb(0, 200, 0), kGrey, 128);
        CheckMaskCase({linked ? "linked" : "not linked", {group, RedLayer(), green}, {red, red, green128, green128}});
    }
}

}  // namespace
