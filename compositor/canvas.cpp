// Canvas bitmaps: creation with default palettes, rectangle fills, the grey
// test and the nearest palette colour.
#include "compositor/canvas.h"

#include <cstring>

#include "compositor/geometry.h"  // RectIsEmpty

namespace {

// Row order is palette order: WriteDefaultPalette copies row i into entry i, so moving a row
// changes which index stands for that colour. Black has to stay in row 0, because CreateFilledDib
// writes no pixels when the nearest index is 0.
constexpr uint8_t kSixteenColours[16][3] = {
    // red, green, blue
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

void SetEntry(PaletteEntry* e, uint8_t red, uint8_t green, uint8_t blue, uint8_t spare) {
    e->blue = blue;
    e->green = green;
    e->red = red;
    e->spare = spare;
}

// Writes 2, 16 or 256 entries depending on bitCount, so the palette must have room for that many.
// At 24 bits it writes nothing, and grey matters only at 8 bits.
void WriteDefaultPalette(PaletteEntry* palette, uint8_t bitCount, bool grey) {
    switch (bitCount) {
        case 1:
            SetEntry(&palette[0], 0, 0, 0, 0);
            SetEntry(&palette[1], 255, 255, 255, 255);
            break;
        case 4:
            for (int i = 0; i < 16; ++i) {
                SetEntry(&palette[i], kSixteenColours[i][0], kSixteenColours[i][1], kSixteenColours[i][2], 0);
            }
            break;
        case 8:
            if (grey) {
                for (int i = 0; i < 256; ++i) {
                    uint8_t v = static_cast<uint8_t>(i);
                    SetEntry(&palette[i], v, v, v, 0);
                }
            } else {
                // Green changes slowest and blue fastest; the 40 entries past
                // the cube stay black.
                for (int i = 0; i < 256; ++i) SetEntry(&palette[i], 0, 0, 0, 0);
                for (int g = 0; g < 6; ++g) {
                    for (int r = 0; r < 6; ++r) {
                        for (int b = 0; b < 6; ++b) {
                            // Each channel takes the six levels 0, 51, ... 255. For g = 2, r = 5,
                            // b = 1 the index is 72 + 30 + 1 = 103, which holds red 255, green
                            // 102, blue 51. The last cube entry is 215.
                            SetEntry(&palette[36 * g + 6 * r + b], static_cast<uint8_t>(51 * r),
                                     static_cast<uint8_t>(51 * g), static_cast<uint8_t>(51 * b), 0);
                        }
                    }
                }
            }
            break;
        default:
            break;
    }
}

// Entries a bitmap's pixels can actually name: the palette's own count, never
// more than its bit count can index.
uint32_t SearchableEntries(const BitmapInfoHeader* h) {
    uint32_t count = DibPaletteEntries(h);
    // The shift needs a bit count below 32; both callers come here with 8 or less. A 4-bit bitmap
    // that declares 256 entries is searched only up to 16, so the index found always fits a pixel.
    uint32_t reach = 1u << h->bitCount;
    return count < reach ? count : reach;
}

// Writes index into the pixels [x0, x1) of one row of a 1- or 4-bit bitmap,
// keeping every other bit of the bytes it touches.
void WritePackedPixels(uint8_t* row, uint32_t bitCount, int64_t x0, int64_t x1, uint32_t index) {
    // The leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 is mask 0x20 of
    // byte 1; at 4 bits, x = 5 is the low half of byte 2. Going pixel by pixel lets a run start or
    // end in the middle of a byte.
    for (int64_t x = x0; x < x1; ++x) {
        if (bitCount == 1) {
            uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
            uint8_t& byte = row[x >> 3];
            byte = static_cast<uint8_t>(index ? (byte | bit) : (byte & ~bit));
        } else {
            uint8_t& byte = row[x >> 1];
            byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (index & 0x0F))
                           : static_cast<uint8_t>((byte & 0x0F) | ((index & 0x0F) << 4));
        }
    }
}

}  // namespace

