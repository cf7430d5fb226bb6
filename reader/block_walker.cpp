#include "reader/block_walker.h"

#include <cstring>

#include "reader/block_readers.h"
#include "reader/byte_order.h"
#include "reader/later_reader.h"
#include "reader/stream_access.h"

namespace {

// The signature with its terminating NUL: byte 27 must be NUL, bytes 28 to 31
// may hold anything.
constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";
constexpr uint32_t kSignatureCompared = sizeof(kSignature);  // 28
constexpr uint32_t kLowestVersion = 3;
constexpr uint8_t kBlockMarker[4] = {'~', 'B', 'K', 0};

}  // namespace

Status CheckFileHeader(HostStream* stream, Problem* problem, uint16_t* majorVersion) {
    uint8_t header[kFileHeaderBytes] = {};
    StreamReadBytes(stream, header, kFileHeaderBytes, true);
    if (std::memcmp(header, kSignature, kSignatureCompared) != 0) {
        NoteProblem(problem, kProblemNotPsp, 0, kProblemNoBlock, "the file does not begin with the PSP signature");
        return kStatusBadFormat;
    }
    // Major version plus 65536 times minor: a major version below 3 passes
    // only with a non-zero minor version.
    if (LoadU32(header + 32) < kLowestVersion) {
        NoteProblem(problem, kProblemUnsupported, 32, kProblemNoBlock, "a format version older than 3.0");
        return kStatusBadFormat;
    }
    if (majorVersion != nullptr) *majorVersion = LoadU16(header + 32);
    return kStatusOk;
}

bool OnlyStrayBytesLeft(uint32_t position, uint32_t streamLength, uint32_t headerBytes) {
    return position < streamLength && streamLength - position < headerBytes;
}

Status ReadBlockHeader(HostStream* stream, BlockHeader* header, Problem* problem) {
    *header = BlockHeader{};
    uint8_t raw[kBlockHeaderBytes] = {};
    // A short read is not examined: what did not come stays zero, and the
    // marker test below catches a read that found nothing.
    const uint32_t got = StreamReadBytes(stream, raw, kBlockHeaderBytes, true);
    std::memcpy(header->marker, raw, 4);
    header->blockId = LoadU16(raw + 4);
    header->chunkLength = LoadU32(raw + 6);
    header->totalLength = LoadU32(raw + 10);
    if (std::memcmp(header->marker, kBlockMarker, 4) != 0) {
        if (got == kBlockHeaderBytes) {
            NoteProblem(problem, kProblemDamaged, 0, kProblemNoBlock, "a block does not begin with the block marker");
        }
        return kStatusShortFile;
    }
    return kStatusOk;
}

Status LoadBlockChunk(HostStream* stream, BlockHeader* header) {
    if (header->chunkLength == 0) return kStatusOk;
    MemHandle chunk = AllocBlock(kBlockMovableZeroed, header->chunkLength);
    if (!chunk) return kStatusNoMemory;
    header->chunkHandle = chunk;
    uint8_t* bytes = LockAs<uint8_t>(chunk);
    uint32_t done = 0;
    while (done < header->chunkLength) {
        uint32_t piece = header->chunkLength - done;
        if (piece > kChunkPieceBytes) piece = kChunkPieceBytes;
        if (StreamReadBytes(stream, bytes + done, piece, true) != piece) {
            UnlockBlock(chunk);
            ReleaseBlockChunk(header);
            return kStatusShortFile;
        }
        done += piece;
    }
    UnlockBlock(chunk);
    return kStatusOk;
}

Status ReadBlock(HostStream* stream, BlockHeader* header) {
    Status status = ReadBlockHeader(stream, header);
    if (status != kStatusOk) return status;
    return LoadBlockChunk(stream, header);
}

Status ReadExpectedBlock(HostStream* stream, uint16_t blockId, uint32_t minChunk, BlockHeader* header) {
    Status status = ReadBlock(stream, header);
    if (status != kStatusOk) return status;
    if (header->blockId != blockId || header->chunkLength < minChunk) {
        ReleaseBlockChunk(header);
        return kStatusBadFormat;
    }
    return kStatusOk;
}

Status LoadChunkPrefix(HostStream* stream, uint32_t streamLength, BlockHeader* header, uint32_t used) {
    // A chunk no larger than what is used is loaded whole, as it always was.
    if (header->chunkLength <= used) return LoadBlockChunk(stream, header);
    // Loaded whole, the chunk would be refused as a block too large, or its
    // read would come back short at the end of the file: both are told
    // before anything of the claimed size exists.
    if (header->chunkLength > kMaxBlockBytes) return kStatusNoMemory;
    const uint64_t end = uint64_t{StreamSeek(stream, kStreamSeekCurrent, 0)} + header->chunkLength;
    if (end > streamLength) return kStatusShortFile;
    MemHandle chunk = AllocBlock(kBlockMovableZeroed, used);
    if (!chunk) return kStatusNoMemory;
    const uint32_t got = StreamReadBytes(stream, LockBlock(chunk), used, true);
    UnlockBlock(chunk);
    if (got != used) {
        FreeBlock(chunk);
        return kStatusShortFile;
    }
    header->chunkHandle = chunk;
    StreamSkipForward(stream, header->chunkLength - used);
    return kStatusOk;
}

