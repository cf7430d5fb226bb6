#include "common/memory_block.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

MemHandle AllocBlock(uint32_t flags, uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    // The zero flag is applied here rather than by the allocator so that the
    // block is cleared the same way on every platform: locked, cleared, unlocked.
    // A movable block of 0 bytes would be a discarded block that never locks,
    // so an empty request takes one byte and stays a block like any other.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | (flags & ~kBlockZeroInit & ~kBlockMovable),
                            static_cast<SIZE_T>(size == 0 ? 1 : size));
    if (!h) return 0;
    if (flags & kBlockZeroInit) {
        void* p = GlobalLock(h);
        if (!p) {
            GlobalFree(h);
            return 0;
        }
        std::memset(p, 0, static_cast<size_t>(size));
        GlobalUnlock(h);
    }
    return reinterpret_cast<MemHandle>(h);
}

void* LockBlock(MemHandle handle) { return handle ? GlobalLock(reinterpret_cast<HGLOBAL>(handle)) : nullptr; }
void UnlockBlock(MemHandle handle) {
    if (handle) GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
}
void FreeBlock(MemHandle handle) {
    if (handle) GlobalFree(reinterpret_cast<HGLOBAL>(handle));
}
MemHandle AllocFixedZeroedBlock(uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    return reinterpret_cast<MemHandle>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(size)));
}

#else
#include "platform/global_memory.h"

MemHandle AllocBlock(uint32_t flags, uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    MemHandle h = GlobalAlloc(kGlobalMovable | (flags & ~kBlockZeroInit & ~kBlockMovable), static_cast<size_t>(size));
    if (!h) return 0;
    if (flags & kBlockZeroInit) {
        void* p = GlobalLock(h);
        if (!p) {
            GlobalFree(h);
            return 0;
        }
        std::memset(p, 0, static_cast<size_t>(size));
        GlobalUnlock(h);
    }
    return h;
}

void* LockBlock(MemHandle handle) { return handle ? GlobalLock(handle) : nullptr; }
void UnlockBlock(MemHandle handle) {
    if (handle) GlobalUnlock(handle);
}
void FreeBlock(MemHandle handle) {
    if (handle) GlobalFree(handle);
}
MemHandle AllocFixedZeroedBlock(uint64_t size) {
    if (size > kMaxBlockBytes) return 0;
    return GlobalAlloc(kGlobalFixed | kGlobalZeroInit, static_cast<size_t>(size));
}
#endif
