// The blending pass: one layer onto the composite, and the last step of a
// colour composite, its flattening over white.
#include <algorithm>
#include <cstring>

#include "blend/simd.h"
#include "common/dib.h"
#include "common/prefetch.h"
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
#if PSP_X86_LANES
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

    // Asks for what RowAt(y) reads for columns [x, x + count).  Inlined for
    // the reason PrefetchBytes is.
    [[gnu::always_inline]] void PrefetchRowAt(int32_t y, int32_t x, int32_t count) const {
        PrefetchBytes(DibRowFromTop(header, y) + x, count);
        if (mask == nullptr || y < reach.y0 || y >= reach.y0 + reach.rows) return;
        // Column c of the row is scaled by mask column reach.x1 + c - reach.x0.
        const int64_t from = std::max<int64_t>(x, reach.x0);
        const int64_t to = std::min<int64_t>(int64_t{x} + count, reach.x0 + reach.cols);
        if (from >= to) return;
        const uint8_t* maskRow = DibRowFromTop(mask, static_cast<int32_t>(reach.y1 + (y - reach.y0)));
        PrefetchBytes(maskRow + reach.x1 + (from - reach.x0), to - from);
    }
};

// About this many bytes of a layer row are blended or copied at a time, and
// before each piece the same columns of the next row are asked for.  Asked
// for all at once at the start of a row, the requests queue behind each
// other, and the row's first pieces still wait for theirs.
constexpr int32_t kPieceBytes = 1024;

// Row r of the layer's placement copied into the palette composite by
// CopyRowThroughCoverage, in pieces.  The copy goes layer by layer over the
// whole canvas, so the composite's next row is asked for as well.
void CopyIndexRow(BitmapInfoHeader* composite, BitmapInfoHeader* layer, const CoverageSource& coverage,
                  const Placement& p, int32_t r) {
    uint8_t* target = DibRowFromTop(composite, p.canvasY + r) + p.canvasX;
    const uint8_t* source = DibRowFromTop(layer, p.layerY + r) + p.layerX;
    const uint8_t* cover = coverage.RowAt(p.layerY + r) + p.layerX;
    const bool next = r + 1 < p.runHeight;
    const uint8_t* nextTarget = next ? DibRowFromTop(composite, p.canvasY + r + 1) + p.canvasX : nullptr;
    const uint8_t* nextSource = next ? DibRowFromTop(layer, p.layerY + r + 1) + p.layerX : nullptr;
    for (int32_t x = 0; x < p.runWidth; x += kPieceBytes) {
        const int32_t count = std::min(kPieceBytes, p.runWidth - x);
        if (next) {
            PrefetchBytes(nextTarget + x, count);
            PrefetchBytes(nextSource + x, count);
            coverage.PrefetchRowAt(p.layerY + r + 1, p.layerX + x, count);
        }
        CopyRowThroughCoverage(target + x, source + x, cover + x, count);
    }
}

// A layer's coverage with what it holds while it is read: the coverage
// bitmap locked, or the transparency and the mask locked and the row the
// mask's coverage rows are worked out in.
struct LayerCoverage {
    LockedBitmap bitmap;
    LockedBitmap mask;
    MemHandle rowBlock;
    CoverageSource source;
    bool present;  // false: the layer covers fully wherever it lies
};

void EndCoverage(LayerCoverage* c) {
    if (c->rowBlock != 0) {
        UnlockBlock(c->rowBlock);
        FreeBlock(c->rowBlock);
    }
    UnlockBitmap(c->mask);
    UnlockBitmap(c->bitmap);
    *c = LayerCoverage{};
}

// BlendLayer's coverage bitmap, 0 for none.
Status BeginWholeCoverage(MemHandle coverage, LayerCoverage* out) {
    *out = LayerCoverage{};
    if (coverage == 0) return kStatusOk;
    out->bitmap = LockBitmap(coverage);
    if (out->bitmap.header == nullptr) return kStatusInvalid;
    out->source = CoverageSource{out->bitmap.header, nullptr, MaskReach{}, nullptr, nullptr};
    out->present = true;
    return kStatusOk;
}

