// Normal: the layer pixel laid over the composite by its coverage, the
// composite's own transparency deciding how much of the pixel is new.
#include <cstring>

#include "blend/row_walk.h"
#include "blend/x86/lanes_avx2.h"
#include "blend/x86/lanes_avx512.h"
#include "blend/simd.h"

using namespace blend_detail;
using blend_simd::RunLength;

namespace {

// One covered pixel: moves every channel of u toward l by the share f takes
// of the pixel after accumulation, then accumulates the transparency.
// LayOver onto an opaque composite pixel (t = 255), whose transparency stays
// 255 + P(0 * f) = 255.
template <int Bpp>
inline void LayOverOpaque(uint8_t* u, const uint8_t* l, uint32_t f) {
    const uint32_t w = OpaqueShare(f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
}

template <int Bpp>
inline void LayOver(const BlendRowContext* ctx, int32_t i, const PixelTables* pt, uint32_t t, uint32_t f) {
    uint8_t* u = ctx->compositeRow + i * Bpp;
    const uint8_t* l = ctx->layerRow + i * Bpp;
    uint32_t w = CoverageShareByReciprocal(pt, t, f);
    for (int c = 0; c < Bpp; ++c) u[c] = MixRounded(w, l[c], u[c]);
    AccumulateTransparency(ctx, i, pt, t, f);
}

// The Fast one passes over a pixel of coverage byte 0 before its coverage is
// worked out (its weight P(opacity * 0) is 0, and every coverage routine
// gives 0 for a weight of 0), calls the blend-range coverage rule in the
// loop rather than through the routine pointer, and works from a copy of the
// context, which the compiler can keep in registers: the row stores could
// otherwise overwrite the caller's record as far as it knows.
template <int Bpp, bool Fast>
void BlendNormal(const BlendRowContext* given, const PixelTables* pt) {
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = Fast ? &local : given;
    CoverageRoutine coverageOf = ChooseCoverage<Bpp>(ctx);
    const bool ranges = Fast && HasActiveRanges(ctx);
    for (int32_t i = 0; i < ctx->pixelCount; ++i) {
        uint32_t v = CoverageAt(ctx, i);
        if (Fast && v == 0) continue;
        uint32_t t = TransparencyAt(ctx, i);
        uint32_t weight = Product(pt, ctx->opacity * v);
        const uint8_t* l = ctx->layerRow + i * Bpp;
        const uint8_t* u = ctx->compositeRow + i * Bpp;
        uint32_t f = ranges ? RangeCoverage<Bpp>(l, u, v, t, ctx->rangeTables, weight, pt)
                            : coverageOf(l, u, v, t, ctx->rangeTables, weight, pt);
        if (f == 0) continue;
        if (Fast && t == 255) {
            LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, l, f);
        } else {
            LayOver<Bpp>(ctx, i, pt, t, f);
        }
    }
}

// Pixels first .. end - 1 of the row as a row of their own.
template <int Bpp>
BlendRowContext PartOfRow(const BlendRowContext* ctx, int32_t first, int32_t end) {
    BlendRowContext part = *ctx;
    part.compositeRow += int64_t{first} * Bpp;
    if (part.compositeTransparencyRow != nullptr) part.compositeTransparencyRow += first;
    part.layerRow += int64_t{first} * Bpp;
    if (part.coverageRow != nullptr) part.coverageRow += first;
    part.pixelCount = end - first;
    part.layerX += first;
    return part;
}

// Pixels first .. end - 1 of the row the way BlendNormal<Bpp, true> takes
// them.
template <int Bpp>
void BlendStretch(const BlendRowContext* ctx, const PixelTables* pt, int32_t first, int32_t end) {
    if (first >= end) return;
    const BlendRowContext part = PartOfRow<Bpp>(ctx, first, end);
    BlendNormal<Bpp, true>(&part, pt);
}

#if PSP_X86_LANES
// The weights P(opacity * v) of pixels i .. i + 15, which without blend
// ranges are their coverage.
inline __m128i WeightsOfSixteen(const BlendRowContext* ctx, int32_t i) {
    const __m128i v =
        ctx->coverageRow != nullptr ? Load16(ctx->coverageRow + i) : _mm_set1_epi8(static_cast<char>(255));
    const __m128i opacity = _mm_set1_epi16(static_cast<int16_t>(ctx->opacity));
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(ProductLanes(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), opacity)),
                            ProductLanes(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), opacity)));
}

