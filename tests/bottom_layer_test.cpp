// A document's composite may take over its bottom layer's bitmaps instead of
// blending that layer onto a fresh canvas.  Whichever way it goes, the host
// must get the same bitmap: every byte of it, header, palette and row
// padding included, against CompositeLayers, which always blends onto a
// fresh canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blend/row_routines.h"
#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/live_blocks.h"
#include "tests/support/test_tables.h"

using namespace layer_docs;

namespace {

// A bottom layer and what ComposeDocument must do with it. The width decides the padding: five
// 8-bit pixels leave 3 bytes in a row and eight leave none, while at 24 bits five leave 1 byte and
// four leave none.
struct BottomCase {
    const char* what;
    uint16_t depth;
    uint32_t greyscale;
    bool indices;  // 8-bit layers with a palette other than the grey ramp
    int32_t width;
    uint8_t opacity;
    bool transparency;
    bool taken;  // whether the bottom layer's image must become the result
    // Changes the bottom layer after it is made.
    void (*change)(LayerRecord&, int32_t width, int32_t height);
};

// AddLayers calls change without a null test, so a case with nothing to alter names this function.
void Unchanged(LayerRecord&, int32_t, int32_t) {}

// Read together, the cases give the rule. A layer that is taken is visible, at the origin and as
// large as the canvas; outside palette documents it must also be Normal with default blend ranges,
// at whatever opacity. A mask prevents it where the mask is enabled and the layer has a
// transparency.
const BottomCase kCases[] = {
    {"grey, row padding, opaque with a transparency", 8, 1, false, 5, 255, true, true, Unchanged},
    {"grey, no padding, part opacity", 8, 1, false, 8, 160, true, true, Unchanged},
    {"grey, no transparency, part opacity", 8, 1, false, 7, 90, false, true, Unchanged},
    {"grey, opacity 0", 8, 1, false, 6, 0, true, true, Unchanged},
    {"colour, row padding, opaque with a transparency", 24, 0, false, 5, 255, true, true, Unchanged},
    {"colour, no padding, part opacity", 24, 0, false, 4, 201, true, true, Unchanged},
    {"colour, no transparency, opaque", 24, 0, false, 3, 255, false, true, Unchanged},
    {"colour, no transparency, part opacity", 24, 0, false, 6, 17, false, true, Unchanged},
    {"a grey ramp in a document not marked grey", 8, 0, false, 5, 255, true, true, Unchanged},
    {"a disabled user mask", 24, 0, false, 5, 255, true, true,
     [](LayerRecord& l, int32_t w, int32_t h) {
         // The mask runs from 0 to 160 over the five columns, so a takeover that treated it
         // differently from CompositeLayers would show in the bytes.
         l.maskBitmap = Bytes8(uint16_t(w), uint16_t(h), [](int x, int) { return uint32_t(40 * x); });
         l.maskRect = l.imageRect;
         l.maskDisabled = 1;
     }},
    {"a user mask without a transparency", 8, 1, false, 5, 255, false, true,
     [](LayerRecord& l, int32_t w, int32_t h) {
         // This mask is enabled, but the layer has no transparency bitmap, and it is taken all the
         // same.
         l.maskBitmap = Bytes8(uint16_t(w), uint16_t(h), [](int x, int) { return uint32_t(40 * x); });
         l.maskRect = l.imageRect;
     }},
    // From here on the bottom layer is blended as any other.
    {"an active user mask", 24, 0, false, 5, 255, true, false,
     [](LayerRecord& l, int32_t w, int32_t h) {
         l.maskBitmap = Bytes8(uint16_t(w), uint16_t(h), [](int x, int y) { return uint32_t(40 * x + 9 * y); });
         l.maskRect = l.imageRect;
     }},
    {"blend ranges", 8, 1, false, 5, 255, true, false,
     [](LayerRecord& l, int32_t, int32_t) { l.blendRanges[1].layerRange[0] = 100; }},
    {"a mode other than Normal", 24, 0, false, 5, 255, true, false,
     [](LayerRecord& l, int32_t, int32_t) { l.blendMode = kBlendMultiply; }},
    {"an invisible bottom layer", 8, 1, false, 5, 255, true, false,
     [](LayerRecord& l, int32_t, int32_t) { l.visible = 0; }},
    {"a bottom layer placed off the origin", 24, 0, false, 5, 255, true, false,
     [](LayerRecord& l, int32_t, int32_t) {
         // Both edges move, so the rectangle still has the width of the bitmap. It now spans
         // columns 1 to 5 of a canvas with columns 0 to 4, which leaves column 0 uncovered and
         // cuts off the last one.
         l.imageRect.left += 1;
         l.imageRect.right += 1;
     }},
    {"a palette document", 8, 0, true, 5, 255, true, true, Unchanged},
    {"a palette document, no padding, no transparency", 8, 0, true, 8, 255, false, true, Unchanged},
    // Indices are copied whatever the mode, opacity and ranges.
    {"a palette document, another mode, opacity and ranges", 8, 0, true, 7, 60, true, true,
     [](LayerRecord& l, int32_t, int32_t) {
         // In a grey or colour document either of these two changes would be enough to have the
         // layer blended.
         l.blendMode = kBlendScreen;
         l.blendRanges[1].layerRange[0] = 100;
     }},
    {"a palette document, an active user mask", 8, 0, true, 5, 255, true, false,
     [](LayerRecord& l, int32_t w, int32_t h) {
         l.maskBitmap = Bytes8(uint16_t(w), uint16_t(h), [](int x, int y) { return uint32_t(40 * x + 9 * y); });
         l.maskRect = l.imageRect;
     }},
};

// Row padding of a bitmap set to bytes no composite has there.
void SoilPadding(MemHandle dib) {
    LockedDib d(dib);
    // The division is exact for the 8 and 24 bit images used here. A colour row of 5 uses 15 of 16
    // bytes, so one byte is soiled; a full row gets a memset of length 0. BlockBytes compares
    // padding, so a bitmap taken over has to lose these bytes.
    const uint64_t used = uint64_t(d.header->bitCount / 8) * uint32_t(d.Width());
    const uint64_t stride = DibStride(d.Width(), d.header->bitCount);
    for (int32_t y = 0; y < d.Height(); ++y) std::memset(d.Row(y) + used, 0xA5, size_t(stride - used));
}

// The case's bottom layer with two or three layers over it, drawn from seed.
void AddLayers(TestDocument& t, const BottomCase& c, int32_t height, uint32_t seed) {
    // Every draw comes from the seed, so two calls with equal arguments build equal documents. The
    // byte comparison rests on that.
    std::mt19937 rng(seed);
    auto byte = [&rng] { return uint32_t(rng() & 0xFF); };
    const bool palette = c.depth == 8 && c.indices;
    // An 8-bit image gets the grey ramp unless the case asks for indices, whether or not the
    // document is marked grey.
    const uint8_t grey = c.depth == 8 && !palette ? 1 : 0;
    auto image = [&](int32_t w, int32_t h) {
        std::vector<uint32_t> v(size_t(w) * h);
        for (uint32_t& p : v) p = c.depth == 24 ? byte() << 16 | byte() << 8 | byte() : byte();
        // The lambda refers to the local v, so Bitmap has to finish calling it before image
        // returns.
        return Bitmap(uint16_t(w), uint16_t(h), uint8_t(c.depth), grey,
                      [&v, w](int x, int y) { return v[size_t(y) * w + x]; });
    };
    // Coverage of every kind: none, full, the least there is, and parts
    // between.
    auto cover = [&](int32_t w, int32_t h) {
        std::vector<uint32_t> v(size_t(w) * h);
        for (uint32_t& p : v) {
            const uint32_t r = rng() % 5;
            p = r == 0 ? 0 : r == 1 ? 255 : r == 2 ? 1 + rng() % 2 : byte();
        }
        return Bytes8(uint16_t(w), uint16_t(h), [&v, w](int x, int y) { return v[size_t(y) * w + x]; });
    };
    LayerRecord& bottom = t.Add(Layer(image(c.width, height), 0, 0));
    SoilPadding(bottom.imageBitmap);
    if (palette) {
        // Black away from index 0, where a cleared composite has it.
        LockedDib d(bottom.imageBitmap);
        d.Palette()[0] = PaletteEntry{255, 255, 255, 0};
    }
    bottom.opacity = c.opacity;
    if (c.transparency) bottom.transparencyBitmap = cover(c.width, height);
    // The change comes last, so it can copy the finished imageRect and override what the plain
    // fields of the case have set.
    c.change(bottom, c.width, height);

    const uint8_t modes[] = {kBlendNormal, kBlendMultiply, kBlendScreen, kBlendOverlay, kBlendDifference,
                             kBlendDarken};
    const int more = 2 + int(rng() % 2);
    for (int i = 0; i < more; ++i) {
        const int32_t w = 1 + int32_t(rng() % uint32_t(c.width));
        const int32_t h = 1 + int32_t(rng() % uint32_t(height));
        // Offsets run from -1 to 1, so upper layers can hang over the edges of the canvas and have
        // to be clipped.
        LayerRecord& l = t.Add(Layer(image(w, h), int32_t(rng() % 3) - 1, int32_t(rng() % 3) - 1));
        l.transparencyBitmap = cover(w, h);
        // The first upper layer is opaque and later ones get 100 to 255, so both full and partial
        // opacity land on the bottom layer.
        l.opacity = uint8_t(i == 0 ? 255 : 100 + rng() % 156);
        l.blendMode = palette ? uint8_t{kBlendNormal} : modes[rng() % (sizeof modes)];
    }
    t.Seal();
}

std::vector<uint8_t> BlockBytes(MemHandle dib) {
    LockedDib d(dib);
    const uint64_t total = DibTotalBytes(d.Width(), d.Height(), d.header->bitCount, DibPaletteEntries(d.header));
    const auto* p = reinterpret_cast<const uint8_t*>(d.header);
    // The bytes are copied while d holds the lock, so the vector remains valid after the block is
    // unlocked or freed.
    return std::vector<uint8_t>(p, p + total);
}

TEST(BottomLayer, TakenOverOrBlendedTheCompositeIsTheSameToTheByte) {
    TestTables tables;
    const int32_t height = 4;
    for (const BottomCase& c : kCases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            const size_t before = LiveBlocks();
            {
                // The first document goes through CompositeLayers and serves as the reference; its
                // twin below, from the same case and seed, goes through ComposeDocument.
                TestDocument plain(c.width, height, c.depth, c.greyscale);
                AddLayers(plain, c, height, seed);
                MemHandle expected = 0;
                ASSERT_EQ(CompositeLayers(&plain.doc, &expected, tables.pt), kStatusOk);
                OwnedBlock ownedExpected(expected);

                TestDocument taken(c.width, height, c.depth, c.greyscale);
                AddLayers(taken, c, height, seed);
                // The handle has to be read beforehand, because ComposeDocument sets layerArray to
                // 0. Entry 0 is the bottom layer.
                const MemHandle bottomImage = LockAs<LayerRecord>(taken.doc.layerArray)[0].imageBitmap;
                UnlockBlock(taken.doc.layerArray);
                MemHandle result = 0;
                ASSERT_EQ(ComposeDocument(&taken.doc, &result, tables.pt), kStatusOk);
                OwnedBlock ownedResult(result);
                // Only the handle tells whether the image was taken over, as equal bytes are
                // required on both paths.
                EXPECT_EQ(result == bottomImage, c.taken);
                EXPECT_EQ(taken.doc.layerArray, 0u);
                EXPECT_EQ(BlockBytes(result), BlockBytes(expected));
            }
            // Counted after the scope has released both documents and both results, so a bottom
            // image that neither the result nor the document frees shows as an extra block.
            EXPECT_EQ(LiveBlocks(), before);
        }
    }
}

// A 24-bit document marked grey has no composite either way.
TEST(BottomLayer, IsNotTakenWhereNoCompositeCanBeMade) {
    TestTables tables;
    const size_t before = LiveBlocks();
    {
        // The last argument marks the 24-bit document grey, and that is what rules it out. Its
        // bottom layer fills the canvas from the origin at full coverage, much like the ones that
        // are taken above.
        TestDocument t(4, 2, 24, 1);
        t.Add(Layer(Bitmap(4, 2, 24, 0, [](int x, int) { return Rgb(uint8_t(x), 2, 3); }), 0, 0)).transparencyBitmap =
            Bytes8(4, 2, [](int, int) { return 255u; });
        t.Add(Layer(Bitmap(2, 2, 24, 0, [](int, int) { return Rgb(9, 9, 9); }), 0, 0));
        t.Seal();
        // The preset 7 shows that a failed call writes 0 to the result instead of leaving it as it
        // was.
        MemHandle result = 7;
        EXPECT_EQ(ComposeDocument(&t.doc, &result, tables.pt), kStatusInvalid);
        EXPECT_EQ(result, 0u);
    }
    EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
