// What psp2png writes: the PNG kind each picture gets, BMP, PPM/PGM and PAM
// files with the same pixels as the PNG, the bundled sample, --alpha against
// the library's RGBA, and --info.
#include "tests/support/psp2png_run.h"

#if defined(PSP2PNG_PATH) && !defined(_WIN32)

#include "pspdecode/pspdecode.h"

using namespace psp2png_run;
using imgfiles::Le32;
using imgfiles::ParsePng;

namespace {

// Adds nothing to the shared fixture but gives these tests a suite name of their own.
struct Psp2PngFormats : Psp2PngTest {};

// The pixels of TinyDocument as worked out from its layer: red, green, blue.
Bytes TinyPixels(int bits, bool grey) {
    if (bits == 24) return {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 250, 251, 252};
    const std::vector<int> values = bits == 8 ? std::vector<int>{0, 100, 255, 7, 8, 9} : std::vector<int>{1, 0, 1, 0, 1, 1};
    Bytes out;
    for (int v : values) {
        if (grey) {
            // Spreads a sample over the full byte: at 1 bit, 1 becomes 255, and at 8 bits the
            // value stays as it is.
            const uint8_t level = static_cast<uint8_t>(v * 255 / ((1 << bits) - 1));
            out.insert(out.end(), {level, level, level});
        } else {
            // The palette rule of the fixture: entry v is v, 200 - v, 9. The subtraction wraps in
            // a byte, so entry 255 has green 201.
            out.insert(out.end(), {uint8_t(v), uint8_t(200 - v), 9});
        }
    }
    return out;
}

}  // namespace

// With only an input named, the PNG must appear next to it under the same stem. A plain conversion
// also has to leave standard error empty.
TEST_F(Psp2PngFormats, ConvertsTheSampleBesideItsInput) {
    const fs::path input = dir / "sample.psp";
    fs::copy_file(fs::path(PSP_SOURCE_DIR) / "samples" / "sample.psp", input);
    const RunResult run = Run(Quote(input.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const imgfiles::Png png = ParsePng(ReadFile(dir / "sample.png"));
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
    // Column 240 of row 150 lies well inside the square, and three bytes a pixel put it at offset
    // 720.
    EXPECT_EQ(Bytes(row.begin() + 3 * 240, row.begin() + 3 * 240 + 3), (Bytes{40, 190, 80}));
}

TEST_F(Psp2PngFormats, PicksThePngKindByTheImage) {
    struct Case {
        int bits;
        bool grey;
        int colourType;  // 2 RGB, 3 palette, 0 grey
        std::vector<Bytes> rows;
    };
    // Rows are given as the PNG packs them, first pixel in the high bits. Samples 1, 0, 1 are 0x10
    // 0x10 at 4 bits and 0xA0 at 1 bit. Samples 0, 1, 1 are 0x01 0x10 and 0x60.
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
        const imgfiles::Png png = ParsePng(ReadFile(output));
        ASSERT_TRUE(png.valid);
        EXPECT_EQ(png.width, 3u);
        EXPECT_EQ(png.height, 2u);
        EXPECT_EQ(png.colourType, c.colourType);
        // PNG counts bits per channel, so a 24-bit picture reports 8.
        EXPECT_EQ(png.bitDepth, c.bits == 24 ? 8 : c.bits);
        EXPECT_EQ(png.rows, c.rows);
        EXPECT_EQ(png.physX, 11772u);  // 299 per inch = 11771.65 per metre
        EXPECT_EQ(png.physY, 11772u);
        if (c.colourType == 3) {
            // Three bytes for each of the 2^bits entries, 48 at 4 bits. The full palette is
            // expected, not just the entries the pixels use.
            ASSERT_EQ(png.palette.size(), size_t{3} << c.bits);
            for (int i = 0; i < (1 << c.bits); ++i) {
                EXPECT_EQ(Bytes(png.palette.begin() + 3 * i, png.palette.begin() + 3 * i + 3),
                          (Bytes{uint8_t(i), uint8_t(200 - i), 9}));
            }
        }
        // Removed so that the next case cannot pass on a file left by this one.
        fs::remove(output);
    }
}

TEST_F(Psp2PngFormats, BmpFileByTheExtension) {
    const fs::path input = Fixture("tiny.psp", pspw::WritePsp(TinyDocument(24, false)));
    // The upper-case extension has to choose the format just as a lower-case one would.
    const fs::path bmpPath = dir / "tiny.BMP";
    const RunResult run = Run(Quote(input.string()) + " " + Quote(bmpPath.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes bmp = ReadFile(bmpPath);
    // A 14-byte file header, a 40-byte info header and two rows: 9 bytes of pixels rounded up to
    // 12 each, 78 in all.
    ASSERT_EQ(bmp.size(), 14u + 40 + 2 * 12);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The header fields by offset: 2 is the file size, 10 the start of the pixels, 18 the width,
    // 22 the height, 28 the bits per pixel and 38 the horizontal pixels per metre. A positive
    // height means the rows run from the bottom up.
    EXPECT_EQ(Le32(&bmp[2]), bmp.size());
    EXPECT_EQ(Le32(&bmp[10]), 54u);
    EXPECT_EQ(Le32(&bmp[18]), 3u);
    EXPECT_EQ(Le32(&bmp[22]), 2u);
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(Le32(&bmp[38]), 11772u);
    // Bottom row first, blue-green-red, padded to 12 bytes with the layer fill.
    EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 66), (Bytes{3, 2, 1, 6, 5, 4, 252, 251, 250, 255, 255, 255}));
    EXPECT_EQ(Bytes(bmp.begin() + 66, bmp.end()), (Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}));
    EXPECT_EQ(OtherFiles({input, bmpPath}), std::vector<std::string>{});
}

