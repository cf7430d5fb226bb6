// A layer's channel blocks into its bitmaps: the rows each decoder gives
// placed, clipped and, for colour, interleaved into 24-bit pixels.
#include <algorithm>
#include <cstring>

#include "blend/kernels.h"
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

// A layer bitmap whose pixels are set to `*fill`, or, without a fill, left
// for the caller to write every one of them.
Status MakeLayerBitmap(int32_t width, int32_t height, uint16_t bitCount, bool greyPalette, const uint8_t* fill,
                       MemHandle* out) {
    if (width < 0 || height < 0) return kStatusInvalid;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return kStatusInvalid;
    // Unless the pixels are to stay 0, every pixel byte is written below or
    // by the caller, and clearing the block first would only add a pass; the
    // palette is then cleared on its own.
    const bool cleared = fill && *fill == 0;
    MemHandle dib = 0;
    BitmapInfoHeader* info = nullptr;
    Status status = AllocDib(width, height, bitCount, &dib, &info, cleared);
    if (status != kStatusOk) return status;
    PaletteEntry* palette = DibPalette(info);
    if (!cleared && bitCount <= 8) std::memset(palette, 0, sizeof(PaletteEntry) << bitCount);
    if (bitCount == 1) {
        palette[1] = PaletteEntry{255, 255, 255, 0};  // entry 0 stays black
    } else if (bitCount == 8 && greyPalette) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t level = static_cast<uint8_t>(i);
            palette[i] = PaletteEntry{level, level, level, 0};
        }
    }
    // A cleared block is zero-filled already: only another fill needs a pass.
    if (fill && *fill != 0) std::memset(DibPixels(info), *fill, info->imageSize);
    UnlockBlock(dib);
    *out = dib;
    return kStatusOk;
}

// Creates the bitmap for a layer or mask rectangle.  Dimensions a bitmap
// header cannot hold are refused like any other block too large to allocate.
Status CreateRectBitmap(const Rect& rect, uint16_t bitCount, bool grey, const uint8_t* fill, MemHandle* out) {
    int64_t width = Extent(rect.left, rect.right);
    int64_t height = Extent(rect.top, rect.bottom);
    if (width > INT32_MAX || height > INT32_MAX) return kStatusNoMemory;
    return MakeLayerBitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), bitCount, grey, fill, out);
}

}  // namespace

// The status CreateRectBitmap would give for a rectangle's bitmap before it
// allocates anything: a layer's bitmap may be made smaller than its
// rectangle, but a rectangle whose bitmap could not be made at all still
// fails as it would.
Status CheckRectBitmap(const Rect& rect, uint16_t bitCount, Problem* problem) {
    int64_t width = Extent(rect.left, rect.right);
    int64_t height = Extent(rect.top, rect.bottom);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) {
        return width > INT32_MAX || height > INT32_MAX ? kStatusNoMemory : kStatusInvalid;
    }
    const uint32_t colours = bitCount <= 8 ? (1u << bitCount) : 0;
    // Sides past 31 bits could carry the product past 64: such a bitmap is
    // told as needing the most a count of bytes can say.
    const bool huge = width > INT32_MAX || height > INT32_MAX;
    const uint64_t bytes = huge ? UINT64_MAX : DibTotalBytes(width, height, bitCount, colours);
    if (bytes > kMaxBlockBytes) {
        NoteTooLarge(problem, bytes, kMaxBlockBytes, "a layer's bitmap, which must be one block");
        return kStatusNoMemory;
    }
    return kStatusOk;
}

