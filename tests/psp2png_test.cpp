// psp2png's command line as a user meets it: where each input's picture goes,
// what is never overwritten, failures among good files, standard input and
// output, special files, long names and signals.
#include "tests/support/psp2png_run.h"

#if defined(PSP2PNG_PATH) && !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

using namespace psp2png_run;

namespace {

struct Psp2Png : Psp2PngTest {};

// A picture big enough that converting it takes a noticeable while.
pspw::Document LargeDocument(int32_t side) {
    pspw::Document doc;
    doc.width = side;
    doc.height = side;
    doc.bitDepth = 24;
    doc.compression = pspw::kCompressionRle;
    pspw::Layer layer = pspw::MakeLayer({0, 0, side, side});
    Bytes rgb(static_cast<size_t>(side) * side * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i / 3) % 251);
    layer.channels = pspw::RgbChannels(side, side, rgb);
    doc.layers.push_back(layer);
    return doc;
}

Bytes Truncated(Bytes bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}

}  // namespace

// Each case starts from the same folder: two PSP files, one PSP file under a
// PNG name, a truncated one, a PNG from before and a PSP file in a
// subfolder.  It names the files that must be there afterwards besides
// these (each a picture of the kind its extension says, 3x2 or 4x4), which
// of these must have been replaced, and the lines standard error must hold.
TEST_F(Psp2Png, CommandLineTable) {
    const Bytes colour = pspw::WritePsp(TinyDocument(24, false));
    const Bytes grey = pspw::WritePsp(TinyDocument(8, true));
    const std::map<std::string, Bytes> start = {
        {"a.psp", colour},        {"b.PSP", grey},          {"disguised.png", grey},
        {"cut.psp", Truncated(colour)}, {"old.png", {'o', 'l', 'd'}}, {"sub/a.psp", grey},
    };
    struct Case {
        std::string arguments;  // in the work folder; may redirect standard input
        int exitCode;
        std::vector<std::string> made;      // new files
        std::vector<std::string> replaced;  // of the starting files
        std::vector<std::string> errors;    // parts of standard error, each on a line of its own
        bool pictureOnStandardOutput = false;
    };
    const Case cases[] = {
        // The same file as input and output.
        {"a.psp a.psp", 0, {"a.png"}, {}, {}},
        {"-o a.psp a.psp", 2, {}, {}, {"a.psp: psp2png writes only .png, .bmp, .ppm, .pgm and .pam files"}},
        {"-f disguised.png disguised.png", 1, {}, {}, {"disguised.png: is the input; not overwritten"}},
        // Two PSP files without -o: each beside itself.
        {"a.psp b.PSP", 0, {"a.png", "b.png"}, {}, {}},
        {"a.psp sub/a.psp", 0, {"a.png", "sub/a.png"}, {}, {}},
        // An output that holds a PSP file is never replaced, even with -f.
        {"a.psp -o disguised.png", 1, {}, {}, {"disguised.png: holds a Paint Shop Pro image; not overwritten"}},
        {"-f -o disguised.png a.psp", 1, {}, {}, {"disguised.png: holds a Paint Shop Pro image; not overwritten"}},
        {"-o b.PSP a.psp", 2, {}, {}, {"b.PSP: psp2png writes only"}},
        // Extensions psp2png does not write, unless --format names the format.
        {"a.psp out.jpg", 2, {}, {}, {"out.jpg: psp2png writes only"}},
        {"a.psp -o out.webp", 2, {}, {}, {"out.webp: psp2png writes only"}},
        {"a.psp -o noextension", 2, {}, {}, {"noextension: psp2png writes only"}},
        {"--format bmp a.psp -o picture.data", 0, {"picture.data"}, {}, {}},
        {"--format tiff a.psp", 2, {}, {}, {"unknown format tiff"}},
        // Existing files: a named single output is replaced, a worked-out one only with -f.
        {"a.psp old.png", 0, {}, {"old.png"}, {}},
        {"old.psp", 1, {}, {}, {"old.psp: cannot open: No such file or directory"}},
        {"--format png -o . a.psp b.PSP", 0, {"a.png", "b.png"}, {}, {}},
        // -o a folder: made when missing; an existing picture in it needs -f.
        {"-o out a.psp b.PSP", 0, {"out/a.png", "out/b.png"}, {}, {}},
        {"-o out/deeper/ a.psp", 0, {"out/deeper/a.png"}, {}, {}},
        {"-o sub a.psp", 0, {"sub/a.png"}, {}, {}},
        {"-o . sub/a.psp a.psp", 1, {"a.png"}, {},
         {"a.png: was written from another input of this run; not replaced", "1 of 2 files not converted"}},
        {"-o old.png a.psp b.PSP", 2, {}, {}, {"old.png is not a folder"}},
        // Standard input and output.
        {"- < a.psp", 0, {}, {}, {}, true},
        {"-o - a.psp", 0, {}, {}, {}, true},
        {"--format bmp - < a.psp -o from-stdin.bmp", 0, {"from-stdin.bmp"}, {}, {}},
        {"-f --format png - -o disguised.png < disguised.png", 1, {}, {}, {"disguised.png: is the input"}},
        {"-o - a.psp > /dev/full", 1, {}, {}, {"standard output: cannot write: No space left on device"}},
        {"-o - a.psp b.PSP", 2, {}, {}, {"- writes one picture"}},
        {"- - < a.psp", 0, {}, {}, {}, true},  // the older form INPUT OUTPUT
        {"a.psp - - < a.psp", 2, {}, {}, {"- can be read only once"}},
        // A failing file among good ones: its own line, the others converted, exit 1.
        {"a.psp cut.psp missing.psp b.PSP", 1, {"a.png", "b.png"}, {},
         {"cut.psp: ", "missing.psp: cannot open", "2 of 4 files not converted"}},
        {"-q a.psp cut.psp", 1, {"a.png"}, {}, {"cut.psp: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        std::vector<fs::path> startPaths;
        for (const auto& [name, bytes] : start) startPaths.push_back(Fixture(name, bytes));
        const RunResult run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const auto& [name, bytes] : start) {
            const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
            EXPECT_EQ(ReadFile(dir / name) == bytes, !replaced) << name;
        }
        std::vector<std::string> made = c.made;
        std::sort(made.begin(), made.end());
        EXPECT_EQ(OtherFiles(startPaths), made);
        for (const std::string& name : c.made) {
            const imgfiles::Pixels pixels = imgfiles::DecodeImage(ReadFile(dir / name));
            EXPECT_TRUE(pixels.valid && pixels.width == 3 && pixels.height == 2) << name;
        }
        for (const std::string& name : c.replaced) EXPECT_TRUE(imgfiles::DecodeImage(ReadFile(dir / name)).valid);
        const size_t lines = std::count(run.err.begin(), run.err.end(), '\n');
        EXPECT_EQ(lines, c.errors.size() + (c.exitCode == 2 ? 1 : 0)) << run.err;
        for (const std::string& part : c.errors) {
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in\n" << run.err;
        }
        const imgfiles::Pixels piped = imgfiles::DecodeImage(Bytes(run.out.begin(), run.out.end()));
        EXPECT_EQ(piped.valid, c.pictureOnStandardOutput) << run.out.size() << " bytes on standard output";
    }
}

TEST_F(Psp2Png, WorkedOutOutputNeedsForceToReplace) {
    const fs::path input = Fixture("a.psp", pspw::WritePsp(TinyDocument(24, false)));
    const fs::path beside = Fixture("a.png", Bytes{'o', 'l', 'd'});
    RunResult run = Run("a.psp");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "psp2png: a.png: exists; not overwritten (-f replaces it)\n");
    EXPECT_EQ(ReadFile(beside), (Bytes{'o', 'l', 'd'}));
    run = Run("-f a.psp");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(imgfiles::ParsePng(ReadFile(beside)).valid);
}

