// The render driver: from a read document to the one bitmap the host gets.
#include "compositor/render.h"

#include <cstring>

#include "blend/simd.h"
#include "common/dib.h"
#include "common/prefetch.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/groups.h"
#include "reader/block_readers.h"

namespace {

constexpr uint16_t kFirstMajorVersionComposingLoneLayers = 4;

// Layer 0's palette replaces the one the composite was created with, so that
// palette layers can be copied index for index.
Status TakeBottomPalette(MemHandle composite, MemHandle bottomImage, uint32_t depth) {
    if (bottomImage == 0) return kStatusInvalid;
    auto* source = LockAs<BitmapInfoHeader>(bottomImage);
    if (source == nullptr) return kStatusInvalid;
    const uint32_t entries = 1u << depth;
    Status status = kStatusInvalid;
    // A layer bitmap with a shorter palette would be read past its end.
    if (source->bitCount <= 8 && DibPaletteEntries(source) >= entries) {
        auto* target = LockAs<BitmapInfoHeader>(composite);
        if (target != nullptr) {
            std::memcpy(DibPalette(target), DibPalette(source), 4ull * entries);
            UnlockBlock(composite);
            status = kStatusOk;
        }
    }
    UnlockBlock(bottomImage);
    return status;
}

// The layer's blend as BlendLayersInBands takes it.  The bottom layer's user
// mask only counts when it has a transparency to apply it to.
void LayerToBlendOf(const LayerRecord* layer, bool bottom, LayerToBlend* out) {
    const bool masked =
        layer->maskBitmap != 0 && layer->maskDisabled == 0 && (!bottom || layer->transparencyBitmap != 0);
    out->image = layer->imageBitmap;
    out->transparency = layer->transparencyBitmap;
    out->mask = masked ? layer->maskBitmap : 0;
    out->opacity = layer->opacity;
    out->blendMode = layer->blendMode;
    out->imageRect = layer->imageRect;
    out->maskRect = layer->maskRect;
    BuildBlendRangeTables(layer->blendRanges, &out->ranges);
}

// How the bottom layer's own bitmaps can stand for the composite once the
// layer is brought onto it: not at all, as a blended composite and its
// transparency, or as a composite of palette indices.
enum class Takeover { kNone, kBlended, kIndices };

// A visible layer without a user mask that counts, whose image covers the
// canvas exactly in the composite's format and whose transparency, if any,
// is the canvas's size too; blended, it must be Normal without blend ranges,
// while a palette composite copies indices whatever the layer's mode,
// opacity and ranges say.
Takeover BottomLayerTakeover(const PspDocument* doc, const LayerRecord& bottom, uint32_t depth) {
    if (bottom.imageBitmap == 0 || bottom.visible == 0) return Takeover::kNone;
    Takeover kind = Takeover::kNone;
    if (depth == 24) {
        if (doc->greyscale == 0) kind = Takeover::kBlended;
    } else if (depth == 8) {
        kind = IsGreyDib(bottom.imageBitmap) != 0 ? Takeover::kBlended : Takeover::kIndices;
    }
    if (kind == Takeover::kNone) return kind;
    LayerToBlend blend;
    LayerToBlendOf(&bottom, true, &blend);
    if (blend.mask != 0) return Takeover::kNone;
    if (kind == Takeover::kBlended && (bottom.blendMode != kBlendNormal || blend.ranges.activeCount != 0)) {
        return Takeover::kNone;
    }
    const Rect& r = bottom.imageRect;
    if (r.left != 0 || r.top != 0 || r.right != doc->width || r.bottom != doc->height) return Takeover::kNone;
    auto fits = [doc](MemHandle dib, uint32_t bitCount) {
        auto* h = LockAs<BitmapInfoHeader>(dib);
        if (h == nullptr) return false;
        const bool same = h->width == doc->width && h->height == doc->height && h->bitCount == bitCount &&
                          DibPaletteEntries(h) == (bitCount <= 8 ? 1u << bitCount : 0u) &&
                          h->imageSize == DibStride(h->width, bitCount) * uint64_t(h->height);
        UnlockBlock(dib);
        return same;
    };
    if (!fits(bottom.imageBitmap, depth) || (bottom.transparencyBitmap != 0 && !fits(bottom.transparencyBitmap, 8))) {
        return Takeover::kNone;
    }
    return kind;
}

// Blending a Normal layer onto the fresh composite, every pixel of which is
// black and fully transparent, gives the layer's pixel exactly wherever its
// coverage f = P(opacity * v) is above 0 (a transparent pixel takes all of
// the layer), leaves black elsewhere, and the transparency f.  Copying
// indices leaves the layer's index wherever v is above 0 and the index
// nearest black elsewhere.  So the layer's image (and, blended, its
// transparency) is taken over as it is and only that rule is applied to it
// in place: no canvas-sized bitmap is allocated, cleared and written over,
// and the bottom layer is not brought on again.  Row padding is cleared, as
// a created composite has it.
Status TakeOverBottomLayer(const PspDocument* doc, LayerRecord* bottom, uint32_t depth, Takeover kind,
                           MemHandle* composite, MemHandle* transparency, const PixelTables* pt) {
    const bool blended = kind == Takeover::kBlended;
    const uint8_t opacity = blended ? bottom->opacity : 255;
    MemHandle cover = bottom->transparencyBitmap;
    if (cover == 0 && blended) {
        // Without a transparency every pixel is fully covered (255, white on
        // the grey ramp); the opacity is applied below, as to any coverage.
        Status status = CreateFilledDib(&cover, static_cast<uint16_t>(doc->width), static_cast<uint16_t>(doc->height),
                                        8, 1, 255, 255, 255);
        if (status != kStatusOk) return status;
    }
    const uint8_t black = blended ? 0 : static_cast<uint8_t>(NearestPaletteIndex(bottom->imageBitmap, 0, 0, 0));
    auto* image = LockAs<BitmapInfoHeader>(bottom->imageBitmap);
    auto* coverage = cover != 0 ? LockAs<BitmapInfoHeader>(cover) : nullptr;
    if (image == nullptr || (cover != 0 && coverage == nullptr)) {
        if (image != nullptr) UnlockBlock(bottom->imageBitmap);
        if (coverage != nullptr) UnlockBlock(cover);
        if (cover != bottom->transparencyBitmap) FreeBlock(cover);
        return kStatusInvalid;
    }
    const int32_t width = image->width;
    const uint32_t bytes = depth / 8;
    const uint64_t used = uint64_t{bytes} * static_cast<uint32_t>(width);
    const uint64_t padding = DibStride(width, depth) - used;
    const uint8_t* product = pt->productTable;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* pixel = DibRowFromTop(image, y);
        if (padding != 0) std::memset(pixel + used, 0, static_cast<size_t>(padding));
        if (coverage == nullptr) continue;  // indices copied everywhere
        uint8_t* f = DibRowFromTop(coverage, y);
        // The next row, top to bottom, lies before this one in memory.
        if (y + 1 < image->height) PrefetchBytes(DibRowFromTop(coverage, y + 1), width);
        for (int32_t x = 0; x < width;) {
            if (opacity == 255 && f[x] == 255) {
                // P(255 * 255) is 255, and a covered pixel keeps its colour.
                x += blend_simd::RunLength(f + x, width - x, 255);
                continue;
            }
            if (opacity == 255 && f[x] == 0) {
                // P(255 * 0) is 0: a run of uncovered pixels turns black at once.
                const int32_t run = blend_simd::RunLength(f + x, width - x, 0);
                std::memset(pixel + uint64_t{bytes} * static_cast<uint32_t>(x), black, uint64_t{bytes} * run);
                x += run;
                continue;
            }
            if (opacity != 255) f[x] = product[uint32_t{opacity} * f[x]];
            if (f[x] == 0) std::memset(pixel + uint64_t{bytes} * static_cast<uint32_t>(x), black, bytes);
            ++x;
        }
    }
    if (coverage != nullptr) UnlockBlock(cover);
    UnlockBlock(bottom->imageBitmap);
    *composite = bottom->imageBitmap;
    bottom->imageBitmap = 0;
    // A palette composite has no transparency; the layer's stays with it.
    if (blended) {
        *transparency = cover;
        bottom->transparencyBitmap = 0;
    }
    return kStatusOk;
}

