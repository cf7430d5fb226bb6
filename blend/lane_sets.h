// The lane sets the row routines' lane code is written over: the same
// operations on 128-bit, 256-bit and 512-bit vectors of 8-bit, 16-bit and
// 32-bit lanes, and comparisons whose results Select and the like take.
// Every wider operation treats each 128-bit part of its vectors as the
// 128-bit one treats its vector (the unpacks and packs among them stay
// within parts), so lane code written once gives the same bytes on each.
// The 256-bit set needs AVX2 and the 512-bit one AVX-512 with its byte
// permutes (only where the kernel levels avx2 and avx512);
// code over them needs the same target.
#pragma once

#include <cstdint>

#include "common/simd_build.h"

#if PSP_X86_LANES
#include <immintrin.h>

namespace blend_detail {

struct Lanes128 {
    using Vec = __m128i;
    using Mask = __m128i;  // lanes all ones or all zeros
    static constexpr int32_t kBytes = 16;
    static Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec LoadLow(const uint8_t* p) { return Load(p); }
    static void StoreLow(uint8_t* p, Vec v) { Store(p, v); }
    static Vec LoadStored(const uint8_t* p) { return Load(p); }
    static Vec Zero() { return _mm_setzero_si128(); }
    static Vec Set16(short value) { return _mm_set1_epi16(value); }
    static Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec MulhiU16(Vec a, Vec b) { return _mm_mulhi_epu16(a, b); }
    template <int Bits>
    static Vec Srli16(Vec a) {
        return _mm_srli_epi16(a, Bits);
    }
    static Mask CmpGt16(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
    static Mask CmpEq16(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
    static Vec Select(Mask m, Vec yes, Vec no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); }
    static Vec Min16(Vec a, Vec b) { return _mm_min_epi16(a, b); }
    static Vec Max16(Vec a, Vec b) { return _mm_max_epi16(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec SubsU8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec Set32(int value) { return _mm_set1_epi32(value); }
    static Vec Add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec Sub32(Vec a, Vec b) { return _mm_sub_epi32(a, b); }
    static Vec Madd16(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
    template <int Bits>
    static Vec Srai16(Vec a) {
        return _mm_srai_epi16(a, Bits);
    }
    template <int Bits>
    static Vec Slli16(Vec a) {
        return _mm_slli_epi16(a, Bits);
    }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec UnpackLo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    static Vec UnpackHi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    static Vec Packs32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
    // The high 32 bits of the products n * m of 32-bit lanes.
    static Vec HighHalves32(Vec n, Vec m) {
        const Vec even = _mm_srli_epi64(_mm_mul_epu32(n, m), 32);
        const Vec odd = _mm_mul_epu32(_mm_srli_epi64(n, 32), _mm_srli_epi64(m, 32));
        return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }
    // table[i] for the 32-bit lanes i, looked up one by one: SSE2 has no
    // gather.
    static Vec Gather32(const uint32_t* table, Vec i) {
        alignas(16) uint32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        auto of = [&](int k) { return static_cast<int>(table[at[k]]); };
        return _mm_set_epi32(of(3), of(2), of(1), of(0));
    }
    static Mask CmpGt32(Vec a, Vec b) { return _mm_cmpgt_epi32(a, b); }
    static Mask ButNot(Mask a, Mask b) { return _mm_andnot_si128(b, a); }
    static Mask Either(Mask a, Mask b) { return _mm_or_si128(a, b); }
    static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0; }
    static Vec ZeroWhere(Mask m, Vec v) { return _mm_andnot_si128(m, v); }
    // A lane of m is -1 where it is set.
    static Vec IncrementWhere32(Mask m, Vec v) { return _mm_sub_epi32(v, m); }
};

PSP_BEGIN_TARGET("avx2")
struct Lanes256 {
    using Vec = __m256i;
    using Mask = __m256i;  // lanes all ones or all zeros
    static constexpr int32_t kBytes = 32;
    static Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec LoadLow(const uint8_t* p) {
        return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static void StoreLow(uint8_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    }
    // Bytes stored 16 at a time just before, in two loads: one load over
    // two stores would wait for both to reach the cache.
    static Vec LoadStored(const uint8_t* p) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    static Vec Zero() { return _mm256_setzero_si256(); }
    static Vec Set16(short value) { return _mm256_set1_epi16(value); }
    static Vec Set32(int value) { return _mm256_set1_epi32(value); }
    static Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec Sub32(Vec a, Vec b) { return _mm256_sub_epi32(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec MulhiU16(Vec a, Vec b) { return _mm256_mulhi_epu16(a, b); }
    static Vec Madd16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
    template <int Bits>
    static Vec Srli16(Vec a) {
        return _mm256_srli_epi16(a, Bits);
    }
    template <int Bits>
    static Vec Srai16(Vec a) {
        return _mm256_srai_epi16(a, Bits);
    }
    template <int Bits>
    static Vec Slli16(Vec a) {
        return _mm256_slli_epi16(a, Bits);
    }
    static Vec Min16(Vec a, Vec b) { return _mm256_min_epi16(a, b); }
    static Vec Max16(Vec a, Vec b) { return _mm256_max_epi16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec SubsU8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec UnpackLo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
    static Vec UnpackHi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static Vec Packs32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
    // The high 32 bits of the products n * m of 32-bit lanes.
    static Vec HighHalves32(Vec n, Vec m) {
        const Vec even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
        const Vec odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(m, 32));
        return _mm256_or_si256(even, _mm256_and_si256(odd, _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0)));
    }
    // table[i] for the 32-bit lanes i.
    static Vec Gather32(const uint32_t* table, Vec i) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), i, 4);
    }
    static Mask CmpGt16(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
    static Mask CmpEq16(Vec a, Vec b) { return _mm256_cmpeq_epi16(a, b); }
    static Mask CmpGt32(Vec a, Vec b) { return _mm256_cmpgt_epi32(a, b); }
    static Mask ButNot(Mask a, Mask b) { return _mm256_andnot_si256(b, a); }
    static Mask Either(Mask a, Mask b) { return _mm256_or_si256(a, b); }
    static bool Any(Mask m) { return _mm256_movemask_epi8(m) != 0; }
    static Vec Select(Mask m, Vec yes, Vec no) { return _mm256_blendv_epi8(no, yes, m); }
    static Vec ZeroWhere(Mask m, Vec v) { return _mm256_andnot_si256(m, v); }
    // A lane of m is -1 where it is set.
    static Vec IncrementWhere32(Mask m, Vec v) { return _mm256_sub_epi32(v, m); }
};
PSP_END_TARGET

// The casts of the intrinsics, written as shuffles: GCC 12's forms of them
// leave a source "undefined" that its own warnings then take for
// uninitialised.
using Quads = long long __attribute__((vector_size(64)));
using HalfQuads = long long __attribute__((vector_size(32)));
[[gnu::target(PSP_AVX512_TARGET), gnu::always_inline]] inline __m256i LowHalf(__m512i v) {
    const Quads quads = reinterpret_cast<Quads>(v);
    return reinterpret_cast<__m256i>(__builtin_shufflevector(quads, quads, 0, 1, 2, 3));
}
[[gnu::target(PSP_AVX512_TARGET), gnu::always_inline]] inline __m512i Widened(__m256i v) {
    const HalfQuads quads = reinterpret_cast<HalfQuads>(v);
    return reinterpret_cast<__m512i>(__builtin_shufflevector(quads, HalfQuads{}, 0, 1, 2, 3, 4, 5, 6, 7));
}

PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
// GCC 12's forms of some of these intrinsics leave a source "undefined" that
// its own warnings then take for uninitialised; the zero-masked forms, which
// cost the same, say what the bits are.
struct Lanes512 {
    using Vec = __m512i;
    using Mask = __mmask32;  // one bit a 16-bit lane
    static constexpr int32_t kBytes = 64;
    static Vec Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
    static Vec LoadLow(const uint8_t* p) {
        return _mm512_maskz_broadcast_i32x4(0x000F, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static void StoreLow(uint8_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(LowHalf(v)));
    }
    // Bytes stored 16 at a time just before, in four loads.
    static Vec LoadStored(const uint8_t* p) {
        __m512i v = LoadLow(p);
        v = _mm512_mask_broadcast_i32x4(v, 0x00F0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        v = _mm512_mask_broadcast_i32x4(v, 0x0F00, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        return _mm512_mask_broadcast_i32x4(v, 0xF000, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    static Vec Zero() { return _mm512_setzero_si512(); }
    static Vec Set16(short value) { return _mm512_set1_epi16(value); }
    static Vec Set32(int value) { return _mm512_set1_epi32(value); }
    static Vec Add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static Vec Add32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
    static Vec Sub32(Vec a, Vec b) { return _mm512_sub_epi32(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
    static Vec MulhiU16(Vec a, Vec b) { return _mm512_mulhi_epu16(a, b); }
    static Vec Madd16(Vec a, Vec b) { return _mm512_madd_epi16(a, b); }
    template <int Bits>
    static Vec Srli16(Vec a) {
        return _mm512_srli_epi16(a, Bits);
    }
    template <int Bits>
    static Vec Srai16(Vec a) {
        return _mm512_srai_epi16(a, Bits);
    }
    template <int Bits>
    static Vec Slli16(Vec a) {
        return _mm512_slli_epi16(a, Bits);
    }
    static Vec Min16(Vec a, Vec b) { return _mm512_min_epi16(a, b); }
    static Vec Max16(Vec a, Vec b) { return _mm512_max_epi16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm512_and_si512(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm512_or_si512(a, b); }
    static Vec SubsU8(Vec a, Vec b) { return _mm512_subs_epu8(a, b); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm512_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm512_unpackhi_epi8(a, b); }
    static Vec UnpackLo16(Vec a, Vec b) { return _mm512_unpacklo_epi16(a, b); }
    static Vec UnpackHi16(Vec a, Vec b) { return _mm512_unpackhi_epi16(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm512_packus_epi16(a, b); }
    static Vec Packs32(Vec a, Vec b) { return _mm512_packs_epi32(a, b); }
    static Vec HighHalves32(Vec n, Vec m) {
        constexpr __mmask8 kAll = 0xFF;
        const Vec even = _mm512_maskz_srli_epi64(kAll, _mm512_maskz_mul_epu32(kAll, n, m), 32);
        const Vec odd =
            _mm512_maskz_mul_epu32(kAll, _mm512_maskz_srli_epi64(kAll, n, 32), _mm512_maskz_srli_epi64(kAll, m, 32));
        return _mm512_mask_blend_epi32(0xAAAA, even, odd);
    }
    static Vec Gather32(const uint32_t* table, Vec i) {
        return _mm512_mask_i32gather_epi32(Zero(), 0xFFFF, i, table, 4);
    }
    static Mask CmpGt16(Vec a, Vec b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static Mask CmpEq16(Vec a, Vec b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static __mmask16 CmpGt32(Vec a, Vec b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static Mask ButNot(Mask a, Mask b) { return static_cast<Mask>(a & ~b); }
    static Mask Either(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    static bool Any(Mask m) { return m != 0; }
    static Vec Select(Mask m, Vec yes, Vec no) { return _mm512_mask_blend_epi16(m, no, yes); }
    static Vec ZeroWhere(Mask m, Vec v) { return _mm512_maskz_mov_epi16(static_cast<Mask>(~m), v); }
    static Vec IncrementWhere32(__mmask16 m, Vec v) { return _mm512_mask_add_epi32(v, m, v, Set32(1)); }
};
PSP_END_TARGET

}  // namespace blend_detail

#endif
