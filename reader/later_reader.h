// The second reader: files whose blocks carry a 10-byte header (marker, id,
// total length) and whose chunks begin with their own length.  Files of
// major version 4 and up are written this way; the main reader keeps reading
// everything it accepts, and this one is tried only after it gave up.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"
#include "reader/block_walker.h"
#include "reader/byte_order.h"
#include "reader/psp_document.h"

constexpr uint32_t kLaterBlockHeaderBytes = 10;
constexpr uint16_t kLaterFirstMajorVersion = 4;

// Block ids of the later framing that the reader acts on.
constexpr uint16_t kLaterBlockCompositeImage = 9;
constexpr uint16_t kLaterBlockCompositeBank = 16;
constexpr uint16_t kLaterBlockCompositeAttributes = 17;
constexpr uint16_t kLaterBlockJpegImage = 18;
constexpr uint16_t kLaterBlockGroupExtension = 25;

// The composite image bank's compression code for a JPEG composite.
constexpr uint16_t kCompressionJpeg = 3;

// Layer types.
constexpr uint8_t kLaterLayerUndefined = 0;
constexpr uint8_t kLaterLayerRaster = 1;
constexpr uint8_t kLaterLayerFloatingSelection = 2;
constexpr uint8_t kLaterLayerVector = 3;
constexpr uint8_t kLaterLayerAdjustment = 4;
constexpr uint8_t kLaterLayerGroup = 5;
constexpr uint8_t kLaterLayerMask = 6;
constexpr uint8_t kLaterLayerArtMedia = 7;

constexpr uint8_t kLaterLayerVisibleFlag = 0x01;
constexpr uint8_t kLaterLayerMaskFlag = 0x02;

// Bitmap types of the composite image and its transparency.
constexpr uint16_t kBitmapComposite = 8;
constexpr uint16_t kBitmapCompositeTransparency = 9;

// Groups nest at most this deep; a deeper file is refused rather than
// risking the host's stack.
constexpr int kLaterMaxGroupDepth = 32;

// The fixed part of a layer information chunk after the name, as every
// format from 4.0 on writes it; later formats append fields behind it.
constexpr uint32_t kLaterLayerFixedBytes = 115;

// The 16-bit samples of the one bitmap read from a document of 16 bits per
// channel that can stand for its picture, kept for programs that ask.
struct WideSamples {
    MemHandle image;         // width x height pixels of `components` samples, red first
    MemHandle transparency;  // width x height samples; 0 while no transparency came
    int32_t width;
    int32_t height;
    int components;  // 3 colour, 1 grey
};
void ReleaseWideSamples(WideSamples* wide);

// One block header as read, with its body's place in the file.
struct LaterBlock {
    uint16_t blockId;
    uint32_t bodyStart;
    uint32_t bodyEnd;  // one past the body's last byte
};

// A layer as the bank holds it, before groups, mask layers and layers the
// compositor cannot show are resolved into the document's plain layer list.
struct LaterLayer {
    LayerRecord record;
    uint8_t layerType;
    uint32_t groupMembers;  // direct members that follow a group layer
    // The mask is inverted where the layer is blended: a user mask, or the
    // mask a mask layer is.
    uint8_t invertMask;
    // A group whose members move together when edited; it blends as any
    // other group.
    uint8_t groupLinked;
};

// One layer as the first walk of the bank sees it: its record without
// bitmaps, and which of them the real read will make.
struct LaterLayerOutline {
    LaterLayer layer;
    uint8_t hasImage;
    uint8_t hasMask;
};

// The only layer of a document is its whole picture when it is drawn as it
// is stored.
bool LaterLayerIsThePicture(const PspDocument* doc, const LaterLayer* layer);

// The selection rule: called by ReadDocument with the main reader's failure
// status once it has released what it read.  Only a 202 on a file of major
// version 4 or more leads to a second read, in the later framing; any other
// status comes back unchanged, and so does 202 for an older file.
Status RetryInLaterFraming(PspDocument* doc, Status mainStatus);

// Reads the whole file from its start in the later framing.
Status ReadLaterDocument(PspDocument* doc);

// Primitives, shared by the block, layer and composite readers.
// A failure is explained in `problem`, when given.
Status ReadLaterBlockHeader(HostStream* stream, uint32_t position, uint32_t limit, LaterBlock* out,
                            Problem* problem = nullptr);
