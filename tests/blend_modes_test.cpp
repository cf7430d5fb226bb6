// The mode table, the contract every row routine keeps, and the mixing rules
// of the separable modes and of Hue, Saturation and Color checked against the
// rules worked in 64-bit integers here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/support/blend_rows.h"
#include "tests/support/kernel_tables.h"

namespace {

using blend_test::P;
using blend_test::Row;
using blend_test::TablesFixture;

// Runs the row routines over small rows and compares the bytes they leave with results worked out
// here. kModes ties each mode to its grey and colour routine, and most tests walk it, skipping
// null entries. The usual path is to build a Row, copy it as the state before, run the routine in
// place, then derive the expected pixels from the copy. FamilyByRule, SoftLightByRule and the hue,
// chroma and luma model replay each pixel for the mixing tests, while Dissolve is checked against
// the noise table itself.
struct ModeEntry {
    uint8_t mode;
    const char* name;
    RowRoutine grey;
    RowRoutine rgb;
};

// A null grey routine means the mode has no effect to test on grey rows, so the loops skip it.
// Dodge and Burn share BlendNoChange at both pixel sizes, which is why the tests below compare
// against that routine rather than against mode numbers.
const ModeEntry kModes[] = {
    {kBlendNormal, "Normal", BlendNormalGrey, BlendNormalRgb},
    {kBlendDarken, "Darken", BlendDarkenGrey, BlendDarkenRgb},
    {kBlendLighten, "Lighten", BlendLightenGrey, BlendLightenRgb},
    {kBlendHue, "Hue", nullptr, BlendHueRgb},
    {kBlendSaturation, "Saturation", nullptr, BlendSaturationRgb},
    {kBlendColor, "Color", nullptr, BlendColorRgb},
    {kBlendLuminosity, "Luminosity", nullptr, BlendLuminosityRgb},
    {kBlendMultiply, "Multiply", BlendMultiplyGrey, BlendMultiplyRgb},
    {kBlendScreen, "Screen", BlendScreenGrey, BlendScreenRgb},
    {kBlendDissolve, "Dissolve", BlendDissolveGrey, BlendDissolveRgb},
    {kBlendOverlay, "Overlay", BlendOverlayGrey, BlendOverlayRgb},
    {kBlendHardLight, "Hard Light", BlendHardLightGrey, BlendHardLightRgb},
    {kBlendSoftLight, "Soft Light", BlendSoftLightGrey, BlendSoftLightRgb},
    {kBlendDifference, "Difference", BlendDifferenceGrey, BlendDifferenceRgb},
    {kBlendDodge, "Dodge", BlendNoChange, BlendNoChange},
    {kBlendBurn, "Burn", BlendNoChange, BlendNoChange},
    {kBlendExclusion, "Exclusion", BlendExclusionGrey, BlendExclusionRgb},
};

// Walks every value a mode byte can hold, so the unknown modes are covered as well as the known
// ones.
TEST(ModeTable, SelectsByModeAndPixelSize) {
    for (int mode = 0; mode <= 255; ++mode) {
        const ModeEntry* entry = nullptr;
        for (const ModeEntry& e : kModes) {
            if (e.mode == mode) entry = &e;
        }
        // Works in both directions: it fails if one of the modes 0 to 16 has no entry in kModes
        // and also if an entry lies above 16.
        ASSERT_EQ(entry != nullptr, mode <= 16) << mode;
        for (uint32_t bpp : {0u, 1u, 2u, 3u, 4u}) {
            // Only 3 bytes per pixel selects the colour routine. The sizes 0, 1, 2 and 4 all fall
            // to the grey one, which is null for Hue, for example, and modes from 17 up give null
            // at every size.
            RowRoutine want = entry == nullptr ? nullptr : bpp == 3 ? entry->rgb : entry->grey;
            EXPECT_EQ(KernelRowRoutine(&blend_test::PlainKernels(), static_cast<uint8_t>(mode), bpp), want)
                << "mode " << mode << " bpp " << bpp;
        }
    }
}

// A row of 24 pixels of assorted values, the same for every routine.
Row AssortedRow(int bpp) {
    Row row(bpp, 24);
    // The fixed seed makes two calls with the same bpp return identical rows. The contract test
    // depends on this when it compares rows that were built separately.
    std::mt19937 random(7);
    for (int32_t i = 0; i < row.count; ++i) {
        for (int c = 0; c < bpp; ++c) {
            row.U(i)[c] = static_cast<uint8_t>(random());
            row.L(i)[c] = static_cast<uint8_t>(random());
        }
        // Pixels 0 to 3 are opaque and fully covered, 4 to 7 fully covered over an arbitrary
        // transparency, and the rest arbitrary in both, so one row holds the plain and the mixed
        // cases.
        row.transparency[i] = static_cast<uint8_t>(i < 4 ? 255 : random());
        row.coverage[i] = static_cast<uint8_t>(i < 8 ? 255 : random());
    }
    return row;
}

using RowContract = TablesFixture;

TEST_F(RowContract, EveryRoutineKeepsTheContract) {
    for (const ModeEntry& e : kModes) {
        for (int bpp : {1, 3}) {
            RowRoutine routine = bpp == 3 ? e.rgb : e.grey;
            if (routine == nullptr) continue;
            SCOPED_TRACE(testing::Message() << e.name << " bpp " << bpp);
            // BlendNoChange is a valid routine that must leave everything alone, so the
            // expectations below branch on it instead of skipping it.
            bool changesNothing = routine == BlendNoChange;

            // No coverage byte, no opacity, or no pixels: nothing is written.
            for (int variant = 0; variant < 4; ++variant) {
                Row row = AssortedRow(bpp);
                if (variant == 0) std::memset(row.coverage.data(), 0, row.count);
                if (variant == 1) row.opacity = 0;
                if (variant == 2) row.count = 0;
                // A negative count has to behave as an empty row. Taken as unsigned, -5 would
                // become a huge length.
                if (variant == 3) row.count = -5;
                Row before = row;
                row.Run(routine, pt);
                EXPECT_EQ(row.composite, before.composite) << "variant " << variant;
                EXPECT_EQ(row.transparency, before.transparency) << "variant " << variant;
            }

            // Over a fully transparent composite the layer pixel is taken as
            // it is and the transparency becomes the effective coverage.
            if (routine != BlendSoftLightGrey && routine != BlendSoftLightRgb && routine != BlendDissolveGrey &&
                routine != BlendDissolveRgb) {
                // Soft Light is left out because it mixes against level 128 where the composite is
                // transparent, and Dissolve because it copies or skips whole pixels by the noise,
                // so neither simply takes the layer pixel.
                for (uint32_t opacity : {255u, 200u}) {
                    Row row = AssortedRow(bpp);
                    std::memset(row.transparency.data(), 0, row.count);
                    row.opacity = opacity;
                    Row before = row;
                    row.Run(routine, pt);
                    for (int32_t i = 0; i < row.count; ++i) {
                        // In this loop e is the effective coverage, from opacity and coverage byte
                        // together, and hides the mode entry of the outer loop.
                        uint32_t e = P(P(opacity * 255u) * row.coverage[i]);
                        for (int c = 0; c < bpp; ++c) {
                            // Where the effective coverage is 0 the old colour bytes must survive,
                            // even though the composite there is fully transparent and the bytes
                            // do not show.
                            uint8_t want = changesNothing || e == 0 ? before.U(i)[c] : row.L(i)[c];
                            ASSERT_EQ(row.U(i)[c], want) << "pixel " << i << " opacity " << opacity;
                        }
                        ASSERT_EQ(row.transparency[i], changesNothing ? 0u : e) << "pixel " << i;
                    }
                    EXPECT_TRUE(row.GuardsIntact());
                }
            }

            // A missing coverage row reads as full coverage; a missing
            // transparency row as opaque, and nothing is written for it.
            Row full = AssortedRow(bpp);
            std::memset(full.coverage.data(), 255, full.count);
            // Built from the same seed as the row before it, so the two differ only in their
            // coverage and equal results show what a missing row stands for.
            Row noCoverage = AssortedRow(bpp);
            noCoverage.withCoverage = false;
            full.Run(routine, pt);
            noCoverage.Run(routine, pt);
            EXPECT_EQ(noCoverage.composite, full.composite);
            EXPECT_EQ(noCoverage.transparency, full.transparency);

            Row opaque = AssortedRow(bpp);
            std::memset(opaque.transparency.data(), 255, opaque.count);
            Row untracked = AssortedRow(bpp);
            untracked.withTransparency = false;
            // The transparency bytes of this row keep their assorted values although the routine
            // is not given them, so the copy can reveal a stray write.
            Row untrackedBefore = untracked;
            opaque.Run(routine, pt);
            untracked.Run(routine, pt);
            EXPECT_EQ(untracked.composite, opaque.composite);
            EXPECT_EQ(untracked.transparency, untrackedBefore.transparency);

            if (changesNothing) {
                Row row = AssortedRow(bpp);
                Row before = row;
                row.Run(routine, pt);
                EXPECT_EQ(row.composite, before.composite);
                EXPECT_EQ(row.transparency, before.transparency);
            } else {
                // Guards against an idle routine, which would meet the comparisons above without
                // blending anything. A fresh row stands in for the state before the run, since
                // only the coverage of this one was altered.
                EXPECT_NE(full.composite, AssortedRow(bpp).composite);
            }
        }
    }
}

// Blend ranges are looked up at the right pixel and channel in every mode: a
// table that shuts out the value the rules consult leaves the pixel and its
// transparency alone, one that shuts out a value they must not consult (the
// other pixel's, another channel's) changes nothing against no ranges at all.
TEST_F(RowContract, EveryRoutineReadsTheRangesAtTheLayerAndTheUnderlyingPixel) {
    // Colour pixels, blue, green, red; no value repeats between or within
    // them, their luminances included.
    const uint8_t under[3] = {30, 60, 90};   // luminance (59*60 + 30*90 + 11*30) / 100 = 65
    // Both luminances are cut, not rounded: 11350 / 100 gives 113 and 6570 / 100 gives 65. The
    // cases below index the tables by exactly these values, so changing a pixel byte means
    // changing them too.
    const uint8_t layer[3] = {200, 150, 10};  // luminance (59*150 + 30*10 + 11*200) / 100 = 113
    // One table entry to close, and whether the routine is expected to look at it. Channel 0 is
    // the luminance in colour rows. Channel 1 is the grey level or red, 2 is green and 3 is blue,
    // the reverse of the byte order in a pixel.
    struct Shut {
        const char* what;
        int bpp;
        bool layerSide;
        int channel;
        uint8_t value;
        bool consulted;
    };
    // Cases come in matching pairs: a value closed where it must be looked up, and a value closed
    // on the wrong side or in the wrong channel. The second kind catches a routine that reads the
    // other pixel or swaps red and blue.
    const Shut shuts[] = {
        {"grey: the layer's level", 1, true, 1, 10, true},
        {"grey: the composite's level on the layer side", 1, true, 1, 90, false},
        {"grey: the composite's level", 1, false, 1, 90, true},
        {"grey: the layer's level on the underlying side", 1, false, 1, 10, false},
        {"grey: channel 0 is not the grey channel", 1, true, 0, 10, false},
        {"colour: the layer's luminance", 3, true, 0, 113, true},
        {"colour: the composite's luminance on the layer side", 3, true, 0, 65, false},
        {"colour: the composite's luminance", 3, false, 0, 65, true},
        {"colour: the layer's luminance on the underlying side", 3, false, 0, 113, false},
        {"colour: the layer's red", 3, true, 1, 10, true},
        {"colour: the layer's blue", 3, true, 3, 200, true},
        {"colour: the layer's red in the blue table", 3, true, 3, 10, false},
        {"colour: the composite's red on the layer side", 3, true, 1, 90, false},
        {"colour: the composite's green", 3, false, 2, 60, true},
        {"colour: the layer's green on the underlying side", 3, false, 2, 150, false},
    };
    for (const ModeEntry& e : kModes) {
        for (const Shut& s : shuts) {
            RowRoutine routine = s.bpp == 3 ? e.rgb : e.grey;
            // BlendNoChange cannot meet the check below that the pixel changes without ranges, so
            // it has no place here.
            if (routine == nullptr || routine == BlendNoChange) continue;
            SCOPED_TRACE(testing::Message() << e.name << ", " << s.what);
            // Everything starts at the default and a single entry of a single table is zeroed, so
            // any difference between the two rows comes from that entry.
            BlendRangeTables ranges = blend_test::DefaultRanges();
            ranges.activeCount = 1;
            (s.layerSide ? ranges.layerRangeIsDefault : ranges.underRangeIsDefault)[s.channel] = 0;
            (s.layerSide ? ranges.layerTables : ranges.underTables)[s.channel][s.value] = 0;

            Row row(s.bpp, 1), plain(s.bpp, 1);
            for (Row* r : {&row, &plain}) {
                for (int c = 0; c < s.bpp; ++c) {
                    // Grey rows take index 2 of the colour pixels, which gives the 90 and 10 that
                    // the grey cases name.
                    r->U(0)[c] = s.bpp == 3 ? under[c] : under[2];
                    r->L(0)[c] = s.bpp == 3 ? layer[c] : layer[2];
                }
                // Partly transparent, so that a blend has room to raise the transparency and the
                // comparison of it below means something. Full coverage on the next line makes
                // Dissolve copy whatever the noise holds.
                r->transparency[0] = 200;
                r->coverage[0] = 255;
            }
            row.ranges = &ranges;
            Row before = row;
            row.Run(routine, pt);
            plain.Run(routine, pt);
            // Without this a routine that did nothing would pass every case that expects the pixel
            // to stay as it was.
            ASSERT_NE(plain.composite, before.composite) << "the case must change the pixel without ranges";
            if (s.consulted) {
                EXPECT_EQ(row.composite, before.composite);
                EXPECT_EQ(row.transparency, before.transparency);
            } else {
                EXPECT_EQ(row.composite, plain.composite);
                EXPECT_EQ(row.transparency, plain.transparency);
            }
        }
    }
}

// --- the mixing rules, worked independently --------------------------------

uint32_t ModeResult(uint8_t mode, uint32_t u, uint32_t l) {
    switch (mode) {
        case kBlendDarken: return std::min(u, l);
        case kBlendLighten: return std::max(u, l);
        case kBlendMultiply: return P(u * l);
        case kBlendScreen: return 255 - P((255 - u) * (255 - l));
        // Overlay and Hard Light are one formula with the test moved from the composite to the
        // layer. For u = 200 and l = 100, Overlay takes the upper branch, 255 - 55 * 155 / 128 =
        // 189, and Hard Light the lower one, 200 * 100 / 128 = 156.
        case kBlendOverlay: return u < 128 ? u * l / 128 : 255 - (255 - u) * (255 - l) / 128;
        case kBlendHardLight: return l < 128 ? u * l / 128 : 255 - (255 - u) * (255 - l) / 128;
        // The sum stays within 0 to 255 * 255, reaching the top where one level is 0 and the other
        // 255, so the argument has the same range as in Multiply.
        case kBlendExclusion: return P(u * (255 - l) + l * (255 - u));
    }
    // A mode without a case fails loudly instead of being compared with 0.
    ADD_FAILURE() << "no result for mode " << int(mode);
    return 0;
}

// One pixel of the separable family; d holds the mode's per-channel result,
// except for Difference, which scales the layer instead.
void FamilyByRule(uint8_t mode, int bpp, uint64_t* u, const uint64_t* l, const uint64_t* d, uint64_t* t,
                  uint64_t v, uint64_t opacity) {
    uint64_t f = opacity;
    uint64_t g = P(f * v);
    // Leaves before the division by h and keeps both the pixel and its transparency.
    if (g == 0) return;
    uint64_t h = *t + P((255 - *t) * g);
    // The share of the new coverage in the resulting transparency, as a fraction of 65536. With g
    // = 128 and h = 255 it is 32896, about one half.
    uint64_t w = (g << 16) / h;
    for (int c = 0; c < bpp; ++c) {
        uint64_t x, y;
        // On a transparent composite h equals g, so w is 65536 and the final mix returns y, the
        // plain layer pixel. The mode's result is not used, since there is nothing to mix with.
        if (*t == 0) {
            x = u[c];
            y = l[c];
        } else {
            // Difference applies the opacity to the layer before subtracting, while the other
            // modes fade the finished result d back towards the composite by 255 - f.
            uint64_t mixed = mode == kBlendDifference ? static_cast<uint64_t>(std::llabs(
                                                            static_cast<long long>(u[c]) - P(f * l[c])))
                                                      : P(f * d[c] + (255 - f) * u[c]);
            // y fades the mixed colour towards the layer where the composite is transparent, and x
            // fades it towards the composite where coverage is thin. The weight w then joins the
            // two.
            y = P(*t * mixed + (255 - *t) * l[c]);
            x = P(v * mixed + (255 - v) * u[c]);
        }
        // Adding 32768, half of 65536, rounds to nearest. Soft Light below omits it and cuts
        // instead, so the two endings cannot be shared.
        u[c] = (w * y + (65536 - w) * x + 32768) >> 16;
    }
    *t = h;
}

// Sixteen times the rounded square root, held to a byte. Soft Light uses it to lighten.
uint64_t RootEntry(uint64_t b) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(b)));
    // Rounds up past r * r + r, the last whole number below (r + 0.5) squared. For b = 128, r is
    // 11 and 132 is not exceeded, so the entry is 176. For b = 241, r goes from 15 to 16 and 256
    // is held to 255.
    if (b > r * r + r) ++r;
    return std::min<uint64_t>(16 * r, 255);
}

