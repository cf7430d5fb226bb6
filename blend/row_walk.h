// What every row routine shares: reading the per-pixel bytes of a run, the
// choice of coverage routine, the accumulation of the composite's
// transparency and the 16.16 mix.  Internal to blend/.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "blend/pixel_permutes.h"
#include "blend/row_routines.h"
#include "blend/kernels.h"
#include "blend/pixel_tables.h"

namespace blend_detail {

constexpr uint32_t kOne = 65536;  // 1.0 in 16.16
constexpr uint32_t kHalf = 32768;

// A missing coverage row means the layer covers fully; a missing transparency
// row means the composite is opaque and its transparency is not tracked.
inline uint32_t CoverageAt(const BlendRowContext* ctx, int32_t i) {
    return ctx->coverageRow ? ctx->coverageRow[i] : 255u;
}
inline uint32_t TransparencyAt(const BlendRowContext* ctx, int32_t i) {
    return ctx->compositeTransparencyRow ? ctx->compositeTransparencyRow[i] : 255u;
}

inline bool HasActiveRanges(const BlendRowContext* ctx) {
    return ctx->rangeTables != nullptr && ctx->rangeTables->activeCount > 0;
}

// GreyCoverage's rule, for the walks that call it in their pixel loop rather
// than through a routine pointer.
inline uint32_t GreyRangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                                  uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                                  const PixelTables* pt) {
    // A grey level is edited through channel 1, as a colour's red; channel 0
    // is not consulted.
    constexpr int kGreyChannel = 1;
    uint32_t k = 255;
    if (coverage != 0) k = ranges->layerTables[kGreyChannel][layerPixel[0]];
    if (transparency != 0) k = Product(pt, ranges->underTables[kGreyChannel][compositePixel[0]] * k);
    return Product(pt, k * weight);
}

// Colour pixels are stored blue, green, red; range channel 0 is tested
// against the luminance, 1, 2 and 3 against red, green and blue.
constexpr int kBlueByte = 0, kGreenByte = 1, kRedByte = 2;
constexpr int kLumaChannel = 0, kRedChannel = 1, kGreenChannel = 2, kBlueChannel = 3;

inline uint32_t Luminance(const uint8_t* p) {
    return (59u * p[kGreenByte] + 30u * p[kRedByte] + 11u * p[kBlueByte]) / 100u;
}

// RgbCoverageSkippingDefaultTables's rule, likewise.  A channel whose range
// is the default has a table of 255 throughout, and P(k * 255) is k, so it
// is not looked up.
inline uint32_t RgbRangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                                 uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                                 const PixelTables* pt) {
    auto scale = [pt](uint32_t k, const uint8_t tables[][256], const int32_t isDefault[], const uint8_t* p) {
        if (isDefault[kRedChannel] == 0) k = Product(pt, k * tables[kRedChannel][p[kRedByte]]);
        if (isDefault[kGreenChannel] == 0) k = Product(pt, k * tables[kGreenChannel][p[kGreenByte]]);
        if (isDefault[kBlueChannel] == 0) k = Product(pt, k * tables[kBlueChannel][p[kBlueByte]]);
        return k;
    };
    uint32_t k = 255;
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0 && coverage != 0) {
        k = ranges->layerTables[kLumaChannel][Luminance(layerPixel)];
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0 && transparency != 0) {
        k = Product(pt, ranges->underTables[kLumaChannel][Luminance(compositePixel)] * k);
    }
    if (coverage != 0) k = scale(k, ranges->layerTables, ranges->layerRangeIsDefault, layerPixel);
    if (transparency != 0) k = scale(k, ranges->underTables, ranges->underRangeIsDefault, compositePixel);
    return Product(pt, k * weight);
}

// The coverage of a pixel under active blend ranges, in the loop.
template <int Bpp>
inline uint32_t RangeCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                              uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                              const PixelTables* pt) {
    if (Bpp == 3) return RgbRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
    return GreyRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}

