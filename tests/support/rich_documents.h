// Small multi-layer documents that exercise most of the format at once:
// offset and clipped layers, partial saved rectangles, transparency and user
// masks, blend ranges, blend modes, an invisible layer and a palette where
// the depth has one.  Used by the robustness sweeps and as fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/psp_writer.h"

struct RichSpec {
    uint16_t bitDepth = 24;  // 1, 4, 8 or 24
    uint8_t greyscale = 0;   // with 8 bits: a grey image
    uint16_t compression = pspw::kCompressionNone;
    uint8_t firstMode = 0;   // blend mode of the second layer; later layers follow on
    bool withMasks = true;   // transparency and user-mask channels
    bool withRanges = true;  // stored blend ranges on one layer
    int layerCount = 4;      // 1 .. 4
};

pspw::Document RichDocument(const RichSpec& spec);

// A short name for a spec, usable in file and test names.
std::string RichSpecName(const RichSpec& spec);

// One spec per depth (1, 4, 8 grey, 8 palette, 24) and compression.
std::vector<RichSpec> RichSpecsOfEveryDepthAndCompression();
