// Whole conversions as psp2png makes them, in process: the section build,
// the rows delivered to the stand-in host and each handed on to an image
// writer, the file finished and closed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bench/bench_documents.h"
#include "host/image_writers.h"
#include "host/host_stream.h"

struct HostContext;

namespace bench {

// Everything a host does for one file, from VwAllocProc to VwFreeProc, with
// the rows going to the host context; true when the section was built and
// its rows read.
bool RunFilter(HostStream* stream, HostContext* host);

struct Conversion {
    bool ok = false;
    uint64_t fileBytes = 0;  // of the file written
};

// Converts the document (a 24-bit picture) into a file of the format in the
// folder of temporary files, which is removed again afterwards.
Conversion ConvertDocument(const BenchDocument& doc, ImageFormat format, int pngCompression,
                           const HostStreamFaults& how);

}  // namespace bench