// Chosen once per call so the pixel loop never re-tests the range tables.
template <int Bpp>
inline CoverageRoutine ChooseCoverage(const BlendRowContext* ctx) {
    if (!HasActiveRanges(ctx)) return PlainCoverage;
    return Bpp == 3 ? RgbCoverageSkippingDefaultTables : GreyCoverage;
}

// t + P((255 - t) * e): never above 255, unchanged for e = 0.
inline uint32_t AccumulatedTransparency(const PixelTables* pt, uint32_t t, uint32_t e) {
    return t + Product(pt, (255u - t) * e);
}

inline void AccumulateTransparency(const BlendRowContext* ctx, int32_t i, const PixelTables* pt, uint32_t t,
                                   uint32_t e) {
    if (ctx->compositeTransparencyRow) {
        ctx->compositeTransparencyRow[i] = static_cast<uint8_t>(AccumulatedTransparency(pt, t, e));
    }
}

// The share of the pixel that the new coverage e takes once the composite's
// own transparency t is accounted for, in 16.16: e / (t + P((255 - t) * e)).
// Requires e > 0, which keeps the divisor at least e.
inline uint32_t CoverageShare(const PixelTables* pt, uint32_t t, uint32_t e) {
    return (e * kOne) / AccumulatedTransparency(pt, t, e);
}

// ceil(2^40 / d) for every divisor d below Count (entry 0 is never read).
// With it, (n * R[d]) >> 40 is the exact quotient n / d for every n below
// 2^24 and d below 2^16: the error n * (R[d] - 2^40 / d) / 2^40 stays under
// 2^-16, less than 1/d, the least distance of a non-integer n / d from the
// integer above it.
template <int Count>
struct ScaledReciprocals {
    uint64_t of[Count];
};
template <int Count>
constexpr ScaledReciprocals<Count> MakeScaledReciprocals() {
    ScaledReciprocals<Count> r{};
    for (uint64_t d = 1; d < Count; ++d) r.of[d] = ((uint64_t{1} << 40) + d - 1) / d;
    return r;
}

// Every divisor the share can meet (1 .. 255); its dividends e * 65536 are
// all below 2^24.
inline constexpr ScaledReciprocals<256> kShareReciprocals = MakeScaledReciprocals<256>();

// CoverageShare without the division: the pixel loops meet it once per
// covered pixel.  Same requirement (e > 0), same result.
inline uint32_t CoverageShareByReciprocal(const PixelTables* pt, uint32_t t, uint32_t e) {
    const uint64_t n = uint64_t{e} * kOne;
    return static_cast<uint32_t>((n * kShareReciprocals.of[AccumulatedTransparency(pt, t, e)]) >> 40);
}

// CoverageShareByReciprocal over an opaque composite pixel (t = 255), where
// the accumulated transparency is 255 + P(0 * e) = 255 whatever e is.
inline uint32_t OpaqueShare(uint32_t e) {
    return static_cast<uint32_t>((uint64_t{e} * kOne * kShareReciprocals.of[255]) >> 40);
}

// w * a + (1 - w) * b rounded, for a 16.16 weight w in 0 .. 65536.
inline uint8_t MixRounded(uint32_t w, uint32_t a, uint32_t b) {
    return static_cast<uint8_t>((w * a + (kOne - w) * b + kHalf) / kOne);
}

#if PSP_X86_LANES
// Product(pt, n) worked out rather than looked up, for eight n of 0 .. 65025
// in 16-bit lanes: a lookup cannot be done eight lanes at a time.  Over that
// range (n + 128) / 255 rounded down equals ((n + 129) * 257) >> 16, and
// n + 129 still fits a lane; the high half of the product is one
// instruction.
inline __m128i ProductLanes(__m128i n) {
    return _mm_mulhi_epu16(_mm_add_epi16(n, _mm_set1_epi16(129)), _mm_set1_epi16(257));
}

// ProductLanes on sixteen 16-bit lanes (AVX2).
[[gnu::target("avx2")]] inline __m256i ProductLanesWide(__m256i n) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(n, _mm256_set1_epi16(129)), _mm256_set1_epi16(257));
}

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

