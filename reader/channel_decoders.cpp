#include "reader/channel_decoders.h"

#include <cstring>

#include "reader/stream_access.h"

namespace {

// Serves `count` bytes from the read-ahead, refilling it as it runs dry; with
// no destination the bytes are consumed and dropped.
Status TakeBuffered(RleReadBuffer* rle, HostStream* stream, uint8_t* destination, uint32_t count) {
    uint32_t copied = 0;
    while (copied < count) {
        if (rle->available == 0) {
            uint32_t got = StreamReadBytes(stream, rle->buffer, kRleReadAheadBytes, false);
            if (got == 0) return kStatusShortFile;
            rle->available = got;
            rle->cursor = rle->buffer;
        }
        uint32_t k = count - copied;
        if (static_cast<intptr_t>(k) > rle->available) k = static_cast<uint32_t>(rle->available);
        if (destination) {
            std::memcpy(destination, rle->cursor, k);
            destination += k;
        }
        rle->cursor += k;
        rle->available -= k;
        copied += k;
    }
    return kStatusOk;
}

// Writes `count` copies of `value`, a 32-bit word at a time.
void FillRun(uint8_t* destination, uint8_t value, uint32_t count) {
    const uint32_t word = value * 0x01010101u;
    while (count >= 4) {
        std::memcpy(destination, &word, 4);
        destination += 4;
        count -= 4;
    }
    while (count-- > 0) *destination++ = value;
}

// One packet: the bytes it produces that fit in the row are written, the
// rest are consumed and dropped (they have no place in the bitmap).
Status TakePacket(RleReadBuffer* rle, HostStream* stream, uint8_t** destination, int64_t* remaining) {
    uint8_t n = 0;
    if (TakeBuffered(rle, stream, &n, 1) != kStatusOk) return kStatusShortFile;
    uint32_t kept;
    if (n <= 128) {
        kept = n <= *remaining ? n : static_cast<uint32_t>(*remaining);
        if (TakeBuffered(rle, stream, *destination, kept) != kStatusOk) return kStatusShortFile;
        if (TakeBuffered(rle, stream, nullptr, n - kept) != kStatusOk) return kStatusShortFile;
    } else {
        uint8_t value = 0;
        if (TakeBuffered(rle, stream, &value, 1) != kStatusOk) return kStatusShortFile;
        uint32_t run = n - 128u;
        kept = run <= *remaining ? run : static_cast<uint32_t>(*remaining);
        FillRun(*destination, value, kept);
    }
    *destination += kept;
    *remaining -= kept;
    return kStatusOk;
}

}  // namespace

Status DecodeRleRow(RleReadBuffer* rle, HostStream* stream, uint8_t* destination, int32_t count) {
    int64_t remaining = count;
    while (remaining > 0) {
        if (TakePacket(rle, stream, &destination, &remaining) != kStatusOk) return kStatusShortFile;
    }
    return kStatusOk;
}

// The longest packet: a count byte and 128 literal bytes.
constexpr intptr_t kLongestPacket = 129;

// Packets that lie wholly in the read-ahead are taken from it in place; they
// consume exactly the bytes DecodeRleRow's calls would, and no refill could
// have happened within them, so buffer and stream end as they would there.
// A packet that may reach past the read-ahead goes DecodeRleRow's way.
Status DecodeRleRowFromReadAhead(RleReadBuffer* rle, HostStream* stream, uint8_t* destination, int32_t count) {
    int64_t remaining = count;
    while (remaining > 0) {
        if (rle->available < kLongestPacket) {
            if (TakePacket(rle, stream, &destination, &remaining) != kStatusOk) return kStatusShortFile;
            continue;
        }
        const uint8_t* packet = rle->cursor;
        const uint32_t n = packet[0];
        uint32_t kept;
        if (n <= 128) {
            kept = n <= remaining ? n : static_cast<uint32_t>(remaining);
            std::memcpy(destination, packet + 1, kept);
            rle->cursor += 1 + n;
            rle->available -= 1 + n;
        } else {
            uint32_t run = n - 128u;
            kept = run <= remaining ? run : static_cast<uint32_t>(remaining);
            FillRun(destination, packet[1], kept);
            rle->cursor += 2;
            rle->available -= 2;
        }
        destination += kept;
        remaining -= kept;
    }
    return kStatusOk;
}

Status BeginDecoder(uint16_t compression, RleReadBuffer** out) {
    if (compression == kCompressionNone || compression == kCompressionLz77) return kStatusOk;
    if (compression != kCompressionRle) return kStatusInvalid;
    MemHandle handle = AllocBlock(kBlockMovableZeroed, kRleReadBufferBytes);
    if (!handle) return kStatusNoMemory;
    // The block stays locked for the whole channel; the record at its start
    // knows its own handle so that EndDecoder needs nothing else.
    uint8_t* block = LockAs<uint8_t>(handle);
    RleReadBuffer* rle = reinterpret_cast<RleReadBuffer*>(block);
    rle->handle = handle;
    rle->buffer = block + sizeof(RleReadBuffer);
    rle->cursor = rle->buffer;
    rle->available = 0;
    *out = rle;
    return kStatusOk;
}

Status DecodeRow(uint16_t compression, RleReadBuffer* buffer, HostStream* stream, uint8_t* destination,
                 int32_t count) {
    switch (compression) {
        case kCompressionNone:
        case kCompressionLz77:
            if (count <= 0) return kStatusOk;
            // One read per row: a host that delivers part of it fails the row.
            if (StreamReadBytes(stream, destination, static_cast<uint32_t>(count), true) == 0) return kStatusShortFile;
            return kStatusOk;
        case kCompressionRle:
            if (!buffer) return kStatusInvalid;
            return DecodeRleRowFromReadAhead(buffer, stream, destination, count);
        default:
            return kStatusInvalid;
    }
}

Status BufferedRead(RleReadBuffer* buffer, HostStream* stream, uint8_t* destination, uint32_t count) {
    return TakeBuffered(buffer, stream, destination, count);
}

Status EndDecoder(uint16_t compression, RleReadBuffer* buffer, HostStream* stream) {
    if (compression == kCompressionNone || compression == kCompressionLz77) return kStatusOk;
    if (compression != kCompressionRle) return kStatusInvalid;
    if (!buffer) return kStatusOk;
    // Give back what was read ahead, so that the file stands right after the
    // last encoded byte consumed.
    if (buffer->available != 0) StreamSeek(stream, kStreamSeekCurrent, -static_cast<int32_t>(buffer->available));
    MemHandle handle = buffer->handle;
    UnlockBlock(handle);
    FreeBlock(handle);
    return kStatusOk;
}

void OpenLz77Streams(HostStream* file, Lz77Streams* streams) {
    *streams = Lz77Streams{};
    streams->start = StreamSeek(file, kStreamSeekCurrent, 0);
    RangeStreamParams range{file, streams->start, StreamLength(file)};
    HostStream* opened = nullptr;
    if (file->openDerived) file->openDerived(&opened, kDerivedRangeStream, &range, 1);
    streams->range = opened;
    if (!opened) return;

    DecompressStreamParams inflate{};
    inflate.source = opened;
    inflate.one = 1;
    HostStream* decompressor = nullptr;
    if (opened->openDerived) opened->openDerived(&decompressor, kDerivedInflateStream, &inflate, 1);
    streams->inflate = decompressor;
}

void CloseLz77Streams(Lz77Streams* streams) {
    if (streams->inflate) streams->inflate->close(streams->inflate);
    streams->inflate = nullptr;
    if (streams->range) streams->range->close(streams->range);
    streams->range = nullptr;
}
