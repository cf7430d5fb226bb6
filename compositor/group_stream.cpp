// Group flattening fed one layer at a time.  The outline of the bank says
// beforehand what the whole-list flattener would make of each layer: kept as
// it is, a member of a group that stays flat, blended onto the canvas of a
// group that becomes one layer, onto the canvas a later mask layer of its
// level will mask, or left out.  So each layer goes where it ends up as soon
// as it is read, and the same canvases receive the same blends in the same
// order as there, which gives the same bytes.
#include "compositor/group_stream.h"

#include "blend/row_routines.h"
#include "compositor/group_parts.h"
#include "reader/block_readers.h"

namespace {

enum : uint8_t { kDiscard, kResult, kGroupFlat, kGroupMerged, kMaskApplied };
constexpr uint32_t kNone = UINT32_MAX;

struct PlanEntry {
    uint32_t end;  // groups: one past their last member
    uint8_t action;
    // Groups: their members' layers start on a canvas.  Applied masks: the
    // level goes on onto a fresh canvas that the masked one is blended onto.
    uint8_t intoCanvas;
    uint8_t hasImage;
    uint8_t hasMask;
};

struct Planner {
    const LaterLayerOutline* outlines;
    PlanEntry* plan;
    uint32_t count;
    uint32_t read;
    bool canBlend;
    bool tooDeep;
};

bool BlendsPlainly(const LayerRecord& r) { return r.blendMode == kBlendNormal && HasDefaultRanges(&r); }

// Mirrors the whole-list flattener's walk of one level: `n` layers come out
// of it, all plain or not; `lastMask` is the last mask layer applied there.
void PlanLevel(Planner* p, uint64_t members, int depth, uint32_t* n, bool* allPlain, uint32_t* lastMask) {
    *n = 0;
    *allPlain = true;
    *lastMask = kNone;
    for (uint64_t m = 0; m < members && p->read < p->count && !p->tooDeep; ++m) {
        const uint32_t i = p->read++;
        const LaterLayerOutline& o = p->outlines[i];
        const LayerRecord& r = o.layer.record;
        PlanEntry& e = p->plan[i];
        e = PlanEntry{i + 1, kDiscard, 0, o.hasImage, o.hasMask};
        const bool maskActive = o.hasMask != 0 && r.maskDisabled == 0;
        if (o.layer.layerType == kLaterLayerGroup) {
            if (depth >= kLaterMaxGroupDepth) {
                p->tooDeep = true;
                return;
            }
            uint32_t inner = 0;
            bool innerPlain = true;
            uint32_t innerMask = kNone;
            PlanLevel(p, o.layer.groupMembers, depth + 1, &inner, &innerPlain, &innerMask);
            if (p->tooDeep) return;
            e.end = p->read;
            if (inner == 0 || r.visible == 0) {
                for (uint32_t j = i + 1; j < e.end; ++j) p->plan[j].action = kDiscard;
                continue;
            }
            const bool groupPlain = r.opacity == 255 && BlendsPlainly(r) && !maskActive;
            const bool merged = !(groupPlain && innerPlain) && p->canBlend;
            e.action = merged ? kGroupMerged : kGroupFlat;
            e.intoCanvas = merged || innerMask != kNone;
            if (innerMask != kNone) p->plan[innerMask].intoCanvas = merged;
            *n += merged ? 1 : inner;
            *allPlain = *allPlain && (merged ? BlendsPlainly(r) : innerPlain);
        } else if (o.layer.layerType == kLaterLayerMask) {
            if (*n > 0 && r.visible != 0 && maskActive && p->canBlend) {
                e.action = kMaskApplied;
                if (*lastMask != kNone) p->plan[*lastMask].intoCanvas = 1;
                *lastMask = i;
                *n = 1;
                *allPlain = true;
            }
        } else if (IsDrawnType(o.layer.layerType) && o.hasImage != 0) {
            e.action = kResult;
            *n += 1;
            *allPlain = *allPlain && BlendsPlainly(r);
        }
    }
}

// A layer that some level yields, taken by the innermost level from `k` out
// that blends onto a canvas, or else by the top level's receiver.
Status Emit(GroupStream* gs, const PspDocument* doc, uint32_t k, LayerRecord* layer) {
    for (;; --k) {
        GroupLevel& level = gs->levels[k];
        if (level.intoCanvas) {
            Status status = level.canvas.imageBitmap == 0 ? MakeCanvasLayer(doc, &level.canvas) : kStatusOk;
            if (status == kStatusOk) {
                status = BlendOnto(gs->pt, level.canvas.imageBitmap, level.canvas.transparencyBitmap, layer);
            }
            ReleaseLayer(layer);
            *layer = LayerRecord{};
            return status;
        }
        if (k == 0) return gs->emit(gs->context, doc, layer, gs->emitted++, gs->topCount);
    }
}

Status CloseLevel(GroupStream* gs, const PspDocument* doc) {
    GroupLevel level = gs->levels[gs->depth - 1];
    gs->levels[gs->depth - 1] = GroupLevel{};
    gs->depth -= 1;
    if (!level.merged || level.canvas.imageBitmap == 0) {
        ReleaseLayer(&level.group);
        ReleaseLayer(&level.canvas);
        return level.merged ? kStatusInvalid : kStatusOk;
    }
    TakeGroupSettings(&level.group, &level.canvas);
    return Emit(gs, doc, gs->depth - 1, &level.canvas);
}

// The mask layer scales the canvas of its level; the canvas then goes on
// there beneath what follows, or up as one layer.
Status ApplyMask(GroupStream* gs, const PspDocument* doc, const PlanEntry& e, const LaterLayer* mask) {
    GroupLevel& level = gs->levels[gs->depth - 1];
    if (level.canvas.imageBitmap == 0) return kStatusInvalid;
    MaskCanvas(gs->pt, &mask->record, mask->invertMask != 0, level.canvas.transparencyBitmap);
    LayerRecord masked = level.canvas;
    level.canvas = LayerRecord{};
    if (e.intoCanvas == 0) {
        level.intoCanvas = false;
        return Emit(gs, doc, gs->depth - 1, &masked);
    }
    Status status = MakeCanvasLayer(doc, &level.canvas);
    if (status == kStatusOk) {
        status = BlendOnto(gs->pt, level.canvas.imageBitmap, level.canvas.transparencyBitmap, &masked);
    }
    ReleaseLayer(&masked);
    return status;
}

}  // namespace

