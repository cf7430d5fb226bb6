// Packed device-independent bitmaps: a 40-byte info header, a palette of
// 4-byte blue, green, red, spare entries, then the pixel rows bottom-up, each
// padded to a multiple of 4 bytes.  A Dib lives in one global memory block.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"

struct BitmapInfoHeader {
    uint32_t headerSize;  // 40
    int32_t width;
    int32_t height;  // positive: rows stored bottom-up
    uint16_t planes;  // 1
    uint16_t bitCount;
    uint32_t compression;  // 0
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t coloursUsed;
    uint32_t coloursImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "info header layout");

struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t spare;
};
static_assert(sizeof(PaletteEntry) == 4, "palette entry layout");

// Bytes per row: ((width * bits + 31) / 32) * 4, computed in 64 bits so that
// no width can wrap it.
inline uint64_t DibStride(int64_t width, uint32_t bitCount) {
    return ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
}

// Palette entries in front of the pixels: the colours-used field, or, when it
// is 0, 2^bits for 8 bits and fewer and none above.
inline uint32_t DibPaletteEntries(const BitmapInfoHeader* h) {
    if (h->coloursUsed != 0) return h->coloursUsed;
    return h->bitCount <= 8 ? (1u << h->bitCount) : 0;
}

inline PaletteEntry* DibPalette(BitmapInfoHeader* h) {
    return reinterpret_cast<PaletteEntry*>(reinterpret_cast<uint8_t*>(h) + h->headerSize);
}

inline uint8_t* DibPixels(BitmapInfoHeader* h) {
    return reinterpret_cast<uint8_t*>(h) + h->headerSize + 4ull * DibPaletteEntries(h);
}

// Row y counted from the top of the image (the last row in memory is the top).
inline uint8_t* DibRowFromTop(BitmapInfoHeader* h, int32_t y) {
    uint64_t stride = DibStride(h->width, h->bitCount);
    return DibPixels(h) + static_cast<uint64_t>(h->height - 1 - y) * stride;
}

// Total byte size of a Dib of these dimensions with this many palette
// entries; 64-bit so that callers can refuse sizes that would not fit.
inline uint64_t DibTotalBytes(int64_t width, int64_t height, uint32_t bitCount, uint32_t paletteEntries) {
    return 40ull + 4ull * paletteEntries + DibStride(width, bitCount) * static_cast<uint64_t>(height);
}

// Allocates a zero-filled bottom-up Dib of these dimensions with a palette of
// 2^bits entries (none above 8 bits, every entry black), writes its info
// header and hands it over locked.  Gives 102, with nothing allocated, when
// the block cannot be had, and also when its size is above kMaxBlockBytes:
// no size is ever cut to fit a header field.  A caller that writes every
// palette entry and pixel byte itself may pass `cleared` false and spare the
// clearing pass; the palette and pixels then hold whatever the block held.
Status AllocDib(int32_t width, int32_t height, uint16_t bitCount, MemHandle* handle, BitmapInfoHeader** header,
                bool cleared = true);