// BlendLayerThroughMask's coverage for anything but packed palette pixels:
// each row as ApplyLayerMask would have made it, worked out as the row is
// blended, so that the coverage is never made whole.  That spares a bitmap's
// worth of memory, its fresh pages and a pass over it.  The checks and
// statuses are ApplyLayerMask's.
Status BeginMaskedCoverage(MemHandle transparency, MemHandle mask, const Rect* imageRect, const Rect* maskRect,
                           const PixelTables* pt, LayerCoverage* out) {
    *out = LayerCoverage{};
    if (transparency == 0 || mask == 0 || pt == nullptr || pt->productTable == nullptr || imageRect == nullptr ||
        maskRect == nullptr) {
        return kStatusInvalid;
    }
    out->bitmap = LockBitmap(transparency);
    out->mask = LockBitmap(mask);
    if (out->bitmap.header == nullptr || out->mask.header == nullptr ||
        !MaskableTransparency(out->bitmap.header, out->mask.header)) {
        EndCoverage(out);
        return kStatusInvalid;
    }
    const MemHandle rowBlock = AllocBlock(kBlockMovable, DibStride(out->bitmap.header->width, 8));
    auto* row = rowBlock != 0 ? LockAs<uint8_t>(rowBlock) : nullptr;
    if (row == nullptr) {
        FreeBlock(rowBlock);
        EndCoverage(out);
        return kStatusNoMemory;
    }
    out->rowBlock = rowBlock;
    out->source = CoverageSource{out->bitmap.header, out->mask.header,
                                 ReachOfMask(out->bitmap.header, out->mask.header, imageRect, maskRect), row,
                                 pt->productTable};
    out->present = true;
    return kStatusOk;
}

// One layer's blend made ready to run over any rows of the canvas: the
// bitmaps it reads and writes locked, its placement worked out, its row
// routine chosen.  A row routine works on its one row alone, so the rows may
// be blended in any grouping and give the same bytes.
struct LayerBlend {
    LockedBitmap c;
    LockedBitmap t;
    LockedBitmap l;
    const CoverageSource* v;  // null for none
    Placement p;
    bool palette;        // the indices are copied instead
    RowRoutine routine;  // null, and not palette: nothing to blend
    uint32_t bytesPerPixel;
    uint8_t opacity;
    const BlendRangeTables* ranges;
    PixelTables* pt;
};

void EndLayerBlend(LayerBlend* b) {
    UnlockBitmap(b->l);
    UnlockBitmap(b->t);
    UnlockBitmap(b->c);
    *b = LayerBlend{};
}

// BlendLayer's checks and statuses, with the coverage bitmap locked or its
// rows worked out; v null for none.  On success the blend holds its locks
// until EndLayerBlend, on failure none.
Status BeginLayerBlend(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                       const CoverageSource* v, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                       const BlendRangeTables* ranges, PixelTables* pt, LayerBlend* b) {
    *b = LayerBlend{};
    if (composite == 0 || layerImage == 0 || imageRect == nullptr) return kStatusInvalid;

    // Decided before anything is locked: IsGreyDib takes its own lock.
    const int grey = IsGreyDib(composite);

    b->c = LockBitmap(composite);
    b->t = LockBitmap(compositeTransparency);
    b->l = LockBitmap(layerImage);
    auto fail = [&](Status status) {
        EndLayerBlend(b);
        return status;
    };
    if (b->c.header == nullptr || b->l.header == nullptr || (compositeTransparency != 0 && b->t.header == nullptr)) {
        return fail(kStatusInvalid);
    }
    const BitmapInfoHeader* coverage = v != nullptr ? v->header : nullptr;

    const uint32_t bits = b->c.header->bitCount;
    const bool palette = bits == 1 || bits == 4 || (bits == 8 && !grey);
    if (!palette && bits != 8 && bits != 24) return fail(kStatusInvalid);
    // Every bitmap is read with the composite's pixel size, and the byte
    // bitmaps one byte per pixel: whatever does not match would be read past
    // its end.
    if (b->l.header->bitCount != bits || (coverage != nullptr && coverage->bitCount != 8) ||
        (b->t.header != nullptr && !IsOneBytePerPixel(b->t.header, b->c.header->width, b->c.header->height))) {
        return fail(kStatusInvalid);
    }

    if (!PlaceLayer(b->c.header->width, b->c.header->height, b->l.header->width, b->l.header->height,
                    coverage != nullptr, coverage != nullptr ? coverage->width : 0,
                    coverage != nullptr ? coverage->height : 0, imageRect->left, imageRect->top, &b->p)) {
        return fail(kStatusInvalid);
    }
    b->v = v;
    if (b->p.runWidth <= 0 || b->p.runHeight <= 0) return kStatusOk;
    if (palette) {
        b->palette = true;
        return kStatusOk;
    }

    b->bytesPerPixel = bits == 24 ? 3 : 1;
    RowRoutine routine = SelectRowRoutine(blendMode, b->bytesPerPixel);
    // A mode with no routine for this kind of composite leaves the layer out;
    // the rest of the picture still shows.
    if (routine == nullptr) return kStatusOk;
    if (pt == nullptr || pt->productTable == nullptr) return fail(kStatusInvalid);
    b->routine = routine;
    b->opacity = opacity;
    b->ranges = ranges;
    b->pt = pt;
    return kStatusOk;
}

