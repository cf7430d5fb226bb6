// Every blend mode through the whole filter: a file with one small layer in
// each mode over a common background, decoded as a host decodes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blend/row_routines.h"
#include "host/filter_loader.h"
#include "host/host_stream.h"
#include "tools/writer/psp_writer.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb Grey(uint8_t level) { return Rgb{level, level, level}; }

// What each mode makes of its layer over the background, all opaque and
// fully covering.  Colour: the separable modes sit on row 0, where a grey 100
// layer pixel meets a grey 200 background; the four hue, chroma and luma
// modes on row 1, where layer (red 50, green 50, blue 200) meets background
// (red 200, green 100, blue 50), except Saturation, whose layer is grey 128.
struct ModeOutcome {
    uint8_t mode;
    int row;
    Rgb colourResult;
    uint8_t greyResult;  // grey documents: row 0 only, every mode there
};

const ModeOutcome kOutcomes[] = {
    {kBlendNormal, 0, Grey(100), 100},
    {kBlendDarken, 0, Grey(100), 100},
    {kBlendLighten, 0, Grey(200), 200},
    // No grey routine: the layer is left out of a grey composite.
    {kBlendHue, 1, {108, 108, 255}, 200},
    {kBlendSaturation, 1, Grey(125), 200},
    {kBlendColor, 1, {108, 108, 255}, 200},
    {kBlendLuminosity, 1, {134, 45, 0}, 200},
    {kBlendMultiply, 0, Grey(78), 78},
    {kBlendScreen, 0, Grey(222), 222},
    // Full coverage reaches every noise value.
    {kBlendDissolve, 0, Grey(100), 100},
    {kBlendOverlay, 0, Grey(189), 189},
    {kBlendHardLight, 0, Grey(156), 156},
    {kBlendSoftLight, 0, Grey(191), 191},
    {kBlendDifference, 0, Grey(100), 100},
    {kBlendDodge, 0, Grey(200), 200},
    {kBlendBurn, 0, Grey(200), 200},
    {kBlendExclusion, 0, Grey(143), 143},
};
constexpr int32_t kWidth = kBlendModeCount;

pspw::Layer OnePixelLayer(int32_t x, int32_t y, uint8_t mode, std::vector<pspw::Channel> channels) {
    pspw::Layer layer = pspw::MakeLayer({x, y, x + 1, y + 1});
    layer.blendMode = mode;
    layer.channels = std::move(channels);
    return layer;
}

pspw::Bytes ModesFile(bool colour) {
    pspw::Document doc;
    doc.width = kWidth;
    doc.height = colour ? 2 : 1;
    doc.bitDepth = colour ? 24 : 8;
    doc.greyscale = colour ? 0 : 1;
    doc.compression = pspw::kCompressionRle;

    pspw::Layer background = pspw::MakeLayer({0, 0, doc.width, doc.height});
    background.name = "Background";
    if (colour) {
        pspw::Bytes rgb;
        for (int32_t x = 0; x < kWidth; ++x) rgb.insert(rgb.end(), {200, 200, 200});
        for (int32_t x = 0; x < kWidth; ++x) rgb.insert(rgb.end(), {200, 100, 50});
        background.channels = pspw::RgbChannels(kWidth, 2, rgb);
    } else {
        background.channels.push_back(pspw::ByteChannel(kWidth, 1, pspw::Bytes(kWidth, 200)));
    }
    doc.layers.push_back(background);

    for (const ModeOutcome& o : kOutcomes) {
        if (!colour) {
            doc.layers.push_back(OnePixelLayer(o.mode, 0, o.mode, {pspw::ByteChannel(1, 1, {100})}));
            continue;
        }
        std::vector<pspw::Channel> channels;
        if (o.row == 0) {
            channels = pspw::RgbChannels(1, 1, {100, 100, 100});
        } else if (o.mode == kBlendSaturation) {
            channels = pspw::RgbChannels(1, 1, {128, 128, 128});
        } else {
            channels = pspw::RgbChannels(1, 1, {50, 50, 200});
        }
        doc.layers.push_back(OnePixelLayer(o.mode, o.row, o.mode, channels));
    }
    return pspw::WritePsp(doc);
}

struct ModesThroughTheFilter : testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadFilterLibrary(PSP_FILTER_PATH, &lib, &error)) << error;
    }
    void TearDown() override { UnloadFilterLibrary(&lib); }

    HostImage Decode(bool colour) {
        HostImage image;
        HostStream* stream = OpenMemoryStream(ModesFile(colour));
        std::string error;
        EXPECT_TRUE(DecodeWithFilter(lib, stream, &image, &error)) << error;
        CloseHostStream(stream);
        return image;
    }

    FilterLibrary lib;
};

TEST_F(ModesThroughTheFilter, ColourDocument) {
    HostImage image = Decode(true);
    ASSERT_EQ(image.rowsKept, 2u);
    ASSERT_EQ(image.header.bitDepth, 24u);
    ASSERT_TRUE(image.problem.empty()) << image.problem;
    for (int32_t x = 0; x < kWidth; ++x) {
        for (int row = 0; row < 2; ++row) {
            Rgb want = row == 0 ? Grey(200) : Rgb{200, 100, 50};
            for (const ModeOutcome& o : kOutcomes) {
                if (o.mode == x && o.row == row) want = o.colourResult;
            }
            // Delivered rows hold blue, green, red.
            const uint8_t* p = image.Row(static_cast<uint32_t>(row)) + 3 * x;
            EXPECT_EQ(p[2], want.r) << "mode " << x << " row " << row;
            EXPECT_EQ(p[1], want.g) << "mode " << x << " row " << row;
            EXPECT_EQ(p[0], want.b) << "mode " << x << " row " << row;
        }
    }
}

TEST_F(ModesThroughTheFilter, GreyDocument) {
    HostImage image = Decode(false);
    ASSERT_EQ(image.rowsKept, 1u);
    ASSERT_EQ(image.header.bitDepth, 8u);
    ASSERT_TRUE(image.problem.empty()) << image.problem;
    for (const ModeOutcome& o : kOutcomes) EXPECT_EQ(image.Row(0)[o.mode], o.greyResult) << "mode " << int(o.mode);
}

}  // namespace