Status ReadExpectedChunk(const ReaderContext* ctx, uint16_t blockId, uint32_t minChunk, uint32_t used,
                         BlockHeader* header) {
    Status status = ReadBlockHeader(ctx->stream, header);
    if (status == kStatusOk) status = LoadChunkPrefix(ctx->stream, ctx->streamLength, header, used);
    if (status != kStatusOk) return status;
    if (header->blockId != blockId || header->chunkLength < minChunk) {
        ReleaseBlockChunk(header);
        return kStatusBadFormat;
    }
    return kStatusOk;
}

Status SkipBlock(HostStream* stream, BlockHeader* header) {
    StreamSkipForward(stream, header->totalLength);
    return kStatusOk;
}

void ReleaseBlockChunk(BlockHeader* header) {
    if (header->chunkHandle) FreeBlock(header->chunkHandle);
    header->chunkHandle = 0;
}

namespace {

// The walk is over at the stream's end, and, in files of this framing's own
// versions, where too few bytes are left for another block header.  Files of
// the later versions are read again in their own framing when this walk
// fails, so they must not end early here.
bool WalkIsOver(const ReaderContext* ctx) {
    if (StreamAt(ctx->stream, ctx->streamLength)) return true;
    return ctx->majorVersion < kLaterFirstMajorVersion &&
           OnlyStrayBytesLeft(StreamSeek(ctx->stream, kStreamSeekCurrent, 0), ctx->streamLength, kBlockHeaderBytes);
}

}  // namespace

Status WalkBlocks(ReaderContext* ctx, PspDocument* doc) {
    uint32_t paletteCount = 0;
    MemHandle palette = 0;
    Status status = kStatusOk;
    while (!WalkIsOver(ctx)) {
        BlockHeader header;
        status = ReadBlockHeader(ctx->stream, &header, ctx->problem);
        if (status != kStatusOk) {
            NoteStatus(ctx->problem, status, ctx->streamLength, kProblemNoBlock, "a block header");
            break;
        }
        if (header.blockId == kBlockPalette) {
            uint32_t count = 0;
            MemHandle table = 0;
            status = ReadPaletteBlock(ctx, &header, &count, &table);
            if (status == kStatusOk && ctx->layersHandedOver && ctx->bitDepth < 24) {
                // The layers have gone with another palette, and below 24
                // bits the palette is in every pixel of the result.
                FreeBlock(table);
                status = kStatusReadAgain;
                break;
            }
            if (status == kStatusOk) {
                // A later palette block replaces an earlier one.
                if (palette) FreeBlock(palette);
                palette = table;
                paletteCount = count;
                ctx->palette = palette;
                ctx->paletteCount = count;
            }
        } else if (header.blockId == kBlockLayerBank) {
            status = ReadLayerBank(ctx, doc, &header);
        } else {
            status = SkipBlock(ctx->stream, &header);
        }
        if (status != kStatusOk) {
            NoteStatus(ctx->problem, status, status == kStatusShortFile ? ctx->streamLength : 0, header.blockId,
                       header.blockId == kBlockLayerBank ? "the layer bank" : "the palette");
            break;
        }
    }
    if (palette) {
        // The palette goes to the layers only once all of them exist, wherever
        // the palette block stood.
        // Layers handed over as they were read got it then.
        if (status == kStatusOk) {
            status = ctx->sink != nullptr ? ctx->paletteStatus : ApplyPaletteToLayers(doc, paletteCount, palette);
        }
        FreeBlock(palette);
    }
    return status;
}

Status ReadMainDocument(PspDocument* doc) {
    if (!doc || doc->size != kPspDocumentCheck || !doc->stream) return kStatusInvalid;
    doc->layerCount = 0;
    doc->layerArray = 0;

    ReaderContext ctx{};
    ctx.stream = doc->stream;
    ctx.streamLength = StreamLength(doc->stream);
    ctx.problem = &doc->problem;
    ctx.listener = doc->listener;
    ctx.sink = doc->layerSink;

    Status status = CheckFileHeader(ctx.stream, ctx.problem, &ctx.majorVersion);
    if (status != kStatusOk) return status;
    doc->majorVersion = ctx.majorVersion;
    status = ReadImageAttributes(&ctx, doc);
    if (status == kStatusOk) status = WalkBlocks(&ctx, doc);
    if (status == kStatusOk) return kStatusOk;

    if (doc->layerArray) ReleaseLayerArray(doc->layerArray, doc->layerCount);
    doc->layerArray = 0;
    return status;
}
