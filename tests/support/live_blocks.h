// Test access to the platform layer's bookkeeping.  Builds on the Windows API
// count the blocks that the code linked into the test program takes from the
// system (tests/support/windows_block_count.cpp); there the allocation count
// reads as 0 and injection is unavailable.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include "platform/global_memory.h"
inline size_t LiveBlocks() { return GlobalLiveBlockCount(); }
inline constexpr bool kCanInjectFailures = true;
inline void FailNthAllocation(uint64_t n) { GlobalFailNthAllocation(n); }
inline uint64_t AllocationCount() { return GlobalAllocationCount(); }
// Size of a live block in bytes.
inline size_t BlockBytes(uintptr_t handle) { return GlobalSize(handle); }
#else
size_t WindowsLiveBlockCount();
size_t WindowsBlockBytes(uintptr_t handle);
inline size_t LiveBlocks() { return WindowsLiveBlockCount(); }
inline size_t BlockBytes(uintptr_t handle) { return WindowsBlockBytes(handle); }
inline constexpr bool kCanInjectFailures = false;
inline void FailNthAllocation(uint64_t) {}
inline uint64_t AllocationCount() { return 0; }
#endif

// Skips the current test where failure injection is not available.
#define SKIP_WITHOUT_FAILURE_INJECTION()                                   \
    do {                                                                   \
        if (!kCanInjectFailures) GTEST_SKIP() << "no failure injection"; \
    } while (0)
