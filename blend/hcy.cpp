// Hue, Saturation, Color and Luminosity take some of a pixel's hue, chroma and
// luma from the layer and the rest from the composite.  The model is a
// hexagonal hue with chroma and a weighted luma, in integers at 16 units per
// byte step so that a round trip keeps nearly every byte colour.  The
// conversions and the plain routines; the lane walks are in blend/x86/hcy_*.
#include <cstring>

#include "blend/hcy_rules.h"
#include "blend/x86/hcy_walk.h"

using namespace blend_detail;
using namespace blend_detail::hcy;

Hcy RgbToHcy(uint8_t red, uint8_t green, uint8_t blue) { return RgbToHcyDividing<PlainDivision>(red, green, blue); }

void HcyToRgb(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue) {
    HcyToRgbDividing<PlainDivision>(hcy, red, green, blue);
}

Hcy RgbToHcyByReciprocals(uint8_t red, uint8_t green, uint8_t blue) {
    return RgbToHcyDividing<ReciprocalDivision>(red, green, blue);
}

void HcyToRgbByReciprocals(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue) {
    HcyToRgbDividing<ReciprocalDivision>(hcy, red, green, blue);
}

// The plain routines: the family's walk and Luminosity's, every pixel by
// the rule with the conversions by division.
void BlendHueRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<HueOfLayer>>(ctx, pt);
}
void BlendSaturationRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<ChromaOfLayer>>(ctx, pt);
}
void BlendColorRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendFamily<3, MixAssembled<HueAndChromaOfLayer>>(ctx, pt);
}
void BlendLuminosityRgb(const BlendRowContext* ctx, const PixelTables* pt) {
    BlendLuminosity<LuminosityPixel>(ctx, pt);
}

void ColoursAtLumas(const uint8_t* bgr, const int32_t* lumas, int32_t count, uint8_t* out) {
    std::memcpy(out, bgr, static_cast<size_t>(count) * 3);
#if PSP_X86_LANES
    ShapeBatch batch{};
    for (int32_t i = 0; i < count; ++i) AddToBatch(&batch, out + i * 3, lumas[i]);
    if (batch.count != 0) ColourShapeBatch(&batch);
#else
    // The row routine's pixel rule converts both ways in full here.
    for (int32_t i = 0; i < count; ++i) {
        Hcy hcy = PixelHcy(out + i * 3);
        hcy.luma = lumas[i];
        StoreHcy(hcy, out + i * 3);
    }
#endif
}
