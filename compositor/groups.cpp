// Group flattening for files of the later framing: from the bank's layer
// tree, as the reader hands it over, to the render driver's plain layer list.
//
// The bank lists layers bottom first; a group layer is followed directly by
// its members (as many as its extension names, a nested group counting as one
// member and followed by its own).  A group becomes one layer: its members
// are blended onto a transparent canvas of the image's size with the
// compositor's own routines, and the group's visibility, opacity, blend mode,
// blend ranges and mask then apply to that canvas as to any layer.  A mask
// layer masks everything below it on its own level (inside its group, or the
// whole stack below it at the top).
//
// The list is rewritten in place: every entry yields at most one result, so
// the write position never overtakes the read position.
#include <cstring>

#include "blend/row_routines.h"
#include "common/dib.h"
#include "compositor/blend_ranges.h"
#include "compositor/geometry.h"
#include "compositor/render.h"
#include "compositor/groups.h"
#include "compositor/group_parts.h"
#include "blend/pixel_tables.h"
#include "reader/block_readers.h"
#include "reader/later_reader.h"

namespace {

struct ResolveState {
    const PspDocument* doc;
    LaterLayer* list;
    uint32_t count;
    uint32_t read;
    PixelTables* pt;
    Problem* problem;
};

}  // namespace

bool IsDrawnType(uint8_t type) {
    return type == kLaterLayerUndefined || type == kLaterLayerRaster || type == kLaterLayerFloatingSelection;
}

// Canvases carry transparency only where the row routines run: 24-bit colour
// and 8-bit grey.  Palette images (single-layer by the format's rules) cannot
// hold a group's partial coverage.
bool CanBlend(const PspDocument* doc) { return doc->bitDepth == 24 || (doc->bitDepth == 8 && doc->greyscale != 0); }

bool HasDefaultRanges(const LayerRecord* layer) {
    for (const BlendRangePair& pair : layer->blendRanges) {
        static const uint8_t kDefault[4] = {0, 0, 255, 255};
        if (std::memcmp(pair.layerRange, kDefault, 4) != 0 || std::memcmp(pair.underRange, kDefault, 4) != 0) {
            return false;
        }
    }
    return true;
}

bool MaskActive(const LayerRecord* layer) { return layer->maskBitmap != 0 && layer->maskDisabled == 0; }

// Blends one layer onto a canvas as the render driver would, its mask folded
// into its coverage; a mode without a routine leaves it out there as here.
Status BlendOnto(PixelTables* pt, MemHandle canvas, MemHandle transparency, const LayerRecord* layer) {
    if (layer->visible == 0 || layer->imageBitmap == 0) return kStatusOk;
    MemHandle coverage = layer->transparencyBitmap;
    bool madeCoverage = false;
    if (MaskActive(layer) && layer->transparencyBitmap != 0) {
        Status status = ApplyLayerMask(layer->transparencyBitmap, layer->maskBitmap, &coverage, &layer->imageRect,
                                       &layer->maskRect, pt);
        if (status != kStatusOk) return status;
        madeCoverage = true;
    }
    // The tables' builder gives the number of ranges in use, not a status.
    BlendRangeTables tables;
    BuildBlendRangeTables(layer->blendRanges, &tables);
    Status status = BlendLayer(canvas, transparency, layer->imageBitmap, coverage, layer->opacity, layer->blendMode,
                               &layer->imageRect, &tables, pt);
    if (madeCoverage) FreeBlock(coverage);
    return status;
}

// A transparent canvas of the image's size as a plain, visible Normal layer.
Status MakeCanvasLayer(const PspDocument* doc, LayerRecord* out) {
    *out = LayerRecord{};
    Status status = CreateLayerBitmap(doc->width, doc->height, doc->bitDepth, doc->greyscale != 0, 0, &out->imageBitmap);
    if (status == kStatusOk) status = CreateLayerBitmap(doc->width, doc->height, 8, true, 0, &out->transparencyBitmap);
    if (status != kStatusOk) {
        ReleaseLayer(out);
        *out = LayerRecord{};
        return status;
    }
    out->imageRect = Rect{0, 0, doc->width, doc->height};
    out->visible = 1;
    out->opacity = 255;
    SetDefaultBlendRanges(out);
    return kStatusOk;
}

void TakeGroupSettings(LayerRecord* group, LayerRecord* merged) {
    merged->visible = 1;
    merged->opacity = group->opacity;
    merged->blendMode = group->blendMode;
    std::memcpy(merged->blendRanges, group->blendRanges, sizeof merged->blendRanges);
    // The group's own mask sits in image coordinates and so fits the canvas.
    merged->maskBitmap = group->maskBitmap;
    merged->maskRect = group->maskRect;
    merged->maskDisabled = group->maskDisabled;
    group->maskBitmap = 0;
    ReleaseLayer(group);
}

bool GroupIsPlain(const LayerRecord* group) {
    return group->opacity == 255 && group->blendMode == kBlendNormal && !MaskActive(group) && HasDefaultRanges(group);
}

