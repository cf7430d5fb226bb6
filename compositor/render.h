// The render driver: from a read document to the one bitmap the host gets.
#pragma once

#include "blend/row_routines.h"
#include "common/dib.h"
#include "common/memory_block.h"
#include "common/status.h"
#include "compositor/blend_ranges.h"
#include "compositor/geometry.h"
#include "filter/proc_block.h"
#include "reader/psp_document.h"

Status RenderDocument(PspDocument* doc, ProcBlock* pb);
Status ComposeDocument(PspDocument* doc, MemHandle* result, ProcBlock* pb);
Status CompositeLayers(PspDocument* doc, MemHandle* result, ProcBlock* pb);
// The two ways CompositeLayers can blend, for comparing them: bands of
// bandRows canvas rows at a time (0: as many as keep a band of the composite
// and its transparency in the processor's cache), every layer onto a band
// before the next band, which is what CompositeLayers does; or each layer
// over the whole canvas before the next layer.  Both give the same bytes and
// the same status, and allocate the same blocks in the same order.
Status CompositeLayersInBands(PspDocument* doc, MemHandle* result, ProcBlock* pb, int32_t bandRows);
Status CompositeLayersLayerByLayer(PspDocument* doc, MemHandle* result, ProcBlock* pb);
Status ReleaseDocument(PspDocument* doc);

// The blending pass: one layer onto the composite.
Status BlendLayer(MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                  MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                  const BlendRangeTables* ranges, ProcBlock* pb);

// One bitmap locked for as long as a blend works on it.
struct LockedBitmap {
    MemHandle handle;
    BitmapInfoHeader* header;  // null when not locked
};

// One layer's blend, checked and placed, its bitmaps locked while it has
// rows to draw (draws true).
struct LayerBlend {
    LockedBitmap composite;
    LockedBitmap transparency;
    LockedBitmap layer;
    LockedBitmap coverage;
    Placement placement;
    bool draws;
    bool palette;  // copied through its coverage, not blended
    uint32_t bytesPerPixel;
    RowRoutine routine;
    uint32_t opacity;
    const BlendRangeTables* ranges;
};

// BlendLayer in three steps: every check and the placement, giving the status
// BlendLayer would (a layer with nothing to draw is set up with draws false
// and nothing locked); then the layer's rows on canvas rows firstRow ..
// endRow - 1, as often as wanted; then the unlocking, which also puts a
// failed set-up right.
Status BeginLayerBlend(LayerBlend* blend, MemHandle composite, MemHandle compositeTransparency, MemHandle layerImage,
                       MemHandle coverage, uint8_t opacity, uint8_t blendMode, const Rect* imageRect,
                       const BlendRangeTables* ranges, const ProcBlock* pb);
void BlendLayerRows(const LayerBlend* blend, int32_t firstRow, int32_t endRow, const ProcBlock* pb);
void EndLayerBlend(LayerBlend* blend);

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
Status FlattenOverWhite(MemHandle composite, MemHandle compositeTransparency, const ProcBlock* pb);
// The same in steps, on locked bitmaps: whether FlattenOverWhite would
// flatten them, and the flattening of rows firstRow .. endRow - 1.
bool CanFlattenOverWhite(const BitmapInfoHeader* composite, const BitmapInfoHeader* transparency,
                         const ProcBlock* pb);
void FlattenRowsOverWhite(BitmapInfoHeader* composite, BitmapInfoHeader* transparency, int32_t firstRow,
                          int32_t endRow, const ProcBlock* pb);
