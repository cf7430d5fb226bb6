// Where the reader hands each layer the moment its channels are in, so that
// the compositor can blend it and let it go before the next one is read.
#pragma once

#include <cstdint>

#include "reader/psp_document.h"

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
};
