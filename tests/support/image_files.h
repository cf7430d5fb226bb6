// Image files read back by hand for psp2png's tests: PNG (taken apart chunk
// by chunk and unfiltered), BMP and the Netpbm formats, each also as plain
// top-down RGB or RGBA pixels so that formats can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgfiles {

using Bytes = std::vector<uint8_t>;

// A PNG taken apart: header fields, palette, resolution and the unfiltered
// rows (each without its filter byte).
struct Png {
    bool valid = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    Bytes palette;  // red, green, blue triples
    bool havePhys = false;
    uint32_t physX = 0, physY = 0;
    int physUnit = -1;
    std::vector<Bytes> rows;
};
Png ParsePng(const Bytes& file);

// Any of the formats as pixels: 3 (red, green, blue) or 4 (with straight
// alpha) bytes each, top row first.  `kind` names what the file was:
// "png", "bmp", "pgm", "ppm", "pam".
struct Pixels {
    bool valid = false;
    std::string kind;
    uint32_t width = 0, height = 0;
    int channels = 0;
    Bytes bytes;
};
Pixels DecodeImage(const Bytes& file);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

uint32_t Be32(const uint8_t* p);
uint32_t Le32(const uint8_t* p);

}  // namespace imgfiles
