// Canvas bitmaps: creation with default palettes, rectangle fills, the grey
// test, and the nearest palette colour.
#pragma once

#include <cstdint>

#include "common/dib.h"
#include "common/memory_block.h"
#include "common/status.h"
#include "reader/psp_document.h"

Status CreateFilledDib(MemHandle* out, uint16_t width, uint16_t height, uint8_t bitCount, uint8_t grey,
                       uint8_t red, uint8_t green, uint8_t blue);
Status FillDibRect(MemHandle* dib, const Rect* rect, uint8_t red, uint8_t green, uint8_t blue);
int IsGreyDib(MemHandle dib);

// Index of the nearest palette entry, or 0xFFFF for a 24-bit bitmap.
uint16_t NearestPaletteIndex(MemHandle dib, uint8_t red, uint8_t green, uint8_t blue);
uint32_t FindNearestColour(uint8_t red, uint8_t green, uint8_t blue, const PaletteEntry* entries,
                           uint32_t count);
