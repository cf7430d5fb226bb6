// The pieces of group flattening shared by the whole-list flattener and the
// one fed layer by layer: what can be drawn, canvases, and mask layers.
#pragma once

#include <cstdint>

#include "blend/pixel_tables.h"
#include "common/status.h"
#include "reader/psp_document.h"

// Layer types whose pixels are drawn as a layer of their own.
bool IsDrawnType(uint8_t type);
// Canvases carry transparency only where the row routines run: 24-bit colour
// and 8-bit grey.
bool CanBlend(const PspDocument* doc);
bool HasDefaultRanges(const LayerRecord* layer);
bool MaskActive(const LayerRecord* layer);
// A group that changes nothing about what its members give.
bool GroupIsPlain(const LayerRecord* group);
// One layer onto a canvas as the render driver would, its mask folded in.
Status BlendOnto(PixelTables* pt, MemHandle canvas, MemHandle transparency, const LayerRecord* layer);
// A transparent canvas of the image's size as a plain, visible Normal layer.
Status MakeCanvasLayer(const PspDocument* doc, LayerRecord* out);
// A user mask to be inverted where its layer is blended, made the inverted
// mask over the whole canvas.
Status InvertUserMask(const PspDocument* doc, LayerRecord* layer);
// A mask layer's effect on the transparency of the canvas it masks.
void MaskCanvas(const PixelTables* pt, const LayerRecord* mask, bool invert, MemHandle canvasTransparency);
// The group's visibility, opacity, mode, ranges and mask given to the canvas
// its members were blended onto; the group record is released.
void TakeGroupSettings(LayerRecord* group, LayerRecord* merged);