void SoftLightByRule(int bpp, uint64_t* u, const uint64_t* l, uint64_t* t, uint64_t v, uint64_t opacity) {
    uint64_t g = P(opacity * v);
    if (g == 0) return;
    uint64_t h = *t + P((255 - *t) * g);
    uint64_t w = (g << 16) / h;
    for (int c = 0; c < bpp; ++c) {
        // Transparent parts of the composite count as middle grey: b is the composite level where
        // it is opaque and 128 where it is fully transparent.
        uint64_t b = P(*t * u[c] + (255 - *t) * 128);
        // At l = 128 the factor 255 - 2 * l is -1 and wraps in unsigned arithmetic, but adding 2 *
        // l * b brings the sum back into range. Above 128 the weights l - 128 and 255 - l add up
        // to 127, hence the doubling.
        uint64_t s = l[c] <= 128 ? P((255 - 2 * l[c]) * P(b * b) + 2 * l[c] * b)
                                 : P(2 * ((l[c] - 128) * RootEntry(b) + (255 - l[c]) * b));
        // Cut, not rounded, and the same even where the transparency was 0: the pixel becomes s
        // there, not the layer's own level.
        u[c] = (w * s + (65536 - w) * u[c]) >> 16;
    }
    *t = h;
}

// Hue, chroma and luma worked from their rules here, in 64-bit integers, so
// that the modes built on them are checked against the rules rather than
// against the filter's own conversions.
struct HcyModel {
    // All three are in sixteenths of a byte level or on the same scale: chroma and luma run from 0
    // to 4080, and hue from 0 to below 4080 in six sectors of 680. A hue of -1 means a grey
    // without hue.
    int64_t hue, chroma, luma;
};

