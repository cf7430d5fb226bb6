// Group flattening: the layer tree of a later-framing file made into the
// plain layer list that the render driver composites.
#pragma once

#include "common/status.h"
#include "blend/pixel_tables.h"
#include "reader/psp_document.h"

// Turns the document's grouped layers, if any, into its layer array: groups
// composited into one layer each, mask layers applied, layers that cannot be
// shown left out; then gives the document's palette, if any, to those layers.
// Whatever happens, the grouped layers and the palette are gone afterwards.
// The pixel tables must be built.
Status FlattenGroups(PspDocument* doc, PixelTables* pt);