// The layer's rows that fall on canvas rows [top, bottom), each in pieces: a
// row routine works on each pixel by itself, so pieces of a row give the
// bytes the whole row gives.  compositeFromMemory: the composite's rows are
// asked for ahead too, as for the first layer of a band, which meets them
// before any other; the other layers find them in the cache.
void BlendRowsOfBand(const LayerBlend& b, int64_t top, int64_t bottom, bool compositeFromMemory) {
    if (b.routine == nullptr) return;
    const Placement& p = b.p;
    const int64_t first = std::max<int64_t>(0, top - p.canvasY);
    const int64_t end = std::min<int64_t>(p.runHeight, bottom - p.canvasY);
    const int32_t bpp = static_cast<int32_t>(b.bytesPerPixel);
    // Whole groups of sixteen pixels, which the vector paths take.
    const int32_t piece = std::max<int32_t>(16, kPieceBytes / bpp / 16 * 16);
    BlendRowContext ctx;
    for (int32_t r = static_cast<int32_t>(first); r < end; ++r) {
        uint8_t* compositeRow = DibRowFromTop(b.c.header, p.canvasY + r) + int64_t{p.canvasX} * bpp;
        uint8_t* transparencyRow =
            b.t.header != nullptr ? DibRowFromTop(b.t.header, p.canvasY + r) + p.canvasX : nullptr;
        const uint8_t* layerRow = DibRowFromTop(b.l.header, p.layerY + r) + int64_t{p.layerX} * bpp;
        const uint8_t* coverageRow = b.v != nullptr ? b.v->RowAt(p.layerY + r) + p.layerX : nullptr;
        const bool next = r + 1 < p.runHeight;
        const uint8_t* nextLayerRow = next ? DibRowFromTop(b.l.header, p.layerY + r + 1) + int64_t{p.layerX} * bpp
                                           : nullptr;
        const bool nextComposite = compositeFromMemory && r + 1 < end;
        const uint8_t* nextCompositeRow =
            nextComposite ? DibRowFromTop(b.c.header, p.canvasY + r + 1) + int64_t{p.canvasX} * bpp : nullptr;
        const uint8_t* nextTransparencyRow = nextComposite && b.t.header != nullptr
                                                 ? DibRowFromTop(b.t.header, p.canvasY + r + 1) + p.canvasX
                                                 : nullptr;
        for (int32_t x = 0; x < p.runWidth; x += piece) {
            const int32_t count = std::min(piece, p.runWidth - x);
            if (next) {
                PrefetchBytes(nextLayerRow + int64_t{x} * bpp, int64_t{count} * bpp);
                if (b.v != nullptr) b.v->PrefetchRowAt(p.layerY + r + 1, p.layerX + x, count);
            }
            if (nextComposite) {
                PrefetchBytes(nextCompositeRow + int64_t{x} * bpp, int64_t{count} * bpp);
                if (nextTransparencyRow != nullptr) PrefetchBytes(nextTransparencyRow + x, count);
            }
            FillRowContext(&ctx, compositeRow + int64_t{x} * bpp, transparencyRow ? transparencyRow + x : nullptr,
                           layerRow + int64_t{x} * bpp, coverageRow ? coverageRow + x : nullptr, count, b.opacity,
                           b.ranges, p.layerX + x, p.layerY + r);
            b.routine(&ctx, b.pt);
        }
    }
}

// The palette composite's copy: the layer's indices wherever it covers.
void CopyLayerIndices(const LayerBlend& b) {
    const Placement& p = b.p;
    if (b.v != nullptr && b.v->mask != nullptr) {
        // Only reached at 8 bits (BlendLayerThroughMask).
        for (int32_t r = 0; r < p.runHeight; ++r) CopyIndexRow(b.c.header, b.l.header, *b.v, p, r);
    } else {
        CopyThroughCoverageByteRows(b.c.header, b.l.header, b.v != nullptr ? b.v->header : nullptr, p);
    }
}

bool IsPackedPaletteDib(MemHandle dib) {
    auto* h = dib != 0 ? LockAs<BitmapInfoHeader>(dib) : nullptr;
    if (h == nullptr) return false;
    const bool packed = h->bitCount == 1 || h->bitCount == 4;
    UnlockBlock(dib);
    return packed;
}