namespace {

// Blends list entries [first, first + n) onto a new canvas and releases them.
Status RenderRun(ResolveState* st, uint32_t first, uint32_t n, LayerRecord* out) {
    *out = LayerRecord{};
    Status status = MakeCanvasLayer(st->doc, out);
    for (uint32_t i = first; i < first + n; ++i) {
        if (status == kStatusOk) status = BlendOnto(st->pt, out->imageBitmap, out->transparencyBitmap, &st->list[i].record);
        ReleaseLayer(&st->list[i].record);
    }
    if (status != kStatusOk) {
        ReleaseLayer(out);
        *out = LayerRecord{};
    }
    return status;
}

// A group's members have been resolved into [first, first + n).  Gives the
// number of entries that stand for the group there: 0, 1, or n when the
// members can stay as they are.
Status MergeGroup(ResolveState* st, LayerRecord* group, uint32_t first, uint32_t n, uint32_t* kept) {
    *kept = 0;
    if (n == 0 || group->visible == 0) {
        for (uint32_t i = first; i < first + n; ++i) ReleaseLayer(&st->list[i].record);
        ReleaseLayer(group);
        return kStatusOk;
    }
    // A group that changes nothing about its members' result, over members
    // that blend plainly, is the same as the members on their own; keeping
    // them spares a canvas and its rounding.  Palette images have no other way.
    bool plain = GroupIsPlain(group);
    for (uint32_t i = first; plain && i < first + n; ++i) {
        const LayerRecord* member = &st->list[i].record;
        plain = member->blendMode == kBlendNormal && HasDefaultRanges(member);
    }
    if (plain || !CanBlend(st->doc)) {
        ReleaseLayer(group);
        *kept = n;
        return kStatusOk;
    }
    LayerRecord merged;
    Status status = RenderRun(st, first, n, &merged);
    if (status != kStatusOk) {
        ReleaseLayer(group);
        return status;
    }
    TakeGroupSettings(group, &merged);
    st->list[first].record = merged;
    *kept = 1;
    return kStatusOk;
}

// The level of mask pixel (x, y) of the canvas: the mask bitmap's inside its
// rectangle, `outside` elsewhere.
struct MaskSource {
    BitmapInfoHeader* bitmap;
    Rect rect;
    uint8_t outside;
};

uint8_t MaskLevel(const MaskSource& m, int32_t x, int32_t y) {
    if (m.bitmap == nullptr || x < m.rect.left || y < m.rect.top || x >= m.rect.right || y >= m.rect.bottom) {
        return m.outside;
    }
    return DibRowFromTop(m.bitmap, y - m.rect.top)[x - m.rect.left];
}

}  // namespace

// A user mask to be inverted where its layer is blended becomes the inverted
// mask over the whole canvas: where the stored mask shows fully (outside its
// rectangle too) the inverted one hides.  Only canvas pixels are ever drawn,
// so the canvas is all of the mask that counts.
Status InvertUserMask(const PspDocument* doc, LayerRecord* layer) {
    if (layer->maskBitmap == 0) return kStatusOk;
    MemHandle inverted = 0;
    Status status = CreateLayerBitmap(doc->width, doc->height, 8, true, 0, &inverted);
    if (status != kStatusOk) return status;
    auto* target = LockAs<BitmapInfoHeader>(inverted);
    const MaskSource source{LockAs<BitmapInfoHeader>(layer->maskBitmap), layer->maskRect, 255};
    for (int32_t y = 0; y < doc->height; ++y) {
        uint8_t* row = DibRowFromTop(target, y);
        for (int32_t x = 0; x < doc->width; ++x) row[x] = static_cast<uint8_t>(255 - MaskLevel(source, x, y));
    }
    UnlockBlock(layer->maskBitmap);
    UnlockBlock(inverted);
    FreeBlock(layer->maskBitmap);
    layer->maskBitmap = inverted;
    layer->maskRect = Rect{0, 0, doc->width, doc->height};
    return kStatusOk;
}

// A mask layer scales the transparency of the canvas it masks: outside its
// rectangle its mask hides (its level there is 0, as the application's own
// composites show; the format's text names no such value), it is inverted
// where asked, and its opacity weighs how much of it counts: at opacity a
// the level m becomes 255 - P(a * (255 - m)), so that at 0 nothing is hidden.
void MaskCanvas(const PixelTables* pt, const LayerRecord* mask, bool invert, MemHandle canvasTransparency) {
    const uint8_t* product = pt->productTable;
    auto* t = LockAs<BitmapInfoHeader>(canvasTransparency);
    const MaskSource source{LockAs<BitmapInfoHeader>(mask->maskBitmap), mask->maskRect, 0};
    for (int32_t y = 0; y < t->height; ++y) {
        uint8_t* row = DibRowFromTop(t, y);
        for (int32_t x = 0; x < t->width; ++x) {
            uint32_t m = MaskLevel(source, x, y);
            if (invert) m = 255 - m;
            m = 255 - product[uint32_t{mask->opacity} * (255 - m)];
            row[x] = product[m * row[x]];
        }
    }
    UnlockBlock(mask->maskBitmap);
    UnlockBlock(canvasTransparency);
}