// Reads up to `capacity` bytes of the chunk that starts at `position` into
// `buffer` (the rest zero-filled) and gives the chunk's own length, which must
// lie between `minimum` and the space left before `limit`.
Status ReadLaterChunk(HostStream* stream, uint32_t position, uint32_t limit, uint32_t minimum, uint8_t* buffer,
                      uint32_t capacity, uint32_t* length);
bool SeekLater(HostStream* stream, uint32_t position);
// The chunk that opens a block's body, which must fill at least the buffer.
template <uint32_t N>
Status ReadLaterBlockChunk(HostStream* stream, const LaterBlock* block, uint8_t (&buffer)[N], uint32_t* length) {
    return ReadLaterChunk(stream, block->bodyStart, block->bodyEnd, N, buffer, N, length);
}

// How one layer's (or the composite image's) channels are placed: the saved
// rectangles, and which bitmap types stand for its image and transparency.
struct LaterChannelPlan {
    Rect savedRect;
    Rect savedMaskRect;
    // Where the bitmaps are cut to what can show on the canvas: the
    // rectangles as stored, and the saved ones as they were within them.
    bool cut;
    Rect storedRect;
    Rect storedSavedRect;
    Rect storedMaskRect;
    Rect storedSavedMaskRect;
    bool readsChannels;
    bool maskPresent;
    uint16_t imageType;
    uint16_t transparencyType;
};
Status ReadLaterChannel(ReaderContext* ctx, const LaterBlock* channel, const LaterChannelPlan* plan,
                        LayerRecord* layer);
// A palette chunk and its entries, as a table for CopyPaletteIntoDib.
Status ReadLaterPaletteTable(ReaderContext* ctx, const LaterBlock* block, uint32_t* count, MemHandle* table);

// Reads the bank's layers.  With a sink in the context each layer is handed
// over as soon as it is read (then the bank's end is told), with
// `discardLayers` each is let go; otherwise all of them are held in *layers.
Status ReadLaterLayerBank(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* bank, uint16_t layerCount,
                          MemHandle* layers);
void ReleaseLaterLayers(MemHandle layers, uint16_t count);

// The cheap first walk of a layer bank: every layer's information chunk,
// group extension and channel headers, but no channel data, into `count`
// LaterLayerOutline records.  Nothing is noted and nothing fails but a
// shortage of memory: the walk stops where the file stops making sense
// (*complete layers outlined), and the real read fails there or before.
Status OutlineLaterLayerBank(ReaderContext* ctx, const LaterBlock* bank, uint16_t count, MemHandle* outlines,
                             uint16_t* complete);

// Whether some layer is of a type that cannot be drawn here, so that the
// stored composite, where the file has one, stands for them all.
bool LaterTypeNeedsComposite(uint8_t layerType);

// Where some of the bank's layers cannot be drawn here, the stored
// composite, when the file has a usable one, becomes the document's only
// layer and the bank's layers are let go (*replaced set).  Otherwise nothing
// changes.  Only a shortage of memory fails.
Status ReplaceByStoredComposite(ReaderContext* ctx, PspDocument* doc, MemHandle layers, uint16_t count,
                                const LaterBlock* compositeBank, bool* replaced);

// The stored composite, when the file has a usable one, as the document's
// only layer (*replaced set).  Only a shortage of memory fails.
Status InstallStoredComposite(ReaderContext* ctx, PspDocument* doc, const LaterBlock* compositeBank, bool* replaced);

// The stored full-size composite image as a single layer, when the bank holds
// one that is stored raw, run-length or LZ77 at the document's size and depth,
// or else one stored as a JPEG.
// Gives 0 and leaves `layer` all none when there is no such composite.
Status ReadStoredComposite(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* compositeBank,
                           LayerRecord* layer);

// The JPEG composite image sub-block `image` as the layer's image bitmap, at
// the document's size, in 24-bit colour or, for grey documents, 8-bit grey.
// Data that is not a JPEG of that size gives 331.
Status ReadJpegComposite(ReaderContext* ctx, const PspDocument* doc, const LaterBlock* image, LayerRecord* layer);

// The default blend ranges, 0 0 255 255 on both sides of every channel.
void SetDefaultBlendRanges(LayerRecord* layer);