// Blends the layers in order, bottom first.  The layer array is locked by the
// caller.
Status BlendAllLayers(const PspDocument* doc, LayerRecord* layers, MemHandle composite, MemHandle transparency,
                      PixelTables* pt, uint32_t first) {
    // Only grey and colour composites, the ones with a transparency, are
    // blended in bands, which needs every layer's record at once; palette
    // ones, and any without room for the records, go one layer at a time.
    MemHandle block =
        transparency != 0 ? AllocBlock(kBlockMovable, uint64_t{doc->layerCount} * sizeof(LayerToBlend)) : 0;
    auto* toBlend = block != 0 ? LockAs<LayerToBlend>(block) : nullptr;
    Status status = kStatusOk;
    uint32_t count = 0;
    for (uint32_t i = first; i < doc->layerCount && status == kStatusOk; ++i) {
        const LayerRecord* layer = &layers[i];
        if (layer->imageBitmap == 0) {
            status = kStatusInvalid;
        } else if (layer->visible != 0 && toBlend != nullptr) {
            LayerToBlendOf(layer, i == 0, &toBlend[count++]);
        } else if (layer->visible != 0) {
            LayerToBlend one;
            LayerToBlendOf(layer, i == 0, &one);
            status = BlendLayersInBands(&one, 1, composite, transparency, 0, pt);
        }
    }
    if (toBlend != nullptr) {
        if (status == kStatusOk) status = BlendLayersInBands(toBlend, count, composite, transparency, 0, pt);
        UnlockBlock(block);
    }
    FreeBlock(block);
    return status;
}

