// PNG files written for speed at a small cost in size: one filter for every
// row, chosen from a sample of rows, and the filtered picture compressed in
// one go by libdeflate; pictures too large to hold twice in memory go
// through zlib row band by row band instead.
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
#include <string>
#include <vector>

enum class PngPixels {
    kRgbFromBgr,  // 24-bit rows of blue, green, red, written as red, green, blue
    kGrey,        // 1, 4 or 8 bits of grey level, packed most significant bits first
    kPalette,     // 1, 4 or 8 bits of palette index, packed the same way
};

struct PngPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    PngPixels pixels = PngPixels::kRgbFromBgr;
    uint32_t bits = 8;                            // grey and palette: 1, 4 or 8
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; kPalette only
    uint32_t pixelsPerMetreX = 0;                 // both 0: no physical size
    uint32_t pixelsPerMetreY = 0;
    std::function<const uint8_t*(uint32_t y)> row;  // row y, top row first
};

// 0 stores the picture uncompressed, 9 makes the smallest file; each step
// costs more time than the one before.
constexpr int kPngFastestCompression = 0;
constexpr int kPngSmallestCompression = 9;
// The default: on photographs about 4% larger than libpng's default and
// about five times faster.
constexpr int kPngDefaultCompression = 1;

struct PngOptions {
    int compression = kPngDefaultCompression;  // kPngFastestCompression .. kPngSmallestCompression
    // For tests: -1 lets the picture choose; 0 to 4 force PNG's filter of that
    // number on every row.
    int filter = -1;
    // For tests: go band by band through zlib whatever the picture's size.
    bool bandByBand = false;
};

// Receives the file's bytes in order; false stops the writing.
using PngSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// Writes the whole file.  False when the picture cannot be a PNG (empty, a
// bit depth or palette that does not fit), memory is short, or the sink
// refused bytes; `error` (may be null) then says which.
bool WritePng(const PngPicture& picture, const PngOptions& options, const PngSink& sink,
              std::string* error = nullptr);
// The same into an open file.
bool WritePngFile(const PngPicture& picture, const PngOptions& options, std::FILE* file,
                  std::string* error = nullptr);
