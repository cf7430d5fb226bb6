// Later-framing files read one layer at a time: every arrangement of groups,
// mask layers and plain layers gives the bytes that flattening the held
// layers gives, failures anywhere leave nothing behind, and a document whose
// layers together pass the memory budget converts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/live_blocks.h"
#include "tests/support/stream_render.h"
#include "tools/writer/later_writer.h"

namespace {

using pspw::Bytes;

constexpr int32_t kWidth = 6;
constexpr int32_t kHeight = 4;

struct Canvas {
    bool grey;
};

// A layer over `rect` whose pixels differ by position and seed, with a
// transparency ramp; `mask` adds a user mask over the whole canvas.
pspl::LaterLayer Paint(const Canvas& c, pspw::Rect rect, int seed, uint8_t mode = 0, uint8_t opacity = 255,
                       bool mask = false) {
    pspl::LaterLayer l = pspl::MakeLaterLayer(rect);
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    Bytes pixels;
    Bytes alpha;
    for (int p = 0; p < w * h; ++p) {
        if (c.grey) {
            pixels.push_back(uint8_t(p * 37 + seed * 59));
        } else {
            pixels.insert(pixels.end(), {uint8_t(p * 41 + seed * 13), uint8_t(p * 7 + seed * 71), uint8_t(seed * 97 - p)});
        }
        alpha.push_back(uint8_t(255 - (p * 23 + seed * 5) % 200));
    }
    l.layer.channels = c.grey ? std::vector<pspw::Channel>{pspw::ByteChannel(w, h, pixels, pspw::kBitmapImage)}
                              : pspw::RgbChannels(w, h, pixels);
    l.layer.channels.push_back(pspw::ByteChannel(w, h, alpha, pspw::kBitmapTransparency));
    l.layer.blendMode = mode;
    l.layer.opacity = opacity;
    if (mask) {
        l.layer.maskRect = {0, 0, kWidth, kHeight};
        Bytes levels(kWidth * kHeight);
        for (size_t p = 0; p < levels.size(); ++p) levels[p] = uint8_t(p * 11 + seed);
        l.layer.channels.push_back(pspw::ByteChannel(kWidth, kHeight, levels, pspw::kBitmapUserMask));
    }
    return l;
}

pspl::LaterLayer Group(uint32_t members, uint8_t opacity = 255, uint8_t mode = 0, uint8_t visible = 1) {
    pspl::LaterLayer g = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    g.groupMembers = members;
    g.layer.opacity = opacity;
    g.layer.blendMode = mode;
    g.layer.visible = visible;
    return g;
}

pspl::LaterLayer MaskLayer(pspw::Rect rect, uint8_t opacity = 255, uint8_t invert = 0, uint8_t visible = 1) {
    pspl::LaterLayer m = pspl::MakeLaterLayer(rect, pspl::kTypeMask);
    m.layer.maskRect = rect;
    m.layer.opacity = opacity;
    m.layer.invertMask = invert;
    m.layer.visible = visible;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    Bytes levels(static_cast<size_t>(w) * h);
    for (size_t p = 0; p < levels.size(); ++p) levels[p] = uint8_t(p * 53 + 17);
    m.layer.channels.push_back(pspw::ByteChannel(w, h, levels, pspw::kBitmapUserMask));
    return m;
}

struct Arrangement {
    const char* name;
    std::vector<pspl::LaterLayer> (*layers)(const Canvas&);
};

const pspw::Rect kAll{0, 0, kWidth, kHeight};
const pspw::Rect kPart{1, 1, 5, 3};

std::vector<Arrangement> Arrangements() {
    return {
        {"a group with opacity becomes one layer",
         [](const Canvas& c) { return std::vector{Paint(c, kAll, 1), Group(2, 128), Paint(c, kPart, 2), Paint(c, kAll, 3, 7)}; }},
        {"a plain group stays flat",
         [](const Canvas& c) { return std::vector{Paint(c, kAll, 1), Group(2), Paint(c, kPart, 2), Paint(c, kAll, 3)}; }},
        {"a group with a mode becomes one layer",
         [](const Canvas& c) { return std::vector{Paint(c, kAll, 1), Group(2, 255, 5), Paint(c, kPart, 2), Paint(c, kAll, 3)}; }},
        {"a mask layer over the top level",
         [](const Canvas& c) { return std::vector{Paint(c, kAll, 1), Paint(c, kPart, 2, 3), MaskLayer({1, 0, 5, 4})}; }},
        {"two mask layers on the top level, layers after them",
         [](const Canvas& c) {
             return std::vector{Paint(c, kAll, 1), MaskLayer(kPart), Paint(c, kPart, 2), MaskLayer(kAll, 128, 1),
                                Paint(c, {0, 0, 3, 2}, 3)};
         }},
        {"a mask layer inside a flat group",
         [](const Canvas& c) {
             return std::vector{Paint(c, kAll, 1), Group(3), Paint(c, kPart, 2), MaskLayer(kPart), Paint(c, kAll, 3)};
         }},
        {"mask layers inside a group that becomes one layer",
         [](const Canvas& c) {
             return std::vector{Paint(c, kAll, 1), Group(4, 200), Paint(c, kPart, 2), MaskLayer(kPart),
                                Paint(c, kAll, 3), MaskLayer({0, 0, 4, 4}, 90)};
         }},
        {"an invisible group with a mask layer in it",
         [](const Canvas& c) {
             return std::vector{Paint(c, kAll, 1), Group(2, 255, 0, 0), Paint(c, kPart, 2), MaskLayer(kPart),
                                Paint(c, kAll, 3)};
         }},
        {"a mask layer with nothing below it, and one switched off",
         [](const Canvas& c) {
             auto off = MaskLayer(kAll);
             off.layer.maskDisabled = 1;
             return std::vector{MaskLayer(kPart), Paint(c, kAll, 1), off, MaskLayer(kAll, 255, 0, 0)};
         }},
        {"an empty group, and one claiming more members than follow",
         [](const Canvas& c) { return std::vector{Paint(c, kAll, 1), Group(0, 100), Group(5, 100), Paint(c, kPart, 2)}; }},
        {"a merged group inside a flat one inside a merged one",
         [](const Canvas& c) {
             return std::vector{Paint(c, kAll, 1), Group(2, 230), Group(3), Paint(c, kPart, 2), Group(2, 255, 9),
                                Paint(c, kAll, 3), Paint(c, kPart, 4, 2), Paint(c, kAll, 5, 11)};
         }},
        {"groups of one, nested",
         [](const Canvas& c) { return std::vector{Group(1), Group(1, 100), Group(1), Paint(c, kPart, 1)}; }},
        {"inverted user masks on a layer and on a group",
         [](const Canvas& c) {
             auto layer = Paint(c, kPart, 2, 0, 255, true);
             layer.layer.invertMask = 1;
             auto group = Group(1, 255, 4);
             group.layer.maskRect = {0, 0, 4, 2};
             group.layer.channels.push_back(pspw::ByteChannel(4, 2, {0, 50, 100, 150, 200, 250, 255, 9},
                                                              pspw::kBitmapUserMask));
             group.layer.invertMask = 1;
             return std::vector{Paint(c, kAll, 1), layer, group, Paint(c, kAll, 3, 0, 255, true)};
         }},
        {"a lone layer over part of the canvas",
         [](const Canvas& c) { return std::vector{Paint(c, kPart, 1)}; }},
        {"a lone group of one layer",
         [](const Canvas& c) {
             auto plain = Paint(c, kAll, 1);
             plain.layer.channels.pop_back();
             return std::vector{Group(1), plain};
         }},
        {"nothing to show",
         [](const Canvas&) { return std::vector{Group(0), MaskLayer(kAll)}; }},
        {"blend ranges inside a plain group",
         [](const Canvas& c) {
             auto ranged = Paint(c, kPart, 2);
             ranged.layer.blendRangeCount = 5;
             ranged.layer.blendRanges[0].layer = {30, 60, 200, 240};
             return std::vector{Paint(c, kAll, 1), Group(1), ranged};
         }},
    };
}

Bytes Write(const Canvas& c, std::vector<pspl::LaterLayer> layers, uint16_t compression) {
    pspl::LaterFile file = pspl::MakeLaterFile(kWidth, kHeight, 7);
    file.doc.compression = compression;
    if (c.grey) {
        file.doc.bitDepth = 8;
        file.doc.greyscale = 1;
    }
    file.layers = std::move(layers);
    return pspl::WriteLaterPsp(file);
}

// Each layer's rectangles grown off the canvas, up and to the left by
// (dx, dy) and to the right and down by 40 wherever they reach its edge, the
// stored pixels moved along inside them: the same picture, from rectangles
// whose bitmaps are cut when they are made.
void GrowOffTheCanvas(std::vector<pspl::LaterLayer>* layers, int32_t dx, int32_t dy) {
    for (pspl::LaterLayer& l : *layers) {
        auto grow = [&](pspw::Rect* rect, std::optional<pspw::Rect>* saved) {
            if (rect->right == rect->left) return;
            // Only sides on the canvas's edge move, so that the new parts
            // all lie off the canvas.
            const int32_t x = rect->left == 0 ? dx : 0, y = rect->top == 0 ? dy : 0;
            const pspw::Rect whole{0, 0, rect->right - rect->left, rect->bottom - rect->top};
            const pspw::Rect s = saved->value_or(whole);
            *saved = pspw::Rect{s.left + x, s.top + y, s.right + x, s.bottom + y};
            *rect = pspw::Rect{rect->left - x, rect->top - y, rect->right + (rect->right == kWidth ? 40 : 0),
                               rect->bottom + (rect->bottom == kHeight ? 40 : 0)};
        };
        grow(&l.layer.imageRect, &l.layer.savedRect);
        grow(&l.layer.maskRect, &l.layer.savedMaskRect);
    }
}

// Header, palette and every row's pixels alike (a lone layer shown as
// stored keeps the row padding it was made with).
bool SamePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.size() < sizeof(BitmapInfoHeader)) return false;
    BitmapInfoHeader h;
    std::memcpy(&h, a.data(), sizeof h);
    const size_t start = h.headerSize + 4ull * DibPaletteEntries(&h);
    const uint64_t stride = DibStride(h.width, h.bitCount);
    const uint64_t used = (uint64_t(h.width) * h.bitCount + 7) / 8;
    if (std::memcmp(a.data(), b.data(), start) != 0) return false;
    for (int32_t y = 0; y < h.height; ++y) {
        if (std::memcmp(a.data() + start + y * stride, b.data() + start + y * stride, used) != 0) return false;
    }
    return true;
}

}  // namespace

