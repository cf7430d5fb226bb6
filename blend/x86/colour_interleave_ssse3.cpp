// The colour interleave by SSSE3's byte shuffles, through the cache and
// around it, and the walk of rows lying end to end that stores whole lines.
#include "blend/x86/colour_interleave.h"

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <emmintrin.h>
#include <tmmintrin.h>

using blend_detail::InterleaveGroups;

namespace {

// Each sixteen pixels' 48 bytes are three shuffles of each colour's sixteen
// bytes, ORed: a third of the instructions of the SSE2 packing, with which
// the reader's largest loop waited on the processor, not on memory.  Byte j
// of output vector v is colour (16 v + j) % 3 of pixel (16 v + j) / 3; 0x80
// selects 0.
struct ShuffleMasks {
    alignas(16) uint8_t of[3][3][16];  // [output vector][blue, green, red]
};
constexpr ShuffleMasks MakeShuffleMasks() {
    ShuffleMasks m{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                const int n = 16 * v + j;
                m.of[v][c][j] = static_cast<uint8_t>(n % 3 == c ? n / 3 : 0x80);
            }
    return m;
}
constexpr ShuffleMasks kShuffleMasks = MakeShuffleMasks();

PSP_BEGIN_TARGET("ssse3")

// With `PastTheCache` the stores pass the cache by, so that the lines are
// not read from memory before they are written; `out` is then aligned to
// sixteen bytes.
template <bool PastTheCache>
int64_t ShuffleSixteenAtATime(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                              int64_t n) {
    const __m128i* masks = reinterpret_cast<const __m128i*>(kShuffleMasks.of);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16, out += 48) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + i));
        for (int v = 0; v < 3; ++v) {
            const __m128i bytes = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(masks + 3 * v)),
                             _mm_shuffle_epi8(g, _mm_load_si128(masks + 3 * v + 1))),
                _mm_shuffle_epi8(r, _mm_load_si128(masks + 3 * v + 2)));
            __m128i* to = reinterpret_cast<__m128i*>(out) + v;
            if (PastTheCache) _mm_stream_si128(to, bytes);
            else _mm_storeu_si128(to, bytes);
        }
    }
    return i;
}

void InterleaveColoursSsse3(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red, int64_t n) {
    const int64_t done = ShuffleSixteenAtATime<false>(out, blue, green, red, n);
    InterleaveColours(out + 3 * done, blue + done, green + done, red + done, n - done);
}

void InterleavePastTheCacheSsse3(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                 int64_t n) {
    blend_detail::InterleavePastTheCacheWith(out, blue, green, red, n, nullptr);
}

void StoreRowsEndToEndSsse3(uint8_t* out, const ColourRowsEndToEnd& rows) {
    blend_detail::StoreRowsEndToEndWith(out, rows, nullptr);
}

void FenceStores() { _mm_sfence(); }

}  // namespace

int64_t blend_detail::GroupsPastTheCache(uint8_t* out, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                         int64_t n, InterleaveGroups wide) {
    if (!wide) return ShuffleSixteenAtATime<true>(out, blue, green, red, n);
    // Groups of sixteen, 48 bytes each, bring a 16-byte aligned `out` to a
    // line in at most three.
    int64_t done = 0;
    while (n - done >= 16 && reinterpret_cast<uintptr_t>(out + 3 * done) % 64 != 0)
        done += ShuffleSixteenAtATime<true>(out + 3 * done, blue + done, green + done, red + done, 16);
    done += wide(out + 3 * done, blue + done, green + done, red + done, n - done);
    done += ShuffleSixteenAtATime<true>(out + 3 * done, blue + done, green + done, red + done, n - done);
    return done;
}

void blend_detail::InterleavePastTheCacheWith(uint8_t* out, const uint8_t* blue, const uint8_t* green,
                                              const uint8_t* red, int64_t n, InterleaveGroups wide) {
    // Pixels one by one up to an aligned byte (3 and 16 are coprime).
    for (; n > 0 && reinterpret_cast<uintptr_t>(out) % 16 != 0; --n, out += 3) {
        out[0] = *blue++;
        out[1] = *green++;
        out[2] = *red++;
    }
    const int64_t done = GroupsPastTheCache(out, blue, green, red, n, wide);
    InterleaveColours(out + 3 * done, blue + done, green + done, red + done, n - done);
}

// Stored around the cache row by row, each row would start and end inside a
// line that the row next to it in memory finishes much later, and every such
// line would leave the processor in two halves; taken as one run from the
// lowest row up, the lines are stored whole, and only the two ends of the
// stretch go pixel by pixel.
void blend_detail::StoreRowsEndToEndWith(uint8_t* out, const ColourRowsEndToEnd& rows, InterleaveGroups wide) {
    constexpr int PixelBytes = 3;
    int64_t m = 0, x = 0;  // memory row (0 the lowest) and pixel
    const uint8_t* from[PixelBytes];
    auto locate = [&] {
        for (int c = 0; c < PixelBytes; ++c) from[c] = rows.bytes[c] + (rows.count - 1 - m) * rows.sourceStride + x;
    };
    auto step = [&](int64_t n) {
        x += n;
        if (x == rows.width) {
            x = 0;
            ++m;
        }
        if (m < rows.count) locate();
    };
    auto onePixel = [&](uint8_t* to) {
        for (int c = 0; c < PixelBytes; ++c) to[c] = *from[c];
        step(1);
    };
    locate();
    for (; m < rows.count && reinterpret_cast<uintptr_t>(out) % 16 != 0; out += PixelBytes) onePixel(out);
    while (m < rows.count) {
        const int64_t left = rows.width - x;
        if (left >= 16) {
            const int64_t done = GroupsPastTheCache(out, from[0], from[1], from[2], left, wide);
            out += PixelBytes * done;
            step(done);
            continue;
        }
        // The end of one row and the start of the next as one group.
        alignas(16) uint8_t group[PixelBytes][16];
        int k = 0;
        for (; k < 16 && m < rows.count; ++k) {
            for (int c = 0; c < PixelBytes; ++c) group[c][k] = *from[c];
            step(1);
        }
        if (k == 16) {
            ShuffleSixteenAtATime<true>(out, group[0], group[1], group[2], 16);
        } else {
            for (int i = 0; i < k; ++i)
                for (int c = 0; c < PixelBytes; ++c) out[PixelBytes * i + c] = group[c][i];
        }
        out += PixelBytes * k;
    }
}

PSP_END_TARGET

void InitColourInterleaveSsse3(KernelTable* table) {
    table->interleaveColours = InterleaveColoursSsse3;
    table->interleaveColoursPastTheCache = InterleavePastTheCacheSsse3;
    table->interleaveRowsPastTheCache = StoreRowsEndToEndSsse3;
    table->finishStores = FenceStores;
}
#else
void InitColourInterleaveSsse3(KernelTable*) {}
#endif
