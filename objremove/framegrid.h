// Block-offset grids of the selector by frame: the grids the removal made
// and new ones for the painted-mask paths.
#pragma once

#include "imaging/blockoffset.h"
#include "objremove/orengine.h"

// Offset of `frame` from the reference frame, the reference's own offset
// rounded to whole pixels first: full pixels and pixels reduced by `ratio`.
void FrameOffsetToReference(const FrameSelector* selector, int32_t frame, int32_t ratio,
                            int32_t full[2], int32_t reduced[2]);
// The selector's grid made for frame f (first word f), or NULL.
BlockOffset* GetRightBlockOffset(ZELK_ENGINE* engine, int32_t frame);
// Grid of frame f aligned against `reference`, made and recorded when it
// does not exist yet; NULL when it cannot be made, *why (when given) then
// telling why: 2 bad arguments, 3 no slot left, else the alignment's code
// (4 out of memory).
BlockOffset* ZELKFrameGrid(ZELK_ENGINE* engine, int32_t frame, const ZELK_IMAGESET* set,
                           const PIXB_OFFSCREEN* reference, MRESULT* why = nullptr);
