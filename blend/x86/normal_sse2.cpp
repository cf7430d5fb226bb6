// Normal in 128-bit lanes: the walks at the sse2 and ssse3 levels.  A grey
// pixel is one byte, which the 128-bit lanes take as well as any, so only
// colour has walks at the levels above.
#include "blend/x86/normal_lanes.h"

#if PSP_X86_LANES
using namespace blend_detail;

void InitNormalSse2(KernelTable* table) {
    table->greyRows[kBlendNormal] = BlendNormalFullOpacity<1, kKernelSse2>;
    table->colourRows[kBlendNormal] = BlendNormalFullOpacity<3, kKernelSse2>;
}
void InitNormalSsse3(KernelTable* table) { table->colourRows[kBlendNormal] = BlendNormalFullOpacity<3, kKernelSsse3>; }
#else
void InitNormalSse2(KernelTable*) {}
void InitNormalSsse3(KernelTable*) {}
#endif
