#include <cstring>

#include "reader/block_readers.h"
#include "reader/byte_order.h"
#include "reader/layer_sink.h"

namespace {

constexpr uint8_t kDefaultBlendRange[4] = {0, 0, 255, 255};

void FillLayerRecord(const uint8_t* info, LayerRecord* layer) {
    layer->imageRect = LoadRect(info + kLayerImageRectAt);
    layer->opacity = info[289];
    layer->blendMode = info[290];
    layer->visible = info[291] != 0 ? 1 : 0;
    layer->maskRect = LoadRect(info + kLayerMaskRectAt);
    layer->maskDisabled = info[327] != 0 ? 1 : 0;
    static_assert(sizeof(layer->blendRanges) == 40, "five pairs of two 4-byte ranges");
    if (LoadU16(info + 329) != 0) {
        std::memcpy(layer->blendRanges, info + 331, sizeof(layer->blendRanges));
    } else {
        for (BlendRangePair& pair : layer->blendRanges) {
            std::memcpy(pair.layerRange, kDefaultBlendRange, 4);
            std::memcpy(pair.underRange, kDefaultBlendRange, 4);
        }
    }
}

// One layer's sub-block and channels into a record of its own.
Status ReadOneLayer(ReaderContext* ctx, LayerRecord* layer) {
    BlockHeader header;
    // A chunk that ends before the channel count cannot say where the
    // layer's data ends, so the rest of the file could not be found.
    Status status = ReadExpectedChunk(ctx, kBlockLayer, kLayerChunkFixedBytes, kLayerChunkFixedBytes, &header);
    if (status != kStatusOk) return status;
    // Only the fixed part is used; the chunk goes before the channels are read.
    uint8_t info[kLayerChunkFixedBytes];
    std::memcpy(info, LockBlock(header.chunkHandle), kLayerChunkFixedBytes);
    UnlockBlock(header.chunkHandle);
    ReleaseBlockChunk(&header);
    FillLayerRecord(info, layer);
    status = ReadLayerChannels(ctx, info, kLayerChunkFixedBytes, layer);
    if (status == kStatusOk && ctx->listener != nullptr) {
        // The name field is NUL-terminated within its 256 bytes.
        const void* end = std::memchr(info, 0, 256);
        const uint32_t nameBytes = end != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - info) : 256;
        const LayerNote note{info, nameBytes, info[256], 0, layer};
        ctx->listener->note(ctx->listener->user, &note);
    }
    return status;
}

}  // namespace

void ReleaseLayer(LayerRecord* layer) {
    MemHandle* bitmaps[] = {&layer->imageBitmap, &layer->transparencyBitmap, &layer->maskBitmap};
    for (MemHandle* bitmap : bitmaps) {
        if (*bitmap) FreeBlock(*bitmap);
        *bitmap = 0;
    }
}

Status ReleaseLayerArray(MemHandle layerArray, uint16_t count) {
    if (!layerArray || count == 0) return kStatusInvalid;
    LayerRecord* layers = LockAs<LayerRecord>(layerArray);
    for (uint16_t i = 0; i < count; ++i) ReleaseLayer(&layers[i]);
    UnlockBlock(layerArray);
    FreeBlock(layerArray);
    return kStatusOk;
}

Status ReadLayers(ReaderContext* ctx, uint16_t layerCount, MemHandle* layerArray) {
    if (layerCount == 0) return kStatusBadFormat;
    MemHandle array = AllocBlock(kBlockMovableZeroed, uint64_t{layerCount} * sizeof(LayerRecord));
    if (!array) return kStatusNoMemory;
    LayerRecord* layers = LockAs<LayerRecord>(array);

    Status status = kStatusOk;
    for (uint16_t i = 0; i < layerCount && status == kStatusOk; ++i) {
        status = ReadOneLayer(ctx, &layers[i]);
    }
    if (status != kStatusOk) {
        NoteStatus(ctx->problem, status, status == kStatusShortFile ? ctx->streamLength : 0, kBlockLayer,
                   "a layer or its channels");
        // Records never reached are still zero: releasing all of them is safe.
        for (uint16_t i = 0; i < layerCount; ++i) ReleaseLayer(&layers[i]);
        UnlockBlock(array);
        FreeBlock(array);
        return status;
    }
    UnlockBlock(array);
    *layerArray = array;
    return kStatusOk;
}

// The layers one at a time to the sink, each with the palette read so far,
// as the palette step after the walk would give it.
Status HandOverLayers(ReaderContext* ctx, const PspDocument* doc) {
    if (doc->layerCount == 0) return kStatusBadFormat;
    ctx->clipToCanvas = doc->layerCount > 1;
    ctx->canvasWidth = doc->width;
    ctx->canvasHeight = doc->height;
    for (uint16_t i = 0; i < doc->layerCount; ++i) {
        LayerRecord layer{};
        Status status = ReadOneLayer(ctx, &layer);
        if (status != kStatusOk) {
            NoteStatus(ctx->problem, status, status == kStatusShortFile ? ctx->streamLength : 0, kBlockLayer,
                       "a layer or its channels");
            ReleaseLayer(&layer);
            return status;
        }
        if (ctx->palette != 0) {
            const Status applied = CopyPaletteIntoDib(layer.imageBitmap, ctx->paletteCount, ctx->palette);
            if (ctx->paletteStatus == kStatusOk) ctx->paletteStatus = applied;
        }
        ctx->layersHandedOver = true;
        ctx->sink->takeLayer(ctx->sink->context, doc, i, &layer);
        ReleaseLayer(&layer);
    }
    return kStatusOk;
}

Status ReadLayerBank(ReaderContext* ctx, PspDocument* doc, BlockHeader* header) {
    if (header->chunkLength != 0) return kStatusBadFormat;
    // A document has one layer bank.
    if (doc->layerArray || ctx->layersHandedOver) return kStatusBadFormat;
    if (ctx->sink != nullptr) return HandOverLayers(ctx, doc);
    return ReadLayers(ctx, doc->layerCount, &doc->layerArray);
}
