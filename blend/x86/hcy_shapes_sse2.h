// Luminosity's colour shapes in 128-bit lanes, with SSE2 and, where the
// level has them, SSSE3's byte shuffles: the composite's hue and chroma at a
// new luma for eight pixels at a time.  Internal to blend/.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "blend/hcy_rules.h"
#include "blend/lane_sets.h"
#include "blend/x86/lanes_sse2.h"

#if PSP_X86_LANES

namespace blend_detail::hcy {

// Where no new coverage falls on the composite's transparent part, the
// Luminosity colour is the composite's own hue and chroma at the new luma.
// The round trip through the hue needs no hue: a channel D above the least
// of a colour of chroma C comes back as floor(floor(680 D / C) * 16 C / 680)
// (the greatest as 16 C, the least as 0), whichever channel is which.  Those
// shapes are a table; the rest is done for eight pixels at once.
struct ShapeTable {
    uint16_t of[256][256];  // [C][D], D <= C
};
constexpr ShapeTable MakeShapeTable() {
    ShapeTable t{};
    for (int32_t c = 1; c < 256; ++c) {
        for (int32_t d = 0; d <= c; ++d) t.of[c][d] = static_cast<uint16_t>(kSixth * d / c * (kScale * c) / kSixth);
    }
    return t;
}
inline constexpr ShapeTable kShapes = MakeShapeTable();

// The three channels' shapes of a byte colour, in scaled units.
struct Shape {
    int32_t red, green, blue;
};
inline Shape ShapeOf(const uint8_t* bgr) {
    const int32_t r = bgr[kRedByte], g = bgr[kGreenByte], b = bgr[kBlueByte];
    // std::min and std::max compile to conditional moves, where Min3's
    // branches would be mispredicted on every other pixel of a noisy row.
    const int32_t least = std::min(std::min(r, g), b);
    const uint16_t* row = kShapes.of[std::max(std::max(r, g), b) - least];
    return Shape{row[r - least], row[g - least], row[b - least]};
}

// floor(2^32 / d), and 2^32 - 1 for d = 1: a quotient floor(n * R / 2^32)
// of any n below 2^32 is the true one or one less.
struct QuotientEstimates {
    uint32_t of[4096];
};
constexpr QuotientEstimates MakeQuotientEstimates() {
    QuotientEstimates e{};
    e.of[1] = 0xFFFFFFFFu;
    for (uint64_t d = 2; d < 4096; ++d) e.of[d] = static_cast<uint32_t>((uint64_t{1} << 32) / d);
    return e;
}
inline constexpr QuotientEstimates kQuotientEstimates = MakeQuotientEstimates();

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Pixels gathered one by one for ColourShapeGroups.  Lanes past the count
// hold an earlier batch's pixels or zeros, shapes and lumas of the scale
// like the rest, so their divisors stay inside the table too.
struct ShapeBatch {
    alignas(16) int16_t red[8];
    alignas(16) int16_t green[8];
    alignas(16) int16_t blue[8];
    alignas(16) int16_t luma[8];
    uint8_t* pixel[8];
    int32_t count;
};

// The lane code of hcy_lanes.inc over 128-bit lanes, which SSE2 has.
namespace narrow {
using V = Lanes128;
#include "blend/hcy_lanes.inc"
}  // namespace narrow

using narrow::LumaLanes;

// HcyToRgb's steps after the hue has been turned into channels, for N
// groups of eight shapes at their lumas: red, green and blue in bytes 0 to 7
// of bytes[h][0], [1] and [2].
template <int N>
[[gnu::always_inline]] inline void ColourShapeGroups(const __m128i* r, const __m128i* g, const __m128i* b,
                                                     const __m128i* luma, __m128i (*bytes)[3]) {
    __m128i levels[N][3];
    narrow::ShapeGroups<N>(r, g, b, luma, levels);
    for (int h = 0; h < N; ++h) {
        for (int c = 0; c < 3; ++c) bytes[h][c] = _mm_packus_epi16(levels[h][c], _mm_setzero_si128());
    }
}

// One group of eight, the bytes stored to out[0], [1] and [2].
inline void ColourShapesInto(__m128i r, __m128i g, __m128i b, __m128i luma, uint8_t (*out)[16]) {
    __m128i bytes[1][3];
    ColourShapeGroups<1>(&r, &g, &b, &luma, bytes);
    for (int c = 0; c < 3; ++c) _mm_store_si128(reinterpret_cast<__m128i*>(out[c]), bytes[0][c]);
}

inline void ColourShapeBatch(ShapeBatch* batch) {
    alignas(16) uint8_t out[3][16];
    ColourShapesInto(_mm_load_si128(reinterpret_cast<const __m128i*>(batch->red)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->green)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->blue)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(batch->luma)), out);
    for (int32_t i = 0; i < batch->count; ++i) {
        uint8_t* p = batch->pixel[i];
        p[kRedByte] = out[0][i];
        p[kGreenByte] = out[1][i];
        p[kBlueByte] = out[2][i];
    }
    batch->count = 0;
}

