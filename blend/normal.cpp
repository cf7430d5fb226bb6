// Normal: the layer pixel laid over the composite by its coverage, the
// composite's own transparency deciding how much of the pixel is new.  The
// plain routines; the lane walks are in blend/x86/normal_*.
#include "blend/normal_walk.h"

using namespace blend_detail;

void BlendNormalGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendNormal<1, false>(ctx, pt); }
void BlendNormalRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendNormal<3, false>(ctx, pt); }
