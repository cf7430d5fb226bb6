// The composite image bank: the application's own flattened picture, used in
// place of the layers when some of them cannot be drawn here.
#include "reader/block_readers.h"
#include "reader/later_reader.h"
#include "reader/stream_access.h"

namespace {

constexpr uint32_t kBankChunkNeeded = 8;
// The furthest field looked at is the two-byte type at offset 22, so 22 + 2 = 24 bytes are enough.
constexpr uint32_t kAttributesChunkNeeded = 24;
constexpr uint32_t kImageChunkNeeded = 8;
constexpr uint16_t kCompositeTypeFull = 0;

struct CompositeChoice {
    uint16_t compression;
    bool found;
    uint32_t index;  // among the bank's image sub-blocks
};

// The size must match the document exactly, since the picture is to stand for the whole canvas; an
// empty canvas never matches.
bool FullSized(const uint8_t* chunk, const PspDocument* doc) {
    int32_t width = LoadI32(chunk + 4);
    int32_t height = LoadI32(chunk + 8);
    uint16_t type = LoadU16(chunk + 22);
    return type == kCompositeTypeFull && width == doc->width && height == doc->height && width > 0 && height > 0;
}

// The full composite at the document's size and depth, stored in one of the
// channel encodings.
bool Lossless(const uint8_t* chunk, const ReaderContext* ctx, const PspDocument* doc) {
    // Compared with the depth as stored, not as read: a document of 16 bits per channel has a
    // different value in bitDepth.
    uint16_t bitDepth = LoadU16(chunk + 12);
    uint16_t compression = LoadU16(chunk + 14);
    return FullSized(chunk, doc) && bitDepth == ctx->storedBitDepth && compression <= 2;
}

// The full composite as a JPEG, which gives colour or grey pixels: it can
// stand for documents shown in 24-bit colour or 8-bit grey.
bool Jpeg(const uint8_t* chunk, const PspDocument* doc) {
    const bool shown = doc->bitDepth == 24 || (doc->bitDepth == 8 && doc->greyscale != 0);
    return FullSized(chunk, doc) && LoadU16(chunk + 14) == kCompressionJpeg && shown;
}

// Reads the image's channels as if they were those of a layer covering the whole canvas. On a
// failure the layer may be partly filled; FinishStoredComposite clears it.
Status ReadCompositeImage(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* image, uint16_t compression,
                          LayerRecord* layer) {
    uint8_t chunk[kImageChunkNeeded];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, image, chunk, &length);
    if (status != kStatusOk) return status;
    // The composite has a compression of its own, so it is set in a copy and the caller's context
    // keeps the document's.
    ReaderContext local = *ctx;
    local.compression = compression;
    LaterChannelPlan plan{};
    plan.savedRect = Rect{0, 0, doc->width, doc->height};
    plan.readsChannels = true;
    plan.imageType = kBitmapComposite;
    plan.transparencyType = kBitmapCompositeTransparency;
    layer->imageRect = plan.savedRect;
    uint32_t paletteCount = 0;
    MemHandle palette = 0;
    uint32_t position = image->bodyStart + length;
    while (status == kStatusOk && position < image->bodyEnd) {
        LaterBlock sub;
        status = ReadLaterBlockHeader(ctx->stream, position, image->bodyEnd, &sub);
        if (status != kStatusOk) break;
        if (sub.blockId == kBlockChannel) {
            status = ReadLaterChannel(&local, &sub, &plan, layer);
        } else if (sub.blockId == kBlockPalette && palette == 0) {
            // Only the first palette is taken: a second would overwrite the handle and the first
            // could no longer be freed.
            status = ReadLaterPaletteTable(&local, &sub, &paletteCount, &palette);
        }
        // Moves by the block's own end, however much of it was read, so blocks of other kinds are
        // stepped over too.
        position = sub.bodyEnd;
    }
    // Waits until the loop is over, because the palette may stand before or after the channel that
    // brings the bitmap.
    if (status == kStatusOk && palette != 0 && layer->imageBitmap != 0) {
        status = CopyPaletteIntoDib(layer->imageBitmap, paletteCount, palette);
    }
    if (palette != 0) FreeBlock(palette);
    return status;
}

// The composite read, or released on a failure.
Status FinishStoredComposite(Status status, LayerRecord* layer) {
    // An image block without a usable channel ends its loop with success but no bitmap, which
    // counts as a failure here.
    if (status == kStatusOk && layer->imageBitmap == 0) status = kStatusBadFormat;
    if (status != kStatusOk) {
        ReleaseLayer(layer);
        *layer = LayerRecord{};
        return status;
    }
    layer->visible = 1;
    layer->opacity = 255;
    SetDefaultBlendRanges(layer);
    return kStatusOk;
}

}  // namespace