// The first 32 of the 48 bytes of sixteen coverage bytes spread over their
// colour pixels, by shuffles (AVX2).
[[gnu::target("avx2")]] inline __m256i SpreadFirstThirtyTwo(__m128i coverage) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[0]));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadMasks.of[1]));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(coverage),
                               _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
}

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

// A PixelLaneMasks shuffle for both halves of a 256-bit vector, whose
// byte shuffles stay within each half.
[[gnu::target("avx2")]] inline __m256i WideMask(const uint8_t* mask) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

[[gnu::target("avx2")]] inline __m256i BothHalves(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// EightInLanes for sixteen pixels, with AVX2: the first eight in the low
// halves of the lanes, the next eight in the high ones.
[[gnu::target("avx2")]] inline void SixteenInWideLanes(const uint8_t* p, __m256i lanes[3]) {
    const __m256i first = BothHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)));
    const __m256i rest = BothHalves(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 40)));
    for (int c = 0; c < 3; ++c) {
        lanes[c] = _mm256_or_si256(_mm256_shuffle_epi8(first, WideMask(kPixelLaneMasks.fromFirst[c])),
                                   _mm256_shuffle_epi8(rest, WideMask(kPixelLaneMasks.fromRest[c])));
    }
}

// The way back for sixteen pixels: the 48 bytes from p out of their red,
// green and blue bytes, each half of each vector holding eight of them in
// its bytes 0 to 7.
[[gnu::target("avx2")]] inline void SixteenFromWideBytes(__m256i red, __m256i green, __m256i blue, uint8_t* p) {
    const __m256i redGreen = _mm256_unpacklo_epi64(red, green);
    __m256i out[2];
    for (int half = 0; half < 2; ++half) {
        out[half] = _mm256_or_si256(_mm256_shuffle_epi8(redGreen, WideMask(kPixelLaneMasks.redGreen[half])),
                                    _mm256_shuffle_epi8(blue, WideMask(kPixelLaneMasks.blue[half])));
    }
    for (int eight = 0; eight < 2; ++eight) {
        const __m128i first = eight == 0 ? _mm256_castsi256_si128(out[0]) : _mm256_extracti128_si256(out[0], 1);
        const __m128i rest = eight == 0 ? _mm256_castsi256_si128(out[1]) : _mm256_extracti128_si256(out[1], 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24 * eight), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 24 * eight + 16), rest);
    }
}

// The luminances of sixteen colour pixels, worked out in lanes with the
// pixels' bytes brought in by byte shuffles: only where the kernel level
// has byte shuffles.
__m128i SixteenLuminancesShuffled(const uint8_t* pixels);

// P(k b) on sixteen 16-bit lanes k and sixteen bytes b, as ProductOfSixteen.
[[gnu::target("avx2")]] inline __m256i ScaledWide(__m256i k, __m128i bytes) {
    return ProductLanesWide(_mm256_mullo_epi16(k, _mm256_cvtepu8_epi16(bytes)));
}

// The weights P(opacity v) of sixteen pixels in 16-bit lanes, v from
// coverage (255 throughout where it is null).
[[gnu::target("avx2")]] inline __m256i WeightsOfSixteenWide(const uint8_t* coverage, uint32_t opacity) {
    const __m256i v = coverage != nullptr ? _mm256_cvtepu8_epi16(Load16(coverage)) : _mm256_set1_epi16(255);
    return ProductLanesWide(_mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(opacity))));
}

// SixteenLuminancesShuffled with the sixteen pixels in one pass of 256-bit
// lanes, the first eight in the low halves.
[[gnu::target("avx2")]] inline __m128i SixteenLuminancesWide(const uint8_t* pixels) {
    __m256i lanes[3];
    SixteenInWideLanes(pixels, lanes);
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lanes[kGreenByte], _mm256_set1_epi16(59)),
                                          _mm256_mullo_epi16(lanes[kRedByte], _mm256_set1_epi16(30))),
                         _mm256_mullo_epi16(lanes[kBlueByte], _mm256_set1_epi16(11)));
    const __m256i levels =
        _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<int16_t>(41944))), 6);
    return _mm_packus_epi16(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
}

