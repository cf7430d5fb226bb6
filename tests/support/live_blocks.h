// Test access to the bookkeeping of global memory blocks: live blocks,
// allocations attempted, failure injection.  The native build asks the
// platform layer's stand-in; builds on the Windows API ask counters that sit
// between the code under test and the system (tests/support/
// windows_block_count.cpp).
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
// Locks held on a live block, -1 for a handle that is no block.
inline int BlockLockCount(uintptr_t handle) { return GlobalLockCount(handle); }
// Fills blocks allocated without zero-fill with a byte (negative: stops).
inline constexpr bool kCanFillUnclearedBlocks = true;
inline void FillUnclearedBlocks(int byte) { GlobalSetUnclearedFill(byte); }
#else
size_t WindowsLiveBlockCount();
uint64_t WindowsAllocationCount();
void WindowsFailNthAllocation(uint64_t n);
size_t WindowsBlockBytes(uintptr_t handle);
int WindowsBlockLockCount(uintptr_t handle);
inline size_t LiveBlocks() { return WindowsLiveBlockCount(); }
inline constexpr bool kCanInjectFailures = true;
inline void FailNthAllocation(uint64_t n) { WindowsFailNthAllocation(n); }
inline uint64_t AllocationCount() { return WindowsAllocationCount(); }
inline size_t BlockBytes(uintptr_t handle) { return WindowsBlockBytes(handle); }
inline int BlockLockCount(uintptr_t handle) { return WindowsBlockLockCount(handle); }
inline constexpr bool kCanFillUnclearedBlocks = false;
inline void FillUnclearedBlocks(int) {}
#endif

// Skips the current test where failure injection is not available.
#define SKIP_WITHOUT_FAILURE_INJECTION()                                   \
    do {                                                                   \
        if (!kCanInjectFailures) GTEST_SKIP() << "no failure injection"; \
    } while (0)
