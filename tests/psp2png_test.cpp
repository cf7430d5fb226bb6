// psp2png as a user meets it: the built program run on the bundled sample and
// on small files made with the PSP writer, its output files read back by
// hand, and its answers to missing, foreign, truncated and unwritable paths.
#include <gtest/gtest.h>

#if defined(PSP2PNG_PATH) && !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// A PNG taken apart: header fields, palette, resolution and the unfiltered
// rows (each without its filter byte).
struct Png {
    bool valid = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    Bytes palette;  // red, green, blue triples
    bool havePhys = false;
    uint32_t physX = 0, physY = 0;
    int physUnit = -1;
    std::vector<Bytes> rows;
};

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

Png ParsePng(const Bytes& file) {
    Png png;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return png;
    Bytes compressed;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = Be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (at + 12 + length > file.size()) return png;
        if (type == "IHDR") {
            png.width = Be32(data);
            png.height = Be32(data + 4);
            png.bitDepth = data[8];
            png.colourType = data[9];
        } else if (type == "PLTE") {
            png.palette.assign(data, data + length);
        } else if (type == "pHYs") {
            png.havePhys = true;
            png.physX = Be32(data);
            png.physY = Be32(data + 4);
            png.physUnit = data[8];
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    const int channels = png.colourType == 2 ? 3 : 1;
    const size_t rowBytes = (static_cast<size_t>(png.width) * channels * png.bitDepth + 7) / 8;
    const size_t pixelBytes = std::max<size_t>(1, static_cast<size_t>(channels * png.bitDepth / 8));
    Bytes raw((rowBytes + 1) * png.height);
    uLongf rawLength = raw.size();
    if (uncompress(raw.data(), &rawLength, compressed.data(), compressed.size()) != Z_OK || rawLength != raw.size()) {
        return png;
    }
    Bytes previous(rowBytes, 0);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[y * (rowBytes + 1)];
        Bytes row(raw.begin() + y * (rowBytes + 1) + 1, raw.begin() + (y + 1) * (rowBytes + 1));
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= pixelBytes ? row[i - pixelBytes] : 0, b = previous[i],
                      c = i >= pixelBytes ? previous[i - pixelBytes] : 0;
            const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, c) : 0;
            row[i] = static_cast<uint8_t>(row[i] + predictor);
        }
        png.rows.push_back(row);
        previous = row;
    }
    png.valid = true;
    return png;
}

pspw::Document TinyDocument(int bits, bool grey) {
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

// A picture big enough that writing it takes a noticeable while.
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

struct Psp2Png : testing::Test {
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("psp2png_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult Run(const std::string& arguments) { return RunShell(Quote(PSP2PNG_PATH) + " " + arguments); }
    // A shell command line, with its output kept outside the work folder.
    RunResult RunShell(const std::string& line) {
        const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
        const std::string command = "{ " + line + "; } >" + Quote(out.string()) + " 2>" + Quote(err.string());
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
        WriteFile(path, bytes);
        return path;
    }
    // Files in the work folder besides the inputs named.
    std::vector<std::string> OtherFiles(const std::vector<fs::path>& inputs) {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (std::find(inputs.begin(), inputs.end(), entry.path()) == inputs.end()) {
                others.push_back(entry.path().filename().string());
            }
        }
        return others;
    }
    fs::path dir;
};

}  // namespace

TEST_F(Psp2Png, ConvertsTheSampleBesideItsInput) {
    const fs::path input = dir / "sample.psp";
    fs::copy_file(fs::path(PSP_SOURCE_DIR) / "samples" / "sample.psp", input);
    const RunResult run = Run(Quote(input.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Png png = ParsePng(ReadFile(dir / "sample.png"));
    ASSERT_TRUE(png.valid);
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.height, 200u);
    EXPECT_EQ(png.colourType, 2);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_TRUE(png.havePhys);
    EXPECT_EQ(png.physX, 2835u);  // 72 per inch
    EXPECT_EQ(png.physUnit, 1);
    // The sample's green square covers (210..279, 110..179).
    const Bytes& row = png.rows[150];
    EXPECT_EQ(Bytes(row.begin() + 3 * 240, row.begin() + 3 * 240 + 3), (Bytes{40, 190, 80}));
}

TEST_F(Psp2Png, PicksThePngKindByTheImage) {
    struct Case {
        int bits;
        bool grey;
        int colourType;  // 2 RGB, 3 palette, 0 grey
        std::vector<Bytes> rows;
    };
    const Case cases[] = {
        {24, false, 2, {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 250, 251, 252}}},
        {8, true, 0, {{0, 100, 255}, {7, 8, 9}}},
        {8, false, 3, {{0, 100, 255}, {7, 8, 9}}},
        {4, false, 3, {{0x10, 0x10}, {0x01, 0x10}}},
        {1, false, 3, {{0xA0}, {0x60}}},
        {1, true, 0, {{0xA0}, {0x60}}},  // black and white is the 1-bit grey ramp
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + (c.grey ? " grey" : ""));
        const fs::path input = Fixture("tiny.psp", pspw::WritePsp(TinyDocument(c.bits, c.grey)));
        const fs::path output = dir / "tiny.png";
        const RunResult run = Run(Quote(input.string()) + " " + Quote(output.string()));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Png png = ParsePng(ReadFile(output));
        ASSERT_TRUE(png.valid);
        EXPECT_EQ(png.width, 3u);
        EXPECT_EQ(png.height, 2u);
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.bitDepth, c.bits == 24 ? 8 : c.bits);
        EXPECT_EQ(png.rows, c.rows);
        EXPECT_EQ(png.physX, 11772u);  // 299 per inch = 11771.65 per metre
        EXPECT_EQ(png.physY, 11772u);
        if (c.colourType == 3) {
            ASSERT_EQ(png.palette.size(), size_t{3} << c.bits);
            for (int i = 0; i < (1 << c.bits); ++i) {
                EXPECT_EQ(Bytes(png.palette.begin() + 3 * i, png.palette.begin() + 3 * i + 3),
                          (Bytes{uint8_t(i), uint8_t(200 - i), 9}));
            }
        }
        fs::remove(output);
    }
}

