// Global memory blocks, the only memory the filter uses besides its stack.
// Handles are not addresses: a movable block's address is valid only between
// LockBlock and the matching UnlockBlock.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uintptr_t MemHandle;  // 0 is "none"

constexpr uint32_t kBlockMovable = 0x02;
constexpr uint32_t kBlockZeroInit = 0x40;
constexpr uint32_t kBlockMovableZeroed = kBlockMovable | kBlockZeroInit;  // 0x42

// The largest block the filter ever asks for.  Requests above it fail as out
// of memory before reaching the allocator, so that a hostile size can never
// make the process reserve gigabytes, and no size is ever truncated on its way
// to the allocator.  Every size computation is done in 64 bits and checked
// against this one limit.
constexpr uint64_t kMaxBlockBytes = 1ull << 30;  // 1 GiB

// All the memory a section build may hold at once: the user address space
// of the 32-bit target, which the native builds' platform layer caps the
// live blocks at too.  A document that needs more is told apart from a
// damaged one (NoteTooLarge).
constexpr uint64_t kMemoryBudgetBytes = 2ull << 30;  // 2 GiB

// Allocates a movable block; with kBlockZeroInit in the flags it is cleared.
// Returns 0 when memory is short or the size is above kMaxBlockBytes.
MemHandle AllocBlock(uint32_t flags, uint64_t size);
void* LockBlock(MemHandle handle);
void UnlockBlock(MemHandle handle);
void FreeBlock(MemHandle handle);

// The per-open state block alone is fixed (its handle's lock gives a stable
// address) and zero-filled.
MemHandle AllocFixedZeroedBlock(uint64_t size);

// Locks with a typed result, for brevity at call sites.
template <typename T>
inline T* LockAs(MemHandle handle) {
    return static_cast<T*>(LockBlock(handle));
}
