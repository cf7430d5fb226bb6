// The later framing's header, attributes, palette and main block walk.
#include "reader/later_reader.h"

#include <cstring>

#include "reader/block_readers.h"
#include "reader/channel_decoders.h"
#include "reader/layer_sink.h"
#include "reader/stream_access.h"

namespace {

constexpr uint8_t kMarker[4] = {'~', 'B', 'K', 0};

// Attributes chunk: its length word, then the fields up to the layer count.
constexpr uint32_t kAttributesNeeded = 4 + 38;
constexpr uint32_t kPaletteChunkNeeded = 8;
constexpr uint16_t kColourBitDepthOf16Bits = 48;
constexpr uint16_t kGreyBitDepthOf16Bits = 16;

struct WalkState {
    uint32_t paletteCount;
    MemHandle palette;
    MemHandle layers;
    uint16_t layerCount;
    uint16_t bankCount;  // as the attributes give it
    bool bankSeen;
    LaterBlock composite;  // the composite image bank; bodyEnd 0 when none
};

Status ReadLaterAttributes(ReaderContext* ctx, PspDocument* doc) {
    LaterBlock block;
    Status status = ReadLaterBlockHeader(ctx->stream, kFileHeaderBytes, ctx->streamLength, &block, ctx->problem);
    if (status != kStatusOk) return status;
    if (block.blockId != kBlockImageAttributes) {
        NoteProblem(ctx->problem, kProblemDamaged, kFileHeaderBytes, block.blockId,
                    "the general image attributes do not come first");
        return kStatusBadFormat;
    }
    uint8_t chunk[kAttributesNeeded];
    uint32_t length = 0;
    status = ReadLaterBlockChunk(ctx->stream, &block, chunk, &length);
    if (status != kStatusOk) return status;
    const uint8_t* f = chunk + 4;
    doc->width = LoadI32(f);
    doc->height = LoadI32(f + 4);
    doc->resolution = LoadF64(f + 8);
    doc->resolutionMetric = f[16];
    uint16_t compression = LoadU16(f + 17);
    if (compression > kCompressionLz77) {
        NoteProblem(ctx->problem, kProblemUnsupported, block.bodyStart, kBlockImageAttributes,
                    "a channel compression other than none, run-length or LZ77");
        return kStatusInvalid;
    }
    doc->compression = compression;
    doc->bitDepth = LoadU16(f + 19);
    doc->greyscale = f[27];
    doc->layerCount = LoadU16(f + 36);
    ctx->compression = compression;
    ctx->storedBitDepth = doc->bitDepth;
    ctx->sampleBytes = 1;
    // Documents of 16 bits per channel are read, composited and shown in 8:
    // the host takes no more, and the blend rules are those of 8 bits.
    if (doc->greyscale != 0 && (doc->bitDepth == kGreyBitDepthOf16Bits || doc->bitDepth == kColourBitDepthOf16Bits)) {
        doc->bitDepth = 8;
        ctx->sampleBytes = 2;
    } else if (doc->bitDepth == kColourBitDepthOf16Bits) {
        doc->bitDepth = 24;
        ctx->sampleBytes = 2;
    }
    doc->sampleBits = static_cast<uint16_t>(8 * ctx->sampleBytes);
    ctx->bitDepth = doc->bitDepth;
    ctx->greyscale = doc->greyscale;
    // Layer bitmaps need cover only what can show on the canvas, but for a
    // lone layer, which may be the picture as it is stored.
    ctx->clipToCanvas = doc->layerCount > 1;
    ctx->canvasWidth = doc->width;
    ctx->canvasHeight = doc->height;
    return SeekLater(ctx->stream, block.bodyEnd) ? kStatusOk : kStatusShortFile;
}

// A later palette block replaces an earlier one, as in the main reader.
Status ReadLaterPalette(ReaderContext* ctx, const LaterBlock* block, WalkState* state) {
    uint32_t count = 0;
    MemHandle table = 0;
    Status status = ReadLaterPaletteTable(ctx, block, &count, &table);
    if (status != kStatusOk) return status;
    if (state->palette != 0) FreeBlock(state->palette);
    state->palette = table;
    state->paletteCount = count;
    return kStatusOk;
}

Status WalkLaterBlocks(ReaderContext* ctx, PspDocument* doc, WalkState* state) {
    uint32_t position = StreamSeek(ctx->stream, kStreamSeekCurrent, 0);
    while (position != ctx->streamLength && !OnlyStrayBytesLeft(position, ctx->streamLength, kLaterBlockHeaderBytes)) {
        LaterBlock block;
        Status status = ReadLaterBlockHeader(ctx->stream, position, ctx->streamLength, &block, ctx->problem);
        if (status != kStatusOk) return status;
        switch (block.blockId) {
            case kBlockPalette:
                status = ReadLaterPalette(ctx, &block, state);
                break;
            case kBlockLayerBank:
                if (state->bankSeen) return kStatusBadFormat;
                state->bankSeen = true;
                status = ReadLaterLayerBank(ctx, doc, &block, state->bankCount, &state->layers);
                if (status == kStatusOk) state->layerCount = state->bankCount;
                break;
            case kLaterBlockCompositeBank:
                if (state->composite.bodyEnd == 0) state->composite = block;
                break;
            default:
                break;
        }
        if (status != kStatusOk) {
            NoteStatus(ctx->problem, status, status == kStatusShortFile ? block.bodyEnd : block.bodyStart, block.blockId,
                       block.blockId == kBlockLayerBank ? "the layer bank" : "the palette");
            return status;
        }
        position = block.bodyEnd;
        if (!SeekLater(ctx->stream, position)) return kStatusShortFile;
    }
    return kStatusOk;
}

bool LoneLayerIsThePicture(const PspDocument* doc) {
    const bool plain = LaterLayerIsThePicture(doc, LockAs<LaterLayer>(doc->groupedLayers));
    UnlockBlock(doc->groupedLayers);
    return plain;
}

// What the first walk of the file finds for reading the bank layer by layer.
struct LookAhead {
    MemHandle outlines;
    uint16_t complete;
    bool bankSeen;
    uint32_t paletteCount;
    MemHandle palette;     // the last one the file holds
    LaterBlock composite;  // the first composite image bank; bodyEnd 0 when none
};

void ReleaseLookAhead(LookAhead* ahead) {
    FreeBlock(ahead->outlines);
    FreeBlock(ahead->palette);
    *ahead = LookAhead{};
}

// The blocks from the reading position on, stepped over but for the
// palettes, the bank's outline and where the composite bank lies.  Nothing
// fails but a shortage of memory: the real walk meets whatever else there is.
Status LookAheadLaterBlocks(ReaderContext* ctx, uint16_t bankCount, LookAhead* ahead) {
    ReaderContext quiet = *ctx;
    quiet.problem = nullptr;
    const uint32_t start = StreamSeek(ctx->stream, kStreamSeekCurrent, 0);
    uint32_t position = start;
    while (position != ctx->streamLength && !OnlyStrayBytesLeft(position, ctx->streamLength, kLaterBlockHeaderBytes)) {
        LaterBlock block;
        if (ReadLaterBlockHeader(ctx->stream, position, ctx->streamLength, &block) != kStatusOk) break;
        Status status = kStatusOk;
        if (block.blockId == kBlockPalette) {
            uint32_t count = 0;
            MemHandle table = 0;
            status = ReadLaterPaletteTable(&quiet, &block, &count, &table);
            if (status == kStatusOk) {
                FreeBlock(ahead->palette);
                ahead->palette = table;
                ahead->paletteCount = count;
            }
        } else if (block.blockId == kBlockLayerBank && !ahead->bankSeen) {
            ahead->bankSeen = true;
            status = OutlineLaterLayerBank(&quiet, &block, bankCount, &ahead->outlines, &ahead->complete);
        } else if (block.blockId == kLaterBlockCompositeBank && ahead->composite.bodyEnd == 0) {
            ahead->composite = block;
        }
        if (status == kStatusNoMemory) return status;
        if (status != kStatusOk) break;
        position = block.bodyEnd;
    }
    return SeekLater(ctx->stream, start) ? kStatusOk : kStatusShortFile;
}

// Before the real walk: the stored composite read where it is to stand for
// the layers (which are then let go as they are read), or else the sink told
// of the bank's outline.
Status PrepareLayerByLayer(ReaderContext* ctx, PspDocument* doc, uint16_t bankCount, LookAhead* ahead,
                           bool* replaced) {
    *replaced = false;
    const uint32_t start = StreamSeek(ctx->stream, kStreamSeekCurrent, 0);
    Status status = LookAheadLaterBlocks(ctx, bankCount, ahead);
    if (status != kStatusOk || ahead->outlines == 0) return status;
    const auto* outlines = LockAs<LaterLayerOutline>(ahead->outlines);
    bool needs = false;
    for (uint32_t i = 0; i < ahead->complete && !needs; ++i) needs = LaterTypeNeedsComposite(outlines[i].layer.layerType);
    if (needs && ahead->composite.bodyEnd != 0) status = InstallStoredComposite(ctx, doc, &ahead->composite, replaced);
    if (status == kStatusOk && !*replaced) {
        ctx->sink = doc->layerSink;
        ctx->sink->takeOutline(ctx->sink->context, doc, outlines, bankCount, ahead->complete, ahead->paletteCount,
                               ahead->palette);
    }
    ctx->discardLayers = *replaced;
    UnlockBlock(ahead->outlines);
    if (status == kStatusOk && !SeekLater(ctx->stream, start)) status = kStatusShortFile;
    return status;
}

}  // namespace

