// The 128-bit lane helpers of the row routines, with SSE2 and, where marked
// and only where the kernel level has byte shuffles, SSSE3: the product
// worked out in lanes, the lookups of sixteen pixels' table bytes, the
// spread of coverage bytes over colour pixels, pixels into 16-bit lanes and
// the blend-range coverage of sixteen pixels.  Internal to blend/.
#pragma once

#include "blend/lane_sets.h"
#include "blend/row_walk.h"
#include "common/simd_build.h"

#if PSP_X86_LANES
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace blend_detail {

// Product(pt, n) worked out rather than looked up, for eight n of 0 .. 65025
// in 16-bit lanes: a lookup cannot be done eight lanes at a time.  Over that
// range (n + 128) / 255 rounded down equals ((n + 129) * 257) >> 16, and
// n + 129 still fits a lane; the high half of the product is one
// instruction.
namespace mix128 {
using V = Lanes128;
#include "blend/mix_lanes.inc"
}  // namespace mix128

inline __m128i ProductLanes(__m128i n) { return mix128::ProductOf(n); }

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Whether the sixteen bytes from p all hold value.
inline bool SixteenAre(const uint8_t* p, uint8_t value) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p), _mm_set1_epi8(static_cast<char>(value)))) == 0xFFFF;
}

// The table bytes of sixteen pixels Bpp bytes apart, at the index each
// pixel gives, gathered four to a word in registers: stored one by one and
// loaded as a vector they would stall the load.
template <int Bpp, typename IndexOf>
[[gnu::always_inline]] inline __m128i LookUpSixteen(const uint8_t* table, const uint8_t* pixels, IndexOf indexOf) {
    auto word = [&](const uint8_t* p) {
        return _mm_cvtsi32_si128(static_cast<int>(
            uint32_t{table[indexOf(p)]} | uint32_t{table[indexOf(p + Bpp)]} << 8 |
            uint32_t{table[indexOf(p + 2 * Bpp)]} << 16 | uint32_t{table[indexOf(p + 3 * Bpp)]} << 24));
    };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(pixels), word(pixels + 4 * Bpp)),
                              _mm_unpacklo_epi32(word(pixels + 8 * Bpp), word(pixels + 12 * Bpp)));
}

// Byte j of output vector v is input byte (16 v + j) / 3.
struct SpreadMasks {
    alignas(16) uint8_t of[3][16];
};
constexpr SpreadMasks MakeSpreadMasks() {
    SpreadMasks m{};
    for (int v = 0; v < 3; ++v)
        for (int j = 0; j < 16; ++j) m.of[v][j] = static_cast<uint8_t>((16 * v + j) / 3);
    return m;
}
inline constexpr SpreadMasks kSpreadMasks = MakeSpreadMasks();

// The last 16 of them.
[[gnu::target("ssse3")]] inline __m128i SpreadLastSixteen(__m128i coverage) {
    return _mm_shuffle_epi8(coverage, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[2])));
}

// SpreadCoverage of colour pixels by byte shuffles, in three 16-byte
// stores: only where the kernel level has byte shuffles.
void SpreadSixteenShuffled(const uint8_t* in, uint8_t* out);

// Each of the sixteen bytes once per channel.  A colour pixel's three go in
// one four-byte store whose last byte the next pixel's store overwrites
// (SSE2 means a little-endian machine), so out has a byte to spare.  With
// `shuffles` (only where the kernel level has byte shuffles) the bytes go in whole
// vectors instead: a vector loaded from sixteen narrow stores waits until
// they have all reached the cache, as no store hands a wider load its bytes.
template <int Bpp>
[[gnu::always_inline]] inline void SpreadCoverage(const uint8_t* in, uint8_t* out, bool shuffles) {
    if (Bpp == 3 && shuffles) {
        SpreadSixteenShuffled(in, out);
        return;
    }
    for (int32_t k = 0; k < 16; ++k) {
        if (Bpp == 1) {
            out[k] = in[k];
        } else {
            const uint32_t spread = in[k] * 0x010101u;
            std::memcpy(out + k * Bpp, &spread, 4);
        }
    }
}

// P(k b) for sixteen k in two halves of 16-bit lanes and sixteen bytes b.
struct ProductOfSixteen {
    __m128i low = _mm_set1_epi16(255), high = _mm_set1_epi16(255);

