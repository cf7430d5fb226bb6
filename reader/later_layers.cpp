// The layer bank in the later framing: layer information chunks, extension
// sub-blocks, the bitmap chunk and the channel sub-blocks of every layer.
#include <cstring>

#include "common/dib.h"
#include "reader/block_readers.h"
#include "reader/channel_decoders.h"
#include "reader/layer_sink.h"
#include "reader/later_reader.h"
#include "reader/stream_access.h"

namespace {

// The least length that a chunk must state to be accepted, its own four-byte length word included.
// A longer chunk is taken as well, and its stated length, not this minimum, tells where the next
// data begins.
constexpr uint32_t kBitmapChunkNeeded = 8;
constexpr uint32_t kChannelChunkNeeded = 16;
constexpr uint32_t kGroupChunkNeeded = 8;
constexpr uint8_t kMarker[4] = {'~', 'B', 'K', 0};

// Offsets inside the fixed part that follows the layer name.
constexpr int kOffType = 0;
// The fields are packed without padding: the type byte puts this rectangle at 1, and its 16 bytes
// put the next at 17. They are therefore loaded from a byte array and not through a struct.
constexpr int kOffImageRect = 1;
constexpr int kOffSavedRect = 17;
constexpr int kOffOpacity = 33;
constexpr int kOffBlendMode = 34;
constexpr int kOffFlags = 35;
constexpr int kOffMaskRect = 38;
constexpr int kOffSavedMaskRect = 54;
constexpr int kOffMaskDisabled = 71;
constexpr int kOffInvertMask = 72;
constexpr int kOffRangeCount = 73;
constexpr int kOffRanges = 75;

// The types whose channels are decoded into bitmaps. LaterTypeNeedsComposite is the exact opposite
// of this list, so a type added here also stops asking for the stored composite.
bool IsDrawnLayerType(uint8_t type) {
    return type == kLaterLayerUndefined || type == kLaterLayerRaster || type == kLaterLayerFloatingSelection ||
           type == kLaterLayerGroup || type == kLaterLayerMask;
}

// The saved rectangle must lie inside its bitmap, and the rows that the
// decoder writes for it (rounded up to whole words below 8 bits) must fit
// into the bitmap's rows: nothing outside a block is ever written.
bool SavedRectFits(const Rect* saved, int32_t width, int32_t height, uint16_t bitCount) {
    // An empty saved rectangle gets past this line, since right may equal left; the checks on the
    // bounds still apply to it.
    if (saved->left < 0 || saved->top < 0 || saved->right < saved->left || saved->bottom < saved->top) return false;
    if (saved->right > width || saved->bottom > height) return false;
    uint64_t w = static_cast<uint64_t>(saved->right - saved->left);
    uint64_t stride = DibStride(width, bitCount);
    uint64_t start = 0;
    uint64_t row = w;
    // Below 8 bits the start is the byte that holds the first pixel, and the row counts padded.
    // With four-byte DIB rows, a width of 64 has a stride of 8; saving pixels 8 to 40 gives start
    // 1 and row 4, and 5 fits into 8.
    if (bitCount == 1) {
        start = static_cast<uint64_t>(saved->left) / 8;
        row = DibStride(static_cast<int64_t>(w), 1);
    } else if (bitCount == 4) {
        start = static_cast<uint64_t>(saved->left) / 2;
        row = DibStride(static_cast<int64_t>(w), 4);
    } else if (bitCount == 24) {
        // Three bytes to a pixel: for a width of 10 the stride is 32, and saving pixels 4 to 10
        // gives start 12 and row 18, so 30 fits.
        start = 3ull * static_cast<uint64_t>(saved->left);
        row = 3 * w;
    } else {
        start = static_cast<uint64_t>(saved->left);
    }
    return w == 0 || start + row <= stride;
}

// Right and bottom not before left and top, and a size that a bitmap's
// signed 32-bit width and height can hold.
bool RectIsUsable(const Rect* r) {
    // The subtraction is done in 64 bits because two valid 32-bit edges can lie further apart than
    // 32 bits hold: from -2000000000 to 2000000000 is 4000000000, which is refused here instead of
    // wrapping.
    int64_t width = static_cast<int64_t>(r->right) - r->left;
    int64_t height = static_cast<int64_t>(r->bottom) - r->top;
    return width >= 0 && height >= 0 && width <= INT32_MAX && height <= INT32_MAX;
}

// The kept array a channel's 16-bit samples also go to, made on the first
// channel of its kind: image samples start white, transparency ones clear.
// A channel of a bitmap of another size than the kept one's keeps nothing.
Status WideTarget(WideSamples* wide, int32_t width, int32_t height, int components, bool image,
                  uint16_t channelType, MemHandle* kept, WideRows* rows) {
    *kept = 0;
    // While neither array exists the size is still open, so the first channel to come sets it for
    // both the image and the transparency.
    if (wide->image == 0 && wide->transparency == 0) {
        wide->width = width;
        wide->height = height;
        wide->components = components;
    }
    if (wide->width != width || wide->height != height) return kStatusOk;
    const int count = image ? components : 1;
    // Colour channel types 1, 2 and 3 become components 0, 1 and 2 of interleaved samples. Grey
    // images and transparency have a single component, so their channel type plays no part.
    const int component = image && components == 3 ? channelType - 1 : 0;
    // Type 0 would give component -1 and type 4 component 3; both are left without a kept array,
    // and the channel is still read into its bitmap.
    if (component < 0 || component >= count) return kStatusOk;
    MemHandle* handle = image ? &wide->image : &wide->transparency;
    // Counted in samples and doubled for the allocation: 100 by 50 in three components is 15000
    // samples and 30000 bytes.
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * count;
    if (*handle == 0) {
        *handle = AllocBlock(image ? kBlockMovable : kBlockMovableZeroed, 2 * samples);
        if (*handle == 0) return kStatusNoMemory;
        if (image) {
            uint16_t* p = LockAs<uint16_t>(*handle);
            for (uint64_t i = 0; i < samples; ++i) p[i] = 0xFFFF;
            UnlockBlock(*handle);
        }
    }
    *kept = *handle;
    *rows = WideRows{LockAs<uint16_t>(*handle), width, height, count, component};
    // The block is still locked here, because the rows point into it. Whoever gets a nonzero kept
    // handle must unlock it after the decoding.
    return kStatusOk;
}

// kNone is no error: the channel is stepped over, and the layer goes on with the next one.
enum class ChannelTarget { kNone, kImage, kTransparency, kMask };

// Which of the layer's bitmaps a channel goes to.
ChannelTarget TargetOf(const ReaderContext* ctx, const LaterChannelPlan* plan, uint16_t bitmapType,
                       uint16_t channelType) {
    // Layers of a type that is not drawn still have their channel blocks walked and checked, but
    // nothing is decoded for them.
    if (!plan->readsChannels) return ChannelTarget::kNone;
    if (bitmapType == plan->imageType) {
        // A colour channel other than red, green or blue has no byte in a
        // 24-bit pixel; it is passed over.
        if (ctx->bitDepth == 24 && (channelType < 1 || channelType > 3)) return ChannelTarget::kNone;
        return ChannelTarget::kImage;
    }
    if (bitmapType == plan->transparencyType) return ChannelTarget::kTransparency;
    // A mask channel counts only when the plan says that the layer has a mask. ReadLayerInfo
    // checks the mask rectangle under the same condition, so the sizes taken from it later are
    // known to fit.
    if (bitmapType == kBitmapUserMask && plan->maskPresent) return ChannelTarget::kMask;
    return ChannelTarget::kNone;
}

// The same test by which ReadLaterChannel makes no bitmap, so the outline's image and mask flags
// agree with what the real read produces.
bool RectIsEmpty(const Rect& r) { return r.right == r.left || r.bottom == r.top; }

}  // namespace

