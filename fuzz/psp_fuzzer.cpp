// libFuzzer target: any bytes, handed to the filter as a file, through the
// whole section build and row delivery.  After each input no global memory
// block and no host stream may be left alive, a failed build must have
// announced nothing, and a successful one must have delivered every row it
// announced.
#include <cstdio>
#include <cstdlib>

#include "platform/global_memory.h"
#include "tests/support/filter_drive.h"

namespace {

// A budget far below the 32-bit target's address space keeps every input
// quick (the tallest image it allows, 1 bit deep and 4 million rows, is
// delivered within seconds under the sanitizers) while still letting images
// of two thousand pixels a side through.  Hostile sizes beyond it are the
// robustness tests' business.
constexpr uint64_t kFuzzLiveByteLimit = 16ull << 20;

[[noreturn]] void Fail(const char* what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "psp_fuzzer: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    GlobalSetLiveByteLimit(kFuzzLiveByteLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t blocksBefore = GlobalLiveBlockCount();
    DriveOutcome out = DriveFilter(data, size);
    const size_t blocksAfter = GlobalLiveBlockCount();
    const HostImage& image = out.image;
    if (blocksAfter != blocksBefore) Fail("global memory blocks left alive", blocksBefore, blocksAfter);
    if (out.liveHostStreams != 0) Fail("host streams left open", out.liveHostStreams, 0);
    if (out.openStatus != kVwStatusOk) Fail("open refused the file type", out.openStatus, 0);
    if (out.sectionStatus != kVwStatusOk && out.sectionStatus != kVwStatusFailed)
        Fail("section status neither 0 nor 0xFFFE", out.sectionStatus, 0);
    if (out.sectionStatus == kVwStatusFailed && (image.haveHeader || image.paletteStarted))
        Fail("a failed build announced a bitmap", image.haveHeader, image.paletteStarted);
    if (out.sectionStatus == kVwStatusOk) {
        if (!image.haveHeader) Fail("a successful build announced no bitmap", 0, 0);
        if (!image.problem.empty()) {
            std::fprintf(stderr, "psp_fuzzer: %s\n", image.problem.c_str());
            Fail("inconsistent output", 0, 0);
        }
        if (!image.done) Fail("row delivery never said the section was done", out.reads, 0);
        if (image.rowsKept != image.header.height || image.rowsDropped != 0)
            Fail("rows delivered differ from the announced height", image.rowsKept, image.header.height);
    }
    return 0;
}
