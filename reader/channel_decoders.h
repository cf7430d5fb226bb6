// Channel data decoders: stored, run-length, and LZ77 through the host's
// derived streams.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"
#include "filter/pspfilter.h"

constexpr uint16_t kCompressionNone = 0;
constexpr uint16_t kCompressionRle = 1;
constexpr uint16_t kCompressionLz77 = 2;

constexpr uint32_t kRleReadAheadBytes = 1024;

// The run-length read-ahead block: four pointer-sized fields, then the buffer.
struct RleReadBuffer {
    MemHandle handle;
    uint8_t* buffer;
    uint8_t* cursor;
    intptr_t available;
};
constexpr uint64_t kRleReadBufferBytes = sizeof(RleReadBuffer) + kRleReadAheadBytes;

Status BeginDecoder(uint16_t compression, RleReadBuffer** out);
Status DecodeRow(uint16_t compression, RleReadBuffer* buffer, HostStream* stream, uint8_t* destination,
                 int32_t count);
// One run-length row, packet by packet through the read-ahead.  The
// FromReadAhead one, which DecodeRow uses, parses packets lying wholly in the
// read-ahead in place; both give the same bytes, status and stream position.
Status DecodeRleRow(RleReadBuffer* buffer, HostStream* stream, uint8_t* destination, int32_t count);
Status DecodeRleRowFromReadAhead(RleReadBuffer* buffer, HostStream* stream, uint8_t* destination, int32_t count);
// Spreads a decoded row over every third byte of a 24-bit row (`colour`
// points at the chosen byte of pixel 0), keeping to pixels [0, limit); the
// row's first byte belongs at pixel `start`.  The EightAtATime one, which
// the reader uses, writes the same bytes and no others.
void CopyClippedColour(uint8_t* colour, int64_t limit, const uint8_t* decoded, int64_t start, int64_t count);
void CopyClippedColourEightAtATime(uint8_t* colour, int64_t limit, const uint8_t* decoded, int64_t start,
                                   int64_t count);
// Writes a whole 24-bit bitmap row of `stride` bytes: pixels [from, to) take
// their blue, green and red bytes from colours[0], [1] and [2], whose byte 0
// belongs at pixel `from`; a colour without a source, the pixels outside the
// span and the row's padding are white (255).  The EightAtATime one, which
// the reader uses, writes the same bytes by the kernel table's interleave;
// with `pastTheCache` it may store them around the cache, and the table's
// finishStores is then due before others read them.
void InterleaveColourRow(uint8_t* row, uint64_t stride, int64_t from, int64_t to, const uint8_t* const colours[3]);
void InterleaveColourRowEightAtATime(uint8_t* row, uint64_t stride, int64_t from, int64_t to,
                                     const uint8_t* const colours[3], bool pastTheCache);
Status BufferedRead(RleReadBuffer* buffer, HostStream* stream, uint8_t* destination, uint32_t count);
Status EndDecoder(uint16_t compression, RleReadBuffer* buffer, HostStream* stream);

struct Lz77Streams {
    HostStream* range;
    HostStream* inflate;
    uint32_t start;
};
// Opens the range stream over the file from the current position, then the
// inflating stream over it.  Either may stay null when the host cannot open it.
void OpenLz77Streams(HostStream* file, Lz77Streams* streams);
void CloseLz77Streams(Lz77Streams* streams);
