// The separable modes in 256-bit lanes, with AVX2: the walks at the avx2
// level.
#include "blend/lane_sets.h"
#include "blend/x86/separable_walk.h"

#if PSP_X86_LANES
using namespace blend_detail;

namespace {
#include "blend/x86/separable_wide.inc"
}  // namespace

void InitSeparableAvx2(KernelTable* table) { InstallSeparable<kKernelAvx2, kWide>(table); }
#else
void InitSeparableAvx2(KernelTable*) {}
#endif
