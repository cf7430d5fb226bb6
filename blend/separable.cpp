// Modes that combine each channel of the layer with the same channel of the
// composite on its own: Darken, Lighten, Multiply, Screen, Overlay, Hard
// Light, Difference, Exclusion, Soft Light, and Dodge and Burn, which have no
// effect in this system.
#include "blend/family.h"
#include "blend/lane_sets.h"
#include "blend/simd.h"

using namespace blend_detail;

namespace {

// Per-channel results D of the modes, for composite value u and layer value l.
uint32_t Darken(uint32_t u, uint32_t l, const PixelTables*) { return u < l ? u : l; }
uint32_t Lighten(uint32_t u, uint32_t l, const PixelTables*) { return u > l ? u : l; }
uint32_t Multiply(uint32_t u, uint32_t l, const PixelTables* pt) { return Product(pt, u * l); }
uint32_t Screen(uint32_t u, uint32_t l, const PixelTables* pt) { return 255u - Product(pt, (255u - u) * (255u - l)); }
uint32_t Exclusion(uint32_t u, uint32_t l, const PixelTables* pt) {
    return Product(pt, u * (255u - l) + l * (255u - u));
}

// Multiplies below mid-grey of the tested value, screens above it; the
// halving is a shift, so 128 counts as slightly more than half.
inline uint32_t MultiplyOrScreen(bool screen, uint32_t u, uint32_t l) {
    if (!screen) return (u * l) >> 7;
    return 255u - (((255u - u) * (255u - l)) >> 7);
}
uint32_t Overlay(uint32_t u, uint32_t l, const PixelTables*) { return MultiplyOrScreen(u >= 128, u, l); }
uint32_t HardLight(uint32_t u, uint32_t l, const PixelTables*) { return MultiplyOrScreen(l >= 128, u, l); }

using ChannelResult = uint32_t (*)(uint32_t u, uint32_t l, const PixelTables* pt);

#if PSP_X86_LANES
namespace narrow {
using V = Lanes128;
#include "blend/separable_lanes.inc"
}  // namespace narrow

// The 256-bit lanes need the AVX2 target for everything that touches them,
// which a pragma gives the whole second copy of the lane code; they are
// only taken where the kernel level has 256-bit lanes.
// ceil(2^32 / a) for the shares' divisors a of 2 .. 255 (the entries
// below 2 are not used).
struct ShareEstimates {
    uint32_t of[256];
};
constexpr ShareEstimates MakeShareEstimates() {
    ShareEstimates e{};
    for (uint64_t a = 2; a < 256; ++a) e.of[a] = static_cast<uint32_t>(((uint64_t{1} << 32) + a - 1) / a);
    return e;
}
inline constexpr ShareEstimates kShareEstimates = MakeShareEstimates();

#if defined(__clang__) || defined(__GNUC__)
#define PSP_WIDE_SEPARABLE_LANES 1
PSP_BEGIN_TARGET("avx2")
namespace wide {
using V = Lanes256;
#include "blend/separable_lanes.inc"

// P(w x + (255 - w) y) on sixteen 16-bit lanes of bytes.
inline __m256i Weighed(__m256i w, __m256i x, __m256i y) {
    const __m256i rest = _mm256_sub_epi16(Lanes255(), w);
    return ProductOf(_mm256_add_epi16(_mm256_mullo_epi16(w, x), _mm256_mullo_epi16(rest, y)));
}

// The rule's mix of a by the 16.16 share w and b by the rest, rounded:
// (w a + (65536 - w) b + 32768) >> 16 is b + ((w (a - b) + 32768) >> 16), the
// shift rounding down as the division does, in 32-bit lanes since w reaches
// 65536.  a and b in 16-bit lanes, w as two halves of eight 32-bit lanes.
inline __m256i ShareOfDifferences(__m128i differences, __m256i w) {
    const __m256i product = _mm256_mullo_epi32(w, _mm256_cvtepi16_epi32(differences));
    return _mm256_srai_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(32768)), 16);
}

