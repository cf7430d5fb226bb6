// The library's pixels: RGBA against the compositing rules, RGB against the
// filter's own bytes, palette and grey documents in their own form, and the
// same picture whichever way the document is opened.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/decode/decode_support.h"
#include "tests/decode/layered_document.h"
#include "tests/support/corpus_files.h"
#include "tests/support/filter_drive.h"
#include "tools/writer/later_writer.h"
#include "tools/writer/psp_writer.h"

namespace {

using decode_test::Layered;
using decode_test::Bytes;
using decode_test::Opened;
using decode_test::OverWhite;

// The filter's delivered rows (blue, green, red, padded) as packed RGB.
Bytes FilterRgb(const Bytes& file, uint32_t* width, uint32_t* height) {
    // A status other than 0 means the filter refused the file, so callers pass files it is
    // expected to accept.
    DriveOutcome out = DriveFilter(file);
    EXPECT_EQ(out.sectionStatus, 0);
    *width = out.image.header.width;
    *height = out.image.rowsKept;
    Bytes rgb;
    const uint32_t bits = out.image.header.bitDepth;
    for (uint32_t y = 0; y < out.image.rowsKept; ++y) {
        const uint8_t* row = out.image.Row(y);
        for (uint32_t x = 0; x < *width; ++x) {
            if (bits == 24) {
                // Blue comes first in a row, so the three bytes are taken backwards. Walking by x
                // leaves the padding at the row's end out of the result.
                rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
                continue;
            }
            // The leftmost pixel sits in the highest bits. A 4-bit byte of 0xA3 gives index 10 for
            // the even pixel and 3 for the odd one, and at one bit pixel 0 is bit 7. A depth other
            // than 24, 8 or 4 is read as one bit.
            uint32_t index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                             : (row[x / 8] >> (7 - x % 8)) & 1;
            const PaletteColour& c = out.image.palette[index];
            rgb.insert(rgb.end(), {c.red, c.green, c.blue});
        }
    }
    return rgb;
}

// RGB8 is the filter's picture, and RGBA flattened over white by the rule
// gives it too.
void ExpectFilterPicture(const Bytes& file) {
    uint32_t width = 0;
    uint32_t height = 0;
    const Bytes filter = FilterRgb(file, &width, &height);
    Opened doc(file);
    ASSERT_EQ(doc.status, PSPDECODE_OK) << doc.error.message;
    const pspdecode_info info = doc.Info();
    // The sizes are asserted before the bytes are compared, so a wrong size is reported as such
    // and not as a long run of differing pixels.
    ASSERT_EQ(info.picture_width, width);
    ASSERT_EQ(info.picture_height, height);
    EXPECT_EQ(doc.Render(PSPDECODE_FORMAT_RGB8), filter);
    const Bytes rgba = doc.Render(PSPDECODE_FORMAT_RGBA8);
    Bytes flattened;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // For 24 bits, a value of 200 with alpha 128 gives 128 * 200 + 255 * 127 = 57985, and P
        // makes that 227. The other depths keep the colour as it is and drop the alpha.
        for (int k = 0; k < 3; ++k) {
            // Grey and palette documents are delivered unflattened.
            flattened.push_back(info.bit_depth == 24 ? OverWhite(rgba[i + k], rgba[i + 3]) : rgba[i + k]);
        }
    }
    EXPECT_EQ(flattened, filter);
}

TEST(DecodeRgba, LayeredDocumentsGiveTheCompositeAndItsTransparency) {
    const Layered layered;
    // One expected picture serves all five framings below, so version and compression must not
    // change a single byte of the RGBA result.
    const Bytes expected = layered.Expected();
    // Spot values of the rules, so that the model itself is checked: a pixel
    // no layer covers is transparent black, one the bottom layer covers fully
    // keeps its colour.
    ASSERT_EQ(Bytes(expected.end() - 4, expected.end()), (Bytes{0, 0, 0, 0}));
    ASSERT_EQ(Bytes(expected.begin(), expected.begin() + 4), (Bytes{200, 10, 20, 255}));
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"3.0 uncompressed", layered.MainFraming(pspw::kCompressionNone)},
        {"3.0 run-length", layered.MainFraming(pspw::kCompressionRle)},
        {"3.0 LZ77", layered.MainFraming(pspw::kCompressionLz77)},
        {"5.0", layered.LaterFraming(5)},
        {"8.0", layered.LaterFraming(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened doc(c.file);
        ASSERT_EQ(doc.status, PSPDECODE_OK) << doc.error.message;
        const pspdecode_info info = doc.Info();
        EXPECT_EQ(info.picture_width, 4u);
        EXPECT_EQ(info.picture_height, 3u);
        EXPECT_EQ(info.has_transparency, 1);
        EXPECT_EQ(doc.Render(PSPDECODE_FORMAT_RGBA8), expected);
        // The comparison above checks against the model. This one checks the same file against the
        // filter, so an error shared by model and library would still show.
        ExpectFilterPicture(c.file);
    }
}

