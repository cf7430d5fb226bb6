// The product, noise and root tables that keep the pixel loops free of
// division and floating point.
#pragma once

#include <cstdint>

#include "blend/pixel_tables.h"
#include "common/status.h"

Status BuildTables(PixelTables* tables);
void FreeTables(PixelTables* tables);
uint32_t IntegerSqrt(uint32_t x);
