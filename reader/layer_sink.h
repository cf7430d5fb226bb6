// Where the reader hands each layer the moment its channels are in, so that
// the compositor can blend it and let it go before the next one is read.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "reader/psp_document.h"

struct LaterLayer;
struct LaterLayerOutline;

struct LayerSink {
    void* context;
    // One layer read whole, `index` counting from the bottom of the bank.
    // The sink keeps what it wants of the record's bitmaps by setting their
    // handles to none; the reader frees the rest.  The sink never stops the
    // read: a failure of its own waits until the file has been read through.
    void (*takeLayer)(void* context, const PspDocument* doc, uint16_t index, LayerRecord* layer);
    // Everything handed over so far is to be forgotten: the file is read
    // again from its start with its layers held in the document.
    void (*reset)(void* context);
    // The later framing, where a layer's fate depends on those after it:
    // first the outline of the whole bank (`count` records, of which the
    // first `complete` are whole) and the palette every resulting layer is
    // to get (count 0 for none), both the reader's and valid until the
    // bank's end is told; then each layer as it is read, `index` counting
    // from the bottom of the bank; then the bank's end.
    void (*takeOutline)(void* context, const PspDocument* doc, const LaterLayerOutline* outlines, uint16_t count,
                        uint16_t complete, uint32_t paletteCount, MemHandle palette);
    void (*takeLaterLayer)(void* context, const PspDocument* doc, uint16_t index, LaterLayer* layer);
    void (*endLaterBank)(void* context, const PspDocument* doc);
};
