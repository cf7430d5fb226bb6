// What the processor running the filter offers beyond the build's baseline.
#pragma once

// SSSE3's byte shuffles, which nearly every x86 processor since about 2006
// has; the builds assume SSE2 only.
inline bool CanShuffleBytes() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// AVX2's 256-bit integer lanes (processors since about 2013, where the
// system saves their registers).
inline bool CanUseWideLanes() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// AVX-512's byte permutes across a whole 64-byte register (VBMI), with the
// byte and word operations beside them and their 256-bit forms, where the
// system saves the 512-bit registers.
inline bool CanPermuteBytes() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}
