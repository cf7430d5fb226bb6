// A layer's ten blend ranges as 256-entry coverage tables.
#pragma once

#include <cstdint>

#include "reader/psp_document.h"

struct BlendRangeTables {
    int32_t activeCount;
    int32_t layerRangeIsDefault[kBlendRangeChannels];
    int32_t underRangeIsDefault[kBlendRangeChannels];
    uint8_t layerTables[kBlendRangeChannels][256];
    uint8_t underTables[kBlendRangeChannels][256];
};

uint16_t BuildBlendRangeTables(const BlendRangePair ranges[kBlendRangeChannels], BlendRangeTables* out);
void BuildRangeRamp(uint8_t table[256], uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4);