    [[gnu::always_inline]] void ScaleBy(__m128i bytes) {
        const __m128i zero = _mm_setzero_si128();
        low = ProductLanes(_mm_mullo_epi16(low, _mm_unpacklo_epi8(bytes, zero)));
        high = ProductLanes(_mm_mullo_epi16(high, _mm_unpackhi_epi8(bytes, zero)));
    }
};

template <int Byte>
struct ByteOf {
    uint32_t operator()(const uint8_t* p) const { return p[Byte]; }
};
struct LuminanceOf {
    uint32_t operator()(const uint8_t* p) const { return Luminance(p); }
};

// Whether all sixteen bytes lie in span.
inline bool BytesWithin(__m128i bytes, LevelSpan span) {
    if (span.first >= span.end) return false;
    const __m128i low = _mm_set1_epi8(static_cast<char>(span.first));
    const __m128i high = _mm_set1_epi8(static_cast<char>(span.end - 1));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(_mm_min_epu8(bytes, high), low), bytes)) == 0xFFFF;
}

// Whether all Bpp * 16 bytes from p lie in span, which is then the answer for
// each of their sixteen pixels' levels too: a colour pixel's luminance, a
// weighted mean of its bytes rounded down, lies between the least and the
// greatest of them.
template <int Bpp>
[[gnu::always_inline]] inline bool AllWithin(const uint8_t* p, LevelSpan span) {
    for (int k = 0; k < Bpp; ++k)
        if (!BytesWithin(Load16(p + 16 * k), span)) return false;
    return true;
}

// The table bytes at sixteen levels given as bytes, gathered as
// LookUpSixteen does.
inline __m128i LookUpLevels(const uint8_t* table, __m128i levels) {
    alignas(16) uint8_t at[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), levels);
    return LookUpSixteen<1>(table, at, ByteOf<0>{});
}

// Byte shuffles between 24 bytes of eight pixels and three vectors of
// 16-bit lanes, one per channel.
struct PixelLaneMasks {
    // Lane k of channel byte c is byte 3 k + c of 24 pixel bytes: from the
    // first sixteen, or from the eight after them (bytes 0 to 7 of another
    // vector).  0x80 gives 0.
    alignas(16) uint8_t fromFirst[3][16];
    alignas(16) uint8_t fromRest[3][16];
    // Back: byte n of the 24 is channel n % 3 of pixel n / 3, out of red
    // (bytes 0 to 7) and green (8 to 15) in one vector and blue in another.
    alignas(16) uint8_t redGreen[2][16];
    alignas(16) uint8_t blue[2][16];
};
constexpr PixelLaneMasks MakePixelLaneMasks() {
    PixelLaneMasks m{};
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 16; ++j) m.fromFirst[c][j] = m.fromRest[c][j] = 0x80;
        for (int k = 0; k < 8; ++k) {
            const int n = 3 * k + c;
            if (n < 16) m.fromFirst[c][2 * k] = static_cast<uint8_t>(n);
            else m.fromRest[c][2 * k] = static_cast<uint8_t>(n - 16);
        }
    }
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 16; ++j) {
            const int n = 16 * half + j, pixel = n / 3, c = n % 3;
            m.redGreen[half][j] = m.blue[half][j] = 0x80;
            if (n >= 24) continue;
            if (c == kBlueByte) m.blue[half][j] = static_cast<uint8_t>(pixel);
            else m.redGreen[half][j] = static_cast<uint8_t>(c == kRedByte ? pixel : 8 + pixel);
        }
    }
    return m;
}
inline constexpr PixelLaneMasks kPixelLaneMasks = MakePixelLaneMasks();

[[gnu::target("ssse3")]] inline __m128i Shuffled(__m128i bytes, const uint8_t* mask) {
    return _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// The three channels of eight pixels in 16-bit lanes, by pixel byte.
[[gnu::target("ssse3")]] inline void EightInLanes(const uint8_t* p, __m128i lanes[3]) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i rest = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    for (int c = 0; c < 3; ++c) {
        lanes[c] = _mm_or_si128(Shuffled(first, kPixelLaneMasks.fromFirst[c]),
                                Shuffled(rest, kPixelLaneMasks.fromRest[c]));
    }
}

// The luminances of sixteen colour pixels, worked out in lanes with the
// pixels' bytes brought in by byte shuffles: only where the kernel level
// has byte shuffles.
__m128i SixteenLuminancesShuffled(const uint8_t* pixels);