// The struct is cleared after the release so that no stale handle stays behind. ReadLaterDocument
// empties the one whose arrays it passes to the document before it calls this, which is how those
// arrays survive.
void ReleaseWideSamples(WideSamples* wide) {
    FreeBlock(wide->image);
    FreeBlock(wide->transparency);
    *wide = WideSamples{};
}

// Reads the channel's chunk, picks the target bitmap, checks the rectangles, makes the bitmap if
// it is the first channel to need it, and decodes into it. After a failure the bitmaps made so far
// stay in the layer record, and its owner has to release them.
Status ReadLaterChannel(ReaderContext* ctx, const LaterBlock* channel, const LaterChannelPlan* plan, LayerRecord* layer) {
    uint8_t chunk[kChannelChunkNeeded];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, channel, chunk, &length);
    if (status != kStatusOk) return status;
    uint32_t compressedLength = LoadU32(chunk + 4);
    uint16_t bitmapType = LoadU16(chunk + 12);
    uint16_t channelType = LoadU16(chunk + 14);
    // The data begins after the length that the chunk states, not after the 16 bytes read, so
    // extra fields in a longer chunk are skipped.
    uint64_t content = static_cast<uint64_t>(channel->bodyStart) + length;
    // With a body from 1000 to 1516 and a chunk of 16 bytes, 500 compressed bytes just fit and 501
    // are refused. The sum is made in 64 bits, so a huge length cannot wrap past the test.
    if (content + compressedLength > channel->bodyEnd) return kStatusBadFormat;
    const ChannelTarget kind = TargetOf(ctx, plan, bitmapType, channelType);
    if (kind == ChannelTarget::kNone) return kStatusOk;

    // These defaults are those of a transparency channel: the layer's own rectangle and 8-bit
    // grey, cleared to zero. The branches below change only what differs.
    const Rect* owner = &layer->imageRect;
    const Rect* saved = &plan->savedRect;
    MemHandle* target = nullptr;
    uint16_t bitCount = 8;
    bool grey = true;
    uint8_t fill = 0;
    if (kind == ChannelTarget::kImage) {
        target = &layer->imageBitmap;
        bitCount = ctx->bitDepth;
        grey = ctx->greyscale != 0;
        // Pixels outside the saved rectangle keep this fill: 255 in each colour byte is white,
        // while for the other depths it is the value 0.
        fill = ctx->bitDepth == 24 ? 255 : 0;
    } else if (kind == ChannelTarget::kTransparency) {
        target = &layer->transparencyBitmap;
    } else {
        target = &layer->maskBitmap;
        owner = &layer->maskRect;
        saved = &plan->savedMaskRect;
    }
    int32_t width = owner->right - owner->left;
    int32_t height = owner->bottom - owner->top;
    if (width == 0 || height == 0) return kStatusOk;  // an empty layer has nothing to hold its pixels
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) {
        NoteProblem(ctx->problem, kProblemUnsupported, channel->bodyStart, kBlockChannel,
                    "an image depth other than 1, 4, 8 or 24 bits");
        return kStatusInvalid;
    }
    // The file is judged by its rectangles as stored, the bitmap made for
    // the part of them that can show.
    const bool mask = kind == ChannelTarget::kMask;
    // When the layer was cut to the canvas, the edited rectangles no longer describe the file's
    // data, so the check goes back to the copies that ReadLayerInfo kept.
    const Rect& stored = plan->cut ? (mask ? plan->storedMaskRect : plan->storedRect) : *owner;
    const Rect& storedSaved = plan->cut ? (mask ? plan->storedSavedMaskRect : plan->storedSavedRect) : *saved;
    if (!SavedRectFits(&storedSaved, stored.right - stored.left, stored.bottom - stored.top, bitCount)) {
        return kStatusBadFormat;
    }
    // Channels of one bitmap arrive one by one: the first creates it, and the later ones add their
    // samples to it. Creating it again would lose the earlier channels.
    if (*target == 0) {
        // The rectangle is checked at its stored size, since the bitmap made below may be much
        // smaller and would not show how large the file's own is.
        if (plan->cut) status = CheckRectBitmap(stored, bitCount, ctx->problem);
        if (status != kStatusOk) return status;
        status = CreateLayerBitmap(width, height, bitCount, grey, fill, target);
        if (status != kStatusOk) return status;
    }
    // Reading the chunk stops after the fields wanted here, so the stream has to be moved to the
    // start of the compressed data.
    if (!SeekLater(ctx->stream, static_cast<uint32_t>(content))) return kStatusShortFile;
    WideRows keep{};
    MemHandle kept = 0;
    // Only 16-bit image and transparency samples are kept; a mask is read into its 8-bit bitmap
    // alone.
    if (ctx->wide != nullptr && ctx->sampleBytes == 2 && target != &layer->maskBitmap) {
        status = WideTarget(ctx->wide, width, height, ctx->greyscale != 0 ? 1 : 3, target == &layer->imageBitmap,
                            channelType, &kept, &keep);
        if (status != kStatusOk) return status;
    }
    status = ReadChannelOfSamples(ctx->stream, ctx->compression, channelType, *target, saved, compressedLength,
                                  ctx->sampleBytes, kept != 0 ? &keep : nullptr);
    // The unlock comes before the status is looked at, so a failed decode leaves no lock behind.
    if (kept != 0) UnlockBlock(kept);
    return status;
}