TEST(DecodeRgb, EverySampleAndCorpusFileGivesTheFiltersPicture) {
    // The sample is put in first, so a list of one means the corpus folders gave nothing. That is
    // a failure where CI is set, and elsewhere the test goes on with the sample alone.
    std::vector<std::string> files = {std::string(PSP_SOURCE_DIR) + "/samples/sample.psp"};
    for (const char* folder : {"/v3", "/later-versions", "/later-versions-more"}) {
        for (const std::string& f : CorpusFiles(std::string(PSP_CORPUS_DIR) + folder, ".psp")) files.push_back(f);
        for (const std::string& f : CorpusFiles(std::string(PSP_CORPUS_DIR) + folder, ".pspimage")) files.push_back(f);
    }
    if (files.size() == 1 && std::getenv("CI") != nullptr) FAIL() << "the corpus is missing";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Library and filter must agree both ways: a file refused here must not open, and an
        // accepted one has to open and give the same picture.
        if (DriveFilter(file).sectionStatus != 0) {
            // Files the filter refuses are refused here too, with a reason.
            Opened doc(file);
            EXPECT_NE(doc.status, PSPDECODE_OK);
            EXPECT_NE(doc.error.message[0], '\0');
            continue;
        }
        ExpectFilterPicture(file);
    }
}

TEST(DecodeNative, PaletteAndGreyDocumentsComeAsIndicesAndTheirPalette) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint8_t grey;
    };
    for (const Case& c : {Case{"1-bit palette", 1, 0}, Case{"4-bit palette", 4, 0}, Case{"8-bit palette", 8, 0},
                          Case{"8-bit grey", 8, 1}}) {
        SCOPED_TRACE(c.name);
        // Five pixels do not fill whole bytes at one or four bits, so each packed row ends in a
        // partly used byte.
        const int w = 5;
        const int h = 2;
        const uint32_t entries = 1u << c.bits;
        Bytes indices;
        // For 16 entries the indices start 3, 10, 1, 8, 15, and for two entries they alternate 1,
        // 0. The remainder keeps each index inside the palette.
        for (int i = 0; i < w * h; ++i) indices.push_back(static_cast<uint8_t>((i * 7 + 3) % entries));
        std::vector<pspw::Channel> channels = {c.bits == 8 ? pspw::ByteChannel(w, h, indices)
                                                           : pspw::PackedChannel(w, h, c.bits, indices)};
        pspw::Document doc = pspw::SingleLayerDocument(w, h, c.bits, channels);
        doc.greyscale = c.grey;
        if (c.grey != 0) {
            doc.palette = pspw::GreyPalette(256);
        } else {
            for (uint32_t i = 0; i < entries; ++i) {
                // Red wraps in a byte, so entry 100 gets 300 - 256 = 44. Green, 255 - i, differs
                // for each of up to 256 entries, so a mixed-up index shows in the colour.
                doc.palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A), 0});
            }
        }
        const Bytes file = pspw::WritePsp(doc);
        Opened d(file);
        ASSERT_EQ(d.status, PSPDECODE_OK) << d.error.message;
        const pspdecode_info info = d.Info();
        EXPECT_EQ(info.native_indexed, 1);
        EXPECT_EQ(info.bit_depth, c.bits);
        EXPECT_EQ(info.palette_entries, entries);
        // Native pixels come as one index per byte at each depth, although the file packs the
        // 1-bit and 4-bit ones.
        EXPECT_EQ(d.Render(PSPDECODE_FORMAT_NATIVE), indices);
        Bytes palette(3 * entries);
        uint32_t count = 0;
        // Room is given in entries, not bytes, and each entry fills three bytes in the order red,
        // green, blue.
        ASSERT_EQ(pspdecode_get_palette(d.ctx, palette.data(), entries, &count), PSPDECODE_OK);
        EXPECT_EQ(count, entries);
        const Bytes rgba = d.Render(PSPDECODE_FORMAT_RGBA8);
        for (int i = 0; i < w * h; ++i) {
            const pspw::PaletteEntry& e = doc.palette[indices[i]];
            EXPECT_EQ(Bytes(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4), (Bytes{e.red, e.green, e.blue, 255}));
            EXPECT_EQ(Bytes(palette.begin() + 3 * indices[i], palette.begin() + 3 * indices[i] + 3),
                      (Bytes{e.red, e.green, e.blue}));
        }
        ExpectFilterPicture(file);
    }
}