// The weights add up to 1000, so a grey keeps its level exactly. Other colours are cut to a whole
// number.
int64_t LumaModel(int64_t r, int64_t g, int64_t b) { return (300 * r + 590 * g + 110 * b) / 1000; }

// Red 200, green 100, blue 50 become 3200, 1600 and 800. The chroma is 2400, the luma 1992 and the
// hue 680 * 800 / 2400 = 226.
HcyModel HcyOf(uint64_t red, uint64_t green, uint64_t blue) {
    const int64_t r = 16 * int64_t(red), g = 16 * int64_t(green), b = 16 * int64_t(blue);
    const int64_t mx = std::max({r, g, b});
    const int64_t chroma = mx - std::min({r, g, b});
    HcyModel m{-1, chroma, LumaModel(r, g, b)};
    // A grey has no hue, and going on would divide by its zero chroma.
    if (chroma == 0) return m;
    if (r == mx) {
        // Between red and magenta the quotient is negative, and adding a full turn of 4080 keeps
        // the hue usable as a sector index. When two channels share the maximum, red is tried
        // first, then green.
        m.hue = 680 * (g - b) / chroma + (b > g ? 4080 : 0);
    } else if (g == mx) {
        m.hue = 680 * (b - r) / chroma + 1360;
    } else {
        m.hue = 680 * (r - g) / chroma + 2720;
    }
    return m;
}