// RgbRangeCoverage of sixteen colour pixels with AVX2 (blend/x86/coverage_avx2.cpp), only where the kernel
// level has 256-bit lanes.
__m128i RgbRangeCoverageOfSixteenWide(const uint8_t* layer, const uint8_t* composite,
                                      const BlendRangeTables* ranges, __m128i weights);

// RangeCoverage for sixteen pixels over an opaque composite, each under a
// coverage byte other than 0 (for a pixel under 0 the result is not the
// rule's, and must not matter), pixel k weighed by byte k of weights.  The
// table bytes are looked up one by one; the products, taken in the order
// the rule takes them and each rounded as the table rounds, are worked out
// eight lanes at a time.  The product starts from 255, which the first table
// byte then replaces: P(255 b) is b.  For the same reason a table is not
// looked up where all sixteen pixels lie where it is open.  With `shuffles`
// (only where the kernel level has byte shuffles) the luminances are worked out in
// lanes, and the luminance tables are not looked up either where all
// sixteen luminances lie where they are open.  With `wide` as well (only
// where the kernel level has 256-bit lanes) colour pixels go in 256-bit lanes.
template <int Bpp>
[[gnu::always_inline]] inline __m128i RangeCoverageOfSixteen(const uint8_t* layer, const uint8_t* composite,
                                                             const BlendRangeTables* ranges, __m128i weights,
                                                             [[maybe_unused]] bool shuffles, bool wide = false) {
    if (Bpp == 3 && wide) return RgbRangeCoverageOfSixteenWide(layer, composite, ranges, weights);
    ProductOfSixteen k;
    if (Bpp == 1) {
        // As GreyRangeCoverage: the grey level goes through channel 1.
        if (!AllWithin<Bpp>(layer, ranges->layerOpen[1])) {
            k.ScaleBy(LookUpSixteen<Bpp>(ranges->layerTables[1], layer, ByteOf<0>{}));
        }
        if (!AllWithin<Bpp>(composite, ranges->underOpen[1])) {
            k.ScaleBy(LookUpSixteen<Bpp>(ranges->underTables[1], composite, ByteOf<0>{}));
        }
    } else {
        // Where the bytes reach outside the open span, the luminances
        // themselves may still all lie in it.
        auto scaleByLuminances = [&](const uint8_t* table, const uint8_t* pixels, LevelSpan open) {
            if (AllWithin<Bpp>(pixels, open)) return;
            if (!shuffles) {
                k.ScaleBy(LookUpSixteen<Bpp>(table, pixels, LuminanceOf{}));
                return;
            }
            const __m128i levels = SixteenLuminancesShuffled(pixels);
            if (!BytesWithin(levels, open)) k.ScaleBy(LookUpLevels(table, levels));
        };
        if (ranges->layerRangeIsDefault[kLumaChannel] == 0) {
            scaleByLuminances(ranges->layerTables[kLumaChannel], layer, ranges->layerOpen[kLumaChannel]);
        }
        if (ranges->underRangeIsDefault[kLumaChannel] == 0) {
            scaleByLuminances(ranges->underTables[kLumaChannel], composite, ranges->underOpen[kLumaChannel]);
        }
        for (int side = 0; side < 2; ++side) {
            const uint8_t* pixels = side == 0 ? layer : composite;
            const int32_t* isDefault = side == 0 ? ranges->layerRangeIsDefault : ranges->underRangeIsDefault;
            const uint8_t(*tables)[256] = side == 0 ? ranges->layerTables : ranges->underTables;
            const LevelSpan* open = side == 0 ? ranges->layerOpen : ranges->underOpen;
            if (isDefault[kRedChannel] == 0 && !AllWithin<Bpp>(pixels, open[kRedChannel])) {
                k.ScaleBy(LookUpSixteen<Bpp>(tables[kRedChannel], pixels, ByteOf<kRedByte>{}));
            }
            if (isDefault[kGreenChannel] == 0 && !AllWithin<Bpp>(pixels, open[kGreenChannel])) {
                k.ScaleBy(LookUpSixteen<Bpp>(tables[kGreenChannel], pixels, ByteOf<kGreenByte>{}));
            }
            if (isDefault[kBlueChannel] == 0 && !AllWithin<Bpp>(pixels, open[kBlueChannel])) {
                k.ScaleBy(LookUpSixteen<Bpp>(tables[kBlueChannel], pixels, ByteOf<kBlueByte>{}));
            }
        }
    }
    k.ScaleBy(weights);
    return _mm_packus_epi16(k.low, k.high);
}

}  // namespace blend_detail

#endif