bool SeekLater(HostStream* stream, uint32_t position) {
    // The host's seek takes a signed offset; positions beyond its reach are
    // refused rather than wrapped.
    if (position > 0x7FFFFFFFu) return false;
    return StreamSeek(stream, kStreamSeekSet, static_cast<int32_t>(position)) == position;
}

Status ReadLaterBlockHeader(HostStream* stream, uint32_t position, uint32_t limit, LaterBlock* out,
                            Problem* problem) {
    *out = LaterBlock{};
    uint8_t header[kLaterBlockHeaderBytes] = {};
    if (static_cast<uint64_t>(position) + kLaterBlockHeaderBytes > limit ||
        !SeekLater(stream, position) || StreamReadBytes(stream, header, sizeof header, true) != sizeof header) {
        NoteProblem(problem, kProblemTruncated, limit, kProblemNoBlock, "a block header");
        return kStatusShortFile;
    }
    if (std::memcmp(header, kMarker, sizeof kMarker) != 0) {
        NoteProblem(problem, kProblemDamaged, position, kProblemNoBlock, "a block does not begin with the block marker");
        return kStatusShortFile;
    }
    uint64_t end = static_cast<uint64_t>(position) + kLaterBlockHeaderBytes + LoadU32(header + 6);
    if (end > limit) {
        NoteProblem(problem, kProblemTruncated, limit, LoadU16(header + 4), "a block longer than what holds it");
        return kStatusShortFile;
    }
    out->blockId = LoadU16(header + 4);
    out->bodyStart = position + kLaterBlockHeaderBytes;
    out->bodyEnd = static_cast<uint32_t>(end);
    return kStatusOk;
}

