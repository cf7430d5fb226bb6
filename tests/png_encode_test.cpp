// The PNG encoder, read back by libpng (which checks every chunk's CRC and
// the compressed stream): every pixel form and bit depth, every filter,
// both ways of compressing, every compression step, and odd sizes.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/png_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What libpng read from one file. Only a file read through to its end chunk sets ok.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<png_color> palette;
    png_uint_32 physX = 0, physY = 0;
    // png_get_pHYs leaves its outputs alone when the chunk is absent, so -1 lasts only in that
    // case.
    int physUnit = -1;
    std::vector<Bytes> rows;  // as stored: packed samples, no expansion
};

// The read position libpng hands back to ReadFromMemory on each call. It borrows the file, which
// must outlive the decoding.
struct ReadCursor {
    const Bytes* file;
    size_t at;
};

// libpng expects exactly n bytes or an error. png_error does not return: it jumps to the setjmp in
// Decode, so the copy below is never reached with too few bytes left.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* c = static_cast<ReadCursor*>(png_get_io_ptr(png));
    if (c->at + n > c->file->size()) png_error(png, "read past the end");
    std::memcpy(out, c->file->data() + c->at, n);
    c->at += n;
}

// Passed as the warning handler, so warnings print nothing. Errors keep libpng's own handling,
// which ends in the jump back to Decode.
void Quiet(png_structp, png_const_charp) {}

// Reads a whole PNG from memory without asking libpng for any conversion, so palette indexes and
// packed samples come back as the file stores them.
Decoded Decode(const Bytes& file) {
    Decoded d;
    ReadCursor cursor{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Quiet);
    png_infop info = png_create_info_struct(png);
    std::vector<Bytes>* rows = &d.rows;
    // The first pass returns 0 and goes on. An error in any later libpng call lands here with
    // another value, and the picture is given back with ok false. The jump target must be set
    // before the first read.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d.ok = false;
        return d;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bitDepth = png_get_bit_depth(png, info);
    d.colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    // The palette pointer refers to memory held by libpng, so the entries are copied out before
    // the read structure is destroyed.
    if (png_get_PLTE(png, info, &palette, &count)) d.palette.assign(palette, palette + count);
    png_get_pHYs(png, info, &d.physX, &d.physY, &d.physUnit);
    // Without conversions this is the packed length: 7 pixels of 4 bits take 4 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows->assign(d.height, Bytes(rowBytes));
    for (Bytes& r : *rows) png_read_row(png, r.data(), nullptr);
    // Reads on to the end chunk, so damage after the last row still counts as a failure.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.ok = true;
    return d;
}

// Runs WritePng with a sink that accepts everything and appends each piece in the order it comes.
// Whatever was written is returned even when the encoder fails, so a caller that cares has to look
// at ok.
Bytes Encode(const PngPicture& p, const PngOptions& o, bool* ok = nullptr) {
    Bytes file;
    const bool written = WritePng(p, o, [&](const uint8_t* b, size_t n) {
        file.insert(file.end(), b, b + n);
        return true;
    });
    if (ok != nullptr) *ok = written;
    return file;
}

// A linear congruential generator whose state is the caller's h. Unsigned overflow is defined to
// wrap, so a seed gives the same bytes on each run. The top half is returned because the low bits
// of such a generator repeat after short periods.
uint32_t Noise(uint32_t& h) { return (h = h * 1103515245u + 12345u) >> 16; }

// Rows as the filter delivers them and the rows a PNG of them must hold.
struct Picture {
    PngPicture picture;
    std::vector<Bytes> delivered;
    std::vector<Bytes> expected;
};