// Cutting the bitmaps to the canvas changes no pixel, Dissolve's noise
// included where the corner moves by whole multiples of 256.
TEST(LaterStream, BitmapsCutToTheCanvasChangeNoPixel) {
    for (const Canvas c : {Canvas{false}, Canvas{true}}) {
        std::vector<Arrangement> all = Arrangements();
        all.push_back({"dissolve", [](const Canvas& c) {
                           return std::vector{Paint(c, kAll, 1), Paint(c, kPart, 2, 9, 140), Paint(c, kAll, 3, 9, 90, true)};
                       }});
        for (const Arrangement& a : all) {
            const bool dissolve = std::string(a.name) == "dissolve";
            const RenderedFile in = RenderFileBytes(Write(c, a.layers(c), pspw::kCompressionRle), true);
            ASSERT_EQ(in.status, kStatusOk) << a.name;
            for (int32_t grow : {3, 256, 301, 512, 700}) {
                if (dissolve && grow % 256 != 0) continue;
                SCOPED_TRACE(std::string(a.name) + (c.grey ? ", grey" : ", colour") + ", grown by " +
                             std::to_string(grow));
                std::vector<pspl::LaterLayer> layers = a.layers(c);
                GrowOffTheCanvas(&layers, grow, grow / 2 + 256 * (grow % 2));
                const Bytes file = Write(c, layers, pspw::kCompressionRle);
                const RenderedFile out = RenderFileBytes(file, true);
                ASSERT_EQ(out.status, kStatusOk);
                EXPECT_TRUE(SamePixels(out.dib, in.dib));
                EXPECT_TRUE(RendersAlikeBothWays(file));
            }
        }
    }
}

