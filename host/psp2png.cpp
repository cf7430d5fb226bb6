// psp2png: converts a Paint Shop Pro file to PNG (or BMP) by loading the
// filter as a host does and writing out the one bitmap it delivers.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

#include "host/filter_loader.h"
#include "host/host_stream.h"

#ifndef PSP2PNG_VERSION
#define PSP2PNG_VERSION "0.1.0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: psp2png [--force] [--filter LIBRARY] INPUT.psp [OUTPUT]\n"
    "       psp2png [--filter LIBRARY] --info [--json] INPUT.psp\n"
    "\n"
    "Converts a Paint Shop Pro image to PNG through the pspfilter library.\n"
    "\n"
    "  OUTPUT            where to write; defaults to INPUT with the extension .png.\n"
    "                    A name ending in .bmp gets a BMP file, one ending in .png\n"
    "                    a PNG file; - writes PNG to standard output.  An input,\n"
    "                    or a file holding a Paint Shop Pro image, is never\n"
    "                    overwritten.\n"
    "  -f, --force       replace an existing file where OUTPUT was not named\n"
    "  --info            print the bitmap's description instead of converting\n"
    "  --json            with --info: print it as one JSON object\n"
    "  --filter LIBRARY  the filter library to load (default: $PSPFILTER_LIBRARY,\n"
    "                    else the library beside this program)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 converted, 1 the conversion failed, 2 wrong usage.\n";

struct Options {
    std::string input;
    std::string output;
    std::string filter;
    bool outputNamed = false;  // given on the command line, not worked out
    bool force = false;
    bool info = false;
    bool json = false;
};

void Fail(const std::string& subject, const std::string& what) {
    std::fprintf(stderr, "psp2png: %s: %s\n", subject.c_str(), what.c_str());
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "psp2png: %s\n(psp2png --help shows the usage)\n", what.c_str());
    return kExitUsage;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != tail[i]) return false;
    }
    return true;
}

std::string DefaultOutputName(const std::string& input) {
    std::filesystem::path path(input);
    path.replace_extension(".png");
    return path.string();
}

// ---------------------------------------------------------------------------
// The image as the filter delivered it, in the forms the writers want.

enum class PixelForm { kPalette, kGrey, kRgb };

// A palette that is exactly the evenly spaced grey ramp of its depth can be
// written as a grey image without changing a single pixel.
bool IsPlainGreyRamp(const HostImage& image, uint32_t bits) {
    const uint32_t count = 1u << bits;
    if (image.palette.size() < count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t level = static_cast<uint8_t>(i * 255 / (count - 1));
        if (image.palette[i] != PaletteColour{level, level, level}) return false;
    }
    return true;
}

bool ChooseForm(const HostImage& image, PixelForm* form, std::string* error) {
    const uint32_t bits = image.header.bitDepth;
    if (bits == 24) {
        *form = PixelForm::kRgb;
        return true;
    }
    if (bits != 1 && bits != 4 && bits != 8) {
        *error = "the filter delivered an unsupported bit depth (" + std::to_string(bits) + ")";
        return false;
    }
    if (image.palette.size() < (1u << bits)) {
        *error = "the filter announced too few palette entries";
        return false;
    }
    *form = IsPlainGreyRamp(image, bits) ? PixelForm::kGrey : PixelForm::kPalette;
    return true;
}

uint32_t PixelsPerMetre(uint32_t perInch) { return static_cast<uint32_t>((perInch * 10000ull + 127) / 254); }

// ---------------------------------------------------------------------------
// PNG

struct PngSink {
    FILE* file;
    std::string error;
};

void PngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->error = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool WritePng(const HostImage& image, FILE* file, std::string* error) {
    PixelForm form;
    if (!ChooseForm(image, &form, error)) return false;
    const uint32_t width = image.header.width;
    const uint32_t height = image.header.height;
    const uint32_t bits = image.header.bitDepth;
    if (width == 0 || height == 0) {
        *error = "the image is empty (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        return false;
    }

    PngSink sink{file, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
    if (png == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to the setjmp below: every object
    // with a destructor is made, and stops changing shape, before it.
    std::vector<uint8_t> rgbRow(form == PixelForm::kRgb ? static_cast<size_t>(width) * 3 : 0);
    std::vector<png_color> palette;
    if (form == PixelForm::kPalette) {
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            palette.push_back({image.palette[i].red, image.palette[i].green, image.palette[i].blue});
        }
    }
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        *error = sink.error.empty() ? "out of memory" : sink.error;
        return false;
    }
    png_init_io(png, file);
    const int colourType = form == PixelForm::kRgb    ? PNG_COLOR_TYPE_RGB
                           : form == PixelForm::kGrey ? PNG_COLOR_TYPE_GRAY
                                                      : PNG_COLOR_TYPE_PALETTE;
    png_set_IHDR(png, info, width, height, form == PixelForm::kRgb ? 8 : static_cast<int>(bits), colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (form == PixelForm::kPalette) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    if (image.header.xResolution != 0 && image.header.yResolution != 0) {
        png_set_pHYs(png, info, PixelsPerMetre(image.header.xResolution), PixelsPerMetre(image.header.yResolution),
                     PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image.Row(y);
        if (form == PixelForm::kRgb) {
            // Delivered rows are blue, green, red.
            for (uint32_t x = 0; x < width; ++x) {
                rgbRow[3 * x] = row[3 * x + 2];
                rgbRow[3 * x + 1] = row[3 * x + 1];
                rgbRow[3 * x + 2] = row[3 * x];
            }
            png_write_row(png, rgbRow.data());
        } else {
            // 1- and 4-bit rows are packed most significant bits first, as PNG packs them.
            png_write_row(png, const_cast<uint8_t*>(row));
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------
// BMP: the delivered rows as they are, stored bottom-up behind the palette.

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteBmp(const HostImage& image, FILE* file, std::string* error) {
    PixelForm form;
    if (!ChooseForm(image, &form, error)) return false;
    const uint32_t bits = image.header.bitDepth;
    const uint32_t colours = bits == 24 ? 0 : (1u << bits);
    const uint64_t pixelBytes = image.stride * image.header.height;
    const uint64_t offset = 14 + 40 + 4ull * colours;
    if (offset + pixelBytes > 0xFFFFFFFFull) {
        *error = "the image is too large for a BMP file";
        return false;
    }
    std::vector<uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    PutLe(head, static_cast<uint32_t>(offset + pixelBytes), 4);
    PutLe(head, 0, 4);
    PutLe(head, static_cast<uint32_t>(offset), 4);
    PutLe(head, 40, 4);
    PutLe(head, image.header.width, 4);
    PutLe(head, image.header.height, 4);
    PutLe(head, 1, 2);
    PutLe(head, bits, 2);
    PutLe(head, 0, 4);
    PutLe(head, static_cast<uint32_t>(pixelBytes), 4);
    PutLe(head, PixelsPerMetre(image.header.xResolution), 4);
    PutLe(head, PixelsPerMetre(image.header.yResolution), 4);
    PutLe(head, colours, 4);
    PutLe(head, 0, 4);
    for (uint32_t i = 0; i < colours; ++i) {
        head.push_back(image.palette[i].blue);
        head.push_back(image.palette[i].green);
        head.push_back(image.palette[i].red);
        head.push_back(0);
    }
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) {
        *error = std::strerror(errno);
        return false;
    }
    for (uint32_t y = image.header.height; y-- > 0;) {
        if (std::fwrite(image.Row(y), 1, image.stride, file) != image.stride) {
            *error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Output: standard output, or a temporary file beside the target that
// replaces it only once it is complete, so a failure never leaves a partial
// file or clobbers an existing one.

enum class OutputFormat { kPng, kBmp };

// The format a file name asks for by its extension; false for a name whose
// extension psp2png does not write (a JPEG or PSP name must not receive PNG
// bytes).
bool FormatFromName(const std::string& name, OutputFormat* format) {
    if (EndsWithNoCase(name, ".png")) {
        *format = OutputFormat::kPng;
        return true;
    }
    if (EndsWithNoCase(name, ".bmp")) {
        *format = OutputFormat::kBmp;
        return true;
    }
    return false;
}

bool WriteImage(const HostImage& image, OutputFormat format, FILE* file, std::string* error) {
    return format == OutputFormat::kBmp ? WriteBmp(image, file, error) : WritePng(image, file, error);
}

bool WriteToStandardOutput(const HostImage& image, std::string* error) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!WriteImage(image, OutputFormat::kPng, stdout, error)) return false;
    if (std::fflush(stdout) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool HoldsPspDocument(const std::string& path) {
    static const char kSignature[] = "Paint Shop Pro Image File\n\x1a";
    char head[sizeof kSignature - 1] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// Why `output` must not be written, or empty when it may be.  An input, a
// file that holds a PSP document and anything that is not a plain file are
// never replaced; another existing file only when `mayReplace`.
std::string RefuseOutput(const std::string& output, const std::vector<std::string>& inputs, bool mayReplace) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status status = fs::status(output, code);
    if (code || !fs::exists(status)) return {};
    if (fs::is_directory(status)) return "is a folder";
    if (!fs::is_regular_file(status)) return "is not a plain file; not written (- writes to standard output)";
    for (const std::string& input : inputs) {
        if (input != "-" && fs::equivalent(output, input, code)) return "is the input; not overwritten";
    }
    if (HoldsPspDocument(output)) return "holds a Paint Shop Pro image; not overwritten";
    if (!mayReplace) return "exists; not overwritten (-f replaces it)";
    return {};
}

// The temporary file that is being written, for the signal handler to remove.
// Its name is short and fixed in length, so that any output name the system
// accepts leaves room for it in the same folder.
char gTemporary[4096];
volatile std::sig_atomic_t gTemporaryLive = 0;
volatile std::sig_atomic_t gSignalled = 0;

extern "C" void OnTerminatingSignal(int signal) {
#if defined(_WIN32)
    // The runtime calls this on a thread of its own while the main thread may
    // be writing the file, which Windows will not delete while it is open:
    // the main thread stops at its next step and removes it.
    gSignalled = signal;
#else
    if (gTemporaryLive) unlink(gTemporary);
    std::signal(signal, SIG_DFL);
    raise(signal);
#endif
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

// Makes a new, empty file in `folder` under a short name of its own; its
// name is left in gTemporary.
FILE* CreateTemporary(const std::string& folder) {
    const std::string stem = (folder.empty() ? std::string(".") : folder) + "/.psp2png-";
    if (stem.size() + 16 > sizeof gTemporary) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(gTemporary, sizeof gTemporary, "%s%05u%02u", stem.c_str(),
                      static_cast<unsigned>(_getpid()) % 100000u, attempt);
        int fd = _open(gTemporary, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        gTemporaryLive = 1;
        FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) _close(fd);
        return file;
    }
    errno = EEXIST;
    return nullptr;
#else
    std::snprintf(gTemporary, sizeof gTemporary, "%sXXXXXX", stem.c_str());
    // Armed before the file exists: a signal that comes as mkstemp makes it
    // must find its name.
    gTemporaryLive = 1;
    int fd = mkstemp(gTemporary);
    if (fd < 0) {
        gTemporaryLive = 0;
        return nullptr;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
#endif
}

void RemoveTemporary() {
    std::remove(gTemporary);
    gTemporaryLive = 0;
}

bool WriteToFile(const HostImage& image, const std::string& output, OutputFormat format,
                 const std::vector<std::string>& inputs, bool mayReplace, std::string* error) {
    const std::string folder = std::filesystem::path(output).parent_path().string();
    FILE* file = CreateTemporary(folder);
    if (file == nullptr) {
        *error = std::string("cannot write: ") + std::strerror(errno);
        if (gTemporaryLive) RemoveTemporary();
        return false;
    }
    bool ok = WriteImage(image, format, file, error);
    if (std::fclose(file) != 0 && ok) {
        *error = std::string("cannot write: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && gSignalled) {
        *error = "interrupted";
        ok = false;
    }
    if (ok) {
        // Looked at again: the file may have appeared while the image was written.
        *error = RefuseOutput(output, inputs, mayReplace);
        ok = error->empty();
    }
    if (ok) {
        std::error_code code;
        std::filesystem::rename(gTemporary, output, code);
        if (code) {
            *error = "cannot write: " + code.message();
            ok = false;
        } else {
            gTemporaryLive = 0;
        }
    }
    if (!ok) RemoveTemporary();
    return ok;
}

// ---------------------------------------------------------------------------
// --info

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintInfo(const std::string& input, const HostImage& image, bool json) {
    const BitmapHeaderRecord& h = image.header;
    if (json) {
        std::printf(
            "{\"file\": %s, \"width\": %u, \"height\": %u, \"bitDepth\": %u, \"imageKind\": %u, "
            "\"xResolution\": %u, \"yResolution\": %u, \"paletteEntries\": %zu, \"rows\": %u, \"rowBytes\": %llu}\n",
            JsonString(input).c_str(), h.width, h.height, h.bitDepth, h.imageKind, h.xResolution, h.yResolution,
            image.palette.size(), image.rowsKept, static_cast<unsigned long long>(image.stride));
        return;
    }
    std::printf("file: %s\n", input.c_str());
    std::printf("width: %u\n", h.width);
    std::printf("height: %u\n", h.height);
    std::printf("bit depth: %u\n", h.bitDepth);
    std::printf("image kind: %u\n", h.imageKind);
    std::printf("resolution: %u x %u pixels per inch\n", h.xResolution, h.yResolution);
    std::printf("palette entries: %zu\n", image.palette.size());
    std::printf("rows: %u of %llu bytes\n", image.rowsKept, static_cast<unsigned long long>(image.stride));
}

int PrintVersion(const std::string& filterPath) {
    std::printf("psp2png %s\n", PSP2PNG_VERSION);
    FilterLibrary lib;
    std::string error;
    if (LoadFilterLibrary(filterPath, &lib, &error)) {
        char date[12] = {};
        char time[9] = {};
        auto getInfo = FilterEntry<VwGetInfoFn>(lib, kVwEntryGetInfo);
        if (getInfo(date, 8) == 1 && getInfo(time, 9) == 1) {
            std::printf("filter %s, built %.11s %.8s\n", filterPath.c_str(), date, time);
        }
        UnloadFilterLibrary(&lib);
    } else {
        std::printf("filter: %s\n", error.c_str());
    }
    return kExitOk;
}

// 0 to go on, else the exit status to end with.
int ParseArguments(int argc, char** argv, Options* options, bool* done) {
    std::vector<std::string> positional;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            *done = true;
            return kExitOk;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--force" || arg == "-f") {
            options->force = true;
        } else if (arg == "--filter") {
            if (i + 1 >= argc) return UsageError("--filter needs the library's path");
            options->filter = argv[++i];
        } else if (arg.rfind("--filter=", 0) == 0) {
            options->filter = arg.substr(9);
        } else if (arg == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (options->filter.empty()) options->filter = DefaultFilterLibraryPath();
    if (version) {
        *done = true;
        return PrintVersion(options->filter);
    }
    if (options->json && !options->info) return UsageError("--json goes with --info");
    if (positional.empty()) return UsageError("no input file given");
    if (positional.size() > (options->info ? 1u : 2u)) return UsageError("too many arguments");
    options->input = positional[0];
    if (options->input == "-") return UsageError("the input must be a file");
    options->outputNamed = positional.size() > 1;
    options->output = options->outputNamed ? positional[1] : DefaultOutputName(options->input);
    return kExitOk;
}

// Opens an input without blocking: a FIFO with no writer is read as empty,
// folders and devices are refused.  A plain file is read in place; a pipe
// is read whole first, since the reader moves back and forth in the file.
HostStream* OpenInput(const std::string& path, std::string* error) {
#if defined(_WIN32)
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (!code && std::filesystem::is_directory(status)) {
        *error = "is a folder";
        return nullptr;
    }
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    if (!code && !std::filesystem::is_regular_file(status)) {
        *error = "is not a plain file";
        return nullptr;
    }
#else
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
    if (S_ISDIR(facts.st_mode)) {
        close(fd);
        *error = "is a folder";
        return nullptr;
    }
    if (S_ISFIFO(facts.st_mode)) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                *error = std::string("cannot read: ") + std::strerror(errno);
                close(fd);
                return nullptr;
            }
            if (got == 0) break;
            if (bytes.size() + static_cast<size_t>(got) > 0xFFFFFFFFull) {
                *error = "cannot read: 4 GiB or more";
                close(fd);
                return nullptr;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        close(fd);
        if (bytes.empty()) {
            *error = "is empty";
            return nullptr;
        }
        return OpenMemoryStream(std::move(bytes));
    }
    close(fd);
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

bool Decode(const Options& options, HostImage* image) {
    std::string error;
    HostStream* stream = OpenInput(options.input, &error);
    if (stream == nullptr) {
        Fail(options.input, error);
        return false;
    }
    FilterLibrary lib;
    bool ok = LoadFilterLibrary(options.filter, &lib, &error);
    if (!ok) {
        Fail(options.input, error);
    } else {
        ok = DecodeWithFilter(lib, stream, image, &error);
        if (!ok) Fail(options.input, error);
        UnloadFilterLibrary(&lib);
    }
    CloseHostStream(stream);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool done = false;
    int status = ParseArguments(argc, argv, &options, &done);
    if (status != kExitOk || done) return status;

    OutputFormat format = OutputFormat::kPng;
    const bool toStandardOutput = options.output == "-";
    if (!options.info && !toStandardOutput) {
        if (!FormatFromName(options.output, &format)) {
            return UsageError(options.output + ": psp2png writes only .png and .bmp files");
        }
        // A named output replaces what is there, as it always did; a worked-out
        // one only with --force.
        const std::string refusal =
            RefuseOutput(options.output, {options.input}, options.outputNamed || options.force);
        if (!refusal.empty()) {
            Fail(options.output, refusal);
            return kExitFailed;
        }
    }
    InstallSignalHandlers();

    HostImage image;
    if (!Decode(options, &image)) return kExitFailed;
    if (options.info) {
        PrintInfo(options.input, image, options.json);
        return kExitOk;
    }
    std::string error;
    if (toStandardOutput) {
        if (!WriteToStandardOutput(image, &error)) {
            Fail("standard output", error);
            return kExitFailed;
        }
        return kExitOk;
    }
    if (!WriteToFile(image, options.output, format, {options.input}, options.outputNamed || options.force, &error)) {
        Fail(options.output, error);
        return gSignalled ? 128 + static_cast<int>(gSignalled) : kExitFailed;
    }
    return kExitOk;
}