namespace {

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

// Where a saved rectangle meets its bitmap: pixels [from, to) of rows
// [top, bottom), in the bitmap's own coordinates.
struct Clip {
    int64_t from;
    int64_t to;
    int64_t top;
    int64_t bottom;
};

Clip ClipToBitmap(const Rect& rect, int64_t width, int64_t height) {
    return Clip{std::max<int64_t>(rect.left, 0), std::min<int64_t>(rect.right, width), std::max<int64_t>(rect.top, 0),
                std::min<int64_t>(rect.bottom, height)};
}

bool ClipIsEmpty(const Clip& clip) { return clip.to <= clip.from || clip.bottom <= clip.top; }

// Byte of a 24-bit pixel that a channel type fills, or -1 for none.
int ColourByteOf(uint16_t channelType) {
    return channelType == 1 ? 2 : channelType == 2 ? 1 : channelType == 3 ? 0 : -1;
}

// A 24-bit image whose pixels are written in one pass once its colours are
// in, instead of a fill and one read-modify-write pass per colour over the
// whole bitmap.  Until then each colour channel's rows, as far as they fall
// inside the bitmap, wait in a plane of their own; a later channel of the
// same colour overwrites its plane, so the last one still wins.
struct ColourPlanes {
    bool pending;        // the bitmap's pixels are yet to be written
    Clip clip;           // the planes' part of the bitmap
    MemHandle plane[3];  // by pixel byte (blue, green, red); 0 until that colour arrives
};

int64_t PlaneWidth(const ColourPlanes& planes) { return planes.clip.to - planes.clip.from; }

// Where bitmap row y (inside the clip) starts in a plane.
uint64_t PlaneRowAt(const ColourPlanes& planes, int64_t y) {
    return static_cast<uint64_t>(y - planes.clip.top) * static_cast<uint64_t>(PlaneWidth(planes));
}

void FreePlanes(ColourPlanes* planes) {
    for (MemHandle& plane : planes->plane) {
        FreeBlock(plane);
        plane = 0;
    }
}

void UnlockPlanes(const ColourPlanes* planes) {
    if (planes)
        for (MemHandle plane : planes->plane) UnlockBlock(plane);
}

// Rows of a 24-bit bitmap that its saved rectangle does not reach are white.
void WhitenRowsOutside(uint8_t* pixels, int64_t height, uint64_t stride, const Clip& clip) {
    // Rows are stored bottom-up: those below the clip come first in memory.
    std::memset(pixels, 255, static_cast<size_t>(static_cast<uint64_t>(height - clip.bottom) * stride));
    std::memset(pixels + static_cast<uint64_t>(height - clip.top) * stride, 255,
                static_cast<size_t>(static_cast<uint64_t>(clip.top) * stride));
}

// Where the decoded rows of one channel go: straight into the bitmap as they
// arrive, into the channel's colour plane, or, for the last colour of a
// pending image, interleaved with the other two planes into the bitmap.
struct RowSink {
    uint8_t* pixels;
    int64_t height;
    uint64_t stride;
    uint16_t bits;
    RowLayout layout;
    int colourByte;  // 24 bits: the pixel byte the channel fills, or -1
    bool rowsFit;    // every row lies wholly inside the bitmap
    int64_t left;    // of the saved rectangle
    const ColourPlanes* planes;  // null unless the image is pending
    uint8_t* plane;              // the channel's own plane, when it goes into one
    const uint8_t* colours[3];   // the planes there are, by pixel byte
};

uint8_t* BitmapRow(const RowSink& sink, int64_t y) {
    return (y >= 0 && y < sink.height) ? sink.pixels + static_cast<uint64_t>(sink.height - 1 - y) * sink.stride
                                       : nullptr;
}

// Where row y decodes to without a copy, or null when it goes through the
// scratch row.
uint8_t* DecodeInPlace(const RowSink& sink, int64_t y) {
    if (!sink.rowsFit) return nullptr;
    if (sink.planes) return sink.plane ? sink.plane + PlaneRowAt(*sink.planes, y) : nullptr;
    return sink.bits != 24 ? BitmapRow(sink, y) + sink.layout.start : nullptr;
}

// Writes one interleaved bitmap row from the planes, with `own` (when not
// null) standing for the plane of the colour being read.
void InterleavePlaneRow(const RowSink& sink, int64_t y, const uint8_t* own) {
    const ColourPlanes& planes = *sink.planes;
    const uint64_t at = PlaneRowAt(planes, y);
    const uint8_t* colours[3];
    for (int k = 0; k < 3; ++k) {
        if (own && k == sink.colourByte) colours[k] = own;
        else colours[k] = sink.colours[k] ? sink.colours[k] + at : nullptr;
    }
    InterleaveColourRowEightAtATime(BitmapRow(sink, y), sink.stride, planes.clip.from, planes.clip.to, colours, false);
}

void PlaceDecodedRow(const RowSink& sink, int64_t y, const uint8_t* decoded) {
    if (sink.planes) {
        const Clip& clip = sink.planes->clip;
        if (y < clip.top || y >= clip.bottom) return;
        const uint8_t* inside = decoded + (clip.from - sink.left);
        if (sink.plane) {
            const size_t bytes = static_cast<size_t>(PlaneWidth(*sink.planes));
            std::memcpy(sink.plane + PlaneRowAt(*sink.planes, y), inside, bytes);
        } else {
            InterleavePlaneRow(sink, y, inside);
        }
        return;
    }
    uint8_t* bitmapRow = BitmapRow(sink, y);
    if (!bitmapRow) return;
    if (sink.bits != 24) {
        CopyClipped(bitmapRow, sink.layout.limit, decoded, sink.layout.start, sink.layout.rowBytes);
    } else if (sink.colourByte >= 0) {
        CopyClippedColourEightAtATime(bitmapRow + sink.colourByte, sink.layout.limit, decoded, sink.layout.start,
                                      sink.layout.rowBytes);
    }
}

}  // namespace

