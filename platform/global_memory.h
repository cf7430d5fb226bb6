// Global memory blocks for builds without the Windows API.  Blocks are held
// by handles that are not addresses; a block's address is obtained by locking
// it and is valid only while it stays locked.  Lock counts nest.  A freed
// handle is invalid from then on and is never handed out again.
//
// The test hooks at the end make leaks and allocation failures observable.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#error "Windows builds use the system's global memory API"
#endif

#define PSP_PLATFORM_API __attribute__((visibility("default")))

typedef uintptr_t GlobalHandle;  // 0 is "none"

constexpr uint32_t kGlobalFixed = 0x00;
constexpr uint32_t kGlobalMovable = 0x02;
constexpr uint32_t kGlobalZeroInit = 0x40;

extern "C" {
// Returns 0 when the block cannot be made (or when a failure was injected).
PSP_PLATFORM_API GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes);
// Returns the block's address and adds one lock, or null for an invalid handle.
PSP_PLATFORM_API void* GlobalLock(GlobalHandle handle);
// Removes one lock; returns non-zero while the block stays locked.
PSP_PLATFORM_API int GlobalUnlock(GlobalHandle handle);
// Returns 0 on success, the handle itself when it was not a live block.
PSP_PLATFORM_API GlobalHandle GlobalFree(GlobalHandle handle);
// Size of a live block, 0 for an invalid handle.
PSP_PLATFORM_API size_t GlobalSize(GlobalHandle handle);

// ---- test hooks -------------------------------------------------------------
// Blocks allocated and not yet freed, across the whole process.
PSP_PLATFORM_API size_t GlobalLiveBlockCount(void);
// Allocations attempted since the process started (failed ones included).
PSP_PLATFORM_API uint64_t GlobalAllocationCount(void);
// Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
PSP_PLATFORM_API void GlobalFailNthAllocation(uint64_t n);
// When on, a movable block gets a new address every time its lock count goes
// from 0 to 1, so an address kept past its unlock points at freed memory.
PSP_PLATFORM_API void GlobalSetMoveOnLock(int on);
// Current lock count of a live block, -1 for an invalid handle.
PSP_PLATFORM_API int GlobalLockCount(GlobalHandle handle);
// Caps the bytes held by all live blocks together; an allocation that would
// pass the cap fails as if memory were short.  The cap starts at
// kGlobalDefaultLiveByteLimit, the user address space of the 32-bit target,
// so that a hostile file fails here as it would there instead of exhausting
// the machine.  0 lifts the cap.
PSP_PLATFORM_API void GlobalSetLiveByteLimit(uint64_t bytes);
// Bytes held by all live blocks together.
PSP_PLATFORM_API uint64_t GlobalLiveBytes(void);
// The most GlobalLiveBytes has been since the last reset, which starts the
// peak again from what is live at that moment.
PSP_PLATFORM_API uint64_t GlobalPeakLiveBytes(void);
PSP_PLATFORM_API void GlobalResetPeakLiveBytes(void);
// Fills every block allocated without zero-fill with `byte` (0 .. 255), so
// that a test can show that nothing depends on what such a block held;
// a negative value stops it.
PSP_PLATFORM_API void GlobalSetUnclearedFill(int byte);
}

constexpr uint64_t kGlobalDefaultLiveByteLimit = 2ull << 30;  // 2 GiB