// Whether the composite's pixels are mixed rather than copied: grey or
// colour.
bool IsMixedDib(MemHandle dib) {
    const int grey = IsGreyDib(dib);
    auto* h = dib != 0 ? LockAs<BitmapInfoHeader>(dib) : nullptr;
    if (h == nullptr) return false;
    const bool mixed = h->bitCount == 24 || (h->bitCount == 8 && grey != 0);
    UnlockBlock(dib);
    return mixed;
}

// A layer made ready: its coverage source and its blend.
struct ReadyLayer {
    LayerCoverage coverage;
    LayerBlend blend;
};

// BlendLayer (mask 0: coverage is its coverage bitmap) or, for anything but
// packed palette pixels, BlendLayerThroughMask (coverage is the transparency
// the mask scales) made ready, with their checks and statuses.  On success
// the layer holds its locks until EndLayer, on failure none.
Status BeginLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage, MemHandle coverage,
                  MemHandle mask, uint8_t opacity, uint8_t blendMode, const Rect* imageRect, const Rect* maskRect,
                  const BlendRangeTables* ranges, PixelTables* pt, ReadyLayer* out) {
    Status status;
    if (mask != 0) {
        status = BeginMaskedCoverage(coverage, mask, imageRect, maskRect, pt, &out->coverage);
    } else {
        if (composite == 0 || layerImage == 0 || imageRect == nullptr) return kStatusInvalid;
        status = BeginWholeCoverage(coverage, &out->coverage);
    }
    if (status != kStatusOk) return status;
    status = BeginLayerBlend(composite, compositeTransparency, layerImage,
                             out->coverage.present ? &out->coverage.source : nullptr, opacity, blendMode, imageRect,
                             ranges, pt, &out->blend);
    if (status != kStatusOk) EndCoverage(&out->coverage);
    return status;
}

void EndLayer(ReadyLayer* layer) {
    EndLayerBlend(&layer->blend);
    EndCoverage(&layer->coverage);
}

// A ready layer over the whole canvas, copied or blended.
void BlendWholeLayer(const ReadyLayer& layer) {
    const LayerBlend& b = layer.blend;
    if (b.palette) CopyLayerIndices(b);
    else BlendRowsOfBand(b, 0, b.c.header->height, true);
}

Status BlendLayerInTurn(const LayerToBlend& layer, MemHandle composite, MemHandle compositeTransparency,
                        PixelTables* pt) {
    if (layer.mask != 0) {
        return BlendLayerThroughMask(composite, compositeTransparency, layer.image, layer.transparency, layer.mask,
                                     layer.opacity, layer.blendMode, &layer.imageRect, &layer.maskRect,
                                     &layer.ranges, pt);
    }
    return BlendLayer(composite, compositeTransparency, layer.image, layer.transparency, layer.opacity,
                      layer.blendMode, &layer.imageRect, &layer.ranges, pt);
}

// Canvas rows per band: the composite's rows of a band and their
// transparency stay in the processor's cache while every layer is blended
// into them, instead of coming from memory and going back once per layer.
constexpr uint64_t kBandBytes = 256 * 1024;

int64_t DefaultBandRows(const BitmapInfoHeader* composite, const BitmapInfoHeader* transparency) {
    uint64_t rowBytes = DibStride(composite->width, composite->bitCount);
    if (transparency != nullptr) rowBytes += DibStride(transparency->width, transparency->bitCount);
    return std::max<int64_t>(1, static_cast<int64_t>(kBandBytes / std::max<uint64_t>(rowBytes, 1)));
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
    const CoverageSource rows{coverage, nullptr, MaskReach{}, nullptr, nullptr};
    for (int32_t r = 0; r < p.runHeight; ++r) CopyIndexRow(composite, layer, rows, p, r);
}

Status BlendLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                  MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                  const BlendRangeTables* ranges, PixelTables* pt) {
    ReadyLayer layer;
    const Status status = BeginLayer(composite, compositeTransparency, layerImage, coverage, 0, opacity, blendMode,
                                     imageRect, nullptr, ranges, pt, &layer);
    if (status != kStatusOk) return status;
    BlendWholeLayer(layer);
    EndLayer(&layer);
    return kStatusOk;
}

