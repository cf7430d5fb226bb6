// Single pixels worked out by hand from the blending rules, for every mode
// that mixes colours.
#include <gtest/gtest.h>

#include "tests/support/blend_rows.h"

namespace {

using blend_test::Row;
using blend_test::TablesFixture;

// The members run red, green, blue, the reverse of the bytes in a pixel, so a colour has to go
// through StoreRgb and cannot be copied over the pixel.
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb Grey(uint8_t level) { return Rgb{level, level, level}; }

// One pixel before and after a blend. u is the composite's colour and l the layer's; t is how
// opaque the composite is, 0 being fully transparent, and v is the layer's coverage. The routine
// works in place, so expect and expectT are compared with what it leaves where u and t were.
struct WorkedPixel {
    const char* what;
    RowRoutine grey;  // null where the case is for colour only
    RowRoutine rgb;
    Rgb u, l;
    uint8_t t, v;
    uint32_t opacity;
    Rgb expect;
    uint8_t expectT;
};

// Colour pixels are stored blue, green, red.
void StoreRgb(uint8_t* p, Rgb c) {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// In the first row t becomes 13 + 89 - 13 * 89 / 255 = 97 and, over black, the colour 73 * 89 / 97
// = 67. Multiply is 200 * 100 / 255 = 78 and Overlay equals Hard Light with u and l swapped. Hue
// and Color agree because both colours have chroma 150; at luma 124.5 that would put blue at 258,
// so the colour is pulled toward its luma until blue is 255. Luminosity would put blue at -8 and
// is pulled up to 0 in the same way.
const WorkedPixel kWorkedPixels[] = {
    {"Normal, v 89 over t 13", BlendNormalGrey, BlendNormalRgb, Grey(0), Grey(73), 13, 89, 255, Grey(67), 97},
    {"Darken, opaque", BlendDarkenGrey, BlendDarkenRgb, Grey(200), Grey(100), 255, 255, 255, Grey(100), 255},
    {"Darken, opacity 128", BlendDarkenGrey, BlendDarkenRgb, Grey(200), Grey(100), 255, 255, 128, Grey(150), 255},
    {"Darken, t 128 v 128", BlendDarkenGrey, BlendDarkenRgb, Grey(200), Grey(100), 128, 128, 255, Grey(117), 192},
    {"Multiply", BlendMultiplyGrey, BlendMultiplyRgb, Grey(200), Grey(100), 255, 255, 255, Grey(78), 255},
    {"Screen", BlendScreenGrey, BlendScreenRgb, Grey(200), Grey(100), 255, 255, 255, Grey(222), 255},
    {"Hard Light, dark layer", BlendHardLightGrey, BlendHardLightRgb, Grey(200), Grey(100), 255, 255, 255, Grey(156),
     255},
    {"Hard Light, light layer", BlendHardLightGrey, BlendHardLightRgb, Grey(100), Grey(200), 255, 255, 255, Grey(189),
     255},
    {"Overlay", BlendOverlayGrey, BlendOverlayRgb, Grey(200), Grey(100), 255, 255, 255, Grey(189), 255},
    {"Exclusion", BlendExclusionGrey, BlendExclusionRgb, Grey(200), Grey(100), 255, 255, 255, Grey(143), 255},
    {"Difference", BlendDifferenceGrey, BlendDifferenceRgb, Grey(200), Grey(100), 255, 255, 255, Grey(100), 255},
    {"Difference, opacity 128", BlendDifferenceGrey, BlendDifferenceRgb, Grey(200), Grey(100), 255, 255, 128,
     Grey(150), 255},
    {"Lighten", BlendLightenGrey, BlendLightenRgb, Grey(200), Grey(100), 255, 255, 255, Grey(200), 255},
    {"Soft Light, dark layer", BlendSoftLightGrey, BlendSoftLightRgb, Grey(200), Grey(100), 255, 255, 255, Grey(191),
     255},
    {"Soft Light, light layer", BlendSoftLightGrey, BlendSoftLightRgb, Grey(200), Grey(200), 255, 255, 255,
     Grey(213), 255},
    {"Soft Light, black over transparent", BlendSoftLightGrey, BlendSoftLightRgb, Grey(200), Grey(0), 0, 255, 255,
     Grey(64), 255},
    {"Soft Light, black over transparent, other U", BlendSoftLightGrey, BlendSoftLightRgb, Grey(17), Grey(0), 0, 255,
     255, Grey(64), 255},
    {"Soft Light, white over transparent", BlendSoftLightGrey, BlendSoftLightRgb, Grey(200), Grey(255), 0, 255, 255,
     Grey(175), 255},
    {"Saturation, grey layer", nullptr, BlendSaturationRgb, Rgb{200, 100, 50}, Grey(128), 255, 255, 255, Grey(125),
     255},
    {"Hue", nullptr, BlendHueRgb, Rgb{200, 100, 50}, Rgb{50, 50, 200}, 255, 255, 255, Rgb{108, 108, 255}, 255},
    {"Color", nullptr, BlendColorRgb, Rgb{200, 100, 50}, Rgb{50, 50, 200}, 255, 255, 255, Rgb{108, 108, 255}, 255},
    {"Luminosity", nullptr, BlendLuminosityRgb, Rgb{200, 100, 50}, Rgb{50, 50, 200}, 255, 255, 255,
     Rgb{134, 45, 0}, 255},
    {"Luminosity, opacity 128", nullptr, BlendLuminosityRgb, Rgb{200, 100, 50}, Rgb{50, 50, 200}, 255, 255, 128,
     Rgb{171, 71, 21}, 255},
    {"Luminosity, t 128", nullptr, BlendLuminosityRgb, Rgb{200, 100, 50}, Rgb{50, 50, 200}, 128, 255, 255,
     Rgb{96, 46, 96}, 255},
    // Over a fully transparent pixel the layer pixel lands as it is, also one
    // that the hue-chroma-luma round trip would not give back (red 0 comes
    // back as 1 there).
    {"Luminosity over a transparent pixel", nullptr, BlendLuminosityRgb, Rgb{200, 100, 50}, Rgb{0, 226, 255}, 0,
     255, 255, Rgb{0, 226, 255}, 255},
    {"Hue over a transparent pixel", nullptr, BlendHueRgb, Rgb{200, 100, 50}, Rgb{0, 226, 255}, 0, 255, 255,
     Rgb{0, 226, 255}, 255},
};

using WorkedValues = TablesFixture;

TEST_F(WorkedValues, PixelsComeOutAsWorkedByHand) {
    for (const WorkedPixel& c : kWorkedPixels) {
        SCOPED_TRACE(c.what);
        // The modes that work on hue, chroma or luma have no grey routine. Where there is one,
        // only the red member is passed, which is enough because those cases use equal channels.
        if (c.grey) {
            Row row(1, 1);
            row.Set(0, c.u.r, c.l.r, c.t, c.v);
            row.opacity = c.opacity;
            row.Run(c.grey, pt);
            EXPECT_EQ(row.composite[0], c.expect.r) << "grey";
            EXPECT_EQ(row.transparency[0], c.expectT) << "grey";
        }
        // The colour run needs a Row of its own, since the grey run has already overwritten its
        // composite and transparency.
        Row row(3, 1);
        StoreRgb(row.U(0), c.u);
        StoreRgb(row.L(0), c.l);
        row.transparency[0] = c.t;
        row.coverage[0] = c.v;
        row.opacity = c.opacity;
        row.Run(c.rgb, pt);
        EXPECT_EQ(row.U(0)[2], c.expect.r) << "red";
        EXPECT_EQ(row.U(0)[1], c.expect.g) << "green";
        EXPECT_EQ(row.U(0)[0], c.expect.b) << "blue";
        EXPECT_EQ(row.transparency[0], c.expectT);
    }
}

// The halving in Overlay and Hard Light is a shift: mid-grey 128 already
// counts as the light side and lifts black to 2.
TEST_F(WorkedValues, OverlayAndHardLightHalveByShifting) {
    // The side is chosen by the layer in Hard Light and by the composite in Overlay, so 128 moves
    // to the other operand in the second case and the result stays 2.
    struct Case {
        RowRoutine routine;
        uint8_t u, l, expect;
    } cases[] = {
        {BlendHardLightGrey, 0, 128, 2},
        {BlendOverlayGrey, 128, 0, 2},
    };
    for (const Case& c : cases) {
        Row row(1, 1);
        row.Set(0, c.u, c.l, 255, 255);
        row.Run(c.routine, pt);
        EXPECT_EQ(row.composite[0], c.expect) << int(c.u) << " " << int(c.l);
    }
}

// Chroma and luma count sixteenths of a level, so 255 is 4080; luma weighs red, green and blue by
// 0.30, 0.59 and 0.11. A full turn of hue is 4080 too, and greys have hue -1. For {200, 100, 50}
// chroma is 16 * 150 = 2400, luma 960 + 944 + 88 = 1992 and hue 680 * 50 / 150 = 226, cut from
// 226.67. {255, 0, 1} lies just short of red, so its hue wraps round to 4078.
TEST(HueChromaLuma, ConversionsOfWorkedColours) {
    struct Case {
        Rgb colour;
        Hcy hcy;
    } cases[] = {
        {{255, 0, 0}, {0, 4080, 1224}},     {{0, 255, 0}, {1360, 4080, 2407}},
        {{0, 0, 255}, {2720, 4080, 448}},   {{255, 255, 255}, {-1, 0, 4080}},
        {{200, 100, 50}, {226, 2400, 1992}}, {{255, 0, 1}, {4078, 4080, 1225}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b));
        Hcy got = RgbToHcy(c.colour.r, c.colour.g, c.colour.b);
        EXPECT_EQ(got.hue, c.hcy.hue);
        EXPECT_EQ(got.chroma, c.hcy.chroma);
        EXPECT_EQ(got.luma, c.hcy.luma);
    }

    // In {-1, 1234, 4080} the hue of -1 has to make the conversion ignore the chroma and return
    // the grey of that luma, 4080 / 16 = 255.
    struct Back {
        Hcy hcy;
        Rgb colour;
    } backs[] = {
        {{-1, 0, 4080}, {255, 255, 255}},
        {{-1, 1234, 4080}, {255, 255, 255}},
        {{0, 4080, 1224}, {255, 0, 0}},
        {{1360, 4080, 2407}, {0, 255, 0}},
        {{2720, 4080, 448}, {0, 0, 255}},
    };
    for (const Back& c : backs) {
        SCOPED_TRACE(testing::Message() << c.hcy.hue << "," << c.hcy.chroma << "," << c.hcy.luma);
        // No expected channel is 1, so an output that is left unwritten fails.
        uint8_t r = 1, g = 1, b = 1;
        HcyToRgb(c.hcy, &r, &g, &b);
        EXPECT_EQ(r, c.colour.r);
        EXPECT_EQ(g, c.colour.g);
        EXPECT_EQ(b, c.colour.b);
    }
}

// Every grey and every fully saturated colour of the hexagon's corners
// survives the round trip; the darkening and the pull toward the luma both
// run on these.
TEST(HueChromaLuma, RoundTripKeepsGreysAndCorners) {
    // A grey has chroma 0, so luma alone has to bring the level back.
    for (int level = 0; level <= 255; ++level) {
        uint8_t v = static_cast<uint8_t>(level);
        uint8_t r, g, b;
        HcyToRgb(RgbToHcy(v, v, v), &r, &g, &b);
        ASSERT_TRUE(r == v && g == v && b == v) << level;
    }
    // The last two are ordinary colours, one led by red and one by blue. Exactness does not hold
    // for every colour, as {0, 226, 255} in the table above comes back with red 1, so a colour
    // added here has to be worked out first.
    const Rgb corners[] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255},
                           {0, 0, 255}, {255, 0, 255}, {200, 100, 50}, {10, 20, 30}};
    for (const Rgb& c : corners) {
        uint8_t r, g, b;
        HcyToRgb(RgbToHcy(c.r, c.g, c.b), &r, &g, &b);
        EXPECT_TRUE(r == c.r && g == c.g && b == c.b) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

}  // namespace
