// The gdk-pixbuf loader module as a viewer reaches it: through gdk-pixbuf,
// with the loaders cache and MIME database made for the build tree.  Pixels
// are checked against the colours the fixtures were written with and against
// what psp2png makes of the same file; broken files must give an error.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

namespace fs = std::filesystem;

namespace {

// gdk-pixbuf reads these when first used: this build's module and MIME type.
bool UseTheBuildTree() {
    setenv("GDK_PIXBUF_MODULE_FILE", PSP_GDK_LOADERS_CACHE, 1);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string rest = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", (std::string(PSP_GDK_DATA_DIR) + ":" + rest).c_str(), 1);
    return true;
}
[[maybe_unused]] const bool kBuildTreeInUse = UseTheBuildTree();

struct Rgb {
    uint8_t r, g, b;
};

// Packed RGB rows, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Picture&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Picture& p) {
    out << p.width << "x" << p.height;
    for (size_t i = 0; i < p.rgb.size() && i < 24; ++i) out << (i % 3 ? "," : " ") << int(p.rgb[i]);
    return out << (p.rgb.size() > 24 ? " ..." : "");
}

Picture Paint(int w, int h, const std::function<Rgb(int, int)>& colour) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = colour(x, y);
            p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
        }
    return p;
}

// The pixbuf must be what the module promises: 8-bit RGB, with alpha
// (straight) where some pixel is not opaque.  A pixbuf with alpha comes back
// flattened over white by the filter's rule, P(a*v + 255*(255 - a)), which
// is what psp2png writes.
Picture FromPixbuf(GdkPixbuf* pixbuf) {
    EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    EXPECT_EQ(channels, alpha ? 4 : 3);
    Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    bool someTransparent = false;
    for (int y = 0; y < p.height; ++y) {
        const guchar* row = pixels + y * stride;
        for (int x = 0; x < p.width; ++x, row += channels) {
            const uint32_t a = alpha ? row[3] : 255;
            someTransparent = someTransparent || a != 255;
            for (int k = 0; k < 3; ++k) {
                p.rgb.push_back(a == 255 ? row[k] : static_cast<uint8_t>((a * row[k] + 255 * (255 - a) + 128) / 255));
            }
        }
    }
    // Opaque pictures come without an alpha channel.
    EXPECT_EQ(someTransparent, alpha);
    return p;
}

// Any PNG as RGB, through libpng's own expansion of palettes and grey.
bool ReadPng(const fs::path& path, Picture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *picture = Picture{static_cast<int>(image.width), static_cast<int>(image.height), std::move(buffer)};
    return true;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A sanitized build's helper programs need the runtime loaded first.
std::string ToolEnvironment() {
    std::string preload = PSP_GDK_PRELOAD;
    return preload.empty() ? std::string() : "env LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ";
}

int RunCommand(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

bool Psp2png(const fs::path& psp, const fs::path& png, Picture* picture) {
    return RunCommand(Quoted(PSP2PNG_PATH) + " " + Quoted(psp) + " " + Quoted(png)) == 0 && ReadPng(png, picture);
}

void WriteFile(const fs::path& path, const pspw::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

pspw::Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return pspw::Bytes(std::istreambuf_iterator<char>(in), {});
}

// The three ways in: from a file (the module's whole-file routine), and
// through a GdkPixbufLoader fed in small pieces or in one piece, which must
// find the module by itself.
enum class Way { kFile, kPieces, kWhole };
const Way kWays[] = {Way::kFile, Way::kPieces, Way::kWhole};
const char* WayName(Way way) { return way == Way::kFile ? "file" : way == Way::kPieces ? "pieces" : "whole"; }

// Null with the error set, or the pixbuf (a new reference).
GdkPixbuf* Load(Way way, const fs::path& path, GError** error, const char* forceType = nullptr) {
    if (way == Way::kFile) return gdk_pixbuf_new_from_file(path.c_str(), error);
    GdkPixbufLoader* loader = forceType ? gdk_pixbuf_loader_new_with_type(forceType, error) : gdk_pixbuf_loader_new();
    if (loader == nullptr) return nullptr;
    const pspw::Bytes bytes = ReadFile(path);
    const size_t piece = way == Way::kPieces ? 7 : std::max<size_t>(bytes.size(), 1);
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += piece) {
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), error);
    }
    // Closing is needed even after a failed write; its error then adds nothing.
    ok = gdk_pixbuf_loader_close(loader, ok ? error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    if (ok && pixbuf == nullptr) g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no pixbuf");
    g_object_unref(loader);
    return pixbuf;
}

