// Modes that combine each channel of the layer with the same channel of the
// composite on its own: Darken, Lighten, Multiply, Screen, Overlay, Hard
// Light, Difference, Exclusion, Soft Light, and Dodge and Burn, which have no
// effect in this system.
#include "blend/family.h"
#include "blend/simd.h"

using namespace blend_detail;

namespace {

// Per-channel results D of the modes, for composite value u and layer value l.
uint32_t Darken(uint32_t u, uint32_t l, const ProcBlock*) { return u < l ? u : l; }
uint32_t Lighten(uint32_t u, uint32_t l, const ProcBlock*) { return u > l ? u : l; }
uint32_t Multiply(uint32_t u, uint32_t l, const ProcBlock* pb) { return Product(pb, u * l); }
uint32_t Screen(uint32_t u, uint32_t l, const ProcBlock* pb) { return 255u - Product(pb, (255u - u) * (255u - l)); }
uint32_t Exclusion(uint32_t u, uint32_t l, const ProcBlock* pb) {
    return Product(pb, u * (255u - l) + l * (255u - u));
}

// Multiplies below mid-grey of the tested value, screens above it; the
// halving is a shift, so 128 counts as slightly more than half.
inline uint32_t MultiplyOrScreen(bool screen, uint32_t u, uint32_t l) {
    if (!screen) return (u * l) >> 7;
    return 255u - (((255u - u) * (255u - l)) >> 7);
}
uint32_t Overlay(uint32_t u, uint32_t l, const ProcBlock*) { return MultiplyOrScreen(u >= 128, u, l); }
uint32_t HardLight(uint32_t u, uint32_t l, const ProcBlock*) { return MultiplyOrScreen(l >= 128, u, l); }

using ChannelResult = uint32_t (*)(uint32_t u, uint32_t l, const ProcBlock* pb);

#if defined(__SSE2__)
// The same results D for eight channels at once, u and l in 16-bit lanes of
// 0 .. 255.  Every product of two such values is at most 65025, so it fits
// a lane as it is.
using LaneResult = __m128i (*)(__m128i u, __m128i l);

inline __m128i Lanes255() { return _mm_set1_epi16(255); }
inline __m128i DarkenLanes(__m128i u, __m128i l) { return _mm_min_epi16(u, l); }
inline __m128i LightenLanes(__m128i u, __m128i l) { return _mm_max_epi16(u, l); }
inline __m128i MultiplyLanes(__m128i u, __m128i l) { return ProductLanes(_mm_mullo_epi16(u, l)); }
inline __m128i ScreenLanes(__m128i u, __m128i l) {
    const __m128i c = Lanes255();
    return _mm_sub_epi16(c, ProductLanes(_mm_mullo_epi16(_mm_sub_epi16(c, u), _mm_sub_epi16(c, l))));
}
// u (255 - l) + l (255 - u) is 255^2 (a + b - 2ab) for a, b in 0 .. 1, so
// the sum stays within 65025 as well.
inline __m128i ExclusionLanes(__m128i u, __m128i l) {
    const __m128i c = Lanes255();
    return ProductLanes(
        _mm_add_epi16(_mm_mullo_epi16(u, _mm_sub_epi16(c, l)), _mm_mullo_epi16(l, _mm_sub_epi16(c, u))));
}
// Both halves are worked out in every lane and the mask keeps one; the half
// thrown away may leave 0 .. 255, which does no harm.
inline __m128i MultiplyOrScreenLanes(__m128i screen, __m128i u, __m128i l) {
    const __m128i c = Lanes255();
    const __m128i multiplied = _mm_srli_epi16(_mm_mullo_epi16(u, l), 7);
    const __m128i screened =
        _mm_sub_epi16(c, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(c, u), _mm_sub_epi16(c, l)), 7));
    return _mm_or_si128(_mm_and_si128(screen, screened), _mm_andnot_si128(screen, multiplied));
}
inline __m128i OverlayLanes(__m128i u, __m128i l) {
    return MultiplyOrScreenLanes(_mm_cmpgt_epi16(u, _mm_set1_epi16(127)), u, l);
}
inline __m128i HardLightLanes(__m128i u, __m128i l) {
    return MultiplyOrScreenLanes(_mm_cmpgt_epi16(l, _mm_set1_epi16(127)), u, l);
}

