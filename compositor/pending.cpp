// Stand-ins that keep the build linking until the compositor lands; each goes
// away as its real routine arrives.
#include "compositor/blend_ranges.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"
#include "compositor/tables.h"

// Gives fixed answers that ignore the inputs, so no pixel is read and no block allocated. The
// rectangle answers agree with one another: every rectangle is empty, with zero width and height.
// Routines returning Status report kStatusInvalid, which sends a caller down its failure path.
int32_t RectWidth(const Rect*) { return 0; }
int32_t RectHeight(const Rect*) { return 0; }
// The output is still cleared, so a caller that ignores the 0 reads zero edges.
int RectIntersect(Rect* out, const Rect*, const Rect*) { *out = Rect{}; return 0; }
int RectIsEmpty(const Rect*) { return 1; }
bool PlaceLayer(int32_t, int32_t, int32_t, int32_t, bool, int32_t, int32_t, int32_t, int32_t, Placement*) { return false; }
Status ApplyLayerMask(MemHandle, MemHandle, MemHandle*, const Rect*, const Rect*, const ProcBlock*) { return kStatusInvalid; }
Status CreateFilledDib(MemHandle*, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { return kStatusInvalid; }
Status FillDibRect(MemHandle*, const Rect*, uint8_t, uint8_t, uint8_t) { return kStatusInvalid; }
int IsGreyDib(MemHandle) { return 0; }
// 0xFFFF lies outside the 0 to 255 of an 8-bit palette, but narrowed to uint8_t it becomes 255, an
// ordinary index.
uint16_t NearestPaletteIndex(MemHandle, uint8_t, uint8_t, uint8_t) { return 0xFFFF; }
uint32_t FindNearestColour(uint8_t, uint8_t, uint8_t, const PaletteEntry*, uint32_t) { return 0; }
uint16_t BuildBlendRangeTables(const BlendRangePair*, BlendRangeTables*) { return 0; }
void BuildRangeRamp(uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t) {}
Status RenderDocument(PspDocument*, ProcBlock*) { return kStatusInvalid; }
Status ComposeDocument(PspDocument*, MemHandle*, ProcBlock*) { return kStatusInvalid; }
Status CompositeLayers(PspDocument*, MemHandle*, ProcBlock*) { return kStatusInvalid; }
// Frees nothing, so the document keeps its blocks after this call.
Status ReleaseDocument(PspDocument*) { return kStatusInvalid; }
Status BlendLayer(MemHandle, MemHandle, MemHandle, MemHandle, uint8_t, uint8_t, const Rect*, const BlendRangeTables*, ProcBlock*) { return kStatusInvalid; }
Status FlattenOverWhite(MemHandle, MemHandle, const ProcBlock*) { return kStatusInvalid; }