// Builds one row in a scratch block and copies it over the whole height. On success the caller
// receives the unlocked handle and has to free it; on any failure with a non-null out, *out is 0.
Status CreateFilledDib(MemHandle* out, uint16_t width, uint16_t height, uint8_t bitCount, uint8_t grey,
                       uint8_t red, uint8_t green, uint8_t blue) {
    if (out == nullptr) return kStatusInvalid;
    *out = 0;
    if (width == 0 || height == 0) return kStatusInvalid;
    if (grey != 0 && bitCount != 8) return kStatusInvalid;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return kStatusInvalid;

    const uint64_t stride = DibStride(width, bitCount);
    const uint32_t colours = bitCount == 24 ? 0 : (1u << bitCount);
    MemHandle dib = 0;
    BitmapInfoHeader* h = nullptr;
    // The header is used without a further lock, so the exits below each unlock dib once.
    Status status = AllocDib(width, height, bitCount, &dib, &h);
    if (status != kStatusOk) return status;

    // Zero-filled so that the padding behind the last pixel of a row is
    // defined too.
    MemHandle rowBlock = AllocBlock(kBlockMovableZeroed, stride);
    auto* row = rowBlock != 0 ? LockAs<uint8_t>(rowBlock) : nullptr;
    if (row == nullptr) {
        FreeBlock(rowBlock);
        UnlockBlock(dib);
        FreeBlock(dib);
        return kStatusNoMemory;
    }

    WriteDefaultPalette(DibPalette(h), bitCount, grey != 0);

    bool fill = false;
    if (bitCount == 24) {
        // Black would be a row of zero bytes, so the copy is skipped. This holds only as long as
        // AllocDib delivers zeroed pixels, and the same goes for index 0 below.
        if (red != 0 || green != 0 || blue != 0) {
            for (uint32_t x = 0; x < width; ++x) {
                row[3 * x] = blue;
                row[3 * x + 1] = green;
                row[3 * x + 2] = red;
            }
            fill = true;
        }
    } else {
        uint32_t index = FindNearestColour(red, green, blue, DibPalette(h), colours);
        if (index != 0) {
            // One byte repeated must give the same index in every pixel: index 9 at 4 bits becomes
            // 0x99, and at 1 bit the only index left here is 1, hence 0xFF.
            uint8_t byte = bitCount == 1 ? 0xFF
                           : bitCount == 4 ? static_cast<uint8_t>(index << 4 | index)
                                           : static_cast<uint8_t>(index);
            std::memset(row, byte, static_cast<size_t>(stride));
            fill = true;
        }
    }
    if (fill) {
        uint8_t* pixels = DibPixels(h);
        // All rows are identical, so they can be written in memory order without asking which one
        // is the top.
        for (uint32_t y = 0; y < height; ++y) std::memcpy(pixels + y * stride, row, static_cast<size_t>(stride));
    }

    UnlockBlock(rowBlock);
    FreeBlock(rowBlock);
    UnlockBlock(dib);
    *out = dib;
    return kStatusOk;
}

