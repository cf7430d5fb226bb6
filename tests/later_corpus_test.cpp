// Real files of the later versions: each one converts, and its picture
// matches the file's own stored composite or an independent loader's
// flattened result.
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
#include "tests/support/corpus_files.h"
#include "tests/support/dib_access.h"
#include "tests/support/stream_render.h"
#include "tests/support/test_tables.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 for a PPM, 1 for a PGM
    std::vector<uint8_t> pixels;
};

// Binary PPM or PGM with comments, maximum value 255 or 65535.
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
    const size_t samples = size_t(out->width) * out->height * out->channels;
    if (fields[2] == 255 && data.size() >= at + samples) {
        out->pixels.assign(data.begin() + at, data.begin() + at + samples);
        return true;
    }
    // Two bytes a sample, most significant first: brought to 8 bits, rounded.
    if (fields[2] != 65535 || data.size() < at + 2 * samples) return false;
    out->pixels.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t v = uint32_t(data[at + 2 * i]) << 8 | data[at + 2 * i + 1];
        out->pixels[i] = uint8_t((v * 255 + 32767) / 65535);
    }
    return true;
}

struct Comparison {
    int largest = 0;
    double equalShare = 0;
    double withinOneShare = 0;
};

// Reads and renders a file as the section build does; compares the result
// with the picture, pixel by pixel and channel by channel.
::testing::AssertionResult ConvertAndCompare(const std::string& file, const Picture& expected, Comparison* out) {
    {
        // The layers handed over one at a time give the same bytes, the
        // kept 16-bit samples too.
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ::testing::AssertionResult alike = RendersAlikeBothWays(bytes, true);
        if (!alike) return alike;
    }
    HostStream* stream = OpenFileStream(file.c_str());
    if (stream == nullptr) return ::testing::AssertionFailure() << "cannot open " << file;
    PspDocument doc;
    InitDocument(&doc, stream);
    Status status = ReadDocument(&doc);
    if (status == kStatusOk) {
        TestTables tables;
        status = RenderDocument(&doc, tables.pt);
    }
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    if (status != kStatusOk) return ::testing::AssertionFailure() << "status " << status;
    if (doc.resultDib == 0) return ::testing::AssertionFailure() << "no picture";
    LockedDib result(doc.resultDib);
    ::testing::AssertionResult verdict = ::testing::AssertionSuccess();
    if (result.Width() != expected.width || result.Height() != expected.height) {
        verdict = ::testing::AssertionFailure() << "size " << result.Width() << "x" << result.Height();
    } else {
        long equal = 0;
        long withinOne = 0;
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
                withinOne += worst <= 1;
            }
        }
        out->equalShare = double(equal) / (double(expected.width) * expected.height);
        out->withinOneShare = double(withinOne) / (double(expected.width) * expected.height);
    }
    FreeBlock(doc.resultDib);
    return verdict;
}

// The corpus keeps the expected pictures beside the files, in folders whose
// names begin with "expected", as <file name>.<source>.ppm: the file's own
// stored composite (".composite.ppm"), the strongest reference, or an
// independent loader's flattening ("-flatten.ppm").
struct Reference {
    std::string path;
    bool storedComposite = false;
};

Reference ExpectedPicture(const std::string& dir, const std::string& name) {
    namespace fs = std::filesystem;
    Reference found;
    std::error_code ec;
    auto endsWith = [](const std::string& s, const std::string& tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const fs::directory_entry& folder : fs::directory_iterator(dir, ec)) {
        if (!folder.is_directory() || folder.path().filename().string().rfind("expected", 0) != 0) continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), ec)) {
            std::string leaf = file.path().filename().string();
            if (leaf.rfind(name + ".", 0) != 0) continue;
            if (endsWith(leaf, ".composite.ppm")) return Reference{file.path().string(), true};
            if (endsWith(leaf, "-flatten.ppm")) found = Reference{file.path().string(), false};
        }
    }
    return found;
}

// How close a file must come to its reference.  A stored composite is the
// application's own flattening: within 2 levels everywhere.  An independent
// loader's flattening is within 1 level everywhere, except where the files
// hold what that loader treats its own way (16 bits per channel, a layer
// reaching off the canvas): there 99.9% of the pixels within 1 level.
// Palette images match it exactly.
struct Tolerance {
    int largest;
    double shareWithinOne;  // of pixels whose channels all lie within 1
};

