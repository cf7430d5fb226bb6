// The render driver fed by the reader, one layer at a time: peak memory is
// the composite, its transparency and the layer in hand.  What the host
// sees is what compositing the held layers gives: the same bitmap, and a
// failure wherever that would fail, the reader's failures first.
#include "compositor/layer_stream.h"

#include "compositor/tables.h"
#include "reader/block_readers.h"

namespace {

void Fail(CompositeStream* cs, Status status) {
    if (cs->status == kStatusOk) cs->status = status;
    NoteStatus(&cs->problem, status, 0, kProblemNoBlock, "compositing the layers");
    DropComposite(&cs->canvas);
    CloseGroupStream(&cs->groups);
    if (cs->lone != 0) FreeBlock(cs->lone);
    cs->lone = 0;
}

Status EnsureTables(CompositeStream* cs) {
    if (cs->tablesBuilt) return kStatusOk;
    const Status status = BuildTables(cs->pt);
    if (status == kStatusOk) cs->tablesBuilt = true;
    return status;
}

// Layer `index` of the `count` the composite is made of.
void TakeResult(CompositeStream* cs, const PspDocument* doc, uint32_t index, uint32_t count, LayerRecord* layer) {
    if (cs->status != kStatusOk) return;
    // A lone layer with nothing to hide any of it is shown as stored,
    // whatever its other settings say.
    if (count == 1 && layer->transparencyBitmap == 0 && layer->maskBitmap == 0 &&
        ShownAsStored(doc, layer)) {
        cs->lone = layer->imageBitmap;
        layer->imageBitmap = 0;
        if (cs->lone == 0) Fail(cs, kStatusInvalid);
        return;
    }
    Status status = EnsureTables(cs);
    if (status == kStatusOk && index == 0) {
        bool taken = false;
        cs->started = true;
        // The layer goes as soon as it is blended, so its bitmaps may become
        // the composite.
        status = StartComposite(doc, layer, true, &cs->canvas, cs->pt, &taken, &cs->problem);
        if (status == kStatusOk && !taken) status = BlendOneLayer(layer, true, &cs->canvas, cs->pt);
    } else if (status == kStatusOk) {
        status = cs->started ? BlendOneLayer(layer, false, &cs->canvas, cs->pt) : kStatusInvalid;
    }
    if (status != kStatusOk) Fail(cs, status);
}

void TakeLayer(void* context, const PspDocument* doc, uint16_t index, LayerRecord* layer) {
    auto* cs = static_cast<CompositeStream*>(context);
    cs->received += 1;
    TakeResult(cs, doc, index, doc->layerCount, layer);
}

// What the group stream yields at the top level gets the document's palette
// and is composited as any layer.
Status EmitLayer(void* context, const PspDocument* doc, LayerRecord* layer, uint32_t index, uint32_t count) {
    auto* cs = static_cast<CompositeStream*>(context);
    Status status = cs->palette != 0 ? CopyPaletteIntoDib(layer->imageBitmap, cs->paletteCount, cs->palette) : kStatusOk;
    if (status != kStatusOk) Fail(cs, status);
    TakeResult(cs, doc, index, count, layer);
    ReleaseLayer(layer);
    *layer = LayerRecord{};
    return cs->status;
}

void TakeOutline(void* context, const PspDocument* doc, const LaterLayerOutline* outlines, uint16_t count,
                 uint16_t complete, uint32_t paletteCount, MemHandle palette) {
    auto* cs = static_cast<CompositeStream*>(context);
    (void)count;
    if (cs->status != kStatusOk) return;
    cs->paletteCount = paletteCount;
    cs->palette = palette;
    Status status = EnsureTables(cs);
    if (status == kStatusOk) {
        status = OpenGroupStream(&cs->groups, doc, outlines, complete, cs->pt, &EmitLayer, cs, &cs->problem);
    }
    if (status != kStatusOk) Fail(cs, status);
}

void TakeLaterLayer(void* context, const PspDocument* doc, uint16_t index, LaterLayer* layer) {
    auto* cs = static_cast<CompositeStream*>(context);
    cs->received += 1;
    if (cs->status != kStatusOk) return;
    const Status status = GroupStreamTake(&cs->groups, doc, index, layer);
    if (status != kStatusOk) Fail(cs, status);
}

void EndLaterBank(void* context, const PspDocument* doc) {
    auto* cs = static_cast<CompositeStream*>(context);
    if (cs->status == kStatusOk) {
        const Status status = GroupStreamEnd(&cs->groups, doc);
        if (status != kStatusOk) Fail(cs, status);
    }
    CloseGroupStream(&cs->groups);
    cs->palette = 0;
    cs->paletteCount = 0;
}

void Reset(void* context) {
    auto* cs = static_cast<CompositeStream*>(context);
    DropComposite(&cs->canvas);
    CloseGroupStream(&cs->groups);
    cs->palette = 0;
    cs->paletteCount = 0;
    if (cs->lone != 0) FreeBlock(cs->lone);
    cs->lone = 0;
    cs->status = kStatusOk;
    cs->received = 0;
    cs->started = false;
    cs->problem = Problem{};
}

}  // namespace

void OpenCompositeStream(CompositeStream* cs, PspDocument* doc, PixelTables* pt) {
    *cs = CompositeStream{};
    cs->sink = LayerSink{cs, &TakeLayer, &Reset, &TakeOutline, &TakeLaterLayer, &EndLaterBank};
    cs->pt = pt;
    doc->layerSink = &cs->sink;
}

Status FinishCompositeStream(CompositeStream* cs, PspDocument* doc) {
    Status status = EnsureTables(cs);
    if (status != kStatusOk) return status;
    if (cs->received == 0) return RenderDocument(doc, cs->pt);
    if (cs->status != kStatusOk) {
        if (doc->problem.cause == kProblemNone) doc->problem = cs->problem;
        return cs->status;
    }
    MemHandle result = cs->lone;
    cs->lone = 0;
    if (result == 0) {
        status = EndComposite(doc, &cs->canvas, kStatusOk, cs->pt, &result);
        if (status != kStatusOk) return status;
    }
    doc->resultDib = result;
    return kStatusOk;
}

void CloseCompositeStream(CompositeStream* cs) {
    Reset(cs);
    if (cs->tablesBuilt) FreeTables(cs->pt);
    cs->tablesBuilt = false;
}