namespace {

// The layer information chunk: a length-prefixed name, then the fixed part.
Status ReadLayerInfo(ReaderContext* ctx, const LaterBlock* block, LaterLayer* out, LaterChannelPlan* plan,
                     uint32_t* next) {
    uint8_t head[6];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, block, head, &length);
    if (status != kStatusOk) return status;
    // The name's length is the word after the chunk's length word: a body at 500 with a 5-byte
    // name puts the fixed part at 500 + 6 + 5 = 511.
    uint64_t fixedStart = static_cast<uint64_t>(block->bodyStart) + 6 + LoadU16(head + 4);
    // The fixed part has to end within the chunk as stated, not merely within the block, or fields
    // would be taken from whatever follows the chunk.
    if (fixedStart + kLaterLayerFixedBytes > static_cast<uint64_t>(block->bodyStart) + length) {
        return kStatusBadFormat;
    }
    uint8_t f[kLaterLayerFixedBytes];
    if (!SeekLater(ctx->stream, static_cast<uint32_t>(fixedStart)) ||
        StreamReadBytes(ctx->stream, f, sizeof f, true) != sizeof f) {
        return kStatusShortFile;
    }
    LayerRecord* layer = &out->record;
    out->layerType = f[kOffType];
    layer->imageRect = LoadRect(f + kOffImageRect);
    layer->opacity = f[kOffOpacity];
    layer->blendMode = f[kOffBlendMode];
    layer->visible = (f[kOffFlags] & kLaterLayerVisibleFlag) != 0 ? 1 : 0;
    layer->maskRect = LoadRect(f + kOffMaskRect);
    layer->maskDisabled = f[kOffMaskDisabled] != 0 ? 1 : 0;
    out->invertMask = f[kOffInvertMask] != 0 ? 1 : 0;
    // A count of zero means that the file gives no ranges, and the layer gets the full ones. For
    // other counts the whole table is copied, whatever the number.
    if (LoadU16(f + kOffRangeCount) != 0) {
        std::memcpy(layer->blendRanges, f + kOffRanges, sizeof layer->blendRanges);
    } else {
        SetDefaultBlendRanges(layer);
    }
    plan->savedRect = LoadRect(f + kOffSavedRect);
    plan->savedMaskRect = LoadRect(f + kOffSavedMaskRect);
    // A mask layer is nothing but its mask, whatever its flags say.
    plan->maskPresent = (f[kOffFlags] & kLaterLayerMaskFlag) != 0 || out->layerType == kLaterLayerMask;
    plan->imageType = kBitmapImage;
    plan->transparencyType = kBitmapTransparency;
    plan->readsChannels = IsDrawnLayerType(out->layerType);
    // A mask rectangle without a mask may hold anything, so it cannot make the layer fail.
    if (!RectIsUsable(&layer->imageRect) || (plan->maskPresent && !RectIsUsable(&layer->maskRect))) {
        return kStatusBadFormat;
    }
    if (ctx->clipToCanvas) {
        plan->cut = true;
        // The copies must be taken before the cutting below, which changes the layer's and the
        // plan's rectangles in place.
        plan->storedRect = layer->imageRect;
        plan->storedSavedRect = plan->savedRect;
        plan->storedMaskRect = layer->maskRect;
        plan->storedSavedMaskRect = plan->savedMaskRect;
        CutToShowingPart(ctx->canvasWidth, ctx->canvasHeight, &layer->imageRect, &plan->savedRect);
        CutToShowingPart(ctx->canvasWidth, ctx->canvasHeight, &layer->maskRect, &plan->savedMaskRect);
    }
    *next = block->bodyStart + length;
    return kStatusOk;
}