// Every format holds the pixels worked out from the layer, for every depth,
// whether chosen by --format or by the output's extension, into a file or
// to standard output (where a BMP cannot seek back and is held until its
// last row).
TEST_F(Psp2PngFormats, EveryFormatHoldsTheSamePixels) {
    struct Depth {
        int bits;
        bool grey;
    };
    const Depth depths[] = {{24, false}, {8, true}, {8, false}, {4, false}, {1, false}, {1, true}};
    struct Format {
        std::string word;
        std::string kind;      // what the file must be, for a colour and for a grey picture
        std::string greyKind;
    };
    const Format formats[] = {{"png", "png", "png"}, {"bmp", "bmp", "bmp"}, {"ppm", "ppm", "pgm"}, {"pam", "pam", "pam"}};
    for (const Depth& depth : depths) {
        const fs::path input = Fixture("tiny.psp", pspw::WritePsp(TinyDocument(depth.bits, depth.grey)));
        const Bytes expected = TinyPixels(depth.bits, depth.grey);
        const bool greyFile = depth.grey;
        for (const Format& format : formats) {
            SCOPED_TRACE("bits " + std::to_string(depth.bits) + (depth.grey ? " grey " : " ") + format.word);
            // Only the ppm word splits by picture: a grey one becomes a PGM, while the other
            // formats keep one kind for both.
            const std::string kind = greyFile ? format.greyKind : format.kind;
            // Beside the input, named by the format.
            RunResult run = Run("--format " + format.word + " tiny.psp");
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // The name follows the kind actually written, so --format ppm on a grey picture gives
            // tiny.pgm.
            const fs::path beside = dir / ("tiny." + (format.word == "ppm" ? kind : format.word));
            imgfiles::Pixels pixels = imgfiles::DecodeImage(ReadFile(beside));
            ASSERT_TRUE(pixels.valid) << beside;
            EXPECT_EQ(pixels.kind, kind);
            EXPECT_EQ(pixels.width, 3u);
            EXPECT_EQ(pixels.height, 2u);
            EXPECT_EQ(pixels.channels, 3);
            // Grey and palette files are compared as three channels too, so one expected list
            // serves all the formats.
            EXPECT_EQ(pixels.bytes, expected);
            EXPECT_EQ(OtherFiles({input, beside}), std::vector<std::string>{});
            // Cleared before the next run, whose check for other files would otherwise count it.
            fs::remove(beside);
            // By the extension of a named output.
            run = Run("tiny.psp out." + kind);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(imgfiles::DecodeImage(ReadFile(dir / ("out." + kind))).bytes, expected);
            fs::remove(dir / ("out." + kind));
            // To standard output.
            run = Run("--format " + format.word + " -o - tiny.psp");
            ASSERT_EQ(run.exitCode, 0) << run.err;
            pixels = imgfiles::DecodeImage(Bytes(run.out.begin(), run.out.end()));
            EXPECT_EQ(pixels.kind, kind);
            EXPECT_EQ(pixels.bytes, expected);
            // Output sent to the stream must not leave a file behind, not even a temporary one.
            EXPECT_EQ(OtherFiles({input}), std::vector<std::string>{});
        }
    }
}

