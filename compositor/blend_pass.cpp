// The blending pass: one layer onto the composite, and the last step of a
// colour composite, its flattening over white.
#include <algorithm>

#include "common/dib.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"

namespace {

LockedBitmap LockBitmap(MemHandle handle) {
    LockedBitmap b{handle, nullptr};
    if (handle != 0) b.header = LockAs<BitmapInfoHeader>(handle);
    return b;
}

void UnlockBitmap(LockedBitmap* b) {
    if (b->header != nullptr) UnlockBlock(b->handle);
    b->header = nullptr;
}

bool IsOneBytePerPixel(const BitmapInfoHeader* h, int32_t width, int32_t height) {
    return h->bitCount == 8 && h->width == width && h->height == height;
}

uint32_t PackedPixel(const uint8_t* row, uint32_t bits, int64_t x) {
    if (bits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    if (bits == 4) return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    return row[x];
}

void SetPackedPixel(uint8_t* row, uint32_t bits, int64_t x, uint32_t v) {
    if (bits == 1) {
        uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(v ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
    } else if (bits == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
    } else {
        row[x] = static_cast<uint8_t>(v);
    }
}

}  // namespace

// Palette composites take the layer's indices wherever the layer covers the
// pixel at all; nothing is mixed.
void CopyThroughCoverage(BitmapInfoHeader* composite, BitmapInfoHeader* layer, BitmapInfoHeader* coverage,
                         const Placement& p) {
    const uint32_t bits = composite->bitCount;
    for (int32_t r = 0; r < p.runHeight; ++r) {
        uint8_t* target = DibRowFromTop(composite, p.canvasY + r);
        const uint8_t* source = DibRowFromTop(layer, p.layerY + r);
        const uint8_t* cover = coverage != nullptr ? DibRowFromTop(coverage, p.layerY + r) + p.layerX : nullptr;
        if (bits == 8 && cover == nullptr) {
            for (int32_t k = 0; k < p.runWidth; ++k) target[p.canvasX + k] = source[p.layerX + k];
            continue;
        }
        for (int32_t k = 0; k < p.runWidth; ++k) {
            if (cover != nullptr && cover[k] == 0) continue;
            SetPackedPixel(target, bits, int64_t(p.canvasX) + k, PackedPixel(source, bits, int64_t(p.layerX) + k));
        }
    }
}

// An index is a whole byte at 8 bits: each pixel takes the layer's byte or
// keeps its own, chosen without a branch, so that the loop can run over
// several pixels at once.  Other depths go the plain way.
void CopyThroughCoverageByteRows(BitmapInfoHeader* composite, BitmapInfoHeader* layer, BitmapInfoHeader* coverage,
                                 const Placement& p) {
    if (composite->bitCount != 8 || coverage == nullptr) {
        CopyThroughCoverage(composite, layer, coverage, p);
        return;
    }
    for (int32_t r = 0; r < p.runHeight; ++r) {
        uint8_t* target = DibRowFromTop(composite, p.canvasY + r) + p.canvasX;
        const uint8_t* source = DibRowFromTop(layer, p.layerY + r) + p.layerX;
        const uint8_t* cover = DibRowFromTop(coverage, p.layerY + r) + p.layerX;
        for (int32_t k = 0; k < p.runWidth; ++k) target[k] = cover[k] != 0 ? source[k] : target[k];
    }
}

void FillRowContext(BlendRowContext* ctx, uint8_t* compositeRow, uint8_t* compositeTransparencyRow,
                    const uint8_t* layerRow, const uint8_t* coverageRow, int32_t pixelCount, uint32_t opacity,
                    const BlendRangeTables* rangeTables, int32_t layerX, int32_t layerY) {
    ctx->compositeRow = compositeRow;
    ctx->compositeTransparencyRow = compositeTransparencyRow;
    ctx->layerRow = layerRow;
    ctx->coverageRow = coverageRow;
    ctx->pixelCount = pixelCount;
    ctx->opacity = opacity;
    ctx->rangeTables = rangeTables;
    ctx->layerX = layerX;
    ctx->layerY = layerY;
}

// Nothing of a layer whose blend has been set up is drawn yet: only its
// bitmaps are locked and its placement worked out, so that a driver can check
// every layer before it draws any.
Status BeginLayerBlend(LayerBlend* blend, MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                       MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                       const BlendRangeTables* ranges, const ProcBlock* pb) {
    *blend = LayerBlend{};
    if (composite == 0 || layerImage == 0 || imageRect == nullptr) return kStatusInvalid;

    // Decided before anything is locked: IsGreyDib takes its own lock.
    const int grey = IsGreyDib(composite);

    blend->composite = LockBitmap(composite);
    blend->transparency = LockBitmap(compositeTransparency);
    blend->layer = LockBitmap(layerImage);
    blend->coverage = LockBitmap(coverage);
    // Every way out below that draws nothing leaves nothing locked.
    auto nothingToDraw = [&](Status status) {
        EndLayerBlend(blend);
        return status;
    };
    const BitmapInfoHeader* c = blend->composite.header;
    const BitmapInfoHeader* t = blend->transparency.header;
    const BitmapInfoHeader* l = blend->layer.header;
    const BitmapInfoHeader* v = blend->coverage.header;
    if (c == nullptr || l == nullptr || (compositeTransparency != 0 && t == nullptr) ||
        (coverage != 0 && v == nullptr)) {
        return nothingToDraw(kStatusInvalid);
    }

    const uint32_t bits = c->bitCount;
    blend->palette = bits == 1 || bits == 4 || (bits == 8 && !grey);
    if (!blend->palette && bits != 8 && bits != 24) return nothingToDraw(kStatusInvalid);
    // Every bitmap is read with the composite's pixel size, and the byte
    // bitmaps one byte per pixel: whatever does not match would be read past
    // its end.
    if (l->bitCount != bits || (v != nullptr && v->bitCount != 8) ||
        (t != nullptr && !IsOneBytePerPixel(t, c->width, c->height))) {
        return nothingToDraw(kStatusInvalid);
    }

    if (!PlaceLayer(c->width, c->height, l->width, l->height, v != nullptr, v != nullptr ? v->width : 0,
                    v != nullptr ? v->height : 0, imageRect->left, imageRect->top, &blend->placement)) {
        return nothingToDraw(kStatusInvalid);
    }
    if (blend->placement.runWidth <= 0 || blend->placement.runHeight <= 0) return nothingToDraw(kStatusOk);
    if (blend->palette) {
        blend->draws = true;
        return kStatusOk;
    }

    blend->bytesPerPixel = bits == 24 ? 3 : 1;
    blend->routine = SelectRowRoutine(blendMode, blend->bytesPerPixel);
    // A mode with no routine for this kind of composite leaves the layer out;
    // the rest of the picture still shows.
    if (blend->routine == nullptr) return nothingToDraw(kStatusOk);
    if (pb == nullptr || pb->productTable == nullptr) return nothingToDraw(kStatusInvalid);
    blend->opacity = opacity;
    blend->ranges = ranges;
    blend->draws = true;
    return kStatusOk;
}

void EndLayerBlend(LayerBlend* blend) {
    UnlockBitmap(&blend->coverage);
    UnlockBitmap(&blend->layer);
    UnlockBitmap(&blend->transparency);
    UnlockBitmap(&blend->composite);
    blend->draws = false;
}

// The part of a placement that falls on canvas rows firstRow .. endRow - 1;
// its run height is 0 or less when none of it does.
Placement PlacementWithinRows(const Placement& p, int32_t firstRow, int32_t endRow) {
    Placement within = p;
    const int64_t top = std::max<int64_t>(p.canvasY, firstRow);
    const int64_t bottom = std::min<int64_t>(int64_t{p.canvasY} + p.runHeight, endRow);
    within.canvasY = static_cast<int32_t>(top);
    within.layerY = static_cast<int32_t>(p.layerY + (top - p.canvasY));
    within.runHeight = static_cast<int32_t>(std::max<int64_t>(bottom - top, 0));
    return within;
}

void BlendLayerRows(const LayerBlend* blend, int32_t firstRow, int32_t endRow, const ProcBlock* pb) {
    if (!blend->draws) return;
    const Placement p = PlacementWithinRows(blend->placement, firstRow, endRow);
    if (p.runHeight <= 0) return;
    BitmapInfoHeader* c = blend->composite.header;
    BitmapInfoHeader* t = blend->transparency.header;
    BitmapInfoHeader* l = blend->layer.header;
    BitmapInfoHeader* v = blend->coverage.header;
    if (blend->palette) {
        CopyThroughCoverageByteRows(c, l, v, p);
        return;
    }
    const uint32_t bytesPerPixel = blend->bytesPerPixel;
    BlendRowContext ctx;
    for (int32_t r = 0; r < p.runHeight; ++r) {
        uint8_t* compositeRow = DibRowFromTop(c, p.canvasY + r) + uint64_t(p.canvasX) * bytesPerPixel;
        uint8_t* transparencyRow = t != nullptr ? DibRowFromTop(t, p.canvasY + r) + p.canvasX : nullptr;
        const uint8_t* layerRow = DibRowFromTop(l, p.layerY + r) + uint64_t(p.layerX) * bytesPerPixel;
        const uint8_t* coverageRow = v != nullptr ? DibRowFromTop(v, p.layerY + r) + p.layerX : nullptr;
        FillRowContext(&ctx, compositeRow, transparencyRow, layerRow, coverageRow, p.runWidth, blend->opacity,
                       blend->ranges, p.layerX, p.layerY + r);
        blend->routine(&ctx, pb);
    }
}

Status BlendLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                  MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                  const BlendRangeTables* ranges, ProcBlock* pb) {
    LayerBlend blend;
    Status status = BeginLayerBlend(&blend, composite, compositeTransparency, layerImage, coverage, opacity,
                                    blendMode, imageRect, ranges, pb);
    if (status != kStatusOk) return status;
    if (blend.draws) BlendLayerRows(&blend, 0, blend.composite.header->height, pb);
    EndLayerBlend(&blend);
    return kStatusOk;
}

bool CanFlattenOverWhite(const BitmapInfoHeader* composite, const BitmapInfoHeader* transparency,
                         const ProcBlock* pb) {
    return composite != nullptr && transparency != nullptr && pb != nullptr && pb->productTable != nullptr &&
           composite->bitCount == 24 && IsOneBytePerPixel(transparency, composite->width, composite->height);
}

void FlattenRowsOverWhite(BitmapInfoHeader* composite, BitmapInfoHeader* transparency, int32_t firstRow,
                          int32_t endRow, const ProcBlock* pb) {
    const uint8_t* product = pb->productTable;
    for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, composite->height); ++y) {
        uint8_t* pixel = DibRowFromTop(composite, y);
        const uint8_t* cover = DibRowFromTop(transparency, y);
        for (int32_t x = 0; x < composite->width; ++x, pixel += 3) {
            const uint32_t a = cover[x];
            if (a == 255) continue;
            const uint32_t white = 255 * (255 - a);
            pixel[0] = product[a * pixel[0] + white];
            pixel[1] = product[a * pixel[1] + white];
            pixel[2] = product[a * pixel[2] + white];
        }
    }
}

Status FlattenOverWhite(MemHandle composite, MemHandle compositeTransparency, const ProcBlock* pb) {
    if (composite == 0 || compositeTransparency == 0 || pb == nullptr || pb->productTable == nullptr) {
        return kStatusInvalid;
    }
    LockedBitmap c = LockBitmap(composite);
    LockedBitmap t = LockBitmap(compositeTransparency);
    Status status = kStatusInvalid;
    if (CanFlattenOverWhite(c.header, t.header, pb)) {
        FlattenRowsOverWhite(c.header, t.header, 0, c.header->height, pb);
        status = kStatusOk;
    }
    UnlockBitmap(&t);
    UnlockBitmap(&c);
    return status;
}
