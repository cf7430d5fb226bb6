// libFuzzer target: any bytes, handed to the filter as a file, through the
// whole section build and row delivery.  After each input no global memory
// block and no host stream may be left alive, and a successful build must
// have delivered every row it announced.
#include <cstdio>
#include <cstdlib>

#include "platform/global_memory.h"
#include "tests/support/filter_drive.h"

namespace {

// A budget far below the 32-bit target's address space keeps each input fast
// while still letting real images of a few thousand pixels a side through.
constexpr uint64_t kFuzzLiveByteLimit = 256ull << 20;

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
    size_t blocksBefore = GlobalLiveBlockCount();
    DriveOutcome out = DriveFilter(data, size);
    size_t blocksAfter = GlobalLiveBlockCount();
    if (blocksAfter != blocksBefore) Fail("global memory blocks left alive", blocksBefore, blocksAfter);
    if (out.liveHostStreams != 0) Fail("host streams left open", out.liveHostStreams, 0);
    if (out.sectionStatus != kVwStatusOk && out.sectionStatus != kVwStatusFailed)
        Fail("section status neither 0 nor 0xFFFE", out.sectionStatus, 0);
    if (out.sectionStatus == kVwStatusFailed && (out.headerSeen || out.sectionKindCalls != 0))
        Fail("failed build announced a bitmap", out.sectionKindCalls, out.headerSeen);
    if (out.sectionStatus == kVwStatusOk) {
        if (!out.headerSeen) Fail("successful build announced no bitmap", 0, 0);
        if (out.rowsDelivered != out.header.height)
            Fail("rows delivered differ from the announced height", out.rowsDelivered, out.header.height);
        if (!out.sectionDone) Fail("row delivery never said the section was done", out.readCalls, 0);
    }
    return 0;
}