// Builds a test picture together with the rows its PNG must hold. The row callback is left unset:
// the caller has to add it before encoding through WritePng.
Picture Make(PngPixels pixels, uint32_t bits, uint32_t width, uint32_t height, bool smooth) {
    Picture out;
    PngPicture& p = out.picture;
    p.width = width;
    p.height = height;
    p.pixels = pixels;
    p.bits = bits;
    const bool rgb = pixels == PngPixels::kRgbFromBgr;
    // Packed rows round up to whole bytes: 33 pixels of 1 bit take (33 + 7) / 8 = 5 bytes.
    const size_t rowBytes = rgb                              ? size_t(width) * 3
                            : pixels == PngPixels::kRgba ? size_t(width) * 4
                                                         : (size_t(width) * bits + 7) / 8;
    uint32_t h = width * 31 + height + bits;
    for (uint32_t y = 0; y < height; ++y) {
        // The 0xEE tail is left out of the expected rows, so an encoder that ran past the real row
        // length would not match.
        Bytes row(rowBytes + 3, 0xEE);  // the filter's rows run to a four-byte boundary
        for (size_t i = 0; i < rowBytes; ++i) {
            // The smooth form climbs by 2 every three bytes and by 3 every row, with 0 to 3 of
            // noise on top: byte 6 of row 2 is 4 + 6 plus the noise, so 10 to 13. Sums past 255
            // wrap in the cast. The other form is plain noise, which hardly compresses.
            row[i] = static_cast<uint8_t>(smooth ? (i / 3 * 2 + y * 3 + (Noise(h) & 3)) : Noise(h));
        }
        Bytes png(row.begin(), row.begin() + static_cast<ptrdiff_t>(rowBytes));
        if (rgb) {
            // Delivered pixels are blue, green, red and PNG stores red first, so the outer two
            // bytes of each pixel change places.
            for (size_t i = 0; i + 2 < rowBytes; i += 3) std::swap(png[i], png[i + 2]);
        }
        out.delivered.push_back(row);
        out.expected.push_back(png);
    }
    if (pixels == PngPixels::kPalette) {
        // The three channels differ within nearly every entry, so a swapped order shows: entry 3
        // is 3, 252, 21.
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            p.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
        }
    }
    return out;
}

// A row's bytes as a reader compares them: the padding bits of the last
// byte of a packed row carry nothing.
Bytes Meaningful(Bytes row, uint32_t width, uint32_t bits) {
    // Three pixels of 4 bits use 12 bits, so 4 bits of the last byte count: 0xFF00 >> 4 leaves
    // 0xF0 in the low byte as the mask. A remainder of 0 means the last byte is full and must not
    // be masked.
    const uint32_t used = (width * bits) % 8;
    if (bits < 8 && used != 0) row.back() = static_cast<uint8_t>(row.back() & (0xFF00 >> used));
    return row;
}

}  // namespace

// Crosses eight forms, five sizes, two textures, six filter settings and both ways of compressing,
// 960 files in all. libpng undoes the filtering, so the same expected rows serve for every
// setting.
TEST(PngEncode, EveryFormFilterAndWayReadsBackAsTheRows) {
    struct Form {
        const char* what;
        PngPixels pixels;
        uint32_t bits;
        int colourType;
    };
    const Form forms[] = {
        {"rgb", PngPixels::kRgbFromBgr, 8, PNG_COLOR_TYPE_RGB}, {"rgba", PngPixels::kRgba, 8, PNG_COLOR_TYPE_RGB_ALPHA},
        {"grey 8", PngPixels::kGrey, 8, PNG_COLOR_TYPE_GRAY},
        {"grey 4", PngPixels::kGrey, 4, PNG_COLOR_TYPE_GRAY},   {"grey 1", PngPixels::kGrey, 1, PNG_COLOR_TYPE_GRAY},
        {"palette 8", PngPixels::kPalette, 8, PNG_COLOR_TYPE_PALETTE},
        {"palette 4", PngPixels::kPalette, 4, PNG_COLOR_TYPE_PALETTE},
        {"palette 1", PngPixels::kPalette, 1, PNG_COLOR_TYPE_PALETTE},
    };
    // A single pixel has no neighbour to the left or above for the filters to use. The widths 3,
    // 7, 33 and 130 leave part of the last byte unused at 1 bit, and the odd ones do so at 4 bits
    // too.
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {33, 9}, {130, 70}};
    for (const Form& form : forms) {
        for (const auto& size : sizes) {
            for (bool smooth : {false, true}) {
                Picture pic = Make(form.pixels, form.bits, size[0], size[1], smooth);
                // The callback refers to pic and its delivered rows, so both have to stay in place
                // for as long as anything encodes from it.
                pic.picture.row = [&pic](uint32_t y) { return pic.delivered[y].data(); };
                // PNG numbers its row filters 0 to 4, so -1 is the one setting here that names
                // none of them.
                for (int filter = -1; filter <= 4; ++filter) {
                    for (bool bands : {false, true}) {
                        SCOPED_TRACE(std::string(form.what) + " " + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + (smooth ? " smooth" : " noise") + " filter " +
                                     std::to_string(filter) + (bands ? " bands" : " whole"));
                        PngOptions o;
                        o.filter = filter;
                        o.bandByBand = bands;
                        bool ok = false;
                        const Decoded d = Decode(Encode(pic.picture, o, &ok));
                        ASSERT_TRUE(ok);
                        ASSERT_TRUE(d.ok);
                        EXPECT_EQ(d.width, size[0]);
                        EXPECT_EQ(d.height, size[1]);
                        EXPECT_EQ(d.bitDepth, int(form.bits));
                        EXPECT_EQ(d.colourType, form.colourType);
                        EXPECT_EQ(d.palette.size(), pic.picture.palette.size());
                        // A size mismatch above does not stop the test, so the loop is bounded by
                        // both palettes. For forms without a palette both are empty and nothing is
                        // compared.
                        for (size_t i = 0; i < d.palette.size() && i < pic.picture.palette.size(); ++i) {
                            EXPECT_EQ(d.palette[i].red, pic.picture.palette[i][0]);
                            EXPECT_EQ(d.palette[i].green, pic.picture.palette[i][1]);
                            EXPECT_EQ(d.palette[i].blue, pic.picture.palette[i][2]);
                        }
                        ASSERT_EQ(d.rows.size(), pic.expected.size());
                        for (size_t y = 0; y < d.rows.size(); ++y) {
                            ASSERT_EQ(Meaningful(d.rows[y], size[0], form.bits),
                                      Meaningful(pic.expected[y], size[0], form.bits))
                                << "row " << y;
                        }
                    }
                }
            }
        }
    }
}

