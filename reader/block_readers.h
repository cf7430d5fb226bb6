// The readers of the blocks the walker acts on, and the release paths of
// what they build.
#pragma once

#include <cstdint>

#include "common/memory_block.h"
#include "common/status.h"
#include "reader/block_walker.h"
#include "reader/byte_order.h"
#include "reader/psp_document.h"

// General image attributes (block 0).
constexpr uint32_t kAttributesMinChunk = 38;
Status ReadImageAttributes(ReaderContext* ctx, PspDocument* doc);

// Colour palette (block 2).
Status ReadPaletteBlock(ReaderContext* ctx, BlockHeader* header, uint32_t* count, MemHandle* palette);
Status ApplyPaletteToLayers(PspDocument* doc, uint32_t count, MemHandle palette);
Status CopyPaletteIntoDib(MemHandle bitmap, uint32_t count, MemHandle palette);

// Layer bank (block 3) and its layer sub-blocks (block 4).  The fixed part of
// a layer chunk is all the reader uses; the offsets are of the fields that
// both the layer record and the channel placement need.
constexpr uint32_t kLayerChunkFixedBytes = 375;
constexpr uint32_t kLayerImageRectAt = 257;
constexpr uint32_t kLayerSavedImageRectAt = 273;
constexpr uint32_t kLayerMaskRectAt = 294;
constexpr uint32_t kLayerSavedMaskRectAt = 310;
constexpr uint32_t kLayerChannelCountAt = 373;
Status ReadLayerBank(ReaderContext* ctx, PspDocument* doc, BlockHeader* header);
Status ReadLayers(ReaderContext* ctx, uint16_t layerCount, MemHandle* layerArray);
Status ReleaseLayerArray(MemHandle layerArray, uint16_t count);
void ReleaseLayer(LayerRecord* layer);

// Channel sub-blocks (block 5) into a layer's bitmaps.
constexpr uint32_t kChannelChunkMinBytes = 12;
constexpr uint16_t kBitmapImage = 0;
constexpr uint16_t kBitmapTransparency = 1;
constexpr uint16_t kBitmapUserMask = 2;

// `chunk` is the layer's loaded information chunk of `chunkLength` bytes.
Status ReadLayerChannels(ReaderContext* ctx, const uint8_t* chunk, uint32_t chunkLength, LayerRecord* layer);
Status ReadChannel(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                   const Rect* rect, uint32_t compressedLength);
// Where a channel's 16-bit samples are also kept as they are: sample
// `component` of `components` per pixel of a `width` x `height` array of
// 16-bit values, top row first, the channel's rectangle counted in it.
struct WideRows {
    uint16_t* samples;
    int64_t width;
    int64_t height;
    int components;
    int component;
};

// ReadChannel for channels whose samples take `sampleBytes` bytes each (1,
// or 2 in documents of 16 bits per channel, little-endian), brought to one
// byte each as they are placed, and kept as they are in `wide` where given.
Status ReadChannelOfSamples(HostStream* stream, uint16_t compression, uint16_t channelType, MemHandle bitmap,
                            const Rect* rect, uint32_t compressedLength, uint16_t sampleBytes,
                            const WideRows* wide = nullptr);
// Brings `count` 16-bit little-endian samples to 8 bits, v * 255 / 65535
// rounded; `out` may be `wide`.
void NarrowSamples(const uint8_t* wide, uint8_t* out, int64_t count);
// The part of a layer's (or user mask's) rectangle that can show on a
// canvas of that size, for a bitmap that need hold no more; `saved`, which
// counts from the rectangle's corner, moves with it.  The corner moves only
// by whole multiples of 256 pixels, so that whatever is addressed in layer
// coordinates (Dissolve's noise, 1- and 4-bit byte positions) stays put.
void CutToShowingPart(int32_t canvasWidth, int32_t canvasHeight, Rect* rect, Rect* saved);
// The status making a bitmap for the whole rectangle would give, before
// anything is allocated: a cut bitmap fails where the whole one would.
Status CheckRectBitmap(const Rect& rect, uint16_t bitCount, Problem* problem);
Status CreateLayerBitmap(int32_t width, int32_t height, uint16_t bitCount, bool greyPalette, uint8_t fill,
                         MemHandle* out);