// A source read through the program's routines, counting what it was asked.
struct Source {
    // Borrowed, not owned: the file's bytes must outlive the source and any context reading
    // through it.
    const Bytes* bytes;
    uint64_t at = 0;
    int reads = 0;
    int seeks = 0;
};

int SourceRead(void* user, void* buffer, size_t count, size_t* got) {
    auto* s = static_cast<Source*>(user);
    // The comparison comes before the subtraction because the values are unsigned and would wrap.
    // With 100 bytes and the position at 90, a request for 64 gives 10. At the end it gives 0, and
    // the return value still says success.
    const size_t n = std::min<size_t>(count, s->at < s->bytes->size() ? s->bytes->size() - s->at : 0);
    std::memcpy(buffer, s->bytes->data() + s->at, n);
    s->at += n;
    *got = n;
    ++s->reads;
    return 0;
}

int SourceSeek(void* user, uint64_t position) {
    auto* s = static_cast<Source*>(user);
    // A seek to the very end is allowed, and the next read then gives nothing. Beyond the end the
    // call fails and leaves the position and the count untouched.
    if (position > s->bytes->size()) return 1;
    s->at = position;
    ++s->seeks;
    return 0;
}

// What one call of the row callback reported, kept so the order can be checked once rendering is
// over.
struct Band {
    uint32_t first;
    uint32_t count;
};