void CopyClippedColour(uint8_t* colour, int64_t limit, const uint8_t* decoded, int64_t start, int64_t count) {
    const RowSpan span = ClipRow(start, count, limit);
    for (int64_t i = span.from; i < span.to; ++i) colour[3 * (start + i)] = decoded[i];
}

// Every colour byte of every layer passes through here once: the clipped
// span is worked out once, then walked with two pointers, eight pixels a
// step, so that the loop is little more than its loads and stores.
void CopyClippedColourEightAtATime(uint8_t* colour, int64_t limit, const uint8_t* decoded, int64_t start,
                                   int64_t count) {
    const RowSpan span = ClipRow(start, count, limit);
    if (span.to <= span.from) return;
    int64_t n = span.to - span.from;
    const uint8_t* in = decoded + span.from;
    uint8_t* out = colour + 3 * (start + span.from);
    for (; n >= 8; n -= 8, in += 8, out += 24) {
        out[0] = in[0];
        out[3] = in[1];
        out[6] = in[2];
        out[9] = in[3];
        out[12] = in[4];
        out[15] = in[5];
        out[18] = in[6];
        out[21] = in[7];
    }
    for (; n > 0; --n, ++in, out += 3) *out = *in;
}

Status CreateLayerBitmap(int32_t width, int32_t height, uint16_t bitCount, bool greyPalette, uint8_t fill,
                         MemHandle* out) {
    return MakeLayerBitmap(width, height, bitCount, greyPalette, &fill, out);
}

void InterleaveColourRow(uint8_t* row, uint64_t stride, int64_t from, int64_t to, const uint8_t* const colours[3]) {
    std::memset(row, 255, static_cast<size_t>(stride));
    for (int k = 0; k < 3; ++k) {
        if (!colours[k]) continue;
        for (int64_t x = from; x < to; ++x) row[3 * x + k] = colours[k][x - from];
    }
}

// Each byte of the row is written once: white up to the span, the span's
// pixels whole, white after it.
void InterleaveColourRowEightAtATime(uint8_t* row, uint64_t stride, int64_t from, int64_t to,
                                     const uint8_t* const colours[3], bool pastTheCache) {
    std::memset(row, 255, static_cast<size_t>(3 * from));
    uint8_t* out = row + 3 * from;
    const int64_t n = to - from;
    if (colours[0] && colours[1] && colours[2]) {
        const KernelTable* kernels = Kernels();
        (pastTheCache ? kernels->interleaveColoursPastTheCache : kernels->interleaveColours)(out, colours[0], colours[1],
                                                                                            colours[2], n);
    } else {
        // A colour that never arrived stays white; this is the rare case.
        std::memset(out, 255, static_cast<size_t>(3 * n));
        for (int k = 0; k < 3; ++k) {
            if (!colours[k]) continue;
            for (int64_t i = 0; i < n; ++i) out[3 * i + k] = colours[k][i];
        }
    }
    out += 3 * n;
    std::memset(out, 255, static_cast<size_t>(row + stride - out));
}