// Red, green and blue bytes of a hue, chroma and luma.
void RgbOf(HcyModel m, uint64_t rgb[3]) {
    // Mixing properties can pair a real chroma with the hue -1 of a grey pixel, so both are
    // tested. Adding 8 before the shift rounds sixteenths to a byte: luma 1992 gives 125.
    if (m.chroma == 0 || m.hue < 0) {
        rgb[0] = rgb[1] = rgb[2] = uint64_t((m.luma + 8) >> 4);
        return;
    }
    // Within a sector one channel holds the full chroma, one is 0 and the third moves between
    // them. Hue 226 with chroma 2400 gives up = 797 and down = 1602.
    const int64_t c = m.chroma, rest = m.hue % 680;
    const int64_t up = rest * c / 680, down = (680 - rest) * c / 680;
    // Each row lists red, green, blue for one sector. The index needs a hue below 4080, which
    // HcyOf ensures because its negative quotients are at least 2 in size before the full turn is
    // added.
    const int64_t bySector[6][3] = {{c, up, 0}, {down, c, 0}, {0, c, up}, {0, down, c}, {up, 0, c}, {c, 0, down}};
    int64_t s[3] = {bySector[m.hue / 680][0], bySector[m.hue / 680][1], bySector[m.hue / 680][2]};
    const int64_t own = LumaModel(s[0], s[1], s[2]);
    // Too bright for the wanted luma, so all channels shrink in proportion. The lowest stays at 0,
    // where subtracting would make it negative. The divisor is above 0 because it exceeds a luma
    // that is not negative.
    if (own > m.luma) {
        for (int64_t& v : s) v = v * m.luma / own;
    } else {
        for (int64_t& v : s) v += m.luma - own;
        const int64_t largest = std::max({s[0], s[1], s[2]});
        // Channels over the top are pulled towards the luma. Hue 2720, chroma 2400 and luma 1992
        // first give 1728, 1728, 4128. With k = 2088, d = 2136 and base = 45 they become 1734,
        // 1734, 4080, or bytes 108, 108, 255.
        if (largest > 4080) {
            const int64_t k = 4080 - m.luma, d = largest - m.luma;
            const int64_t base = m.luma - k * m.luma / d;
            for (int64_t& v : s) v = k * v / d + base;
        }
    }
    for (int i = 0; i < 3; ++i) rgb[i] = uint64_t((s[i] + 8) >> 4);
}