// Two layers: a visible one whose transparency channel runs from opaque to
// clear, and a hidden one in Multiply at opacity 100 over part of it.
pspw::Document TransparentDocument() {
    pspw::Document doc;
    doc.width = 3;
    doc.height = 2;
    doc.bitDepth = 24;
    doc.compression = pspw::kCompressionRle;
    pspw::Layer bottom = pspw::MakeLayer({0, 0, 3, 2});
    bottom.name = "Bottom";
    bottom.channels = pspw::RgbChannels(3, 2, {200, 100, 50, 10, 20, 30, 1, 2, 3, 250, 0, 5, 9, 8, 7, 60, 70, 80});
    // One alpha value a pixel, top row first: opaque, about half and clear, then 64, opaque and
    // nearly clear.
    bottom.channels.push_back(pspw::ByteChannel(3, 2, {255, 128, 0, 64, 255, 10}, pspw::kBitmapTransparency));
    doc.layers.push_back(bottom);
    // The rectangle holds left, top, right and bottom, so this layer is 2 x 2 and needs 12 colour
    // bytes.
    pspw::Layer hidden = pspw::MakeLayer({1, 0, 3, 2});
    // The quotes inside the name test how the text and JSON reports print it.
    hidden.name = "Hidden \"one\"";
    hidden.visible = 0;
    hidden.blendMode = 7;  // Multiply
    hidden.opacity = 100;
    // All black, so if this hidden layer were composited by mistake, Multiply would darken the
    // pixels under it.
    hidden.channels = pspw::RgbChannels(2, 2, Bytes(12, 0));
    doc.layers.push_back(hidden);
    return doc;
}

// Renders the file through the library first, checks that result against the layer's own values,
// then uses it as the reference for the program's --alpha output.
TEST_F(Psp2PngFormats, AlphaKeepsTheTransparencyAsTheLibraryGivesIt) {
    Fixture("clear.psp", pspw::WritePsp(TransparentDocument()));
    // What the library makes of it.
    pspdecode_ctx* ctx = nullptr;
    ASSERT_EQ(pspdecode_open_file((dir / "clear.psp").c_str(), nullptr, &ctx, nullptr), PSPDECODE_OK);
    size_t size = 0;
    // The size is asked for first because the caller supplies the buffer, here 3 x 2 pixels of 4
    // bytes.
    ASSERT_EQ(pspdecode_image_size(ctx, PSPDECODE_FORMAT_RGBA8, &size), PSPDECODE_OK);
    Bytes rgba(size);
    ASSERT_EQ(pspdecode_render(ctx, PSPDECODE_FORMAT_RGBA8, rgba.data(), rgba.size()), PSPDECODE_OK);
    pspdecode_close(ctx);
    // A lone visible layer over nothing: its colours, with its transparency as alpha.
    const Bytes colours = {200, 100, 50, 10, 20, 30, 1, 2, 3, 250, 0, 5, 9, 8, 7, 60, 70, 80};
    const Bytes alpha = {255, 128, 0, 64, 255, 10};
    ASSERT_EQ(rgba.size(), 24u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rgba[4 * i + 3], alpha[i]) << i;
        // Only alpha is pinned for the clear pixel. What colour lies under it is left to the
        // library.
        if (alpha[i] != 0) {
            EXPECT_EQ(Bytes(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3),
                      Bytes(colours.begin() + 3 * i, colours.begin() + 3 * i + 3))
                << i;
        }
    }
    for (const std::string format : {"png", "pam"}) {
        SCOPED_TRACE(format);
        const RunResult run = Run("--alpha -o - --format " + format + " clear.psp");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const imgfiles::Pixels pixels = imgfiles::DecodeImage(Bytes(run.out.begin(), run.out.end()));
        EXPECT_EQ(pixels.kind, format);
        EXPECT_EQ(pixels.channels, 4);
        // Compared in full, so even the clear pixel's colour bytes must match the library's.
        EXPECT_EQ(pixels.bytes, rgba);
    }
    // Without --alpha, the picture as the viewer shows it: flattened over white.
    const RunResult flat = Run("-o - --format pam clear.psp");
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    const imgfiles::Pixels pixels = imgfiles::DecodeImage(Bytes(flat.out.begin(), flat.out.end()));
    EXPECT_EQ(pixels.channels, 3);
    EXPECT_EQ(Bytes(pixels.bytes.begin(), pixels.bytes.begin() + 3), (Bytes{200, 100, 50}));
    // Pixel 2 has alpha 0, so nothing of its 1, 2, 3 is left over the white. Pixel 0 is opaque and
    // keeps its colour.
    EXPECT_EQ(Bytes(pixels.bytes.begin() + 6, pixels.bytes.begin() + 9), (Bytes{255, 255, 255}));
    // Formats without an alpha channel are refused for --alpha.
    for (const char* arguments : {"--alpha --format bmp clear.psp", "--alpha clear.psp out.ppm"}) {
        // The format is chosen once by option and once by extension, and both must end in exit
        // code 2, not the 1 given for an unreadable file.
        const RunResult refused = Run(arguments);
        EXPECT_EQ(refused.exitCode, 2) << arguments;
        EXPECT_NE(refused.err.find("holds no transparency"), std::string::npos) << refused.err;
    }
}