// Every way gives `expected`; false (with failures recorded) otherwise.
void ExpectEveryWayGives(const fs::path& path, const Picture& expected) {
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        GError* error = nullptr;
        GdkPixbuf* pixbuf = Load(way, path, &error);
        if (pixbuf == nullptr) {
            ADD_FAILURE() << "not loaded: " << (error ? error->message : "no error given");
            g_clear_error(&error);
            continue;
        }
        EXPECT_EQ(FromPixbuf(pixbuf), expected);
        g_object_unref(pixbuf);
    }
}

// Every way fails with an error of its own, whatever the file holds.
void ExpectEveryWayFails(const fs::path& path, const char* forceType) {
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        GError* error = nullptr;
        GdkPixbuf* pixbuf = Load(way, path, &error, way == Way::kFile ? nullptr : forceType);
        EXPECT_EQ(pixbuf, nullptr);
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        EXPECT_TRUE(error != nullptr && error->domain == GDK_PIXBUF_ERROR && error->message[0] != '\0');
        g_clear_error(&error);
    }
}

class GdkLoader : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(testing::TempDir()) /
               ("pspgdk-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path Write(const std::string& name, const pspw::Bytes& bytes) {
        fs::path path = dir_ / name;
        WriteFile(path, bytes);
        return path;
    }
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Writer-made pictures of every delivered form.  Each is one opaque layer
// over the whole canvas, so the delivered colours are the written ones.

struct Fixture {
    const char* name;
    pspw::Document doc;
    Picture expected;
};

pspw::Bytes Indices(int w, int h, const std::function<int(int, int)>& index) {
    pspw::Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>(index(x, y)));
    return out;
}

Fixture ColourFixture() {
    auto colour = [](int x, int y) {
        return Rgb{uint8_t(40 * x + 3), uint8_t(70 * y + 11), uint8_t(255 - 30 * x - 20 * y)};
    };
    Picture p = Paint(5, 3, colour);
    return {"colour-24", pspw::SingleLayerDocument(5, 3, 24, pspw::RgbChannels(5, 3, p.rgb), pspw::kCompressionRle),
            p};
}

// A palette of `bits` whose entry i is colour(i), and indices index(x, y).
Fixture PaletteFixture(const char* name, int bits, int w, int h, const std::function<Rgb(int)>& colour,
                       const std::function<int(int, int)>& index, uint16_t compression) {
    pspw::Bytes indices = Indices(w, h, index);
    pspw::Channel channel = bits == 8 ? pspw::ByteChannel(w, h, indices) : pspw::PackedChannel(w, h, bits, indices);
    pspw::Document doc = pspw::SingleLayerDocument(w, h, static_cast<uint16_t>(bits), {channel}, compression);
    for (int i = 0; i < (1 << bits); ++i) {
        Rgb c = colour(i);
        doc.palette.push_back({c.b, c.g, c.r, 0});
    }
    return {name, doc, Paint(w, h, [&](int x, int y) { return colour(index(x, y)); })};
}

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> all;
    all.push_back(ColourFixture());
    all.push_back(PaletteFixture(
        "palette-8", 8, 4, 3, [](int i) { return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)}; },
        [](int x, int y) { return (x + 4 * y) * 17 % 256; }, pspw::kCompressionNone));
    // Odd widths put pixels in the last, partly used byte of a packed row.
    all.push_back(PaletteFixture(
        "palette-4", 4, 7, 2, [](int i) { return Rgb{uint8_t(i * 16), uint8_t(100 + i), uint8_t(250 - i * 10)}; },
        [](int x, int y) { return (x + 3 * y) % 16; }, pspw::kCompressionRle));
    all.push_back(PaletteFixture(
        "palette-1", 1, 9, 2, [](int i) { return i ? Rgb{200, 100, 50} : Rgb{10, 20, 30}; },
        [](int x, int y) { return (x + y) % 2; }, pspw::kCompressionLz77));
    Fixture grey = PaletteFixture(
        "grey-8", 8, 6, 2, [](int i) { return Rgb{uint8_t(i), uint8_t(i), uint8_t(i)}; },
        [](int x, int y) { return 40 * x + 7 * y; }, pspw::kCompressionLz77);
    grey.doc.greyscale = 1;
    all.push_back(grey);
    return all;
}

