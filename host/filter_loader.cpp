/*
 * Turns a filter library on disk into a table of routines, then runs decode sessions through that
 * table. LoadFilterLibrary comes first and UnloadFilterLibrary last, with each session begun and
 * ended between them, because a session keeps a pointer to the library and calls through its
 * table. The host's output routines are installed in the filter's block and report into a
 * HostContext, which the two user words stand for. DecodeWithFilter therefore learns the header,
 * the rows and the end of the image from the context, and uses return values only to see whether
 * open and section succeeded.
 */
#include "host/filter_loader.h"

#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

std::string ExecutableFolder() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A path too long for the buffer comes back cut off with length equal to MAX_PATH, so it is
    // refused along with outright failure.
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
#else
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    // Where /proc does not exist the call gives -1 and the folder becomes ".".
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.find_last_of('/');
#endif
    // The separator is dropped and the caller adds it back: "/opt/host" gives "/opt", and "/host"
    // gives an empty string that becomes "/" plus the file name.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* FindSymbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

// The read loop cannot end by itself if a filter never sends code 2; a
// correct one needs one read per row plus one, so this many reads past the
// image's height mean the filter is not going to finish.
constexpr uint64_t kSpareReads = 2;

}  // namespace

const char* FilterLibraryFileName() {
#if defined(_WIN32)
    return "pspfilter.dll";
#elif defined(__APPLE__)
    return "libpspfilter.dylib";
#else
    return "libpspfilter.so";
#endif
}

std::string DefaultFilterLibraryPath() {
    const char* fromEnvironment = std::getenv("PSPFILTER_LIBRARY");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
#if defined(_WIN32)
    return ExecutableFolder() + "\\" + FilterLibraryFileName();
#else
    return ExecutableFolder() + "/" + FilterLibraryFileName();
#endif
}

// Overwrites *lib at once, so a library still loaded in it must be unloaded first or its handle is
// lost. The handle and table are stored only after VwGetRtns is found, so a false return leaves
// *lib empty.
bool LoadFilterLibrary(const std::string& path, FilterLibrary* lib, std::string* error) {
    *lib = FilterLibrary{};
#if defined(_WIN32)
    void* module = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (module == nullptr) {
        *error = "cannot load the filter library " + path;
        return false;
    }
#else
    // The filter brings the global memory layer with it, which on Windows
    // is the system's and lives as long as the process.  Kept loaded here
    // too, so that its record of blocks outlives any one unload.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        // dlerror clears its message when read and may give null, so it is called once and tested
        // before it joins the text.
        const char* why = dlerror();
        *error = "cannot load the filter library " + path + (why ? std::string(": ") + why : std::string());
        return false;
    }
#endif
    auto getRoutines = reinterpret_cast<VwGetRtnsFn>(FindSymbol(module, "VwGetRtns"));
    if (getRoutines == nullptr) {
        *error = "the library " + path + " has no VwGetRtns";
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module));
#else
        dlclose(module);
#endif
        return false;
    }
    lib->module = module;
    lib->path = path;
    getRoutines(lib->table, kHostInterfaceVersion);
    return true;
}

void UnloadFilterLibrary(FilterLibrary* lib) {
    if (lib->module != nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(lib->module));
#else
        dlclose(lib->module);
#endif
    }
    *lib = FilterLibrary{};
}

void* FilterSymbol(const FilterLibrary& lib, const char* name) {
    return lib.module != nullptr ? FindSymbol(lib.module, name) : nullptr;
}

bool BeginSession(const FilterLibrary& lib, HostContext* context, FilterSession* session, std::string* error) {
    *session = FilterSession{};
    // Only pointers are kept, so the library and the context must stay in place until EndSession.
    session->lib = &lib;
    session->context = context;
    if (!RegisterHostContext(context, &session->user1, &session->user2)) {
        *error = "too many files open at once";
        return false;
    }
    session->block = FilterEntry<VwAllocProcFn>(lib, kVwEntryAllocProc)();
    if (session->block == nullptr) {
        UnregisterHostContext(context);
        *error = "the filter could not allocate its state";
        return false;
    }
    FilterEntry<VwLocalUpFn>(lib, kVwEntryLocalUp)(0, &session->localValue, session->block);
    auto install = FilterEntry<VwSetSoRtnFn>(lib, kVwEntrySetSoRtn);
    // The routines and user words must be in the block before SessionSection, which already
    // announces the header and palette through them.
    for (int id : kHostOutputIds) install(id, HostOutputRoutine(id), session->block);
    FilterEntry<VwSetUserFn>(lib, kVwEntrySetUser)(session->user1, session->user2, session->block);
    return true;
}

