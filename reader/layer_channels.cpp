#include <cstring>

#include "common/dib.h"
#include "reader/block_readers.h"
#include "reader/byte_order.h"
#include "reader/channel_decoders.h"
#include "reader/stream_access.h"

namespace {

// Extent of a rectangle in 64 bits; an inverted rectangle is empty.
int64_t Extent(int32_t low, int32_t high) { return high > low ? int64_t{high} - low : 0; }

// Floor division by a power of two, so that a row starting left of the bitmap
// lands on the byte before byte 0 instead of on byte 0.
int64_t FloorDiv(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// Creates the bitmap for a layer or mask rectangle.  Dimensions a bitmap
// header cannot hold are refused like any other block too large to allocate.
Status CreateRectBitmap(const Rect& rect, uint16_t bitCount, bool grey, uint8_t fill, MemHandle* out) {
    int64_t width = Extent(rect.left, rect.right);
    int64_t height = Extent(rect.top, rect.bottom);
    if (width > INT32_MAX || height > INT32_MAX) return kStatusNoMemory;
    return CreateLayerBitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), bitCount, grey, fill, out);
}

// The bytes [from, to) of a decoded row of `count` bytes, the first of which
// belongs at `start`, that fall inside [0, limit) of the bitmap row.
struct RowSpan {
    int64_t from;
    int64_t to;
};
RowSpan ClipRow(int64_t start, int64_t count, int64_t limit) {
    return RowSpan{start < 0 ? -start : 0, start + count > limit ? limit - start : count};
}

void CopyClipped(uint8_t* bitmapRow, int64_t limit, const uint8_t* decoded, int64_t start, int64_t count) {
    const RowSpan span = ClipRow(start, count, limit);
    if (span.to > span.from)
        std::memcpy(bitmapRow + (start + span.from), decoded + span.from, static_cast<size_t>(span.to - span.from));
}

// Where the rows of one channel go in a bitmap row.
struct RowLayout {
    int64_t rowBytes;  // bytes each row decodes to
    int64_t start;     // the bitmap-row byte (1, 4, 8 bits) or pixel (24 bits) of the row's first byte
    int64_t limit;     // bytes (1, 4 bits) or pixels (8, 24 bits) of the bitmap row that may be written
};

// 1- and 4-bit rows are rounded up to whole words and placed whole bytes at a
// time, so they may reach into the row's padding, never past its stride.
RowLayout LayoutRows(uint16_t bits, int64_t w, int32_t left, int64_t width, uint64_t stride) {
    switch (bits) {
        case 1: return RowLayout{(w + 31) / 32 * 4, FloorDiv(left, 8), static_cast<int64_t>(stride)};
        case 4: return RowLayout{(w * 4 + 31) / 32 * 4, FloorDiv(left, 2), static_cast<int64_t>(stride)};
        case 8:
        case 24: return RowLayout{w, left, width};
        default: return RowLayout{0, 0, 0};  // no other depth has rows to read
    }
}

// Spreads a decoded row over every third byte of a 24-bit row (`colour`
// points at the chosen byte of pixel 0), keeping to pixels [0, limit).
void CopyClippedColour(uint8_t* colour, int64_t limit, const uint8_t* decoded, int64_t start, int64_t count) {
    const RowSpan span = ClipRow(start, count, limit);
    for (int64_t i = span.from; i < span.to; ++i) colour[3 * (start + i)] = decoded[i];
}

}  // namespace

Status CreateLayerBitmap(int32_t width, int32_t height, uint16_t bitCount, bool greyPalette, uint8_t fill,
                         MemHandle* out) {
    if (width < 0 || height < 0) return kStatusInvalid;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return kStatusInvalid;
    MemHandle dib = 0;
    BitmapInfoHeader* info = nullptr;
    Status status = AllocDib(width, height, bitCount, &dib, &info);
    if (status != kStatusOk) return status;
    PaletteEntry* palette = DibPalette(info);
    if (bitCount == 1) {
        palette[1] = PaletteEntry{255, 255, 255, 0};  // entry 0 stays black
    } else if (bitCount == 8 && greyPalette) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t level = static_cast<uint8_t>(i);
            palette[i] = PaletteEntry{level, level, level, 0};
        }
    }
    // AllocDib's block is zero-filled: only another fill needs a pass.
    if (fill != 0) std::memset(DibPixels(info), fill, info->imageSize);
    UnlockBlock(dib);
    *out = dib;
    return kStatusOk;
}

