/*
 * Treats regions of the selector's object set as moved objects and removes them at a frame offset,
 * by two separate routes. DetectMovedObject hands regions above both limits to
 * RemoveObjectsInBackGround, which clips a pair of boxes for a rect copy between the older images.
 * DetectMovedObject_back acts on objects with no similar region in set A: they go into A and the
 * result image, then leave the object set, and UpdateMask redraws its mask.
 */
#include "objremove/rectcopy.h"

#include "imaging/maskutil.h"
#include "imaging/regionops.h"
#include "objremove/orintmath.h"
#include "objremove/regionutil.h"
#include "platform/mmem.h"

void UpdateMask(PIXB_OFFSCREEN* image, const TRegionLabel* set) {
  if (!image || !set || !set->labelMap || !image->plane[0]) return;
  const int32_t w = mini(image->width, set->width), h = mini(image->height, set->height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      image->plane[0][y * image->pitch[0] + x] = set->labelMap[y * set->width + x] ? 255 : 0;
}

void CalOverlapRect(MRECT* s, MRECT* d, int32_t width, int32_t height, const int32_t offset[2]) {
  if (!s || !d || !offset) return;
  const int32_t dx = offset[0], dy = offset[1];
  *d = MRECT{s->left + dx, s->top + dy, s->right + dx, s->bottom + dy};
  // Only the side the offset moves toward is clipped, so the source must already lie inside the
  // image. The source gives up the same amount, and does so before the destination side is
  // overwritten: at width 100, source 80..95 and dx 10 end as source 80..90 and destination
  // 90..100.
  if (dx <= 0 && d->left < 0) s->left -= d->left, d->left = 0;
  if (dx > 0 && d->right > width) s->right -= d->right - width, d->right = width;
  if (dy <= 0 && d->top < 0) s->top -= d->top, d->top = 0;
  if (dy > 0 && d->bottom > height) s->bottom -= d->bottom - height, d->bottom = height;
}

MRESULT RemoveObjectsInBackGround(FrameSelector* f, void*, PIXB_OFFSCREEN*, const TRegionLabel* set,
                                  int32_t index, const int32_t offset[2]) {
  if (!f || !set || !offset || index < 0 || index >= set->count) return MRC_INVALID_PARAM;
  const TRegion& g = set->regions[index];
  // Region sides are inclusive, so 11 on the right and bottom is the margin of 10 plus 1 for the
  // exclusive end.
  MRECT src{maxi(g.left - 10, 0), maxi(g.top - 10, 0), mini(g.right + 11, set->width),
            mini(g.bottom + 11, set->height)}, dst{};
  CalOverlapRect(&src, &dst, set->width, set->height, offset);
  if (f->olderImages[0] && f->olderImages[1])
    ZELKCopyImageROIOddRect_XEL(f->olderImages[0], &dst, f->olderImages[1], &src);
  return MRC_OK;
}

MRESULT DetectMovedObject(FrameSelector* f, PIXB_OFFSCREEN* image, void*, int32_t dx, int32_t dy,
                          int32_t minLevel, int32_t minRadius) {
  if (!f) return MRC_INVALID_PARAM;
  const int32_t offset[2] = {dx, dy};
  const TRegionLabel* set = f->objectSet;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->regions[i].level > minLevel && set->regions[i].growRadius > minRadius)
      RemoveObjectsInBackGround(f, nullptr, image, set, i, offset);
  return MRC_OK;
}

MRESULT DetectMovedObject_back(FrameSelector* f, PIXB_OFFSCREEN* image1, PIXB_OFFSCREEN* image2,
                               int32_t dx, int32_t dy, int32_t minLevel, int32_t minRadius) {
  if (!f || f->ratio < 1) return MRC_INVALID_PARAM;
  // Division rounds toward zero: -7 at ratio 4 becomes -1.
  const int32_t offset[2] = {dx / f->ratio, dy / f->ratio};
  TRegionLabel* objects = f->objectSet;
  TRegionLabel* a = f->regionsA;
  bool moved = false;
  for (int32_t i = 0; i < objects->count; ++i) {
    const TRegion& r = objects->regions[i];
    if (r.index < 0 || r.level <= minLevel || r.growRadius <= minRadius) continue;
    int32_t similar = 0;
    for (int32_t j = 0; j < a->count && !similar; ++j) ZELKIsRegionSimilar(a, j, objects, i, &similar);
    if (similar) continue;
    if (MRESULT rc = ZELKCopyRegion(a, objects, i, offset[0], offset[1])) return rc;
    UpdateResultImgSequ(nullptr, image2 ? image2 : image1, objects, i, offset, f->ratio);
    // The region is only marked here; relabelling waits until the loop is over, so i keeps naming
    // the same region.
    objects->regions[i].index = -1;
    moved = true;
  }
  if (moved) {
    if (ZELKResetRegionLabel(f->memory, objects) != MRC_OK) return MRC_NO_MEMORY;
    UpdateMask(f->objectMask, objects);
  }
  return MRC_OK;
}

MRESULT RemoveObjectsInForground(FrameSelector*, void*, PIXB_OFFSCREEN*, const int32_t*) {
  return MRC_OK;
}
