// Seam smoothing after a blend: the full-resolution blocks of the reduced
// seam points (first feather ring inside the destination's mask, and source
// motion next to them) take the 5 x 5 mean, luma and chroma, in place.
// Layouts 0x801, 0x802, 0x601, 0x603 and 0x501; others are left alone.
// The seam point list takes edgeSmoothListBytes(dstRedW, dstRedH) bytes:
// a blend takes `list` from its caller before it writes anything, so that
// want of memory cannot leave a blended but unsmoothed picture; without a
// list the smoothing allocates its own and answers MRC_NO_MEMORY, having
// changed nothing, when it cannot.
#pragma once

#include "imaging/offscreen.h"

// 0 for sides with no list to hold.
uint32_t edgeSmoothListBytes(int32_t dstRedW, int32_t dstRedH);

MRESULT edgeSmooth_Localblend(MHandle memory, PIXB_OFFSCREEN* destination, const uint8_t* M1,
                           const uint8_t* M2, int32_t N, int32_t srcRedW, int32_t srcRedH,
                           int32_t dstRedW, int32_t dstRedH, const PIXB_OFFSCREEN* patch,
                           int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2,
                           int32_t r2, int32_t b2, const uint8_t* layers,
                              int16_t* list = nullptr);
