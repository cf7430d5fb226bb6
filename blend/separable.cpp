// Modes that combine each channel of the layer with the same channel of the
// composite on its own: Darken, Lighten, Multiply, Screen, Overlay, Hard
// Light, Difference, Exclusion, Soft Light, and Dodge and Burn, which have no
// effect in this system.  The plain routines; the lane walks are in
// blend/x86/separable_*.
#include "blend/separable_rules.h"

using namespace blend_detail;

namespace {

// Soft Light works from the composite value drawn toward mid-grey as the
// composite turns transparent, and so has no separate case for t = 0.
template <int Bpp>
void SoftLightPixel(uint8_t* u, const uint8_t* l, uint32_t t, uint32_t, uint32_t, uint32_t w, const PixelTables* pt) {
    for (int c = 0; c < Bpp; ++c) {
        uint32_t b = Product(pt, t * u[c] + (255u - t) * 128u);
        uint32_t twiceL = 2u * l[c];
        uint32_t s;
        if (l[c] <= 128) {
            s = Product(pt, (255u - twiceL) * Product(pt, b * b) + twiceL * b);
        } else {
            uint32_t root = pt->rootTable[b];
            s = Product(pt, 2u * ((l[c] - 128u) * root + (255u - l[c]) * b));
        }
        // Truncated, not rounded: this mode's mix has no half added.
        u[c] = static_cast<uint8_t>((w * s + (kOne - w) * u[c]) / kOne);
    }
}

}  // namespace

// The plain routines: every pixel by the family's rule.
void BlendDarkenGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixPerChannel<1, Darken>>(ctx, pt); }
void BlendDarkenRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixPerChannel<3, Darken>>(ctx, pt); }
void BlendLightenGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Lighten>>(ctx, pt);
}
void BlendLightenRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Lighten>>(ctx, pt);
}
void BlendMultiplyGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Multiply>>(ctx, pt);
}
void BlendMultiplyRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Multiply>>(ctx, pt);
}
void BlendScreenGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixPerChannel<1, Screen>>(ctx, pt); }
void BlendScreenRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixPerChannel<3, Screen>>(ctx, pt); }
void BlendOverlayGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Overlay>>(ctx, pt);
}
void BlendOverlayRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Overlay>>(ctx, pt);
}
void BlendHardLightGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, HardLight>>(ctx, pt);
}
void BlendHardLightRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, HardLight>>(ctx, pt);
}
void BlendExclusionGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<1, MixPerChannel<1, Exclusion>>(ctx, pt);
}
void BlendExclusionRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixPerChannel<3, Exclusion>>(ctx, pt);
}
void BlendDifferenceGrey(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<1, MixDifference<1>>(ctx, pt); }
void BlendDifferenceRgb(const BlendRowContext* ctx, const PixelTables* pt) { BlendFamily<3, MixDifference<3>>(ctx, pt); }

void BlendSoftLightGrey(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendByShare<1, SoftLightPixel<1>>(ctx, pt);
}
void BlendSoftLightRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendByShare<3, SoftLightPixel<3>>(ctx, pt);
}

// Dodge and Burn: a layer in either mode contributes nothing.
void BlendNoChange(const BlendRowContext*, const PixelTables*) {}