// Every compression step gives the same pixels, higher steps no larger
// files on a picture with something to find, and the physical size when
// there is one.
TEST(PngEncode, CompressionStepsAndPhysicalSize) {
    Picture pic = Make(PngPixels::kRgbFromBgr, 8, 300, 200, true);
    pic.picture.row = [&pic](uint32_t y) { return pic.delivered[y].data(); };
    // These are 300 and 100 pixels per inch. They differ so that swapped axes would be noticed.
    pic.picture.pixelsPerMetreX = 11811;
    pic.picture.pixelsPerMetreY = 3937;
    size_t stored = 0, fastest = 0, smallest = 0;
    for (int step = kPngFastestCompression; step <= kPngSmallestCompression; ++step) {
        for (bool bands : {false, true}) {
            SCOPED_TRACE(std::to_string(step) + (bands ? " bands" : " whole"));
            PngOptions o;
            o.compression = step;
            o.bandByBand = bands;
            const Bytes file = Encode(pic.picture, o);
            const Decoded d = Decode(file);
            ASSERT_TRUE(d.ok);
            // Samples of 8 bits leave no padding, so the rows can be compared without masking.
            EXPECT_EQ(d.rows, pic.expected);
            EXPECT_EQ(d.physX, 11811u);
            EXPECT_EQ(d.physY, 3937u);
            EXPECT_EQ(d.physUnit, PNG_RESOLUTION_METER);
            if (!bands && step == 0) stored = file.size();
            if (!bands && step == 1) fastest = file.size();
            if (!bands && step == 9) smallest = file.size();
        }
    }
    // The pixels alone are 180000 bytes, and stored data still carries a filter byte for each row
    // and the chunk framing, so this file must be larger than that.
    EXPECT_GT(stored, size_t(300 * 200 * 3));
    EXPECT_LT(fastest, stored / 2);
    EXPECT_LE(smallest, fastest);

    // Only one axis is cleared. The vertical value is still set, yet the chunk must go.
    pic.picture.pixelsPerMetreX = 0;
    const Decoded none = Decode(Encode(pic.picture, PngOptions{}));
    EXPECT_EQ(none.physUnit, -1);  // no pHYs chunk
}

