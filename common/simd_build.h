// Whether this build carries the x86 vector kernels at all: only with SSE2 as
// the baseline, a compiler that takes per-function targets, and PSP_SIMD on.
#pragma once

#if !defined(PSP_NO_SIMD) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define PSP_X86_LANES 1
#else
#define PSP_X86_LANES 0
#endif
