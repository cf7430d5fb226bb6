// psp2png's input opening, output refusals and temporary files.
#include "host/psp2png_files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/host_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxInputBytes = 0xFFFFFFFFull;  // the streams' positions are 32-bit

// Reads a pipe to its end.
HostStream* ReadWhole(FILE* file, std::string* error) {
    // Everything is held in memory because a pipe cannot be sought. The caller still owns the FILE
    // and closes it if it must; nothing here does.
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        // Checked before the append, so the vector never passes the limit: 4294967295 bytes in
        // total are accepted, one more is refused.
        if (bytes.size() + got > kMaxInputBytes) {
            *error = "cannot read: 4 GiB or more";
            return nullptr;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on failure, so only ferror tells them apart. After a
    // failure the bytes already read are dropped rather than passed on as a short document.
    if (std::ferror(file)) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        return nullptr;
    }
    if (bytes.empty()) {
        *error = "is empty";
        return nullptr;
    }
    return OpenMemoryStream(std::move(bytes));
}

// The temporary files being written, for the signal handler to remove: a
// fixed table of names, each slot live while its file may exist.  Slots are
// taken and given back under a lock; the handler only reads.
constexpr int kTemporarySlots = 64;
constexpr size_t kTemporaryNameBytes = 4096;
// Static storage lets the handler read a name without allocating or locking, neither of which is
// allowed in a signal handler.
char gTemporary[kTemporarySlots][kTemporaryNameBytes];
// Live is separate from taken: a slot is taken as soon as it is reserved, but live only while its
// name may be removed from disk.
volatile std::sig_atomic_t gTemporaryLive[kTemporarySlots] = {};
bool gTemporaryTaken[kTemporarySlots] = {};
std::mutex gTemporaryLock;
volatile std::sig_atomic_t gSignalled = 0;
// Process ids of conversions running apart, 0 in free slots.
constexpr int kChildSlots = 1024;
volatile std::sig_atomic_t gChildren[kChildSlots] = {};

extern "C" void OnTerminatingSignal(int signal) {
#if defined(_WIN32)
    // The runtime calls this on a thread of its own while the main thread may
    // be writing the file, which Windows will not delete while it is open:
    // the main thread stops at its next step and removes it.
    gSignalled = signal;
#else
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (gTemporaryLive[slot]) unlink(gTemporary[slot]);
    }
    for (int slot = 0; slot < kChildSlots; ++slot) {
        // The test for above 0 matters beyond skipping free slots: kill with pid 0 would signal
        // the whole process group.
        if (gChildren[slot] > 0) kill(static_cast<pid_t>(gChildren[slot]), signal);
    }
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so its parent sees the true cause of death. The signal is blocked while its handler
    // runs, so it takes effect on return.
    std::signal(signal, SIG_DFL);
    raise(signal);
#endif
}

int TakeSlot() {
    std::lock_guard<std::mutex> hold(gTemporaryLock);
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (!gTemporaryTaken[slot]) {
            gTemporaryTaken[slot] = true;
            return slot;
        }
    }
    return -1;
}

void GiveBack(TemporaryFile* temporary) {
    if (temporary->slot < 0) return;
    // Live is cleared before the slot is released; in the other order a new owner could arm the
    // slot and then have its flag wiped here.
    gTemporaryLive[temporary->slot] = 0;
    std::lock_guard<std::mutex> hold(gTemporaryLock);
    gTemporaryTaken[temporary->slot] = false;
    temporary->slot = -1;
}

}  // namespace

// Returns null on failure, with an error worded to follow the input's name, such as "is a folder".
// Standard input and FIFOs are read whole into memory; a plain file is checked first and then
// opened by path as a file stream.
HostStream* OpenInput(const std::string& path, std::string* error) {
    if (path == "-") {
#if defined(_WIN32)
        // In text mode the C runtime takes byte 0x1A as the end of input, and the signature
        // checked in HoldsPspDocument contains that very byte.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (IsTerminal(stdin)) {
            *error = "is a terminal; give a file or a pipe";
            return nullptr;
        }
        return ReadWhole(stdin, error);
    }
