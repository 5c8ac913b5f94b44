/*
 * Finds the selector's block-offset grid for a frame, and on a miss aligns the frame against the
 * reference picture and appends the new grid for later calls.
 */
#include "objremove/framegrid.h"

#include "imaging/maskutil.h"
#include "objremove/orintmath.h"

void FrameOffsetToReference(const FrameSelector* f, int32_t frame, int32_t ratio,
                            int32_t full[2], int32_t reduced[2]) {
  const int32_t ref = f->referenceIndex;
  // Only the reference is rounded. With 2.6 for it and 10.2 for the frame, the x offset is 10.2 -
  // 3 = 7.2, not 7.6.
  const float rdx = static_cast<float>(roundAway(f->dx[ref]));
  const float rdy = static_cast<float>(roundAway(f->dy[ref]));
  ConvertOffsetsFoat2Int(full, reduced, f->dx[frame] - rdx, f->dy[frame] - rdy, ratio);
}

BlockOffset* GetRightBlockOffset(ZELK_ENGINE* e, int32_t frame) {
  if (!e || !e->selector || !e->selector->blockOffsets) return nullptr;
  FrameSelector* f = e->selector;
  for (int32_t i = 0; i < f->blockOffsetCount; ++i)
    if (f->blockOffsets[i] && f->blockOffsets[i]->user == frame) return f->blockOffsets[i];
  return nullptr;
}

BlockOffset* ZELKFrameGrid(ZELK_ENGINE* e, int32_t frame, const ZELK_IMAGESET* s,
                           const PIXB_OFFSCREEN* reference, MRESULT* why) {
  MRESULT spare;
  if (!why) why = &spare;
  *why = MRC_OK;
  // An existing grid is returned before the other arguments are checked, so s and reference may be
  // null then.
  if (BlockOffset* g = GetRightBlockOffset(e, frame)) return g;
  *why = MRC_INVALID_PARAM;
  if (!e || !e->selector || !s || !reference || frame < 0 || frame >= s->frameCount) return nullptr;
  FrameSelector* f = e->selector;
  // The grid array holds one slot a frame; a full array takes no more.
  if (!f->blockOffsets || !f->dx) return nullptr;
  *why = MRC_UNSUPPORTED;
  if (f->blockOffsetCount >= f->frameCount) return nullptr;
  int32_t full[2], reduced[2];
  FrameOffsetToReference(f, frame, f->ratio, full, reduced);
  BlockOffset* grid = nullptr;
  *why = ZELKGetLocalOffsets(f->memory, &grid, full[0], full[1], reference, s->frames[frame], f->ratio);
  // Success without a grid is turned into out of memory, so a null result never comes with MRC_OK.
  if (*why != MRC_OK || !grid) {
    if (*why == MRC_OK) *why = MRC_NO_MEMORY;
    return nullptr;
  }
  // GetRightBlockOffset searches by this tag; without it the next call would build the grid again.
  grid->user = frame;
  f->blockOffsets[f->blockOffsetCount++] = grid;
  return grid;
}