Tolerance ToleranceFor(const std::string& name, const Reference& reference) {
    if (reference.storedComposite) return {2, 0};
    if (name.rfind("pictus_0", 0) == 0) return {0, 1.0};
    if (name == "spotify_logo.pspimage" || name == "psp_scan_05_fubar_red.pspimage") return {255, 0.999};
    return {1, 1.0};
}

std::vector<std::string> CorpusNames(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CheckFolder(const std::string& folder) {
    const std::string dir = std::string(PSP_CORPUS_DIR) + "/" + folder + "/";
    const std::vector<std::string> names = CorpusNames(dir);
    SKIP_OR_FAIL_WITHOUT_CORPUS(!names.empty(), dir);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Reference reference = ExpectedPicture(dir, name);
        Picture expected;
        Comparison c;
        if (!LoadPnm(reference.path, &expected)) {
            ADD_FAILURE() << "no reference picture";
            continue;
        }
        const ::testing::AssertionResult converted = ConvertAndCompare(dir + name, expected, &c);
        if (!converted) {
            ADD_FAILURE() << converted.message();
            continue;
        }
        std::printf("%-36s %-9s largest difference %d, equal pixels %.4f%%, within one %.4f%%\n", name.c_str(),
                    reference.storedComposite ? "composite" : "flatten", c.largest, 100.0 * c.equalShare,
                    100.0 * c.withinOneShare);
        const Tolerance t = ToleranceFor(name, reference);
        EXPECT_LE(c.largest, t.largest);
        EXPECT_GE(c.withinOneShare, t.shareWithinOne);
    }
}

// Every file here holds raster layers in Normal mode only.
TEST(LaterCorpus, EveryFileConvertsAndMatchesTheIndependentFlattening) { CheckFolder("later-versions"); }

// Files that real use showed to be read wrong once, and palette files, whose
// blue-green-red palette order the reference pins.
TEST(LaterCorpus, FilesOnceReadWrongMatchTheirReference) { CheckFolder("later-versions-more"); }

// The 16-bit samples a program can ask for: the stored composite of the
// file of 16 bits per channel, over white in 16 bits, against the
// independent flattening kept in 16 bits.
TEST(LaterCorpus, SixteenBitSamplesMatchTheIndependentFlatteningInSixteenBits) {
    const std::string dir = std::string(PSP_CORPUS_DIR) + "/later-versions-more/";
    std::ifstream in(dir + "expected-gimp/spotify_logo.pspimage.gimp-flatten.ppm", std::ios::binary);
    const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SKIP_OR_FAIL_WITHOUT_CORPUS(!reference.empty(), dir);
    HostStream* stream = OpenFileStream((dir + "spotify_logo.pspimage").c_str());
    ASSERT_NE(stream, nullptr);
    PspDocument doc;
    InitDocument(&doc, stream);
    doc.keepWideSamples = 1;
    ASSERT_EQ(ReadDocument(&doc), kStatusOk);
    ASSERT_NE(doc.wideImage, 0u);
    const size_t pixels = size_t(doc.width) * size_t(doc.height);
    ASSERT_GE(reference.size(), pixels * 6);
    const uint8_t* want = reference.data() + reference.size() - pixels * 6;  // most significant byte first
    const uint16_t* image = LockAs<uint16_t>(doc.wideImage);
    const uint16_t* alpha = doc.wideTransparency != 0 ? LockAs<uint16_t>(doc.wideTransparency) : nullptr;
    int largest = 0;
    for (size_t i = 0; i < pixels * 3; ++i) {
        const uint64_t a = alpha != nullptr ? alpha[i / 3] : 65535;
        const int flat = int((a * image[i] + (65535 - a) * 65535 + 32767) / 65535);
        largest = std::max(largest, std::abs(flat - (want[2 * i] << 8 | want[2 * i + 1])));
    }
    if (alpha != nullptr) UnlockBlock(doc.wideTransparency);
    UnlockBlock(doc.wideImage);
    ReleaseDocument(&doc);
    CloseHostStream(stream);
    EXPECT_LE(largest, 1);
}

}  // namespace
