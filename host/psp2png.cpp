// psp2png: converts Paint Shop Pro files to PNG, BMP, PPM/PGM or PAM by
// loading the filter as a host does and writing out the bitmap it delivers,
// row by row as the rows arrive; the library (pspdecode) gives the picture
// with its transparency, the document's description and why a file fails.
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/filter_loader.h"
#include "host/host_stream.h"
#include "host/image_writers.h"
#include "host/psp2png_files.h"
#include "host/psp2png_library.h"

#ifndef PSP2PNG_VERSION
// Used when the build does not define the version itself; --version prints it.
#define PSP2PNG_VERSION "0.1.0"
#endif

namespace fs = std::filesystem;

namespace {

// The end of kUsage spells these values out, so the two change together. A run ended by a signal
// returns 128 plus the signal's number instead, as 130 for SIGINT (2).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Written with fputs, not printf, so a percent sign in this text needs no doubling. ParseArguments
// is the other half: an option added there needs its line here.
const char kUsage[] =
    "usage: psp2png [OPTION]... INPUT...\n"
    "       psp2png [OPTION]... INPUT OUTPUT\n"
    "       psp2png --info [--json] INPUT...\n"
    "\n"
    "Converts Paint Shop Pro images to PNG (or BMP, PPM/PGM, PAM).  Each INPUT\n"
    "gives a file beside it with the new extension; - reads standard input (and\n"
    "writes standard output unless -o says otherwise).\n"
    "\n"
    "  -o, --output PATH  for one input, the file to write (- for standard output)\n"
    "                     or a folder to write into; for several, a folder (made\n"
    "                     when missing)\n"
    "  OUTPUT             as -o, for one input whose second name is not a PSP file\n"
    "  --format FORMAT    png, bmp, ppm (PGM for grey pictures) or pam; by default\n"
    "                     the output's extension says, else png\n"
    "  -f, --force        replace existing files (a named single OUTPUT is replaced\n"
    "                     anyway); an input or a PSP file is never replaced\n"
    "  --info             describe each file instead of converting it\n"
    "  --json             describe each file as one JSON object a line\n"
    "  --alpha            keep the transparency: RGBA (png or pam) instead of the\n"
    "                     picture flattened over white\n"
    "  --compression N    PNG compression from 0 (none, fastest) to 9 (smallest,\n"
    "                     slowest); the default 4 is fast and close in size to 9\n"
    "  --fast, --small    the same as --compression 0 and --compression 9\n"
    "  -j, --jobs N       convert up to N files at once (default: one for each\n"
    "                     processor); messages keep the inputs' order\n"
    "  -q, --quiet        print nothing but failures\n"
    "  -v, --verbose      a line for each file converted, with its size and time\n"
    "  --filter LIBRARY   the filter library to load (default: $PSPFILTER_LIBRARY,\n"
    "                     else the library beside this program)\n"
    "  -h, --help         show this text\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: 0 all converted, 1 a file failed, 2 wrong usage.\n";

// ParseArguments fills this in, and PlanTargets may still set `format` from the output's
// extension. From then on the conversions read it through the const reference in Run.
struct Options {
    std::vector<std::string> inputs;
    std::string output;        // -o or the second name; empty: beside each input
    bool outputNamed = false;  // an output was given
    bool formatGiven = false;
    ImageFormat format = ImageFormat::kPng;
    std::string filter;
    bool force = false;
    bool info = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool alpha = false;  // RGBA with the composite's transparency, from the library
    int compression = -1;  // PNG: 0 to 9; -1 the writer's default
    unsigned jobs = 0;     // conversions at once; 0: one for each processor
};

// Prints and returns, ending nothing. While a progress line may be on the terminal it has to be
// cleared first, or the message starts in the middle of it; the `fail` helper in Convert does
// that.
void Fail(const std::string& subject, const std::string& what) {
    std::fprintf(stderr, "psp2png: %s: %s\n", subject.c_str(), what.c_str());
}

// Gives back the exit status, so a caller can write `return UsageError(...)` and pass it up to
// main unchanged.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "psp2png: %s\n(psp2png --help shows the usage)\n", what.c_str());
    return kExitUsage;
}

// Changes ASCII letters alone, whatever the locale is, so the bytes of a UTF-8 name pass through
// untouched.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The dot is part of the result: "a.PNG" gives ".png". A name without an extension gives an empty
// string, and so does a name that is just ".png", which the standard library takes as a stem.
std::string Extension(const std::string& name) { return Lower(fs::path(name).extension().string()); }

// On false `*format` keeps its value, so a caller's default survives an unknown word. "ppm" and
// "pgm" mean the same format here; which of the two is written depends on the picture's layout.
bool FormatFromWord(const std::string& word, ImageFormat* format) {
    const std::string w = Lower(word);
    if (w == "png") *format = ImageFormat::kPng;
    else if (w == "bmp") *format = ImageFormat::kBmp;
    else if (w == "ppm" || w == "pgm" || w == "pnm") *format = ImageFormat::kPnm;
    else if (w == "pam") *format = ImageFormat::kPam;
    else return false;
    return true;
}