Status ReadLaterChunk(HostStream* stream, uint32_t position, uint32_t limit, uint32_t minimum, uint8_t* buffer,
                      uint32_t capacity, uint32_t* length) {
    std::memset(buffer, 0, capacity);
    *length = 0;
    uint8_t word[4];
    if (static_cast<uint64_t>(position) + 4 > limit) return kStatusShortFile;
    if (!SeekLater(stream, position) || StreamReadBytes(stream, word, 4, true) != 4) return kStatusShortFile;
    uint32_t own = LoadU32(word);
    if (own < 4 || own < minimum || static_cast<uint64_t>(position) + own > limit) return kStatusBadFormat;
    uint32_t wanted = own < capacity ? own : capacity;
    std::memcpy(buffer, word, wanted < 4 ? wanted : 4);
    if (wanted > 4 && StreamReadBytes(stream, buffer + 4, wanted - 4, true) != wanted - 4) return kStatusShortFile;
    *length = own;
    return kStatusOk;
}

Status ReadLaterPaletteTable(ReaderContext* ctx, const LaterBlock* block, uint32_t* count, MemHandle* out) {
    *count = 0;
    *out = 0;
    uint8_t chunk[kPaletteChunkNeeded];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, block, chunk, &length);
    if (status != kStatusOk) return status;
    uint32_t entryCount = LoadU32(chunk + 4);
    uint64_t bytes = 4ull * entryCount;
    uint64_t entries = static_cast<uint64_t>(block->bodyStart) + length;
    if (entryCount == 0 || entries + bytes > block->bodyEnd) return kStatusShortFile;
    MemHandle table = AllocBlock(kBlockMovableZeroed, bytes);
    if (table == 0) return kStatusNoMemory;
    uint8_t* p = LockAs<uint8_t>(table);
    bool ok = SeekLater(ctx->stream, static_cast<uint32_t>(entries)) &&
              StreamReadBytes(ctx->stream, p, static_cast<uint32_t>(bytes), true) == bytes;
    UnlockBlock(table);
    if (!ok) {
        FreeBlock(table);
        return kStatusShortFile;
    }
    *count = entryCount;
    *out = table;
    return kStatusOk;
}