// The colour the Hue, Saturation and Color modes mix in, from the two
// pixels' hue, chroma and luma; pixels are blue, green, red.
void AssembledColour(uint8_t mode, const uint64_t* u, const uint64_t* l, uint64_t* d) {
    // HcyOf takes red first while the pixels hold blue first, so the indices run backwards here
    // and again when the result is stored.
    const HcyModel under = HcyOf(u[2], u[1], u[0]);
    const HcyModel layer = HcyOf(l[2], l[1], l[0]);
    // The luma comes from the composite in each of the three modes. They differ only in whether
    // hue and chroma are the layer's.
    const HcyModel want = mode == kBlendHue          ? HcyModel{layer.hue, under.chroma, under.luma}
                          : mode == kBlendSaturation ? HcyModel{under.hue, layer.chroma, under.luma}
                                                     : HcyModel{layer.hue, layer.chroma, under.luma};
    uint64_t rgb[3];
    RgbOf(want, rgb);
    d[0] = rgb[2];
    d[1] = rgb[1];
    d[2] = rgb[0];
}

// Both conversions over a lattice of the colour cube, and the conversion
// back over every property the three modes can assemble from two of its
// colours' properties.
TEST(HueChromaLuma, ConversionsFollowTheirRulesAcrossTheCube) {
    std::vector<HcyModel> seen;
    // The steps 15, 17 and 5 all divide 255, so each channel reaches both ends of its range and
    // the pure colours and greys are included.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 5) {
                const HcyModel want = HcyOf(r, g, b);
                const Hcy got = RgbToHcy(uint8_t(r), uint8_t(g), uint8_t(b));
                ASSERT_TRUE(got.hue == want.hue && got.chroma == want.chroma && got.luma == want.luma)
                    << r << "," << g << "," << b;
                if ((r + g + b) % 7 == 0) seen.push_back(want);
            }
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        const HcyModel& a = seen[i];
        // Pairs each kept colour with one far off in the list, without trying all pairs. Mixed
        // properties can combine a chroma and a luma that no single colour has, which leads into
        // the scaling branches of RgbOf.
        const HcyModel& b = seen[(i * 31 + 7) % seen.size()];
        for (const HcyModel& m : {a, HcyModel{a.hue, b.chroma, b.luma}, HcyModel{b.hue, a.chroma, b.luma}}) {
            uint64_t want[3];
            RgbOf(m, want);
            uint8_t red, green, blue;
            HcyToRgb(Hcy{int32_t(m.hue), int32_t(m.chroma), int32_t(m.luma)}, &red, &green, &blue);
            ASSERT_TRUE(red == want[0] && green == want[1] && blue == want[2])
                << m.hue << "," << m.chroma << "," << m.luma;
        }
    }
}