namespace {

// A row of 16-bit little-endian samples, as decoded, into the kept array;
// whatever falls outside it is left out.
void KeepWideRow(const WideRows* keep, const uint8_t* row, int64_t left, int64_t y, int64_t count) {
    if (y < 0 || y >= keep->height) return;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t x = left + i;
        if (x < 0 || x >= keep->width) continue;
        const uint64_t at = (static_cast<uint64_t>(y) * static_cast<uint64_t>(keep->width) + static_cast<uint64_t>(x)) *
                                static_cast<uint64_t>(keep->components) +
                            static_cast<uint64_t>(keep->component);
        keep->samples[at] = static_cast<uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
    }
}

// One channel's data from the current file position into its sink.  With
// `planes` (a pending 24-bit image and a colour channel) the rows go into the
// channel's plane, or, when the other two colours wait in theirs, straight
// into the bitmap interleaved with them.
Status ReadChannelRows(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                       const Rect* rect, uint32_t compressedLength, ColourPlanes* planes, uint16_t sampleBytes = 1,
                       const WideRows* keep = nullptr) {
    if (!bitmap) return kStatusInvalid;
    const bool wide = sampleBytes == 2;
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
    RowSink sink{};
    sink.pixels = DibPixels(info);
    sink.height = info->height;
    sink.bits = info->bitCount;
    sink.stride = DibStride(info->width, sink.bits);
    sink.layout = LayoutRows(sink.bits, w, rect->left, info->width, sink.stride);
    sink.colourByte = sink.bits == 24 ? ColourByteOf(channelType) : -1;
    sink.left = rect->left;
    const int64_t rowBytes = sink.layout.rowBytes;
    const int64_t start = sink.layout.start;
    sink.rowsFit =
        start >= 0 && start + rowBytes <= sink.layout.limit && rect->top >= 0 && rect->top + h <= sink.height;
    bool interleave = false;
    if (planes) {
        // Every plane there is stays locked while the rows come in.  Only the
        // last colour to arrive has none of its own.
        uint8_t* locked[3];
        for (int k = 0; k < 3; ++k) locked[k] = planes->plane[k] ? LockAs<uint8_t>(planes->plane[k]) : nullptr;
        sink.planes = planes;
        sink.plane = locked[sink.colourByte];
        for (int k = 0; k < 3; ++k) sink.colours[k] = locked[k];
        interleave = !sink.plane;
        if (interleave) WhitenRowsOutside(sink.pixels, sink.height, sink.stride, planes->clip);
    }

    RleReadBuffer* rle = nullptr;
    Status status = BeginDecoder(compression, &rle);
    if (status != kStatusOk) {
        UnlockPlanes(planes);
        UnlockBlock(bitmap);
        CloseLz77Streams(&lz);
        return status;
    }
    MemHandle scratch = 0;
    uint8_t* scratchBytes = nullptr;
    // Samples of two bytes are only stored for byte-per-sample bitmaps.
    if (wide && ((sink.bits != 8 && sink.bits != 24) || rowBytes > INT32_MAX / 2)) status = kStatusInvalid;
    if (status == kStatusOk && rowBytes > 0 && h > 0 && (wide || interleave || !DecodeInPlace(sink, rect->top))) {
        // Rows that cannot go straight to their place, and rows of two-byte
        // samples, are decoded here first.
        scratch = AllocBlock(kBlockMovable, static_cast<uint64_t>(rowBytes) * (wide ? 2 : 1));
        if (!scratch) status = kStatusNoMemory;
        else scratchBytes = LockAs<uint8_t>(scratch);
    }

    for (int64_t r = 0; r < h && rowBytes > 0 && status == kStatusOk; ++r) {
        const int64_t y = rect->top + r;
        const int32_t count = static_cast<int32_t>(rowBytes);  // at most the stride or a block: fits
        uint8_t* inPlace = interleave ? nullptr : DecodeInPlace(sink, y);
        if (wide) {
            status = DecodeRow(compression, rle, source, scratchBytes, 2 * count);
            if (status == kStatusOk && keep != nullptr) KeepWideRow(keep, scratchBytes, rect->left, y, rowBytes);
            if (status == kStatusOk) NarrowSamples(scratchBytes, inPlace ? inPlace : scratchBytes, rowBytes);
        } else {
            status = DecodeRow(compression, rle, source, inPlace ? inPlace : scratchBytes, count);
        }
        if (status == kStatusOk && !inPlace) PlaceDecodedRow(sink, y, scratchBytes);
    }

    if (scratch) {
        UnlockBlock(scratch);
        FreeBlock(scratch);
    }
    Status endStatus = EndDecoder(compression, rle, stream);
    if (status == kStatusOk) status = endStatus;
    UnlockPlanes(planes);
    UnlockBlock(bitmap);
    if (compression == kCompressionLz77) {
        CloseLz77Streams(&lz);
        // How far the decompressor read is irrelevant: the next block starts
        // where the channel's stored length says.
        if (status == kStatusOk) StreamSeekTo(stream, uint64_t{lz.start} + compressedLength);
    }
    return status;
}

