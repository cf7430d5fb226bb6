// The render driver: from a read document to the one bitmap the host gets.
#include "compositor/render.h"

#include <algorithm>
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

// The coverage a layer is blended through: its transparency, or a new bitmap
// of its transparency under its user mask, which the caller frees (made).
Status CoverageOf(LayerRecord* layer, uint32_t index, MemHandle* coverage, MemHandle* made, ProcBlock* pb) {
    *coverage = layer->transparencyBitmap;
    *made = 0;
    // The bottom layer's user mask only counts when it has a transparency to
    // apply it to.
    if (layer->maskBitmap != 0 && layer->maskDisabled == 0 && (index > 0 || layer->transparencyBitmap != 0)) {
        Status status =
            ApplyLayerMask(layer->transparencyBitmap, layer->maskBitmap, made, &layer->imageRect, &layer->maskRect, pb);
        if (status != kStatusOk) return status;
        *coverage = *made;
    }
    return kStatusOk;
}

// Each layer over the whole canvas in turn, bottom first, then the
// flattening.  The layer array is locked by the caller.
Status BlendLayerByLayer(const PspDocument* doc, LayerRecord* layers, MemHandle composite, MemHandle transparency,
                         bool flatten, int32_t, ProcBlock* pb) {
    BlendRangeTables ranges;
    for (uint32_t i = 0; i < doc->layerCount; ++i) {
        LayerRecord* layer = &layers[i];
        if (layer->imageBitmap == 0) return kStatusInvalid;
        if (layer->visible == 0) continue;
        MemHandle coverage = 0, madeCoverage = 0;
        Status status = CoverageOf(layer, i, &coverage, &madeCoverage, pb);
        if (status != kStatusOk) return status;
        BuildBlendRangeTables(layer->blendRanges, &ranges);
        status = BlendLayer(composite, transparency, layer->imageBitmap, coverage, layer->opacity, layer->blendMode,
                            &layer->imageRect, &ranges, pb);
        FreeBlock(madeCoverage);
        if (status != kStatusOk) return status;
    }
    // Its status is of no interest: the composite is whole either way.
    if (flatten) FlattenOverWhite(composite, transparency, pb);
    return kStatusOk;
}

// Layers set up together and then blended band by band.  Few enough to be
// held on the stack: more visible layers, or more with blend ranges of their
// own, are blended in several groups, each over every band before the next,
// which still brings every pixel its layers in order.
constexpr int kGroupLayers = 16;
constexpr int kGroupRangeTables = 4;
// A band of the composite and its transparency about this large stays in the
// processor's cache while every layer of a group is blended onto it.
constexpr uint64_t kBandBytes = 256 * 1024;

struct LayerGroup {
    LayerBlend blends[kGroupLayers];
    MemHandle madeCoverages[kGroupLayers];
    int count;
    BlendRangeTables ranges[kGroupRangeTables];
    int rangeCount;
};

void ReleaseGroup(LayerGroup* group) {
    for (int k = 0; k < group->count; ++k) {
        EndLayerBlend(&group->blends[k]);
        FreeBlock(group->madeCoverages[k]);
    }
    group->count = 0;
    group->rangeCount = 0;
}

// Canvas is the composite locked, flattened band by band when over is its
// transparency, also locked.
void BlendGroupInBands(const LayerGroup* group, BitmapInfoHeader* canvas, BitmapInfoHeader* over,
                       int32_t bandRows, const ProcBlock* pb) {
    for (int64_t first = 0; first < canvas->height; first += bandRows) {
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(first + bandRows, canvas->height));
        for (int k = 0; k < group->count; ++k) BlendLayerRows(&group->blends[k], int32_t(first), end, pb);
        if (over != nullptr) FlattenRowsOverWhite(canvas, over, int32_t(first), end, pb);
    }
}

int32_t BandRowsFor(const BitmapInfoHeader* canvas) {
    const uint64_t rowBytes = DibStride(canvas->width, canvas->bitCount) + DibStride(canvas->width, 8);
    return static_cast<int32_t>(std::clamp<uint64_t>(kBandBytes / rowBytes, 1, uint64_t(canvas->height)));
}