#if defined(_WIN32)
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (!code && fs::is_directory(status)) {
        *error = "is a folder";
        return nullptr;
    }
    // Opened only to learn from errno why a path cannot be read; the stream itself is opened
    // further down.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    // Comes after the probe because a missing path is not a regular file either, and should be
    // reported with its errno text instead.
    if (!code && !fs::is_regular_file(status)) {
        *error = "is not a plain file";
        return nullptr;
    }
    if (!code && fs::file_size(path, code) == 0 && !code) {
        *error = "is empty";
        return nullptr;
    }
#else
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat facts {};
    if (fstat(fd, &facts) != 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (S_ISFIFO(facts.st_mode)) {
        // Back to blocking reads; otherwise a writer that is merely slow would make fread fail
        // with EAGAIN.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE* file = fdopen(fd, "rb");
        if (file == nullptr) {
            *error = std::string("cannot open: ") + std::strerror(errno);
            // fdopen takes over the descriptor only when it succeeds, so here it is closed by
            // hand; on success the fclose below closes both.
            close(fd);
            return nullptr;
        }
        HostStream* stream = ReadWhole(file, error);
        std::fclose(file);
        return stream;
    }
    close(fd);
    if (S_ISDIR(facts.st_mode)) {
        *error = "is a folder";
        return nullptr;
    }
    if (!S_ISREG(facts.st_mode)) {
        *error = "is not a plain file";
        return nullptr;
    }
    if (facts.st_size == 0) {
        *error = "is empty";
        return nullptr;
    }
#endif
    HostStream* stream = OpenFileStream(path.c_str());
    if (stream == nullptr) *error = "cannot open: not a readable file of less than 4 GiB";
    return stream;
}

