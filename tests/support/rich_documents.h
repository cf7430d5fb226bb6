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

struct RichRecipe {
    uint16_t bitDepth = 24;  // 1, 4, 8 or 24
    uint8_t greyscale = 0;   // with 8 bits: a grey image
    uint16_t compression = pspw::kCompressionNone;
    uint8_t firstMode = 0;   // blend mode of the second layer; later layers follow on
    bool withMasks = true;   // transparency and user-mask channels
    bool withRanges = true;  // stored blend ranges on one layer
    int layerCount = 4;      // 1 .. 4
};

pspw::Document RichDocument(const RichRecipe& recipe);

// A short name for a recipe, usable in file and test names.
std::string RichRecipeName(const RichRecipe& recipe);

// One recipe per depth (1, 4, 8 grey, 8 palette, 24) and compression.
std::vector<RichRecipe> RichRecipesOfEveryDepthAndCompression();

// The same kind of picture in the later framing (format 4.0 and up), 24 bits
// deep: a background, a group holding a masked layer with its transparency
// and a mask layer, a block of a newer format to step over, and a stored
// composite; with `withStandIn` a vector layer on top, which the compositor
// cannot draw, so that the stored composite is shown instead.  With
// `wideSamples` every channel holds 16-bit samples (bit depth 48); with
// `jpegComposite` the stored composite is a JPEG.
struct LaterRecipe {
    uint16_t majorVersion = 5;
    uint16_t compression = pspw::kCompressionNone;
    bool withStandIn = false;
    bool wideSamples = false;
    bool jpegComposite = false;
};
pspw::Bytes LaterRichFile(const LaterRecipe& recipe);
std::string LaterRecipeName(const LaterRecipe& recipe);
std::vector<LaterRecipe> LaterRecipesOfSeveralVersions();