// The format a file name asks for by its extension; false for an extension
// psp2png does not write (a JPEG or PSP name must not receive PNG bytes).
bool FormatFromName(const std::string& name, ImageFormat* format) {
    const std::string extension = Extension(name);
    // The test for an empty extension has to come first, because substr(1) throws on an empty
    // string. A name ending in a bare dot gets as far as the empty word, which matches no format.
    return !extension.empty() && FormatFromWord(extension.substr(1), format);
}

bool LooksLikePspName(const std::string& name) {
    const std::string extension = Extension(name);
    return extension == ".psp" || extension == ".pspimage";
}

// The extension for a worked-out name.
std::string ExtensionFor(ImageFormat format, RowLayout layout) {
    // The PNM extension depends on the layout, which is known once the first row has arrived. The
    // other formats give the same name for every layout.
    if (format == ImageFormat::kPnm) return layout == RowLayout::kGrey ? ".pgm" : ".ppm";
    return std::string(".") + ImageFormatName(format);
}

// ---------------------------------------------------------------------------
// What is made of one input, and where it goes.

struct Target {
    std::string input;
    // When set, `path` and `folder` play no part in where the picture goes, though OutputPath can
    // still be called and then gives a name nobody uses.
    bool toStandardOutput = false;
    std::string path;    // a named file, or empty when worked out below
    std::string folder;  // where a worked-out name goes; empty: beside the input
    // Set by --force, or because the user named this very file. It is handed on to RefuseOutput;
    // it does not lift the ban on replacing a file this run has already written.
    bool mayReplace = false;
};

// The output's name once the picture's layout is known.
std::string OutputPath(const Target& target, ImageFormat format, RowLayout layout) {
    if (!target.path.empty()) return target.path;
    // Just the last extension is dropped: "pics/a.b.psp" has the stem "a.b" and becomes
    // "pics/a.b.png". Standard input has no name to borrow, so in a folder it becomes "stdin.png".
    const std::string stem = target.input == "-" ? std::string("stdin") : fs::path(target.input).stem().string();
    // For a plain "a.psp" the parent path is empty, and joining the name to it gives "a.png" in
    // the current folder.
    const fs::path folder = target.folder.empty() ? fs::path(target.input).parent_path() : fs::path(target.folder);
    return (folder / (stem + ExtensionFor(format, layout))).string();
}

// ---------------------------------------------------------------------------
// The filter's bitmap as the writers take it.

// A palette that is exactly the evenly spaced grey ramp of its depth can be
// written as a grey image without changing a single pixel.
bool IsPlainGreyRamp(const HostImage& image, uint32_t bits) {
    // The caller passes 1, 4 or 8 bits, for which 255 divides evenly by count - 1. With 4 bits the
    // step is 255 / 15 = 17, so entry 3 must be 51 in all three channels; with 1 bit the entries
    // must be black, then white. A ramp running from white to black does not match and stays a
    // palette.
    const uint32_t count = 1u << bits;
    if (image.palette.size() < count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t level = static_cast<uint8_t>(i * 255 / (count - 1));
        if (image.palette[i] != PaletteColour{level, level, level}) return false;
    }
    return true;
}

// Translates the filter's bitmap header into the description the writers take. The work is done on
// a local copy, so `*description` is unchanged when this fails.
bool DescribeDelivered(const HostImage& image, ImageDescription* description, std::string* error) {
    const BitmapHeaderRecord& h = image.header;
    ImageDescription d;
    d.width = h.width;
    d.height = h.height;
    d.bits = h.bitDepth;
    d.xPixelsPerInch = h.xResolution;
    d.yPixelsPerInch = h.yResolution;
    d.rowStride = image.stride;
    if (h.bitDepth == 24) {
        d.layout = RowLayout::kBgr;
    } else if (h.bitDepth == 1 || h.bitDepth == 4 || h.bitDepth == 8) {
        // Checked before the palette is read below: a pixel of n bits can name 2^n colours, so 4
        // bits need 16 entries. A longer palette is accepted and its surplus entries are left out
        // of the copy.
        if (image.palette.size() < (1u << h.bitDepth)) {
            *error = "the filter announced too few palette entries";
            return false;
        }
        d.layout = IsPlainGreyRamp(image, h.bitDepth) ? RowLayout::kGrey : RowLayout::kIndexed;
        if (d.layout == RowLayout::kIndexed) {
            for (uint32_t i = 0; i < (1u << h.bitDepth); ++i) {
                d.palette.push_back({image.palette[i].red, image.palette[i].green, image.palette[i].blue});
            }
        }
    } else {
        *error = "the filter delivered an unsupported bit depth (" + std::to_string(h.bitDepth) + ")";
        return false;
    }
    *description = std::move(d);
    return true;
}