// x for eight channels: D as it is where f is 255, else P(f D + (255 - f) u),
// whose sum is at most 255^2.
template <LaneResult Result, bool Full>
[[gnu::always_inline]] inline __m128i MixLanes(__m128i u, __m128i l, __m128i f, __m128i notF) {
    const __m128i d = Result(u, l);
    if (Full) return d;
    return ProductLanes(_mm_add_epi16(_mm_mullo_epi16(f, d), _mm_mullo_epi16(notF, u)));
}

// The weights of a run under a coverage byte v of 1 .. 254, whose effective
// coverage g then is at most P(255 * 254) = 254.
struct ShareLanes {
    __m128i v;
    __m128i notV;
    __m128i g;
};

inline ShareLanes ShareLanesOf(uint32_t v, uint32_t g) {
    return {_mm_set1_epi16(static_cast<short>(v)), _mm_set1_epi16(static_cast<short>(255u - v)),
            _mm_set1_epi16(static_cast<short>(g))};
}

// MixOverOpaque's mix of the mode's result x into u, eight lanes.  Its share
// of g, floor(65536 g / 255), is the one OpaqueMixWords mixes by in 16 bits.
inline __m128i OverOpaqueLanes(__m128i x, __m128i u, const ShareLanes& s) {
    const __m128i overComposite = ProductLanes(_mm_add_epi16(_mm_mullo_epi16(s.v, x), _mm_mullo_epi16(s.notV, u)));
    return blend_simd::OpaqueMixWords(s.g, x, overComposite);
}

template <LaneResult Result, bool Full, bool Covered>
void OpaqueRunLanes(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, const ShareLanes& share) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i fLanes = _mm_set1_epi16(static_cast<short>(f));
    const __m128i notF = _mm_set1_epi16(static_cast<short>(255u - f));
    for (int32_t k = 0; k < count; k += 16) {
        const __m128i under = Load16(u + k), layer = Load16(l + k);
        const __m128i underLow = _mm_unpacklo_epi8(under, zero), underHigh = _mm_unpackhi_epi8(under, zero);
        __m128i low = MixLanes<Result, Full>(underLow, _mm_unpacklo_epi8(layer, zero), fLanes, notF);
        __m128i high = MixLanes<Result, Full>(underHigh, _mm_unpackhi_epi8(layer, zero), fLanes, notF);
        if (!Covered) {
            low = OverOpaqueLanes(low, underLow, share);
            high = OverOpaqueLanes(high, underHigh, share);
        }
        Store16(u + k, _mm_packus_epi16(low, high));
    }
}

// MixPerChannel over a run; see OpaqueRunMix.
template <LaneResult Result>
void OpaqueRunPerChannel(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, uint32_t v, uint32_t g,
                         const ProcBlock*) {
    const ShareLanes share = ShareLanesOf(v, g);
    // At f = 255 the mix by f, P(255 D + 0 u), is D itself.
    if (v != 255 && f == 255) {
        OpaqueRunLanes<Result, true, false>(u, l, count, f, share);
    } else if (v != 255) {
        OpaqueRunLanes<Result, false, false>(u, l, count, f, share);
    } else if (f == 255) {
        OpaqueRunLanes<Result, true, true>(u, l, count, f, share);
    } else {
        OpaqueRunLanes<Result, false, true>(u, l, count, f, share);
    }
}

// Coverage f for sixteen bytes, in two halves of eight 16-bit lanes.
struct CoverageLanes {
    __m128i low;
    __m128i high;
};

