// Small multi-layer documents that exercise most of the format at once:
// offset and clipped layers, partial saved rectangles, transparency and user
// masks, blend ranges, blend modes, an invisible layer and a palette where
// the depth has one.  Used by the robustness sweeps and as fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/later_writer.h"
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

// The same kind of picture in the later framing (format 4.0 and up), 24 bits
// deep: a background, a group holding a masked layer with its transparency
// and a mask layer, a block of a newer format to step over, and a stored
// composite; with `withStandIn` a vector layer on top, which the compositor
// cannot draw, so that the stored composite is shown instead.
struct LaterSpec {
    uint16_t majorVersion = 5;
    uint16_t compression = pspw::kCompressionNone;
    bool withStandIn = false;
};
pspw::Bytes LaterRichFile(const LaterSpec& spec);
std::string LaterSpecName(const LaterSpec& spec);
std::vector<LaterSpec> LaterSpecsOfSeveralVersions();
