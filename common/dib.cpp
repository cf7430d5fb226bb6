/*
 * Sizes a bitmap, allocates and locks its single block, then writes the info header. The outputs
 * stay 0 and null on failure, so the caller then has nothing to free.
 */
#include "common/dib.h"

Status AllocDib(int32_t width, int32_t height, uint16_t bitCount, MemHandle* handle, BitmapInfoHeader** header,
                bool cleared) {
    *handle = 0;
    *header = nullptr;
    const uint32_t colours = bitCount <= 8 ? (1u << bitCount) : 0;
    // Negative sides wrap here in unsigned arithmetic, and the check below refuses them before
    // either size is used.
    const uint64_t imageSize = DibStride(width, bitCount) * static_cast<uint64_t>(height);
    const uint64_t total = DibTotalBytes(width, height, bitCount, colours);
    // Checked before the allocator sees it, so that the image size below is
    // known to fit its 32-bit field.
    if (width < 0 || height < 0 || total > kMaxBlockBytes) return kStatusNoMemory;
    MemHandle dib = AllocBlock(cleared ? kBlockMovableZeroed : kBlockMovable, total);
    auto* h = dib != 0 ? LockAs<BitmapInfoHeader>(dib) : nullptr;
    if (h == nullptr) {
        // Reached with handle 0 or with a block that would not lock; FreeBlock ignores 0.
        FreeBlock(dib);
        return kStatusNoMemory;
    }
    h->headerSize = sizeof(BitmapInfoHeader);
    h->width = width;
    h->height = height;
    h->planes = 1;
    h->bitCount = bitCount;
    h->compression = 0;
    h->imageSize = static_cast<uint32_t>(imageSize);
    h->xPelsPerMeter = 0;
    h->yPelsPerMeter = 0;
    h->coloursUsed = colours;
    h->coloursImportant = colours;
    *handle = dib;
    *header = h;
    return kStatusOk;
}