// Sixteen bytes of MixDifference: |u - P(f l)|.
inline __m128i DifferenceBytes(__m128i under, __m128i layer, CoverageLanes f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = ProductLanes(_mm_mullo_epi16(f.low, _mm_unpacklo_epi8(layer, zero)));
    const __m128i high = ProductLanes(_mm_mullo_epi16(f.high, _mm_unpackhi_epi8(layer, zero)));
    const __m128i scaled = _mm_packus_epi16(low, high);
    return _mm_or_si128(_mm_subs_epu8(under, scaled), _mm_subs_epu8(scaled, under));
}

// MixDifference over a run; where f is 255 the layer is taken as it is.
void OpaqueRunDifference(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, uint32_t v, uint32_t g,
                         const ProcBlock*) {
    const __m128i fLanes = _mm_set1_epi16(static_cast<short>(f));
    const ShareLanes share = ShareLanesOf(v, g);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t k = 0; k < count; k += 16) {
        const __m128i under = Load16(u + k), layer = Load16(l + k);
        const __m128i x = f == 255 ? _mm_or_si128(_mm_subs_epu8(under, layer), _mm_subs_epu8(layer, under))
                                   : DifferenceBytes(under, layer, {fLanes, fLanes});
        if (v == 255) {
            Store16(u + k, x);
            continue;
        }
        const __m128i low = OverOpaqueLanes(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(under, zero), share);
        const __m128i high = OverOpaqueLanes(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(under, zero), share);
        Store16(u + k, _mm_packus_epi16(low, high));
    }
}

inline CoverageLanes CoverageLanesAt(const uint8_t* fs) {
    const __m128i f = Load16(fs), zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(f, zero), _mm_unpackhi_epi8(f, zero)};
}

// MixOverOpaque's mix of x into u for eight lanes whose coverage f and
// coverage byte v differ from lane to lane: x by the share of g = P(f v),
// P(v x + (255 - v) u) by the rest, and u as it is where g is 0.
inline __m128i OverOpaqueEachLanes(__m128i x, __m128i u, __m128i f, __m128i v) {
    const __m128i g = ProductLanes(_mm_mullo_epi16(f, v));
    const __m128i overComposite =
        ProductLanes(_mm_add_epi16(_mm_mullo_epi16(v, x), _mm_mullo_epi16(_mm_sub_epi16(Lanes255(), v), u)));
    const __m128i mixed = blend_simd::OpaqueMixWords(g, x, overComposite);
    const __m128i none = _mm_cmpeq_epi16(g, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(none, u), _mm_andnot_si128(none, mixed));
}

// The results x of sixteen bytes, in two halves of eight 16-bit lanes, mixed
// into u by their coverage bytes where there are any; see
// OpaqueGroupMixEach.
inline __m128i OverOpaqueEachBytes(__m128i xLow, __m128i xHigh, __m128i under, CoverageLanes f, const uint8_t* vs) {
    if (vs != nullptr) {
        const __m128i zero = _mm_setzero_si128();
        const CoverageLanes v = CoverageLanesAt(vs);
        xLow = OverOpaqueEachLanes(xLow, _mm_unpacklo_epi8(under, zero), f.low, v.low);
        xHigh = OverOpaqueEachLanes(xHigh, _mm_unpackhi_epi8(under, zero), f.high, v.high);
    }
    return _mm_packus_epi16(xLow, xHigh);
}

// MixPerChannel over a group with a coverage for every byte; see
// OpaqueGroupMixEach.
template <LaneResult Result>
void OpaqueGroupPerChannelEach(uint8_t* u, const uint8_t* l, const uint8_t* fs, const uint8_t* vs, int32_t count) {
    const __m128i zero = _mm_setzero_si128(), c = Lanes255();
    for (int32_t k = 0; k < count; k += 16) {
        const __m128i under = Load16(u + k), layer = Load16(l + k);
        const CoverageLanes f = CoverageLanesAt(fs + k);
        const __m128i low = MixLanes<Result, false>(_mm_unpacklo_epi8(under, zero), _mm_unpacklo_epi8(layer, zero),
                                                    f.low, _mm_sub_epi16(c, f.low));
        const __m128i high = MixLanes<Result, false>(_mm_unpackhi_epi8(under, zero),
                                                     _mm_unpackhi_epi8(layer, zero), f.high, _mm_sub_epi16(c, f.high));
        Store16(u + k, OverOpaqueEachBytes(low, high, under, f, vs != nullptr ? vs + k : nullptr));
    }
}

