/*
 * Reads the general image attributes, the block that has to stand right after the file header. The
 * fields go to the document, and compression, bit depth and greyscale also to the context, from
 * which the later channel reads take them. A failure is noted in the context's problem before its
 * status is returned.
 */
#include "reader/block_readers.h"
#include "reader/byte_order.h"

Status ReadImageAttributes(ReaderContext* ctx, PspDocument* doc) {
    BlockHeader header;
    Status status =
        ReadExpectedChunk(ctx, kBlockImageAttributes, kAttributesMinChunk, kAttributesMinChunk, &header);
    if (status != kStatusOk) {
        NoteStatus(ctx->problem, status, status == kStatusShortFile ? ctx->streamLength : kFileHeaderBytes,
                   kBlockImageAttributes, "the general image attributes");
        return status;
    }

    const uint8_t* chunk = LockAs<uint8_t>(header.chunkHandle);
    doc->width = LoadI32(chunk + 0);
    doc->height = LoadI32(chunk + 4);
    doc->resolution = LoadF64(chunk + 8);
    doc->resolutionMetric = chunk[16];

    uint16_t compression = LoadU16(chunk + 17);
    // Only 0, 1 and 2 pass. A refusal leaves the size and resolution already written to the
    // document, but the context untouched.
    if (compression > 2) {
        NoteProblem(ctx->problem, kProblemUnsupported, kFileHeaderBytes, kBlockImageAttributes,
                    "a channel compression other than none, run-length or LZ77");
        UnlockBlock(header.chunkHandle);
        ReleaseBlockChunk(&header);
        return kStatusInvalid;
    }
    uint16_t bitDepth = LoadU16(chunk + 19);
    uint32_t greyscale = chunk[27];
    doc->bitDepth = bitDepth;
    doc->greyscale = greyscale;
    doc->layerCount = LoadU16(chunk + 36);
    doc->compression = compression;
    ctx->compression = compression;
    ctx->bitDepth = bitDepth;
    ctx->greyscale = greyscale;

    // Unlocked before it is released; every path past the load does both.
    UnlockBlock(header.chunkHandle);
    ReleaseBlockChunk(&header);
    return kStatusOk;
}