// Success with an empty layer means that no usable composite was found, so callers must look at
// imageBitmap as well as the status. After any failure the layer is empty too.
Status ReadStoredComposite(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* bank,
                           LayerRecord* layer) {
    *layer = LayerRecord{};
    // An end of 0 stands for a document without a composite bank.
    if (bank->bodyEnd == 0) return kStatusOk;
    uint8_t info[kBankChunkNeeded];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, bank, info, &length);
    if (status != kStatusOk) return status;

    // Attribute entries come first, then the images in the same order.  A
    // lossless composite is taken before a JPEG one, wherever they stand.
    CompositeChoice lossless{};
    CompositeChoice jpeg{};
    // These two counters pair entries with images. With a JPEG entry first and a lossless one
    // second, jpeg.index is 0 and lossless.index 1: the first image is only remembered, the second
    // is read and ends the walk.
    uint32_t attributes = 0;
    uint32_t images = 0;
    uint8_t chunk[kAttributesChunkNeeded];
    uint32_t position = bank->bodyStart + length;
    LaterBlock jpegImage{};
    while (position < bank->bodyEnd) {
        LaterBlock sub;
        status = ReadLaterBlockHeader(ctx->stream, position, bank->bodyEnd, &sub);
        if (status != kStatusOk) return status;
        if (sub.blockId == kLaterBlockCompositeAttributes) {
            status = ReadLaterBlockChunk(ctx->stream, &sub, chunk, &length);
            if (status != kStatusOk) return status;
            if (!lossless.found && Lossless(chunk, ctx, doc)) lossless = {LoadU16(chunk + 14), true, attributes};
            if (!jpeg.found && Jpeg(chunk, doc)) jpeg = {kCompressionJpeg, true, attributes};
            ++attributes;
        } else if (sub.blockId == kLaterBlockCompositeImage || sub.blockId == kLaterBlockJpegImage) {
            if (lossless.found && images == lossless.index) {
                // The image at the lossless entry's place is of the other kind, so the two do not
                // belong together and no composite is given.
                if (sub.blockId != kLaterBlockCompositeImage) return kStatusOk;
                status = ReadCompositeImage(ctx, doc, &sub, lossless.compression, layer);
                return FinishStoredComposite(status, layer);
            }
            // Only remembered, not decoded, as the lossless image may still follow.
            if (jpeg.found && images == jpeg.index && sub.blockId == kLaterBlockJpegImage) jpegImage = sub;
            ++images;
        }
        position = sub.bodyEnd;
    }
    // Reached when no image stood at a lossless entry's place; an end of 0 means that no JPEG was
    // remembered either.
    if (jpegImage.bodyEnd == 0) return kStatusOk;
    status = ReadJpegComposite(ctx, doc, &jpegImage, layer);
    return FinishStoredComposite(status, layer);
}

namespace {

// One layer of a type that calls for the composite is enough; an empty list needs none.
bool NeedsComposite(MemHandle layers, uint16_t count) {
    const LaterLayer* list = LockAs<LaterLayer>(layers);
    bool needs = false;
    for (uint32_t i = 0; i < count && !needs; ++i) needs = LaterTypeNeedsComposite(list[i].layerType);
    UnlockBlock(layers);
    return needs;
}

}  // namespace

// Makes the composite the document's only layer. `replaced` tells whether that happened, since
// success alone also covers a composite that is absent or unreadable.
Status InstallStoredComposite(ReaderContext* ctx, PspDocument* doc, const LaterBlock* compositeBank, bool* replaced) {
    *replaced = false;
    LayerRecord composite;
    Status status = ReadStoredComposite(ctx, doc, compositeBank, &composite);
    // A stored composite that cannot be read is no reason to refuse the
    // layers; only a shortage of memory ends the read.
    if (status == kStatusNoMemory) return status;
    // Covers unreadable composites as well, because ReadStoredComposite leaves the layer empty on
    // each failure.
    if (composite.imageBitmap == 0) return kStatusOk;
    MemHandle array = AllocBlock(kBlockMovableZeroed, sizeof(LayerRecord));
    if (array == 0) {
        // The document does not hold the composite yet, so its bitmaps must be released here.
        ReleaseLayer(&composite);
        return kStatusNoMemory;
    }
    *LockAs<LayerRecord>(array) = composite;
    UnlockBlock(array);
    // From here the bitmaps belong to the document through the array, and the local record must
    // not be released.
    doc->layerArray = array;
    doc->layerCount = 1;
    doc->fromStoredComposite = 1;
    *replaced = true;
    return kStatusOk;
}

Status ReplaceByStoredComposite(ReaderContext* ctx, PspDocument* doc, MemHandle layers, uint16_t count,
                                const LaterBlock* compositeBank, bool* replaced) {
    *replaced = false;
    if (!NeedsComposite(layers, count)) return kStatusOk;
    Status status = InstallStoredComposite(ctx, doc, compositeBank, replaced);
    // The layers go only once the composite is in place. In every other case, failures included,
    // they remain the caller's to use or release.
    if (status == kStatusOk && *replaced) ReleaseLaterLayers(layers, count);
    return status;
}