TEST_F(GdkLoader, WriterPicturesGiveTheirColoursAndMatchPsp2png) {
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        const fs::path psp = Write(std::string(fixture.name) + ".psp", pspw::WritePsp(fixture.doc));
        Picture converted;
        ASSERT_TRUE(Psp2png(psp, dir_ / (std::string(fixture.name) + ".png"), &converted));
        EXPECT_EQ(converted, fixture.expected);
        ExpectEveryWayGives(psp, fixture.expected);
    }
}

// The mean of each box of source pixels that falls into one pixel of a
// picture of w x h: source column x goes to column x * w / width (rounded
// down), rows likewise, and the mean is rounded to the nearest level.
Picture BoxMean(const Picture& full, int w, int h) {
    Picture out{w, h, std::vector<uint8_t>(size_t(w) * h * 3, 0)};
    std::vector<uint64_t> sum(size_t(w) * h * 3, 0), count(size_t(w) * h, 0);
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x) {
            const size_t o = size_t(int64_t(y) * h / full.height) * w + size_t(int64_t(x) * w / full.width);
            count[o] += 1;
            for (int c = 0; c < 3; ++c) sum[3 * o + c] += full.rgb[(size_t(y) * full.width + x) * 3 + c];
        }
    for (size_t o = 0; o < count.size(); ++o)
        for (int c = 0; c < 3; ++c) out.rgb[3 * o + c] = uint8_t((sum[3 * o + c] + count[o] / 2) / count[o]);
    return out;
}

// A smaller size asked for, by a file load at a scale and by a loader given
// a size: the module makes the picture at that size itself, each pixel the
// mean of the pixels it stands for, at every depth.  A larger size is left
// to gdk-pixbuf.
TEST_F(GdkLoader, ASmallerSizeIsTheMeanOfThePixelsItStandsFor) {
    std::vector<Fixture> fixtures = Fixtures();
    const Picture varied = Paint(37, 23, [](int x, int y) {
        return Rgb{uint8_t(x * 7 + y), uint8_t(255 - y * 11), uint8_t((x * y * 13) % 256)};
    });
    Fixture large{"varied-24", pspw::SingleLayerDocument(37, 23, 24, pspw::RgbChannels(37, 23, varied.rgb)), varied};
    fixtures.push_back(large);
    // 1 bit, wide enough that whole bytes of pixels fall into one column.
    fixtures.push_back(PaletteFixture(
        "palette-1-wide", 1, 203, 5, [](int i) { return i ? Rgb{250, 140, 3} : Rgb{7, 20, 90}; },
        [](int x, int y) { return (x * x + y * 3) % 7 < 3; }, pspw::kCompressionRle));
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const fs::path psp = Write(std::string(fixture.name) + "-scaled.psp", pspw::WritePsp(fixture.doc));
        const bool wide = fixture.expected.width > 100;
        const int w = wide ? 7 : std::max(1, fixture.expected.width * 2 / 5);
        const int h = wide ? 3 : std::max(1, fixture.expected.height / 2);
        const Picture expected = BoxMean(fixture.expected, w, h);
        GError* error = nullptr;
        GdkPixbuf* byFile = gdk_pixbuf_new_from_file_at_scale(psp.c_str(), w, h, FALSE, &error);
        ASSERT_NE(byFile, nullptr) << (error ? error->message : "");
        EXPECT_EQ(FromPixbuf(byFile), expected);
        g_object_unref(byFile);

        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_set_size(loader, w, h);
        const pspw::Bytes bytes = ReadFile(psp);
        for (size_t at = 0; at < bytes.size(); at += 5) {
            ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min<size_t>(5, bytes.size() - at),
                                                &error));
        }
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error)) << (error ? error->message : "");
        GdkPixbuf* byLoader = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(byLoader, nullptr);
        EXPECT_EQ(FromPixbuf(byLoader), expected);
        g_object_unref(loader);

        // Twice the size: gdk-pixbuf scales the full picture up itself.
        GdkPixbuf* larger = gdk_pixbuf_new_from_file_at_scale(psp.c_str(), fixture.expected.width * 2,
                                                              fixture.expected.height * 2, FALSE, &error);
        ASSERT_NE(larger, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gdk_pixbuf_get_width(larger), fixture.expected.width * 2);
        g_object_unref(larger);
    }
}

