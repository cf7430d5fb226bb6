// Stand-ins that keep the build linking until the compositor lands; each goes
// away as its real routine arrives.
#include "compositor/blend_ranges.h"
#include "compositor/canvas.h"
#include "compositor/geometry.h"
#include "compositor/render.h"
#include "compositor/tables.h"

Status RenderDocument(PspDocument*, ProcBlock*) { return kStatusInvalid; }
Status ComposeDocument(PspDocument*, MemHandle*, ProcBlock*) { return kStatusInvalid; }
Status CompositeLayers(PspDocument*, MemHandle*, ProcBlock*) { return kStatusInvalid; }
Status ReleaseDocument(PspDocument*) { return kStatusInvalid; }
Status BlendLayer(MemHandle, MemHandle, MemHandle, MemHandle, uint8_t, uint8_t, const Rect*, const BlendRangeTables*, ProcBlock*) { return kStatusInvalid; }
Status FlattenOverWhite(MemHandle, MemHandle, const ProcBlock*) { return kStatusInvalid; }
