// Image file writers for psp2png: PNG, BMP, PPM/PGM and PAM, each fed one row
// at a time, top row first, so that a conversion never holds the picture
// twice.
//
//     ImageDescription image;  // width, height, layout, palette, resolution
//     std::string error;
//     auto writer = MakeImageWriter(ImageFormat::kPng, image, file, {}, &error);
//     for (each row) if (!writer->WriteRow(row)) ... writer->error();
//     if (!writer->Finish()) ...
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum class ImageFormat : uint8_t {
    kPng,
    kBmp,
    kPnm,  // PGM for grey pictures, PPM for the others
    kPam,
};

// How the rows handed to a writer hold their pixels.
enum class RowLayout : uint8_t {
    kIndexed,  // palette indices of `bits` (1, 4 or 8), packed most significant bits first
    kGrey,     // grey levels of `bits` (1, 4 or 8), packed the same way; all ones is white
    kBgr,      // blue, green, red, a byte each
    kRgba,     // red, green, blue and straight alpha, a byte each
};

struct RgbColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const RgbColour&) const = default;
};

struct ImageDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    RowLayout layout = RowLayout::kBgr;
    uint32_t bits = 24;              // bits per pixel: 1, 4, 8; 24 for kBgr, 32 for kRgba
    std::vector<RgbColour> palette;  // kIndexed: 2^bits colours
    uint32_t xPixelsPerInch = 0;     // 0 when the picture does not say
    uint32_t yPixelsPerInch = 0;
    // Bytes each handed row occupies; 0 means exactly RowBytes.  A BMP file
    // takes the padding bytes of rows already padded to four bytes as they are.
    uint64_t rowStride = 0;
};

struct WriterOptions {
    int pngCompression = -1;  // 0 (stored) to 9 (smallest); -1 for the default (host/png_encode.h)
};

// Bytes that carry pixels in one handed row.
uint64_t RowBytes(const ImageDescription& image);
const char* ImageFormatName(ImageFormat format);
// Whether the format can hold the layout's pixels (the alpha channel only
// goes into PNG and PAM files).
bool FormatHolds(ImageFormat format, RowLayout layout);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // The next row, top row first.  False, with error() saying why, when the
    // file cannot take it; the writer takes no more rows after that.
    virtual bool WriteRow(const uint8_t* row) = 0;
    // After the last row: completes the file.  Writes through the FILE but
    // neither flushes nor closes it.
    virtual bool Finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// Null, with `error` set, when the description is inconsistent or the format
// cannot hold it.  The header is written at once.
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, const ImageDescription& image, FILE* file,
                                             const WriterOptions& options, std::string* error);
