// Single-threaded local blend: the region reduced without a warp, rings and
// increments at 1/N, and a pixel-by-pixel blend on the calling thread for
// the semi-planar and planar 4:2:0 and planar 4:2:2 layouts.
#pragma once

#include "imaging/meshwarp.h"

// 0 blended; 2 for missing arguments or no usable edge; 4 out of memory.
MRESULT LocalBlend(MHandle memory, const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* destination,
                   MRECT* R1, MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N, int32_t feather);
MRESULT blendWithLumIncTableFANew_Localblend(MHandle memory, const PIXB_OFFSCREEN* source,
                                             PIXB_OFFSCREEN* destination, const MRECT* R1,
                                             const MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N,
                                             int32_t feather, const PIXB_OFFSCREEN* A,
                                             const PIXB_OFFSCREEN* B);