// The blended composite flattened where it is 24-bit, its transparency let
// go, and the composite handed over, or released on a failure.
Status FinishComposite(PspDocument* doc, MemHandle composite, MemHandle transparency, Status status,
                       const PixelTables* pt, MemHandle* result) {
    // A program that wants the transparency itself takes the composite as
    // blended; flattening it over white is then left to the program.
    if (status == kStatusOk && doc->keepTransparency != 0) {
        doc->resultTransparency = transparency;
        transparency = 0;
    }
    if (status == kStatusOk && doc->bitDepth == 24 && transparency != 0) {
        FlattenOverWhite(composite, transparency, pt);
    }
    FreeBlock(transparency);
    if (status != kStatusOk) {
        NoteStatus(&doc->problem, status, 0, kProblemNoBlock, "compositing the layers");
        FreeBlock(composite);
        return status;
    }
    *result = composite;
    return kStatusOk;
}

// A composite that could not be made because the document needs more than
// the limits allow, rather than because memory ran short: a bitmap larger
// than a block may be, or the composite and its transparency together more
// than the whole budget.
void NoteCanvasTooLarge(uint16_t width, uint16_t height, uint32_t depth, Problem* problem) {
    const uint64_t composite = DibTotalBytes(width, height, depth, depth <= 8 ? 1u << depth : 0);
    const uint64_t both = composite + DibTotalBytes(width, height, 8, 256);
    if (composite > kMaxBlockBytes) {
        NoteTooLarge(problem, composite, kMaxBlockBytes, "the composite image, which must be one block");
    } else if (both > kMemoryBudgetBytes) {
        NoteTooLarge(problem, both, kMemoryBudgetBytes, "the composite image and its transparency");
    }
}

}  // namespace

Status StartComposite(const PspDocument* doc, LayerRecord* bottom, bool mayTakeBottomLayer, CompositeCanvas* canvas,
                      PixelTables* pt, bool* bottomTaken, Problem* problem) {
    *canvas = CompositeCanvas{};
    *bottomTaken = false;
    if (doc == nullptr || doc->layerCount == 0) return kStatusInvalid;
    // Canvas sizes travel as 16-bit values; anything outside 1 .. 65535 would
    // arrive cut to another size.
    if (doc->width < 1 || doc->width > 0xFFFF || doc->height < 1 || doc->height > 0xFFFF) return kStatusInvalid;
    if (pt == nullptr || pt->productTable == nullptr) return kStatusInvalid;

    uint32_t depth = doc->bitDepth & 0xFF;
    if (depth > 24) depth = 24;
    canvas->depth = depth;
    const uint16_t width = static_cast<uint16_t>(doc->width);
    const uint16_t height = static_cast<uint16_t>(doc->height);

    if (mayTakeBottomLayer) {
        const Takeover takeover = BottomLayerTakeover(doc, *bottom, depth);
        if (takeover != Takeover::kNone) {
            *bottomTaken = true;
            return TakeOverBottomLayer(doc, bottom, depth, takeover, &canvas->composite, &canvas->transparency, pt);
        }
    }
    Status status = CreateFilledDib(&canvas->composite, width, height, static_cast<uint8_t>(depth),
                                    doc->greyscale != 0, 0, 0, 0);
    if (status != kStatusOk) {
        NoteCanvasTooLarge(width, height, depth, problem);
        NoteStatus(problem, status, 0, kProblemNoBlock, "the composite image");
        return status;
    }
    if (depth < 24) {
        status = TakeBottomPalette(canvas->composite, bottom->imageBitmap, depth);
        if (status == kStatusOk) {
            Rect whole{0, 0, doc->width, doc->height};
            status = FillDibRect(&canvas->composite, &whole, 0, 0, 0);
        }
    }
    // Indices are copied, never mixed, so a palette composite neither reads
    // nor writes a transparency: it is only made where pixels are mixed.
    const bool mixed = depth == 24 || (depth == 8 && IsGreyDib(canvas->composite) != 0);
    if (status == kStatusOk && mixed) {
        status = CreateFilledDib(&canvas->transparency, width, height, 8, 1, 0, 0, 0);
        if (status == kStatusNoMemory) NoteCanvasTooLarge(width, height, depth, problem);
    }
    return status;
}

