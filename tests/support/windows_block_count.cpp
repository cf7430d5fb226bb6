// The Windows build's bookkeeping of global memory blocks for the tests: the
// live-block count, the allocation count and failure injection, as the
// stand-in of the native build offers them, here over the system's own
// GlobalAlloc and GlobalFree.
//
// The filter code linked into the test program calls those two routines
// through their import slots; this file supplies the two slots itself, so the
// calls pass through the counters on their way to the system.  The filter DLL
// that tests load at run time has import slots of its own: the test program's
// LoadLibraryA slot is supplied here as well, and every module it loads gets
// its GlobalAlloc and GlobalFree slots pointed at the same counters.
#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/support/live_blocks.h"

namespace {

typedef HGLOBAL(WINAPI* GlobalAllocFn)(UINT, SIZE_T);
typedef HGLOBAL(WINAPI* GlobalFreeFn)(HGLOBAL);
typedef HMODULE(WINAPI* LoadLibraryFn)(LPCSTR);

std::atomic<size_t> liveBlocks{0};
std::atomic<uint64_t> attempts{0};
std::atomic<uint64_t> failAt{0};  // the attempt that fails, 0 for none

// Through the generic routine type, which converts to any other without a
// warning about incompatible function types.
typedef void (*AnyRoutine)(void);
AnyRoutine Kernel32Routine(const char* name) {
    return reinterpret_cast<AnyRoutine>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

HGLOBAL WINAPI CountingGlobalAlloc(UINT flags, SIZE_T bytes) {
    static const auto real = reinterpret_cast<GlobalAllocFn>(Kernel32Routine("GlobalAlloc"));
    const uint64_t attempt = ++attempts;
    uint64_t armed = attempt;
    if (failAt.compare_exchange_strong(armed, 0)) return nullptr;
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

// Points a loaded module's kernel32 import slots for GlobalAlloc and
// GlobalFree at the counting routines.
void RouteModuleThroughCounters(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name != 0;
         ++dll) {
        if (_stricmp(reinterpret_cast<const char*>(base + dll->Name), "kernel32.dll") != 0) continue;
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk));
        for (; slot->u1.Function != 0; ++slot, ++name) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const char* routine =
                reinterpret_cast<const char*>(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name);
            ULONG_PTR replacement = 0;
            if (std::strcmp(routine, "GlobalAlloc") == 0) replacement = reinterpret_cast<ULONG_PTR>(&CountingGlobalAlloc);
            if (std::strcmp(routine, "GlobalFree") == 0) replacement = reinterpret_cast<ULONG_PTR>(&CountingGlobalFree);
            if (replacement == 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            slot->u1.Function = replacement;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        }
    }
}

HMODULE WINAPI RoutingLoadLibraryA(LPCSTR path) {
    static const auto real = reinterpret_cast<LoadLibraryFn>(Kernel32Routine("LoadLibraryA"));
    HMODULE module = real(path);
    if (module != nullptr) RouteModuleThroughCounters(module);
    return module;
}

}  // namespace

// The import slots as the compiler names them for 32-bit calls through
// __declspec(dllimport): defined here, the linker takes them instead of the
// ones in kernel32's import library.
extern "C" {
GlobalAllocFn countedGlobalAllocSlot __asm__("__imp__GlobalAlloc@8") = CountingGlobalAlloc;
GlobalFreeFn countedGlobalFreeSlot __asm__("__imp__GlobalFree@4") = CountingGlobalFree;
LoadLibraryFn routingLoadLibrarySlot __asm__("__imp__LoadLibraryA@4") = RoutingLoadLibraryA;
}

size_t WindowsLiveBlockCount() { return liveBlocks.load(); }
uint64_t WindowsAllocationCount() { return attempts.load(); }
void WindowsFailNthAllocation(uint64_t n) { failAt = n == 0 ? 0 : attempts.load() + n; }
size_t WindowsBlockBytes(uintptr_t handle) { return GlobalSize(reinterpret_cast<HGLOBAL>(handle)); }
// The system keeps lock counts of movable blocks (a fixed block reads 0).
int WindowsBlockLockCount(uintptr_t handle) {
    const UINT flags = GlobalFlags(reinterpret_cast<HGLOBAL>(handle));
    return flags == GMEM_INVALID_HANDLE ? -1 : static_cast<int>(flags & GMEM_LOCKCOUNT);
}
#endif