std::string LayoutWords(const ImageDescription& image) {
    switch (image.layout) {
        case RowLayout::kIndexed: return std::to_string(image.bits) + "-bit palette";
        case RowLayout::kGrey: return std::to_string(image.bits) + "-bit grey";
        case RowLayout::kBgr: return "24-bit colour";
        case RowLayout::kRgba: return "RGBA";
    }
    return "?";
}

// Decodes one input through the filter, handing each row to `row` as it is
// delivered.  False with a one-line reason.
using RowHandler = std::function<void(const HostImage& image, uint32_t y, const uint8_t* row)>;

// The filter library is loaded and unloaded once for each input. The unload comes after decoding
// whether that worked or not; when the load itself fails there is nothing to unload. `row` runs
// during the DecodeWithFilter call, so it may refer to the caller's local variables.
bool DecodeInput(const Options& options, HostStream* stream, HostImage* image, RowHandler row, std::string* error) {
    FilterLibrary lib;
    if (!LoadFilterLibrary(options.filter, &lib, error)) return false;
    const bool ok = DecodeWithFilter(lib, stream, image, error, kNotifyAllInOneRead, nullptr, std::move(row));
    UnloadFilterLibrary(&lib);
    return ok;
}

// ---------------------------------------------------------------------------
// A line on the terminal that says how far the run has got, rewritten in
// place and cleared before anything else is printed.

class Progress {
public:
    // With `shown` false both Show and Clear do nothing, so callers need not ask whether there is
    // a terminal.
    explicit Progress(bool shown) : shown_(shown) {}
    void Show(const std::string& text) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // At most one redraw in 100 ms, so calls from the row loop cost little more than reading
        // the clock. A text that comes too early is dropped, not kept for later.
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // The carriage return goes back to the start of the line. It works while the text fits on
        // one terminal line, hence the cut at 79 characters.
        std::string line = "\r" + text.substr(0, 79);
        // Blanks cover what is left of a longer line before. After 30 characters `width_` is 31,
        // counting the carriage return; a new text of 20 makes 21, so 10 blanks are added and
        // `width_` stays 31.
        if (line.size() < width_) line.append(width_ - line.size(), ' ');
        width_ = line.size();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    void Clear() {
        if (!shown_ || width_ == 0) return;
        // Overwrites the line with blanks and goes back to its start. One is taken off because
        // `width_` counts the carriage return; the test above keeps that from going below zero.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_ - 1), "");
        std::fflush(stderr);
        width_ = 0;
        // Forgetting the last time lets the next Show draw without waiting out the 100 ms.
        last_ = {};
    }

private:
    bool shown_;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Below 1 MiB the size is given in KiB: 1536 bytes read "1.5 KiB" and 3145728 bytes "3.0 MiB".
// Dividing by a floating-point number keeps the fraction.
std::string Megabytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    }
    return text;
}

// ---------------------------------------------------------------------------
// One conversion.

struct Run {
    // A reference, so the Options in main must outlive the run. Each child process in ConvertApart
    // builds a Run of its own around the same options.
    const Options& options;
    Progress progress;
    std::set<std::string> written;  // outputs made by this run, which a later input must not replace
    // Used with `count` for the "[2/5]" in the progress label. main and ConvertApart set it before
    // each call of Convert.
    size_t index = 0;               // of the input being converted, from 1
    size_t count = 0;
};

std::string Subject(const std::string& input) { return input == "-" ? std::string("standard input") : input; }

