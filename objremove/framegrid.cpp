#include "objremove/framegrid.h"

#include "imaging/maskutil.h"
#include "objremove/orintmath.h"

BlockOffset* GetRightBlockOffset(ZELK_ENGINE* e, int32_t frame) {
  if (!e || !e->selector || !e->selector->blockOffsets) return nullptr;
  FrameSelector* f = e->selector;
  for (int32_t i = 0; i < f->blockOffsetCount; ++i)
    if (f->blockOffsets[i] && f->blockOffsets[i]->user == frame) return f->blockOffsets[i];
  return nullptr;
}

BlockOffset* ZELKFrameGrid(ZELK_ENGINE* e, int32_t frame, const ZELK_IMAGESET* s,
                           const PIXB_OFFSCREEN* reference) {
  if (BlockOffset* g = GetRightBlockOffset(e, frame)) return g;
  if (!e || !e->selector || !s || !reference || frame < 0 || frame >= s->frameCount) return nullptr;
  FrameSelector* f = e->selector;
  // The grid array holds one slot a frame; a full array takes no more.
  if (!f->blockOffsets || !f->dx || f->blockOffsetCount >= f->frameCount) return nullptr;
  const int32_t ref = f->referenceIndex;
  const float rdx = static_cast<float>(roundAway(f->dx[ref]));
  const float rdy = static_cast<float>(roundAway(f->dy[ref]));
  int32_t full[2], reduced[2];
  ConvertOffsetsFoat2Int(full, reduced, f->dx[frame] - rdx, f->dy[frame] - rdy, f->ratio);
  BlockOffset* grid = nullptr;
  if (ZELKGetLocalOffsets(f->memory, &grid, full[0], full[1], reference, s->frames[frame],
                          f->ratio) != MRC_OK || !grid)
    return nullptr;
  grid->user = frame;
  f->blockOffsets[f->blockOffsetCount++] = grid;
  return grid;
}