TEST_F(Psp2Png, WritesBmpByExtensionAndPngToStandardOutput) {
    const fs::path input = Fixture("tiny.psp", pspw::WritePsp(TinyDocument(24, false)));
    const fs::path bmpPath = dir / "tiny.BMP";
    const RunResult run = Run(Quote(input.string()) + " " + Quote(bmpPath.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes bmp = ReadFile(bmpPath);
    ASSERT_EQ(bmp.size(), 14u + 40 + 2 * 12);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(&bmp[2]), bmp.size());
    EXPECT_EQ(Le32(&bmp[10]), 54u);
    EXPECT_EQ(Le32(&bmp[18]), 3u);
    EXPECT_EQ(Le32(&bmp[22]), 2u);
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(Le32(&bmp[38]), 11772u);
    // Bottom row first, blue-green-red, padded to 12 bytes with the layer fill.
    EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 66), (Bytes{3, 2, 1, 6, 5, 4, 252, 251, 250, 255, 255, 255}));
    EXPECT_EQ(Bytes(bmp.begin() + 66, bmp.end()), (Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}));

    const RunResult piped = Run(Quote(input.string()) + " -");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const Png png = ParsePng(Bytes(piped.out.begin(), piped.out.end()));
    ASSERT_TRUE(png.valid);
    EXPECT_EQ(png.rows[0], (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(OtherFiles({input, bmpPath}), std::vector<std::string>{});
}

TEST_F(Psp2Png, InfoDescribesTheBitmap) {
    const fs::path input = Fixture("tiny.psp", pspw::WritePsp(TinyDocument(4, false)));
    const RunResult text = Run("--info " + Quote(input.string()));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const char* line : {"width: 3\n", "height: 2\n", "bit depth: 4\n", "image kind: 8\n",
                             "resolution: 299 x 299 pixels per inch\n", "palette entries: 16\n", "rows: 2 of 4 bytes\n"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    }
    const RunResult json = Run("--info --json " + Quote(input.string()));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "{\"file\": \"" + input.string() +
                            "\", \"width\": 3, \"height\": 2, \"bitDepth\": 4, \"imageKind\": 8, \"xResolution\": 299, "
                            "\"yResolution\": 299, \"paletteEntries\": 16, \"rows\": 2, \"rowBytes\": 4}\n");
    EXPECT_EQ(OtherFiles({input}), std::vector<std::string>{});
}