// Between the information chunk and the channels lie any number of
// sub-blocks (the type's extension, and blocks of newer formats) and then the
// bitmap chunk, which alone gives the channel count.
Status ReadLayerMiddle(ReaderContext* ctx, const LaterBlock* block, LaterLayer* out, uint32_t* position,
                       uint32_t* channels) {
    *channels = 0;
    // Running out of block before a bitmap chunk turns up is accepted and leaves the channel count
    // at zero. Every pass that goes on moves past at least one block header, so the loop ends.
    while (static_cast<uint64_t>(*position) + 4 <= block->bodyEnd) {
        uint8_t peek[4];
        if (!SeekLater(ctx->stream, *position) || StreamReadBytes(ctx->stream, peek, 4, true) != 4) {
            return kStatusShortFile;
        }
        // Only a sub-block begins with the marker, so four other bytes are the length word of the
        // bitmap chunk. ReadLaterChunk seeks by position, so the bytes peeked at are read again.
        if (std::memcmp(peek, kMarker, sizeof kMarker) != 0) {
            uint8_t chunk[kBitmapChunkNeeded];
            uint32_t length = 0;
            Status status = ReadLaterChunk(ctx->stream, *position, block->bodyEnd, kBitmapChunkNeeded, chunk,
                                           sizeof chunk, &length);
            if (status != kStatusOk) return status;
            *channels = LoadU16(chunk + 6);
            *position += length;
            return kStatusOk;
        }
        LaterBlock sub;
        Status status = ReadLaterBlockHeader(ctx->stream, *position, block->bodyEnd, &sub);
        if (status != kStatusOk) return status;
        if (sub.blockId == kLaterBlockGroupExtension && out->layerType == kLaterLayerGroup) {
            // The linked flag that follows the count is younger than it.
            uint8_t chunk[kGroupChunkNeeded + 1];
            uint32_t length = 0;
            // The buffer has one byte more than the minimum and is zeroed before the read, so a
            // chunk of just 8 bytes passes and gives a linked flag of 0.
            status = ReadLaterChunk(ctx->stream, sub.bodyStart, sub.bodyEnd, kGroupChunkNeeded, chunk, sizeof chunk,
                                    &length);
            if (status != kStatusOk) return status;
            out->groupMembers = LoadU32(chunk + 4);
            out->groupLinked = chunk[kGroupChunkNeeded] != 0 ? 1 : 0;
        }
        *position = sub.bodyEnd;
    }
    return kStatusOk;
}

