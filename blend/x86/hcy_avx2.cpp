// Hue, Saturation, Color and Luminosity with AVX2: Luminosity's colour
// shapes sixteen pixels at a time in 256-bit lanes, and the walks at the avx2
// level.
#include "blend/lane_sets.h"
#include "blend/x86/hcy_walk.h"
#include "blend/x86/lanes_avx2.h"

#if PSP_X86_LANES
namespace blend_detail::hcy {

// ColourShapeGroups and ColourEightsShuffled on 256-bit vectors: the lane
// code of hcy_lanes.inc over Lanes256, whose every function needs the AVX2
// target, which PSP_BEGIN_TARGET gives the whole of it.
PSP_BEGIN_TARGET("avx2")
namespace wide {
using V = Lanes256;
#include "blend/hcy_lanes.inc"
}  // namespace wide

// Bytes into 16-bit lanes and back, sixteen pixels at a time.
struct SixteenAtATime {
    uint8_t* u;
    const uint8_t* l;
    void operator()(int h, __m256i under[3], __m256i layer[3]) const {
        SixteenInWideLanes(u + 48 * h, under);
        SixteenInWideLanes(l + 48 * h, layer);
    }
    void Store(int h, const __m256i levels[3]) const {
        const __m256i zero = _mm256_setzero_si256();
        SixteenFromWideBytes(_mm256_packus_epi16(levels[0], zero), _mm256_packus_epi16(levels[1], zero),
                             _mm256_packus_epi16(levels[2], zero), u + 48 * h);
    }
};

// ColourEightsShuffled for N groups of sixteen pixels.
template <int N>
void ColourSixteensWide(uint8_t* u, const uint8_t* l) {
    const SixteenAtATime pixels{u, l};
    __m256i levels[N][3];
    wide::ColourGroups<N>(pixels, levels);
    for (int h = 0; h < N; ++h) pixels.Store(h, levels[h]);
}

// Sixteen pixels over an opaque composite, each at its own coverage
// f = P(opacity v), v from coverage (255 throughout where it is null).
// WeightedLuma's weights are then f and P((255 - f) 255) = 255 - f, which
// sum to 255; floor(n / 255) for the n below 2^20 met here is the high half
// of n * ceil(2^32 / 255), which is off by n * 254 / 2^32 < 1 / 255.  A pixel
// of coverage 0 keeps its bytes, one of 255 takes the layer's luma as it is.
void ColourSixteensWeighted(uint8_t* u, const uint8_t* l, const uint8_t* coverage, uint32_t opacity) {
    using V = Lanes256;
    __m256i under[3], layer[3], shape[3];
    SixteenInWideLanes(u, under);
    SixteenInWideLanes(l, layer);
    const __m256i f = WeightsOfSixteenWide(coverage, opacity);
    const __m256i notF = _mm256_sub_epi16(_mm256_set1_epi16(255), f);
    const __m256i layerLuma = wide::PixelLumas(layer), underLuma = wide::PixelLumas(under);
    const __m256i fifth = _mm256_set1_epi32(16843010);  // ceil(2^32 / 255)
    const __m256i sumLow = _mm256_madd_epi16(_mm256_unpacklo_epi16(layerLuma, underLuma),
                                             _mm256_unpacklo_epi16(f, notF));
    const __m256i sumHigh = _mm256_madd_epi16(_mm256_unpackhi_epi16(layerLuma, underLuma),
                                              _mm256_unpackhi_epi16(f, notF));
    const __m256i luma = _mm256_packs_epi32(V::HighHalves32(sumLow, fifth), V::HighHalves32(sumHigh, fifth));
    wide::ShapesOf(under, shape);
    __m256i levels[1][3];
    wide::ShapeGroups<1>(&shape[kRedByte], &shape[kGreenByte], &shape[kBlueByte], &luma, levels);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i uncovered = _mm256_cmpeq_epi16(f, zero);
    const __m256i keep = _mm256_packs_epi16(uncovered, zero);
    // The levels come out red, green, blue.
    constexpr int kByteOf[3] = {kRedByte, kGreenByte, kBlueByte};
    __m256i bytes[3];
    for (int c = 0; c < 3; ++c) {
        bytes[c] = _mm256_blendv_epi8(_mm256_packus_epi16(levels[0][c], zero),
                                      _mm256_packus_epi16(under[kByteOf[c]], zero), keep);
    }
    SixteenFromWideBytes(bytes[0], bytes[1], bytes[2], u);
}
// Instantiated here, where the target applies.
template void ColourSixteensWide<1>(uint8_t* u, const uint8_t* l);
template void ColourSixteensWide<2>(uint8_t* u, const uint8_t* l);
template void ColourSixteensWide<4>(uint8_t* u, const uint8_t* l);
PSP_END_TARGET

}  // namespace blend_detail::hcy

void InitHcyAvx2(KernelTable* table) { blend_detail::hcy::InstallHcy<kKernelAvx2>(table); }
#else
void InitHcyAvx2(KernelTable*) {}
#endif
