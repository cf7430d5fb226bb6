// The readers of tests/support/image_files.h.
#include "tests/support/image_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace imgfiles {

// Turns the bytes of PNG, BMP and binary Netpbm files into top-down pixel bytes, so that pictures
// stored in different formats can be compared directly. DecodeImage picks a reader by the leading
// bytes. The PNG path runs in two stages: ParsePng collects chunks, inflates and unfilters them
// into rows, then PngPixels expands those rows to RGB or RGBA. Failure is reported through the
// result's valid flag, which each reader sets only at its end. Nothing is shared between calls.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// A file that cannot be opened comes back as an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// PNG's predictor for filter type 4: whichever of left (a), above (b) and upper left (c) lies
// nearest to a + b - c. Ties must go to a, then b, or the decoded bytes drift. With a=10, b=20,
// c=12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Samples per pixel. Grey (0) and palette (3) take the default, since a palette pixel is stored as
// a single index.
int PngChannels(int colourType) {
    switch (colourType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Pixels are packed from the high bits down: at 4 bits, x=0 needs a shift of 4 and x=1 a shift of
// 0.
uint8_t Packed(const Bytes& row, uint32_t x, int bits) {
    if (bits == 8) return row[x];
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (static_cast<int>(x % perByte) + 1);
    return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << bits) - 1));
}

Pixels PngPixels(const Bytes& file) {
    Pixels out;
    const Png png = ParsePng(file);
    if (!png.valid) return out;
    out.kind = "png";
    out.width = png.width;
    out.height = png.height;
    // Grey and palette rows are widened to three channels below; only colour type 6 keeps an alpha
    // byte.
    out.channels = png.colourType == 6 ? 4 : 3;
    for (const Bytes& row : png.rows) {
        for (uint32_t x = 0; x < png.width; ++x) {
            if (png.colourType == 2 || png.colourType == 6) {
                out.bytes.insert(out.bytes.end(), row.begin() + out.channels * x, row.begin() + out.channels * (x + 1));
            } else if (png.colourType == 3) {
                const size_t i = Packed(row, x, png.bitDepth);
                // The whole triple must lie inside the palette: with 6 palette bytes, index 1
                // passes and index 2 would need 9, so the picture is rejected.
                if (3 * i + 3 > png.palette.size()) return Pixels{};
                out.bytes.insert(out.bytes.end(), png.palette.begin() + 3 * i, png.palette.begin() + 3 * i + 3);
            } else if (png.colourType == 0) {
                // Stretches the level to the full 0 to 255 range: a 2-bit level of 2 becomes 2 *
                // 255 / 3 = 170.
                const uint8_t level = static_cast<uint8_t>(Packed(row, x, png.bitDepth) * 255 / ((1 << png.bitDepth) - 1));
                out.bytes.insert(out.bytes.end(), {level, level, level});
            } else {
                return Pixels{};
            }
        }
    }
    out.valid = true;
    return out;
}

Pixels BmpPixels(const Bytes& file) {
    Pixels out;
    // 54 bytes are the 14-byte file header plus the 40-byte info header.
    if (file.size() < 54) return out;
    const uint32_t offset = Le32(&file[10]), width = Le32(&file[18]), height = Le32(&file[22]);
    const int bits = file[28] | file[29] << 8;
    // BMP rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes but occupy
    // 12.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    if (offset + stride * height > file.size()) return out;
    out.kind = "bmp";
    out.width = width;
    out.height = height;
    out.channels = 3;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stored bottom first, so y = 0 takes the last stored row.
        const Bytes row(file.begin() + offset + stride * (height - 1 - y), file.begin() + offset + stride * (height - y));
        for (uint32_t x = 0; x < width; ++x) {
            if (bits == 24) {
                out.bytes.insert(out.bytes.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            } else {
                // The palette follows the headers, four bytes an entry in blue, green, red order;
                // index 2 starts at byte 62.
                const size_t at = 54 + 4 * static_cast<size_t>(Packed(row, x, bits));
                out.bytes.insert(out.bytes.end(), {file[at + 2], file[at + 1], file[at]});
            }
        }
    }
    out.valid = true;
    return out;
}

