// The record one section build works on: filled by the reader, consumed by
// the compositor, whose result the section builder takes over.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/problem.h"
#include "common/status.h"
#include "filter/pspfilter.h"

constexpr uint32_t kPspDocumentCheck = 4930;
constexpr int32_t kReadEverything = 2;

struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// One channel's blend ranges: the layer side, then the underlying side, each
// four levels r1..r4.
struct BlendRangePair {
    uint8_t layerRange[4];
    uint8_t underRange[4];
};
constexpr int kBlendRangeChannels = 5;

struct LayerRecord {
    MemHandle imageBitmap;
    MemHandle transparencyBitmap;
    Rect imageRect;
    int32_t visible;  // 0 or 1
    uint8_t opacity;
    uint8_t blendMode;
    MemHandle maskBitmap;
    Rect maskRect;
    int32_t maskDisabled;  // 0 or 1
    BlendRangePair blendRanges[kBlendRangeChannels];
};

// One layer as the file lists it, before groups and mask layers are
// resolved: told to a listener by the reader as soon as the layer is read.
struct LayerNote {
    const uint8_t* name;  // as stored, not NUL-terminated
    uint32_t nameBytes;
    uint8_t layerType;      // the later framing's type byte; the main framing's as stored
    uint32_t groupMembers;  // a group's direct members, which follow it
    const LayerRecord* record;
};

// Programs other than the host can ask to be told of every layer.  The
// reader starts over (restart) when it reads the file again in the other
// framing, so that only the read that counts is reported.
struct LayerListener {
    void (*note)(void* user, const LayerNote* note);
    void (*restart)(void* user);
    void* user;
};
struct LayerSink;

struct PspDocument {
    uint32_t size;  // kPspDocumentCheck
    int32_t readingMode;
    int32_t width;
    int32_t height;
    double resolution;
    uint8_t resolutionMetric;  // 1 inch, 2 centimetre
    uint16_t bitDepth;
    uint32_t greyscale;
    uint16_t layerCount;
    MemHandle layerArray;  // layerCount LayerRecords, 0 when none
    MemHandle resultDib;
    HostStream* stream;
    // Files of the later framing: the bank's layers as read, with their group
    // structure (LaterLayer records), and the palette that goes to the layers
    // once the compositor has flattened the groups.  0 when none.
    MemHandle groupedLayers;
    uint16_t groupedCount;
    MemHandle palette;
    uint32_t paletteCount;
    uint16_t majorVersion;  // the file header's, once the reader has checked it
    // Bits a stored sample takes: 16 for documents of 16 bits per channel,
    // whose `bitDepth` says 24 or 8, the depth they are read and shown at;
    // 8 (or 0 before the read) otherwise.
    uint16_t sampleBits;
    Problem problem;  // why the read failed; cause kProblemNone otherwise

    // For programs other than the host; the section build leaves them zero.
    uint16_t compression;             // the attributes block's channel compression
    uint8_t fromStoredComposite;      // 1 when the stored composite stands for the layers
    uint8_t keepTransparency;         // asked for: a 24-bit composite is not flattened and
    MemHandle resultTransparency;     // its transparency comes back here (0 where none was made)
    const LayerListener* listener;    // told of every layer read, when set
    // Where the main framing's layers go as they are read (reader/layer_sink.h);
    // null keeps them in layerArray.
    const LayerSink* layerSink;
    // Asked for: the 16-bit samples of a document of 16 bits per channel
    // where one bitmap stored in the file is its whole picture, its stored
    // composite (fromStoredComposite) or its only layer, which covers the
    // canvas and is visible, opaque and Normal without a mask or blend
    // ranges.  `wideImage` holds width x height pixels, top row first, of 3
    // samples (red, green, blue) or, for grey documents, 1; `wideTransparency`
    // one sample a pixel, 0 where the bitmap has no transparency.  Both are
    // 0 where no such bitmap was kept; ReleaseDocument frees them.
    uint8_t keepWideSamples;
    MemHandle wideImage;
    MemHandle wideTransparency;
};

// A document ready for ReadDocument: all zero, check word, reading mode, stream.
void InitDocument(PspDocument* doc, HostStream* stream);
// Releases whatever layer memory the document still holds (not resultDib).
// 101 without a document.
Status ReleaseDocument(PspDocument* doc);
