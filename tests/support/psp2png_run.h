// Running the built psp2png from a test: a fresh work folder per test, the
// program's exit status and output, and the small documents the tests
// convert.
#pragma once

#include <gtest/gtest.h>

#if defined(PSP2PNG_PATH) && !defined(_WIN32)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tools/writer/psp_writer.h"

namespace psp2png_run {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using imgfiles::ReadFile;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Three by two pixels at 299 pixels per inch, of the depth asked for: 24-bit
// colour, 8-bit grey or palette, 4- or 1-bit palette (1-bit grey is black
// and white).
inline pspw::Document TinyDocument(int bits, bool grey) {
    pspw::Document doc;
    doc.width = 3;
    doc.height = 2;
    doc.bitDepth = static_cast<uint16_t>(bits);
    doc.greyscale = grey ? 1 : 0;
    doc.resolution = 118.11;  // per centimetre: 299 pixels per inch
    doc.resolutionMetric = 2;
    doc.compression = pspw::kCompressionRle;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 3, 2});
    if (bits == 24) {
        layer.channels = pspw::RgbChannels(3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 250, 251, 252});
    } else if (bits == 8) {
        layer.channels = {pspw::ByteChannel(3, 2, {0, 100, 255, 7, 8, 9})};
    } else {
        layer.channels = {pspw::PackedChannel(3, 2, bits, {1, 0, 1, 0, 1, 1})};
    }
    if (!grey && bits < 24) {
        for (int i = 0; i < (1 << bits); ++i) {
            pspw::PaletteEntry e;
            e.red = static_cast<uint8_t>(i);
            e.green = static_cast<uint8_t>(200 - i);
            e.blue = 9;
            doc.palette.push_back(e);
        }
    }
    doc.layers.push_back(layer);
    return doc;
}

struct Psp2PngTest : testing::Test {
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("psp2png_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult Run(const std::string& arguments) { return RunShell(Quote(PSP2PNG_PATH) + " " + arguments); }
    // A shell command line, run in the work folder, its output kept outside it.
    RunResult RunShell(const std::string& line) {
        const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
        const std::string command = "cd " + Quote(dir.string()) + " && { " + line + "; } >" + Quote(out.string()) +
                                    " 2>" + Quote(err.string());
        const int status = std::system(command.c_str());
        RunResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const Bytes o = ReadFile(out), e = ReadFile(err);
        result.out.assign(o.begin(), o.end());
        result.err.assign(e.begin(), e.end());
        fs::remove(out);
        fs::remove(err);
        return result;
    }
    fs::path Fixture(const std::string& name, const Bytes& bytes) {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        imgfiles::WriteFile(path.string(), bytes);
        return path;
    }
    // Files (not folders) anywhere under the work folder besides those named,
    // by their paths relative to it, sorted.
    std::vector<std::string> OtherFiles(const std::vector<fs::path>& known) {
        std::vector<std::string> others;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_directory()) continue;
            if (std::find(known.begin(), known.end(), entry.path()) == known.end()) {
                others.push_back(fs::relative(entry.path(), dir).string());
            }
        }
        std::sort(others.begin(), others.end());
        return others;
    }
    fs::path dir;
};

}  // namespace psp2png_run

#endif