inline void PutInBatch(ShapeBatch* batch, int32_t i, uint8_t* u, int32_t luma) {
    const Shape s = ShapeOf(u);
    batch->red[i] = static_cast<int16_t>(s.red);
    batch->green[i] = static_cast<int16_t>(s.green);
    batch->blue[i] = static_cast<int16_t>(s.blue);
    batch->luma[i] = static_cast<int16_t>(luma);
    batch->pixel[i] = u;
}

// Eight pixels in a row of the composite set to their shapes at the lumas
// of the eight layer pixels from l.  The lanes are filled in registers: a
// batch written lane by lane in memory and then loaded whole waits for its
// stores to reach the cache, as no store can hand a wider load its bytes.
template <int... K>
inline void ColourEightInARow(uint8_t* u, const uint8_t* l, std::integer_sequence<int, K...>) {
    __m128i r = _mm_setzero_si128(), g = r, b = r, luma = r;
    auto put = [&](auto lane) {
        constexpr int k = decltype(lane)::value;
        const Shape s = ShapeOf(u + 3 * k);
        r = _mm_insert_epi16(r, s.red, k);
        g = _mm_insert_epi16(g, s.green, k);
        b = _mm_insert_epi16(b, s.blue, k);
        luma = _mm_insert_epi16(luma, PixelLuma(l + 3 * k), k);
    };
    (put(std::integral_constant<int, K>{}), ...);
    alignas(16) uint8_t out[3][16];
    ColourShapesInto(r, g, b, luma, out);
    for (int32_t i = 0; i < 8; ++i) {
        u[3 * i + kRedByte] = out[0][i];
        u[3 * i + kGreenByte] = out[1][i];
        u[3 * i + kBlueByte] = out[2][i];
    }
}

// ColourEightInARow for N groups of eight pixels in a row, with byte
// shuffles (SSSE3): the pixels' bytes go into lanes and back without a load
// or store per byte, and only the middle channel's shape is looked up, the
// greatest being 16 C and the least 0.
template <int N>
[[gnu::target("ssse3")]] void ColourEightsShuffled(uint8_t* u, const uint8_t* l) {
    __m128i shape[3][N], luma[N];
    for (int h = 0; h < N; ++h) {
        __m128i under[3], layer[3];
        EightInLanes(u + 24 * h, under);
        EightInLanes(l + 24 * h, layer);
        luma[h] = LumaLanes(_mm_slli_epi16(layer[kRedByte], 4), _mm_slli_epi16(layer[kGreenByte], 4),
                            _mm_slli_epi16(layer[kBlueByte], 4));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(under[0], under[1]), under[2]);
        const __m128i greatest = _mm_max_epi16(_mm_max_epi16(under[0], under[1]), under[2]);
        const __m128i chroma = _mm_sub_epi16(greatest, least);
        const __m128i middle = _mm_sub_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(under[0], under[1]), under[2]), greatest), least);
        // Row C of the table, entry D: C < 256 and D <= C, so C * 256 + D fits a lane.
        alignas(16) uint16_t at[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(at),
                        _mm_or_si128(_mm_slli_epi16(chroma, 8), _mm_sub_epi16(middle, least)));
        const uint16_t* shapes = &kShapes.of[0][0];
        auto shapeAt = [&](int k) { return static_cast<int16_t>(shapes[at[k]]); };
        const __m128i middleShape = _mm_set_epi16(shapeAt(7), shapeAt(6), shapeAt(5), shapeAt(4), shapeAt(3),
                                                  shapeAt(2), shapeAt(1), shapeAt(0));
        const __m128i top = _mm_slli_epi16(chroma, 4);
        for (int c = 0; c < 3; ++c) {
            const __m128i isGreatest = _mm_cmpeq_epi16(under[c], greatest);
            const __m128i isLeast = _mm_cmpeq_epi16(under[c], least);
            shape[c][h] = Select(isGreatest, top, _mm_andnot_si128(isLeast, middleShape));
        }
    }
    __m128i bytes[N][3];
    ColourShapeGroups<N>(shape[kRedByte], shape[kGreenByte], shape[kBlueByte], luma, bytes);
    for (int h = 0; h < N; ++h) {
        const __m128i redGreen = _mm_unpacklo_epi64(bytes[h][0], bytes[h][1]);
        for (int half = 0; half < 2; ++half) {
            const __m128i out = _mm_or_si128(Shuffled(redGreen, kPixelLaneMasks.redGreen[half]),
                                             Shuffled(bytes[h][2], kPixelLaneMasks.blue[half]));
            if (half == 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 24 * h), out);
            else _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 24 * h + 16), out);
        }
    }
}

}  // namespace blend_detail::hcy

#endif