// Byte `Byte` of each of sixteen colour pixels, in pixel order: the other
// two channels' lanes are left unused and are not worked out.
template <int Byte>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i SixteenChannelBytesWide(const uint8_t* p) {
    __m256i lanes[3];
    SixteenInWideLanes(p, lanes);
    return _mm_packus_epi16(_mm256_castsi256_si128(lanes[Byte]), _mm256_extracti128_si256(lanes[Byte], 1));
}

// One table's factor of RangeCoverageOfSixteen<3>, in k: not looked up
// where the channel's own bytes all lie in the open span, whatever the other
// channels' do.
template <int Byte>
[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByChannelWide(__m256i* k, const uint8_t* table,
                                                                           const uint8_t* pixels, LevelSpan open) {
    if (BytesWithin(SixteenChannelBytesWide<Byte>(pixels), open)) return;
    *k = ScaledWide(*k, LookUpSixteen<3>(table, pixels, ByteOf<Byte>{}));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void ScaleByLuminancesWide(__m256i* k, const uint8_t* table,
                                                                              const uint8_t* pixels, LevelSpan open) {
    if (AllWithin<3>(pixels, open)) return;
    const __m128i levels = SixteenLuminancesWide(pixels);
    if (!BytesWithin(levels, open)) *k = ScaledWide(*k, LookUpLevels(table, levels));
}
// The steps of RangeCoverageOfSixteen<3> with byte shuffles, in the same
// order and with the same tests, the products in one 256-bit vector.
// Only where the kernel level has 256-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i RgbRangeCoverageOfSixteenWideInline(
    const uint8_t* layer, const uint8_t* composite, const BlendRangeTables* ranges, __m128i weights) {
    __m256i k = _mm256_set1_epi16(255);
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0) {
        ScaleByLuminancesWide(&k, ranges->layerTables[kLumaChannel], layer, ranges->layerOpen[kLumaChannel]);
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0) {
        ScaleByLuminancesWide(&k, ranges->underTables[kLumaChannel], composite, ranges->underOpen[kLumaChannel]);
    }
    for (int side = 0; side < 2; ++side) {
        const uint8_t* pixels = side == 0 ? layer : composite;
        const int32_t* isDefault = side == 0 ? ranges->layerRangeIsDefault : ranges->underRangeIsDefault;
        const uint8_t(*tables)[256] = side == 0 ? ranges->layerTables : ranges->underTables;
        const LevelSpan* open = side == 0 ? ranges->layerOpen : ranges->underOpen;
        if (isDefault[kRedChannel] == 0) {
            ScaleByChannelWide<kRedByte>(&k, tables[kRedChannel], pixels, open[kRedChannel]);
        }
        if (isDefault[kGreenChannel] == 0) {
            ScaleByChannelWide<kGreenByte>(&k, tables[kGreenChannel], pixels, open[kGreenChannel]);
        }
        if (isDefault[kBlueChannel] == 0) {
            ScaleByChannelWide<kBlueByte>(&k, tables[kBlueChannel], pixels, open[kBlueChannel]);
        }
    }
    k = ScaledWide(k, weights);
    return _mm_packus_epi16(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
}

// The same as a call, for callers without AVX2 of their own.
[[gnu::target("avx2")]] inline __m128i RgbRangeCoverageOfSixteenWide(const uint8_t* layer, const uint8_t* composite,
                                                                     const BlendRangeTables* ranges, __m128i weights) {
    return RgbRangeCoverageOfSixteenWideInline(layer, composite, ranges, weights);
}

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

// Blend ranges on thirty-two colour pixels in 512-bit lanes, with AVX-512
// (only where the kernel level has AVX-512): the table bytes are looked up 64
// at a time by byte permutes, so every table that is not the default is
// looked up, open or not (a factor of 255 leaves the product as it is,
// P(k 255) being k).
[[gnu::target(PSPF_AVX512_PERMUTES)]] inline __m512i ProductLanes512(__m512i n) {
    return _mm512_mulhi_epu16(_mm512_add_epi16(n, _mm512_set1_epi16(129)), _mm512_set1_epi16(257));
}

// table[w] for the low bytes w of 16-bit lanes, in the lanes' low bytes.
[[gnu::target(PSPF_AVX512_PERMUTES)]] inline __m512i LookedUp512(const uint8_t* table, __m512i words) {
    constexpr __mmask64 kLowBytes = 0x5555555555555555u;
    const __m512i lower = _mm512_maskz_permutex2var_epi8(kLowBytes, _mm512_loadu_si512(table), words,
                                                         _mm512_loadu_si512(table + 64));
    const __m512i upper = _mm512_maskz_permutex2var_epi8(kLowBytes, _mm512_loadu_si512(table + 128), words,
                                                         _mm512_loadu_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(words), lower, upper);
}

[[gnu::target(PSPF_AVX512_PERMUTES)]] inline __m512i ScaledBy512(__m512i k, const uint8_t* table, __m512i words) {
    return ProductLanes512(_mm512_mullo_epi16(k, LookedUp512(table, words)));
}

// Luminance() of pixels in lanes: (59 g + 30 r + 11 b) / 100 as the high
// half of a product with ceil(2^22 / 100), shifted.
[[gnu::target(PSPF_AVX512_PERMUTES)]] inline __m512i Luminances512(const __m512i lanes[3]) {
    const __m512i sum = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(lanes[kGreenByte], _mm512_set1_epi16(59)),
                         _mm512_mullo_epi16(lanes[kRedByte], _mm512_set1_epi16(30))),
        _mm512_mullo_epi16(lanes[kBlueByte], _mm512_set1_epi16(11)));
    return _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(static_cast<int16_t>(41944))), 6);
}