// Every visible layer checked and set up, in layer order, as the layer by
// layer blend meets them, and only then drawn: a failure is met before
// anything of its group is drawn, with the same status, and the blocks are
// allocated in the same order.  The layer array is locked by the caller.
Status BlendInBands(const PspDocument* doc, LayerRecord* layers, MemHandle composite, MemHandle transparency,
                    bool flatten, int32_t bandRows, ProcBlock* pb) {
    auto* canvas = LockAs<BitmapInfoHeader>(composite);
    auto* over = transparency != 0 ? LockAs<BitmapInfoHeader>(transparency) : nullptr;
    auto finish = [&](Status status) {
        if (over != nullptr) UnlockBlock(transparency);
        if (canvas != nullptr) UnlockBlock(composite);
        return status;
    };
    if (canvas == nullptr || canvas->height <= 0) return finish(kStatusInvalid);
    if (bandRows <= 0) bandRows = BandRowsFor(canvas);
    BitmapInfoHeader* flattenOver = flatten && CanFlattenOverWhite(canvas, over, pb) ? over : nullptr;

    // Tables of a layer whose ranges are all the default hold the same bytes
    // for every such layer, so they share one copy.
    BlendRangeTables defaults, scratch;
    BlendRangePair defaultRanges[kBlendRangeChannels];
    for (BlendRangePair& pair : defaultRanges) {
        const uint8_t all[4] = {0, 0, 255, 255};
        std::memcpy(pair.layerRange, all, 4);
        std::memcpy(pair.underRange, all, 4);
    }
    BuildBlendRangeTables(defaultRanges, &defaults);

    LayerGroup group;
    group.count = 0;
    group.rangeCount = 0;
    Status status = kStatusOk;
    for (uint32_t i = 0; i < doc->layerCount && status == kStatusOk; ++i) {
        LayerRecord* layer = &layers[i];
        if (layer->imageBitmap == 0) {
            status = kStatusInvalid;
            break;
        }
        if (layer->visible == 0) continue;
        BuildBlendRangeTables(layer->blendRanges, &scratch);
        const bool ownRanges = scratch.activeCount > 0;
        if (group.count == kGroupLayers || (ownRanges && group.rangeCount == kGroupRangeTables)) {
            BlendGroupInBands(&group, canvas, nullptr, bandRows, pb);
            ReleaseGroup(&group);
        }
        const BlendRangeTables* ranges = &defaults;
        if (ownRanges) {
            group.ranges[group.rangeCount] = scratch;
            ranges = &group.ranges[group.rangeCount++];
        }
        MemHandle coverage = 0;
        LayerBlend* blend = &group.blends[group.count];
        status = CoverageOf(layer, i, &coverage, &group.madeCoverages[group.count], pb);
        if (status != kStatusOk) break;
        status = BeginLayerBlend(blend, composite, transparency, layer->imageBitmap, coverage, layer->opacity,
                                 layer->blendMode, &layer->imageRect, ranges, pb);
        ++group.count;  // a failed set-up is undone by the release like the rest
    }
    if (status == kStatusOk) BlendGroupInBands(&group, canvas, flattenOver, bandRows, pb);
    ReleaseGroup(&group);
    return finish(status);
}

using LayerDriver = Status (*)(const PspDocument* doc, LayerRecord* layers, MemHandle composite,
                               MemHandle transparency, bool flatten, int32_t bandRows, ProcBlock* pb);

Status Composite(PspDocument* doc, MemHandle* result, ProcBlock* pb, LayerDriver driver, int32_t bandRows) {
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
    MemHandle transparency = 0;
    status = CreateFilledDib(&transparency, width, height, 8, 1, 0, 0, 0);
    if (status != kStatusOk) {
        FreeBlock(composite);
        return status;
    }

    auto* layers = LockAs<LayerRecord>(doc->layerArray);
    if (layers == nullptr) status = kStatusInvalid;
    if (status == kStatusOk && depth < 24) {
        status = TakeBottomPalette(composite, layers[0].imageBitmap, depth);
        if (status == kStatusOk) {
            Rect whole{0, 0, doc->width, doc->height};
            status = FillDibRect(&composite, &whole, 0, 0, 0);
        }
    }
    if (status == kStatusOk) status = driver(doc, layers, composite, transparency, doc->bitDepth == 24, bandRows, pb);
    if (layers != nullptr) UnlockBlock(doc->layerArray);

    FreeBlock(transparency);
    if (status != kStatusOk) {
        FreeBlock(composite);
        return status;
    }
    *result = composite;
    return kStatusOk;
}

}  // namespace

Status CompositeLayers(PspDocument* doc, MemHandle* result, ProcBlock* pb) {
    return Composite(doc, result, pb, BlendInBands, 0);
}

Status CompositeLayersInBands(PspDocument* doc, MemHandle* result, ProcBlock* pb, int32_t bandRows) {
    return Composite(doc, result, pb, BlendInBands, bandRows);
}

Status CompositeLayersLayerByLayer(PspDocument* doc, MemHandle* result, ProcBlock* pb) {
    return Composite(doc, result, pb, BlendLayerByLayer, 0);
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
