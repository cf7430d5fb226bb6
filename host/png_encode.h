// PNG files written for speed at a small cost in size: a filter chosen for
// each band of rows from its first row, and the filtered picture compressed
// in one go by libdeflate; pictures too large to hold filtered in memory go
// through zlib band by band instead.
//
// Example: a 2x1 colour picture, rows as the filter delivers them.
//
//     const uint8_t bgr[6] = {0, 0, 255, 255, 0, 0};  // red, blue
//     PngPicture picture;
//     picture.width = 2;
//     picture.height = 1;
//     picture.row = [&](uint32_t) { return bgr; };
//     std::vector<uint8_t> file;
//     WritePng(picture, PngOptions{}, [&](const uint8_t* p, size_t n) {
//         file.insert(file.end(), p, p + n);
//         return true;
//     });
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class PngPixels {
    kRgbFromBgr,  // 24-bit rows of blue, green, red, written as red, green, blue
    kRgba,        // 32-bit rows of red, green, blue and straight alpha
    kGrey,        // 1, 4 or 8 bits of grey level, packed most significant bits first
    kPalette,     // 1, 4 or 8 bits of palette index, packed the same way
};

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    PngPixels pixels = PngPixels::kRgbFromBgr;
    uint32_t bits = 8;                            // grey and palette: 1, 4 or 8
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; kPalette only
    uint32_t pixelsPerMetreX = 0;                 // both 0: no physical size
    uint32_t pixelsPerMetreY = 0;
};

// 0 stores the picture uncompressed, 9 makes the smallest file; each step
// costs more time than the one before.
constexpr int kPngFastestCompression = 0;
constexpr int kPngSmallestCompression = 9;
// The default: on photographs about 4% larger than libpng's default and
// about four times faster; on a mix of real documents about 9% larger.
constexpr int kPngDefaultCompression = 1;

struct PngOptions {
    int compression = kPngDefaultCompression;  // kPngFastestCompression .. kPngSmallestCompression
    // For tests: -1 lets the rows choose; 0 to 4 force PNG's filter of that
    // number on every row.
    int filter = -1;
    // For tests: go band by band through zlib whatever the picture's size.
    bool bandByBand = false;
};

// Receives the file's bytes in order; false stops the writing.
using PngSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// One PNG file, written as its rows come, top row first.  Every 16 rows the
// filter whose output on the first of them strays least from zero (the
// usual measure of how well deflate takes it) is chosen for all 16: trying
// every filter on every row would cost as much again as filtering, for a
// percent or two.  Palette pictures and pictures of fewer than 8 bits a
// pixel are not filtered (differences of packed or unordered values predict
// nothing).  The filtered rows are kept and compressed at the end in one go
// by libdeflate, except for pictures too large for that, which zlib takes
// band by band as they come.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Checks the header and writes the file's signature and leading chunks.
    // False when the picture cannot be a PNG (empty, a bit depth or palette
    // that does not fit), memory is short or the sink refused bytes.
    bool Begin(const PngHeader& header, const PngOptions& options, PngSink sink);
    // The next row; the encoder keeps no pointer to it.
    bool Row(const uint8_t* row);
    // After the last row: the compressed rows and the closing chunk.
    bool Finish();
    // Why the last call failed.
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct PngPicture : PngHeader {
    std::function<const uint8_t*(uint32_t y)> row;  // row y, asked for top row first
};

// A whole file through one PngEncoder; `error` (may be null) says why it failed.
bool WritePng(const PngPicture& picture, const PngOptions& options, const PngSink& sink,
              std::string* error = nullptr);
// The same into an open file.
bool WritePngFile(const PngPicture& picture, const PngOptions& options, std::FILE* file,
                  std::string* error = nullptr);