// A smaller picture of a partly transparent one: alpha is the mean alpha,
// and colour the mean of the colours weighted by their alpha, so that the
// transparent part does not darken the rest.
TEST_F(GdkLoader, ASmallerTransparentPictureWeighsColoursByTheirAlpha) {
    pspw::Document doc;
    doc.width = 4;
    doc.height = 2;
    pspw::Layer left = pspw::MakeLayer({0, 0, 2, 2});
    left.channels = pspw::RgbChannels(2, 2, Paint(2, 2, [](int, int) { return Rgb{200, 100, 40}; }).rgb);
    left.channels.push_back(pspw::ByteChannel(2, 2, {255, 255, 255, 255}, pspw::kBitmapTransparency));
    doc.layers = {left};
    const fs::path psp = Write("half.psp", pspw::WritePsp(doc));
    GError* error = nullptr;
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_scale(psp.c_str(), 1, 1, FALSE, &error);
    ASSERT_NE(small, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(small));
    const guchar* p = gdk_pixbuf_read_pixels(small);
    // Four of the eight pixels are opaque, four transparent: (4 * 255 + 4) / 8.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{200, 100, 40, 128}));
    g_object_unref(small);
}

// Layers that are blended, placed and partly transparent: psp2png is the
// reference for the composite.
TEST_F(GdkLoader, CompositedPictureMatchesPsp2png) {
    pspw::Document doc;
    doc.width = 6;
    doc.height = 4;
    doc.compression = pspw::kCompressionRle;
    pspw::Layer bottom = pspw::MakeLayer({0, 0, 5, 4});
    bottom.channels =
        pspw::RgbChannels(5, 4, Paint(5, 4, [](int x, int y) { return Rgb{uint8_t(50 * x), uint8_t(60 * y), 90}; }).rgb);
    pspw::Layer top = pspw::MakeLayer({2, 1, 6, 3});
    top.channels = pspw::RgbChannels(4, 2, Paint(4, 2, [](int x, int) { return Rgb{250, uint8_t(30 * x), 5}; }).rgb);
    top.channels.push_back(pspw::ByteChannel(4, 2, Indices(4, 2, [](int x, int y) { return 255 - 60 * x - 20 * y; }),
                                             pspw::kBitmapTransparency));
    top.opacity = 170;
    doc.layers = {bottom, top};
    const fs::path psp = Write("layers.psp", pspw::WritePsp(doc));
    Picture converted;
    ASSERT_TRUE(Psp2png(psp, dir_ / "layers.png", &converted));
    ExpectEveryWayGives(psp, converted);

    // The last column only the top layer covers, in its middle rows: above
    // and below it the picture is transparent, and within it the
    // transparency is the top layer's scaled by its opacity.
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(psp.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    auto alphaAt = [&](int x, int y) { return pixels[y * stride + 4 * x + 3]; };
    EXPECT_EQ(alphaAt(5, 0), 0);
    EXPECT_EQ(alphaAt(5, 3), 0);
    EXPECT_EQ(alphaAt(5, 1), (170 * (255 - 60 * 3) + 128) / 255);
    EXPECT_EQ(alphaAt(0, 0), 255);
    g_object_unref(pixbuf);
}

// The bundled sample and the real files: where psp2png converts one, the
// module gives the same pixels; where it cannot, the module gives an error.
TEST_F(GdkLoader, RealFilesMatchPsp2png) {
    std::vector<fs::path> files = {fs::path(PSP_SOURCE_DIR) / "samples" / "sample.psp"};
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(PSP_CORPUS_DIR, missing)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".psp" || ext == ".pspimage")) files.push_back(entry.path());
    }
    if (files.size() == 1) {
        // Only the bundled sample: under CI the real files must be there.
        if (std::getenv("CI") != nullptr) ADD_FAILURE() << "CI is set and there is no corpus at " << PSP_CORPUS_DIR;
        else std::printf("no corpus at %s: the bundled sample alone is compared\n", PSP_CORPUS_DIR);
    }
    std::sort(files.begin() + 1, files.end());
    int index = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        Picture converted;
        if (Psp2png(file, dir_ / (std::to_string(index++) + ".png"), &converted)) {
            ExpectEveryWayGives(file, converted);
        } else {
            ExpectEveryWayFails(file, "psp");
        }
    }
}

