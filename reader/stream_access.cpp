#include "reader/stream_access.h"

#include <cstdint>

uint32_t StreamReadBytes(HostStream* stream, void* buffer, uint32_t count, bool exact) {
    uint32_t got = 0;
    if (stream->read(stream, buffer, count, &got) != 0) return 0;
    // A host claiming more than was asked for would send callers past the end
    // of their buffers; such an answer counts as a failed read.
    if (got > count) return 0;
    if (exact && got != count) return 0;
    return got;
}

uint32_t StreamSeek(HostStream* stream, uint32_t origin, int32_t offset) {
    stream->seek(stream, origin, offset);
    uint32_t position = 0;
    stream->tell(stream, &position);
    return position;
}

uint32_t StreamLength(HostStream* stream) {
    uint32_t saved = 0;
    stream->tell(stream, &saved);
    stream->seek(stream, kStreamSeekEnd, 0);
    uint32_t length = 0;
    stream->tell(stream, &length);
    StreamSeekTo(stream, saved);
    return length;
}

int StreamAt(HostStream* stream, uint32_t position) {
    return StreamSeek(stream, kStreamSeekCurrent, 0) == position ? 1 : 0;
}

void StreamSkipForward(HostStream* stream, uint64_t distance) {
    // The host's offsets are signed 32-bit: a long distance goes in steps so
    // that no step can turn into a move backwards.
    while (distance > 0) {
        uint64_t step = distance > INT32_MAX ? INT32_MAX : distance;
        stream->seek(stream, kStreamSeekCurrent, static_cast<int32_t>(step));
        distance -= step;
    }
}

void StreamSeekTo(HostStream* stream, uint64_t position) {
    if (position <= INT32_MAX) {
        stream->seek(stream, kStreamSeekSet, static_cast<int32_t>(position));
        return;
    }
    stream->seek(stream, kStreamSeekSet, 0);
    StreamSkipForward(stream, position);
}