inline __m256i MixByShare(__m256i wLow, __m256i wHigh, __m256i a, __m256i b) {
    const __m256i d = _mm256_sub_epi16(a, b);
    const __m256i low = ShareOfDifferences(_mm256_castsi256_si128(d), wLow);
    const __m256i high = ShareOfDifferences(_mm256_extracti128_si256(d, 1), wHigh);
    // The pack interleaves the halves' quarters; the permute puts them back.
    return _mm256_add_epi16(b, _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8));
}

// floor(n / a) on eight 32-bit lanes for n = g * 65536 with 0 < g <= a <= 255
// (a of 0 is taken as 1, for lanes whose result is not used), as the high
// half of n * ceil(2^32 / a): that overshoots n / a by less than
// n / 2^32 <= 2^-8, under the 1 / a by which a quotient that is not whole
// falls short of the next integer.  For a = 1 (whose reciprocal needs 33
// bits) the quotient is n itself.
inline __m256i SharesOf(__m256i g, __m256i a) {
    const __m256i n = _mm256_slli_epi32(g, 16);
    const __m256i r = V::Gather32(kShareEstimates.of, _mm256_max_epi32(a, _mm256_set1_epi32(1)));
    const __m256i byOne = _mm256_cmpgt_epi32(_mm256_set1_epi32(2), a);
    return _mm256_blendv_epi8(V::HighHalves32(n, r), n, byOne);
}

// Bytes 0 to 7 of each half, in order, as 16 bytes.
inline __m128i SixteenBytes(__m256i packed) {
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
}

// GroupMixOverAny for a mode of one result per channel: MixByFamilyRule and
// the transparency's accumulation for sixteen pixels, with the composite's
// and the layer's channels in 16-bit lanes.  Where t is 0 the rule's share
// is 65536 and the pixel becomes the layer's, which the general steps give
// too (P(0 x + 255 l) = l mixed in whole).  A pixel of effective coverage
// g = 0 keeps its bytes and its transparency.
template <int Bpp, LaneResult Result>
void GroupOverAny(uint8_t* u, const uint8_t* l, uint8_t* t, const uint8_t* v, uint32_t f) {
    const __m256i c255 = Lanes255(), zero = V::Zero();
    __m256i under[3], layer[3];
    if constexpr (Bpp == 3) {
        SixteenInWideLanes(u, under);
        SixteenInWideLanes(l, layer);
    } else {
        under[0] = _mm256_cvtepu8_epi16(Load16(u));
        layer[0] = _mm256_cvtepu8_epi16(Load16(l));
    }
    const __m256i tw = _mm256_cvtepu8_epi16(Load16(t));
    const __m256i vw = v != nullptr ? _mm256_cvtepu8_epi16(Load16(v)) : c255;
    const __m256i fw = V::Set16(static_cast<short>(f)), notF = V::Set16(static_cast<short>(255u - f));
    const __m256i g = ProductOf(_mm256_mullo_epi16(fw, vw));
    const __m256i a = _mm256_add_epi16(tw, ProductOf(_mm256_mullo_epi16(_mm256_sub_epi16(c255, tw), g)));
    const __m256i wLow = SharesOf(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(g)),
                                  _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)));
    const __m256i wHigh = SharesOf(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(g, 1)),
                                   _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)));
    const __m256i untouched = _mm256_cmpeq_epi16(g, zero);
    __m256i out[3];
    for (int c = 0; c < Bpp; ++c) {
        const __m256i x = MixLanes<Result, false>(under[c], layer[c], fw, notF);
        const __m256i overTransparent = Weighed(tw, x, layer[c]);
        const __m256i overComposite = Weighed(vw, x, under[c]);
        const __m256i mixed = MixByShare(wLow, wHigh, overTransparent, overComposite);
        out[c] = _mm256_packus_epi16(_mm256_blendv_epi8(mixed, under[c], untouched), zero);
    }
    if constexpr (Bpp == 3) {
        SixteenFromWideBytes(out[kRedByte], out[kGreenByte], out[kBlueByte], u);
    } else {
        Store16(u, SixteenBytes(out[0]));
    }
    Store16(t, SixteenBytes(_mm256_packus_epi16(a, zero)));
}
}  // namespace wide
PSP_END_TARGET
#endif