// RgbRangeCoverage of thirty-two pixels over an opaque composite, each under
// a coverage byte other than 0, weighed by the lanes of weights: the
// factors in the rule's order, each product rounded as the table rounds.
[[gnu::target(PSPF_AVX512_PERMUTES)]] inline __m512i RangeCoverageOfThirtyTwo(const uint8_t* l, const uint8_t* u,
                                                                             const BlendRangeTables* ranges,
                                                                             __m512i weights) {
    __m512i layer[3], under[3];
    ThirtyTwoInLanes(l, layer);
    ThirtyTwoInLanes(u, under);
    __m512i k = _mm512_set1_epi16(255);
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0) {
        k = ScaledBy512(k, ranges->layerTables[kLumaChannel], Luminances512(layer));
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0) {
        k = ScaledBy512(k, ranges->underTables[kLumaChannel], Luminances512(under));
    }
    constexpr int kChannels[3] = {kRedChannel, kGreenChannel, kBlueChannel};
    constexpr int kBytes[3] = {kRedByte, kGreenByte, kBlueByte};
    for (int c = 0; c < 3; ++c) {
        if (ranges->layerRangeIsDefault[kChannels[c]] == 0) {
            k = ScaledBy512(k, ranges->layerTables[kChannels[c]], layer[kBytes[c]]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (ranges->underRangeIsDefault[kChannels[c]] == 0) {
            k = ScaledBy512(k, ranges->underTables[kChannels[c]], under[kBytes[c]]);
        }
    }
    return ProductLanes512(_mm512_mullo_epi16(k, weights));
}

// RangeCoverageOfSixteen for thirty-two pixels at opacity f, the first
// sixteen coverages to first, the next to next.
[[gnu::target(PSPF_AVX512_PERMUTES)]] inline void StoreThirtyTwoCoverages(const uint8_t* l, const uint8_t* u,
                                                                         const BlendRangeTables* ranges, uint32_t f,
                                                                         uint8_t* first, uint8_t* next) {
    const __m512i k = RangeCoverageOfThirtyTwo(l, u, ranges, _mm512_set1_epi16(static_cast<int16_t>(f)));
    const __m256i bytes = _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, k);
    Store16(first, _mm256_castsi256_si128(bytes));
    Store16(next, _mm256_extracti128_si256(bytes, 1));
}
#endif

}  // namespace blend_detail