// An empty rectangle is refused, but one that lies wholly outside the bitmap counts as success and
// changes nothing. Palette bitmaps get the nearest colour they have, not a new entry.
Status FillDibRect(MemHandle* dib, const Rect* rect, uint8_t red, uint8_t green, uint8_t blue) {
    if (rect == nullptr || RectIsEmpty(rect) || dib == nullptr || *dib == 0) return kStatusInvalid;
    auto* h = LockAs<BitmapInfoHeader>(*dib);
    if (h == nullptr) return kStatusInvalid;

    // The area is w columns from left and the h rows that end at bottom; it is
    // then clipped to the bitmap so that no rectangle can reach past it.
    // Sizes in 64 bits: a rectangle from the far left to the far right is
    // wider than 32 bits can say.
    const int64_t width = static_cast<int64_t>(rect->right) - rect->left;
    const int64_t height = static_cast<int64_t>(rect->bottom) - rect->top;
    int64_t x0 = rect->left;
    // The far edges are taken from the unclipped near ones, so clipping must come afterwards. With
    // left -5 and right 20 on a bitmap 10 wide, x runs from -5 to 20 and is then cut to 0 to 10.
    int64_t x1 = x0 + (width < 0 ? -width : width);
    int64_t y1 = rect->bottom;
    int64_t y0 = y1 - (height < 0 ? -height : height);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > h->width) x1 = h->width;
    if (y1 > h->height) y1 = h->height;
    const uint32_t bits = h->bitCount;
    if (x0 >= x1 || y0 >= y1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
        UnlockBlock(*dib);
        return kStatusOk;
    }
    const int64_t w = x1 - x0;

    if (bits == 1 || bits == 4) {
        uint32_t index = FindNearestColour(red, green, blue, DibPalette(h), SearchableEntries(h));
        for (int64_t y = y0; y < y1; ++y) {
            WritePackedPixels(DibRowFromTop(h, static_cast<int32_t>(y)), bits, x0, x1, index);
        }
        UnlockBlock(*dib);
        return kStatusOk;
    }

    const uint64_t pixelBytes = bits / 8;
    // Covers only the clipped columns, without row padding, so the copies leave pixels on either
    // side untouched.
    const uint64_t runBytes = static_cast<uint64_t>(w) * pixelBytes;
    // Needs no zeroing, since every byte of the run is set before it is copied.
    MemHandle rowBlock = AllocBlock(kBlockMovable, runBytes);
    auto* row = rowBlock != 0 ? LockAs<uint8_t>(rowBlock) : nullptr;
    if (row == nullptr) {
        FreeBlock(rowBlock);
        UnlockBlock(*dib);
        return kStatusNoMemory;
    }
    if (bits == 8) {
        uint32_t index = FindNearestColour(red, green, blue, DibPalette(h), SearchableEntries(h));
        std::memset(row, static_cast<int>(index), static_cast<size_t>(runBytes));
    } else {
        for (int64_t x = 0; x < w; ++x) {
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
    for (int64_t y = y0; y < y1; ++y) {
        std::memcpy(DibRowFromTop(h, static_cast<int32_t>(y)) + x0 * pixelBytes, row, static_cast<size_t>(runBytes));
    }
    UnlockBlock(rowBlock);
    FreeBlock(rowBlock);
    UnlockBlock(*dib);
    return kStatusOk;
}

// Returns 1 only if entry i is exactly (i, i, i) for all 256 entries; the spare byte is ignored. A
// null handle or a failed lock gives 0, the same as a coloured palette.
int IsGreyDib(MemHandle dib) {
    if (dib == 0) return 0;
    auto* h = LockAs<BitmapInfoHeader>(dib);
    if (h == nullptr) return 0;
    int grey = 0;
    // A palette of fewer than 256 entries cannot hold the whole ramp (and the
    // bytes after it are pixels, not palette).
    if (h->bitCount == 8 && DibPaletteEntries(h) >= 256) {
        const PaletteEntry* palette = DibPalette(h);
        grey = 1;
        for (int i = 0; i < 256 && grey; ++i) {
            grey = palette[i].blue == i && palette[i].green == i && palette[i].red == i;
        }
    }
    UnlockBlock(dib);
    return grey;
}

// 0xFFFF reports failure and cannot be mistaken for a result, as real indices end at 255.
uint16_t NearestPaletteIndex(MemHandle dib, uint8_t red, uint8_t green, uint8_t blue) {
    auto* h = dib != 0 ? LockAs<BitmapInfoHeader>(dib) : nullptr;
    if (h == nullptr) return 0xFFFF;
    uint16_t index = 0xFFFF;
    if (h->bitCount <= 8) {
        uint32_t count = SearchableEntries(h);
        // An empty palette has to be caught here, because FindNearestColour would answer 0 for it,
        // just as for a match at entry 0.
        if (count != 0) index = static_cast<uint16_t>(FindNearestColour(red, green, blue, DibPalette(h), count));
    }
    UnlockBlock(dib);
    return index;
}

// Linear search by squared distance. The strict comparison keeps the lowest index among equals, so
// black in the default 8-bit cube gives 0 and not one of the black entries from 216 on. In the
// grey ramp, pure red lands on 85.
uint32_t FindNearestColour(uint8_t red, uint8_t green, uint8_t blue, const PaletteEntry* entries,
                           uint32_t count) {
    uint32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t dr = static_cast<int32_t>(entries[i].red) - red;
        int32_t dg = static_cast<int32_t>(entries[i].green) - green;
        int32_t db = static_cast<int32_t>(entries[i].blue) - blue;
        // The largest possible sum is 3 * 255 * 255 = 195075, so nothing overflows and the first
        // entry always beats the starting distance.
        uint32_t d = static_cast<uint32_t>(dr * dr) + static_cast<uint32_t>(dg * dg) + static_cast<uint32_t>(db * db);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
            if (d == 0) break;
        }
    }
    return best;
}
