// Hue, Saturation, Color and Luminosity in 128-bit lanes: the walks at the
// sse2 and ssse3 levels (Luminosity's colour shapes by byte shuffles at the
// second).
#include "blend/x86/hcy_walk.h"

#if PSP_X86_LANES
void InitHcySse2(KernelTable* table) { blend_detail::hcy::InstallHcy<kKernelSse2>(table); }
void InitHcySsse3(KernelTable* table) { blend_detail::hcy::InstallHcy<kKernelSsse3>(table); }
#else
void InitHcySse2(KernelTable*) {}
void InitHcySsse3(KernelTable*) {}
#endif