Pixels NetpbmPixels(const Bytes& file) {
    Pixels out;
    // Only the first 200 bytes are parsed as text, so the header has to end within them.
    const std::string text(file.begin(), file.begin() + std::min<size_t>(file.size(), 200));
    std::istringstream head(text);
    std::string magic;
    head >> magic;
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    if (magic == "P5" || magic == "P6") {
        head >> width >> height >> maxval;
        depth = magic == "P5" ? 1 : 3;
        // Exactly one whitespace byte separates the header from the pixels. Skipping more could
        // swallow pixel bytes that happen to look like whitespace.
        head.get();
        out.kind = magic == "P5" ? "pgm" : "ppm";
    } else if (magic == "P7") {
        std::string word;
        while (head >> word && word != "ENDHDR") {
            if (word == "WIDTH") head >> width;
            else if (word == "HEIGHT") head >> height;
            else if (word == "DEPTH") head >> depth;
            else if (word == "MAXVAL") head >> maxval;
        }
        head.get();
        out.kind = "pam";
    } else {
        return out;
    }
    // The text starts at the file's first byte, so the stream position is also the offset of the
    // pixels in the file.
    const size_t at = static_cast<size_t>(head.tellg());
    // The size must match exactly, so both truncated files and trailing bytes are rejected. A 3 by
    // 2 P6 file with an 11-byte header must be 11 + 18 = 29 bytes long.
    if (!head || maxval != 255 || depth == 0 || depth > 4 || at + size_t{width} * height * depth != file.size()) {
        return out;
    }
    out.width = width;
    out.height = height;
    out.channels = depth == 4 ? 4 : 3;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        const uint8_t* p = &file[at + i * depth];
        if (depth == 1) out.bytes.insert(out.bytes.end(), {p[0], p[0], p[0]});
        else out.bytes.insert(out.bytes.end(), p, p + depth);
    }
    out.valid = true;
    return out;
}

}  // namespace

Png ParsePng(const Bytes& file) {
    Png png;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return png;
    Bytes compressed;
    // Each chunk has 12 bytes around its data: length, type and checksum, four each.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = Be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (at + 12 + length > file.size()) return png;
        if (type == "IHDR") {
            png.width = Be32(data);
            png.height = Be32(data + 4);
            png.bitDepth = data[8];
            png.colourType = data[9];
        } else if (type == "PLTE") {
            png.palette.assign(data, data + length);
        } else if (type == "pHYs") {
            png.havePhys = true;
            png.physX = Be32(data);
            png.physY = Be32(data + 4);
            png.physUnit = data[8];
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream that may be split at any byte, so they
            // are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    const int channels = PngChannels(png.colourType);
    const size_t rowBytes = (static_cast<size_t>(png.width) * channels * png.bitDepth + 7) / 8;
    // Filters look back one whole pixel in bytes, or one byte when pixels are smaller than that: 3
    // for 8-bit RGB, 1 for 1-bit grey.
    const size_t pixelBytes = std::max<size_t>(1, static_cast<size_t>(channels * png.bitDepth / 8));
    // Each row is preceded by its filter type byte, hence the extra one.
    Bytes raw((rowBytes + 1) * png.height);
    uLongf rawLength = raw.size();
    if (uncompress(raw.data(), &rawLength, compressed.data(), compressed.size()) != Z_OK || rawLength != raw.size()) {
        return png;
    }
    // The row above the first counts as zeros.
    Bytes previous(rowBytes, 0);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[y * (rowBytes + 1)];
        Bytes row(raw.begin() + y * (rowBytes + 1) + 1, raw.begin() + (y + 1) * (rowBytes + 1));
        for (size_t i = 0; i < rowBytes; ++i) {
            // The row is unfiltered in place, so a is already a restored byte. Left neighbours
            // before the first pixel count as 0.
            const int a = i >= pixelBytes ? row[i - pixelBytes] : 0, b = previous[i],
                      c = i >= pixelBytes ? previous[i - pixelBytes] : 0;
            const int predictor = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? Paeth(a, b, c)
                                                : 0;
            // The sum wraps modulo 256, as PNG filtering requires: 250 + 10 gives 4.
            row[i] = static_cast<uint8_t>(row[i] + predictor);
        }
        png.rows.push_back(row);
        previous = row;
    }
    png.valid = true;
    return png;
}

Pixels DecodeImage(const Bytes& file) {
    if (file.size() >= 8 && file[0] == 0x89 && file[1] == 'P') return PngPixels(file);
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return BmpPixels(file);
    if (file.size() >= 2 && file[0] == 'P') return NetpbmPixels(file);
    return Pixels{};
}

}  // namespace imgfiles
