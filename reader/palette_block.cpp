#include <cstring>

#include "common/dib.h"
#include "reader/block_readers.h"
#include "reader/byte_order.h"
#include "reader/stream_access.h"

Status ReadPaletteBlock(ReaderContext* ctx, BlockHeader* header, uint32_t* count, MemHandle* palette) {
    if (header->blockId != kBlockPalette || header->chunkLength < 4) return kStatusBadFormat;
    Status status = LoadChunkPrefix(ctx->stream, ctx->streamLength, header, 4);
    if (status != kStatusOk) return status;
    uint32_t entries = LoadU32(LockAs<uint8_t>(header->chunkHandle));
    UnlockBlock(header->chunkHandle);
    ReleaseBlockChunk(header);

    // An empty palette is as unusable as a truncated one.
    if (entries == 0) return kStatusShortFile;
    uint64_t bytes = 4ull * entries;
    // More entries than any palette has, which the file cannot hold, would be
    // allocated only to be found missing: they fail as that read would,
    // first.  (A table above kMaxBlockBytes fails as its allocation would.)
    if (bytes > kChunkPieceBytes && bytes <= kMaxBlockBytes &&
        uint64_t{StreamSeek(ctx->stream, kStreamSeekCurrent, 0)} + bytes > ctx->streamLength) {
        return kStatusShortFile;
    }
    MemHandle table = AllocBlock(kBlockMovableZeroed, bytes);  // refuses anything above kMaxBlockBytes
    if (!table) return kStatusNoMemory;
    uint32_t got = StreamReadBytes(ctx->stream, LockBlock(table), static_cast<uint32_t>(bytes), true);
    UnlockBlock(table);
    if (got != bytes) {
        FreeBlock(table);
        return kStatusShortFile;
    }
    *count = entries;
    *palette = table;
    return kStatusOk;
}

Status CopyPaletteIntoDib(MemHandle bitmap, uint32_t count, MemHandle palette) {
    if (!bitmap || !palette) return kStatusInvalid;
    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(bitmap);
    if (info->bitCount == 24 || info->coloursUsed == 0) {
        UnlockBlock(bitmap);
        return kStatusOk;
    }
    if (info->coloursUsed != count) {
        UnlockBlock(bitmap);
        return kStatusInvalid;
    }
    std::memcpy(DibPalette(info), LockBlock(palette), 4ull * count);
    UnlockBlock(palette);
    UnlockBlock(bitmap);
    return kStatusOk;
}

Status ApplyPaletteToLayers(PspDocument* doc, uint32_t count, MemHandle palette) {
    if (!doc->layerArray) return kStatusOk;
    LayerRecord* layers = LockAs<LayerRecord>(doc->layerArray);
    Status status = kStatusOk;
    for (uint16_t i = 0; i < doc->layerCount && status == kStatusOk; ++i)
        status = CopyPaletteIntoDib(layers[i].imageBitmap, count, palette);
    UnlockBlock(doc->layerArray);
    return status;
}