TEST_F(GdkLoader, FilesAreRecognisedByNameAndBySignature) {
    const pspw::Bytes bytes = pspw::WritePsp(ColourFixture().doc);
    for (const char* name : {"a.psp", "b.PSP", "c.pspimage", "no-extension", "wrong.txt"}) {
        SCOPED_TRACE(name);
        const fs::path path = Write(name, bytes);
        int width = 0, height = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
        ASSERT_NE(format, nullptr);
        gchar* formatName = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(formatName, "psp");
        g_free(formatName);
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 3);
    }

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-psp", &error);
    ASSERT_NE(loader, nullptr) << (error ? error->message : "");
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    gchar** extensions = gdk_pixbuf_format_get_extensions(format);
    ASSERT_NE(extensions, nullptr);
    EXPECT_TRUE(g_strv_contains(extensions, "psp"));
    EXPECT_TRUE(g_strv_contains(extensions, "pspimage"));
    g_strfreev(extensions);
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
}

TEST_F(GdkLoader, BrokenInputsGiveAnError) {
    const pspw::Bytes good = pspw::WritePsp(ColourFixture().doc);
    auto cut = [&](size_t size) { return pspw::Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    pspw::Bytes wrongVersion = good;
    wrongVersion[32] = 2;  // version 2.0: the 16-bit major and minor follow the signature
    wrongVersion[33] = 0;
    wrongVersion[34] = 0;
    wrongVersion[35] = 0;
    pspw::Bytes notPsp(300, 'x');
    const char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    pspw::Bytes png(kPngStart, kPngStart + sizeof kPngStart - 1);
    png.resize(200, 0);
    struct Case {
        const char* name;
        pspw::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"not-psp", notPsp},
        {"png", png},
        {"signature-only", cut(32)},
        {"header-only", cut(pspw::kFileHeaderSize)},
        {"half", cut(good.size() / 2)},
        {"one-byte-short", cut(good.size() - 1)},
        {"wrong-version", wrongVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEveryWayFails(Write(std::string(c.name) + ".psp", c.bytes), "psp");
    }
}

TEST_F(GdkLoader, ErrorsNameTheCause) {
    const pspw::Bytes good = pspw::WritePsp(ColourFixture().doc);
    const fs::path psp = Write("cut.psp", pspw::Bytes(good.begin(), good.begin() + good.size() / 2));
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        GError* error = nullptr;
        EXPECT_EQ(Load(way, psp, &error, way == Way::kFile ? nullptr : "psp"), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE)) << error->message;
        EXPECT_NE(std::string(error->message).find("truncated"), std::string::npos) << error->message;
        g_clear_error(&error);
    }
}

// ---------------------------------------------------------------------------
// The thumbnailer entry's program, run as a file manager runs it.

class GdkThumbnailer : public GdkLoader {
protected:
    void SetUp() override {
        if (access(PSP_GDK_THUMBNAILER, X_OK) != 0) GTEST_SKIP() << "no " << PSP_GDK_THUMBNAILER;
        GdkLoader::SetUp();
    }
    int Thumbnail(const fs::path& in, const fs::path& out, int size) {
        return RunCommand(ToolEnvironment() + Quoted(PSP_GDK_THUMBNAILER) + " -s " + std::to_string(size) + " " + Quoted(in) +
                   " " + Quoted(out));
    }
};