TEST_F(Psp2Png, FailuresNameTheFileAndLeaveNoOutput) {
    const fs::path valid = Fixture("valid.psp", pspw::WritePsp(TinyDocument(24, false)));
    const fs::path foreign = Fixture("foreign.psp", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    const Bytes cutBytes = Truncated(pspw::WritePsp(TinyDocument(24, false)));
    const size_t cutAt = cutBytes.size();
    const fs::path cut = Fixture("cut.psp", cutBytes);
    // A canvas of 65535 by 65535 colour pixels: rows of 196608 bytes, and a
    // byte of transparency for each pixel, against the 2 GiB budget.
    pspw::Document large = TinyDocument(24, false);
    large.width = 65535;
    large.height = 65535;
    large.layers.push_back(large.layers.front());  // two layers: the canvas must be made
    const fs::path huge = Fixture("huge.psp", pspw::WritePsp(large));
    const fs::path missing = dir / "missing.psp";
    const fs::path unwritable = dir / "no-such-folder" / "out.png";
    struct Case {
        std::string arguments;
        std::string expectedError;
    };
    const Case cases[] = {
        {Quote(missing.string()), "psp2png: " + missing.string() + ": cannot open: No such file or directory\n"},
        {Quote(foreign.string()),
         "psp2png: " + foreign.string() + ": not a PSP file: the file does not begin with the PSP signature\n"},
        {Quote(cut.string()), "psp2png: " + cut.string() +
                                  ": truncated: the file ends before a layer or its channels is complete (more bytes "
                                  "wanted at offset " + std::to_string(cutAt) + ")\n"},
        {Quote(huge.string()), "psp2png: " + huge.string() +
                                   ": too large: the composite and its transparency needs 16384 MiB, more than the "
                                   "2048 MiB limit\n"},
        {Quote(valid.string()) + " " + Quote(unwritable.string()),
         "psp2png: " + unwritable.string() + ": cannot write: No such file or directory\n"},
        {"--filter /no/such/library.so " + Quote(valid.string()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        if (!c.expectedError.empty()) {
            EXPECT_EQ(run.err, c.expectedError);
        } else {
            EXPECT_NE(run.err.find("cannot load the filter library /no/such/library.so"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(OtherFiles({valid, foreign, cut, huge}), std::vector<std::string>{});
    }
}

TEST_F(Psp2Png, FailedConversionKeepsAnExistingOutput) {
    const fs::path input = Fixture("foreign.psp", Bytes{'n', 'o', 'p', 'e'});
    const fs::path output = Fixture("keep.png", Bytes{'o', 'l', 'd'});
    const RunResult run = Run(Quote(input.string()) + " " + Quote(output.string()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadFile(output), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(OtherFiles({input, output}), std::vector<std::string>{});
}

TEST_F(Psp2Png, UsageErrorsAndHelp) {
    for (const char* arguments : {"", "--bogus x.psp", "--info -o x.png a.psp", "--filter", "-o", "--format",
                                  "-o a.png -o b.png x.psp", "--compression", "--compression 10 x.psp",
                                  "--compression=x x.psp", "-j 0 x.psp", "-jx x.psp", "--jobs"}) {
        SCOPED_TRACE(arguments);
        const RunResult run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("psp2png: ", 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const RunResult help = Run("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: psp2png", 0), 0u);
    const RunResult version = Run("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("psp2png ", 0), 0u);
    // The level named is the one the cap leaves: plain is open to every processor.
    const RunResult capped = RunShell("PSPFILTER_CPU=plain " + Quote(PSP2PNG_PATH) + " --version");
    EXPECT_NE(capped.out.find("\npixel routines: plain "), std::string::npos) << capped.out;
}

// Every compression step gives the same picture; none stores it, and the
// smallest is no larger than the default.
TEST_F(Psp2Png, CompressionStepsKeepThePicture) {
    Fixture("a.psp", pspw::WritePsp(LargeDocument(300)));
    const struct {
        const char* arguments;
        const char* output;
    } runs[] = {{"", "default.png"},           {"--fast", "fast.png"},
                {"--small", "small.png"},      {"--compression 0", "c0.png"},
                {"--compression=5", "c5.png"}, {"--compression 9 --format png", "c9.png"}};
    std::map<std::string, size_t> sizes;
    imgfiles::Pixels first;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.arguments);
        const RunResult run = Run(std::string(r.arguments) + " -o " + r.output + " a.psp");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes file = ReadFile(dir / r.output);
        const imgfiles::Pixels pixels = imgfiles::DecodeImage(file);
        ASSERT_TRUE(pixels.valid);
        if (!first.valid) first = pixels;
        EXPECT_EQ(pixels.bytes, first.bytes);
        sizes[r.output] = file.size();
    }
    EXPECT_GT(sizes["c0.png"], size_t(300 * 300 * 3));
    EXPECT_EQ(sizes["fast.png"], sizes["c0.png"]);
    EXPECT_EQ(sizes["small.png"], sizes["c9.png"]);
    EXPECT_LE(sizes["c9.png"], sizes["default.png"]);
    EXPECT_LT(sizes["default.png"], sizes["c0.png"] / 4);
}

// Files converted several at once say the same, in the same order, and
// write the same files as one after another; a failure among them is
// counted as before.
TEST_F(Psp2Png, SeveralFilesAtOnceKeepTheirOrder) {
    std::string inputs;
    for (int i = 0; i < 9; ++i) {
        const std::string name = "f" + std::to_string(i) + ".psp";
        Fixture(name, i == 4 ? Bytes{'n', 'o', 't'} : pspw::WritePsp(i % 2 ? TinyDocument(8, true) : LargeDocument(64 + 40 * i)));
        inputs += " " + name;
    }
    auto untimed = [](std::string text) {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            const size_t comma = line.rfind(", ");
            if (line.size() > 2 && line.compare(line.size() - 2, 2, " s") == 0 && comma != std::string::npos) {
                line.resize(comma);
            }
            out += line + "\n";
            at = end + 1;
        }
        return out;
    };
    const RunResult one = Run("-v -j 1" + inputs);
    EXPECT_EQ(one.exitCode, 1);
    std::vector<Bytes> written;
    for (int i = 0; i < 9; ++i) {
        if (i != 4) written.push_back(ReadFile(dir / ("f" + std::to_string(i) + ".png")));
        fs::remove(dir / ("f" + std::to_string(i) + ".png"));
    }
    for (const char* jobs : {"-j 4", "--jobs=9", ""}) {
        SCOPED_TRACE(jobs);
        const RunResult many = Run(std::string("-v ") + jobs + inputs);
        EXPECT_EQ(many.exitCode, 1);
        EXPECT_EQ(untimed(many.err), untimed(one.err));
        EXPECT_NE(many.err.find("f4.psp"), std::string::npos);
        EXPECT_NE(many.err.find("1 of 9 files not converted"), std::string::npos);
        size_t k = 0;
        for (int i = 0; i < 9; ++i) {
            if (i == 4) continue;
            EXPECT_EQ(ReadFile(dir / ("f" + std::to_string(i) + ".png")), written[k++]) << i;
            fs::remove(dir / ("f" + std::to_string(i) + ".png"));
        }
    }
}

TEST_F(Psp2Png, VerboseSaysSizeAndTime) {
    Fixture("a.psp", pspw::WritePsp(TinyDocument(24, false)));
    const RunResult run = Run("-v a.psp");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind("psp2png: a.psp -> a.png: 3x2, 24-bit colour, ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" KiB, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" s\n"), std::string::npos) << run.err;
}

// On a terminal (here a pseudo-terminal made by script(1)) a progress line
// names the file being converted, and is wiped before a failure is printed;
// -q shows none.  A picture is never written onto the terminal.
TEST_F(Psp2Png, ProgressLineOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    Fixture("a.psp", pspw::WritePsp(TinyDocument(24, false)));
    Fixture("b.psp", pspw::WritePsp(TinyDocument(8, true)));
    Fixture("cut.psp", Truncated(pspw::WritePsp(TinyDocument(24, false))));
    RunResult run = RunShell("script -qec " + Quote(Quote(PSP2PNG_PATH) + " a.psp b.psp cut.psp") + " /dev/null");
    EXPECT_EQ(run.out.rfind("\r[1/3] a.psp", 0), 0u) << run.out;
    const size_t failure = run.out.find("psp2png: cut.psp: truncated");
    ASSERT_NE(failure, std::string::npos) << run.out;
    EXPECT_EQ(run.out[failure - 1], '\r') << "the progress line is wiped first";
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    fs::remove(dir / "a.png");
    fs::remove(dir / "b.png");
    run = RunShell("script -qec " + Quote(Quote(PSP2PNG_PATH) + " -q a.psp b.psp cut.psp") + " /dev/null");
    EXPECT_EQ(run.out.rfind("psp2png: cut.psp: truncated", 0), 0u) << run.out;
    // No picture is poured onto the terminal.
    run = RunShell("script -qec " + Quote(Quote(PSP2PNG_PATH) + " -o - a.psp") + " /dev/null");
    EXPECT_EQ(run.out, "psp2png: standard output: is a terminal; -o names a file to write\r\n");
}

TEST_F(Psp2Png, SpecialInputsAreRefusedOrReadWithoutHanging) {
    const fs::path fifo = dir / "fifo.psp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir / "folder.psp";
    fs::create_directory(folder);
    const fs::path empty = Fixture("empty.psp", {});
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {fifo.string(), fifo.string() + ": is empty"},  // no writer: read at once as an empty stream
        {folder.string(), folder.string() + ": is a folder"},
        {"/dev/null", "/dev/null: is not a plain file"},
        {empty.string(), empty.string() + ": is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult run = RunShell("timeout 20 " + Quote(PSP2PNG_PATH) + " " + Quote(c.input) + " " +
                                       Quote((dir / "out.png").string()));
        EXPECT_EQ(run.exitCode, 1);  // timeout would give 124
        EXPECT_EQ(run.err, "psp2png: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // An output that is a FIFO is refused too.
    const fs::path input = Fixture("a.psp", pspw::WritePsp(TinyDocument(24, false)));
    const fs::path fifoOut = dir / "fifo.png";
    ASSERT_EQ(mkfifo(fifoOut.c_str(), 0600), 0);
    RunResult run = RunShell("timeout 20 " + Quote(PSP2PNG_PATH) + " a.psp fifo.png");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "psp2png: fifo.png: is not a plain file; not written (- writes to standard output)\n");
    // A FIFO that is written is read as a stream.
    run = RunShell(Quote(PSP2PNG_PATH) + " fifo.psp piped.png & cat a.psp > fifo.psp; wait $!");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(imgfiles::ParsePng(ReadFile(dir / "piped.png")).rows.size(), 2u);
}

TEST_F(Psp2Png, OutputNamesUpToTheSystemsLimit) {
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const std::string stem(static_cast<size_t>(nameMax) - 4, 'n');
    const fs::path input = Fixture(stem + ".psp", pspw::WritePsp(TinyDocument(24, false)));
    RunResult run = Run(Quote(input.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(imgfiles::ParsePng(ReadFile(dir / (stem + ".png"))).valid);
    const fs::path named = dir / (std::string(static_cast<size_t>(nameMax) - 4, 'm') + ".bmp");
    run = Run(Quote(input.string()) + " " + Quote(named.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(named).at(0), 'B');
    EXPECT_EQ(OtherFiles({input, named, dir / (stem + ".png")}), std::vector<std::string>{});
}

// A signal in the middle of a conversion leaves neither the output nor a
// temporary file behind: with one file, and with two converted side by side
// in processes of their own, where the signal reaches only the first
// process and must be passed on.
TEST_F(Psp2Png, ASignalLeavesNoFileBehind) {
    const fs::path input = Fixture("large.psp", pspw::WritePsp(LargeDocument(4000)));
    const fs::path second = dir / "large2.psp";
    fs::copy_file(input, second);
    struct Case {
        int signal;
        std::vector<std::string> arguments;
        size_t temporaries;  // to wait for before the signal
    };
    const Case cases[] = {
        {SIGINT, {input.string(), (dir / "large.png").string()}, 1},
        {SIGTERM, {input.string(), (dir / "large.png").string()}, 1},
        {SIGTERM, {"-j", "2", input.string(), second.string()}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        std::vector<std::string> arguments = {PSP2PNG_PATH};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, PSP2PNG_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Waits until the temporary files are there, then interrupts.
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < until) {
            seen = OtherFiles({input, second}).size() >= c.temporaries;
            if (!seen) usleep(200);
        }
        ASSERT_TRUE(seen) << "no temporary file seen while psp2png ran";
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        // The processes it passed the signal to end on their own.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!OtherFiles({input, second}).empty() && std::chrono::steady_clock::now() < settled) usleep(1000);
        EXPECT_EQ(OtherFiles({input, second}), std::vector<std::string>{});
    }
}

#endif
