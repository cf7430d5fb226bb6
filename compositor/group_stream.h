// Group flattening fed one layer at a time: what the whole-list flattener
// makes of a later-framing bank, with a canvas per open group level only.
#pragma once

#include <cstdint>

#include "blend/pixel_tables.h"
#include "common/memory_block.h"
#include "common/status.h"
#include "reader/later_reader.h"
#include "reader/psp_document.h"

// Where the layers of the top level go, in order, `count` of them in all;
// the record is the callee's to keep or release.
using EmitLayer = Status (*)(void* context, const PspDocument* doc, LayerRecord* layer, uint32_t index,
                             uint32_t count);

struct GroupLevel {
    uint32_t end;        // one past the bank index of its last member
    bool merged;         // its canvas becomes one layer of the level above
    bool intoCanvas;     // what it yields goes onto its canvas, not upwards
    LayerRecord canvas;  // made with the first layer it takes
    LayerRecord group;   // the group layer's own record
};

struct GroupStream {
    MemHandle plan;  // one entry per outlined bank layer
    uint16_t planned;
    uint32_t topCount;  // layers the top level yields (a blank canvas where none)
    uint32_t emitted;
    uint32_t depth;  // open levels, the top one included
    GroupLevel levels[kLaterMaxGroupDepth + 1];
    PixelTables* pt;
    EmitLayer emit;
    void* context;
};

// Works out from the outline what becomes of every layer.  A file whose
// groups nest too deep fails here (noted in `problem`), as does a shortage
// of memory.
Status OpenGroupStream(GroupStream* gs, const PspDocument* doc, const LaterLayerOutline* outlines,
                       uint16_t complete, PixelTables* pt, EmitLayer emit, void* context, Problem* problem);
// Bank layer `index` as read; the stream takes what it keeps (the handles it
// sets to none).  A layer the outline did not foresee fails with 101.
Status GroupStreamTake(GroupStream* gs, const PspDocument* doc, uint16_t index, LaterLayer* layer);
// The bank is through: whatever is still open yields its layers.
Status GroupStreamEnd(GroupStream* gs, const PspDocument* doc);
void CloseGroupStream(GroupStream* gs);