Status OpenGroupStream(GroupStream* gs, const PspDocument* doc, const LaterLayerOutline* outlines,
                       uint16_t complete, PixelTables* pt, EmitLayer emit, void* context, Problem* problem) {
    *gs = GroupStream{};
    gs->pt = pt;
    gs->emit = emit;
    gs->context = context;
    gs->depth = 1;
    gs->levels[0].end = complete;
    if (complete == 0) return kStatusOk;
    gs->plan = AllocBlock(kBlockMovableZeroed, uint64_t{complete} * sizeof(PlanEntry));
    if (gs->plan == 0) return kStatusNoMemory;
    gs->planned = complete;
    Planner p{outlines, LockAs<PlanEntry>(gs->plan), complete, 0, CanBlend(doc), false};
    uint32_t top = 0;
    bool plain = true;
    uint32_t lastMask = kNone;
    PlanLevel(&p, UINT64_MAX, 0, &top, &plain, &lastMask);
    UnlockBlock(gs->plan);
    if (p.tooDeep) {
        NoteProblem(problem, kProblemUnsupported, 0, kBlockLayer, "groups nested more than 32 deep");
        return kStatusBadFormat;
    }
    gs->levels[0].intoCanvas = lastMask != kNone;
    // A document whose layers all come to nothing still shows its canvas.
    gs->topCount = top != 0 ? top : 1;
    return kStatusOk;
}

Status GroupStreamTake(GroupStream* gs, const PspDocument* doc, uint16_t index, LaterLayer* layer) {
    if (index >= gs->planned) return kStatusInvalid;
    const PlanEntry e = LockAs<PlanEntry>(gs->plan)[index];
    UnlockBlock(gs->plan);
    LayerRecord* r = &layer->record;
    if ((r->imageBitmap != 0) != (e.hasImage != 0) || (r->maskBitmap != 0) != (e.hasMask != 0)) return kStatusInvalid;
    Status status = kStatusOk;
    const bool invert = layer->invertMask != 0 && layer->layerType != kLaterLayerMask && MaskActive(r);
    if (invert && (e.action == kResult || e.action == kGroupMerged)) status = InvertUserMask(doc, r);
    if (status != kStatusOk) return status;
    switch (e.action) {
        case kResult: {
            LayerRecord taken = *r;
            *r = LayerRecord{};
            status = Emit(gs, doc, gs->depth - 1, &taken);
            break;
        }
        case kGroupFlat:
        case kGroupMerged: {
            if (gs->depth > kLaterMaxGroupDepth) return kStatusInvalid;
            GroupLevel& level = gs->levels[gs->depth++];
            level = GroupLevel{e.end, e.action == kGroupMerged, e.intoCanvas != 0, LayerRecord{}, *r};
            *r = LayerRecord{};
            break;
        }
        case kMaskApplied:
            status = ApplyMask(gs, doc, e, layer);
            break;
        default:
            break;
    }
    while (status == kStatusOk && gs->depth > 1 && gs->levels[gs->depth - 1].end <= uint32_t{index} + 1u) {
        status = CloseLevel(gs, doc);
    }
    return status;
}

Status GroupStreamEnd(GroupStream* gs, const PspDocument* doc) {
    Status status = kStatusOk;
    while (status == kStatusOk && gs->depth > 1) status = CloseLevel(gs, doc);
    if (status == kStatusOk && gs->emitted == 0 && gs->levels[0].canvas.imageBitmap == 0) {
        LayerRecord blank;
        status = MakeCanvasLayer(doc, &blank);
        if (status == kStatusOk) status = gs->emit(gs->context, doc, &blank, gs->emitted++, 1);
    }
    if (status == kStatusOk && (gs->emitted != gs->topCount || gs->levels[0].canvas.imageBitmap != 0)) {
        status = kStatusInvalid;
    }
    return status;
}

void CloseGroupStream(GroupStream* gs) {
    for (GroupLevel& level : gs->levels) {
        ReleaseLayer(&level.canvas);
        ReleaseLayer(&level.group);
    }
    FreeBlock(gs->plan);
    *gs = GroupStream{};
}