Status BlendOneLayer(const LayerRecord* layer, bool bottom, CompositeCanvas* canvas, PixelTables* pt) {
    if (layer->imageBitmap == 0) return kStatusInvalid;
    if (layer->visible == 0) return kStatusOk;
    LayerToBlend one;
    LayerToBlendOf(layer, bottom, &one);
    return BlendLayersInBands(&one, 1, canvas->composite, canvas->transparency, 0, pt);
}

Status EndComposite(PspDocument* doc, CompositeCanvas* canvas, Status status, const PixelTables* pt,
                    MemHandle* result) {
    status = FinishComposite(doc, canvas->composite, canvas->transparency, status, pt, result);
    *canvas = CompositeCanvas{};
    return status;
}

void DropComposite(CompositeCanvas* canvas) {
    FreeBlock(canvas->transparency);
    FreeBlock(canvas->composite);
    *canvas = CompositeCanvas{};
}

// Files of format 3.0 show a lone layer as stored whatever its other
// settings say.  From format 4.0 on only a layer that would come out of the
// composite unchanged is: one that covers the canvas exactly, visible, fully
// opaque and Normal; any other goes through the composite, so that the
// picture has the document's size and the layer's settings apply.
bool ShownAsStored(const PspDocument* doc, const LayerRecord* layer) {
    if (doc->majorVersion < kFirstMajorVersionComposingLoneLayers) return true;
    const Rect& r = layer->imageRect;
    return r.left == 0 && r.top == 0 && r.right == doc->width && r.bottom == doc->height && layer->visible != 0 &&
           layer->opacity == 255 && layer->blendMode == kBlendNormal;
}

namespace {

// CompositeLayers; where mayTakeBottomLayer is set, the caller lets the
// layers go afterwards whatever happens, and the bottom layer's bitmaps may
// become the composite (TakeOverBottomLayer).
Status BuildComposite(PspDocument* doc, MemHandle* result, PixelTables* pt, bool mayTakeBottomLayer) {
    if (result == nullptr) return kStatusInvalid;
    *result = 0;
    if (doc == nullptr || doc->layerArray == 0 || doc->layerCount == 0) return kStatusInvalid;
    auto* layers = LockAs<LayerRecord>(doc->layerArray);
    if (layers == nullptr) return kStatusInvalid;
    CompositeCanvas canvas;
    bool bottomTaken = false;
    Status status = StartComposite(doc, &layers[0], mayTakeBottomLayer, &canvas, pt, &bottomTaken, &doc->problem);
    if (status == kStatusOk) {
        status = BlendAllLayers(doc, layers, canvas.composite, canvas.transparency, pt, bottomTaken ? 1 : 0);
    }
    UnlockBlock(doc->layerArray);
    return EndComposite(doc, &canvas, status, pt, result);
}

}  // namespace

Status CompositeLayers(PspDocument* doc, MemHandle* result, PixelTables* pt) {
    return BuildComposite(doc, result, pt, false);
}

Status ComposeDocument(PspDocument* doc, MemHandle* result, PixelTables* pt) {
    if (result == nullptr) return kStatusInvalid;
    *result = 0;
    if (doc == nullptr || doc->layerArray == 0 || doc->layerCount == 0) return kStatusInvalid;

    bool shortCut = false;
    if (doc->layerCount == 1) {
        auto* layer = LockAs<LayerRecord>(doc->layerArray);
        if (layer != nullptr) {
            // A lone layer with nothing to hide any of it is shown as stored.
            if (layer->transparencyBitmap == 0 && layer->maskBitmap == 0 && ShownAsStored(doc, layer)) {
                shortCut = true;
                *result = layer->imageBitmap;
                layer->imageBitmap = 0;
            }
            UnlockBlock(doc->layerArray);
        }
    }
    // The layers are let go just below, so the composite may take over the
    // bottom layer's bitmaps.
    if (!shortCut) BuildComposite(doc, result, pt, true);

    ReleaseLayerArray(doc->layerArray, doc->layerCount);
    doc->layerArray = 0;
    doc->layerCount = 0;
    return *result != 0 ? kStatusOk : kStatusInvalid;
}

Status RenderDocument(PspDocument* doc, PixelTables* pt) {
    if (doc == nullptr) return kStatusInvalid;
    Status status = FlattenGroups(doc, pt);
    if (status != kStatusOk) {
        ReleaseDocument(doc);
        return status;
    }
    MemHandle result = 0;
    status = ComposeDocument(doc, &result, pt);
    if (status == kStatusOk) doc->resultDib = result;
    return status;
}
