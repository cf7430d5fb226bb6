// PNG files written for speed at a small cost in size: a filter chosen for
// each row from a sample of it, and the filtered picture compressed in one
// go by libdeflate when small, or cut into bands that zlib compresses side
// by side on every processor, joined into one stream.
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
// The default: on a 4096x4096 photograph as small as libpng's default in a
// fifth of the time on many processors; on a mix of small real documents
// about 5% larger.
constexpr int kPngDefaultCompression = 4;

struct PngOptions {
    int compression = kPngDefaultCompression;  // kPngFastestCompression .. kPngSmallestCompression
    // For tests: -1 lets the rows choose; 0 to 4 force PNG's filter of that
    // number on every row.
    int filter = -1;
    // Threads that compress bands side by side; 0: one for each processor.
    unsigned threads = 0;
    // For tests: go band by band through zlib whatever the picture's size,
    // and, when not 0, this many rows a band.
    bool bandByBand = false;
    uint32_t bandRows = 0;
};

// Receives the file's bytes in order; false stops the writing.
using PngSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// One PNG file, written as its rows come, top row first.  Each row takes
// the filter whose output on a sample of its bytes strays least from zero
// (the usual measure of how well deflate takes it): trying every filter on
// every byte would cost as much again as filtering, for a percent or two.  Palette pictures and pictures of fewer than 8 bits a
// pixel are not filtered (differences of packed or unordered values predict
// nothing).  The filtered rows are kept and compressed at the end in one go
// by libdeflate, except for pictures large enough to gain from more than
// one processor, whose bands of 256 KB to 1 MB zlib compresses on threads of
// their own as they fill; a few bands are in flight at a time, so memory
// stays bounded whatever the picture's size.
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
