// Pieces of the bitmap alignment shared by its sources.
#pragma once

#include "imaging/bitalign.h"

// destination(x + dx, y + dy) = source(x, y) over the overlap of two 1-bit
// maps of `width` pixels by `rows` (pixel p of a row is bit p % 8 of byte
// p / 8, rows `pitch` bytes apart); every other bit of the destination is 0.
// Moves by pixels, where ZELK_Translate moves whole bytes.
void translateBitMap(const uint8_t* source, uint8_t* destination, int32_t width, int32_t rows,
                     int32_t pitch, int32_t dx, int32_t dy);