// OpaqueMixWords and OpaqueMixBytes on 256-bit lanes (AVX2).
[[gnu::target("avx2")]] inline __m256i OpaqueMixWordsWide(__m256i f, __m256i l, __m256i u) {
    const __m256i m =
        _mm256_add_epi16(_mm256_mullo_epi16(f, l), _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), f), u));
    const __m256i carry = _mm256_srli_epi16(_mm256_add_epi16(m, u), 8);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(m, carry), _mm256_set1_epi16(128)), 8);
}

[[gnu::target("avx2")]] inline __m256i OpaqueMixBytesWide(__m256i f, __m256i l, __m256i u) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = OpaqueMixWordsWide(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(l, zero),
                                           _mm256_unpacklo_epi8(u, zero));
    const __m256i high = OpaqueMixWordsWide(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(l, zero),
                                            _mm256_unpackhi_epi8(u, zero));
    return _mm256_packus_epi16(low, high);
}

// Sixteen colour pixels of a block in one go with AVX2: their weights
// P(opacity v) (v from coverage, 255 throughout where it is null), their
// coverage under blend ranges where there are some, that coverage spread
// over their bytes by shuffles and the mix, the first 32 bytes in 256-bit
// lanes, which keep to 128-bit halves as the 128-bit ones do.  Nothing goes
// through memory on the way.
[[gnu::target("avx2")]] void NormalColourBlockWide(uint8_t* u, const uint8_t* l, const uint8_t* coverage,
                                                   uint32_t opacity, const BlendRangeTables* ranges) {
    const __m256i weight = WeightsOfSixteenWide(coverage, opacity);
    __m128i f = _mm_packus_epi16(_mm256_castsi256_si128(weight), _mm256_extracti128_si256(weight, 1));
    if (ranges != nullptr) f = RgbRangeCoverageOfSixteenWideInline(l, u, ranges, f);
    const __m256i first =
        OpaqueMixBytesWide(SpreadFirstThirtyTwo(f), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), first);
    Store16(u + 32, blend_simd::OpaqueMixBytes(SpreadLastSixteen(f), Load16(l + 32), Load16(u + 32)));
}

// NormalColourBlockWide for thirty-two pixels in 512-bit lanes, with
// AVX-512 (only where the kernel level has AVX-512).
[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i OpaqueMixWords512(__m512i f, __m512i l, __m512i u) {
    const __m512i m =
        _mm512_add_epi16(_mm512_mullo_epi16(f, l), _mm512_mullo_epi16(_mm512_sub_epi16(_mm512_set1_epi16(255), f), u));
    const __m512i carry = _mm512_srli_epi16(_mm512_add_epi16(m, u), 8);
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(m, carry), _mm512_set1_epi16(128)), 8);
}

[[gnu::target(PSP_AVX512_TARGET)]] inline __m512i OpaqueMixBytes512(__m512i f, __m512i l, __m512i u) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low = OpaqueMixWords512(_mm512_unpacklo_epi8(f, zero), _mm512_unpacklo_epi8(l, zero),
                                          _mm512_unpacklo_epi8(u, zero));
    const __m512i high = OpaqueMixWords512(_mm512_unpackhi_epi8(f, zero), _mm512_unpackhi_epi8(l, zero),
                                           _mm512_unpackhi_epi8(u, zero));
    return _mm512_packus_epi16(low, high);
}

// Byte n of the 96 a block mixes takes the coverage of pixel n / 3.
struct SpreadMasks512 {
    alignas(64) uint8_t of[2][64];
};
constexpr SpreadMasks512 MakeSpreadMasks512() {
    SpreadMasks512 m{};
    for (int n = 0; n < 96; ++n) m.of[n / 64][n % 64] = static_cast<uint8_t>(n / 3);
    return m;
}
inline constexpr SpreadMasks512 kSpreadMasks512 = MakeSpreadMasks512();