// A colour channel of a pending 24-bit image: the last of the three colours
// to arrive is interleaved with the other two, any other waits in its plane.
Status ReadPendingColour(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                         const Rect* rect, uint32_t compressedLength, ColourPlanes* planes) {
    const int k = ColourByteOf(channelType);
    if (k < 0) return ReadChannelRows(stream, compression, channelType, bitmap, rect, compressedLength, nullptr);
    const bool last = planes->plane[(k + 1) % 3] && planes->plane[(k + 2) % 3];
    if (!last && !planes->plane[k]) {
        const Clip& clip = planes->clip;
        // Every byte is written by the channel's rows before it is read.
        planes->plane[k] = AllocBlock(kBlockMovable, static_cast<uint64_t>(PlaneWidth(*planes)) *
                                                         static_cast<uint64_t>(clip.bottom - clip.top));
        if (!planes->plane[k]) return kStatusNoMemory;
    }
    Status status = ReadChannelRows(stream, compression, channelType, bitmap, rect, compressedLength, planes);
    if (status == kStatusOk && last) {
        FreePlanes(planes);
        planes->pending = false;
    }
    return status;
}

// The layer's channels have ended with one or two colours of a pending image
// in: the missing colours stay white.
void InterleavePendingPlanes(MemHandle bitmap, ColourPlanes* planes) {
    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(bitmap);
    RowSink sink{};
    sink.pixels = DibPixels(info);
    sink.height = info->height;
    sink.stride = DibStride(info->width, info->bitCount);
    sink.colourByte = -1;
    sink.planes = planes;
    for (int k = 0; k < 3; ++k) sink.colours[k] = planes->plane[k] ? LockAs<uint8_t>(planes->plane[k]) : nullptr;
    WhitenRowsOutside(sink.pixels, sink.height, sink.stride, planes->clip);
    for (int64_t y = planes->clip.top; y < planes->clip.bottom; ++y) InterleavePlaneRow(sink, y, nullptr);
    UnlockPlanes(planes);
    UnlockBlock(bitmap);
    FreePlanes(planes);
    planes->pending = false;
}

// Three raw colour channels one after another need no planes: each stretch
// of rows is read from the three places in the file and interleaved at once,
// so that every colour byte goes to memory once instead of three times.  The
// stretch keeps the host's calls few and the three rows in cache.
constexpr uint64_t kTogetherBytes = 32 * 1024;

constexpr uint64_t kPastTheCacheBytes = uint64_t{1} << 20;

struct StoredColour {
    uint64_t data;  // where the channel's rows start in the file
    int colourByte;
};

// Looks at the two channel blocks after the first colour's rows: `*found` is
// set when they are image channels of the other two colours and the file
// holds all three channels' rows.  Anything else is left to the reading one
// channel at a time, which meets it as before; only a lack of memory fails.
Status FindOtherColours(const ReaderContext* ctx, uint64_t bytesEach, StoredColour colours[3], bool* found) {
    *found = false;
    uint64_t next = colours[0].data + bytesEach;
    for (int j = 1; j < 3; ++j) {
        if (next >= ctx->streamLength) return kStatusOk;
        StreamSeekTo(ctx->stream, next);
        BlockHeader header;
        const Status status =
            ReadExpectedChunk(ctx, kBlockChannel, kChannelChunkMinBytes, kChannelChunkMinBytes, &header);
        if (status == kStatusNoMemory) return status;
        if (status != kStatusOk) return kStatusOk;
        const uint8_t* info = LockAs<uint8_t>(header.chunkHandle);
        const uint16_t bitmapType = LoadU16(info + 8);
        const int k = ColourByteOf(LoadU16(info + 10));
        UnlockBlock(header.chunkHandle);
        ReleaseBlockChunk(&header);
        if (bitmapType != kBitmapImage || k < 0) return kStatusOk;
        for (int m = 0; m < j; ++m)
            if (colours[m].colourByte == k) return kStatusOk;
        colours[j] = StoredColour{StreamSeek(ctx->stream, kStreamSeekCurrent, 0), k};
        next = colours[j].data + bytesEach;
    }
    *found = next <= ctx->streamLength;
    return kStatusOk;
}

