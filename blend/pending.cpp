// Stand-ins that keep the build linking until the blend routines land; each
// goes away as its real routine arrives.
#include "blend/row_routines.h"

// Gives each blend entry point a body that does no pixel work: coverage passes the weight through,
// mode lookup yields null, row routines leave their row untouched, and the colour conversions
// return fixed values. Nothing here reads a table or keeps state, so calls may come in any order.
uint32_t PlainCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight, const ProcBlock*) { return weight; }
// Blend ranges have no effect here: a weight of 128 comes back as 128 even where a range table
// holds 0, which GreyRangeCoverage would turn into 0.
uint32_t GreyCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight, const ProcBlock*) { return weight; }
uint32_t RgbCoverage(const uint8_t*, const uint8_t*, uint32_t, uint32_t, const BlendRangeTables*, uint32_t weight, const ProcBlock*) { return weight; }
// Null is also the answer for a mode without a routine, so callers must test the result before
// calling through it.
RowRoutine SelectRowRoutine(uint8_t, uint32_t) { return nullptr; }
// An empty body leaves both the composite pixels and their transparency as they were.
void BlendNormalGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendNormalRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendDarkenGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendDarkenRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendLightenGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendLightenRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendHueRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendSaturationRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendColorRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendLuminosityRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendMultiplyGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendMultiplyRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendScreenGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendScreenRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendDissolveGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendDissolveRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendOverlayGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendOverlayRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendHardLightGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendHardLightRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendSoftLightGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendSoftLightRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendDifferenceGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendDifferenceRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendExclusionGrey(const BlendRowContext*, const ProcBlock*) {}
void BlendExclusionRgb(const BlendRowContext*, const ProcBlock*) {}
void BlendNoChange(const BlendRowContext*, const ProcBlock*) {}
// Hue -1 marks grey, so every colour comes back as grey with zero chroma and luma.
Hcy RgbToHcy(uint8_t, uint8_t, uint8_t) { return Hcy{-1, 0, 0}; }
// All three outputs are written, so none may be null and the caller never reads an unset byte.
void HcyToRgb(Hcy, uint8_t* r, uint8_t* g, uint8_t* b) { *r = *g = *b = 0; }