TEST_F(Psp2Png, FailuresNameTheFileAndLeaveNoOutput) {
    pspw::Bytes truncated = pspw::WritePsp(TinyDocument(24, false));
    truncated.resize(truncated.size() / 2);
    const fs::path valid = Fixture("valid.psp", pspw::WritePsp(TinyDocument(24, false)));
    const fs::path foreign = Fixture("foreign.psp", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    const fs::path cut = Fixture("cut.psp", truncated);
    const fs::path missing = dir / "missing.psp";
    const fs::path unwritable = dir / "no-such-folder" / "out.png";
    struct Case {
        std::string arguments;
        std::string expectedError;
    };
    const Case cases[] = {
        {Quote(missing.string()),
         "psp2png: " + missing.string() + ": cannot open: No such file or directory\n"},
        {Quote(foreign.string()), "psp2png: " + foreign.string() + ": not a readable Paint Shop Pro file\n"},
        {Quote(cut.string()), "psp2png: " + cut.string() + ": not a readable Paint Shop Pro file\n"},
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
        EXPECT_EQ(OtherFiles({valid, foreign, cut}), std::vector<std::string>{});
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
    for (const char* arguments : {"", "--bogus x.psp", "a.psp b.png c.png", "--json a.psp", "--filter", "--info a b"}) {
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
}

TEST_F(Psp2Png, NeverWritesOntoAnInputOrAPspFile) {
    const Bytes psp = pspw::WritePsp(TinyDocument(24, false));
    const fs::path input = Fixture("a.psp", psp);
    const fs::path other = Fixture("b.psp", pspw::WritePsp(TinyDocument(8, true)));
    const fs::path disguised = Fixture("disguised.png", pspw::WritePsp(TinyDocument(8, true)));
    const fs::path old = Fixture("old.png", Bytes{'o', 'l', 'd'});
    struct Case {
        std::string arguments;
        int exitCode;
        std::string error;  // a part of the one line expected
    };
    const Case cases[] = {
        {Quote(input.string()) + " " + Quote(input.string()), 2, "a.psp: psp2png writes only"},
        {Quote(input.string()) + " " + Quote(other.string()), 2, "b.psp: psp2png writes only"},
        {Quote(input.string()) + " " + Quote(disguised.string()), 1, "holds a Paint Shop Pro image; not overwritten"},
        {"--force " + Quote(input.string()) + " " + Quote(disguised.string()), 1, "holds a Paint Shop Pro image"},
        {Quote(disguised.string()) + " " + Quote(disguised.string()), 1, "disguised.png: is the input"},
        {Quote(input.string()) + " " + Quote((dir / "out.jpg").string()), 2, "out.jpg: psp2png writes only"},
        {Quote(input.string()) + " " + Quote((dir / "out.webp").string()), 2, "out.webp: psp2png writes only"},
        {Quote(input.string()) + " " + Quote((dir / "noextension").string()), 2, "noextension: psp2png writes only"},
        {Quote(input.string()) + " " + Quote((dir / "fifo.png").string()), 1, "fifo.png: is not a plain file"},
    };
    const fs::path fifo = dir / "fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.exitCode == 2 ? 2 : 1) << run.err;
        EXPECT_EQ(ReadFile(input), psp);
        EXPECT_EQ(ReadFile(other), pspw::WritePsp(TinyDocument(8, true)));
        EXPECT_EQ(ReadFile(disguised), pspw::WritePsp(TinyDocument(8, true)));
        EXPECT_EQ(OtherFiles({input, other, disguised, old, fifo}), std::vector<std::string>{});
    }
    // A worked-out output name replaces an existing file only when asked to;
    // a named one replaces it as it always has.
    const fs::path beside = dir / "a.png";
    WriteFile(beside, Bytes{'o', 'l', 'd'});
    RunResult run = Run(Quote(input.string()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "psp2png: " + beside.string() + ": exists; not overwritten (-f replaces it)\n");
    EXPECT_EQ(ReadFile(beside), (Bytes{'o', 'l', 'd'}));
    run = Run("-f " + Quote(input.string()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ParsePng(ReadFile(beside)).valid);
    run = Run(Quote(input.string()) + " " + Quote(old.string()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ParsePng(ReadFile(old)).valid);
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
    // A FIFO that is written is read as a stream.
    const Bytes psp = pspw::WritePsp(TinyDocument(24, false));
    const fs::path source = Fixture("source.psp.bytes", psp);
    const RunResult run = RunShell(Quote(PSP2PNG_PATH) + " " + Quote(fifo.string()) + " " +
                                   Quote((dir / "piped.png").string()) + " & cat " + Quote(source.string()) + " > " +
                                   Quote(fifo.string()) + "; wait $!");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParsePng(ReadFile(dir / "piped.png")).rows.size(), 2u);
}

TEST_F(Psp2Png, OutputNamesUpToTheSystemsLimit) {
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const std::string stem(static_cast<size_t>(nameMax) - 4, 'n');
    const fs::path input = Fixture(stem + ".psp", pspw::WritePsp(TinyDocument(24, false)));
    RunResult run = Run(Quote(input.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ParsePng(ReadFile(dir / (stem + ".png"))).valid);
    const fs::path named = dir / (std::string(static_cast<size_t>(nameMax) - 4, 'm') + ".bmp");
    run = Run(Quote(input.string()) + " " + Quote(named.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(named).at(0), 'B');
    EXPECT_EQ(OtherFiles({input, named, dir / (stem + ".png")}), std::vector<std::string>{});
}

// A signal in the middle of a conversion leaves neither the output nor a
// temporary file behind.
TEST_F(Psp2Png, ASignalLeavesNoFileBehind) {
    const fs::path input = Fixture("large.psp", pspw::WritePsp(LargeDocument(4000)));
    const fs::path output = dir / "large.png";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::vector<std::string> arguments = {PSP2PNG_PATH, input.string(), output.string()};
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
        // Waits until the temporary file is there, then interrupts.
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < until) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (entry.path() != input) seen = true;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            if (!seen) usleep(200);
        }
        ASSERT_TRUE(seen) << "no temporary file seen while psp2png ran";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(OtherFiles({input}), std::vector<std::string>{});
    }
}

#endif
