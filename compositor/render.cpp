// The render driver: from a read document to the one bitmap the host gets.
#include "compositor/render.h"

#include <cstring>

#include "common/dib.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "reader/block_readers.h"

namespace {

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

// Blends the layers in order, bottom first.  The layer array is locked by the
// caller.
Status BlendAllLayers(const PspDocument* doc, LayerRecord* layers, MemHandle composite, MemHandle transparency,
                      ProcBlock* pb) {
    // Only grey and colour composites, the ones with a transparency, are
    // blended in bands, which needs every layer's record at once; palette
    // ones, and any without room for the records, go one layer at a time.
    MemHandle block =
        transparency != 0 ? AllocBlock(kBlockMovable, uint64_t{doc->layerCount} * sizeof(LayerToBlend)) : 0;
    auto* toBlend = block != 0 ? LockAs<LayerToBlend>(block) : nullptr;
    Status status = kStatusOk;
    uint32_t count = 0;
    for (uint32_t i = 0; i < doc->layerCount && status == kStatusOk; ++i) {
        const LayerRecord* layer = &layers[i];
        if (layer->imageBitmap == 0) {
            status = kStatusInvalid;
        } else if (layer->visible != 0 && toBlend != nullptr) {
            LayerToBlendOf(layer, i == 0, &toBlend[count++]);
        } else if (layer->visible != 0) {
            LayerToBlend one;
            LayerToBlendOf(layer, i == 0, &one);
            status = BlendLayersInBands(&one, 1, composite, transparency, 0, pb);
        }
    }
    if (toBlend != nullptr) {
        if (status == kStatusOk) status = BlendLayersInBands(toBlend, count, composite, transparency, 0, pb);
        UnlockBlock(block);
    }
    FreeBlock(block);
    return status;
}

}  // namespace

Status CompositeLayers(PspDocument* doc, MemHandle* result, ProcBlock* pb) {
    if (result == nullptr) return kStatusInvalid;
    *result = 0;
    if (doc == nullptr || doc->layerArray == 0 || doc->layerCount == 0) return kStatusInvalid;
    // Canvas sizes travel as 16-bit values; anything outside 1 .. 65535 would
    // arrive cut to another size.
    if (doc->width < 1 || doc->width > 0xFFFF || doc->height < 1 || doc->height > 0xFFFF) return kStatusInvalid;
    if (pb == nullptr || pb->productTable == nullptr) return kStatusInvalid;

    uint32_t depth = doc->bitDepth & 0xFF;
    if (depth > 24) depth = 24;
    const uint16_t width = static_cast<uint16_t>(doc->width);
    const uint16_t height = static_cast<uint16_t>(doc->height);

    MemHandle composite = 0;
    Status status = CreateFilledDib(&composite, width, height, static_cast<uint8_t>(depth), doc->greyscale != 0,
                                    0, 0, 0);
    if (status != kStatusOk) return status;
    auto* layers = LockAs<LayerRecord>(doc->layerArray);
    if (layers == nullptr) status = kStatusInvalid;
    if (status == kStatusOk && depth < 24) {
        status = TakeBottomPalette(composite, layers[0].imageBitmap, depth);
        if (status == kStatusOk) {
            Rect whole{0, 0, doc->width, doc->height};
            status = FillDibRect(&composite, &whole, 0, 0, 0);
        }
    }
    // Indices are copied, never mixed, so a palette composite neither reads
    // nor writes a transparency: it is only made where pixels are mixed.
    MemHandle transparency = 0;
    const bool mixed = depth == 24 || (depth == 8 && IsGreyDib(composite) != 0);
    if (status == kStatusOk && mixed) status = CreateFilledDib(&transparency, width, height, 8, 1, 0, 0, 0);
    if (status == kStatusOk) status = BlendAllLayers(doc, layers, composite, transparency, pb);
    if (layers != nullptr) UnlockBlock(doc->layerArray);

    if (status == kStatusOk && doc->bitDepth == 24) FlattenOverWhite(composite, transparency, pb);
    FreeBlock(transparency);
    if (status != kStatusOk) {
        FreeBlock(composite);
        return status;
    }
    *result = composite;
    return kStatusOk;
}

Status ComposeDocument(PspDocument* doc, MemHandle* result, ProcBlock* pb) {
    if (result == nullptr) return kStatusInvalid;
    *result = 0;
    if (doc == nullptr || doc->layerArray == 0 || doc->layerCount == 0) return kStatusInvalid;

    bool shortCut = false;
    if (doc->layerCount == 1) {
        auto* layer = LockAs<LayerRecord>(doc->layerArray);
        if (layer != nullptr) {
            // A lone layer with nothing to hide any of it is shown as stored,
            // whatever its other settings say.
            if (layer->transparencyBitmap == 0 && layer->maskBitmap == 0) {
                shortCut = true;
                *result = layer->imageBitmap;
                layer->imageBitmap = 0;
            }
            UnlockBlock(doc->layerArray);
        }
    }
    if (!shortCut) CompositeLayers(doc, result, pb);

    ReleaseLayerArray(doc->layerArray, doc->layerCount);
    doc->layerArray = 0;
    doc->layerCount = 0;
    return *result != 0 ? kStatusOk : kStatusInvalid;
}

Status RenderDocument(PspDocument* doc, ProcBlock* pb) {
    if (doc == nullptr) return kStatusInvalid;
    MemHandle result = 0;
    Status status = ComposeDocument(doc, &result, pb);
    if (status == kStatusOk) doc->resultDib = result;
    return status;
}

Status ReleaseDocument(PspDocument* doc) {
    if (doc == nullptr) return kStatusInvalid;
    if (doc->layerArray != 0) ReleaseLayerArray(doc->layerArray, doc->layerCount);
    doc->layerArray = 0;
    doc->layerCount = 0;
    return kStatusOk;
}