// The first colour channel of a pending image, stored raw, and the file
// standing at its rows: `*read` is set when it and the next two channels
// were read together, whether or not that succeeded.  Otherwise the file is
// back at the first channel's rows.
Status ReadColoursTogether(const ReaderContext* ctx, uint16_t channelType, MemHandle bitmap, const Rect* rect,
                           ColourPlanes* planes, bool* read) {
    *read = false;
    const uint64_t w = static_cast<uint64_t>(Extent(rect->left, rect->right));
    const uint64_t bytesEach = w * static_cast<uint64_t>(Extent(rect->top, rect->bottom));
    StoredColour colours[3] = {{StreamSeek(ctx->stream, kStreamSeekCurrent, 0), ColourByteOf(channelType)}};
    bool found = false;
    Status status = FindOtherColours(ctx, bytesEach, colours, &found);
    if (status != kStatusOk) return status;
    if (!found) {
        StreamSeekTo(ctx->stream, colours[0].data);
        return kStatusOk;
    }
    *read = true;
    const Clip& clip = planes->clip;
    const uint64_t rowsEach = std::max<uint64_t>(1, kTogetherBytes / w);
    const uint64_t stretch = rowsEach * w;
    MemHandle scratch = AllocBlock(kBlockMovable, 3 * stretch);
    if (!scratch) return kStatusNoMemory;
    uint8_t* rows = LockAs<uint8_t>(scratch);
    BitmapInfoHeader* info = LockAs<BitmapInfoHeader>(bitmap);
    uint8_t* pixels = DibPixels(info);
    const int64_t height = info->height;
    const uint64_t stride = DibStride(info->width, info->bitCount);
    // A bitmap of this size is out of the cache again by the time the layers
    // are blended, after the other layers have been read: its rows are
    // stored around the cache.
    const bool pastTheCache = info->imageSize >= kPastTheCacheBytes;
    WhitenRowsOutside(pixels, height, stride, clip);
    // Rows read whole with no padding between them lie end to end.
    const bool endToEnd = pastTheCache && stride == 3 * static_cast<uint64_t>(info->width) &&
                                           clip.from == 0 && clip.to == info->width;
    // Only the rows that meet the bitmap are read; the file is left after the
    // third channel's rows all the same.
    for (int64_t y = clip.top; y < clip.bottom && status == kStatusOk;) {
        const uint64_t count = std::min<uint64_t>(rowsEach, static_cast<uint64_t>(clip.bottom - y));
        const uint64_t at = static_cast<uint64_t>(y - rect->top) * w;
        for (int j = 0; j < 3 && status == kStatusOk; ++j) {
            StreamSeekTo(ctx->stream, colours[j].data + at);
            // Within the file's length: below 2^32.
            if (StreamReadBytes(ctx->stream, rows + j * stretch, static_cast<uint32_t>(count * w), true) == 0)
                status = kStatusShortFile;
        }
        if (status == kStatusOk && endToEnd) {
            ColourRowsEndToEnd run{{}, static_cast<int64_t>(w), info->width, static_cast<int64_t>(count)};
            for (int j = 0; j < 3; ++j)
                run.bytes[colours[j].colourByte] = rows + j * stretch + (clip.from - rect->left);
            Kernels()->interleaveRowsPastTheCache(
                pixels + static_cast<uint64_t>(height - y - static_cast<int64_t>(count)) * stride, run);
            y += static_cast<int64_t>(count);
            continue;
        }
        for (uint64_t i = 0; i < count && status == kStatusOk; ++i, ++y) {
            const uint8_t* byPixelByte[3];
            for (int j = 0; j < 3; ++j)
                byPixelByte[colours[j].colourByte] = rows + j * stretch + i * w + (clip.from - rect->left);
            InterleaveColourRowEightAtATime(pixels + static_cast<uint64_t>(height - 1 - y) * stride, stride, clip.from,
                                            clip.to, byPixelByte, pastTheCache);
        }
    }
    if (pastTheCache) Kernels()->finishStores();
    UnlockBlock(bitmap);
    UnlockBlock(scratch);
    FreeBlock(scratch);
    if (status == kStatusOk) {
        StreamSeekTo(ctx->stream, colours[2].data + bytesEach);
        planes->pending = false;
    }
    return status;
}

}  // namespace