// The filter writes to the record unconditionally, so a caller that passes null gets a local one
// that is thrown away.
uint16_t SessionOpen(FilterSession* session, uint32_t fileTypeId, OpenInfoRecord* info) {
    OpenInfoRecord local{};
    return FilterEntry<VwStreamOpenFn>(*session->lib, kVwEntryStreamOpen)(0, fileTypeId, 0, info ? info : &local,
                                                                          session->block);
}

uint16_t SessionSection(FilterSession* session, HostStream* stream) {
    return FilterEntry<VwStreamSectionFn>(*session->lib, kVwEntryStreamSection)(stream, session->block);
}

// One call may deliver a single row or all of them: the filter goes on within the call for as long
// as the host's notify routine answers 0.
uint16_t SessionRead(FilterSession* session) {
    return FilterEntry<VwStreamReadFn>(*session->lib, kVwEntryStreamRead)(0, session->block);
}

uint16_t SessionClose(FilterSession* session) {
    return FilterEntry<VwStreamCloseFn>(*session->lib, kVwEntryStreamClose)(0, session->block);
}

// Does not close the section, so SessionClose comes first when one was built.
void EndSession(FilterSession* session) {
    if (session->block != nullptr) FilterEntry<VwFreeProcFn>(*session->lib, kVwEntryFreeProc)(session->block);
    if (session->context != nullptr) UnregisterHostContext(session->context);
    *session = FilterSession{};
}

bool DecodeWithFilter(const FilterLibrary& lib, HostStream* stream, HostImage* image, std::string* error,
                      NotifyPolicy policy, std::vector<HostCall>* calls, HostRowSink sink) {
    HostContext context;
    context.policy = policy;
    context.rowSink = std::move(sink);
    context.recordCalls = calls != nullptr;
    FilterSession session;
    if (!BeginSession(lib, &context, &session, error)) return false;

    bool ok = false;
    // A refused open or failed section needs no SessionClose, since the filter frees a failed
    // build's bitmap itself.
    if (SessionOpen(&session) != kVwStatusOk) {
        *error = "the filter does not accept the file type";
    } else if (SessionSection(&session, stream) != kVwStatusOk) {
        *error = "not a readable Paint Shop Pro file";
    } else if (!context.image.haveHeader) {
        *error = "the filter announced no bitmap";
        SessionClose(&session);
    } else {
        // Widened before the addition, since a height of 4294967295 plus 2 would wrap to 1 in 32
        // bits. An image of 100 rows allows 102 reads, though the loop stops as soon as the
        // context is marked done.
        const uint64_t readLimit = static_cast<uint64_t>(context.image.header.height) + kSpareReads;
        for (uint64_t reads = 0; !context.image.done && reads < readLimit; ++reads) SessionRead(&session);
        SessionClose(&session);
        const HostImage& got = context.image;
        if (!got.done) {
            *error = "the filter never finished the image";
        } else if (!got.problem.empty()) {
            *error = "the filter's output is inconsistent: " + got.problem;
        } else if (got.rowsKept != got.header.height) {
            *error = "the filter delivered " + std::to_string(got.rowsKept) + " of " +
                     std::to_string(got.header.height) + " rows";
        } else {
            ok = true;
        }
    }
    // The context is a local, so its registration must end before this function returns. The image
    // and calls are handed over after a failed decode too, holding whatever arrived.
    EndSession(&session);
    *image = std::move(context.image);
    if (calls != nullptr) *calls = std::move(context.calls);
    return ok;
}