TEST_F(Psp2PngFormats, InfoDescribesTheDocumentAndItsLayers) {
    Fixture("clear.psp", pspw::WritePsp(TransparentDocument()));
    Fixture("tiny.psp", pspw::WritePsp(TinyDocument(4, false)));
    const RunResult text = Run("--info clear.psp tiny.psp");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Each piece may stand anywhere in the output, but the line breaks in it pin whole lines. The
    // resolution is cut down, not rounded: 118.11 * 2.54 is 299.9994 and is reported as 299.
    for (const char* line : {
             "file: clear.psp\n", "format version: 3.0\n", "size: 3 x 2\n", "bit depth: 24 (colour)\n",
             "compression: RLE\n", "transparency: yes\n", "picture: 3 x 2, composited from the layers\n",
             "layers: 2\n", "  1. \"Bottom\": raster, Normal, opacity 255, visible, (0, 0)-(3, 2), transparency\n",
             "  2. \"Hidden \"one\"\": raster, Multiply, opacity 100, hidden, (1, 0)-(3, 2), left out: hidden\n",
             "\nfile: tiny.psp\n", "bit depth: 4 (palette)\n", "resolution: 299 pixels per inch (stored as 118.11 per centimetre)\n",
             "palette entries: 16\n", "transparency: none\n"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    }
    EXPECT_EQ(text.out.find("kind"), std::string::npos) << "no numeric image kind";
    const RunResult json = Run("--json clear.psp tiny.psp");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // One line for each document, so two inputs give exactly two line breaks.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2) << json.out;
    // The quotes in the layer name must come out escaped here, unlike in the text report. The
    // piece that runs across the line break also fixes the order of the two documents.
    for (const char* part : {
             "{\"file\": \"clear.psp\", \"formatVersion\": \"3.0\", \"width\": 3, \"height\": 2, \"bitDepth\": 24, "
             "\"kind\": \"colour\", \"compression\": \"RLE\"",
             "\"hasTransparency\": true, \"source\": \"layers\"",
             "{\"name\": \"Hidden \\\"one\\\"\", \"kind\": \"raster\", \"blendMode\": \"Multiply\", \"opacity\": 100, "
             "\"visible\": false, \"rectangle\": [1, 0, 3, 2], \"transparency\": false, \"mask\": false, "
             "\"maskEnabled\": false, \"groupLevel\": 0, \"leftOut\": \"hidden\"}]}\n{\"file\": \"tiny.psp\"",
             "\"resolutionUnit\": \"centimetre\", \"paletteEntries\": 16"}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in\n" << json.out;
    }
    // A file that cannot be read says why, and the others are still described.
    Bytes cut = pspw::WritePsp(TransparentDocument());
    // Ten bytes off the end leave a file that starts well but breaks off before its data is
    // complete.
    cut.resize(cut.size() - 10);
    Fixture("cut.psp", cut);
    const RunResult failing = Run("--info cut.psp tiny.psp");
    // One unreadable input makes the exit code 1 even though the other is described.
    EXPECT_EQ(failing.exitCode, 1);
    // rfind from position 0 matches only at the very start, so this message must be the first
    // thing on standard error.
    EXPECT_EQ(failing.err.rfind("psp2png: cut.psp: truncated: ", 0), 0u) << failing.err;
    EXPECT_NE(failing.out.find("file: tiny.psp"), std::string::npos);
    // The report modes must not write a picture or any other file beside the inputs.
    EXPECT_EQ(OtherFiles({dir / "clear.psp", dir / "tiny.psp", dir / "cut.psp"}), std::vector<std::string>{});
}

#endif
