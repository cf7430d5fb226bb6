// Test support for the row routines: a per-open block with its tables built,
// a row of pixels with its transparency and coverage, and the byte product
// worked out by hand so that expectations never go through the filter's table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "blend/row_routines.h"
#include "compositor/blend_ranges.h"
#include "compositor/tables.h"
#include "tests/support/test_tables.h"

namespace blend_test {

// a * b / 255 rounded, as the product table should hold it.
inline uint32_t P(uint64_t n) { return static_cast<uint32_t>((n + 128) / 255); }

struct TablesFixture : testing::Test {
    TestTables tables;
    PixelTables* pt = tables.pt;
    void SetUp() override {
        // The block is packed: read the field by value, never by reference.
        const uint8_t* product = pt->productTable;
        ASSERT_NE(product, nullptr);
    }
};

// The fixture with a seeded generator of the bytes random rows are made of.
struct RandomRowsFixture : TablesFixture {
    std::mt19937 random;
    explicit RandomRowsFixture(uint32_t seed) : random(seed) {}

    uint8_t Byte() { return static_cast<uint8_t>(random() & 0xFF); }

    // Mostly the extremes a real mask or coverage holds, sometimes anything.
    uint8_t MaskByte() {
        switch (random() % 4) {
            case 0: return 0;
            case 1: return 255;
            default: return Byte();
        }
    }

    // One range pair, default about half the time, else any four levels (in
    // order or not: inverted ranges are legal too).
    void RandomRange(uint8_t range[4]) {
        if (random() % 2 == 0) {
            const uint8_t all[4] = {0, 0, 255, 255};
            std::memcpy(range, all, 4);
            return;
        }
        for (int i = 0; i < 4; ++i) range[i] = Byte();
    }

    BlendRangeTables RandomTables() {
        BlendRangePair pairs[kBlendRangeChannels];
        for (BlendRangePair& pair : pairs) {
            RandomRange(pair.layerRange);
            RandomRange(pair.underRange);
        }
        BlendRangeTables tables;
        BuildBlendRangeTables(pairs, &tables);
        return tables;
    }
};

// Ten all-pass ranges, as a layer without blend ranges has them.
inline BlendRangeTables DefaultRanges() {
    BlendRangeTables r;
    r.activeCount = 0;
    for (int c = 0; c < kBlendRangeChannels; ++c) {
        r.layerRangeIsDefault[c] = 1;
        r.underRangeIsDefault[c] = 1;
        // Left empty: tests change these tables by hand.
        r.layerOpen[c] = r.underOpen[c] = LevelSpan{0, 0};
    }
    std::memset(r.layerTables, 255, sizeof r.layerTables);
    std::memset(r.underTables, 255, sizeof r.underTables);
    return r;
}

// Tables from range pairs that pass everything but the layer's luminance
// (0, 40, 200, 255) and the red beneath (10, 60, 255, 255), as layers
// usually set them; other, if 0 or more, takes otherLayerRange as its layer
// range besides.
inline BlendRangeTables TypicalRanges(int other = -1, const uint8_t* otherLayerRange = nullptr) {
    BlendRangePair pairs[kBlendRangeChannels];
    const uint8_t all[4] = {0, 0, 255, 255}, luma[4] = {0, 40, 200, 255}, red[4] = {10, 60, 255, 255};
    for (BlendRangePair& pair : pairs) {
        std::memcpy(pair.layerRange, all, 4);
        std::memcpy(pair.underRange, all, 4);
    }
    std::memcpy(pairs[0].layerRange, luma, 4);
    std::memcpy(pairs[1].underRange, red, 4);
    if (other >= 0) std::memcpy(pairs[other].layerRange, otherLayerRange, 4);
    BlendRangeTables tables;
    BuildBlendRangeTables(pairs, &tables);
    return tables;
}

// The bytes of one run.  Each buffer holds a few guard bytes past the run so
// that a routine writing too far shows up as a changed guard.
struct Row {
    static constexpr size_t kGuard = 8;
    static constexpr uint8_t kGuardByte = 0xA5;

    int bpp;
    int32_t count;
    std::vector<uint8_t> composite, transparency, layer, coverage;
    bool withTransparency = true;
    bool withCoverage = true;
    uint32_t opacity = 255;
    const BlendRangeTables* ranges = nullptr;
    int32_t layerX = 0;
    int32_t layerY = 0;

    Row(int bytesPerPixel, int32_t pixels) : bpp(bytesPerPixel), count(pixels) {
        size_t n = pixels > 0 ? static_cast<size_t>(pixels) : 0;
        composite.assign(n * bpp + kGuard, kGuardByte);
        layer.assign(n * bpp + kGuard, kGuardByte);
        transparency.assign(n + kGuard, kGuardByte);
        coverage.assign(n + kGuard, kGuardByte);
    }

    uint8_t* U(int32_t i) { return &composite[static_cast<size_t>(i) * bpp]; }
    uint8_t* L(int32_t i) { return &layer[static_cast<size_t>(i) * bpp]; }

    // Sets pixel i: every channel of the composite to u, of the layer to l.
    void Set(int32_t i, uint8_t u, uint8_t l, uint8_t t, uint8_t v) {
        std::memset(U(i), u, bpp);
        std::memset(L(i), l, bpp);
        transparency[i] = t;
        coverage[i] = v;
    }

    BlendRowContext Context() {
        BlendRowContext ctx;
        ctx.compositeRow = composite.data();
        ctx.compositeTransparencyRow = withTransparency ? transparency.data() : nullptr;
        ctx.layerRow = layer.data();
        ctx.coverageRow = withCoverage ? coverage.data() : nullptr;
        ctx.pixelCount = count;
        ctx.opacity = opacity;
        ctx.rangeTables = ranges;
        ctx.layerX = layerX;
        ctx.layerY = layerY;
        return ctx;
    }

    void Run(RowRoutine routine, const PixelTables* pt) {
        BlendRowContext ctx = Context();
        routine(&ctx, pt);
    }

    bool GuardsIntact() const {
        auto tailIntact = [](const std::vector<uint8_t>& v) {
            for (size_t i = v.size() - kGuard; i < v.size(); ++i) {
                if (v[i] != kGuardByte) return false;
            }
            return true;
        };
        return tailIntact(composite) && tailIntact(transparency);
    }
};

}  // namespace blend_test
