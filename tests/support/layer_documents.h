// Documents assembled in memory from bitmaps, for driving the compositor
// without the reader, and a pixel model of the Normal blend worked out from
// its rules in plain 64-bit integers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compositor/canvas.h"
#include "reader/psp_document.h"
#include "tests/support/dib_access.h"

namespace layer_docs {

// A Dib of the given depth whose pixel (x, y) is f(x, y) (an index, a level
// or 0xRRGGBB).
template <typename F>
MemHandle Bitmap(uint16_t w, uint16_t h, uint8_t bits, uint8_t grey, F f) {
    MemHandle dib = 0;
    EXPECT_EQ(CreateFilledDib(&dib, w, h, bits, grey, 0, 0, 0), kStatusOk);
    LockedDib d(dib);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.Set(x, y, f(x, y));
    return dib;
}

template <typename F>
MemHandle Bytes8(uint16_t w, uint16_t h, F f) {
    return Bitmap(w, h, 8, 1, f);
}

inline LayerRecord Layer(MemHandle image, int32_t left, int32_t top) {
    LayerRecord r;
    std::memset(&r, 0, sizeof r);
    r.imageBitmap = image;
    int32_t w = 0, h = 0;
    if (image != 0) {
        LockedDib d(image);
        w = d.Width();
        h = d.Height();
    }
    r.imageRect = Rect{left, top, left + w, top + h};
    r.visible = 1;
    r.opacity = 255;
    for (auto& pair : r.blendRanges) {
        const uint8_t all[4] = {0, 0, 255, 255};
        std::memcpy(pair.layerRange, all, 4);
        std::memcpy(pair.underRange, all, 4);
    }
    return r;
}

// Owns the layer records and their bitmaps until the document takes them;
// whatever the document still holds at the end is freed here.
struct TestDocument {
    PspDocument doc;
    std::vector<LayerRecord> layers;

    TestDocument(int32_t width, int32_t height, uint16_t bitDepth, uint32_t greyscale) {
        std::memset(&doc, 0, sizeof doc);
        doc.size = kPspDocumentCheck;
        doc.readingMode = kReadEverything;
        doc.width = width;
        doc.height = height;
        doc.bitDepth = bitDepth;
        doc.greyscale = greyscale;
    }
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;

    LayerRecord& Add(const LayerRecord& r) {
        layers.push_back(r);
        return layers.back();
    }

    // Moves the records into a layer array block, as the reader leaves them.
    void Seal() {
        doc.layerCount = static_cast<uint16_t>(layers.size());
        doc.layerArray = AllocBlock(kBlockMovableZeroed, sizeof(LayerRecord) * layers.size());
        ASSERT_NE(doc.layerArray, 0u);
        std::memcpy(LockBlock(doc.layerArray), layers.data(), sizeof(LayerRecord) * layers.size());
        UnlockBlock(doc.layerArray);
        layers.clear();
    }

    ~TestDocument() {
        for (LayerRecord& r : layers) FreeRecord(&r);
        if (doc.layerArray != 0) {
            auto* records = LockAs<LayerRecord>(doc.layerArray);
            for (uint32_t i = 0; i < doc.layerCount; ++i) FreeRecord(&records[i]);
            UnlockBlock(doc.layerArray);
            FreeBlock(doc.layerArray);
        }
        FreeBlock(doc.resultDib);
    }

    static void FreeRecord(LayerRecord* r) {
        FreeBlock(r->imageBitmap);
        FreeBlock(r->transparencyBitmap);
        FreeBlock(r->maskBitmap);
    }
};

inline uint32_t P(uint64_t n) { return static_cast<uint32_t>((n + 128) / 255); }

// The canvas as the Normal rule sees it: channel values and transparency.
struct CanvasModel {
    int width, height, channels;
    std::vector<uint32_t> value;  // channels per pixel, row by row
    std::vector<uint32_t> cover;

    CanvasModel(int w, int h, int c) : width(w), height(h), channels(c), value(size_t(w) * h * c, 0), cover(size_t(w) * h, 0) {}

    uint32_t& At(int x, int y, int c) { return value[(size_t(y) * width + x) * channels + c]; }
    uint32_t& Cover(int x, int y) { return cover[size_t(y) * width + x]; }

    // One Normal pixel with effective coverage f.
    void Normal(int x, int y, const uint32_t* layer, uint32_t f) {
        if (f == 0) return;
        uint64_t t = Cover(x, y);
        uint64_t h = t + P((255 - t) * f);
        uint64_t w = uint64_t(f) * 65536 / h;
        for (int c = 0; c < channels; ++c) {
            uint64_t u = At(x, y, c);
            At(x, y, c) = uint32_t((w * layer[c] + (65536 - w) * u + 32768) / 65536);
        }
        Cover(x, y) = uint32_t(h);
    }

    // Over white by the transparency, colour canvases only.
    void Flatten() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t a = Cover(x, y);
                if (a == 255) continue;
                for (int c = 0; c < channels; ++c) At(x, y, c) = P(uint64_t(a) * At(x, y, c) + 255ull * (255 - a));
            }
    }

    uint32_t Pixel(int x, int y) {
        if (channels == 1) return At(x, y, 0);
        return At(x, y, 0) << 16 | At(x, y, 1) << 8 | At(x, y, 2);  // red, green, blue
    }
};

}  // namespace layer_docs
