// The separable modes in 128-bit lanes: the lane code over Lanes128, and the
// walks at the sse2 and ssse3 levels (the ssse3 walk spreads coverage and
// works out luminances by byte shuffles).
#include "blend/lane_sets.h"
#include "blend/x86/separable_walk.h"

#if PSP_X86_LANES
using namespace blend_detail;

namespace {

namespace narrow {
using V = Lanes128;
#include "blend/separable_lanes.inc"
}  // namespace narrow

#define NARROW(name) \
    ChannelLanes { narrow::OpaqueRunPerChannel<narrow::name##Lanes>, narrow::OpaqueGroupPerChannelEach<narrow::name##Lanes> }
constexpr SeparableLanes kNarrow{{NARROW(Darken),    NARROW(Lighten),   NARROW(Multiply),
                                 NARROW(Screen),    NARROW(Overlay),   NARROW(HardLight),
                                 NARROW(Exclusion), ChannelLanes{narrow::OpaqueRunDifference,
                                                                 narrow::OpaqueGroupDifferenceEach}}};
#undef NARROW

}  // namespace

void InitSeparableSse2(KernelTable* table) { InstallSeparable<kKernelSse2, kNarrow>(table); }
void InitSeparableSsse3(KernelTable* table) { InstallSeparable<kKernelSsse3, kNarrow>(table); }
#else
void InitSeparableSse2(KernelTable*) {}
void InitSeparableSsse3(KernelTable*) {}
#endif