Status BlendLayerThroughMask(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                             MemHandle transparency, MemHandle mask, uint8_t opacity, uint8_t blendMode,
                             const Rect* imageRect, const Rect* maskRect, const BlendRangeTables* ranges,
                             PixelTables* pt) {
    // Packed palette pixels are copied the plain way, from a whole coverage.
    if (IsPackedPaletteDib(composite)) {
        MemHandle coverage = 0;
        Status status = ApplyLayerMask(transparency, mask, &coverage, imageRect, maskRect, pt);
        if (status != kStatusOk) return status;
        status = BlendLayer(composite, compositeTransparency, layerImage, coverage, opacity, blendMode, imageRect,
                            ranges, pt);
        FreeBlock(coverage);
        return status;
    }
    // Without a mask there is nothing to scale: refused, as ApplyLayerMask
    // refuses it.
    if (mask == 0) return kStatusInvalid;
    ReadyLayer layer;
    const Status status = BeginLayer(composite, compositeTransparency, layerImage, transparency, mask, opacity,
                                     blendMode, imageRect, maskRect, ranges, pt, &layer);
    if (status != kStatusOk) return status;
    BlendWholeLayer(layer);
    EndLayer(&layer);
    return kStatusOk;
}

Status BlendLayersInBands(const LayerToBlend* layers, uint32_t count, MemHandle composite,
                          MemHandle compositeTransparency, int32_t bandRows, PixelTables* pt) {
    if (count == 0) return kStatusOk;
    if (layers == nullptr) return kStatusInvalid;
    // Palette composites copy indices, and packed ones need a whole coverage;
    // they, and a lack of room for the records below, go layer after layer.
    MemHandle block = IsMixedDib(composite) ? AllocBlock(kBlockMovable, uint64_t{count} * sizeof(ReadyLayer)) : 0;
    auto* ready = block != 0 ? LockAs<ReadyLayer>(block) : nullptr;
    if (ready == nullptr) {
        FreeBlock(block);
        Status status = kStatusOk;
        for (uint32_t i = 0; i < count && status == kStatusOk; ++i) {
            status = BlendLayerInTurn(layers[i], composite, compositeTransparency, pt);
        }
        return status;
    }
    // Every layer is made ready before any is blended, in order, so that a
    // refusal gives the status the first refused layer gives.  What the
    // composite then holds is not defined: the caller lets it go.
    Status status = kStatusOk;
    uint32_t begun = 0;
    for (; begun < count; ++begun) {
        const LayerToBlend& layer = layers[begun];
        status = BeginLayer(composite, compositeTransparency, layer.image, layer.transparency, layer.mask,
                            layer.opacity, layer.blendMode, &layer.imageRect, &layer.maskRect, &layer.ranges, pt,
                            &ready[begun]);
        if (status != kStatusOk) break;
    }
    if (status == kStatusOk) {
        // Every layer holds the composite locked, the first one among them.
        const BitmapInfoHeader* canvas = ready[0].blend.c.header;
        const int64_t rows = bandRows > 0 ? bandRows : DefaultBandRows(canvas, ready[0].blend.t.header);
        for (int64_t top = 0; top < canvas->height; top += rows) {
            for (uint32_t i = 0; i < count; ++i) BlendRowsOfBand(ready[i].blend, top, top + rows, i == 0);
        }
    }
    for (uint32_t i = 0; i < begun; ++i) EndLayer(&ready[i]);
    UnlockBlock(block);
    FreeBlock(block);
    return status;
}

Status FlattenOverWhite(MemHandle composite, MemHandle compositeTransparency, const PixelTables* pt) {
    if (composite == 0 || compositeTransparency == 0 || pt == nullptr || pt->productTable == nullptr) {
        return kStatusInvalid;
    }
    LockedBitmap c = LockBitmap(composite);
    LockedBitmap t = LockBitmap(compositeTransparency);
    Status status = kStatusInvalid;
    if (c.header != nullptr && t.header != nullptr && c.header->bitCount == 24 &&
        IsOneBytePerPixel(t.header, c.header->width, c.header->height)) {
        const uint8_t* product = pt->productTable;
        for (int32_t y = 0; y < c.header->height; ++y) {
            uint8_t* pixel = DibRowFromTop(c.header, y);
            const uint8_t* cover = DibRowFromTop(t.header, y);
            const int32_t width = c.header->width;
            if (y + 1 < c.header->height) PrefetchBytes(DibRowFromTop(t.header, y + 1), width);
            for (int32_t x = 0; x < width;) {
                const uint32_t a = cover[x];
                if (a == 255) {
                    // Opaque pixels keep their colour; most of a row is a run of them.
                    x += blend_simd::RunLength(cover + x, width - x, 255);
                    continue;
                }
                if (a == 0) {
                    // A clear pixel becomes white, P(255 * 255); so does a run of them, at once.
                    const int32_t run = blend_simd::RunLength(cover + x, width - x, 0);
                    std::memset(pixel + int64_t{x} * 3, 255, static_cast<size_t>(run) * 3);
                    x += run;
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