// One colour all over: scaling it by any filter leaves that colour.
constexpr Rgb kFlat{30, 140, 220};

pspw::Bytes FlatPicture(int w, int h) {
    return pspw::WritePsp(pspw::SingleLayerDocument(
        w, h, 24, pspw::RgbChannels(w, h, Paint(w, h, [](int, int) { return kFlat; }).rgb), pspw::kCompressionRle));
}

void ExpectFlat(const Picture& thumb) {
    EXPECT_EQ(thumb, Paint(thumb.width, thumb.height, [](int, int) { return kFlat; }));
}

TEST_F(GdkThumbnailer, ScalesDownKeepingTheAspect) {
    const fs::path psp = Write("wide.psp", FlatPicture(300, 200));
    ASSERT_EQ(Thumbnail(psp, dir_ / "wide.png", 128), 0);
    Picture thumb;
    ASSERT_TRUE(ReadPng(dir_ / "wide.png", &thumb));
    EXPECT_EQ(thumb.width, 128);
    EXPECT_NEAR(thumb.height, 128 * 200 / 300.0, 1.0);
    ExpectFlat(thumb);

    const fs::path sample = fs::path(PSP_SOURCE_DIR) / "samples" / "sample.psp";
    ASSERT_EQ(Thumbnail(sample, dir_ / "sample.png", 128), 0);
    ASSERT_TRUE(ReadPng(dir_ / "sample.png", &thumb));
    EXPECT_EQ(thumb.width, 128);
    EXPECT_EQ(thumb.height, 80);  // 320 x 200
}

TEST_F(GdkThumbnailer, BrokenFileMakesNoThumbnail) {
    const pspw::Bytes good = pspw::WritePsp(ColourFixture().doc);
    const fs::path psp = Write("cut.psp", pspw::Bytes(good.begin(), good.begin() + 40));
    EXPECT_NE(Thumbnail(psp, dir_ / "cut.png", 128), 0);
    EXPECT_FALSE(fs::exists(dir_ / "cut.png"));
}

// ---------------------------------------------------------------------------
// What `cmake --install` lays out, staged into a folder of its own: the
// installed module must find the installed library by its place relative to
// it, and read files through it.

TEST_F(GdkThumbnailer, StagedInstallationThumbnails) {
    const fs::path stage = dir_ / "stage";
    ASSERT_EQ(RunCommand("env DESTDIR=" + Quoted(stage) + " " + Quoted(PSP_CMAKE_COMMAND) + " --install " +
                         Quoted(PSP_BINARY_DIR) + " >/dev/null"),
              0);
    const fs::path module = fs::path(stage.string() + PSP_GDK_INSTALLED_MODULE);
    const fs::path library = fs::path(stage.string() + PSP_GDK_INSTALLED_LIBRARY);
    ASSERT_TRUE(fs::exists(module)) << module;
    ASSERT_TRUE(fs::exists(library)) << library;
    ASSERT_TRUE(fs::exists(fs::path(stage.string() + PSP_GDK_INSTALLED_DATA_DIR) / "mime" / "packages" / "pspfilter.xml"));
    ASSERT_TRUE(fs::exists(fs::path(stage.string() + PSP_GDK_INSTALLED_DATA_DIR) / "thumbnailers" / "pspfilter.thumbnailer"));

    const fs::path cache = dir_ / "staged.cache";
    ASSERT_EQ(RunCommand(ToolEnvironment() + Quoted(PSP_GDK_QUERY_LOADERS) + " " + Quoted(module) + " >" + Quoted(cache)), 0);
    const fs::path psp = Write("a.psp", FlatPicture(40, 30));
    ASSERT_EQ(RunCommand("env GDK_PIXBUF_MODULE_FILE=" + Quoted(cache) + " " + ToolEnvironment() + Quoted(PSP_GDK_THUMBNAILER) + " -s 20 " + Quoted(psp) + " " +
                         Quoted(dir_ / "a.png")),
              0);
    Picture thumb;
    ASSERT_TRUE(ReadPng(dir_ / "a.png", &thumb));
    EXPECT_EQ(thumb.width, 20);
    EXPECT_EQ(thumb.height, 15);
    ExpectFlat(thumb);
}

}  // namespace
