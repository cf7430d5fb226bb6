// How strongly a layer applies at one pixel: opacity and the layer's own
// coverage arrive folded into the weight; blend ranges scale it further by the
// brightness of the layer pixel and of the composite pixel beneath it.
#include "blend/pixel_tables.h"
#include "blend/row_routines.h"
#include "blend/row_walk.h"

using namespace blend_detail;

namespace {

// Scales k by the tables of one side at the pixel's red, green and blue.
uint32_t ScaleByColourTables(const PixelTables* pt, uint32_t k, const uint8_t tables[][256], const uint8_t* pixel) {
    k = Product(pt, k * tables[kRedChannel][pixel[kRedByte]]);
    k = Product(pt, k * tables[kGreenChannel][pixel[kGreenByte]]);
    return Product(pt, k * tables[kBlueChannel][pixel[kBlueByte]]);
}

}  // namespace

uint32_t PlainCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight,
                       const PixelTables*) {
    return weight;
}

uint32_t GreyCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                      uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt) {
    return blend_detail::GreyRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}

// The layer side counts only where the layer covers, the underlying side only
// where the composite holds something.
uint32_t RgbCoverage(const uint8_t* layerPixel, const uint8_t* compositePixel, uint32_t coverage,
                     uint32_t transparency, const BlendRangeTables* ranges, uint32_t weight, const PixelTables* pt) {
    uint32_t k = 255;
    if (ranges->layerRangeIsDefault[kLumaChannel] == 0 && coverage != 0) {
        k = ranges->layerTables[kLumaChannel][Luminance(layerPixel)];
    }
    if (ranges->underRangeIsDefault[kLumaChannel] == 0 && transparency != 0) {
        k = Product(pt, ranges->underTables[kLumaChannel][Luminance(compositePixel)] * k);
    }
    if (coverage != 0) k = ScaleByColourTables(pt, k, ranges->layerTables, layerPixel);
    if (transparency != 0) k = ScaleByColourTables(pt, k, ranges->underTables, compositePixel);
    return Product(pt, k * weight);
}

// What RgbCoverage gives for tables made by BuildBlendRangeTables, whose
// default channels are all 255; most layers with ranges set one or two of the
// ten, and the pixel loops call this for every pixel.
uint32_t RgbCoverageSkippingDefaultTables(const uint8_t* layerPixel, const uint8_t* compositePixel,
                                          uint32_t coverage, uint32_t transparency, const BlendRangeTables* ranges,
                                          uint32_t weight, const PixelTables* pt) {
    return blend_detail::RgbRangeCoverage(layerPixel, compositePixel, coverage, transparency, ranges, weight, pt);
}
