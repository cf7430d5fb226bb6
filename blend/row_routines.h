// Row routines: one per blend mode and composite format, the coverage
// routines they share, and the hue-chroma-luma conversions.
#pragma once

#include <cstdint>

#include "blend/pixel_tables.h"
#include "blend/range_tables.h"

struct BlendRowContext {
    uint8_t* compositeRow;
    uint8_t* compositeTransparencyRow;  // null: read as 255, never written
    const uint8_t* layerRow;
    const uint8_t* coverageRow;  // null: read as 255
    int32_t pixelCount;
    uint32_t opacity;
    const BlendRangeTables* rangeTables;  // null or activeCount 0: no ranges
    int32_t layerX;
    int32_t layerY;
};

typedef void (*RowRoutine)(const BlendRowContext* ctx, const PixelTables* pt);

// Coverage: how strongly the layer applies at one pixel, 0 .. 255.
typedef uint32_t (*CoverageRoutine)(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                                    uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight,
                                    const PixelTables* pt);
uint32_t PlainCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                       uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt);
uint32_t GreyCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                      uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt);
uint32_t RgbCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                     uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt);
// RgbCoverage for tables made by BuildBlendRangeTables: the channels flagged
// default are not looked up.  The row routines use this one.
uint32_t RgbCoverageSkippingDefaultTables(const uint8_t* layerPixel, const uint8_t* compositePixel,
                                          uint32_t coverage, uint32_t transparency, const BlendRangeTables* ranges,
                                          uint32_t weight, const PixelTables* pt);

// Blend modes by number.
enum BlendMode : uint8_t {
    kBlendNormal = 0,
    kBlendDarken = 1,
    kBlendLighten = 2,
    kBlendHue = 3,
    kBlendSaturation = 4,
    kBlendColor = 5,
    kBlendLuminosity = 6,
    kBlendMultiply = 7,
    kBlendScreen = 8,
    kBlendDissolve = 9,
    kBlendOverlay = 10,
    kBlendHardLight = 11,
    kBlendSoftLight = 12,
    kBlendDifference = 13,
    kBlendDodge = 14,
    kBlendBurn = 15,
    kBlendExclusion = 16,
    kBlendModeCount = 17,
};

// The routine for a mode and a composite's bytes per pixel (3 colour, else
// grey) in the kernel table the filter uses, or null where the mode has none.
RowRoutine SelectRowRoutine(uint8_t blendMode, uint32_t bytesPerPixel);

// The plain routines, the rules as they stand; the kernel table starts from
// them, and every faster routine must give their bytes.
void BlendNormalGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendNormalRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDarkenGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDarkenRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendLightenGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendLightenRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendHueRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendSaturationRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendColorRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendLuminosityRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendMultiplyGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendMultiplyRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendScreenGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendScreenRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDissolveGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDissolveRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendOverlayGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendOverlayRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendHardLightGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendHardLightRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendSoftLightGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendSoftLightRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDifferenceGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendDifferenceRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendExclusionGrey(const BlendRowContext* ctx, const PixelTables* pt);
void BlendExclusionRgb(const BlendRowContext* ctx, const PixelTables* pt);
void BlendNoChange(const BlendRowContext* ctx, const PixelTables* pt);

// Hue (-1 for grey, else 0 .. 4079), chroma and luma on 16 units per byte step.
struct Hcy {
    int32_t hue;
    int32_t chroma;
    int32_t luma;
};
Hcy RgbToHcy(uint8_t red, uint8_t green, uint8_t blue);
void HcyToRgb(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue);
// The same conversions with every per-pixel division done by a multiplication
// with a scaled reciprocal; the same results for every input.  Luminosity's
// row routine uses them.
Hcy RgbToHcyByReciprocals(uint8_t red, uint8_t green, uint8_t blue);
void HcyToRgbByReciprocals(Hcy hcy, uint8_t* red, uint8_t* green, uint8_t* blue);
// For each of count colours, HcyToRgb of its RgbToHcy with the luma
// replaced by lumas[i] (0 .. 4080), as Luminosity gives it over an opaque
// pixel: the way the row routine takes, several pixels at a time where it
// can.  out holds count * 3 bytes, blue, green, red.
void ColoursAtLumas(const uint8_t* bgr, const int32_t* lumas, int32_t count, uint8_t* out);
