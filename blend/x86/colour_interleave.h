// The colour interleave's pieces that one instruction set's file lends the
// next: sixteen pixels a step by SSE2 unpacks, and the SSSE3 walk around the
// cache that the AVX-512 permutes widen.
#pragma once

#include <cstdint>

#include "blend/kernels.h"

namespace blend_detail {

// Pixels interleaved from the start of n, a vector's worth at a time; gives
// how many, the rest left to the caller.
using InterleaveGroups = int64_t (*)(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                     int64_t n);

int64_t InterleaveSixteenAtATime(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                 int64_t n);

// Around the cache, `out` aligned to sixteen bytes: mostly by `wide` (null
// for none) once `out` reaches a 64-byte line, else sixteen pixels at a time.
int64_t GroupsPastTheCache(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red, int64_t n,
                           InterleaveGroups wide);
void InterleavePastTheCacheWith(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                int64_t n, InterleaveGroups wide);
void StoreRowsEndToEndWith(uint8_t* out, const ColourRowsEndToEnd& rows, InterleaveGroups wide);

}  // namespace blend_detail