using MixingRules = TablesFixture;

TEST_F(MixingRules, FamilyModesFollowTheirRules) {
    std::mt19937 random(4242);
    for (const ModeEntry& e : kModes) {
        bool softLight = e.mode == kBlendSoftLight;
        bool assembled = e.mode == kBlendHue || e.mode == kBlendSaturation || e.mode == kBlendColor;
        bool separable = e.mode == kBlendDarken || e.mode == kBlendLighten || e.mode == kBlendMultiply ||
                         e.mode == kBlendScreen || e.mode == kBlendOverlay || e.mode == kBlendHardLight ||
                         e.mode == kBlendExclusion || e.mode == kBlendDifference;
        // Modes with neither a per-channel rule, nor an assembled colour, nor the Soft Light rule
        // have no model here and are passed over.
        if (!softLight && !assembled && !separable) continue;
        for (int bpp : {1, 3}) {
            RowRoutine routine = bpp == 3 ? e.rgb : e.grey;
            if (routine == nullptr) continue;
            SCOPED_TRACE(testing::Message() << e.name << " bpp " << bpp);
            for (int round = 0; round < 200; ++round) {
                Row row(bpp, 64);
                // Every fourth round is fully opaque, and the others draw from 0 to 255, so the
                // early return for no opacity can come up too.
                row.opacity = round % 4 == 0 ? 255 : random() % 256;
                for (int32_t i = 0; i < row.count; ++i) {
                    for (int c = 0; c < bpp; ++c) {
                        row.U(i)[c] = static_cast<uint8_t>(random());
                        row.L(i)[c] = static_cast<uint8_t>(random());
                    }
                    // The periods 8 and 5 share no factor, so 64 pixels bring every pairing: pixel
                    // 40 is transparent and fully covered, pixel 25 opaque and fully covered.
                    row.transparency[i] = static_cast<uint8_t>(i % 8 == 0 ? 0 : i % 8 == 1 ? 255 : random());
                    row.coverage[i] = static_cast<uint8_t>(i % 5 == 0 ? 255 : random());
                }
                // The routine writes in place, so the rules below have to start from this copy.
                Row before = row;
                row.Run(routine, pt);
                for (int32_t i = 0; i < row.count; ++i) {
                    uint64_t u[3], l[3], d[3] = {0, 0, 0};
                    for (int c = 0; c < bpp; ++c) {
                        u[c] = before.U(i)[c];
                        l[c] = before.L(i)[c];
                    }
                    uint64_t t = before.transparency[i];
                    if (softLight) {
                        SoftLightByRule(bpp, u, l, &t, before.coverage[i], row.opacity);
                    } else {
                        if (assembled) AssembledColour(e.mode, u, l, d);
                        // Difference is kept away from ModeResult, which has no case for it. Its d
                        // stays zero and is not read by FamilyByRule.
                        if (separable && e.mode != kBlendDifference) {
                            for (int c = 0; c < bpp; ++c) d[c] = ModeResult(e.mode, u[c], l[c]);
                        }
                        FamilyByRule(e.mode, bpp, u, l, d, &t, before.coverage[i], row.opacity);
                    }
                    for (int c = 0; c < bpp; ++c) {
                        ASSERT_EQ(row.U(i)[c], u[c]) << "pixel " << i << " channel " << c << " round " << round;
                    }
                    ASSERT_EQ(row.transparency[i], t) << "pixel " << i << " round " << round;
                }
                ASSERT_TRUE(row.GuardsIntact());
            }
        }
    }
}

