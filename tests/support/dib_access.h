// Test-side access to Dibs: owned handles, pixel reads and writes by position
// from the top row, and palette edits.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/dib.h"
#include "common/memory_block.h"

// Frees the block it holds when it goes out of scope.
struct OwnedBlock {
    MemHandle handle = 0;
    OwnedBlock() = default;
    explicit OwnedBlock(MemHandle h) : handle(h) {}
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() { Reset(); }
    void Reset(MemHandle h = 0) {
        if (handle) FreeBlock(handle);
        handle = h;
    }
    MemHandle Release() {
        MemHandle h = handle;
        handle = 0;
        return h;
    }
};

// Keeps a Dib locked for as long as it lives.
struct LockedDib {
    MemHandle handle;
    BitmapInfoHeader* header;
    explicit LockedDib(MemHandle h) : handle(h), header(LockAs<BitmapInfoHeader>(h)) {}
    LockedDib(const LockedDib&) = delete;
    LockedDib& operator=(const LockedDib&) = delete;
    ~LockedDib() { UnlockBlock(handle); }

    int32_t Width() const { return header->width; }
    int32_t Height() const { return header->height; }
    uint8_t* Row(int32_t y) const { return DibRowFromTop(header, y); }
    PaletteEntry* Palette() const { return DibPalette(header); }

    // A pixel of any depth: the index for 1, 4 and 8 bits, 0xRRGGBB for 24.
    uint32_t Get(int32_t x, int32_t y) const {
        const uint8_t* row = Row(y);
        switch (header->bitCount) {
            case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (x % 2) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
            case 8: return row[x];
            default: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        }
    }
    void Set(int32_t x, int32_t y, uint32_t v) const {
        uint8_t* row = Row(y);
        switch (header->bitCount) {
            case 1: {
                uint8_t bit = uint8_t(0x80 >> (x % 8));
                row[x / 8] = uint8_t(v ? row[x / 8] | bit : row[x / 8] & ~bit);
                break;
            }
            case 4:
                row[x / 2] = (x % 2) ? uint8_t((row[x / 2] & 0xF0) | (v & 15)) : uint8_t((row[x / 2] & 0x0F) | (v & 15) << 4);
                break;
            case 8: row[x] = uint8_t(v); break;
            default:
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
        }
    }
};

inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
