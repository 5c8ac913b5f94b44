// Conversion of one strip of a destination picture through a post-process
// handle into the caller's planes, shared by the decoder object and the
// zoom decode of the older codec object.
#pragma once

#include "platform/mcolor.h"
#include "platform/mmgr.h"
#include "postprocess/mpp.h"

// Source planes address (0, 0) of the handle's source; the caller's planes
// start at rect's top-left pixel (chroma planes at its chroma sample).
// Subsampled outputs whose rect starts off their chroma grid are converted
// into a grid-aligned scratch block from mmgr and copied, so nothing is
// written past the caller's picture (the chroma then sits on the grid of
// the whole output). Semi-planar destinations take their UV plane in
// plane 1.
MRESULT MdConvertStrip(MMGR* mmgr, const MPP_HANDLE* h, MCOLORID out, const MRECT& rect,
                       uint8_t* const plane[3], const int32_t pitch[3], uint8_t* const src[3],
                       const int32_t srcPitch[3]);

// Planes as the post-processor takes them: a semi-planar colour's UV plane
// (given in plane 1) becomes plane 1 at its first U byte and plane 2 at its
// first V byte, both at plane 1's pitch. Other colours are left as given.
void MdPpPlanes(MCOLORID id, uint8_t* p[3], int32_t pitch[3]);
