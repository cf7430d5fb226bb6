// Loads the filter as a host does, as a shared library reached through the
// one routine it looks up by name (VwGetRtns), and drives a whole decode
// through the table that routine fills.
//
//     FilterLibrary lib;
//     std::string error;
//     if (!LoadFilterLibrary(DefaultFilterLibraryPath(), &lib, &error)) ...;
//     HostImage image;
//     if (!DecodeWithFilter(lib, stream, &image, &error)) ...;
//     UnloadFilterLibrary(&lib);
#pragma once

#include <cstdint>
#include <string>

#include "filter/pspfilter.h"
#include "host/host_output.h"

// The interface version the stand-in host announces to VwGetRtns.
constexpr uint32_t kHostInterfaceVersion = 22;

struct FilterLibrary {
    void* module = nullptr;
    std::string path;
    VwRoutine table[kVwEntryCount] = {};
};

template <typename Fn>
Fn FilterEntry(const FilterLibrary& lib, int entry) {
    return reinterpret_cast<Fn>(lib.table[entry]);
}

// The library's file name on this platform ("libpspfilter.so", "pspfilter.dll").
const char* FilterLibraryFileName();
// $PSPFILTER_LIBRARY when set and not empty, else the library beside the
// running executable.
std::string DefaultFilterLibraryPath();

bool LoadFilterLibrary(const std::string& path, FilterLibrary* lib, std::string* error);
void UnloadFilterLibrary(FilterLibrary* lib);
// An exported name's address in the loaded library, null when absent.
void* FilterSymbol(const FilterLibrary& lib, const char* name);

// One opened file, step by step; DecodeWithFilter strings the steps together.
struct FilterSession {
    const FilterLibrary* lib = nullptr;
    ProcBlock* block = nullptr;
    HostContext* context = nullptr;
    uint32_t user1 = 0;
    uint32_t user2 = 0;
    uint32_t localValue = 0;  // where VwLocalUp stores its value
};

// VwAllocProc, VwLocalUp, VwSetSoRtn for every routine of the stand-in host,
// VwSetUser.  False (with nothing left allocated) when the filter gives no
// block or the context table is full.
bool BeginSession(const FilterLibrary& lib, HostContext* context, FilterSession* session, std::string* error);
uint16_t SessionOpen(FilterSession* session, uint32_t fileTypeId = kPspFileTypeId, OpenInfoRecord* info = nullptr);
uint16_t SessionSection(FilterSession* session, HostStream* stream);
uint16_t SessionRead(FilterSession* session);
uint16_t SessionClose(FilterSession* session);
// VwFreeProc and the release of the user words.
void EndSession(FilterSession* session);

// Open, section, reads until the filter says the section is done, close.
// True with the assembled image; false with a one-line reason.  The calls
// the filter made are left in `calls` when it is given; rows go to `sink`
// instead of the image's pixels when it is given.
bool DecodeWithFilter(const FilterLibrary& lib, HostStream* stream, HostImage* image, std::string* error,
                      NotifyPolicy policy = kNotifyAllInOneRead, std::vector<HostCall>* calls = nullptr,
                      HostRowSink sink = {});