void OpaqueGroupDifferenceEach(uint8_t* u, const uint8_t* l, const uint8_t* fs, const uint8_t* vs, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t k = 0; k < count; k += 16) {
        const __m128i under = Load16(u + k);
        const CoverageLanes f = CoverageLanesAt(fs + k);
        const __m128i x = DifferenceBytes(under, Load16(l + k), f);
        if (vs == nullptr) {
            Store16(u + k, x);
            continue;
        }
        Store16(u + k,
                OverOpaqueEachBytes(_mm_unpacklo_epi8(x, zero), _mm_unpackhi_epi8(x, zero), under, f, vs + k));
    }
}
#endif

// A mode of one result per channel: its rule, and where SSE2 is there the
// same rule eight lanes at a time.
struct ChannelMode {
    ChannelResult result;
    OpaqueRunMix opaqueRun;
    OpaqueGroupMixEach opaqueEach;
};

#if defined(__SSE2__)
#define CHANNEL_MODE(name) \
    ChannelMode { name, OpaqueRunPerChannel<name##Lanes>, OpaqueGroupPerChannelEach<name##Lanes> }
constexpr OpaqueRunMix kDifferenceRun = OpaqueRunDifference;
constexpr OpaqueGroupMixEach kDifferenceEach = OpaqueGroupDifferenceEach;
#else
#define CHANNEL_MODE(name) \
    ChannelMode { name, nullptr, nullptr }
constexpr OpaqueRunMix kDifferenceRun = nullptr;
constexpr OpaqueGroupMixEach kDifferenceEach = nullptr;
#endif

constexpr ChannelMode kDarken = CHANNEL_MODE(Darken);
constexpr ChannelMode kLighten = CHANNEL_MODE(Lighten);
constexpr ChannelMode kMultiply = CHANNEL_MODE(Multiply);
constexpr ChannelMode kScreen = CHANNEL_MODE(Screen);
constexpr ChannelMode kOverlay = CHANNEL_MODE(Overlay);
constexpr ChannelMode kHardLight = CHANNEL_MODE(HardLight);
constexpr ChannelMode kExclusion = CHANNEL_MODE(Exclusion);
#undef CHANNEL_MODE

template <int Bpp, ChannelResult Result>
void MixPerChannel(const uint8_t* u, const uint8_t* l, uint32_t f, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = MixResult(pb, f, Result(u[c], l[c], pb), u[c]);
}

// MixPerChannel for f = 255, where the mix is P(255 D) = D: every D above
// lies within 0 .. 255.
template <int Bpp, ChannelResult Result>
void FullPerChannel(const uint8_t* u, const uint8_t* l, uint32_t, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = Result(u[c], l[c], pb);
}

// Difference subtracts the layer scaled by f instead of mixing a result in.
template <int Bpp>
void MixDifference(const uint8_t* u, const uint8_t* l, uint32_t f, const ProcBlock* pb, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t scaled = Product(pb, f * l[c]);
        x[c] = u[c] > scaled ? u[c] - scaled : scaled - u[c];
    }
}

// Difference for f = 255, where the layer scaled by f is P(255 l) = l.
template <int Bpp>
void FullDifference(const uint8_t* u, const uint8_t* l, uint32_t, const ProcBlock*, uint32_t* x) {
    for (int c = 0; c < Bpp; ++c) x[c] = u[c] > l[c] ? u[c] - l[c] : l[c] - u[c];
}

template <const ChannelMode& Mode>
void BlendChannelsGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<1, MixPerChannel<1, Mode.result>, FullPerChannel<1, Mode.result>, Mode.opaqueRun,
                              Mode.opaqueEach>(
        ctx, pb);
}
template <const ChannelMode& Mode>
void BlendChannelsRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<3, MixPerChannel<3, Mode.result>, FullPerChannel<3, Mode.result>, Mode.opaqueRun,
                              Mode.opaqueEach>(
        ctx, pb);
}