// --- Dissolve ---------------------------------------------------------------

using Dissolve = TablesFixture;

// The pattern is a tile of 128 by 128 stored row by row. Position (130, 200) reads column 2 of row
// 72, entry 9218. Positions must not be negative, because the remainder would be too.
uint8_t NoiseAt(const PixelTables* pt, int64_t x, int64_t y) {
    return pt->noiseTable[(y % 128) * 128 + (x % 128)];
}

TEST_F(Dissolve, FullOpacityWithoutCoverageCopiesEveryPixel) {
    for (int bpp : {1, 3}) {
        Row row(bpp, 300);
        for (int32_t i = 0; i < row.count; ++i) {
            row.Set(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i % 256), static_cast<uint8_t>(i % 7),
                    0);
        }
        // The coverage bytes were all set to 0, so reading them instead of assuming full coverage
        // would show up as pixels left uncopied.
        row.withCoverage = false;
        // From column 77, 300 pixels cross the edge of the pattern twice, at columns 128 and 256.
        row.layerX = 77;
        row.layerY = 3;
        Row before = row;
        row.Run(bpp == 3 ? BlendDissolveRgb : BlendDissolveGrey, pt);
        for (int32_t i = 0; i < row.count; ++i) {
            for (int c = 0; c < bpp; ++c) ASSERT_EQ(row.U(i)[c], before.L(i)[c]) << i;
            ASSERT_EQ(row.transparency[i], 255) << i;
        }
        EXPECT_TRUE(row.GuardsIntact());
    }
}