// The 512-bit lanes, under AVX-512's target likewise, only where
// the kernel level has AVX-512.  They take the runs; a group of sixteen colour
// pixels, 48 bytes, fits the 256-bit lanes better.
#if defined(PSP_WIDE_SEPARABLE_LANES)
PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
namespace zmm {
using V = Lanes512;
#include "blend/separable_lanes.inc"
}  // namespace zmm
PSP_END_TARGET
#endif
#endif

// The lane routines of a mode for runs and for groups; null where there are
// none.
struct LaneMixes {
    OpaqueRunMix run;
    OpaqueGroupMixEach each;
    GroupMixOverAny anyGrey = nullptr;
    GroupMixOverAny anyColour = nullptr;
};

// A mode of one result per channel: its rule, and where SSE2 is there the
// same rule a vector at a time, in 128-bit lanes and, where the build can
// give them, in 256-bit ones, and its runs in 512-bit ones.
struct ChannelMode {
    ChannelResult result;
    LaneMixes narrow;
    LaneMixes wide;
    OpaqueRunMix widestRun;
};

#if PSP_X86_LANES
#define NARROW_MIXES(name)                                                         \
    LaneMixes {                                                                    \
        narrow::OpaqueRunPerChannel<narrow::name##Lanes>, narrow::OpaqueGroupPerChannelEach<narrow::name##Lanes> \
    }
constexpr LaneMixes kDifferenceNarrow{narrow::OpaqueRunDifference, narrow::OpaqueGroupDifferenceEach};
#else
#define NARROW_MIXES(name) \
    LaneMixes { nullptr, nullptr }
constexpr LaneMixes kDifferenceNarrow{nullptr, nullptr};
#endif
#if defined(PSP_WIDE_SEPARABLE_LANES)
#define WIDE_MIXES(name)                                                                           \
    LaneMixes {                                                                                    \
        wide::OpaqueRunPerChannel<wide::name##Lanes>, wide::OpaqueGroupPerChannelEach<wide::name##Lanes>, \
            wide::GroupOverAny<1, wide::name##Lanes>, wide::GroupOverAny<3, wide::name##Lanes>      \
    }
constexpr LaneMixes kDifferenceWide{wide::OpaqueRunDifference, wide::OpaqueGroupDifferenceEach};
// Runs shorter than two 512-bit vectors take as many steps in 256-bit
// lanes, each of whose steps costs no more: a group of sixteen colour
// pixels, 48 bytes, in three 16-byte steps of the 512-bit lanes would cost
// half as much again.
template <OpaqueRunMix Widest, OpaqueRunMix Wide>
void RunByLength(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, uint32_t v, uint32_t g,
                 const PixelTables* pt) {
    if (count >= 2 * Lanes512::kBytes) Widest(u, l, count, f, v, g, pt);
    else Wide(u, l, count, f, v, g, pt);
}
#define WIDEST_RUN(name) \
    RunByLength<zmm::OpaqueRunPerChannel<zmm::name##Lanes>, wide::OpaqueRunPerChannel<wide::name##Lanes>>
constexpr OpaqueRunMix kDifferenceWidestRun = RunByLength<zmm::OpaqueRunDifference, wide::OpaqueRunDifference>;
#else
#define WIDE_MIXES(name) \
    LaneMixes { nullptr, nullptr }
constexpr LaneMixes kDifferenceWide{nullptr, nullptr};
#define WIDEST_RUN(name) nullptr
constexpr OpaqueRunMix kDifferenceWidestRun = nullptr;
#endif
#define CHANNEL_MODE(name) \
    ChannelMode { name, NARROW_MIXES(name), WIDE_MIXES(name), WIDEST_RUN(name) }

