// Strip blends of the local rotate-and-blend: a worker warps its band of the
// source region 32 rows at a time into a scratch strip and blends every
// pixel into the destination by three maps at 1/N (increment, weight,
// range; row length w, origin at R1's corner). One routine per layout.
#pragma once

#include "imaging/meshwarp.h"

// A is the worker's band of R1, B the matching band of R2 (exclusive rects,
// even coordinates); mapH bounds the maps' rows. The layout is the
// destination's: 0x501, 0x601, 0x603, 0x801 or 0x802 (the source's and the
// scratch's the same). 0; 2 for bad arguments; 3 for another layout.
MRESULT ZELKrotateBlend(const MeshGrid* grid, int32_t N, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* scratch, PIXB_OFFSCREEN* destination, const MRECT* R1,
                        const MRECT* A, const MRECT* B, const int8_t* increments,
                        const uint8_t* weights, const uint8_t* ranges, int32_t w, int32_t mapH);
