// The blending pass: one layer onto the composite, and the last step of a
// colour composite, its flattening over white.
#include "blend/simd.h"
#include "common/dib.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"

namespace {

// One bitmap locked for the length of a pass.
struct LockedBitmap {
    MemHandle handle;
    BitmapInfoHeader* header;
};

LockedBitmap LockBitmap(MemHandle handle) {
    LockedBitmap b{handle, nullptr};
    if (handle != 0) b.header = LockAs<BitmapInfoHeader>(handle);
    return b;
}

void UnlockBitmap(const LockedBitmap& b) {
    if (b.header != nullptr) UnlockBlock(b.handle);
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

namespace {

// One row of CopyThroughCoverageByteRows.
void CopyRowThroughCoverage(uint8_t* target, const uint8_t* source, const uint8_t* cover, int32_t count) {
    int32_t k = 0;
#if defined(__SSE2__)
    // The rows of three different blocks never overlap, but the compiler
    // cannot know it and keeps to single bytes: sixteen at a time here.
    const __m128i zero = _mm_setzero_si128();
    // Where the layer is clear throughout, neither its indices nor the
    // composite's are touched, which spares the memory traffic of most of a
    // layer's surroundings.
    for (; k + 16 <= count; k += 16) {
        const __m128i clear = _mm_cmpeq_epi8(blend_detail::Load16(cover + k), zero);
        const int clearBits = _mm_movemask_epi8(clear);
        if (clearBits == 0xFFFF) continue;
        const __m128i theirs = blend_detail::Load16(source + k);
        if (clearBits == 0) {
            blend_detail::Store16(target + k, theirs);
            continue;
        }
        const __m128i mine = blend_detail::Load16(target + k);
        blend_detail::Store16(target + k, _mm_or_si128(_mm_and_si128(clear, mine), _mm_andnot_si128(clear, theirs)));
    }
#endif
    for (; k < count; ++k) target[k] = cover[k] != 0 ? source[k] : target[k];
}

}  // namespace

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
        CopyRowThroughCoverage(DibRowFromTop(composite, p.canvasY + r) + p.canvasX,
                               DibRowFromTop(layer, p.layerY + r) + p.layerX,
                               DibRowFromTop(coverage, p.layerY + r) + p.layerX, p.runWidth);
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

namespace {

// Where a layer's coverage rows come from: a whole coverage bitmap, or the
// layer's transparency scaled by its user mask a row at a time into row.
struct CoverageSource {
    BitmapInfoHeader* header;  // the coverage bitmap, or the transparency the mask scales
    BitmapInfoHeader* mask;    // null for a whole coverage bitmap
    MaskReach reach;
    uint8_t* row;
    const uint8_t* product;

    // The coverage bytes of top-down row y, from column 0.
    const uint8_t* RowAt(int32_t y) const {
        if (mask == nullptr) return DibRowFromTop(header, y);
        MaskedCoverageRow(row, header, mask, reach, y, product);
        return row;
    }
};

// BlendLayer with the coverage bitmap locked, or its rows worked out; v null
// for none.  A palette composite of fewer than 8 bits needs the coverage as
// a whole bitmap.
Status BlendLayerFrom(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                      const CoverageSource* v, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                      const BlendRangeTables* ranges, ProcBlock* pb) {
    if (composite == 0 || layerImage == 0 || imageRect == nullptr) return kStatusInvalid;

    // Decided before anything is locked: IsGreyDib takes its own lock.
    const int grey = IsGreyDib(composite);

    LockedBitmap c = LockBitmap(composite);
    LockedBitmap t = LockBitmap(compositeTransparency);
    LockedBitmap l = LockBitmap(layerImage);
    auto finish = [&](Status status) {
        UnlockBitmap(l);
        UnlockBitmap(t);
        UnlockBitmap(c);
        return status;
    };
    if (c.header == nullptr || l.header == nullptr || (compositeTransparency != 0 && t.header == nullptr)) {
        return finish(kStatusInvalid);
    }
    const BitmapInfoHeader* coverage = v != nullptr ? v->header : nullptr;

    const uint32_t bits = c.header->bitCount;
    const bool palette = bits == 1 || bits == 4 || (bits == 8 && !grey);
    if (!palette && bits != 8 && bits != 24) return finish(kStatusInvalid);
    // Every bitmap is read with the composite's pixel size, and the byte
    // bitmaps one byte per pixel: whatever does not match would be read past
    // its end.
    if (l.header->bitCount != bits || (coverage != nullptr && coverage->bitCount != 8) ||
        (t.header != nullptr && !IsOneBytePerPixel(t.header, c.header->width, c.header->height))) {
        return finish(kStatusInvalid);
    }

    Placement p;
    if (!PlaceLayer(c.header->width, c.header->height, l.header->width, l.header->height, coverage != nullptr,
                    coverage != nullptr ? coverage->width : 0, coverage != nullptr ? coverage->height : 0,
                    imageRect->left, imageRect->top, &p)) {
        return finish(kStatusInvalid);
    }
    if (p.runWidth <= 0 || p.runHeight <= 0) return finish(kStatusOk);

    if (palette) {
        if (v != nullptr && v->mask != nullptr) {
            // Only reached at 8 bits (BlendLayerThroughMask).
            for (int32_t r = 0; r < p.runHeight; ++r) {
                CopyRowThroughCoverage(DibRowFromTop(c.header, p.canvasY + r) + p.canvasX,
                                       DibRowFromTop(l.header, p.layerY + r) + p.layerX,
                                       v->RowAt(p.layerY + r) + p.layerX, p.runWidth);
            }
        } else {
            CopyThroughCoverageByteRows(c.header, l.header, v != nullptr ? v->header : nullptr, p);
        }
        return finish(kStatusOk);
    }

    const uint32_t bytesPerPixel = bits == 24 ? 3 : 1;
    RowRoutine routine = SelectRowRoutine(blendMode, bytesPerPixel);
    // A mode with no routine for this kind of composite leaves the layer out;
    // the rest of the picture still shows.
    if (routine == nullptr) return finish(kStatusOk);
    if (pb == nullptr || pb->productTable == nullptr) return finish(kStatusInvalid);

    BlendRowContext ctx;
    for (int32_t r = 0; r < p.runHeight; ++r) {
        uint8_t* compositeRow = DibRowFromTop(c.header, p.canvasY + r) + uint64_t(p.canvasX) * bytesPerPixel;
        uint8_t* transparencyRow = t.header != nullptr ? DibRowFromTop(t.header, p.canvasY + r) + p.canvasX : nullptr;
        const uint8_t* layerRow = DibRowFromTop(l.header, p.layerY + r) + uint64_t(p.layerX) * bytesPerPixel;
        const uint8_t* coverageRow = v != nullptr ? v->RowAt(p.layerY + r) + p.layerX : nullptr;
        FillRowContext(&ctx, compositeRow, transparencyRow, layerRow, coverageRow, p.runWidth, opacity, ranges,
                       p.layerX, p.layerY + r);
        routine(&ctx, pb);
    }
    return finish(kStatusOk);
}

bool IsPackedPaletteDib(MemHandle dib) {
    auto* h = dib != 0 ? LockAs<BitmapInfoHeader>(dib) : nullptr;
    if (h == nullptr) return false;
    const bool packed = h->bitCount == 1 || h->bitCount == 4;
    UnlockBlock(dib);
    return packed;
}

}  // namespace

Status BlendLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                  MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                  const BlendRangeTables* ranges, ProcBlock* pb) {
    if (composite == 0 || layerImage == 0 || imageRect == nullptr) return kStatusInvalid;
    if (coverage == 0) {
        return BlendLayerFrom(composite, compositeTransparency, layerImage, nullptr, opacity, blendMode, imageRect,
                              ranges, pb);
    }
    LockedBitmap v = LockBitmap(coverage);
    if (v.header == nullptr) return kStatusInvalid;
    const CoverageSource source{v.header, nullptr, MaskReach{}, nullptr, nullptr};
    const Status status = BlendLayerFrom(composite, compositeTransparency, layerImage, &source, opacity, blendMode,
                                         imageRect, ranges, pb);
    UnlockBitmap(v);
    return status;
}

Status BlendLayerThroughMask(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                             MemHandle transparency, MemHandle mask, uint8_t opacity, uint8_t blendMode,
                             const Rect* imageRect, const Rect* maskRect, const BlendRangeTables* ranges,
                             ProcBlock* pb) {
    // Packed palette pixels are copied the plain way, from a whole coverage.
    if (IsPackedPaletteDib(composite)) {
        MemHandle coverage = 0;
        Status status = ApplyLayerMask(transparency, mask, &coverage, imageRect, maskRect, pb);
        if (status != kStatusOk) return status;
        status = BlendLayer(composite, compositeTransparency, layerImage, coverage, opacity, blendMode, imageRect,
                            ranges, pb);
        FreeBlock(coverage);
        return status;
    }
    // Everything else takes each coverage row as ApplyLayerMask would have
    // made it, worked out as the row is blended: the coverage is never made
    // whole, which spares a bitmap's worth of memory, its fresh pages and a
    // pass over it.  The checks and statuses are those of the two steps.
    if (transparency == 0 || mask == 0 || pb == nullptr || pb->productTable == nullptr || imageRect == nullptr ||
        maskRect == nullptr) {
        return kStatusInvalid;
    }
    LockedBitmap t = LockBitmap(transparency);
    LockedBitmap m = LockBitmap(mask);
    auto finish = [&](Status status) {
        UnlockBitmap(m);
        UnlockBitmap(t);
        return status;
    };
    if (t.header == nullptr || m.header == nullptr || !MaskableTransparency(t.header, m.header)) {
        return finish(kStatusInvalid);
    }
    MemHandle rowBlock = AllocBlock(kBlockMovable, DibStride(t.header->width, 8));
    auto* row = rowBlock != 0 ? LockAs<uint8_t>(rowBlock) : nullptr;
    if (row == nullptr) {
        FreeBlock(rowBlock);
        return finish(kStatusNoMemory);
    }
    const CoverageSource source{t.header, m.header, ReachOfMask(t.header, m.header, imageRect, maskRect), row,
                                pb->productTable};
    const Status status = BlendLayerFrom(composite, compositeTransparency, layerImage, &source, opacity, blendMode,
                                         imageRect, ranges, pb);
    UnlockBlock(rowBlock);
    FreeBlock(rowBlock);
    return finish(status);
}

Status FlattenOverWhite(MemHandle composite, MemHandle compositeTransparency, const ProcBlock* pb) {
    if (composite == 0 || compositeTransparency == 0 || pb == nullptr || pb->productTable == nullptr) {
        return kStatusInvalid;
    }
    LockedBitmap c = LockBitmap(composite);
    LockedBitmap t = LockBitmap(compositeTransparency);
    Status status = kStatusInvalid;
    if (c.header != nullptr && t.header != nullptr && c.header->bitCount == 24 &&
        IsOneBytePerPixel(t.header, c.header->width, c.header->height)) {
        const uint8_t* product = pb->productTable;
        for (int32_t y = 0; y < c.header->height; ++y) {
            uint8_t* pixel = DibRowFromTop(c.header, y);
            const uint8_t* cover = DibRowFromTop(t.header, y);
            const int32_t width = c.header->width;
            for (int32_t x = 0; x < width;) {
                const uint32_t a = cover[x];
                if (a == 255) {
                    // Opaque pixels keep their colour; most of a row is a run of them.
                    x += blend_simd::RunLength(cover + x, width - x, 255);
                    continue;
                }
                uint8_t* p = pixel + int64_t{x} * 3;
                const uint32_t white = 255 * (255 - a);
                p[0] = product[a * p[0] + white];
                p[1] = product[a * p[1] + white];
                p[2] = product[a * p[2] + white];
                ++x;
            }
        }
        status = kStatusOk;
    }
    UnlockBitmap(t);
    UnlockBitmap(c);
    return status;
}
