// A layer's ten blend ranges as 256-entry coverage tables, as the coverage
// routines read them: five channels (luminance, red, green, blue and one
// never consulted), each for the layer's side and for the side beneath.
#pragma once

#include <cstdint>

constexpr int kRangeTableChannels = 5;

// Levels first .. end - 1.
struct LevelSpan {
    int16_t first, end;
};

struct BlendRangeTables {
    int32_t activeCount;
    int32_t layerRangeIsDefault[kRangeTableChannels];
    int32_t underRangeIsDefault[kRangeTableChannels];
    uint8_t layerTables[kRangeTableChannels][256];
    uint8_t underTables[kRangeTableChannels][256];
    // Where each table is open: the widest span of levels it holds 255 at,
    // so that pixels all inside it need no look-up.  BuildBlendRangeTables
    // works them out; a table changed by hand after it, or filled without
    // it, must have them worked out again or left empty ({0, 0}).
    LevelSpan layerOpen[kRangeTableChannels];
    LevelSpan underOpen[kRangeTableChannels];
};
