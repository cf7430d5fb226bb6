// The arithmetic tables: products of two bytes divided by 255, Dissolve's
// noise pattern and Soft Light's square-root curve.
#include "compositor/tables.h"

#include <cstdlib>

Status BuildTables(PixelTables* pt) {
    MemHandle handle = AllocBlock(kBlockMovableZeroed, kProductTableEntries);
    if (handle == 0) {
        pt->productTableHandle = 0;
        pt->productTable = nullptr;
        return kStatusNoMemory;
    }
    uint8_t* product = LockAs<uint8_t>(handle);
    if (product == nullptr) {
        FreeBlock(handle);
        pt->productTableHandle = 0;
        pt->productTable = nullptr;
        return kStatusNoMemory;
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(kProductTableEntries); ++i) {
        product[i] = static_cast<uint8_t>((i + 128) / 255);
    }
    // The table stays locked for the whole render so that the pixel loops can
    // read it through the plain pointer.
    pt->productTableHandle = handle;
    pt->productTable = product;

    // Reseeding at every build keeps the pattern the same from one build to
    // the next, whatever drew from the generator in between.
    std::srand(1);
    for (int i = 0; i < kNoiseTableBytes; ++i) {
        pt->noiseTable[i] = static_cast<uint8_t>(std::rand() % 254);
    }

    const uint32_t rootOf255 = IntegerSqrt(255);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kRootTableBytes); ++i) {
        uint32_t v = IntegerSqrt(i) * rootOf255;
        pt->rootTable[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return kStatusOk;
}

void FreeTables(PixelTables* pt) {
    if (pt->productTableHandle != 0) {
        UnlockBlock(pt->productTableHandle);
        FreeBlock(pt->productTableHandle);
        pt->productTableHandle = 0;
    }
    pt->productTable = nullptr;
}

uint32_t IntegerSqrt(uint32_t x) {
    // Bit-by-bit root, two bits of x per pass.
    uint32_t root = 1u << 30;
    uint32_t step = 1u << 31;
    uint32_t remainder = x;
    do {
        if (root <= remainder) {
            remainder -= root;
            root += step;
        }
        step >>= 2;
        root -= step;
        root >>= 1;
    } while (step != 0);
    // root is now floor(sqrt(x)); round up when x lies past root^2 + root.
    if (root < remainder) ++root;
    return root;
}
