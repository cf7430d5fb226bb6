// Whether this build carries the x86 vector kernels at all: only with SSE2 as
// the baseline, a compiler that takes per-function targets, and PSP_SIMD on.
#pragma once

#if !defined(PSP_NO_SIMD) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define PSP_X86_LANES 1
#else
#define PSP_X86_LANES 0
#endif

// The instruction sets of the AVX-512 level, which the processor must report
// all of: byte permutes (VBMI) with the byte and word operations and their
// 256-bit forms.
#define PSP_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi"

// The start and end of a stretch of code built for a target beyond the
// build's own: every function defined between them gets the target.  Per
// file compiler flags would give the same code, but also give it to every
// inline function and template from a shared header that such a file
// instantiates, and the linker keeps one copy of each for the whole filter:
// a processor without the target could then meet its instructions in a
// plain routine.
#define PSP_DO_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define PSP_BEGIN_TARGET(isa) \
    PSP_DO_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define PSP_END_TARGET _Pragma("clang attribute pop")
#else
#define PSP_BEGIN_TARGET(isa) _Pragma("GCC push_options") PSP_DO_PRAGMA(GCC target(isa))
#define PSP_END_TARGET _Pragma("GCC pop_options")
#endif
