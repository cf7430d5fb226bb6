// What real files showed the reader and compositor must do beyond the plain
// rules: stray bytes behind the last block, a lone layer off the canvas,
// each made small with the writers and checked through the whole filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
