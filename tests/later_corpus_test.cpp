// Real files of the later versions: each one converts, and where it holds
// only raster layers in Normal mode the picture matches an independent
// loader's flattened result within one level per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compositor/render.h"
#include "host/host_stream.h"
#include "reader/block_walker.h"
#include "tests/support/dib_access.h"
#include "tests/support/test_tables.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 for a PPM, 1 for a PGM
    std::vector<uint8_t> pixels;
};

// Binary PPM or PGM with comments, maximum value 255.
bool LoadPnm(const std::string& path, Picture* out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '6' && data[1] != '5')) return false;
    out->channels = data[1] == '6' ? 3 : 1;
    size_t at = 2;
    int fields[3] = {};
    for (int& field : fields) {
        while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        while (at < data.size() && std::isdigit(data[at])) field = field * 10 + (data[at++] - '0');
    }
    ++at;  // the single white-space byte before the pixels
    out->width = fields[0];
    out->height = fields[1];
    size_t bytes = size_t(out->width) * out->height * out->channels;
    if (fields[2] != 255 || data.size() < at + bytes) return false;
    out->pixels.assign(data.begin() + at, data.begin() + at + bytes);
    return true;
}

struct Comparison {
    int largest = 0;
    double equalShare = 0;
};

// Reads and renders a file as the section build does; compares the result
// with the picture, pixel by pixel and channel by channel.
::testing::AssertionResult ConvertAndCompare(const std::string& file, const Picture& expected, Comparison* out) {
    HostStream* stream = OpenFileStream(file.c_str());
    if (stream == nullptr) return ::testing::AssertionFailure() << "cannot open " << file;
    PspDocument doc;
    InitDocument(&doc, stream);
    Status status = ReadDocument(&doc);
    if (status == kStatusOk) {
        TestTables tables;
        status = RenderDocument(&doc, tables.pb);
    }
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    if (status != kStatusOk) return ::testing::AssertionFailure() << "status " << status;
    LockedDib result(doc.resultDib);
    ::testing::AssertionResult verdict = ::testing::AssertionSuccess();
    if (result.Width() != expected.width || result.Height() != expected.height) {
        verdict = ::testing::AssertionFailure() << "size " << result.Width() << "x" << result.Height();
    } else {
        long equal = 0;
        for (int y = 0; y < expected.height; ++y) {
            for (int x = 0; x < expected.width; ++x) {
                uint32_t got = result.Get(x, y);
                int rgb[3];
                if (result.header->bitCount == 24) {
                    rgb[0] = int(got >> 16) & 255, rgb[1] = int(got >> 8) & 255, rgb[2] = int(got) & 255;
                } else {
                    PaletteEntry e = result.Palette()[got];
                    rgb[0] = e.red, rgb[1] = e.green, rgb[2] = e.blue;
                }
                const uint8_t* want = &expected.pixels[(size_t(y) * expected.width + x) * expected.channels];
                int worst = 0;
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rgb[c] - want[expected.channels == 3 ? c : 0]));
                out->largest = std::max(out->largest, worst);
                equal += worst == 0;
            }
        }
        out->equalShare = double(equal) / (double(expected.width) * expected.height);
    }
    FreeBlock(doc.resultDib);
    return verdict;
}

// The corpus keeps each expected picture beside the files, in a folder whose
// name begins with "expected", as <file name>.<loader>-flatten.ppm.
std::string ExpectedPicture(const std::string& dir, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& folder : fs::directory_iterator(dir, ec)) {
        if (!folder.is_directory() || folder.path().filename().string().rfind("expected", 0) != 0) continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), ec)) {
            std::string leaf = file.path().filename().string();
            const std::string tail = "-flatten.ppm";
            if (leaf.rfind(name + ".", 0) == 0 && leaf.size() > tail.size() &&
                leaf.compare(leaf.size() - tail.size(), tail.size(), tail) == 0) {
                return file.path().string();
            }
        }
    }
    return {};
}

TEST(LaterCorpus, EveryFileConvertsAndMatchesTheIndependentFlattening) {
    namespace fs = std::filesystem;
    const std::string dir = std::string(PSP_CORPUS_DIR) + "/later-versions/";
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    if (names.empty()) GTEST_SKIP() << "no corpus at " << dir;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Picture expected;
        ASSERT_TRUE(LoadPnm(ExpectedPicture(dir, name), &expected));
        Comparison c;
        ASSERT_TRUE(ConvertAndCompare(dir + name, expected, &c));
        std::printf("%-36s largest difference %d, equal pixels %.4f%%\n", name.c_str(), c.largest,
                    100.0 * c.equalShare);
        // Every file here holds raster layers in Normal mode only.
        EXPECT_LE(c.largest, 1);
    }
}

}  // namespace
