// Test access to the platform layer's bookkeeping.  Builds on the Windows API
// have no such hooks; there the counts read as 0 and injection is unavailable.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include "platform/global_memory.h"
inline size_t LiveBlocks() { return GlobalLiveBlockCount(); }
inline constexpr bool kCanInjectFailures = true;
inline void FailNthAllocation(uint64_t n) { GlobalFailNthAllocation(n); }
inline uint64_t AllocationCount() { return GlobalAllocationCount(); }
#else
inline size_t LiveBlocks() { return 0; }
inline constexpr bool kCanInjectFailures = false;
inline void FailNthAllocation(uint64_t) {}
inline uint64_t AllocationCount() { return 0; }
#endif

// Skips the current test where failure injection is not available.
#define SKIP_WITHOUT_FAILURE_INJECTION()                                   \
    do {                                                                   \
        if (!kCanInjectFailures) GTEST_SKIP() << "no failure injection"; \
    } while (0)
