// The separable modes with AVX-512: runs in 512-bit lanes, over the 256-bit
// lanes' groups (a group of sixteen colour pixels, 48 bytes, fits those
// better), and the walks at the avx512 level.
#include "blend/lane_sets.h"
#include "blend/x86/separable_walk.h"

#if PSP_X86_LANES
using namespace blend_detail;

namespace {
#include "blend/x86/separable_wide.inc"

PSP_BEGIN_TARGET(PSP_AVX512_TARGET)
namespace zmm {
using V = Lanes512;
#include "blend/separable_lanes.inc"
}  // namespace zmm
PSP_END_TARGET

// Runs shorter than two 512-bit vectors take as many steps in 256-bit
// lanes, each of whose steps costs no more: a group of sixteen colour
// pixels, 48 bytes, in three 16-byte steps of the 512-bit lanes would cost
// half as much again.
template <OpaqueRunMix Widest, OpaqueRunMix Wide>
void RunByLength(uint8_t* u, const uint8_t* l, int32_t count, uint32_t f, uint32_t v, uint32_t g,
                 const PixelTables* pt) {
    if (count >= 2 * Lanes512::kBytes) Widest(u, l, count, f, v, g, pt);
    else Wide(u, l, count, f, v, g, pt);
}

// The 256-bit lanes with the 512-bit runs in place of theirs.
constexpr ChannelLanes WithWidestRun(ChannelLanes lanes, OpaqueRunMix run) {
    lanes.run = run;
    return lanes;
}
#define WIDEST(name) \
    WithWidestRun(kWide.of[k##name##Lanes], \
                  RunByLength<zmm::OpaqueRunPerChannel<zmm::name##Lanes>, wide::OpaqueRunPerChannel<wide::name##Lanes>>)
constexpr SeparableLanes kWidest{{WIDEST(Darken), WIDEST(Lighten), WIDEST(Multiply), WIDEST(Screen), WIDEST(Overlay),
                                  WIDEST(HardLight), WIDEST(Exclusion),
                                  WithWidestRun(kWide.of[kDifferenceLanes],
                                                RunByLength<zmm::OpaqueRunDifference, wide::OpaqueRunDifference>)}};
#undef WIDEST

}  // namespace

void InitSeparableAvx512(KernelTable* table) { InstallSeparable<kKernelAvx512, kWidest>(table); }
#else
void InitSeparableAvx512(KernelTable*) {}
#endif
