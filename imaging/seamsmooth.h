// Seam smoothing after a blend: the full-resolution blocks of the reduced
// seam points (first feather ring inside the destination's mask, and source
// motion next to them) take the 5 x 5 mean, luma and chroma, in place.
// Layouts 0x801, 0x802, 0x601, 0x603 and 0x501; others are left alone.
#pragma once

#include "imaging/offscreen.h"

void edgeSmooth_Localblend(MHandle memory, PIXB_OFFSCREEN* destination, const uint8_t* M1,
                           const uint8_t* M2, int32_t N, int32_t srcRedW, int32_t srcRedH,
                           int32_t dstRedW, int32_t dstRedH, const PIXB_OFFSCREEN* patch,
                           int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2,
                           int32_t r2, int32_t b2, const uint8_t* layers);
