// The product, noise and root tables that keep the pixel loops free of
// division and floating point.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "filter/proc_block.h"

Status BuildTables(ProcBlock* pb);
void FreeTables(ProcBlock* pb);
uint32_t IntegerSqrt(uint32_t x);

// P(n): n / 255 rounded, for n = a*b of two bytes (0 .. 65025).
inline uint32_t Product(const ProcBlock* pb, uint32_t n) { return pb->productTable[n]; }