// The name is read only for a listener: the host's reads stay as they were.
Status TellListener(ReaderContext* ctx, const LaterBlock* block, const LaterLayer* layer) {
    uint8_t head[6];
    uint32_t length = 0;
    Status status = ReadLaterBlockChunk(ctx->stream, block, head, &length);
    if (status != kStatusOk) return status;
    uint8_t name[256];
    uint32_t nameBytes = LoadU16(head + 4);
    if (nameBytes > sizeof name) nameBytes = sizeof name;
    // ReadLayerInfo has already found the whole fixed part inside this chunk, so the length is
    // above 6 and the subtraction cannot wrap. A chunk of 40 bytes allows at most 34 name bytes.
    if (nameBytes > length - 6) nameBytes = length - 6;
    if (!SeekLater(ctx->stream, block->bodyStart + 6) ||
        StreamReadBytes(ctx->stream, name, nameBytes, true) != nameBytes) {
        return kStatusShortFile;
    }
    // The name lies in a local array without a closing zero and is cut at 256 bytes; a listener
    // that wants it after the call has to copy it.
    const LayerNote note{name, nameBytes, layer->layerType, layer->groupMembers, &layer->record};
    ctx->listener->note(ctx->listener->user, &note);
    return kStatusOk;
}

// Works through the block in file order: the information chunk fills the record and the plan, the
// middle part gives the channel count, and the channels then fill the bitmaps. The caller owns the
// record on failure too and must release what it holds.
Status ReadLaterLayer(ReaderContext* ctx, const LaterBlock* block, LaterLayer* out) {
    LaterChannelPlan plan{};
    uint32_t position = 0;
    Status status = ReadLayerInfo(ctx, block, out, &plan, &position);
    if (status != kStatusOk) return status;
    uint32_t channels = 0;
    status = ReadLayerMiddle(ctx, block, out, &position, &channels);
    if (status != kStatusOk) return status;
    for (uint32_t i = 0; i < channels; ++i) {
        LaterBlock channel;
        status = ReadLaterBlockHeader(ctx->stream, position, block->bodyEnd, &channel, ctx->problem);
        if (status != kStatusOk) return status;
        if (channel.blockId != kBlockChannel) {
            NoteProblem(ctx->problem, kProblemDamaged, position, channel.blockId, "a layer holds a block other than a channel");
            return kStatusBadFormat;
        }
        status = ReadLaterChannel(ctx, &channel, &plan, &out->record);
        if (status != kStatusOk) {
            // A short file is reported at the end of the channel, where bytes were missing, and
            // other failures at its beginning.
            NoteStatus(ctx->problem, status, status == kStatusShortFile ? channel.bodyEnd : channel.bodyStart,
                       kBlockChannel, "a channel");
            return status;
        }
        // The next position comes from the block's header and not from where the decoder stopped,
        // so passed-over channels and trailing bytes do no harm.
        position = channel.bodyEnd;
    }
    // A mask that is switched on but comes without the layer's own
    // transparency would be ignored on the bottom layer and would fail the
    // whole composite on any other; an opaque transparency lets it apply.
    LayerRecord* layer = &out->record;
    // A layer without an image bitmap is left alone, and so is one whose mask is disabled or that
    // brought its own transparency.
    if (layer->maskBitmap != 0 && layer->maskDisabled == 0 && layer->transparencyBitmap == 0 &&
        layer->imageBitmap != 0) {
        status = CreateLayerBitmap(layer->imageRect.right - layer->imageRect.left,
                                   layer->imageRect.bottom - layer->imageRect.top, 8, true, 255,
                                   &layer->transparencyBitmap);
    }
    // The listener hears only of layers read in full. Telling it moves the stream, which is
    // harmless because the next block is found by its position.
    if (status == kStatusOk && ctx->listener != nullptr) status = TellListener(ctx, block, out);
    return status;
}

}  // namespace