TEST(DecodeOpen, PathMemoryAndRoutinesGiveTheSamePicture) {
    const Bytes file = Layered().LaterFraming(7);
    const std::string path = testing::TempDir() + "decode_open_test.psp";
    {
        // The inner scope closes the stream, so all bytes are in the file before the library opens
        // the path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const Bytes expected = Opened(file).Render(PSPDECODE_FORMAT_RGBA8);
    // The temporary document is closed at the end of this statement, before the file is removed.
    EXPECT_EQ(Opened(path).Render(PSPDECODE_FORMAT_RGBA8), expected);
    std::remove(path.c_str());

    Source source{&file};
    const pspdecode_io io{SourceRead, SourceSeek, file.size()};
    pspdecode_ctx* ctx = nullptr;
    ASSERT_EQ(pspdecode_open_io(&io, &source, nullptr, &ctx, nullptr), PSPDECODE_OK);
    EXPECT_GT(source.reads, 0);
    EXPECT_GT(source.seeks, 0);
    size_t size = 0;
    ASSERT_EQ(pspdecode_image_size(ctx, PSPDECODE_FORMAT_RGBA8, &size), PSPDECODE_OK);
    Bytes pixels(size);
    ASSERT_EQ(pspdecode_render(ctx, PSPDECODE_FORMAT_RGBA8, pixels.data(), size), PSPDECODE_OK);
    EXPECT_EQ(pixels, expected);
    // A buffer one byte short is refused, and nothing is written.
    Bytes shortBuffer(size - 1, 0xEE);
    EXPECT_EQ(pspdecode_render(ctx, PSPDECODE_FORMAT_RGBA8, shortBuffer.data(), shortBuffer.size()),
              PSPDECODE_ERROR_ARGUMENT);
    EXPECT_EQ(shortBuffer, Bytes(size - 1, 0xEE));
    pspdecode_close(ctx);

    // A routine that fails is named as the cause, not the file.
    Source failing{&file};
    // Only the read fails, with a code of 5 and nothing delivered. The seek is the working one, so
    // the error must come from the read's return value.
    const pspdecode_io broken{[](void*, void*, size_t, size_t* got) {
                                  *got = 0;
                                  return 5;
                              },
                              SourceSeek, file.size()};
    pspdecode_error error{};
    EXPECT_EQ(pspdecode_open_io(&broken, &failing, nullptr, &ctx, &error), PSPDECODE_ERROR_IO);
    // ctx still held the context closed above, so this shows that a failed open resets the pointer
    // instead of leaving the stale one.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(std::string(error.message).find("read or seek routine"), std::string::npos) << error.message;
}

TEST(DecodeRows, BandsArriveInOrderCoverEveryRowOnceAndCanBeStopped) {
    // Tall enough for several bands.
    const int w = 300;
    const int h = 700;
    Bytes rgb;
    // Both y and x ^ y wrap in a byte, and the alpha below repeats with them, so row 256 has the
    // same bytes as row 0. The pixels alone cannot tell those rows apart, which is why the bands'
    // first rows are checked as well.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
    auto channels = pspw::RgbChannels(w, h, rgb);
    Bytes alpha(static_cast<size_t>(w) * h);
    // As 13 is odd, the products run through all 256 byte values, among them 0 for uncovered
    // pixels and 255 for full cover.
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(i * 13);
    channels.push_back(pspw::ByteChannel(w, h, alpha, pspw::kBitmapTransparency));
    const Bytes file = pspw::WritePsp(pspw::SingleLayerDocument(w, h, 24, channels, pspw::kCompressionRle));
    Opened doc(file);
    ASSERT_EQ(doc.status, PSPDECODE_OK) << doc.error.message;
    for (int format : {PSPDECODE_FORMAT_RGBA8, PSPDECODE_FORMAT_RGB8}) {
        SCOPED_TRACE(format);
        const Bytes whole = doc.Render(format);
        struct Seen {
            std::vector<Band> bands;
            Bytes pixels;
        } seen;
        // The lambda captures nothing, so it can be passed as a plain C callback, and its state
        // travels through user. It copies count * stride bytes, so padding between rows would show
        // up as a difference from the whole picture.
        auto keep = [](void* user, uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) {
            auto* s = static_cast<Seen*>(user);
            s->bands.push_back({first, count});
            s->pixels.insert(s->pixels.end(), rows, rows + count * stride);
            return 0;
        };
        ASSERT_EQ(pspdecode_render_rows(doc.ctx, format, keep, &seen), PSPDECODE_OK);
        // With a single band the order check below would prove nothing.
        ASSERT_GT(seen.bands.size(), 2u);
        uint32_t next = 0;
        for (const Band& b : seen.bands) {
            // Each band has to start where the one before ended, which rules out gaps, overlaps
            // and swapped bands. The sum then has to reach all 700 rows.
            EXPECT_EQ(b.first, next);
            next += b.count;
        }
        EXPECT_EQ(next, static_cast<uint32_t>(h));
        EXPECT_EQ(seen.pixels, whole);
        int calls = 0;
        auto stop = [](void* user, uint32_t, uint32_t, const uint8_t*, size_t) {
            ++*static_cast<int*>(user);
            // A nonzero return asks the library to stop, and the count of 1 shows that no further
            // band was delivered after it.
            return 1;
        };
        EXPECT_EQ(pspdecode_render_rows(doc.ctx, format, stop, &calls), PSPDECODE_ERROR_STOPPED);
        EXPECT_EQ(calls, 1);
    }
    // Onto the transparent canvas a layer pixel comes whole wherever it
    // covers anything: the stored colour with its transparency as alpha, and
    // transparent black where it covers nothing.
    const Bytes rgba = doc.Render(PSPDECODE_FORMAT_RGBA8);
    // The step of 97 samples 2165 of the 210,000 pixels, and being odd it still meets each alpha
    // value. Pixel 97 lies in row 0 with alpha 97 * 13 = 1261, which is 237 in a byte, so {97, 0,
    // 97, 237} is expected.
    for (size_t i = 0; i < alpha.size(); i += 97) {
        const Bytes expected = alpha[i] == 0 ? Bytes{0, 0, 0, 0} : Bytes{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]};
        EXPECT_EQ(Bytes(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4), expected) << i;
    }
}

}  // namespace
