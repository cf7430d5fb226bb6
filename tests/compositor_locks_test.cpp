// Every bitmap the compositor works on is left with the lock count it had when
// the routine was called, on success and on every refusal: a lock left behind
// would pin a movable block for the rest of the session, one taken off too
// many would let a caller's address go stale.  Each bitmap is locked once
// beforehand, so that both faults show.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"
#include "tests/support/dib_access.h"
#include "tests/support/layer_documents.h"
#include "tests/support/test_tables.h"

#include "tests/support/live_blocks.h"

using namespace layer_docs;

namespace {

int LockCount(MemHandle h) { return BlockLockCount(h); }

// This is a macro because GTEST_SKIP returns from the function it is written in, which has to be
// the test itself. A count of -1 for the zero handle is taken as the sign that locks are counted.
#define SKIP_WITHOUT_LOCK_COUNTS()                                      \
    do {                                                                \
        if (LockCount(0) != -1) GTEST_SKIP() << "no lock counts here"; \
    } while (0)

// Holds one lock on each of a set of blocks for as long as it lives.
struct HeldLocks {
    std::vector<MemHandle> handles;
    // The zero handle is passed over, so callers can hand in a layer's optional bitmaps without
    // looking whether they exist.
    void Hold(MemHandle h) {
        if (h == 0) return;
        LockBlock(h);
        handles.push_back(h);
    }
    // The locks are given back on the way out, so this object must be declared after whatever owns
    // the blocks: locals are destroyed in reverse order, and the unlocking then comes before the
    // freeing.
    ~HeldLocks() {
        for (MemHandle h : handles) UnlockBlock(h);
    }
    // Call this while the locks are still held. A count of 2 means the routine left a lock behind,
    // 0 that it took off the caller's. The number in the message is the order of holding with zero
    // handles left out: for the masked colour layers, 0 is the layer array, 1 and 2 the images, 3
    // the transparency and 4 the mask.
    void ExpectEachHeldOnce(const std::string& what) const {
        for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(LockCount(handles[i]), 1) << what << ", block " << i;
    }
};

// Over a 4 x 3 bitmap the levels run from 40 to 144, within 8 bits.
uint32_t Grey(int x, int y) { return uint32_t(40 + 30 * x + 7 * y); }
uint32_t Colour(int x, int y) { return Rgb(uint8_t(10 + 50 * x), uint8_t(200 - 9 * y), uint8_t(5 * x + y)); }

// One row of the table: a canvas depth, the layers to put on it and the status compositing has to
// return. The layers are added by a function so that each run builds fresh bitmaps, whose lock
// counts owe nothing to an earlier case.
struct DocumentCase {
    const char* what;
    uint16_t depth;
    uint32_t greyscale;
    Status expected;
    // Adds the layers; the canvas is 4 x 3.
    std::function<void(TestDocument&)> layers;
};

// The first three rows succeed and the other five are refused, each for a different mismatch, so
// the lock counts are checked on several ways out of the routine.
const DocumentCase kDocuments[] = {
    {"colour layers, the top one masked", 24, 0, kStatusOk,
     [](TestDocument& t) {
         t.Add(Layer(Bitmap(4, 3, 24, 0, Colour), 0, 0));
         LayerRecord& top = t.Add(Layer(Bitmap(3, 2, 24, 0, Colour), 1, 1));
         // Coverages 0, 80 and 160 across the row, so the layer has pixels that are skipped as
         // well as pixels that blend.
         top.transparencyBitmap = Bytes8(3, 2, [](int x, int) { return uint32_t(80 * x); });
         top.maskBitmap = Bytes8(2, 2, [](int, int) { return 128u; });
         top.maskRect = Rect{2, 1, 4, 3};
         top.opacity = 190;
     }},
    {"grey layers, a mode with no grey routine", 8, 1, kStatusOk,
     [](TestDocument& t) {
         t.Add(Layer(Bitmap(4, 3, 8, 1, Grey), 0, 0));
         // A mode without a grey routine is no error: the row expects success.
         t.Add(Layer(Bitmap(2, 2, 8, 1, Grey), 0, 0)).blendMode = kBlendHue;
     }},
    {"palette layers copied through their coverage", 4, 0, kStatusOk,
     [](TestDocument& t) {
         // Indices 3 to 6 fit the 4 bits of a pixel, as does the 9 of the layer above.
         t.Add(Layer(Bitmap(4, 3, 4, 0, [](int x, int) { return uint32_t(x + 3); }), 0, 0));
         LayerRecord& top = t.Add(Layer(Bitmap(2, 2, 4, 0, [](int, int) { return 9u; }), 1, 0));
         top.transparencyBitmap = Bytes8(2, 2, [](int x, int) { return uint32_t(x); });
     }},
    {"a higher layer's mask without a transparency to apply it to", 8, 1, kStatusInvalid,
     [](TestDocument& t) {
         t.Add(Layer(Bitmap(4, 3, 8, 1, Grey), 0, 0));
         LayerRecord& top = t.Add(Layer(Bitmap(2, 2, 8, 1, Grey), 0, 0));
         // The mask is fully open, so the refusal comes from the missing transparency and not from
         // what the mask holds.
         top.maskBitmap = Bytes8(2, 2, [](int, int) { return 255u; });
         top.maskRect = Rect{0, 0, 2, 2};
     }},
    {"a coverage of another size than its layer", 24, 0, kStatusInvalid,
     [](TestDocument& t) {
         t.Add(Layer(Bitmap(4, 3, 24, 0, Colour), 0, 0));
         // The coverage is one column wider than its 2 x 2 image, which is all that is wrong with
         // this document.
         t.Add(Layer(Bitmap(2, 2, 24, 0, Colour), 0, 0)).transparencyBitmap =
             Bytes8(3, 2, [](int, int) { return 255u; });
     }},
    {"a layer of another depth than the canvas", 24, 0, kStatusInvalid,
     [](TestDocument& t) {
         t.Add(Layer(Bitmap(4, 3, 24, 0, Colour), 0, 0));
         t.Add(Layer(Bitmap(2, 2, 8, 1, Grey), 0, 0));
     }},
    {"a bottom layer whose palette is shorter than the canvas's", 8, 0, kStatusInvalid,
     [](TestDocument& t) {
         LayerRecord& bottom = t.Add(Layer(Bitmap(4, 3, 8, 0, [](int, int) { return 1u; }), 0, 0));
         // The header is changed in place, and the lock taken for it is given back at once. Left
         // on, it would make the count 2 once the test adds its own, and the case would fail for
         // the wrong reason.
         LockAs<BitmapInfoHeader>(bottom.imageBitmap)->coloursUsed = 16;  // 240 entries short of the canvas
         UnlockBlock(bottom.imageBitmap);
         bottom.transparencyBitmap = Bytes8(4, 3, [](int, int) { return 255u; });
     }},
    {"a palette whose bottom layer has no palette to give", 8, 0, kStatusInvalid,
     [](TestDocument& t) { t.Add(Layer(Bitmap(4, 3, 24, 0, Colour), 0, 0)).transparencyBitmap =
                               Bytes8(4, 3, [](int, int) { return 255u; }); }},
};

TEST(CompositorLocks, CompositeLayersLeavesEveryBitmapAsItFoundIt) {
    SKIP_WITHOUT_LOCK_COUNTS();
    TestTables tables;
    for (const DocumentCase& c : kDocuments) {
        SCOPED_TRACE(c.what);
        TestDocument t(4, 3, c.depth, c.greyscale);
        c.layers(t);
        // The document is sealed once its layers are in, and its layer array and count are read
        // after that.
        t.Seal();
        HeldLocks held;
        held.Hold(t.doc.layerArray);
        // The array now carries two locks. The second is taken off after the loop, which brings it
        // back to the one that the final check expects; records must not be used beyond that
        // point.
        const auto* records = LockAs<LayerRecord>(t.doc.layerArray);  // a second lock, to read the records
        for (uint32_t i = 0; i < t.doc.layerCount; ++i) {
            held.Hold(records[i].imageBitmap);
            held.Hold(records[i].transparencyBitmap);
            held.Hold(records[i].maskBitmap);
        }
        UnlockBlock(t.doc.layerArray);
        MemHandle result = 0;
        // The result starts at zero, so that a refusal which leaves the handle alone can be told
        // from one that hands out a bitmap.
        EXPECT_EQ(CompositeLayers(&t.doc, &result, tables.pt), c.expected);
        // Ownership is taken before the checks, so the bitmap is released even where the status is
        // not the expected one.
        OwnedBlock owned(result);
        EXPECT_EQ(result != 0, c.expected == kStatusOk);
        if (result != 0) {
            EXPECT_EQ(LockCount(result), 0) << "the result is handed over unlocked";
        }
        held.ExpectEachHeldOnce(c.what);
    }
}

MemHandle Canvas(uint16_t w, uint16_t h, uint8_t bits, uint8_t grey = 0) {
    MemHandle dib = 0;
    // A failure is recorded and the zero handle returned, since the macro that stops a test cannot
    // be used in a function with a result.
    EXPECT_EQ(CreateFilledDib(&dib, w, h, bits, grey, 0, 0, 0), kStatusOk);
    return dib;
}

// Makes a bitmap that lives to the end of the case and is held locked.
MemHandle HeldCanvas(HeldLocks& held, std::deque<OwnedBlock>& owned, uint16_t w, uint16_t h, uint8_t bits,
                     uint8_t grey = 0) {
    MemHandle dib = Canvas(w, h, bits, grey);
    // The owner is stored before the lock is taken; the caller keeps both containers alive until
    // its checks are done.
    owned.emplace_back(dib);
    held.Hold(dib);
    return dib;
}

// The routines one at a time, each on bitmaps its caller holds locked.
TEST(CompositorLocks, EachRoutineLeavesTheLocksItFound) {
    SKIP_WITHOUT_LOCK_COUNTS();
    TestTables tables;
    // One call to a single routine. The expected value is a Status even for the two queries, whose
    // plain results are cast to it: the grey test expects 1 for yes, and the nearest colour
    // expects palette entry 0.
    struct Step {
        const char* what;
        std::function<Status(std::vector<MemHandle>&)> run;  // bitmaps made by the case come first
        std::vector<uint8_t> bits;                           // the case's bitmaps: 4 x 3 at these depths
        Status expected;
    };
    const Rect whole{0, 0, 4, 3};
    // This rectangle starts at (10, 10), clear of the 4 x 3 bitmaps. Filling or blending there is
    // expected to succeed, which covers the way out with nothing to draw.
    const Rect away{10, 10, 12, 12};
    const Rect two{0, 0, 2, 2};
    PixelTables* pt = tables.pt;
    const Step steps[] = {
        {"grey test", [](std::vector<MemHandle>& b) { return Status(IsGreyDib(b[0])); }, {8}, 1},
        {"nearest colour", [](std::vector<MemHandle>& b) { return Status(NearestPaletteIndex(b[0], 9, 9, 9)); },
         {4}, 0},
        {"fill", [&](std::vector<MemHandle>& b) { return FillDibRect(&b[0], &whole, 200, 100, 0); }, {24},
         kStatusOk},
        {"fill of packed pixels", [&](std::vector<MemHandle>& b) { return FillDibRect(&b[0], &two, 255, 255, 255); },
         {1}, kStatusOk},
        {"fill outside the bitmap", [&](std::vector<MemHandle>& b) { return FillDibRect(&b[0], &away, 1, 1, 1); },
         {8}, kStatusOk},
        {"mask applied",
         [&](std::vector<MemHandle>& b) {
             MemHandle coverage = 0;
             // The coverage is a new block made by the routine, not one of the case's bitmaps. It
             // is therefore expected to carry no lock at all, and it is freed here because nothing
             // else owns it.
             Status s = ApplyLayerMask(b[0], b[1], &coverage, &whole, &two, pt);
             if (coverage != 0) {
                 EXPECT_EQ(LockCount(coverage), 0);
             }
             FreeBlock(coverage);
             return s;
         },
         {8, 8}, kStatusOk},
        {"mask refused",
         [&](std::vector<MemHandle>& b) {
             MemHandle coverage = 0;
             return ApplyLayerMask(b[0], b[1], &coverage, &whole, &two, pt);
         },
         {8, 24}, kStatusInvalid},
        {"blend",
         [&](std::vector<MemHandle>& b) {
             // All four bitmaps are given here. The steps that follow pass 0 in the fourth place
             // and so make just three.
             return BlendLayer(b[0], b[1], b[2], b[3], 200, kBlendScreen, &whole, nullptr, pt);
         },
         {24, 8, 24, 8}, kStatusOk},
        {"palette copy",
         [&](std::vector<MemHandle>& b) { return BlendLayer(b[0], b[1], b[2], 0, 255, 0, &whole, nullptr, pt); },
         {4, 8, 4}, kStatusOk},
        {"blend off the canvas",
         [&](std::vector<MemHandle>& b) { return BlendLayer(b[0], b[1], b[2], 0, 255, 0, &away, nullptr, pt); },
         {24, 8, 24}, kStatusOk},
        {"blend refused",
         [&](std::vector<MemHandle>& b) { return BlendLayer(b[0], b[1], b[2], 0, 255, 0, &whole, nullptr, pt); },
         {24, 8, 8}, kStatusInvalid},
        {"flatten", [&](std::vector<MemHandle>& b) { return FlattenOverWhite(b[0], b[1], pt); }, {24, 8},
         kStatusOk},
        {"flatten refused", [&](std::vector<MemHandle>& b) { return FlattenOverWhite(b[0], b[1], pt); }, {8, 8},
         kStatusInvalid},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        std::deque<OwnedBlock> owned;  // grows without moving what it holds
        // Declared after owned, so its locks are dropped before the bitmaps are freed.
        HeldLocks held;
        std::vector<MemHandle> bitmaps;
        // The bitmaps are made in the order of the depths listed, which is the order the step
        // indexes them in. Those of 8 bits are made grey, which is what lets the grey test answer
        // 1.
        for (uint8_t bits : s.bits) bitmaps.push_back(HeldCanvas(held, owned, 4, 3, bits, bits == 8));
        EXPECT_EQ(s.run(bitmaps), s.expected);
        // The check follows refusals as well as successes, while held still has its locks.
        held.ExpectEachHeldOnce(s.what);
    }
}

}  // namespace
