// The Windows build's count of live global memory blocks.  The filter code
// linked into the test program calls the system's GlobalAlloc and GlobalFree
// through their import slots; this file supplies those two slots itself, so
// the calls pass through counters on their way to the real routines.  Blocks
// made inside pspfilter.dll (loaded at run time) go through the DLL's own
// import table and are not counted.
#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <cstddef>

#include "tests/support/live_blocks.h"

namespace {

typedef HGLOBAL(WINAPI* GlobalAllocFn)(UINT, SIZE_T);
typedef HGLOBAL(WINAPI* GlobalFreeFn)(HGLOBAL);

std::atomic<size_t> liveBlocks{0};

// Through the generic routine type, which converts to any other without a
// warning about incompatible function types.
typedef void (*AnyRoutine)(void);
AnyRoutine Kernel32Routine(const char* name) {
    return reinterpret_cast<AnyRoutine>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

HGLOBAL WINAPI CountingGlobalAlloc(UINT flags, SIZE_T bytes) {
    static const auto real = reinterpret_cast<GlobalAllocFn>(Kernel32Routine("GlobalAlloc"));
    HGLOBAL handle = real(flags, bytes);
    if (handle != nullptr) ++liveBlocks;
    return handle;
}

// GlobalFree gives null on success and the handle back when it was no block.
HGLOBAL WINAPI CountingGlobalFree(HGLOBAL handle) {
    static const auto real = reinterpret_cast<GlobalFreeFn>(Kernel32Routine("GlobalFree"));
    HGLOBAL result = real(handle);
    if (handle != nullptr && result == nullptr) --liveBlocks;
    return result;
}

}  // namespace

// The import slots as the compiler names them for 32-bit calls through
// __declspec(dllimport): defined here, the linker takes them instead of the
// ones in kernel32's import library.
extern "C" {
GlobalAllocFn countedGlobalAllocSlot __asm__("__imp__GlobalAlloc@8") = CountingGlobalAlloc;
GlobalFreeFn countedGlobalFreeSlot __asm__("__imp__GlobalFree@4") = CountingGlobalFree;
}

size_t WindowsLiveBlockCount() { return liveBlocks.load(); }
size_t WindowsBlockBytes(uintptr_t handle) { return GlobalSize(reinterpret_cast<HGLOBAL>(handle)); }
#endif