TEST(LaterStream, EveryArrangementGivesWhatTheHeldLayersGive) {
    for (const Canvas c : {Canvas{false}, Canvas{true}}) {
        for (const Arrangement& a : Arrangements()) {
            SCOPED_TRACE(std::string(a.name) + (c.grey ? ", grey" : ", colour"));
            const Bytes file = Write(c, a.layers(c), pspw::kCompressionRle);
            const RenderedFile held = RenderFileBytes(file, false);
            ASSERT_EQ(held.status, kStatusOk);
            EXPECT_TRUE(RendersAlikeBothWays(file));
        }
    }
}

// Every prefix of a file of nested groups and mask layers fails cleanly, and
// every allocation in turn failing fails cleanly or changes nothing, with
// nothing left alive.
TEST(LaterStream, CutFilesAndFailedAllocationsLeaveNothingBehind) {
    const Canvas c{false};
    const std::vector<Arrangement> all = Arrangements();
    const Bytes file = Write(c, all[6].layers(c), pspw::kCompressionLz77);
    const size_t before = LiveBlocks();
    for (size_t n = 0; n < file.size(); ++n) {
        const RenderedFile cut = RenderFileBytes(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), true);
        ASSERT_EQ(LiveBlocks(), before) << n;
        // A cut between the blocks before the bank leaves a file without
        // layers, which cannot be composited.
        ASSERT_NE(cut.status, kStatusOk) << n;
    }
    if (!kCanInjectFailures) return;
    const RenderedFile reference = RenderFileBytes(file, true);
    ASSERT_EQ(reference.status, kStatusOk);
    for (uint64_t n = 1;; ++n) {
        FailNthAllocation(n);
        const uint64_t allocationsBefore = AllocationCount();
        const RenderedFile out = RenderFileBytes(file, true);
        const bool reachedEnd = AllocationCount() - allocationsBefore < n;
        FailNthAllocation(0);
        ASSERT_EQ(LiveBlocks(), before) << n;
        if (reachedEnd) {
            EXPECT_EQ(out.status, kStatusOk);
            break;
        }
        // A build that got over a refused block must still show the file.
        if (out.status == kStatusOk) {
            EXPECT_TRUE(out.dib == reference.dib) << n;
        }
        ASSERT_LT(n, 2000u);
    }
}

