// Conversion of one strip of a destination picture through a post-process
// handle into the caller's planes, shared by the decoder object and the
// zoom decode of the older codec object.
#pragma once

#include "platform/mcolor.h"
#include "platform/mmgr.h"
#include "postprocess/mpp.h"

// Source planes address (0, 0) of the handle's source; the caller's planes
// start at rect's top-left pixel (chroma planes at its chroma sample).
// Subsampled outputs whose rect is not made of whole chroma cells are
// converted into a scratch block from mmgr and copied, so nothing is
// written past the caller's picture (the chroma sits on the grid of the
// whole output). Semi-planar destinations take their UV plane in
// plane 1.
// The strip is converted over cells (MdStripCells of rect), so that what
// the converter shares within a cell (output chroma, the rows or columns of
// a subsampled source it interpolates in pairs) is the same whatever rows
// and columns of it a strip holds; only the strip's own pixels and the
// chroma samples it touches are written, within the caller's picture pic
// (the output region whose rows the strip is part of).
MRESULT MdConvertStrip(MMGR* mmgr, const MPP_HANDLE* h, MCOLORID out, const MRECT& rect, const MRECT& cells,
                       const MRECT& pic, uint8_t* const plane[3], const int32_t pitch[3], uint8_t* const src[3],
                       const int32_t srcPitch[3]);
// rect widened to whole cells of an outW x outH picture in colour out: its
// chroma cells (packed 4:2:2 pairs, planar and semi-planar cells; 2 x 2
// pixels whenever its chroma is halved either way) and the source's chroma
// cells as they lie in the output (srcCellW x srcCellH output pixels), a
// cell whole on both grids (their least common multiple a side). The
// source a strip needs is that of this rectangle.
MRECT MdStripCells(MCOLORID out, int32_t srcCellW, int32_t srcCellH, const MRECT& rect, int32_t outW,
                   int32_t outH);

// Planes as the post-processor takes them: a semi-planar colour's UV plane
// (given in plane 1) becomes plane 1 at its first U byte and plane 2 at its
// first V byte, both at plane 1's pitch. Other colours are left as given.
void MdPpPlanes(MCOLORID id, uint8_t* p[3], int32_t pitch[3]);