Status ReadChannel(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                   const Rect* rect, uint32_t compressedLength) {
    return ReadChannelRows(stream, compression, channelType, bitmap, rect, compressedLength, nullptr);
}

Status ReadChannelOfSamples(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                            const Rect* rect, uint32_t compressedLength, uint16_t sampleBytes, const WideRows* wide) {
    return ReadChannelRows(stream, compression, channelType, bitmap, rect, compressedLength, nullptr, sampleBytes,
                           sampleBytes == 2 ? wide : nullptr);
}

void NarrowSamples(const uint8_t* wide, uint8_t* out, int64_t count) {
    // Front to back, so that `out` may be `wide` itself: sample i is read
    // from bytes 2i and 2i + 1 before byte i is written.
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t{wide[2 * i]} | uint32_t{wide[2 * i + 1]} << 8;
        out[i] = static_cast<uint8_t>((v * 255 + 32895) >> 16);  // v * 255 / 65535, rounded
    }
}

namespace {

// One axis of ShowingPart: [*low, *high) cut to what can meet [0, canvas),
// the low end moved only by whole multiples of 256 and by less than the
// extent, so at least one pixel stays.  `*savedLow`, `*savedHigh` count
// from *low and move with it.  An axis that is inverted, or whose saved
// span would leave 32 bits, stays as it is.
void ShowingAxis(int32_t* low, int32_t* high, int32_t* savedLow, int32_t* savedHigh, int32_t canvas) {
    const int64_t extent = int64_t{*high} - *low;
    if (extent <= 0) return;
    int64_t cut = *low < 0 ? std::min<int64_t>(-int64_t{*low}, extent - 1) : 0;
    cut -= cut % 256;
    const int64_t newLow = *low + cut;
    const int64_t newHigh = std::min<int64_t>(*high, std::max<int64_t>(canvas, newLow + 1));
    const int64_t sl = int64_t{*savedLow} - cut, sh = int64_t{*savedHigh} - cut;
    if (sl < INT32_MIN || sh < INT32_MIN) return;
    *low = static_cast<int32_t>(newLow);
    *high = static_cast<int32_t>(newHigh);
    *savedLow = static_cast<int32_t>(sl);
    *savedHigh = static_cast<int32_t>(sh);
}

// The part of a layer's (or user mask's) rectangle that can show on the
// canvas, for a bitmap that need hold no more.  Everything addressed in
// layer coordinates stays where it was: Dissolve's noise repeats every 256
// pixels, and 1- and 4-bit rows keep their byte positions.
void ShowingPart(const ReaderContext* ctx, Rect* rect, Rect* saved) {
    CutToShowingPart(ctx->canvasWidth, ctx->canvasHeight, rect, saved);
}

}  // namespace

void CutToShowingPart(int32_t canvasWidth, int32_t canvasHeight, Rect* rect, Rect* saved) {
    ShowingAxis(&rect->left, &rect->right, &saved->left, &saved->right, canvasWidth);
    ShowingAxis(&rect->top, &rect->bottom, &saved->top, &saved->bottom, canvasHeight);
}

