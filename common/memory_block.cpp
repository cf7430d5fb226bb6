#include "common/memory_block.h"

#include <cstring>

// The system's global memory calls, reduced to what the filter needs; the
// rest of this file is the same on every platform.
#if defined(_WIN32)
#include <windows.h>

namespace {
constexpr uint32_t kSysMovable = GMEM_MOVEABLE;
constexpr uint32_t kSysFixedZeroed = GMEM_FIXED | GMEM_ZEROINIT;
MemHandle SysAlloc(uint32_t flags, size_t size) { return reinterpret_cast<MemHandle>(GlobalAlloc(flags, size)); }
void* SysLock(MemHandle h) { return GlobalLock(reinterpret_cast<HGLOBAL>(h)); }
void SysUnlock(MemHandle h) { GlobalUnlock(reinterpret_cast<HGLOBAL>(h)); }
void SysFree(MemHandle h) { GlobalFree(reinterpret_cast<HGLOBAL>(h)); }
}  // namespace

#else
#include "platform/global_memory.h"

namespace {
constexpr uint32_t kSysMovable = kGlobalMovable;
constexpr uint32_t kSysFixedZeroed = kGlobalFixed | kGlobalZeroInit;
MemHandle SysAlloc(uint32_t flags, size_t size) { return GlobalAlloc(flags, size); }
void* SysLock(MemHandle h) { return GlobalLock(h); }
void SysUnlock(MemHandle h) { GlobalUnlock(h); }
void SysFree(MemHandle h) { GlobalFree(h); }
}  // namespace
#endif

MemHandle AllocBlock(uint32_t flags, uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    // The zero flag is applied here rather than by the allocator so that the
    // block is cleared the same way on every platform: locked, cleared, unlocked.
    // A movable block of 0 bytes would be a discarded block that never locks
    // on Windows, so an empty request takes one byte and stays a block like
    // any other.
    MemHandle h = SysAlloc(kSysMovable | (flags & ~kBlockZeroInit & ~kBlockMovable),
                           static_cast<size_t>(size == 0 ? 1 : size));
    if (!h) return 0;
    if (flags & kBlockZeroInit) {
        void* p = SysLock(h);
        if (!p) {
            SysFree(h);
            return 0;
        }
        std::memset(p, 0, static_cast<size_t>(size));
        SysUnlock(h);
    }
    return h;
}

void* LockBlock(MemHandle handle) { return handle ? SysLock(handle) : nullptr; }
void UnlockBlock(MemHandle handle) {
    if (handle) SysUnlock(handle);
}
void FreeBlock(MemHandle handle) {
    if (handle) SysFree(handle);
}
MemHandle AllocFixedZeroedBlock(uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    return SysAlloc(kSysFixedZeroed, static_cast<size_t>(size));
}
