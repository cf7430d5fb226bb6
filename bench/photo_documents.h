// Benchmark documents made like real ones: photographs (gradients under a
// grain of noise, so that zlib gets them down by about 1.4 times only),
// masks that fade softly rather than cut, a bottom layer that leaves part of
// the canvas uncovered, and a group, in the later framing that groups need.
#pragma once

#include <cstdint>

#include "bench/bench_documents.h"

namespace bench {

// size x size pixels (size at least 64), 24-bit, eight pixel layers of which
// three sit in one group; raw or zlib channels.
BenchDocument MakePhotoDocument(uint16_t compression, int32_t size);

}  // namespace bench