// Coverage 100 copies exactly where the pattern holds 100 or less, read at
// the pixel's layer position, for runs that wrap around the pattern.
TEST_F(Dissolve, CopiesWhereTheNoiseIsAtMostTheCoverage) {
    struct Start {
        // The starts cover the corner of the tile, a wrap within the run, a wrap after a single
        // pixel, and positions already beyond one tile in both directions.
        int32_t x, y;
    } starts[] = {{0, 0}, {100, 5}, {127, 127}, {130, 200}, {1000, 1000}};
    for (const Start& s : starts) {
        for (bool tracked : {true, false}) {
            Row row(3, 200);
            for (int32_t i = 0; i < row.count; ++i) {
                row.Set(i, 10, 240, 50, 100);
                // Each layer pixel carries its own index in one channel, so a copy taken from a
                // neighbouring pixel is noticed.
                row.L(i)[2] = static_cast<uint8_t>(i);
            }
            row.layerX = s.x;
            row.layerY = s.y;
            row.withTransparency = tracked;
            Row before = row;
            row.Run(BlendDissolveRgb, pt);
            int copied = 0;
            for (int32_t i = 0; i < row.count; ++i) {
                bool copy = NoiseAt(pt, s.x + i, s.y) <= 100;
                copied += copy;
                const uint8_t* want = copy ? before.L(i) : before.U(i);
                for (int c = 0; c < 3; ++c) ASSERT_EQ(row.U(i)[c], want[c]) << s.x << "," << s.y << " pixel " << i;
                // A copied pixel becomes fully opaque, not merely more so. Without a transparency
                // row the 50 stays, even where the colour was copied.
                ASSERT_EQ(row.transparency[i], tracked && copy ? 255 : 50) << "pixel " << i;
            }
            // Both outcomes must occur in each run, otherwise a routine that copied everything or
            // nothing could agree with the noise by chance.
            EXPECT_GT(copied, 0);
            EXPECT_LT(copied, row.count);
        }
    }
}

// Where a pixel lands on the composite and where its run starts play no part;
// layer positions 128 apart decide alike.
TEST_F(Dissolve, DecisionFollowsTheLayerPosition) {
    // The composite is 0 and the layer 255, so the returned bytes are a map of the pixels that
    // were copied.
    auto decisions = [this](int32_t layerX, int32_t layerY, int32_t count, uint8_t coverage) {
        Row row(1, count);
        for (int32_t i = 0; i < count; ++i) row.Set(i, 0, 255, 255, coverage);
        row.layerX = layerX;
        row.layerY = layerY;
        row.Run(BlendDissolveGrey, pt);
        return std::vector<uint8_t>(row.composite.begin(), row.composite.begin() + count);
    };
    for (uint8_t coverage : {uint8_t{1}, uint8_t{60}, uint8_t{200}}) {
        std::vector<uint8_t> whole = decisions(10, 33, 256, coverage);
        // Starts 40 columns further into the same row, so its first pixel must decide as pixel 40
        // of the whole run did.
        std::vector<uint8_t> later = decisions(50, 33, 100, coverage);
        EXPECT_TRUE(std::equal(later.begin(), later.end(), whole.begin() + 40)) << int(coverage);
        // 138 is 10 + 128, and the row moves by 128 too, so this lands on the same noise entries.
        std::vector<uint8_t> shifted = decisions(138, 33 + 128, 128, coverage);
        EXPECT_TRUE(std::equal(shifted.begin(), shifted.end(), whole.begin())) << int(coverage);
        // The 256 pixels span two tiles, so the second half must repeat the first.
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 128, whole.begin() + 128)) << int(coverage);
    }
}

}  // namespace
