// The plain colour interleaves: planar blue, green and red rows into whole
// pixels, the reference the faster levels' interleaves must match.
#include "blend/kernels.h"

// Every colour byte of every layer read from planes passes through here
// once at the plain level, eight pixels a step so that the loop is little
// more than its loads and stores.
void InterleaveColours(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red, int64_t n) {
    for (; n >= 8; n -= 8, blue += 8, green += 8, red += 8, out += 24) {
        for (int i = 0; i < 8; ++i) {
            out[3 * i] = blue[i];
            out[3 * i + 1] = green[i];
            out[3 * i + 2] = red[i];
        }
    }
    for (; n > 0; --n, out += 3) {
        out[0] = *blue++;
        out[1] = *green++;
        out[2] = *red++;
    }
}

void InterleaveRowsEndToEnd(uint8_t* out, const ColourRowsEndToEnd& rows) {
    for (int64_t m = 0; m < rows.count; ++m, out += 3 * rows.width) {
        const int64_t at = (rows.count - 1 - m) * rows.sourceStride;
        InterleaveColours(out, rows.bytes[0] + at, rows.bytes[1] + at, rows.bytes[2] + at, rows.width);
    }
}

// Plain stores all go through the cache.
void FinishStores() {}
