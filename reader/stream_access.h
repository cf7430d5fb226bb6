// The wrappers through which the reader reaches the host's stream.
#pragma once

#include <cstdint>

#include "filter/pspfilter.h"

// Bytes read; with `exact` set, anything short of `count` gives 0.  A failing
// host read gives 0 either way.
uint32_t StreamReadBytes(HostStream* stream, void* buffer, uint32_t count, bool exact);
// Seeks, then reports the position the host's tell gives.
uint32_t StreamSeek(HostStream* stream, uint32_t origin, int32_t offset);
// The stream's length; the position is left where it was.
uint32_t StreamLength(HostStream* stream);
// 1 when the current position equals `position`.
int StreamAt(HostStream* stream, uint32_t position);

// Moves forward by `distance` bytes from the current position, in as many
// relative seeks as the host's signed 32-bit offset needs (none for 0).
void StreamSkipForward(HostStream* stream, uint64_t distance);
// Moves to an absolute position: one absolute seek when the host's offset can
// express it, else the start and then forward steps.
void StreamSeekTo(HostStream* stream, uint64_t position);
