// A layer's ten blend ranges as 256-entry coverage tables.
#pragma once

#include <cstdint>

#include "reader/psp_document.h"

// Levels first .. end - 1.
struct LevelSpan {
    int16_t first, end;
};

struct BlendRangeTables {
    int32_t activeCount;
    int32_t layerRangeIsDefault[kBlendRangeChannels];
    int32_t underRangeIsDefault[kBlendRangeChannels];
    uint8_t layerTables[kBlendRangeChannels][256];
    uint8_t underTables[kBlendRangeChannels][256];
    // Where each table is open: the widest span of levels it holds 255 at,
    // so that pixels all inside it need no look-up.  BuildBlendRangeTables
    // works them out; a table changed by hand after it, or filled without
    // it, must have them worked out again or left empty ({0, 0}).
    LevelSpan layerOpen[kBlendRangeChannels];
    LevelSpan underOpen[kBlendRangeChannels];
};

uint16_t BuildBlendRangeTables(const BlendRangePair ranges[kBlendRangeChannels], BlendRangeTables* out);
// The widest span of levels at which table holds 255; {0, 0} for none.
LevelSpan WidestOpenSpan(const uint8_t table[256]);
void BuildRangeRamp(uint8_t table[256], uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4);