namespace {

// The next layer block of the bank, which must be a layer.
Status NextLayerBlock(ReaderContext* ctx, const LaterBlock* bank, uint32_t position, LaterBlock* block) {
    // A bank with fewer layers than the attributes promise fails here, since a header that does
    // not fit before the bank's end is an error.
    Status status = ReadLaterBlockHeader(ctx->stream, position, bank->bodyEnd, block, ctx->problem);
    if (status != kStatusOk) return status;
    if (block->blockId != kBlockLayer) {
        NoteProblem(ctx->problem, kProblemDamaged, position, block->blockId, "a layer bank holds a block other than a layer");
        return kStatusBadFormat;
    }
    return kStatusOk;
}

Status ReadBankLayer(ReaderContext* ctx, const LaterBlock* block, LaterLayer* layer) {
    Status status = ReadLaterLayer(ctx, block, layer);
    if (status != kStatusOk) {
        NoteStatus(ctx->problem, status, status == kStatusShortFile ? block->bodyEnd : block->bodyStart, kBlockLayer,
                   "a layer or its channels");
    }
    return status;
}

// Each layer goes to the sink (or is let go) as soon as it is read, so that
// only the layer in hand is held.
Status ReadLaterLayersOneByOne(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* bank, uint16_t count) {
    uint32_t position = bank->bodyStart;
    for (uint16_t i = 0; i < count; ++i) {
        LaterBlock block;
        Status status = NextLayerBlock(ctx, bank, position, &block);
        // Zeroed before the status is tested, so that the release below works on an empty record
        // even when the block header failed.
        LaterLayer layer{};
        if (status == kStatusOk) status = ReadBankLayer(ctx, &block, &layer);
        if (status != kStatusOk) {
            ReleaseLayer(&layer.record);
            return status;
        }
        // Judged while the layer is still in hand, because it is released a few lines below.
        // ReadLaterDocument uses the answer to decide whether the kept 16-bit samples belong to
        // the picture.
        if (count == 1) ctx->loneLayerIsPicture = LaterLayerIsThePicture(doc, &layer);
        // Nothing is passed on when the stored composite already stands for the layers; they are
        // then read only to be checked.
        if (ctx->sink != nullptr && !ctx->discardLayers) ctx->sink->takeLaterLayer(ctx->sink->context, doc, i, &layer);
        ReleaseLayer(&layer.record);
        position = block.bodyEnd;
    }
    // Reached only when the whole bank was read, so a failure part way never looks to the sink
    // like a finished bank.
    if (ctx->sink != nullptr && !ctx->discardLayers) ctx->sink->endLaterBank(ctx->sink->context, doc);
    return kStatusOk;
}

}  // namespace