namespace {

// A mask layer over [first, first + n) of its level: those entries become one
// canvas whose transparency the mask scales.
Status ApplyMaskLayer(ResolveState* st, LayerRecord* mask, bool invert, uint32_t first, uint32_t n,
                      uint32_t* kept) {
    *kept = n;
    if (n == 0 || mask->visible == 0 || !MaskActive(mask) || !CanBlend(st->doc)) {
        ReleaseLayer(mask);
        return kStatusOk;
    }
    LayerRecord merged;
    Status status = RenderRun(st, first, n, &merged);
    if (status == kStatusOk) {
        MaskCanvas(st->pt, mask, invert, merged.transparencyBitmap);
        st->list[first].record = merged;
        *kept = 1;
    } else {
        *kept = 0;
    }
    ReleaseLayer(mask);
    return status;
}

// Resolves the entries of one level from the read position on: `members`
// entries for a group, everything left for the top level.  Results are
// written from `base` on; `written` gives their number.
Status ResolveLevel(ResolveState* st, uint32_t base, uint64_t members, int depth, uint32_t* written) {
    uint32_t w = base;
    Status status = kStatusOk;
    for (uint64_t m = 0; m < members && st->read < st->count && status == kStatusOk; ++m) {
        LaterLayer entry = st->list[st->read];
        st->list[st->read].record = LayerRecord{};
        ++st->read;
        uint32_t kept = 0;
        if (entry.invertMask != 0 && entry.layerType != kLaterLayerMask && MaskActive(&entry.record)) {
            status = InvertUserMask(st->doc, &entry.record);
            if (status != kStatusOk) {
                ReleaseLayer(&entry.record);
                break;
            }
        }
        switch (entry.layerType) {
            case kLaterLayerGroup: {
                if (depth >= kLaterMaxGroupDepth) {
                    NoteProblem(st->problem, kProblemUnsupported, 0, kBlockLayer, "groups nested more than 32 deep");
                    ReleaseLayer(&entry.record);
                    status = kStatusBadFormat;
                    break;
                }
                uint32_t inner = 0;
                status = ResolveLevel(st, w, entry.groupMembers, depth + 1, &inner);
                if (status != kStatusOk) {
                    ReleaseLayer(&entry.record);
                    break;
                }
                status = MergeGroup(st, &entry.record, w, inner, &kept);
                w += kept;
                break;
            }
            case kLaterLayerMask:
                status = ApplyMaskLayer(st, &entry.record, entry.invertMask != 0, base, w - base, &kept);
                w = base + kept;
                break;
            default:
                if (IsDrawnType(entry.layerType) && entry.record.imageBitmap != 0) {
                    st->list[w++].record = entry.record;
                } else {
                    // Empty layers have nothing to show; the types that cannot
                    // be drawn here are left out.
                    ReleaseLayer(&entry.record);
                }
                break;
        }
    }
    *written = w - base;
    return status;
}

Status StoreLayers(PspDocument* doc, const LaterLayer* list, uint32_t count) {
    MemHandle array = AllocBlock(kBlockMovableZeroed, static_cast<uint64_t>(count) * sizeof(LayerRecord));
    if (array == 0) return kStatusNoMemory;
    LayerRecord* records = LockAs<LayerRecord>(array);
    for (uint32_t i = 0; i < count; ++i) records[i] = list[i].record;
    UnlockBlock(array);
    doc->layerArray = array;
    doc->layerCount = static_cast<uint16_t>(count);
    return kStatusOk;
}

}  // namespace

Status FlattenGroups(PspDocument* doc, PixelTables* pt) {
    if (doc == nullptr) return kStatusInvalid;
    Status status = kStatusOk;
    if (doc->groupedLayers != 0) {
        MemHandle layers = doc->groupedLayers;
        const uint16_t count = doc->groupedCount;
        doc->groupedLayers = 0;
        doc->groupedCount = 0;
        LaterLayer* list = LockAs<LaterLayer>(layers);
        ResolveState st{doc, list, count, 0, pt, &doc->problem};
        uint32_t kept = 0;
        status = ResolveLevel(&st, 0, UINT64_MAX, 0, &kept);
        // A document whose layers all came to nothing still shows its canvas,
        // white once flattened.
        if (status == kStatusOk && kept == 0) {
            status = MakeCanvasLayer(doc, &list[0].record);
            if (status == kStatusOk) kept = 1;
        }
        if (status == kStatusOk) status = StoreLayers(doc, list, kept);
        if (status == kStatusOk) {
            // The records now belong to the document's array.
            for (uint32_t i = 0; i < kept; ++i) list[i].record = LayerRecord{};
        }
        UnlockBlock(layers);
        ReleaseLaterLayers(layers, count);
    }
    // The palette goes to the layers as the compositor will blend them.
    if (status == kStatusOk && doc->palette != 0) status = ApplyPaletteToLayers(doc, doc->paletteCount, doc->palette);
    if (doc->palette != 0) FreeBlock(doc->palette);
    doc->palette = 0;
    doc->paletteCount = 0;
    return status;
}
