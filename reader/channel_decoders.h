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