bool LaterTypeNeedsComposite(uint8_t layerType) { return !IsDrawnLayerType(layerType); }

// True when showing this layer alone gives the document: for 640 by 480 its rectangle must be
// exactly 0, 0, 640, 480, and it must be visible, fully opaque, in blend mode 0 and without an
// active mask.
bool LaterLayerIsThePicture(const PspDocument* doc, const LaterLayer* layer) {
    const LayerRecord& r = layer->record;
    bool plain = (layer->layerType == kLaterLayerRaster || layer->layerType == kLaterLayerUndefined) &&
                 r.imageBitmap != 0 && r.imageRect.left == 0 && r.imageRect.top == 0 &&
                 r.imageRect.right == doc->width && r.imageRect.bottom == doc->height && r.visible != 0 &&
                 r.opacity == 255 && r.blendMode == 0 && (r.maskBitmap == 0 || r.maskDisabled != 0);
    // A range narrower than 0 to 255 on either side would hide some of the pixels, so a single
    // such pair is enough to say no.
    for (const BlendRangePair& pair : r.blendRanges) {
        static const uint8_t kAll[4] = {0, 0, 255, 255};
        plain = plain && std::memcmp(pair.layerRange, kAll, 4) == 0 && std::memcmp(pair.underRange, kAll, 4) == 0;
    }
    return plain;
}

namespace {

// One layer's outline; false where the real read would fail on it.
bool OutlineLayer(ReaderContext* ctx, const LaterBlock* block, LaterLayerOutline* out) {
    LaterChannelPlan plan{};
    uint32_t position = 0;
    if (ReadLayerInfo(ctx, block, &out->layer, &plan, &position) != kStatusOk) return false;
    uint32_t channels = 0;
    if (ReadLayerMiddle(ctx, block, &out->layer, &position, &channels) != kStatusOk) return false;
    const LayerRecord& r = out->layer.record;
    for (uint32_t i = 0; i < channels; ++i) {
        LaterBlock channel;
        if (ReadLaterBlockHeader(ctx->stream, position, block->bodyEnd, &channel) != kStatusOk) return false;
        if (channel.blockId != kBlockChannel) return false;
        uint8_t chunk[kChannelChunkNeeded];
        uint32_t length = 0;
        if (ReadLaterBlockChunk(ctx->stream, &channel, chunk, &length) != kStatusOk) return false;
        const uint64_t content = static_cast<uint64_t>(channel.bodyStart) + length;
        // The same bound as in ReadLaterChannel; the two have to agree, or the outline would
        // promise a layer that the real read refuses.
        if (content + LoadU32(chunk + 4) > channel.bodyEnd) return false;
        const ChannelTarget kind = TargetOf(ctx, &plan, LoadU16(chunk + 12), LoadU16(chunk + 14));
        if (kind == ChannelTarget::kImage && !RectIsEmpty(r.imageRect)) out->hasImage = 1;
        if (kind == ChannelTarget::kMask && !RectIsEmpty(r.maskRect)) out->hasMask = 1;
        position = channel.bodyEnd;
    }
    return true;
}

}  // namespace