bool Convert(Run& run, const Target& target) {
    const Options& options = run.options;
    const auto started = std::chrono::steady_clock::now();
    const std::string subject = Subject(target.input);
    // Returns false so that a failure can be reported and returned in one statement. It releases
    // nothing: the stream and the temporary file must have been dealt with before it is called.
    auto fail = [&](const std::string& who, const std::string& what) {
        run.progress.Clear();
        Fail(who, what);
        return false;
    };
    // Gives the reason not to write `output`, or an empty string when it may be written. The run's
    // own outputs come first, so even --force does not let a second input replace what the first
    // one made.
    auto refusal = [&](const std::string& output) {
        if (run.written.count(output)) return std::string("was written from another input of this run; not replaced");
        return RefuseOutput(output, {target.input}, target.mayReplace);
    };

    std::string error;
    HostStream* stream = OpenInput(target.input, &error);
    if (stream == nullptr) return fail(subject, error);
    // Refused before any work where the name is known already (a PGM or PPM
    // name waits for the picture).
    const std::string early = OutputPath(target, options.format, RowLayout::kBgr);
    if (!target.toStandardOutput && (!target.path.empty() || options.format != ImageFormat::kPnm)) {
        // Refusing here spares the decoding of a picture that could not be kept. The same question
        // is put again just before the temporary file takes its final name.
        const std::string why = refusal(early);
        if (!why.empty()) {
            CloseHostStream(stream);
            return fail(early, why);
        }
    }
    // Either standard output or the temporary file receives the picture. An output file gets its
    // real name at the end, so a conversion that fails half-way leaves nothing under that name.
    FILE* file = stdout;
    TemporaryFile temporary;
    if (target.toStandardOutput && IsTerminal(stdout)) {
        CloseHostStream(stream);
        return fail("standard output", "is a terminal; -o names a file to write");
    }
    if (target.toStandardOutput) {
        // The picture is binary data; a stream in text mode could change bytes such as line ends
        // on platforms that make that difference.
        SetBinaryStandardOutput();
    } else if (CreateTemporary(early, &temporary, &error)) {
        file = temporary.file;
    } else {
        CloseHostStream(stream);
        return fail(early, error);
    }

    const std::string label =
        run.count > 1 ? "[" + std::to_string(run.index) + "/" + std::to_string(run.count) + "] " + subject : subject;
    // With several files the label is shown at once. A single file shows nothing until it has
    // taken more than half a second.
    if (run.count > 1) run.progress.Show(label);
    ImageDescription description;
    std::unique_ptr<ImageWriter> writer;
    // Two reasons are kept apart: `error` says why the input could not be decoded and is reported
    // against the input, `writeError` says what went wrong on the output side and is reported
    // against the output.
    std::string writeError;
    // Each row, from the filter or the library, goes straight to the file.
    auto put = [&](const ImageDescription& image, uint32_t y, const uint8_t* row) {
        // The filter's row handler returns nothing and so cannot stop the decoding: after a
        // failure its remaining rows still arrive and end here. It also keeps the first reason
        // from being overwritten.
        if (!writeError.empty()) return false;
        if (PendingSignal() != 0) {
            writeError = "interrupted";
            return false;
        }
        // The writer can be made no earlier, since size and layout come with the first row. The
        // description is copied out because it is needed after decoding, for the file's extension
        // and the verbose line.
        if (y == 0) {
            description = image;
            WriterOptions how;
            how.pngCompression = options.compression;
            writer = MakeImageWriter(options.format, description, file, how, &writeError);
            if (writer == nullptr) return false;
        }
        if (!writer->WriteRow(row)) {
            writeError = writer->error();
            return false;
        }
        // The clock is read on one row in 64. The product is taken in 64 bits, since y * 100 would
        // overflow 32 bits from row 42949673 on; row 2048 of 4096 shows 50%.
        if ((y & 63) == 0 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)) {
            run.progress.Show(label + " " + std::to_string(uint64_t{y} * 100 / description.height) + "%");
        }
        return true;
    };
    HostImage image;
    bool decoded = false;
    if (options.alpha) {
        LibraryDocument document;
        // RenderRgba may also return false because `put` stopped it. An empty `error` is taken as
        // that case: the picture counts as decoded, and `writeError` carries the reason.
        decoded = OpenWithLibrary(stream, &document, &error) && (RenderRgba(document, put, &error) || error.empty());
    } else {
        ImageDescription delivered;
        auto onRow = [&](const HostImage& got, uint32_t y, const uint8_t* row) {
            // When the bitmap cannot be described, `writeError` is set and no writer is made; the
            // later rows then return at once in `put`.
            if (y == 0 && !DescribeDelivered(got, &delivered, &writeError)) return;
            put(delivered, y, row);
        };
        decoded = DecodeInput(options, stream, &image, onRow, &error);
        if (!decoded) {
            // The filter tells the host only that it failed; the library says why.
            LibraryDocument document;
            std::string reason;
            // The library's reason replaces the filter's when the library cannot open the document
            // either. If it can, the filter's own message stands.
            if (!OpenWithLibrary(stream, &document, &reason)) error = reason;
        }
    }
    CloseHostStream(stream);
    // A decoder may succeed without delivering a row, and then there is no writer. This has to be
    // tested before Finish is called through the pointer.
    if (decoded && writeError.empty() && writer == nullptr) writeError = "no rows came";
    if (decoded && writeError.empty() && !writer->Finish()) writeError = writer->error();
    // The writer was given `file`, so it is destroyed before that file is closed.
    writer.reset();
    // Output is buffered, so a full disk may show up first when the rest is flushed here. That is
    // why the result counts towards success, and why a temporary file is closed before it gets its
    // final name.
    const bool flushed = target.toStandardOutput ? std::fflush(stdout) == 0 : std::fclose(file) == 0;
    if (decoded && writeError.empty() && !flushed) writeError = std::string("cannot write: ") + std::strerror(errno);
    // A signal that came after the last row still stops the file from being put in place.
    if (decoded && writeError.empty() && PendingSignal() != 0) writeError = "interrupted";

    // The name is worked out again with the real layout: a grey picture written as PNM was "a.ppm"
    // in `early` and is "a.pgm" from here on.
    const std::string output = target.toStandardOutput ? std::string("standard output")
                                                       : OutputPath(target, options.format, description.layout);
    if (!target.toStandardOutput) {
        if (decoded && writeError.empty()) {
            // Looked at again: the file may have appeared while the picture
            // was made, and a worked-out name may only now be known.
            writeError = refusal(output);
            if (writeError.empty()) CommitTemporary(&temporary, output, &writeError);
        }
        // Reached also when the second refusal or the commit itself has just set `writeError`, so
        // a picture that did not get its name does not leave its temporary file behind.
        if (!decoded || !writeError.empty()) DiscardTemporary(&temporary);
    }
    // A decoding failure is reported first: what was written from a broken decode would say little
    // about the cause.
    if (!decoded) return fail(subject, error);
    if (!writeError.empty()) return fail(output, writeError);
    // Entered after success alone, so an input that failed does not block a later one from writing
    // the same name. In a child process the set ends with the process, which is why CanRunApart
    // insists on distinct names.
    run.written.insert(output);

    if (options.verbose) {
        std::error_code code;
        const uint64_t bytes = target.toStandardOutput ? 0 : static_cast<uint64_t>(fs::file_size(output, code));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.progress.Clear();
        std::fprintf(stderr, "psp2png: %s -> %s: %ux%u, %s%s%s, %.2f s\n", subject.c_str(), output.c_str(),
                     description.width, description.height, LayoutWords(description).c_str(),
                     target.toStandardOutput ? "" : ", ", target.toStandardOutput ? "" : Megabytes(bytes).c_str(),
                     seconds);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Several files at once: each conversion in a process of its own (the
// filter's pictures depend on the runtime's one random sequence, which
// threads would share), its messages collected and printed in the inputs'
// order.  Where processes cannot be made this way (Windows), or when two
// inputs could write the same file or one reads standard input or writes
// standard output, the files go one after another.

bool CanRunApart(const Options& options, const std::vector<Target>& targets) {
#if defined(_WIN32)
    (void)options;
    (void)targets;
    return false;
#else
    std::set<std::string> stems;
    for (const Target& t : targets) {
        // Children share these streams with the parent and with each other, so such a run stays in
        // one process.
        if (t.input == "-" || t.toStandardOutput) return false;
        // PGM and PPM names wait for the picture: compare without the extension.
        const fs::path out = OutputPath(t, options.format, RowLayout::kBgr);
        // The path is normalised as text, without looking at the disk: "pics/./a.png" and
        // "pics/a.png" both give "pics/a". Inputs a.psp and a.pspimage in one folder also meet in
        // one key, and the run then goes one file after another, where Run::written sees the
        // clash.
        const std::string key = (out.parent_path() / out.stem()).lexically_normal().string();
        if (!stems.insert(key).second) return false;
    }
    return true;
#endif
}

#if defined(_WIN32)
// Here to satisfy the call in main. CanRunApart returns false on Windows, so this body is not
// reached.
int ConvertApart(Run&, const std::vector<Target>&, unsigned, size_t*) { return 0; }
#else
// Keeps up to `jobs` children going, reads what each says through a pipe and prints it in the
// inputs' order. Returns 0 when each target has been handled, with the failures added to
// `*failed`, or 128 plus the signal's number when interrupted.
int ConvertApart(Run& run, const std::vector<Target>& targets, unsigned jobs, size_t* failed) {
    struct Job {
        pid_t pid = -1;
        // The parent's end of the pipe; -1 before the child starts and again once it has ended.
        // The polling and the signal handling below both go by this to tell which children are
        // alive.
        int fd = -1;
        std::string said;
        bool done = false;
        bool ok = false;
    };
    std::vector<Job> all(targets.size());
    // `next` is the first target not yet started, `printed` the first not yet reported, and
    // `running` counts the children alive. `printed` does not pass `next`, because a job is done
    // only after it was started.
    size_t next = 0, printed = 0, running = 0;
    // fork copies the stdio buffers too; text still waiting in them could come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    while (printed < all.size()) {
        while (running < jobs && next < all.size() && PendingSignal() == 0) {
            Job& job = all[next];
            int ends[2];
            // No pipe now, but children that end give descriptors back, so the next turn of the
            // outer loop tries again. With no child left to wait for, the code below converts the
            // rest in this process.
            if (pipe(ends) != 0) break;
            job.pid = fork();
            if (job.pid == 0) {
                // The fork copied the parent's list of child processes, which names this child's
                // siblings. They are not its own to look after.
                ForgetChildProcesses();
                close(ends[0]);
                // From here on the messages Convert sends to standard error go into the pipe, for
                // the parent to print in turn.
                dup2(ends[1], 2);
                close(ends[1]);
                // Progress is off, as its carriage returns would end up among the collected
                // messages. The set of written files starts empty and is not shared.
                Run mine{run.options, Progress(false), {}, next + 1, targets.size()};
                const bool ok = Convert(mine, targets[next]);
                std::fflush(stderr);
                // _exit skips the exit handlers and stdio buffers inherited from the parent, hence
                // the flush just before. The status is what the parent later turns into `ok`.
                _exit(ok ? 0 : 1);
            }
            // The parent must give up its writing end before the next fork. While any process
            // holds a copy, reading this pipe does not reach its end, and the job would seem to
            // run on.
            close(ends[1]);
            if (job.pid < 0) {
                close(ends[0]);
                break;
            }
            AddChildProcess(job.pid);
            job.fd = ends[0];
            ++next;
            ++running;
        }
        if (running == 0 && next < all.size() && PendingSignal() == 0) {
            // No process could be made: the rest go one after another here.
            for (; next < all.size(); ++next) {
                run.index = next + 1;
                all[next].ok = Convert(run, targets[next]);
                all[next].done = true;
            }
        }
        // On a terminal, the first file not yet reported.
        if (printed < all.size() && !all[printed].done) {
            run.progress.Show("[" + std::to_string(printed + 1) + "/" + std::to_string(all.size()) + "] " +
                              Subject(targets[printed].input));
        }
        // Built anew each turn, since jobs start and end in between. `whose[k]` is the job that
        // `watch[k]` belongs to.
        std::vector<pollfd> watch;
        std::vector<size_t> whose;
        for (size_t i = 0; i < next; ++i) {
            if (all[i].fd >= 0) {
                watch.push_back({all[i].fd, POLLIN, 0});
                whose.push_back(i);
            }
        }
        // The 200 ms limit brings the loop round to the progress line and the signal check even
        // when no child says anything. All live pipes are watched, not just that of the next job
        // to print, or a child with much to say would stall on a full pipe.
        if (!watch.empty() && poll(watch.data(), watch.size(), 200) > 0) {
            for (size_t k = 0; k < watch.size(); ++k) {
                // A hang-up can be reported while text is still in the pipe, so it leads to a read
                // like the others; the job ends when read gives 0.
                if ((watch[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                Job& job = all[whose[k]];
                char buffer[4096];
                const ssize_t n = read(job.fd, buffer, sizeof buffer);
                if (n > 0) {
                    job.said.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                close(job.fd);
                job.fd = -1;
                int status = 0;
                // The pipe has closed, so the child is at its end and the wait is short. An
                // interrupted wait is repeated, or the child would stay a zombie and its status be
                // lost.
                while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
                }
                RemoveChildProcess(job.pid);
                // A child killed by a signal has no exit status and counts as a failed file.
                job.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                job.done = true;
                --running;
            }
        }
        // Stops at the first unfinished job: if the third file is ready before the second, its
        // messages wait. Jobs converted in this process have an empty `said`, having printed for
        // themselves, but their failures are counted here as well.
        for (; printed < all.size() && all[printed].done; ++printed) {
            if (!all[printed].said.empty()) run.progress.Clear();
            std::fputs(all[printed].said.c_str(), stderr);
            if (!all[printed].ok) *failed += 1;
        }

        if (PendingSignal() != 0) {
            for (Job& job : all) {
                if (job.fd < 0) continue;
                // The signal may have reached this process alone, so it is passed on to the
                // children still alive. Each is waited for, so none outlives the program.
                kill(job.pid, PendingSignal());
                while (waitpid(job.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                close(job.fd);
            }
            return 128 + PendingSignal();
        }
    }
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// --info

bool PrintInfo(const Options& options, const std::string& input, bool first) {
    std::string error;
    HostStream* stream = OpenInput(input, &error);
    if (stream == nullptr) {
        Fail(Subject(input), error);
        return false;
    }
    LibraryDocument document;
    const bool ok = OpenWithLibrary(stream, &document, &error);
    CloseHostStream(stream);
    if (!ok) {
        Fail(Subject(input), error);
        return false;
    }
    if (options.json) {
        std::fputs(DescribeJson(input, document).c_str(), stdout);
    } else {
        // A blank line separates the descriptions for a reader; JSON output gets none, as it is
        // meant to be read line by line.
        if (!first) std::fputs("\n", stdout);
        std::fputs(DescribeText(input, document).c_str(), stdout);
    }
    return true;
}

int PrintVersion(const std::string& filterPath) {
    std::printf("psp2png %s\n", PSP2PNG_VERSION);
    FilterLibrary lib;
    std::string error;
    // A filter that cannot be loaded is mentioned in the output but is no failure: the status
    // stays 0.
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
    // The filter and the library choose their routines by the same rule.
    std::printf("pixel routines: %s (PSPFILTER_CPU=plain, sse2, ssse3, avx2 or avx512 caps the level)\n",
                PixelRoutineLevel());
    return kExitOk;
}

// The filter to load: $PSPFILTER_LIBRARY, the one beside the program (a build
// folder), the installed one by its place relative to the program, or by
// its configured path.
std::string FilterPath() {
    const std::string beside = DefaultFilterLibraryPath();
    const char* chosen = std::getenv("PSPFILTER_LIBRARY");
    std::error_code code;
    // A variable that is set and not empty skips the test for existence. A wrong path then shows
    // up as a failed load instead of another library being used without a word.
    if ((chosen != nullptr && chosen[0] != '\0') || fs::exists(beside, code)) return beside;
#if defined(PSP2PNG_FILTER_FROM_PROGRAM)
    const fs::path relative = fs::path(beside).parent_path() / PSP2PNG_FILTER_FROM_PROGRAM;
    if (fs::exists(relative, code)) return relative.lexically_normal().string();
#endif
#if defined(PSP2PNG_INSTALLED_FILTER)
    if (fs::exists(PSP2PNG_INSTALLED_FILTER, code)) return PSP2PNG_INSTALLED_FILTER;
#endif
    // Nothing was found, and the first choice is given back all the same; the later attempt to
    // load it reports the problem.
    return beside;
}

// ---------------------------------------------------------------------------
// The command line.

// 0 to go on, else the exit status to end with.
int ParseArguments(int argc, char** argv, Options* options, bool* done) {
    // Names are collected first and told apart after the loop, because whether the second one is
    // an output depends on options that may follow it.
    std::vector<std::string> positional;
    bool version = false;
    bool outputOption = false;
    // Takes an option's value from either form: "--jobs=4" holds it after the equals sign, while
    // "--jobs 4" and "-j 4" take the next argument and move `i` past it. False when the command
    // line ends first.
    auto value = [&](int* i, const std::string& arg, const char* longName, std::string* out) {
        const std::string prefix = std::string(longName) + "=";
        if (arg.rfind(prefix, 0) == 0) {
            *out = arg.substr(prefix.size());
            return true;
        }
        if (*i + 1 >= argc) return false;
        *out = argv[++*i];
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The part before the equals sign, so that "--format=png" and "--format png" reach the
        // same branch. Switches without a value compare the whole `arg` instead, so "--force=1" is
        // an unknown option.
        const std::string name = arg.substr(0, arg.find('='));
        std::string text;
        if (arg == "--help" || arg == "-h") {
            // Acts at once, so mistakes later on the command line go unmentioned.
            std::fputs(kUsage, stdout);
            *done = true;
            return kExitOk;
        } else if (arg == "--version") {
            // Just noted here: a --filter further on still decides which library PrintVersion
            // reports.
            version = true;
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--force" || arg == "-f") {
            options->force = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options->verbose = true;
        } else if (arg == "--alpha") {
            options->alpha = true;
        } else if (arg == "--fast") {
            // --fast, --small and --compression set the same field, so the last one given wins.
            options->compression = 0;
        } else if (arg == "--small") {
            options->compression = 9;
        } else if (name == "--jobs" || arg == "-j" || (arg.rfind("-j", 0) == 0 && arg.size() > 2)) {
            if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
                text = arg.substr(2);
            } else if (!value(&i, arg, "--jobs", &text)) {
                return UsageError("-j needs a number of files at once");
            }
            char* end = nullptr;
            const unsigned long n = std::strtoul(text.c_str(), &end, 10);
            // The end pointer catches trailing text such as "4x", and the upper limit catches
            // "-1", which strtoul turns into a huge number.
            if (text.empty() || *end != '\0' || n < 1 || n > 1024) return UsageError("-j needs a number from 1 to 1024");
            options->jobs = static_cast<unsigned>(n);
        } else if (name == "--compression") {
            // Exactly one digit is accepted, which refuses "10" and "-1" without converting
            // anything.
            if (!value(&i, arg, "--compression", &text) || text.size() != 1 || text[0] < '0' || text[0] > '9') {
                return UsageError("--compression needs a number from 0 to 9");
            }
            options->compression = text[0] - '0';
        } else if (name == "--filter") {
            if (!value(&i, arg, "--filter", &options->filter)) return UsageError("--filter needs the library's path");
        } else if (name == "--output" || arg == "-o" || (arg.rfind("-o", 0) == 0 && arg.size() > 2)) {
            if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
                text = arg.substr(2);
            } else if (!value(&i, arg, "--output", &text)) {
                return UsageError("-o needs a file or folder");
            }
            // Checked after the value has been taken, so "-o a -o b" is refused instead of the
            // last one winning.
            if (outputOption) return UsageError("-o given twice");
            outputOption = true;
            options->output = text;
        } else if (name == "--format") {
            if (!value(&i, arg, "--format", &text)) return UsageError("--format needs png, bmp, ppm or pam");
            if (!FormatFromWord(text, &options->format)) {
                return UsageError("unknown format " + text + " (png, bmp, ppm or pam)");
            }
            options->formatGiven = true;
        } else if (arg == "--") {
            // What follows a bare "--" is a name, even when it begins with a dash. The inner loop
            // uses up the arguments and so ends the outer one too.
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long and falls through to the names, where it means
            // standard input.
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (options->filter.empty()) options->filter = FilterPath();
    if (version) {
        *done = true;
        return PrintVersion(options->filter);
    }
    if (options->json) options->info = true;
    if (positional.empty()) return UsageError("no input file given");
    // The older form, INPUT OUTPUT: a second name that does not look like a
    // PSP file is where to write.
    if (!outputOption && !options->info && positional.size() == 2 && !LooksLikePspName(positional[1]) &&
        !HoldsPspDocument(positional[1])) {
        // Taking the name off the list leaves one input, so PlanTargets treats this form exactly
        // like -o.
        options->output = positional[1];
        positional.pop_back();
        outputOption = true;
    }
    options->outputNamed = outputOption;
    options->inputs = positional;
    if (options->outputNamed && options->info) return UsageError("--info writes no file; -o does not go with it");
    return kExitOk;
}

// Where each input goes.  0 to go on, else the exit status.
int PlanTargets(Options& options, std::vector<Target>* targets) {
    const bool several = options.inputs.size() > 1;
    const std::string& output = options.output;
    std::error_code code;
    bool intoFolder = false;
    if (options.outputNamed && output != "-") {
        const bool endsInSlash = output.back() == '/' || output.back() == '\\';
        // "out/" means a folder even if it does not exist yet, and several inputs need one in any
        // case. A single "out.png" is a file unless a folder of that name is there.
        intoFolder = several || endsInSlash || fs::is_directory(output, code);
        if (intoFolder && !fs::is_directory(output, code)) {
            if (fs::exists(output, code)) return UsageError(output + " is not a folder, and several inputs need one");
            fs::create_directories(output, code);
            if (code) {
                Fail(output, "cannot make the folder: " + code.message());
                return kExitFailed;
            }
        }
    }
    if (options.outputNamed && output == "-" && several) return UsageError("- writes one picture; give one input");
    // --format wins over the extension. Otherwise FormatFromName stores the format in `options` as
    // a side effect of this test, which is why `options` is not const here.
    if (options.outputNamed && output != "-" && !intoFolder && !options.formatGiven &&
        !FormatFromName(output, &options.format)) {
        return UsageError(output + ": psp2png writes only .png, .bmp, .ppm, .pgm and .pam files (--format names one)");
    }
    size_t fromStandardInput = 0;
    std::set<std::string> seen;
    for (const std::string& input : options.inputs) {
        // A second "-" is an error and not a harmless repeat, so it is counted before the
        // duplicates are skipped.
        if (input == "-" && ++fromStandardInput > 1) return UsageError("- can be read only once");
        // The same file named twice is converted once.
        if (!seen.insert(input).second) continue;
        Target target;
        target.input = input;
        target.mayReplace = options.force;
        if (options.outputNamed && output == "-") {
            target.toStandardOutput = true;
        } else if (intoFolder) {
            target.folder = output;
        } else if (options.outputNamed) {
            target.path = output;
            target.mayReplace = true;  // named by the user, as it always was
        } else if (input == "-") {
            // Input from a pipe without -o goes out the same way, as there is no folder to put a
            // file beside.
            target.toStandardOutput = true;
        }
        targets->push_back(target);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool done = false;
    int status = ParseArguments(argc, argv, &options, &done);
    // --help and --version set `done` with status 0, so the status alone would not tell that the
    // program should stop.
    if (status != kExitOk || done) return status;

    if (options.info) {
        bool all = true;
        // PrintInfo stands on the left of && so that it still runs for the files after one that
        // failed.
        for (size_t i = 0; i < options.inputs.size(); ++i) all = PrintInfo(options, options.inputs[i], i == 0) && all;
        return all ? kExitOk : kExitFailed;
    }
    std::vector<Target> targets;
    status = PlanTargets(options, &targets);
    if (status != kExitOk) return status;
    // Has to follow PlanTargets, which may just have taken the format from the output's extension.
    if (options.alpha && !FormatHolds(options.format, RowLayout::kRgba)) {
        return UsageError(std::string("--alpha: a ") + ImageFormatName(options.format) +
                          " file holds no transparency (png and pam do)");
    }
    // Installed before the first temporary file is made or child started, so that the
    // PendingSignal checks see an interruption from then on.
    InstallSignalHandlers();

    Run run{options, Progress(!options.quiet && IsTerminal(stderr)), {}, 0, targets.size()};
    size_t failed = 0;
    // Kept apart because `targets` is emptied after a parallel run, while the summary at the end
    // still needs the number.
    const size_t count = targets.size();
    // hardware_concurrency may return 0 when the number is not known; one job is then used.
    const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (jobs > 1 && count > 1 && CanRunApart(options, targets)) {
        const int code = ConvertApart(run, targets, jobs, &failed);
        if (code != 0) return code;
        // Everything has been converted by the children, so the loop below must find nothing left
        // to do.
        targets.clear();
    }
    for (const Target& target : targets) {
        run.index += 1;
        if (!Convert(run, target)) failed += 1;
        // Tested after Convert has returned, so the interrupted file has been reported and its
        // temporary file dealt with.
        if (PendingSignal() != 0) return 128 + PendingSignal();
    }
    run.progress.Clear();
    if (failed > 0 && count > 1 && !options.quiet) {
        std::fprintf(stderr, "psp2png: %zu of %zu files not converted\n", failed, count);
    }
    return failed == 0 ? kExitOk : kExitFailed;
}