[[gnu::target(PSP_AVX512_TARGET)]] void NormalColourBlock512(uint8_t* u, const uint8_t* l, const uint8_t* coverage,
                                                               uint32_t opacity, const BlendRangeTables* ranges) {
    const __m512i v = coverage != nullptr
                          ? _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage)))
                          : _mm512_set1_epi16(255);
    __m512i f = ProductLanes512(_mm512_mullo_epi16(v, _mm512_set1_epi16(static_cast<int16_t>(opacity))));
    if (ranges != nullptr) f = RangeCoverageOfThirtyTwo(l, u, ranges, f);
    // The zero-masked forms, whose GCC 12 forms without a mask draw warnings.
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i bytes = Widened(_mm512_maskz_cvtepi16_epi8(static_cast<__mmask32>(kAll), f));
    const __m512i first = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kSpreadMasks512.of[0]), bytes);
    const __m512i last = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kSpreadMasks512.of[1]), bytes);
    _mm512_storeu_si512(u, OpaqueMixBytes512(first, _mm512_loadu_si512(l), _mm512_loadu_si512(u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 64),
                        OpaqueMixBytesWide(LowHalf(last), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + 64)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 64))));
}
#endif

// BlendNormal<Bpp, true> sixteen pixels at a step where the composite is
// opaque throughout them: under blend ranges the coverage of each still
// comes one by one, without them all sixteen come at once, and the mix,
// which over an opaque pixel leaves the transparency at 255, is done on all
// their bytes at once; a pixel of coverage 0 comes out of it unchanged.
// Runs of coverage byte 0 are passed over whole; the other pixels go the
// per-pixel way.
template <int Bpp, KernelLevel L>
void BlendNormalByBlocks(const BlendRowContext* given, const PixelTables* pt) {
#if PSP_X86_LANES
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    constexpr int32_t kBlock = 16;
    constexpr bool shuffles = L >= kKernelSsse3, wideLanes = L >= kKernelAvx2, permutes = L >= kKernelAvx512;
    const bool ranges = HasActiveRanges(ctx);
    const int32_t n = ctx->pixelCount;
    int32_t pending = 0;  // first pixel not yet blended
    int32_t i = 0;
    while (i + kBlock <= n) {
        if (ctx->coverageRow != nullptr && ctx->coverageRow[i] == 0) {
            BlendStretch<Bpp>(ctx, pt, pending, i);
            i += RunLength(ctx->coverageRow + i, n - i, 0);
            pending = i;
            continue;
        }
        if (Bpp == 3 && permutes && i + 2 * kBlock <= n &&
            (ctx->compositeTransparencyRow == nullptr ||
             RunLength(ctx->compositeTransparencyRow + i, 2 * kBlock, 255) == 2 * kBlock)) {
            BlendStretch<Bpp>(ctx, pt, pending, i);
            NormalColourBlock512(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                                 ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity,
                                 ranges ? ctx->rangeTables : nullptr);
            i += 2 * kBlock;
            pending = i;
            continue;
        }
        if (ctx->compositeTransparencyRow != nullptr &&
            RunLength(ctx->compositeTransparencyRow + i, kBlock, 255) < kBlock) {
            i += kBlock;
            continue;
        }
        BlendStretch<Bpp>(ctx, pt, pending, i);
        if (Bpp == 3 && wideLanes) {
            NormalColourBlockWide(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                                  ctx->coverageRow != nullptr ? ctx->coverageRow + i : nullptr, ctx->opacity,
                                  ranges ? ctx->rangeTables : nullptr);
            i += kBlock;
            pending = i;
            continue;
        }
        // One coverage byte per composite byte; a byte more for the colour
        // spread, which writes four at a time.
        alignas(16) uint8_t coverage[kBlock * Bpp + 1];
        if (Bpp == 1 && !ranges) {
            Store16(coverage, WeightsOfSixteen(ctx, i));
        } else {
            alignas(16) uint8_t weights[kBlock];
            if (ranges) {
                // Under coverage byte 0 the weight is 0, and so is the coverage.
                Store16(weights, RangeCoverageOfSixteen<Bpp>(ctx->layerRow + int64_t{i} * Bpp,
                                                             ctx->compositeRow + int64_t{i} * Bpp, ctx->rangeTables,
                                                             WeightsOfSixteen(ctx, i), shuffles));
            } else {
                Store16(weights, WeightsOfSixteen(ctx, i));
            }
            SpreadCoverage<Bpp>(weights, coverage, shuffles);
        }
        uint8_t* u = ctx->compositeRow + int64_t{i} * Bpp;
        const uint8_t* l = ctx->layerRow + int64_t{i} * Bpp;
        for (int b = 0; b < Bpp; ++b) {
            Store16(u + b * 16, blend_simd::OpaqueMixBytes(Load16(coverage + b * 16), Load16(l + b * 16),
                                                           Load16(u + b * 16)));
        }
        i += kBlock;
        pending = i;
    }
    BlendStretch<Bpp>(ctx, pt, pending, n);
#else
    BlendNormal<Bpp, true>(given, pt);
#endif
}