#if !defined(_WIN32)
// Forty 256 x 256 layers with transparency and user masks, in groups that
// become one layer and under a mask layer: 320 KiB a layer, 12.5 MiB
// together, against a cap of 3 MiB that holds the composite, a canvas for
// each open level and the layer in hand.  Held, they do not fit; read one
// at a time, the document converts to the same picture.
TEST(LaterStream, MoreLayersThanTheBudgetHoldsAtOnceConvert) {
    pspl::LaterFile file = pspl::MakeLaterFile(256, 256, 8);
    file.doc.compression = pspw::kCompressionLz77;
    auto layer = [](int i) {
        pspl::LaterLayer l = pspl::MakeLaterLayer({i, i / 2, 256, 256});
        const int w = 256 - i, h = 256 - i / 2;
        Bytes rgb;
        for (int p = 0; p < w * h; ++p) rgb.insert(rgb.end(), {uint8_t(p * 7 + i), uint8_t(p / w + i * 3), uint8_t(i * 11)});
        l.layer.channels = pspw::RgbChannels(w, h, rgb);
        Bytes alpha(static_cast<size_t>(w) * h);
        for (size_t p = 0; p < alpha.size(); ++p) alpha[p] = uint8_t((p * 13 + i) % 256);
        l.layer.channels.push_back(pspw::ByteChannel(w, h, alpha, pspw::kBitmapTransparency));
        l.layer.maskRect = pspw::Rect{0, 0, 256, 256};
        l.layer.channels.push_back(pspw::ByteChannel(256, 256, Bytes(256 * 256, uint8_t(200 + i)), pspw::kBitmapUserMask));
        l.layer.blendMode = static_cast<uint8_t>(i % 17);
        return l;
    };
    int i = 0;
    file.layers.push_back(layer(i++));
    for (int g = 0; g < 4; ++g) {
        file.layers.push_back(Group(9, uint8_t(120 + 30 * g)));
        for (int k = 0; k < 4; ++k) file.layers.push_back(layer(i++));
        file.layers.push_back(Group(4, 255, uint8_t(g + 1)));
        for (int k = 0; k < 4; ++k) file.layers.push_back(layer(i++));
    }
    file.layers.push_back(MaskLayer({10, 10, 200, 250}, 220));
    for (; i < 40; ++i) file.layers.push_back(layer(i));
    const Bytes bytes = pspl::WriteLaterPsp(file);
    const RenderedFile held = RenderFileBytes(bytes, false);
    ASSERT_EQ(held.status, kStatusOk);

    GlobalSetLiveByteLimit(3ull << 20);
    const RenderedFile streamed = RenderFileBytes(bytes, true);
    const RenderedFile capped = RenderFileBytes(bytes, false);
    GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
    ASSERT_EQ(streamed.status, kStatusOk);
    EXPECT_TRUE(streamed.dib == held.dib);
    EXPECT_EQ(capped.status, kStatusNoMemory);
}

// 65535 layers that each claim 12000 x 12000 (a bitmap of 137 MiB) over a
// 4 x 4 canvas, under a cap of 64 MiB: each needs a bitmap only as large as
// what of it can show, so the document converts.  Every layer is an opaque grey 0 over the canvas.
TEST(LaterStream, ManyHugeLayersConvertWithinAFewMegabytes) {
    pspl::LaterFile file = pspl::MakeLaterFile(4, 4, 6);
    file.doc.bitDepth = 8;
    file.doc.greyscale = 1;
    pspl::LaterLayer layer = pspl::MakeLaterLayer({0, 0, 12000, 12000});
    layer.layer.savedRect = pspw::Rect{0, 0, 0, 0};
    layer.layer.channels.push_back(pspw::ByteChannel(0, 0, {}));
    file.layers.assign(65535, layer);
    const Bytes bytes = pspl::WriteLaterPsp(file);
    GlobalSetLiveByteLimit(64ull << 20);
    const RenderedFile out = RenderFileBytes(bytes, true);
    GlobalSetLiveByteLimit(kGlobalDefaultLiveByteLimit);
    ASSERT_EQ(out.status, kStatusOk);
    BitmapInfoHeader h;
    std::memcpy(&h, out.dib.data(), sizeof h);
    ASSERT_EQ(h.width, 4);
    ASSERT_EQ(h.height, 4);
    const size_t start = h.headerSize + 4ull * DibPaletteEntries(&h);
    for (size_t b = start; b < out.dib.size(); ++b) EXPECT_EQ(out.dib[b], 0) << b;
}
#endif
