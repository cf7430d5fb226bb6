// The render driver: from a read document to the one bitmap the host gets.
#pragma once

#include "blend/row_routines.h"
#include "common/dib.h"
#include "common/memory_block.h"
#include "common/status.h"
#include "compositor/blend_ranges.h"
#include "compositor/geometry.h"
#include "blend/pixel_tables.h"
#include "reader/psp_document.h"

Status RenderDocument(PspDocument* doc, PixelTables* pt);
Status ComposeDocument(PspDocument* doc, MemHandle* result, PixelTables* pt);
Status CompositeLayers(PspDocument* doc, MemHandle* result, PixelTables* pt);

// The composite built one layer at a time, bottom first, as CompositeLayers
// builds it: StartComposite for the bottom layer (which, with
// mayTakeBottomLayer, may become the composite itself: *bottomTaken), then
// BlendOneLayer for every layer not taken, then EndComposite, which flattens
// a 24-bit result, lets the transparency go and hands the composite over, or
// releases everything when `status` is a failure.
struct CompositeCanvas {
    MemHandle composite;
    MemHandle transparency;  // 0 for palette composites, which mix nothing
    uint32_t depth;
};
// A failure to make the composite is noted in `problem`.
Status StartComposite(const PspDocument* doc, LayerRecord* bottom, bool mayTakeBottomLayer, CompositeCanvas* canvas,
                      PixelTables* pt, bool* bottomTaken, Problem* problem);
Status BlendOneLayer(const LayerRecord* layer, bool bottom, CompositeCanvas* canvas, PixelTables* pt);
Status EndComposite(PspDocument* doc, CompositeCanvas* canvas, Status status, const PixelTables* pt,
                    MemHandle* result);
void DropComposite(CompositeCanvas* canvas);

// Whether a lone layer without transparency or user mask is shown as it is
// stored (the single-layer short-cut) rather than composited.
bool ShownAsStored(const PspDocument* doc, const LayerRecord* layer);

// The blending pass: one layer onto the composite.
Status BlendLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                  MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                  const BlendRangeTables* ranges, PixelTables* pt);

// ApplyLayerMask, then BlendLayer with the coverage it made, which is then
// released: the same composite and the same status, though the coverage is
// only made whole for palette pixels of 1 and 4 bits.  Otherwise it needs a
// row of memory where the two steps need a bitmap.
Status BlendLayerThroughMask(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                             MemHandle transparency, MemHandle mask, uint8_t opacity, uint8_t blendMode,
                             const Rect* imageRect, const Rect* maskRect, const BlendRangeTables* ranges,
                             PixelTables* pt);

// One layer as BlendLayer takes it (mask 0), or BlendLayerThroughMask (the
// transparency and its user mask).
struct LayerToBlend {
    MemHandle image;
    MemHandle transparency;  // the coverage, 0 for none
    MemHandle mask;
    uint8_t opacity;
    uint8_t blendMode;
    Rect imageRect;
    Rect maskRect;
    BlendRangeTables ranges;
};

// The layers in order onto the composite, a band of bandRows canvas rows at
// a time through every layer (0 or less: as many rows as the processor's
// cache keeps).  On success the composite and its transparency hold exactly
// what blending the layers one after the other would give; a refusal has the
// status of the first layer those calls would refuse, and leaves the
// composite's pixels undefined.
Status BlendLayersInBands(const LayerToBlend* layers, uint32_t count, MemHandle composite,
                          MemHandle compositeTransparency, int32_t bandRows, PixelTables* pt);

// Palette composites: the layer's indices copied wherever its coverage byte
// is not 0 (everywhere without a coverage bitmap), over a placement that
// PlaceLayer made.  The ByteRows one is what BlendLayer calls: a straight
// select per byte for 8-bit composites, the plain routine for other depths.
void CopyThroughCoverage(BitmapInfoHeader* composite, BitmapInfoHeader* layer, BitmapInfoHeader* coverage,
                         const Placement& p);
void CopyThroughCoverageByteRows(BitmapInfoHeader* composite, BitmapInfoHeader* layer, BitmapInfoHeader* coverage,
                                 const Placement& p);

// Fills every field of one row's context for the row routine.
void FillRowContext(BlendRowContext* ctx, uint8_t* compositeRow, uint8_t* compositeTransparencyRow,
                    const uint8_t* layerRow, const uint8_t* coverageRow, int32_t pixelCount, uint32_t opacity,
                    const BlendRangeTables* rangeTables, int32_t layerX, int32_t layerY);

// Blends a 24-bit composite over white by its transparency.
Status FlattenOverWhite(MemHandle composite, MemHandle compositeTransparency, const PixelTables* pt);