// How many pixels of a soft edge make it worth the block way.
constexpr int32_t kEdgeBlocks = 32;

// The usual case of a full-opacity layer without blend ranges over a tracked
// composite: the coverage byte is the effective coverage as it stands, and a
// fully covering pixel lands unchanged, so neither needs table work, a run
// of such pixels is copied whole and a run of uncovered ones passed over.
// A soft edge of the layer's shape, pixels covered neither fully nor not at
// all, goes the block way where it is long enough to fill blocks.
template <int Bpp, KernelLevel L>
void BlendNormalFullOpacity(const BlendRowContext* given, const PixelTables* pt) {
    if (HasActiveRanges(given) || given->compositeTransparencyRow == nullptr || given->opacity != 255) {
        BlendNormalByBlocks<Bpp, L>(given, pt);
        return;
    }
    const BlendRowContext local = *given;
    const BlendRowContext* ctx = &local;
    uint8_t* transparency = ctx->compositeTransparencyRow;
    const int32_t n = ctx->pixelCount;
    for (int32_t i = 0; i < n;) {
        uint32_t f = CoverageAt(ctx, i);
        if (f == 255 || f == 0) {
            const int32_t run =
                ctx->coverageRow == nullptr ? n - i : RunLength(ctx->coverageRow + i, n - i, static_cast<uint8_t>(f));
            if (f == 255) {
                // A run of fully covered pixels is one copy, however long.
                std::memcpy(ctx->compositeRow + int64_t{i} * Bpp, ctx->layerRow + int64_t{i} * Bpp,
                            static_cast<size_t>(run) * Bpp);
                std::memset(transparency + i, 255, static_cast<size_t>(run));
            }
            i += run;
            continue;
        }
        int32_t end = i + 1;
        while (end < n && ctx->coverageRow[end] != 0 && ctx->coverageRow[end] != 255) ++end;
        if (end - i >= kEdgeBlocks) {
            const BlendRowContext part = PartOfRow<Bpp>(ctx, i, end);
            BlendNormalByBlocks<Bpp, L>(&part, pt);
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            f = ctx->coverageRow[i];
            if (transparency[i] == 255) {
                LayOverOpaque<Bpp>(ctx->compositeRow + i * Bpp, ctx->layerRow + i * Bpp, f);
            } else {
                LayOver<Bpp>(ctx, i, pt, transparency[i], f);
            }
        }
    }
}

}  // namespace

void BlendNormalGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendNormal<1, false>(ctx, pt); }
void BlendNormalRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendNormal<3, false>(ctx, pt); }

// A grey pixel is one byte, which the 128-bit lanes take as well as any: only
// colour has routines beyond SSE2.
void InitNormalKernels([[maybe_unused]] KernelLevel level, [[maybe_unused]] KernelTable* table) {
#if PSP_X86_LANES
    RowRoutine& grey = table->greyRows[kBlendNormal];
    RowRoutine& colour = table->colourRows[kBlendNormal];
    switch (level) {
        case kKernelSse2:
            grey = BlendNormalFullOpacity<1, kKernelSse2>;
            colour = BlendNormalFullOpacity<3, kKernelSse2>;
            break;
        case kKernelSsse3: colour = BlendNormalFullOpacity<3, kKernelSsse3>; break;
        case kKernelAvx2: colour = BlendNormalFullOpacity<3, kKernelAvx2>; break;
        case kKernelAvx512: colour = BlendNormalFullOpacity<3, kKernelAvx512>; break;
        default: break;
    }
#endif
}