// Soft Light works from the composite value drawn toward mid-grey as the
// composite turns transparent, and so has no separate case for t = 0.
template <int Bpp>
void SoftLightPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t, uint32_t, uint32_t w, const ProcBlock* pb) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t b = Product(pb, t * u[c] + (255u - t) * 128u);
        uint32_t twiceL = 2u * l[c];
        uint32_t s;
        if (l[c] <= 128) {
            s = Product(pb, (255u - twiceL) * Product(pb, b * b) + twiceL * b);
        } else {
            uint32_t root = pb->rootTable[b];
            s = Product(pb, 2u * ((l[c] - 128u) * root + (255u - l[c]) * b));
        }
        // Truncated, not rounded: this mode's mix has no half added.
        u[c] = static_cast<uint8_t>((w * s + (kOne - w) * u[c]) / kOne);
    }
}

template <ChannelResult Result>
RowRoutine PlainChannels(uint32_t bytesPerPixel) {
    return bytesPerPixel == 3 ? BlendFamily<3, MixPerChannel<3, Result>> : BlendFamily<1, MixPerChannel<1, Result>>;
}

}  // namespace

RowRoutine blend_detail::PlainSeparableRoutine(uint8_t blendMode, uint32_t bytesPerPixel) {
    switch (blendMode) {
        case kBlendDarken: return PlainChannels<Darken>(bytesPerPixel);
        case kBlendLighten: return PlainChannels<Lighten>(bytesPerPixel);
        case kBlendMultiply: return PlainChannels<Multiply>(bytesPerPixel);
        case kBlendScreen: return PlainChannels<Screen>(bytesPerPixel);
        case kBlendOverlay: return PlainChannels<Overlay>(bytesPerPixel);
        case kBlendHardLight: return PlainChannels<HardLight>(bytesPerPixel);
        case kBlendExclusion: return PlainChannels<Exclusion>(bytesPerPixel);
        case kBlendDifference:
            return bytesPerPixel == 3 ? BlendFamily<3, MixDifference<3>> : BlendFamily<1, MixDifference<1>>;
        default: return nullptr;
    }
}

void BlendDarkenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kDarken>(ctx, pb); }
void BlendDarkenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kDarken>(ctx, pb); }
void BlendLightenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kLighten>(ctx, pb); }
void BlendLightenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kLighten>(ctx, pb); }
void BlendMultiplyGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kMultiply>(ctx, pb); }
void BlendMultiplyRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kMultiply>(ctx, pb); }
void BlendScreenGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kScreen>(ctx, pb); }
void BlendScreenRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kScreen>(ctx, pb); }
void BlendOverlayGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kOverlay>(ctx, pb); }
void BlendOverlayRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kOverlay>(ctx, pb); }
void BlendHardLightGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kHardLight>(ctx, pb); }
void BlendHardLightRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kHardLight>(ctx, pb); }
void BlendExclusionGrey(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsGrey<kExclusion>(ctx, pb); }
void BlendExclusionRgb(const BlendRowContext* ctx, const ProcBlock* pb) { BlendChannelsRgb<kExclusion>(ctx, pb); }

void BlendDifferenceGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<1, MixDifference<1>, FullDifference<1>, kDifferenceRun, kDifferenceEach>(ctx, pb);
}
void BlendDifferenceRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendFamilyFullOverOpaque<3, MixDifference<3>, FullDifference<3>, kDifferenceRun, kDifferenceEach>(ctx, pb);
}

void BlendSoftLightGrey(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendByShare<1, SoftLightPixel<1>>(ctx, pb);
}
void BlendSoftLightRgb(const BlendRowContext* ctx, const ProcBlock* pb) {
    BlendByShare<3, SoftLightPixel<3>>(ctx, pb);
}

// Dodge and Burn: a layer in either mode contributes nothing.
void BlendNoChange(const BlendRowContext*, const ProcBlock*) {}