bool HoldsPspDocument(const std::string& path) {
    static const char kSignature[] = "Paint Shop Pro Image File\n\x1a";
    // One less than the array size leaves out the string's closing zero, so 27 bytes are compared.
    // A shorter file never fills them and counts as no match.
    char head[sizeof kSignature - 1] = {};
    size_t got = 0;
#if defined(_WIN32)
    std::error_code code;
    if (!fs::is_regular_file(path, code)) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
#else
    // Only a plain file is looked into: reading a FIFO or a device could wait for ever.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat facts {};
    if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode)) {
        const ssize_t n = read(fd, head, sizeof head);
        got = n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(fd);
#endif
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// An empty result means the output may be written. The input and Paint Shop Pro tests come before
// mayReplace is looked at, so -f cannot override them.
std::string RefuseOutput(const std::string& output, const std::vector<std::string>& inputs, bool mayReplace) {
    std::error_code code;
    const fs::file_status status = fs::status(output, code);
    if (code || !fs::exists(status)) return {};
    if (fs::is_directory(status)) return "is a folder";
    if (!fs::is_regular_file(status)) return "is not a plain file; not written (- writes to standard output)";
    for (const std::string& input : inputs) {
        // Compares the files themselves, not the spelling of their paths, so "a.psp", "./a.psp"
        // and a hard link to it all match.
        if (input != "-" && fs::equivalent(output, input, code)) return "is the input; not overwritten";
#if !defined(_WIN32)
        // Standard input may be the output file itself (psp2png - -o x < x).
        struct stat in {}, out {};
        if (input == "-" && fstat(0, &in) == 0 && stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino) {
            return "is the input; not overwritten";
        }
#endif
    }
    if (HoldsPspDocument(output)) return "holds a Paint Shop Pro image; not overwritten";
    if (!mayReplace) return "exists; not overwritten (-f replaces it)";
    return {};
}

void InstallSignalHandlers() {
#if defined(_WIN32)
    std::signal(SIGINT, OnTerminatingSignal);
    std::signal(SIGTERM, OnTerminatingSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

// Stays 0 until a signal arrives on Windows. Elsewhere the handler ends the process itself and
// never sets it.
int PendingSignal() { return gSignalled; }

void AddChildProcess(int pid) {
    for (int slot = 0; slot < kChildSlots; ++slot) {
        if (gChildren[slot] == 0) {
            gChildren[slot] = pid;
            return;
        }
    }
}

// Call this once the child has been waited for: the system may then reuse its pid, and a stale
// entry would send the signal to a stranger.
void RemoveChildProcess(int pid) {
    for (int slot = 0; slot < kChildSlots; ++slot) {
        if (gChildren[slot] == pid) gChildren[slot] = 0;
    }
}

// Empties the table without signalling anyone; the handler then passes signals on to none of the
// earlier children.
void ForgetChildProcesses() {
    for (int slot = 0; slot < kChildSlots; ++slot) gChildren[slot] = 0;
}

bool CreateTemporary(const std::string& output, TemporaryFile* temporary, std::string* error) {
    *temporary = TemporaryFile{};
    // The temporary sits in the output's own folder, so the final rename stays on one file system.
    // For "out/a.png" the stem is "out/.psp2png-", for "a.png" it is "./.psp2png-".
    const std::string folder = fs::path(output).parent_path().string();
    const std::string stem = (folder.empty() ? std::string(".") : folder) + "/.psp2png-";
    // 16 bytes cover the longest ending: nine digits on Windows or six letters elsewhere, plus the
    // closing zero.
    if (stem.size() + 16 > kTemporaryNameBytes) {
        *error = std::string("cannot write: ") + std::strerror(ENAMETOOLONG);
        return false;
    }
    const int slot = TakeSlot();
    if (slot < 0) {
        *error = "cannot write: too many files open at once";
        return false;
    }
    temporary->slot = slot;
    char* name = gTemporary[slot];
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Process 1234 in slot 3 first tries the ending 012340003; the middle two digits count up
        // while the name is already in use.
        std::snprintf(name, kTemporaryNameBytes, "%s%05u%02u%02d", stem.c_str(),
                      static_cast<unsigned>(_getpid()) % 100000u, attempt, slot);
        int fd = _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // Set only after _open has created the file, so that when every name is in use,
        // DiscardTemporary does not remove a file belonging to someone else.
        gTemporaryLive[slot] = 1;
        temporary->file = _fdopen(fd, "wb");
        if (temporary->file != nullptr) return true;
        _close(fd);
        break;
    }
#else
    std::snprintf(name, kTemporaryNameBytes, "%sXXXXXX", stem.c_str());
    // Armed before the file exists: a signal that comes as mkstemp makes it
    // must find its name.
    gTemporaryLive[slot] = 1;
    int fd = mkstemp(name);
    if (fd < 0) gTemporaryLive[slot] = 0;
    if (fd >= 0) {
        // mkstemp makes the file private; give it the mode a new file would get.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        temporary->file = fdopen(fd, "wb");
        if (temporary->file != nullptr) return true;
        close(fd);
    }
#endif
    *error = std::string("cannot write: ") + std::strerror(errno);
    DiscardTemporary(temporary);
    return false;
}

// Does not close temporary->file, so the caller must have closed it first: buffered bytes would
// otherwise be missing from the output. On failure the temporary is removed and any existing
// output is left as it was.
bool CommitTemporary(TemporaryFile* temporary, const std::string& output, std::string* error) {
    std::error_code code;
    fs::rename(gTemporary[temporary->slot], output, code);
    if (code) {
        *error = "cannot write: " + code.message();
        DiscardTemporary(temporary);
        return false;
    }
    GiveBack(temporary);
    return true;
}

// May be called again after a commit or an earlier discard, since GiveBack sets the slot to -1. It
// does not close the file.
void DiscardTemporary(TemporaryFile* temporary) {
    if (temporary->slot >= 0 && gTemporaryLive[temporary->slot]) std::remove(gTemporary[temporary->slot]);
    GiveBack(temporary);
}

void SetBinaryStandardOutput() {
#if defined(_WIN32)
    // Text mode would write each byte 0x0A as 0x0D 0x0A and corrupt a PNG.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool IsTerminal(FILE* file) {
#if defined(_WIN32)
    return _isatty(_fileno(file)) != 0;
#else
    return isatty(fileno(file)) != 0;
#endif
}
