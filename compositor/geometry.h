// Rectangles, where a layer lands on the canvas, and user masks folded into
// a layer's transparency.
#pragma once

#include <cstdint>

#include "common/dib.h"
#include "common/memory_block.h"
#include "common/status.h"
#include "blend/pixel_tables.h"
#include "reader/psp_document.h"

int32_t RectWidth(const Rect* r);
int32_t RectHeight(const Rect* r);
int RectIntersect(Rect* out, const Rect* a, const Rect* b);
int RectIsEmpty(const Rect* r);

struct Placement {
    int32_t runWidth;
    int32_t runHeight;
    int32_t canvasX;
    int32_t canvasY;
    int32_t layerX;
    int32_t layerY;
};

// Returns false when a coverage bitmap is given whose size differs from the
// layer bitmap's.  hasCoverage false ignores coverageWidth/Height.
bool PlaceLayer(int32_t canvasWidth, int32_t canvasHeight, int32_t layerWidth, int32_t layerHeight,
                bool hasCoverage, int32_t coverageWidth, int32_t coverageHeight, int32_t rectLeft,
                int32_t rectTop, Placement* out);

// Where a user mask reaches a layer: the layer's top-down rows y0 .. y0 +
// rows - 1, columns x0 .. x0 + cols - 1, which take the mask's pixels from
// row y1 and column x1 on.  Nothing (rows and cols 0) where the rectangles
// do not meet.
struct MaskReach {
    int64_t x0, y0, x1, y1, cols, rows;
};
MaskReach ReachOfMask(const BitmapInfoHeader* transparency, const BitmapInfoHeader* mask, const Rect* imageRect,
                      const Rect* maskRect);
// Whether ApplyLayerMask takes the two bitmaps: one byte per pixel, a plain
// header, something in both.
bool MaskableTransparency(const BitmapInfoHeader* transparency, const BitmapInfoHeader* mask);
// Row y (from the top) of the coverage ApplyLayerMask makes, all of its
// stride, into out.
void MaskedCoverageRow(uint8_t* out, BitmapInfoHeader* transparency, BitmapInfoHeader* mask, const MaskReach& reach,
                       int32_t y, const uint8_t* product);

Status ApplyLayerMask(MemHandle transparency, MemHandle mask, MemHandle* coverage, const Rect* imageRect,
                      const Rect* maskRect, const PixelTables* pt);
