// The arithmetic tables every pixel rule reads: products of two bytes over
// 255, Dissolve's noise pattern and Soft Light's square-root curve.  The
// per-open block holds this record in place; the pixel loops are handed it
// alone.
#pragma once

#include <cstdint>

#include "common/memory_block.h"

constexpr int kNoiseTableSide = 128;
constexpr int kNoiseTableBytes = kNoiseTableSide * kNoiseTableSide;
constexpr int kRootTableBytes = 256;
constexpr int kProductTableEntries = 65026;  // indices 0 .. 255*255

// Packed: it lies inside the per-open block, whose layout is fixed.
#pragma pack(push, 1)
struct PixelTables {
    uint8_t noiseTable[kNoiseTableBytes];  // 0 .. 253, row after row
    uint8_t rootTable[kRootTableBytes];
    MemHandle productTableHandle;
    const uint8_t* productTable;  // valid only between BuildTables and FreeTables
};
#pragma pack(pop)

// P(n): n / 255 rounded, for n = a*b of two bytes (0 .. 65025).
inline uint32_t Product(const PixelTables* tables, uint32_t n) { return tables->productTable[n]; }
