// A layer's ten blend ranges made into the coverage tables of blend/.
#pragma once

#include <cstdint>

#include "blend/range_tables.h"
#include "reader/psp_document.h"

static_assert(kRangeTableChannels == kBlendRangeChannels, "one table pair per range channel of a layer");

uint16_t BuildBlendRangeTables(const BlendRangePair ranges[kBlendRangeChannels], BlendRangeTables* out);
// The widest span of levels at which table holds 255; {0, 0} for none.
LevelSpan WidestOpenSpan(const uint8_t table[256]);
void BuildRangeRamp(uint8_t table[256], uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4);