Status ReadChannel(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                   const Rect* rect, uint32_t compressedLength) {
    if (!bitmap) return kStatusInvalid;
    // Only a rectangle of no size at all leaves the file where it is; an
    // inverted one reads no rows either, but its LZ77 data is still stepped
    // over so that the next sub-block is found.
    if (rect->right == rect->left && rect->bottom == rect->top) return kStatusOk;
    int64_t w = Extent(rect->left, rect->right);
    int64_t h = Extent(rect->top, rect->bottom);

    Lz77Streams lz{};
    HostStream* source = stream;
    if (compression == kCompressionLz77) {
        OpenLz77Streams(stream, &lz);
        if (!lz.inflate) {
            // Without the host's decompressor the channel cannot be read; the
            // file is left where it stood.
            CloseLz77Streams(&lz);
            return kStatusShortFile;
        }
        source = lz.inflate;
    }

    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(bitmap);
    const uint16_t bits = info->bitCount;
    const int64_t width = info->width;
    const int64_t height = info->height;
    const uint64_t stride = DibStride(info->width, bits);
    uint8_t* pixels = DibPixels(info);

    RleReadBuffer* rle = nullptr;
    Status status = BeginDecoder(compression, &rle);
    if (status != kStatusOk) {
        UnlockBlock(bitmap);
        CloseLz77Streams(&lz);
        return status;
    }

    const RowLayout layout = LayoutRows(bits, w, rect->left, width, stride);
    const int64_t rowBytes = layout.rowBytes;
    const int64_t start = layout.start;
    const int64_t limit = layout.limit;
    // A 24-bit channel of no colour still has its data consumed.
    int colourByte = -1;
    if (bits == 24) colourByte = channelType == 1 ? 2 : channelType == 2 ? 1 : channelType == 3 ? 0 : -1;

    const bool rowsFit = start >= 0 && start + rowBytes <= limit && rect->top >= 0 && rect->top + h <= height;
    MemHandle scratch = 0;
    uint8_t* scratchBytes = nullptr;
    if (rowBytes > 0 && h > 0 && (bits == 24 || !rowsFit)) {
        // Rows that cannot go straight into the bitmap are decoded here first.
        scratch = AllocBlock(kBlockMovable, static_cast<uint64_t>(rowBytes));
        if (!scratch) status = kStatusNoMemory;
        else scratchBytes = LockAs<uint8_t>(scratch);
    }

    for (int64_t r = 0; r < h && rowBytes > 0 && status == kStatusOk; ++r) {
        const int64_t y = rect->top + r;
        uint8_t* bitmapRow = (y >= 0 && y < height) ? pixels + static_cast<uint64_t>(height - 1 - y) * stride : nullptr;
        const int32_t count = static_cast<int32_t>(rowBytes);  // at most the stride or a block: fits
        if (bits != 24 && rowsFit) {
            status = DecodeRow(compression, rle, source, bitmapRow + start, count);
            continue;
        }
        status = DecodeRow(compression, rle, source, scratchBytes, count);
        if (status != kStatusOk || !bitmapRow) continue;
        if (bits != 24) {
            CopyClipped(bitmapRow, limit, scratchBytes, start, rowBytes);
        } else if (colourByte >= 0) {
            CopyClippedColour(bitmapRow + colourByte, limit, scratchBytes, start, rowBytes);
        }
    }

    if (scratch) {
        UnlockBlock(scratch);
        FreeBlock(scratch);
    }
    Status endStatus = EndDecoder(compression, rle, stream);
    if (status == kStatusOk) status = endStatus;
    UnlockBlock(bitmap);
    if (compression == kCompressionLz77) {
        CloseLz77Streams(&lz);
        // How far the decompressor read is irrelevant: the next block starts
        // where the channel's stored length says.
        if (status == kStatusOk) StreamSeekTo(stream, uint64_t{lz.start} + compressedLength);
    }
    return status;
}

Status ReadLayerChannels(ReaderContext* ctx, const uint8_t* chunk, uint32_t chunkLength, LayerRecord* layer) {
    uint16_t channels = chunkLength >= kLayerChunkFixedBytes ? LoadU16(chunk + kLayerChannelCountAt) : 0;
    if (channels == 0) return kStatusBadFormat;
    const Rect imageRect = LoadRect(chunk + kLayerImageRectAt);
    const Rect savedImageRect = LoadRect(chunk + kLayerSavedImageRectAt);
    const Rect maskRect = LoadRect(chunk + kLayerMaskRectAt);
    const Rect savedMaskRect = LoadRect(chunk + kLayerSavedMaskRectAt);

    // Indexed by bitmap type: image, transparency mask, user mask.
    MemHandle bitmaps[3] = {0, 0, 0};
    Status status = kStatusOk;
    for (uint16_t c = 0; c < channels && status == kStatusOk; ++c) {
        BlockHeader header;
        status = ReadExpectedBlock(ctx->stream, kBlockChannel, kChannelChunkMinBytes, &header);
        if (status != kStatusOk) break;
        const uint8_t* info = LockAs<uint8_t>(header.chunkHandle);
        const uint32_t compressedLength = LoadU32(info);
        const uint16_t bitmapType = LoadU16(info + 8);
        const uint16_t channelType = LoadU16(info + 10);
        UnlockBlock(header.chunkHandle);
        ReleaseBlockChunk(&header);

        // Other bitmap types are neither created nor read, and their data is
        // not stepped over.
        if (bitmapType > kBitmapUserMask) continue;
        const bool image = bitmapType == kBitmapImage;
        const bool userMask = bitmapType == kBitmapUserMask;
        MemHandle* target = &bitmaps[bitmapType];
        if (!*target) {
            const uint16_t bitCount = image ? ctx->bitDepth : 8;
            const bool grey = image ? ctx->greyscale != 0 : true;
            const uint8_t fill = image && bitCount == 24 ? 255 : 0;
            status = CreateRectBitmap(userMask ? maskRect : imageRect, bitCount, grey, fill, target);
            if (status != kStatusOk) break;
        }
        status = ReadChannel(ctx->stream, ctx->compression, channelType, *target,
                             userMask ? &savedMaskRect : &savedImageRect, compressedLength);
    }

    if (status != kStatusOk) {
        for (MemHandle bitmap : bitmaps)
            if (bitmap) FreeBlock(bitmap);
        return status;
    }
    layer->imageBitmap = bitmaps[kBitmapImage];
    layer->transparencyBitmap = bitmaps[kBitmapTransparency];
    layer->maskBitmap = bitmaps[kBitmapUserMask];
    return kStatusOk;
}
