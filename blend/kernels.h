// The kernel table: for every blend mode and composite format the row routine
// the blending pass calls, and the instruction-set level they were chosen
// for.  It is filled once with the plain routines and then, level by level
// up to what the processor offers (capped by PSPFILTER_CPU), with the faster
// routines that give the same bytes.
#pragma once

#include <cstdint>

#include "blend/row_routines.h"

// Cumulative: each level has every instruction set of the levels below it.
enum KernelLevel : uint8_t {
    kKernelPlain = 0,   // the reference routines alone
    kKernelSse2 = 1,    // 128-bit lanes
    kKernelSsse3 = 2,   // and byte shuffles
    kKernelAvx2 = 3,    // and 256-bit lanes
    kKernelAvx512 = 4,  // and 512-bit lanes with byte permutes
    kKernelLevelCount = 5,
};

// Writes n whole blue, green, red pixels at out from three colour planes.
using ColourInterleave = void (*)(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                  int64_t n);

// A stretch of rows that lie end to end in a bitmap, every one written whole,
// so that their bytes are one run in memory, lowest row first.  `bytes` are
// the top row's colours, blue, green, red; a row's bytes lie `sourceStride`
// bytes after the one above it.
struct ColourRowsEndToEnd {
    const uint8_t* bytes[3];
    int64_t sourceStride;
    int64_t width;  // pixels a row
    int64_t count;  // rows
};
// Writes the rows' pixels from `out`, where the lowest row starts.
using ColourRowsInterleave = void (*)(uint8_t* out, const ColourRowsEndToEnd& rows);

struct KernelTable {
    KernelLevel level;
    RowRoutine greyRows[kBlendModeCount];
    RowRoutine colourRows[kBlendModeCount];
    // The reader's colour planes into pixels: through the cache, for rows
    // read again soon; and around it, for a bitmap too large to stay cached
    // until it is blended, where the stores are only certain to be seen by
    // others after finishStores.
    ColourInterleave interleaveColours;
    ColourInterleave interleaveColoursPastTheCache;
    ColourRowsInterleave interleaveRowsPastTheCache;
    void (*finishStores)();
};

// The table the filter uses, built on first use from the processor's level
// and the PSPFILTER_CPU cap, the same for the rest of the process.
const KernelTable* Kernels();

// Fills table at the lower of cap and the highest level the processor (and
// the build) offers, and gives that level.  Every slot a mode needs is set.
KernelLevel BuildKernelTable(KernelLevel cap, KernelTable* table);

// The highest level this processor and this build offer.
KernelLevel MachineKernelLevel();

// The row routine of a table for a mode and a composite's bytes per pixel (3
// colour, else grey), or null where the mode has none.
RowRoutine KernelRowRoutine(const KernelTable* table, uint8_t blendMode, uint32_t bytesPerPixel);

// "plain", "sse2", "ssse3", "avx2" or "avx512"; the names PSPFILTER_CPU takes.
const char* KernelLevelName(KernelLevel level);
// The name of the level of the table in use.
const char* KernelLevelName();

// The level a PSPFILTER_CPU value names, or kKernelLevelCount for none.
KernelLevel KernelLevelNamed(const char* name);

// The plain colour interleaves.
void InterleaveColours(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red, int64_t n);
void InterleaveRowsEndToEnd(uint8_t* out, const ColourRowsEndToEnd& rows);
void FinishStores();

// Each instruction set's share of the table, by file: each overrides the
// slots its level improves and leaves the others as they are.
void InitNormalSse2(KernelTable* table);
void InitNormalSsse3(KernelTable* table);
void InitNormalAvx2(KernelTable* table);
void InitNormalAvx512(KernelTable* table);
void InitSeparableSse2(KernelTable* table);
void InitSeparableSsse3(KernelTable* table);
void InitSeparableAvx2(KernelTable* table);
void InitSeparableAvx512(KernelTable* table);
void InitHcySse2(KernelTable* table);
void InitHcySsse3(KernelTable* table);
void InitHcyAvx2(KernelTable* table);
void InitHcyAvx512(KernelTable* table);
void InitColourInterleaveSse2(KernelTable* table);
void InitColourInterleaveSsse3(KernelTable* table);
void InitColourInterleaveAvx512(KernelTable* table);