void SetDefaultBlendRanges(LayerRecord* layer) {
    static const BlendRangePair kDefault = {{0, 0, 255, 255}, {0, 0, 255, 255}};
    for (BlendRangePair& pair : layer->blendRanges) pair = kDefault;
}

Status ReadLaterDocument(PspDocument* doc) {
    if (doc == nullptr || doc->size != kPspDocumentCheck || doc->stream == nullptr) return kStatusInvalid;
    if (doc->layerArray != 0) return kStatusInvalid;
    // Whatever a failed first read left in the attribute fields is overwritten
    // here; nothing of it is trusted.
    doc->width = 0;
    doc->height = 0;
    doc->resolution = 0;
    doc->resolutionMetric = 0;
    doc->bitDepth = 0;
    doc->greyscale = 0;
    doc->layerCount = 0;

    ReaderContext ctx{};
    ctx.stream = doc->stream;
    ctx.streamLength = StreamLength(doc->stream);
    ctx.problem = &doc->problem;
    ctx.listener = doc->listener;
    if (!SeekLater(ctx.stream, 0)) return kStatusShortFile;
    Status status = CheckFileHeader(ctx.stream, ctx.problem, &ctx.majorVersion);
    if (status != kStatusOk) return status;
    doc->majorVersion = ctx.majorVersion;
    status = ReadLaterAttributes(&ctx, doc);
    if (status != kStatusOk) return status;

    // 16-bit samples are kept from the only layer as it is read and from
    // the stored composite; the one that turns out to be the picture stays.
    WideSamples layerWide{};
    WideSamples compositeWide{};
    const bool keepWide = doc->keepWideSamples != 0 && ctx.sampleBytes == 2;
    WalkState state{};
    state.bankCount = doc->layerCount;
    // With a sink the layers go one at a time, after a first walk that sees
    // what becomes of each among its groups.
    const bool layerByLayer = doc->layerSink != nullptr && doc->layerSink->takeOutline != nullptr;
    LookAhead ahead{};
    bool replaced = false;
    if (layerByLayer) {
        ctx.wide = keepWide ? &compositeWide : nullptr;
        status = PrepareLayerByLayer(&ctx, doc, state.bankCount, &ahead, &replaced);
    }
    ctx.wide = keepWide && state.bankCount == 1 ? &layerWide : nullptr;
    if (status == kStatusOk) status = WalkLaterBlocks(&ctx, doc, &state);
    ctx.wide = keepWide ? &compositeWide : nullptr;
    if (status == kStatusOk && state.layers != 0) {
        status = ReplaceByStoredComposite(&ctx, doc, state.layers, state.layerCount, &state.composite, &replaced);
        if (status == kStatusOk) {
            // The compositor flattens the groups, and then gives the palette
            // to the layers that result.
            if (!replaced) {
                doc->groupedLayers = state.layers;
                doc->groupedCount = state.layerCount;
            }
            state.layers = 0;
        }
    }
    // Layers handed over one at a time got the palette as they went.
    if (status == kStatusOk && state.palette != 0 && (!layerByLayer || replaced)) {
        doc->palette = state.palette;
        doc->paletteCount = state.paletteCount;
        state.palette = 0;
    }
    if (state.layers != 0) ReleaseLaterLayers(state.layers, state.layerCount);
    if (state.palette != 0) FreeBlock(state.palette);
    ReleaseLookAhead(&ahead);
    WideSamples* kept = nullptr;
    if (status == kStatusOk && replaced) kept = &compositeWide;
    if (status == kStatusOk && !replaced && state.bankCount == 1) {
        if (layerByLayer ? ctx.loneLayerIsPicture : doc->groupedCount == 1 && LoneLayerIsThePicture(doc)) {
            kept = &layerWide;
        }
    }
    if (kept != nullptr) {
        doc->wideImage = kept->image;
        doc->wideTransparency = kept->transparency;
        *kept = WideSamples{};
    }
    ReleaseWideSamples(&layerWide);
    ReleaseWideSamples(&compositeWide);
    if (status != kStatusOk && replaced) {
        ReleaseLayerArray(doc->layerArray, doc->layerCount);
        doc->layerArray = 0;
        doc->layerCount = 0;
        doc->fromStoredComposite = 0;
    }
    return status;
}