Status OutlineLaterLayerBank(ReaderContext* ctx, const LaterBlock* bank, uint16_t count, MemHandle* outlines,
                             uint16_t* complete) {
    *outlines = 0;
    *complete = 0;
    if (count == 0) return kStatusOk;
    MemHandle array = AllocBlock(kBlockMovableZeroed, static_cast<uint64_t>(count) * sizeof(LaterLayerOutline));
    if (array == 0) return kStatusNoMemory;
    // A copy of the context with the reporting taken out, so that damage met on this first walk is
    // not recorded ahead of the real read, and no samples are kept twice.
    ReaderContext quiet = *ctx;
    quiet.problem = nullptr;
    quiet.listener = nullptr;
    quiet.wide = nullptr;
    LaterLayerOutline* list = LockAs<LaterLayerOutline>(array);
    uint32_t position = bank->bodyStart;
    uint16_t done = 0;
    // The walk stops at the first layer that cannot be outlined. That is still a success: the
    // complete count tells how many entries are valid, and the entry after them may be half
    // filled.
    while (done < count) {
        LaterBlock block;
        if (ReadLaterBlockHeader(quiet.stream, position, bank->bodyEnd, &block) != kStatusOk) break;
        if (block.blockId != kBlockLayer || !OutlineLayer(&quiet, &block, &list[done])) break;
        ++done;
        position = block.bodyEnd;
    }
    UnlockBlock(array);
    *outlines = array;
    *complete = done;
    return kStatusOk;
}

// Takes the full count even for a bank that failed part way. The array was zeroed when it was
// made, so entries never reached hold empty records.
void ReleaseLaterLayers(MemHandle layers, uint16_t count) {
    if (layers == 0) return;
    LaterLayer* list = LockAs<LaterLayer>(layers);
    for (uint16_t i = 0; i < count; ++i) ReleaseLayer(&list[i].record);
    UnlockBlock(layers);
    FreeBlock(layers);
}

Status ReadLaterLayerBank(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* bank, uint16_t layerCount,
                          MemHandle* layers) {
    if (layerCount == 0) return kStatusBadFormat;
    // With a sink, or with layers that are to be discarded, no array is made and the caller's
    // handle is left as it was.
    if (ctx->sink != nullptr || ctx->discardLayers) return ReadLaterLayersOneByOne(ctx, doc, bank, layerCount);
    MemHandle array = AllocBlock(kBlockMovableZeroed, static_cast<uint64_t>(layerCount) * sizeof(LaterLayer));
    if (array == 0) return kStatusNoMemory;
    LaterLayer* list = LockAs<LaterLayer>(array);
    Status status = kStatusOk;
    uint32_t position = bank->bodyStart;
    for (uint16_t i = 0; i < layerCount && status == kStatusOk; ++i) {
        LaterBlock block;
        status = NextLayerBlock(ctx, bank, position, &block);
        if (status != kStatusOk) break;
        // Each layer is read straight into its place in the array, so what a failed one had
        // already allocated is found there by the release below.
        status = ReadBankLayer(ctx, &block, &list[i]);
        position = block.bodyEnd;
    }
    UnlockBlock(array);
    // The array goes to the caller only when every layer was read; otherwise all of it is released
    // here, and the caller has nothing to free.
    if (status != kStatusOk) {
        ReleaseLaterLayers(array, layerCount);
        return status;
    }
    *layers = array;
    return kStatusOk;
}