Status ReadLayerChannels(ReaderContext* ctx, const uint8_t* chunk, uint32_t chunkLength, LayerRecord* layer) {
    uint16_t channels = chunkLength >= kLayerChunkFixedBytes ? LoadU16(chunk + kLayerChannelCountAt) : 0;
    if (channels == 0) return kStatusBadFormat;
    Rect imageRect = LoadRect(chunk + kLayerImageRectAt);
    Rect savedImageRect = LoadRect(chunk + kLayerSavedImageRectAt);
    Rect maskRect = LoadRect(chunk + kLayerMaskRectAt);
    Rect savedMaskRect = LoadRect(chunk + kLayerSavedMaskRectAt);
    const Rect storedRects[3] = {imageRect, imageRect, maskRect};  // by bitmap type
    if (ctx->clipToCanvas) {
        ShowingPart(ctx, &imageRect, &savedImageRect);
        ShowingPart(ctx, &maskRect, &savedMaskRect);
    }

    // Indexed by bitmap type: image, transparency mask, user mask.
    MemHandle bitmaps[3] = {0, 0, 0};
    ColourPlanes planes{};
    Status status = kStatusOk;
    for (uint16_t c = 0; c < channels && status == kStatusOk; ++c) {
        BlockHeader header;
        status = ReadExpectedChunk(ctx, kBlockChannel, kChannelChunkMinBytes, kChannelChunkMinBytes, &header);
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
            // A 24-bit image starts white; where its saved rectangle meets the
            // bitmap, that white is written with the colours instead.
            const Clip clip = ClipToBitmap(savedImageRect, Extent(imageRect.left, imageRect.right),
                                           Extent(imageRect.top, imageRect.bottom));
            const bool pending = image && bitCount == 24 && !ClipIsEmpty(clip);
            const uint8_t fill = image && bitCount == 24 ? 255 : 0;
            // A byte-per-pixel bitmap without row padding whose saved rectangle
            // reaches every pixel has each byte written by this channel's rows,
            // or is freed with the layer when they fail: no clearing either.
            const Rect& bitmapRect = userMask ? maskRect : imageRect;
            const int64_t width = Extent(bitmapRect.left, bitmapRect.right);
            const int64_t height = Extent(bitmapRect.top, bitmapRect.bottom);
            const Clip reach = ClipToBitmap(userMask ? savedMaskRect : savedImageRect, width, height);
            const bool everyByteWritten = bitCount == 8 && width % 4 == 0 && reach.from == 0 && reach.to == width &&
                                          reach.top == 0 && reach.bottom == height;
            if (ctx->clipToCanvas) status = CheckRectBitmap(storedRects[bitmapType], bitCount, ctx->problem);
            if (status != kStatusOk) break;
            status = CreateRectBitmap(bitmapRect, bitCount, grey, pending || everyByteWritten ? nullptr : &fill,
                                      target);
            if (status != kStatusOk) break;
            if (pending) planes = ColourPlanes{true, clip, {0, 0, 0}};
        }
        const Rect* saved = userMask ? &savedMaskRect : &savedImageRect;
        if (image && planes.pending && ctx->compression == kCompressionNone && c + 2 < channels &&
            ColourByteOf(channelType) >= 0 && !planes.plane[0] && !planes.plane[1] && !planes.plane[2]) {
            bool read = false;
            status = ReadColoursTogether(ctx, channelType, *target, saved, &planes, &read);
            if (read || status != kStatusOk) {
                c += 2;
                continue;
            }
        }
        status = image && planes.pending
                     ? ReadPendingColour(ctx->stream, ctx->compression, channelType, *target, saved, compressedLength,
                                         &planes)
                     : ReadChannel(ctx->stream, ctx->compression, channelType, *target, saved, compressedLength);
    }
    if (status == kStatusOk && planes.pending) InterleavePendingPlanes(bitmaps[kBitmapImage], &planes);
    FreePlanes(&planes);

    if (status != kStatusOk) {
        for (MemHandle bitmap : bitmaps)
            if (bitmap) FreeBlock(bitmap);
        return status;
    }
    layer->imageBitmap = bitmaps[kBitmapImage];
    layer->transparencyBitmap = bitmaps[kBitmapTransparency];
    layer->maskBitmap = bitmaps[kBitmapUserMask];
    // The bitmaps stand where their rectangles now say.
    layer->imageRect = imageRect;
    layer->maskRect = maskRect;
    return kStatusOk;
}
