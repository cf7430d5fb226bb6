// The render driver fed by the reader: each layer is blended onto the
// composite as soon as it has been read, and let go before the next one is.
#pragma once

#include "common/memory_block.h"
#include "common/status.h"
#include "compositor/group_stream.h"
#include "compositor/render.h"
#include "blend/pixel_tables.h"
#include "reader/layer_sink.h"
#include "reader/psp_document.h"

struct CompositeStream {
    LayerSink sink;
    PixelTables* pt;
    bool tablesBuilt;
    Status status;       // the compositor's first failure, given once the read is through
    uint32_t received;   // layers handed over
    MemHandle lone;      // the single-layer short-cut's bitmap
    bool started;        // the composite exists (or its start failed)
    CompositeCanvas canvas;
    // Later-framing files: their groups, flattened as the layers come, and
    // the palette the resulting layers get (the reader's, for the bank).
    GroupStream groups;
    uint32_t paletteCount;
    MemHandle palette;
    // Why the compositing failed; noted in the document only once the read
    // is through, so that a failure of the reader is the one noted first.
    Problem problem;
};

// Makes the document hand its layers to the stream as they are read.  The
// arithmetic tables are built with the first layer (or by the finish).
void OpenCompositeStream(CompositeStream* cs, PspDocument* doc, PixelTables* pt);

// After a successful read: the finished bitmap in the document's resultDib,
// or the failure the compositing met.  Layers the reader held in the
// document (the later framing, or a file read again) are rendered as
// RenderDocument renders them.
Status FinishCompositeStream(CompositeStream* cs, PspDocument* doc);

// Releases whatever the stream still holds, the tables included.
void CloseCompositeStream(CompositeStream* cs);
