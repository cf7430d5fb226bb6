// Every fast path against the plain routine it stands in for: the same bytes
// for every input where the inputs are few enough to try them all, over many
// randomized whole rows otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "common/dib.h"
#include "blend/row_walk.h"
#include "blend/x86/lanes_sse2.h"
#include "compositor/blend_ranges.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"
#include "host/host_stream.h"
#include "reader/channel_decoders.h"
#include "tests/support/blend_rows.h"
#include "tests/support/kernel_tables.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/live_blocks.h"
#include "tools/writer/psp_writer.h"

namespace {

using blend_test::TablesFixture;

// Every kind of composite the blending pass takes.
struct CompositeKind {
    const char* name;
    uint8_t bits, grey;
};
constexpr CompositeKind kCompositeKinds[] = {
    {"palette", 8, 0}, {"palette 4 bits", 4, 0}, {"grey", 8, 1}, {"colour", 24, 0}};

struct FastPaths : blend_test::RandomRowsFixture {
    FastPaths() : RandomRowsFixture(20261231) {}
};

#if PSP_X86_LANES
// Levels at which every table one side looks up holds 255 (open), and the
// levels next to them where some table does not (edges).
struct OpenLevels {
    std::vector<uint8_t> open, edges;
};
OpenLevels OpenLevelsOf(const uint8_t tables[][256], const int32_t isDefault[], int bpp) {
    auto isOpen = [&](int level) {
        if (level < 0 || level > 255) return false;
        if (bpp == 1) return tables[1][level] == 255;
        for (int c = 0; c < 4; ++c) {
            if (isDefault[c] == 0 && tables[c][level] != 255) return false;
        }
        return true;
    };
    OpenLevels levels;
    for (int level = 0; level < 256; ++level) {
        if (isOpen(level)) levels.open.push_back(static_cast<uint8_t>(level));
        else if (isOpen(level - 1) || isOpen(level + 1)) levels.edges.push_back(static_cast<uint8_t>(level));
    }
    return levels;
}
#endif

// Sixteen pixels' blend-range coverage at once against the rule pixel by
// pixel, over an opaque composite and under coverage bytes other than 0:
// grey and colour, random ranges (each channel default about half the time,
// so that every choice of tables looked up occurs), a different weight for
// every pixel, and pixels that are sometimes all one level, so that a lane
// mix-up cannot hide behind random bytes.  Some groups lie, on one side or
// both, where the side's tables are open, now and then with one byte at a
// level just beside that, so that a group passed over too readily shows.
TEST_F(FastPaths, SixteenRangeCoveragesEqualThePixelByPixelRule) {
#if PSP_X86_LANES
    for (int setting = 0; setting < 400; ++setting) {
        const BlendRangeTables tables = RandomTables();
        for (int bpp : {1, 3}) {
            const OpenLevels layerLevels = OpenLevelsOf(tables.layerTables, tables.layerRangeIsDefault, bpp);
            const OpenLevels underLevels = OpenLevelsOf(tables.underTables, tables.underRangeIsDefault, bpp);
            for (int group = 0; group < 40; ++group) {
                alignas(16) uint8_t weights[16], got[16];
                uint8_t layer[48], under[48];
                const int kind = group % 6;
                const uint8_t level = Byte();
                auto fill = [&](uint8_t* bytes, const OpenLevels& levels, bool open) {
                    for (int k = 0; k < 48; ++k) {
                        if (open && !levels.open.empty()) bytes[k] = levels.open[random() % levels.open.size()];
                        else bytes[k] = Byte();
                    }
                    if (open && group % 12 >= 6 && !levels.edges.empty()) {
                        bytes[random() % (16 * bpp)] = levels.edges[random() % levels.edges.size()];
                    }
                };
                fill(layer, layerLevels, kind == 1 || kind == 3);
                fill(under, underLevels, kind == 2 || kind == 3);
                if (kind == 0) std::memset(layer, level, sizeof layer);
                for (uint8_t& w : weights) w = MaskByte();
                const __m128i w = blend_detail::Load16(weights);
                const uint32_t v = 1 + random() % 255;
                // Luminances by byte shuffles where there are some, half the
                // time, and then in 256-bit lanes where there are some, half
                // of that.
                const bool shuffles = MachineKernelLevel() >= kKernelSsse3 && group % 2 == 1;
                const bool wide = shuffles && MachineKernelLevel() >= kKernelAvx2 && group % 4 == 3;
                if (bpp == 1) {
                    blend_detail::Store16(got,
                                          blend_detail::RangeCoverageOfSixteen<1>(layer, under, &tables, w, shuffles));
                } else {
                    blend_detail::Store16(
                        got, blend_detail::RangeCoverageOfSixteen<3>(layer, under, &tables, w, shuffles, wide));
                }
                for (int k = 0; k < 16; ++k) {
                    const uint32_t rule =
                        bpp == 1 ? blend_detail::RangeCoverage<1>(layer + k, under + k, v, 255, &tables, weights[k], pt)
                                 : blend_detail::RangeCoverage<3>(layer + 3 * k, under + 3 * k, v, 255, &tables,
                                                                  weights[k], pt);
                    ASSERT_EQ(got[k], rule) << "bpp " << bpp << ", setting " << setting << ", group " << group
                                            << ", pixel " << k;
                }
            }
        }
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

// Sixteen coverage bytes spread over the 48 bytes of their colour pixels,
// byte by byte and by byte shuffles; the spare byte after the 48 may differ.
TEST_F(FastPaths, CoverageSpreadOverColourBytesGivesEachPixelItsByte) {
#if PSP_X86_LANES
    std::vector<bool> ways{false};
    if (MachineKernelLevel() >= kKernelSsse3) ways.push_back(true);
    for (int trial = 0; trial < 200; ++trial) {
        alignas(16) uint8_t in[16], out[49];
        for (uint8_t& b : in) b = Byte();
        for (const bool shuffles : ways) {
            std::memset(out, 0, sizeof out);
            blend_detail::SpreadCoverage<3>(in, out, shuffles);
            for (int n = 0; n < 48; ++n) {
                ASSERT_EQ(out[n], in[n / 3]) << "byte " << n << (shuffles ? " by shuffles" : "");
            }
        }
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

// The luminance of every byte colour in lanes.
TEST_F(FastPaths, LuminancesByByteShufflesEqualTheRuleForEveryColour) {
#if PSP_X86_LANES
    if (MachineKernelLevel() < kKernelSsse3) GTEST_SKIP() << "this processor has no byte shuffles";
    uint8_t pixels[48];
    alignas(16) uint8_t got[16];
    for (uint32_t first = 0; first < (1u << 24); first += 16) {
        for (uint32_t k = 0; k < 16; ++k)
            for (int c = 0; c < 3; ++c) pixels[3 * k + c] = static_cast<uint8_t>((first + k) >> (8 * c));
        blend_detail::Store16(got, blend_detail::SixteenLuminancesShuffled(pixels));
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(got[k], blend_detail::Luminance(pixels + 3 * k)) << "colour " << first + k;
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

// Every pair a blending loop can hand over: any transparency, any non-zero
// coverage.
TEST_F(FastPaths, ShareByReciprocalEqualsTheDivisionForEveryPair) {
    for (uint32_t t = 0; t < 256; ++t) {
        for (uint32_t e = 1; e < 256; ++e) {
            ASSERT_EQ(blend_detail::CoverageShareByReciprocal(pt, t, e), blend_detail::CoverageShare(pt, t, e))
                << "t " << t << " e " << e;
        }
    }
}

// Over an opaque composite pixel the share divides by 255 alone.
TEST_F(FastPaths, OpaqueShareEqualsTheShareOverTransparency255) {
    for (uint32_t e = 1; e < 256; ++e) {
        ASSERT_EQ(blend_detail::OpaqueShare(e), blend_detail::CoverageShare(pt, 255, e)) << "e " << e;
    }
}

TEST_F(FastPaths, ColourCoverageSkippingDefaultTablesEqualsTheFullLookup) {
    for (int setting = 0; setting < 300; ++setting) {
        const BlendRangeTables tables = RandomTables();
        for (int pixel = 0; pixel < 500; ++pixel) {
            const uint8_t layer[3] = {Byte(), Byte(), Byte()};
            const uint8_t under[3] = {Byte(), Byte(), Byte()};
            const uint32_t v = MaskByte(), t = MaskByte(), weight = MaskByte();
            ASSERT_EQ(RgbCoverageSkippingDefaultTables(layer, under, v, t, &tables, weight, pt),
                      RgbCoverage(layer, under, v, t, &tables, weight, pt))
                << "setting " << setting << " pixel " << pixel;
        }
    }
}

// Every byte colour.
TEST_F(FastPaths, HcyByReciprocalsEqualsTheDivisionForEveryColour) {
    for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
        const uint8_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        const Hcy plain = RgbToHcy(r, g, b), fast = RgbToHcyByReciprocals(r, g, b);
        ASSERT_TRUE(plain.hue == fast.hue && plain.chroma == fast.chroma && plain.luma == fast.luma)
            << "colour " << std::hex << rgb;
    }
}

// The hue and chroma of byte colours, which are what the blends convert
// back, under every luma for some and a random luma for the rest; and any
// hue, chroma and luma of the scale besides.
TEST_F(FastPaths, ColourFromHcyByReciprocalsEqualsTheDivision) {
    auto same = [](Hcy hcy) {
        uint8_t plain[3], fast[3];
        HcyToRgb(hcy, &plain[0], &plain[1], &plain[2]);
        HcyToRgbByReciprocals(hcy, &fast[0], &fast[1], &fast[2]);
        return plain[0] == fast[0] && plain[1] == fast[1] && plain[2] == fast[2];
    };
    for (uint32_t rgb = 0; rgb < (1u << 24); rgb += 1 + random() % 7) {
        Hcy hcy = RgbToHcy(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
        const bool everyLuma = rgb % 4099 == 0;
        for (int32_t luma = 0; luma <= 4080; ++luma) {
            hcy.luma = everyLuma ? luma : static_cast<int32_t>(random() % 4081);
            ASSERT_TRUE(same(hcy)) << "colour " << std::hex << rgb << std::dec << " luma " << hcy.luma;
            if (!everyLuma) break;
        }
    }
    for (int i = 0; i < 200000; ++i) {
        const Hcy hcy{static_cast<int32_t>(random() % 4081) - 1, static_cast<int32_t>(random() % 4081),
                      static_cast<int32_t>(random() % 4081)};
        ASSERT_TRUE(same(hcy)) << "hue " << hcy.hue << " chroma " << hcy.chroma << " luma " << hcy.luma;
    }
}

// Every byte colour at the lumas where the ways part (0 and the scale's top,
// either side of a colour's own luma, near either end) and at random ones,
// in runs of any length up to a few batches, so that batches are cut short.
TEST_F(FastPaths, ColourAtALumaEqualsTheRoundTripForEveryColour) {
    constexpr int32_t kLongest = 4099;
    std::vector<uint8_t> bgr(kLongest * 3), fast(kLongest * 3);
    std::vector<int32_t> lumas(kLongest);
    for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t first = 0; first < (1u << 24);) {
            const int32_t count =
                static_cast<int32_t>(std::min<uint32_t>(kLongest - random() % 24, (1u << 24) - first));
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t rgb = first + i;
                bgr[i * 3 + 2] = rgb >> 16, bgr[i * 3 + 1] = (rgb >> 8) & 0xFF, bgr[i * 3] = rgb & 0xFF;
                const int32_t own = RgbToHcy(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF).luma;
                switch (pass) {
                    case 0: lumas[i] = static_cast<int32_t>(random() % 4081); break;
                    case 1: lumas[i] = std::array<int32_t, 4>{0, 1, 4079, 4080}[i % 4]; break;
                    case 2: lumas[i] = std::clamp(own + static_cast<int32_t>(i % 5) - 2, 0, 4080); break;
                    default:
                        lumas[i] = static_cast<int32_t>(i % 2 == 0 ? 4080 - random() % 200 : random() % 200);
                        break;
                }
            }
            ColoursAtLumas(bgr.data(), lumas.data(), count, fast.data());
            for (int32_t i = 0; i < count; ++i) {
                Hcy hcy = RgbToHcy(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
                hcy.luma = lumas[i];
                uint8_t plain[3];
                HcyToRgb(hcy, &plain[2], &plain[1], &plain[0]);
                ASSERT_TRUE(std::memcmp(plain, &fast[i * 3], 3) == 0)
                    << "colour " << std::hex << first + i << std::dec << " luma " << lumas[i] << ": "
                    << int(fast[i * 3 + 2]) << " " << int(fast[i * 3 + 1]) << " " << int(fast[i * 3])
                    << " against " << int(plain[2]) << " " << int(plain[1]) << " " << int(plain[0]);
            }
            first += static_cast<uint32_t>(count);
        }
    }
}

// Every byte colour of an opaque composite under a fully covering layer of
// random colours, row by row: where the processor shuffles bytes the routine
// looks up only the middle channel's shape and gives the others as 16 C and
// 0, which must hold for ties and greys as for every other colour.  The
// 128-bit lanes do so in their own code, the 256-bit and the 512-bit ones
// (where the processor has AVX-512's byte permutes) in code they share, so
// every way the processor has is tried.
TEST_F(FastPaths, LuminosityOverEveryColourEqualsThePlainRoutine) {
    const RowRoutine plain = blend_test::PlainRowRoutine(kBlendLuminosity, 3);
    std::vector<RowRoutine> fasts;
    for (const KernelTable& table : blend_test::FasterTables()) fasts.push_back(table.colourRows[kBlendLuminosity]);
    constexpr int32_t kPixels = 4096;
    BlendRangeTables tables = blend_test::DefaultRanges();
    std::vector<uint8_t> layer(kPixels * 3), transparency(kPixels, 255), transparency2(kPixels, 255);
    std::vector<uint8_t> composite(kPixels * 3), composite2(kPixels * 3);
    for (uint32_t row = 0; row < (1u << 24) / kPixels; ++row) {
        for (int32_t k = 0; k < kPixels; ++k) {
            const uint32_t colour = row * kPixels + static_cast<uint32_t>(k);
            for (int c = 0; c < 3; ++c) composite[k * 3 + c] = static_cast<uint8_t>(colour >> (8 * c));
        }
        for (uint8_t& b : layer) b = Byte();
        composite2 = composite;
        BlendRowContext b{composite2.data(), transparency2.data(), layer.data(), nullptr, kPixels, 255, &tables,
                          0, 0};
        plain(&b, pt);
        for (size_t f = 0; f < fasts.size(); ++f) {
            std::vector<uint8_t> fastComposite = composite;
            BlendRowContext a = b;
            a.compositeRow = fastComposite.data();
            a.compositeTransparencyRow = transparency.data();
            fasts[f](&a, pt);
            ASSERT_EQ(fastComposite, composite2) << "routine " << f << ", colours from " << row * kPixels;
        }
    }
    EXPECT_EQ(transparency, transparency2);
}

// Luminosity over an opaque composite at full opacity, fully covered but for
// a pixel here and there: the routine takes such rows in groups of 8 to 128
// pixels, in 512-bit and 256-bit lanes, in 128-bit lanes by byte shuffles
// and without them, and every group boundary and leftover must give the plain
// routine's bytes.
TEST_F(FastPaths, LuminosityOverLongFullRunsEqualsThePlainRoutine) {
    const RowRoutine plain = blend_test::PlainRowRoutine(kBlendLuminosity, 3);
    std::vector<RowRoutine> routines;
    for (const KernelTable& table : blend_test::FasterTables()) routines.push_back(table.colourRows[kBlendLuminosity]);
    constexpr size_t kGuard = 16;
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t pixels = 1 + static_cast<int32_t>(random() % 300);
        const uint32_t holes = 1 + static_cast<uint32_t>(random() % 64);  // about one pixel in that many
        std::vector<uint8_t> composite(static_cast<size_t>(pixels) * 3 + kGuard), layer(pixels * 3u);
        std::vector<uint8_t> transparency(pixels + kGuard, 255), coverage(pixels, 255);
        for (uint8_t& b : composite) b = Byte();
        for (uint8_t& b : layer) b = Byte();
        for (int32_t k = 0; k < pixels; ++k) {
            if (random() % holes == 0) coverage[k] = MaskByte();
            if (random() % (4 * holes) == 0) transparency[k] = MaskByte();
        }
        BlendRangeTables tables = blend_test::DefaultRanges();
        for (const RowRoutine routine : routines) {
            std::vector<uint8_t> fastComposite = composite, fastTransparency = transparency;
            std::vector<uint8_t> plainComposite = composite, plainTransparency = transparency;
            BlendRowContext a{fastComposite.data(), fastTransparency.data(), layer.data(), coverage.data(), pixels,
                              255, &tables, 0, 0};
            BlendRowContext b = a;
            b.compositeRow = plainComposite.data();
            b.compositeTransparencyRow = plainTransparency.data();
            routine(&a, pt);
            plain(&b, pt);
            ASSERT_EQ(fastComposite, plainComposite) << "trial " << trial << " pixels " << pixels;
            ASSERT_EQ(fastTransparency, plainTransparency) << "trial " << trial << " pixels " << pixels;
        }
    }
}

// A copy of a Dib of 8 bits per pixel, palette and all.
MemHandle CopyOfDib(MemHandle dib, int32_t width, int32_t height) {
    const uint64_t bytes = DibTotalBytes(width, height, 8, 256);
    MemHandle copy = AllocBlock(kBlockMovable, bytes);
    std::memcpy(LockBlock(copy), LockBlock(dib), bytes);
    UnlockBlock(dib);
    UnlockBlock(copy);
    return copy;
}

bool SameBytes(MemHandle a, MemHandle b, uint64_t bytes) {
    const bool same = std::memcmp(LockBlock(a), LockBlock(b), bytes) == 0;
    UnlockBlock(a);
    UnlockBlock(b);
    return same;
}

// Layers of every placement against the canvas: inside, overlapping each
// edge, partly or wholly outside.
TEST_F(FastPaths, PaletteCopyByByteRowsEqualsThePlainCopy) {
    for (int trial = 0; trial < 60; ++trial) {
        const uint16_t cw = 1 + random() % 150, ch = 1 + random() % 70;
        const uint16_t lw = 1 + random() % 150, lh = 1 + random() % 70;
        const int32_t left = static_cast<int32_t>(random() % 300) - 140;
        const int32_t top = static_cast<int32_t>(random() % 140) - 60;
        auto byteAt = [&](int, int) { return Byte(); };
        MemHandle plain = layer_docs::Bitmap(cw, ch, 8, 0, byteAt);
        MemHandle fast = CopyOfDib(plain, cw, ch);
        MemHandle layer = layer_docs::Bitmap(lw, lh, 8, 0, byteAt);
        // Runs of one kind of coverage byte (clear, full, partial, mixed) of
        // up to 40 pixels, so that whole groups of each kind occur.
        int runLeft = 0, kind = 0;
        MemHandle coverage = layer_docs::Bytes8(lw, lh, [&](int, int) {
            if (runLeft-- <= 0) {
                runLeft = static_cast<int>(random() % 40);
                kind = static_cast<int>(random() % 4);
            }
            switch (kind) {
                case 0: return uint8_t{0};
                case 1: return uint8_t{255};
                case 2: return static_cast<uint8_t>(1 + random() % 255);
                default: return MaskByte();
            }
        });

        Placement p;
        ASSERT_TRUE(PlaceLayer(cw, ch, lw, lh, true, lw, lh, left, top, &p));
        auto* l = LockAs<BitmapInfoHeader>(layer);
        auto* v = LockAs<BitmapInfoHeader>(coverage);
        if (p.runWidth > 0 && p.runHeight > 0) {
            CopyThroughCoverage(LockAs<BitmapInfoHeader>(plain), l, v, p);
            CopyThroughCoverageByteRows(LockAs<BitmapInfoHeader>(fast), l, v, p);
            UnlockBlock(plain);
            UnlockBlock(fast);
        }
        UnlockBlock(coverage);
        UnlockBlock(layer);
        EXPECT_TRUE(SameBytes(plain, fast, DibTotalBytes(cw, ch, 8, 256))) << "trial " << trial;
        for (MemHandle h : {plain, fast, layer, coverage}) FreeBlock(h);
    }
}

// A copy of any Dib, palette and all.
MemHandle CopyOfBlock(MemHandle block) {
    const size_t bytes = BlockBytes(block);
    MemHandle copy = AllocBlock(kBlockMovable, bytes);
    std::memcpy(LockBlock(copy), LockBlock(block), bytes);
    UnlockBlock(block);
    UnlockBlock(copy);
    return copy;
}

// A layer under a user mask, blended without its coverage ever made whole,
// against the two steps that make it and then blend through it: palette
// composites of 8 and 4 bits, grey and colour ones in every mode but
// Dissolve (which draws from the runtime's generator), with the composite's
// transparency compared as well.  The layer, its transparency and its mask
// all lie anywhere against the canvas and each other, and the transparency
// and the mask hold small values often, whose product rounds to 0 even
// though neither is 0.  Transparencies of the wrong size, missing ones and a
// failed allocation give the same status and leave the same bitmaps.
TEST_F(FastPaths, MaskedLayerEqualsTheMaskThenTheBlend) {
    for (const CompositeKind& kind : kCompositeKinds) {
        SCOPED_TRACE(kind.name);
        const bool mixed = kind.bits == 24 || kind.grey != 0;
        for (int trial = 0; trial < 200; ++trial) {
            SCOPED_TRACE(trial);
            const uint16_t cw = 1 + random() % 90, ch = 1 + random() % 40;
            const uint16_t lw = 1 + random() % 90, lh = 1 + random() % 40;
            const int32_t left = static_cast<int32_t>(random() % 160) - 70;
            const int32_t top = static_cast<int32_t>(random() % 80) - 30;
            // Mostly a transparency of the layer's size; now and then none,
            // or one a pixel off.
            const int shape = static_cast<int>(random() % 10);
            const uint16_t tw = shape == 8 ? lw + 1 : lw, th = shape == 9 && lh > 1 ? lh - 1 : lh;
            const uint16_t mw = 1 + random() % 100, mh = 1 + random() % 50;
            const int32_t ml = left + static_cast<int32_t>(random() % 120) - 60;
            const int32_t mt = top + static_cast<int32_t>(random() % 60) - 30;
            uint8_t mode = static_cast<uint8_t>(random() % kBlendModeCount);
            if (mode == kBlendDissolve) mode = kBlendNormal;
            const uint8_t opacity = random() % 2 ? 255 : Byte();
            const uint32_t pixelMask = kind.bits == 24 ? 0xFFFFFF : (1u << kind.bits) - 1;
            auto pixelAt = [&](int, int) { return static_cast<uint32_t>(random()) & pixelMask; };
            auto levelAt = [&](int, int) {
                switch (random() % 5) {
                    case 0: return uint8_t{0};
                    case 1: return uint8_t{255};
                    case 2: return static_cast<uint8_t>(1 + random() % 20);
                    default: return Byte();
                }
            };
            MemHandle plain = layer_docs::Bitmap(cw, ch, kind.bits, kind.grey, pixelAt);
            ASSERT_EQ(IsGreyDib(plain), kind.grey);
            MemHandle fast = CopyOfBlock(plain);
            MemHandle plainAlpha = mixed ? layer_docs::Bytes8(cw, ch, levelAt) : 0;
            MemHandle fastAlpha = mixed ? CopyOfBlock(plainAlpha) : 0;
            MemHandle layer = layer_docs::Bitmap(lw, lh, kind.bits, kind.grey, pixelAt);
            MemHandle transparency = shape == 7 ? 0 : layer_docs::Bytes8(tw, th, levelAt);
            MemHandle mask = layer_docs::Bytes8(mw, mh, levelAt);
            const Rect image{left, top, left + lw, top + lh};
            const Rect maskRect{ml, mt, ml + mw, mt + mh};
            BlendRangeTables ranges = RandomTables();

            // A failed allocation now and then: the coverage's in the two
            // steps, the row's in the other.
            const bool starve = random() % 8 == 0;
            MemHandle coverage = 0;
            if (starve) FailNthAllocation(1);
            Status plainStatus = ApplyLayerMask(transparency, mask, &coverage, &image, &maskRect, pt);
            FailNthAllocation(0);
            if (plainStatus == kStatusOk) {
                plainStatus = BlendLayer(plain, plainAlpha, layer, coverage, opacity, mode, &image, &ranges, pt);
                FreeBlock(coverage);
            }
            const size_t before = LiveBlocks();
            if (starve) FailNthAllocation(1);
            const Status fastStatus = BlendLayerThroughMask(fast, fastAlpha, layer, transparency, mask, opacity, mode,
                                                            &image, &maskRect, &ranges, pt);
            FailNthAllocation(0);
            EXPECT_EQ(LiveBlocks(), before);
            EXPECT_EQ(fastStatus, plainStatus) << "shape " << shape << ", mode " << int(mode);
            EXPECT_TRUE(SameBytes(plain, fast, BlockBytes(plain))) << "shape " << shape << ", mode " << int(mode);
            if (mixed) {
                EXPECT_TRUE(SameBytes(plainAlpha, fastAlpha, BlockBytes(plainAlpha))) << "mode " << int(mode);
            }
            for (MemHandle h : {plain, fast, plainAlpha, fastAlpha, layer, transparency, mask}) FreeBlock(h);
        }
    }
}

// Up to five layers blended a band of canvas rows at a time through all of
// them must leave the composite and its transparency as the layers blended
// one after the other do, in every mode (Dissolve's pattern included) and for
// every kind of composite.  Layers, transparencies and masks lie anywhere;
// bands are one row and up, or the default.  A layer of the wrong depth, or
// a mask that cannot scale its transparency, is refused with the status the
// one-by-one blend gives for the first refused layer.  Failed allocations
// leave no block or lock behind: that of the band records only sends the
// layers one at a time, with the same bytes; that of a masked layer's row
// fails the whole blend, as it does one by one.
TEST_F(FastPaths, BandsOfRowsEqualTheLayersOneAfterTheOther) {
    for (const CompositeKind& kind : kCompositeKinds) {
        SCOPED_TRACE(kind.name);
        const bool mixed = kind.bits == 24 || kind.grey != 0;
        const uint32_t pixelMask = kind.bits == 24 ? 0xFFFFFF : (1u << kind.bits) - 1;
        auto pixelAt = [&](int, int) { return static_cast<uint32_t>(random()) & pixelMask; };
        auto levelAt = [&](int, int) { return MaskByte(); };
        for (int trial = 0; trial < 150; ++trial) {
            SCOPED_TRACE(trial);
            const uint16_t cw = 1 + random() % 60, ch = 1 + random() % 50;
            std::vector<LayerToBlend> toBlend(1 + random() % 5);
            std::vector<MemHandle> owned;
            bool anyMask = false;
            for (LayerToBlend& layer : toBlend) {
                const uint16_t lw = 1 + random() % 70, lh = 1 + random() % 60;
                const int32_t left = static_cast<int32_t>(random() % 100) - 40;
                const int32_t top = static_cast<int32_t>(random() % 90) - 40;
                // Now and then a layer the composite cannot take.
                const bool refused = random() % 25 == 0;
                const uint8_t bits = refused ? (kind.bits == 24 ? 8 : 24) : kind.bits;
                layer.image = layer_docs::Bitmap(lw, lh, bits, bits == 24 ? 0 : kind.grey, pixelAt);
                layer.transparency = random() % 6 == 0 ? 0 : layer_docs::Bytes8(lw, lh, levelAt);
                layer.mask = 0;
                if (layer.transparency != 0 && random() % 3 == 0) {
                    const uint16_t mw = 1 + random() % 80, mh = 1 + random() % 70;
                    const int32_t ml = left + static_cast<int32_t>(random() % 80) - 40;
                    const int32_t mt = top + static_cast<int32_t>(random() % 80) - 40;
                    // A mask of the wrong depth cannot scale the transparency.
                    layer.mask = random() % 25 == 0 ? layer_docs::Bitmap(mw, mh, 24, 0, pixelAt)
                                                   : layer_docs::Bytes8(mw, mh, levelAt);
                    layer.maskRect = Rect{ml, mt, ml + mw, mt + mh};
                    anyMask = true;
                }
                layer.imageRect = Rect{left, top, left + lw, top + lh};
                layer.opacity = random() % 2 ? 255 : Byte();
                layer.blendMode = static_cast<uint8_t>(random() % kBlendModeCount);
                layer.ranges = random() % 3 == 0 ? RandomTables() : blend_test::DefaultRanges();
                for (MemHandle h : {layer.image, layer.transparency, layer.mask})
                    if (h != 0) owned.push_back(h);
            }
            MemHandle plain = layer_docs::Bitmap(cw, ch, kind.bits, kind.grey, pixelAt);
            ASSERT_EQ(IsGreyDib(plain), kind.grey);
            MemHandle banded = CopyOfBlock(plain);
            MemHandle plainAlpha = mixed ? layer_docs::Bytes8(cw, ch, levelAt) : 0;
            MemHandle bandedAlpha = mixed ? CopyOfBlock(plainAlpha) : 0;

            // 1: the band records; 2: the first masked layer's row, the
            // first allocation the one-by-one blend makes.
            const int starve = mixed ? static_cast<int>(random() % 10) : 0;
            const bool rowStarved = starve == 2 && anyMask;
            if (rowStarved) FailNthAllocation(1);
            Status plainStatus = kStatusOk;
            for (const LayerToBlend& layer : toBlend) {
                if (layer.mask != 0) {
                    plainStatus = BlendLayerThroughMask(plain, plainAlpha, layer.image, layer.transparency, layer.mask,
                                                        layer.opacity, layer.blendMode, &layer.imageRect,
                                                        &layer.maskRect, &layer.ranges, pt);
                } else {
                    plainStatus = BlendLayer(plain, plainAlpha, layer.image, layer.transparency, layer.opacity,
                                             layer.blendMode, &layer.imageRect, &layer.ranges, pt);
                }
                if (plainStatus != kStatusOk) break;
            }
            FailNthAllocation(0);

            const int32_t bandRows = random() % 4 == 0 ? 0 : 1 + static_cast<int32_t>(random() % 7);
            const size_t before = LiveBlocks();
            if (starve == 1 || rowStarved) FailNthAllocation(starve);
            const uint32_t count = static_cast<uint32_t>(toBlend.size());
            const Status bandedStatus = BlendLayersInBands(toBlend.data(), count, banded, bandedAlpha, bandRows, pt);
            FailNthAllocation(0);
            EXPECT_EQ(LiveBlocks(), before);
            EXPECT_EQ(bandedStatus, plainStatus) << "band rows " << bandRows << ", starve " << starve;
            if (plainStatus == kStatusOk) {
                EXPECT_TRUE(SameBytes(plain, banded, BlockBytes(plain))) << "band rows " << bandRows;
                if (mixed) {
                    EXPECT_TRUE(SameBytes(plainAlpha, bandedAlpha, BlockBytes(plainAlpha)));
                }
            }
            for (MemHandle h : {banded, bandedAlpha}) {
                if (h != 0) {
                    EXPECT_EQ(BlockLockCount(h), 0);
                }
            }
            for (MemHandle h : owned) EXPECT_EQ(BlockLockCount(h), 0);
            for (MemHandle h : owned) FreeBlock(h);
            for (MemHandle h : {plain, banded, plainAlpha, bandedAlpha}) FreeBlock(h);
        }
    }
}

// Rows wide enough for the blending pass to take them in several pieces,
// with a piece left over: a layer blended by BlendLayer or
// BlendLayerThroughMask against its mode's plain routine run once over each
// whole row of the layer's placement, with the coverage ApplyLayerMask makes;
// at 8-bit palette, against the index copied wherever that coverage is not 0.
TEST_F(FastPaths, RowsBlendedInPiecesEqualThePlainRoutineOverWholeRows) {
    for (const CompositeKind& kind : kCompositeKinds) {
        if (kind.bits == 4) continue;  // packed indices are copied pixel by pixel
        const bool palette = kind.bits == 8 && kind.grey == 0;
        SCOPED_TRACE(kind.name);
        const uint32_t bpp = kind.bits == 24 ? 3 : 1;
        const uint32_t pixelMask = kind.bits == 24 ? 0xFFFFFF : 0xFF;
        auto pixelAt = [&](int, int) { return static_cast<uint32_t>(random()) & pixelMask; };
        // Coverage in runs, so that the run paths meet the ends of pieces.
        int runLeft = 0;
        uint8_t runLevel = 0;
        auto levelAt = [&](int, int) {
            if (runLeft-- <= 0) {
                runLeft = static_cast<int>(random() % 300);
                runLevel = MaskByte();
            }
            return runLevel;
        };
        for (int trial = 0; trial < 10 * kBlendModeCount; ++trial) {
            SCOPED_TRACE(trial);
            const int32_t widest = bpp == 1 ? 3000 : 1100;
            const uint16_t cw = static_cast<uint16_t>(1 + random() % widest), ch = 1 + random() % 5;
            const uint16_t lw = static_cast<uint16_t>(1 + random() % (cw + 60)), lh = 1 + random() % 7;
            const int32_t left = static_cast<int32_t>(random() % (cw + 60)) - 60;
            const int32_t top = static_cast<int32_t>(random() % 8) - 3;
            const Rect imageRect{left, top, left + lw, top + lh};
            OwnedBlock image(layer_docs::Bitmap(lw, lh, kind.bits, kind.grey, pixelAt));
            OwnedBlock transparency(random() % 5 == 0 ? 0 : layer_docs::Bytes8(lw, lh, levelAt));
            const bool masked = transparency.handle != 0 && random() % 3 == 0;
            const int32_t maskLeft = left + static_cast<int32_t>(random() % 100) - 50;
            const Rect maskRect{maskLeft, top, maskLeft + lw, top + lh};
            OwnedBlock mask(masked ? layer_docs::Bytes8(lw, lh, levelAt) : 0);
            const uint8_t opacity = random() % 2 ? 255 : Byte();
            const uint8_t mode = static_cast<uint8_t>(trial % kBlendModeCount);
            const BlendRangeTables ranges = random() % 3 == 0 ? RandomTables() : blend_test::DefaultRanges();

            OwnedBlock whole(layer_docs::Bitmap(cw, ch, kind.bits, kind.grey, pixelAt));
            OwnedBlock wholeAlpha(layer_docs::Bytes8(cw, ch, levelAt));
            OwnedBlock pieces(CopyOfBlock(whole.handle)), piecesAlpha(CopyOfBlock(wholeAlpha.handle));

            MemHandle coverage = transparency.handle;
            OwnedBlock maskedCoverage(0);
            if (masked) {
                ASSERT_EQ(ApplyLayerMask(transparency.handle, mask.handle, &coverage, &imageRect, &maskRect, pt),
                          kStatusOk);
                maskedCoverage.handle = coverage;
            }
            const RowRoutine plain = blend_test::PlainRowRoutine(mode, bpp);
            Placement p{};
            ASSERT_TRUE(PlaceLayer(cw, ch, lw, lh, coverage != 0, lw, lh, left, top, &p));
            if (palette) {
                LockedDib c(whole.handle), l(image.handle);
                std::optional<LockedDib> v;
                if (coverage != 0) v.emplace(coverage);
                for (int32_t r = 0; r < p.runHeight; ++r) {
                    for (int32_t x = 0; x < p.runWidth; ++x) {
                        if (v && v->Get(p.layerX + x, p.layerY + r) == 0) continue;
                        c.Set(p.canvasX + x, p.canvasY + r, l.Get(p.layerX + x, p.layerY + r));
                    }
                }
            } else if (plain != nullptr) {
                LockedDib c(whole.handle), t(wholeAlpha.handle), l(image.handle);
                const LockedDib* v = nullptr;
                std::optional<LockedDib> lockedCoverage;
                if (coverage != 0) v = &lockedCoverage.emplace(coverage);
                BlendRowContext ctx;
                for (int32_t r = 0; r < p.runHeight; ++r) {
                    const uint8_t* coverageRow = v != nullptr ? v->Row(p.layerY + r) + p.layerX : nullptr;
                    FillRowContext(&ctx, c.Row(p.canvasY + r) + int64_t{p.canvasX} * bpp,
                                   t.Row(p.canvasY + r) + p.canvasX, l.Row(p.layerY + r) + int64_t{p.layerX} * bpp,
                                   coverageRow, p.runWidth, opacity, &ranges, p.layerX, p.layerY + r);
                    plain(&ctx, pt);
                }
            }
            const Status status =
                masked ? BlendLayerThroughMask(pieces.handle, piecesAlpha.handle, image.handle, transparency.handle,
                                               mask.handle, opacity, mode, &imageRect, &maskRect, &ranges, pt)
                       : BlendLayer(pieces.handle, piecesAlpha.handle, image.handle, transparency.handle, opacity, mode,
                                    &imageRect, &ranges, pt);
            ASSERT_EQ(status, kStatusOk);
            ASSERT_TRUE(SameBytes(whole.handle, pieces.handle, BlockBytes(whole.handle)))
                << "mode " << int(mode) << ", canvas width " << cw << ", layer at " << left;
            ASSERT_TRUE(SameBytes(wholeAlpha.handle, piecesAlpha.handle, BlockBytes(wholeAlpha.handle)))
                << "mode " << int(mode) << ", canvas width " << cw << ", layer at " << left;
        }
    }
}

// Decoded rows of any length placed anywhere against a bitmap row of any
// width (wholly inside, hanging over either end, wholly outside), into each
// of the three colour bytes: both copies must leave every byte of the row,
// written or not, the same.
TEST_F(FastPaths, ColourSpreadEightAtATimeEqualsThePlainSpread) {
    for (int trial = 0; trial < 2000; ++trial) {
        const int64_t limit = random() % 90;
        const int64_t count = random() % 100;
        const int64_t start = static_cast<int64_t>(random() % 200) - 100;
        const int colourByte = static_cast<int>(random() % 3);
        std::vector<uint8_t> decoded(count + 1);
        for (uint8_t& b : decoded) b = Byte();
        std::vector<uint8_t> plain(3 * limit + 3);
        for (uint8_t& b : plain) b = Byte();
        std::vector<uint8_t> fast = plain;
        CopyClippedColour(plain.data() + colourByte, limit, decoded.data(), start, count);
        CopyClippedColourEightAtATime(fast.data() + colourByte, limit, decoded.data(), start, count);
        ASSERT_EQ(plain, fast) << "trial " << trial << " limit " << limit << " count " << count << " start "
                               << start;
    }
}

// Whole 24-bit rows written from colour planes, with the span where a saved
// rectangle meets the row anywhere (wholly inside, over either end, wholly
// outside), colours missing now and then, rows starting at any byte, stored
// through the cache or around it: both routines must leave every byte of the
// row the same, and the bytes past its stride untouched.  The kernel table's
// interleaves themselves are compared at every level with the plain one
// beside the other slots.
TEST_F(FastPaths, ColourInterleaveEightAtATimeEqualsThePlainInterleave) {
    for (int trial = 0; trial < 6000; ++trial) {
        // A quarter of the rows wide enough for the 64 pixels the permutes
        // take at a time, after up to 48 to reach a line.
        const int64_t reach = trial % 4 == 0 ? 400 : 90;
        const int64_t width = random() % reach;
        const size_t offset = static_cast<size_t>(random() % 16);
        const bool pastTheCache = random() % 2 != 0;
        const uint64_t stride = DibStride(width, 24);
        const int64_t start = static_cast<int64_t>(random() % 140) - 70;
        const int64_t count = random() % (reach + 10);
        const int64_t from = std::clamp<int64_t>(start, 0, width);
        const int64_t to = std::clamp<int64_t>(start + count, from, width);
        std::vector<uint8_t> planes[3];
        const uint8_t* colours[3];
        for (int k = 0; k < 3; ++k) {
            planes[k].resize(static_cast<size_t>(to - from));
            for (uint8_t& b : planes[k]) b = Byte();
            colours[k] = random() % 8 != 0 ? planes[k].data() : nullptr;
        }
        std::vector<uint8_t> plain(stride + 48);
        for (uint8_t& b : plain) b = Byte();
        std::vector<uint8_t> fast = plain;
        InterleaveColourRow(plain.data() + offset, stride, from, to, colours);
        InterleaveColourRowEightAtATime(fast.data() + offset, stride, from, to, colours, pastTheCache);
        Kernels()->finishStores();
        ASSERT_EQ(plain, fast) << "trial " << trial << " width " << width << " from " << from << " to " << to
                               << " offset " << offset << (pastTheCache ? " around the cache" : "");
    }
}

uint32_t PositionOf(HostStream* stream) {
    uint32_t position = 0;
    stream->tell(stream, &position);
    return position;
}

// Rows of random widths decoded one after another from random packets
// (literals of 0 to 128 bytes, repeats, packets running past a row's end),
// some streams cut short, some hosts delivering a few bytes per read: every
// row, status and the final stream position must agree.
TEST_F(FastPaths, RunLengthRowsFromTheReadAheadEqualPacketByPacket) {
    for (int trial = 0; trial < 40; ++trial) {
        pspw::Bytes data;
        while (data.size() < 30000) {
            if (random() % 2 != 0) {
                const uint8_t n = static_cast<uint8_t>(random() % 129);
                data.push_back(n);
                for (int i = 0; i < n; ++i) data.push_back(Byte());
            } else {
                data.push_back(static_cast<uint8_t>(129 + random() % 127));
                data.push_back(Byte());
            }
        }
        const bool cut = trial % 5 == 4;
        if (cut) data.resize(data.size() / 8 + random() % 100);
        HostStreamFaults faults;
        if (trial % 3 == 0) faults.maxReadBytes = 1 + random() % 300;
        HostStream* plainStream = OpenMemoryStream(data, faults);
        HostStream* fastStream = OpenMemoryStream(data, faults);
        RleReadBuffer* plainBuffer = nullptr;
        RleReadBuffer* fastBuffer = nullptr;
        ASSERT_EQ(BeginDecoder(kCompressionRle, &plainBuffer), kStatusOk);
        ASSERT_EQ(BeginDecoder(kCompressionRle, &fastBuffer), kStatusOk);
        Status status = kStatusOk;
        for (int row = 0; row < 60 && status == kStatusOk; ++row) {
            const int32_t count = 1 + static_cast<int32_t>(random() % 700);
            std::vector<uint8_t> plain(count + 8, 0x5A), fast(count + 8, 0x5A);
            status = DecodeRleRow(plainBuffer, plainStream, plain.data(), count);
            ASSERT_EQ(DecodeRleRowFromReadAhead(fastBuffer, fastStream, fast.data(), count), status)
                << "trial " << trial << " row " << row;
            ASSERT_EQ(plain, fast) << "trial " << trial << " row " << row;
        }
        EXPECT_EQ(status == kStatusOk, !cut) << "trial " << trial;
        EXPECT_EQ(EndDecoder(kCompressionRle, plainBuffer, plainStream), kStatusOk);
        EXPECT_EQ(EndDecoder(kCompressionRle, fastBuffer, fastStream), kStatusOk);
        EXPECT_EQ(PositionOf(plainStream), PositionOf(fastStream)) << "trial " << trial;
        CloseHostStream(plainStream);
        CloseHostStream(fastStream);
    }
}

}  // namespace
