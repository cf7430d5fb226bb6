// The context behind the C interface: what one opened document leaves for
// the program once it has been read and composited.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "blend/pixel_tables.h"
#include "pspdecode/pspdecode.h"
#include "reader/psp_document.h"

struct pspdecode_ctx {
    pspdecode_info info;
    pspdecode_layer* layers;  // info.layer_count records, malloc'd
    MemHandle composite;      // the picture as composited, before any flattening
    MemHandle transparency;   // its transparency, 0 where every pixel is covered
    MemHandle tablesHandle;   // the arithmetic tables, kept for flattening rows
    PixelTables* tables;
};

// The layers as the reader told them, growing as it reads.
struct LayerList {
    pspdecode_layer* layers;
    uint32_t count;
    uint32_t capacity;
    uint32_t* groupMembers;  // per layer, for the group levels
    bool laterFraming;       // the file was read again in the later framing
    bool outOfMemory;
};

// The listener that fills a LayerList.
LayerListener ListenerFor(LayerList* list);
void ReleaseLayerList(LayerList* list);
// Group levels and the reasons why layers add nothing, once the whole
// document is read and composited.
void ResolveLayerList(LayerList* list, bool fromStoredComposite, int32_t width, int32_t height);

// Fills `error` (which may be null) from a status and its cause.
void ExplainProblem(int status, const Problem* problem, pspdecode_error* error);
// The pspdecode_status a reader cause stands for.
int StatusForCause(uint8_t cause);