constexpr ChannelMode kDarken = CHANNEL_MODE(Darken);
constexpr ChannelMode kLighten = CHANNEL_MODE(Lighten);
constexpr ChannelMode kMultiply = CHANNEL_MODE(Multiply);
constexpr ChannelMode kScreen = CHANNEL_MODE(Screen);
constexpr ChannelMode kOverlay = CHANNEL_MODE(Overlay);
constexpr ChannelMode kHardLight = CHANNEL_MODE(HardLight);
constexpr ChannelMode kExclusion = CHANNEL_MODE(Exclusion);
#undef CHANNEL_MODE
#undef WIDEST_RUN
#undef WIDE_MIXES
#undef NARROW_MIXES

template <int Bpp, ChannelResult Result>
void MixPerChannel(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = MixResult(pt, f, Result(u[c], l[c], pt), u[c]);
}

// MixPerChannel for f = 255, where the mix is P(255 D) = D: every D above
// lies within 0 .. 255.
template <int Bpp, ChannelResult Result>
void FullPerChannel(const uint8_t* u, const uint8_t* l, uint32_t, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = Result(u[c], l[c], pt);
}

// Difference subtracts the layer scaled by f instead of mixing a result in.
template <int Bpp>
void MixDifference(const uint8_t* u, const uint8_t* l, uint32_t f, const PixelTables* pt, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t scaled = Product(pt, f * l[c]);
        x[c] = u[c] > scaled ? u[c] - scaled : scaled - u[c];
    }
}

// Difference for f = 255, where the layer scaled by f is P(255 l) = l.
template <int Bpp>
void FullDifference(const uint8_t* u, const uint8_t* l, uint32_t, const PixelTables*, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = u[c] > l[c] ? u[c] - l[c] : l[c] - u[c];
}

// The walk at level L with a mode's lane routines: the 128-bit ones below
// AVX2, the 256-bit ones from there where the build has them (WideRun not
// null), with the 512-bit runs at AVX-512 where they are given.
template <int Bpp, KernelLevel L, ModeMix<Bpp> Mix, ModeMix<Bpp> FullMix, OpaqueRunMix NarrowRun,
          OpaqueGroupMixEach NarrowEach, OpaqueRunMix WideRun, OpaqueGroupMixEach WideEach,
          GroupMixOverAny WideAny = nullptr, OpaqueRunMix WidestRun = nullptr>
void BlendWithLanes(const BlendRowContext* ctx, const PixelTables* pt) {
    if constexpr (L >= kKernelAvx512 && WidestRun != nullptr) {
        BlendFamilyFullOverOpaque<Bpp, L, Mix, FullMix, WidestRun, WideEach, WideAny>(ctx, pt);
    } else if constexpr (L >= kKernelAvx2 && WideRun != nullptr) {
        BlendFamilyFullOverOpaque<Bpp, L, Mix, FullMix, WideRun, WideEach, WideAny>(ctx, pt);
    } else {
        BlendFamilyFullOverOpaque<Bpp, L, Mix, FullMix, NarrowRun, NarrowEach>(ctx, pt);
    }
}

template <int Bpp, const ChannelMode& Mode, KernelLevel L>
void BlendChannels(const BlendRowContext* ctx, const PixelTables* pt) {
    constexpr GroupMixOverAny kAny = Bpp == 3 ? Mode.wide.anyColour : Mode.wide.anyGrey;
    BlendWithLanes<Bpp, L, MixPerChannel<Bpp, Mode.result>, FullPerChannel<Bpp, Mode.result>, Mode.narrow.run,
                   Mode.narrow.each, Mode.wide.run, Mode.wide.each, kAny, Mode.widestRun>(ctx, pt);
}

template <int Bpp, KernelLevel L>
void BlendDifferenceAt(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendWithLanes<Bpp, L, MixDifference<Bpp>, FullDifference<Bpp>, kDifferenceNarrow.run, kDifferenceNarrow.each,
                   kDifferenceWide.run, kDifferenceWide.each, nullptr, kDifferenceWidestRun>(ctx, pt);
}