// Starts from one valid 5 x 5 picture and spoils a single property in each case, so a refusal can
// only come from that property. Every failure must also leave a message.
TEST(PngEncode, RefusesWhatAPngCannotHoldAndStopsWhenTheSinkDoes) {
    Picture pic = Make(PngPixels::kPalette, 4, 5, 5, false);
    pic.picture.row = [&pic](uint32_t y) { return pic.delivered[y].data(); };
    struct Case {
        const char* what;
        PngPicture picture;
    };
    PngPicture empty = pic.picture;
    empty.height = 0;
    PngPicture depth = pic.picture;
    // The PNG format has a 2-bit palette form, but the encoder is expected to turn this depth
    // down.
    depth.bits = 2;
    PngPicture tooManyColours = pic.picture;
    // A 4-bit index reaches 16 entries, so 17 is the smallest palette that is too large.
    tooManyColours.palette.resize(17);
    PngPicture noPalette = pic.picture;
    noPalette.palette.clear();
    PngPicture noRows = pic.picture;
    noRows.row = nullptr;
    const Case cases[] = {{"empty", empty}, {"depth", depth}, {"too many colours", tooManyColours},
                          {"no palette", noPalette}, {"no rows", noRows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        size_t written = 0;
        EXPECT_FALSE(WritePng(c.picture, PngOptions{}, [&](const uint8_t*, size_t n) {
            written += n;
            return true;
        }, &error));
        EXPECT_FALSE(error.empty());
    }
    // Rows the header does not promise, or fewer than it does.
    for (bool bands : {false, true}) {
        PngOptions o;
        o.bandByBand = bands;
        auto ignore = [](const uint8_t*, size_t) { return true; };
        // Here the encoder is driven by hand in the order it needs: Begin, one Row for each line,
        // then Finish.
        PngEncoder extra;
        ASSERT_TRUE(extra.Begin(pic.picture, o, ignore));
        for (uint32_t y = 0; y < 5; ++y) EXPECT_TRUE(extra.Row(pic.delivered[y].data()));
        // The height is 5, so the sixth row is refused. The refusal sticks: Finish fails too,
        // though five good rows went in before.
        EXPECT_FALSE(extra.Row(pic.delivered[0].data()));
        EXPECT_FALSE(extra.Finish());
        EXPECT_FALSE(extra.error().empty());
        PngEncoder fewer;
        ASSERT_TRUE(fewer.Begin(pic.picture, o, ignore));
        EXPECT_TRUE(fewer.Row(pic.delivered[0].data()));
        // One row of five is no error while rows may still come, so the shortfall can only be
        // found here.
        EXPECT_FALSE(fewer.Finish());
        EXPECT_FALSE(fewer.error().empty());
    }
    for (bool bands : {false, true}) {
        PngOptions o;
        o.bandByBand = bands;
        int calls = 0;
        std::string error;
        // The sink accepts three calls and refuses the fourth. One more offer after that would
        // bring the count to 5.
        EXPECT_FALSE(WritePng(pic.picture, o, [&](const uint8_t*, size_t) { return ++calls < 4; }, &error));
        EXPECT_EQ(calls, 4);  // nothing more is offered once the sink refused
        EXPECT_FALSE(error.empty());
    }
}

// Bands compressed apart and joined: boundaries after every row, bands that
// do not divide the picture, a single band, rows longer than deflate's
// window, the stored and the smallest steps, one thread and many.  The
// join must not depend on how many threads did the work.
TEST(PngEncode, BandsJoinIntoOneStreamWhateverTheirSizeAndThreads) {
    struct Case {
        const char* what;
        PngPixels pixels;
        uint32_t bits, width, height, bandRows;
        int compression;
    };
    // Deflate looks back at most 32768 bytes: rows of 12000 pixels are 36000 bytes and rows of
    // 11001 are 33003, so neither can reach the row above. 29 rows in bands of 5 leave a last band
    // of 4, and 100 rows a band is more than the 6 there are.
    const Case cases[] = {
        {"a row a band", PngPixels::kRgbFromBgr, 8, 41, 23, 1, 4},
        {"odd bands", PngPixels::kRgba, 8, 37, 29, 5, 1},
        {"one band", PngPixels::kRgbFromBgr, 8, 19, 7, 7, 4},
        {"band beyond the picture", PngPixels::kGrey, 8, 13, 6, 100, 4},
        {"rows past the window", PngPixels::kRgbFromBgr, 8, 12000, 5, 1, 4},
        {"rows past the window, two a band", PngPixels::kRgbFromBgr, 8, 11001, 7, 2, 9},
        {"stored", PngPixels::kRgbFromBgr, 8, 33, 17, 3, 0},
        {"smallest", PngPixels::kRgba, 8, 33, 17, 4, 9},
        {"packed palette", PngPixels::kPalette, 4, 31, 19, 2, 4},
        {"packed grey", PngPixels::kGrey, 1, 70, 11, 3, 9},
    };
    for (const Case& c : cases) {
        for (bool smooth : {false, true}) {
            Picture pic = Make(c.pixels, c.bits, c.width, c.height, smooth);
            pic.picture.row = [&pic](uint32_t y) { return pic.delivered[y].data(); };
            Bytes first;
            for (unsigned threads : {1u, 2u, 8u}) {
                SCOPED_TRACE(std::string(c.what) + (smooth ? " smooth" : " noise") + ", " + std::to_string(threads) +
                             " threads");
                PngOptions o;
                o.compression = c.compression;
                o.bandByBand = true;
                o.bandRows = c.bandRows;
                o.threads = threads;
                bool ok = false;
                const Bytes file = Encode(pic.picture, o, &ok);
                ASSERT_TRUE(ok);
                const Decoded d = Decode(file);
                ASSERT_TRUE(d.ok);
                ASSERT_EQ(d.rows.size(), pic.expected.size());
                for (size_t y = 0; y < d.rows.size(); ++y) {
                    ASSERT_EQ(Meaningful(d.rows[y], c.width, c.bits), Meaningful(pic.expected[y], c.width, c.bits))
                        << "row " << y;
                }
                // The single-thread file is the reference, and the runs with 2 and 8 threads must
                // equal it byte for byte.
                if (first.empty()) first = file;
                EXPECT_EQ(file, first);
            }
        }
    }
}

// Each band starts from the end of the one before, so repeats across a
// boundary still compress: identical unfiltered noise rows, one a band,
// cost a few bytes a row rather than a row.
TEST(PngEncode, BandsReachBackIntoTheBandBefore) {
    const uint32_t width = 1000, height = 40;
    Bytes noise(size_t(width) * 3);
    uint32_t h = 7;
    for (uint8_t& b : noise) b = static_cast<uint8_t>(Noise(h));
    PngPicture p;
    p.width = width;
    p.height = height;
    // The row number is ignored, so all 40 rows are the same bytes.
    p.row = [&noise](uint32_t) { return noise.data(); };
    PngOptions o;
    // With an Up filter equal rows would become zeros and compress well by themselves. Unfiltered
    // noise shrinks only through matches in the row before.
    o.filter = 0;
    o.bandByBand = true;
    o.bandRows = 1;
    o.threads = 4;
    const Bytes file = Encode(p, o);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    Bytes rgb = noise;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    for (const Bytes& row : d.rows) ASSERT_EQ(row, rgb);
    // A row is 3000 bytes, so the limit is 3000 + 40 * 100 = 7000. Bands that could not look back
    // would come to about 120000.
    EXPECT_LT(file.size(), noise.size() + height * 100);
}

// A sink that refuses part-way through, and an encoder dropped before its
// last row, with bands still on their threads: nothing more is written and
// every thread is waited for.
TEST(PngEncode, BandsInFlightWhenTheWritingStops) {
    Picture pic = Make(PngPixels::kRgbFromBgr, 8, 500, 300, false);
    pic.picture.row = [&pic](uint32_t y) { return pic.delivered[y].data(); };
    PngOptions o;
    o.bandByBand = true;
    o.bandRows = 3;
    o.threads = 8;
    int calls = 0;
    std::string error;
    // The sixth call is refused while 3-row bands of a 300-row picture are still to come, and the
    // count must stop there.
    EXPECT_FALSE(WritePng(pic.picture, o, [&](const uint8_t*, size_t) { return ++calls < 6; }, &error));
    EXPECT_EQ(calls, 6);
    EXPECT_FALSE(error.empty());

    size_t written = 0;
    auto dropped = std::make_unique<PngEncoder>();
    ASSERT_TRUE(dropped->Begin(pic.picture, o, [&](const uint8_t*, size_t n) {
        written += n;
        return true;
    }));
    // 100 of the 300 rows make 33 full bands and one row of the next. Finish is never called.
    for (uint32_t y = 0; y < 100; ++y) ASSERT_TRUE(dropped->Row(pic.delivered[y].data()));
    const size_t before = written;
    // The sink refers to written and the encoder was given pic, so it is destroyed while both
    // still exist. Its destructor must not flush the bands it holds.
    dropped.reset();
    EXPECT_EQ(written, before);
}
