// The four wrappers through which the reader reaches the host's stream.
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