// Soft Light works from the composite value drawn toward mid-grey as the
// composite turns transparent, and so has no separate case for t = 0.
template <int Bpp>
void SoftLightPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t, uint32_t, uint32_t w, const PixelTables* pt) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t b = Product(pt, t * u[c] + (255u - t) * 128u);
        uint32_t twiceL = 2u * l[c];
        uint32_t s;
        if (l[c] <= 128) {
            s = Product(pt, (255u - twiceL) * Product(pt, b * b) + twiceL * b);
        } else {
            uint32_t root = pt->rootTable[b];
            s = Product(pt, 2u * ((l[c] - 128u) * root + (255u - l[c]) * b));
        }
        // Truncated, not rounded: this mode's mix has no half added.
        u[c] = static_cast<uint8_t>((w * s + (kOne - w) * u[c]) / kOne);
    }
}

template <const ChannelMode& Mode, KernelLevel L>
void InstallChannels(KernelTable* table, uint8_t mode) {
    table->greyRows[mode] = BlendChannels<1, Mode, L>;
    table->colourRows[mode] = BlendChannels<3, Mode, L>;
}

// The separable modes' walks at level L: the same walk at each level, its
// lanes and helpers as wide as L allows.
template <KernelLevel L>
void InstallSeparable(KernelTable* table) {
    InstallChannels<kDarken, L>(table, kBlendDarken);
    InstallChannels<kLighten, L>(table, kBlendLighten);
    InstallChannels<kMultiply, L>(table, kBlendMultiply);
    InstallChannels<kScreen, L>(table, kBlendScreen);
    InstallChannels<kOverlay, L>(table, kBlendOverlay);
    InstallChannels<kHardLight, L>(table, kBlendHardLight);
    InstallChannels<kExclusion, L>(table, kBlendExclusion);
    table->greyRows[kBlendDifference] = BlendDifferenceAt<1, L>;
    table->colourRows[kBlendDifference] = BlendDifferenceAt<3, L>;
}

}  // namespace

#if PSP_X86_LANES
void InitSeparableSse2(KernelTable* table) { InstallSeparable<kKernelSse2>(table); }
void InitSeparableSsse3(KernelTable* table) { InstallSeparable<kKernelSsse3>(table); }
void InitSeparableAvx2(KernelTable* table) { InstallSeparable<kKernelAvx2>(table); }
void InitSeparableAvx512(KernelTable* table) { InstallSeparable<kKernelAvx512>(table); }
#else
void InitSeparableSse2(KernelTable*) {}
void InitSeparableSsse3(KernelTable*) {}
void InitSeparableAvx2(KernelTable*) {}
void InitSeparableAvx512(KernelTable*) {}
#endif

// The plain routines: every pixel by the family's rule.
void BlendDarkenGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixPerChannel<1, Darken>>(ctx, pt); }
void BlendDarkenRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixPerChannel<3, Darken>>(ctx, pt); }
void BlendLightenGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Lighten>>(ctx, pt);
}
void BlendLightenRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Lighten>>(ctx, pt);
}
void BlendMultiplyGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Multiply>>(ctx, pt);
}
void BlendMultiplyRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Multiply>>(ctx, pt);
}
void BlendScreenGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixPerChannel<1, Screen>>(ctx, pt); }
void BlendScreenRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixPerChannel<3, Screen>>(ctx, pt); }
void BlendOverlayGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Overlay>>(ctx, pt);
}
void BlendOverlayRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Overlay>>(ctx, pt);
}
void BlendHardLightGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, HardLight>>(ctx, pt);
}
void BlendHardLightRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, HardLight>>(ctx, pt);
}
void BlendExclusionGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Exclusion>>(ctx, pt);
}
void BlendExclusionRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Exclusion>>(ctx, pt);
}
void BlendDifferenceGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixDifference<1>>(ctx, pt); }
void BlendDifferenceRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixDifference<3>>(ctx, pt); }

void BlendSoftLightGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendByShare<1, SoftLightPixel<1>>(ctx, pt);
}
void BlendSoftLightRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendByShare<3, SoftLightPixel<3>>(ctx, pt);
}

// Dodge and Burn: a layer in either mode contributes nothing.
void BlendNoChange(const BlendRowContext*, const PixelTables*) {}
