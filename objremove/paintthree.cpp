// Painted removal when the automatic pass offered no object: the source
// frame is the first one whose differences inside the painting have quiet
// edges.
#include <stdlib.h>

#include "imaging/blendmask.h"
#include "imaging/blockwarp.h"
#include "imaging/maskutil.h"
#include "imaging/reduce444.h"
#include "imaging/regionops.h"
#include "objremove/framegrid.h"
#include "objremove/framediff.h"
#include "objremove/orintmath.h"
#include "objremove/paintremove.h"
#include "objremove/regionutil.h"
#include "platform/mmem.h"

namespace {

// Everything one call makes, released on leaving.
struct Three {
  MHandle m;
  uint8_t* block = nullptr;
  TRegionLabel T{};
  PIXB_OFFSCREEN* X = nullptr;
  PIXB_OFFSCREEN M{};  // the manual image reduced, its own block
  // Two lists of w * h entries share this block: the x positions first, the y positions from xs +
  // w * h on.
  int16_t* xs = nullptr;
  explicit Three(MHandle memory) : m(memory) {}
  // Runs on every early return as well, so each member has to start out null or zeroed for the
  // tests here to hold.
  ~Three() {
    ZELKTRegionLabel_Clear(m, &T);
    ZELKFreeImage_XEL(&X, m);
    if (M.plane[0]) MMemFree(m, M.plane[0]);
    if (xs) MMemFree(m, xs);
    if (block) MMemFree(m, block);
  }
};

// Frame i qualifies when at least half of its difference regions inside
// the painting have quiet edges. -1: out of memory.
int32_t qualifies(ZELK_ENGINE* e, Three& t, uint8_t* D, const uint8_t* P,
                  int32_t i, int32_t rel[2], int32_t* full) {
  FrameSelector* f = e->selector;
  const int32_t w = t.M.width, h = t.M.height, N = e->ratio;
  // The window takes its size from t.M, not from the crop rect, so that X and the reduced manual
  // image can be compared pixel by pixel.
  const MRECT window{f->cropRect.left / N, f->cropRect.top / N, f->cropRect.left / N + w,
                     f->cropRect.top / N + h};
  if (ZELKCopyImageROIOddRect_XEL(t.X, nullptr, f->reducedFrames[i], &window) != MRC_OK) return 0;
  FrameOffsetToReference(f, i, N, full, rel);
  bool outOfMemory = false;
  GetFrameDiffMap_Optimized1(e->memory, &t.M, t.X, D, rel, &outOfMemory);
  if (outOfMemory) return -1;
  RemendUserMask_RemoveAutoMask(D, w, h, f->objectMask->plane[0], 0);
  RemendUserMask_AddMask(D, w, h, P);
  // T still holds the regions of the painting or of the frame tried before, so it is released
  // before being set up again.
  ZELKTRegionLabel_Clear(t.m, &t.T);
  if (ZELKTRegionLabel_Init(t.m, &t.T, 0, 0, w, h, w, h, 1000) != MRC_OK) return -1;
  const int32_t n = ZELKTRegionLabel_RegionLabel(t.m, &t.T, D, 8, 255, 1);
  if (n < 0) return -1;
  int16_t* ys = t.xs + w * h;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t count = getRegionEdgeList_Localblend(&t.T, r + 1, t.xs, ys);
    if (getEdgeDiff(t.X, t.xs, ys, count) == 1) t.T.regions[r].index = -1;
  }
  if (ZELKResetRegionLabel(t.m, &t.T) != MRC_OK) return -1;
  // n counts the regions before the reset, T.count those left after it. With n = 5, three quiet
  // regions leave 2 and 5 >= 4 passes; two quiet ones leave 3 and 5 >= 6 fails.
  return n >= 2 * t.T.count ? 1 : 0;
}

}  // namespace

// Takes present objects out of a copy of the painting, insists on a single remaining region, then
// tries the frames in order until one both qualifies and yields a grid. D serves twice: as the
// difference map during the search and as the destination mask of the blend.
MRESULT ManualDoRegion_ThreeSame(ZELK_ENGINE* e, const ZELK_IMAGESET* s, const uint8_t* U) {
  if (!e || !e->selector || !s || !U || !e->manualImage || !e->autoResult) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  const int32_t w = f->objectMask->width, h = f->objectMask->height, N = e->ratio;
  const uint32_t rpx = uint32_t(f->rw) * f->rh, px = uint32_t(w) * h;
  Three t(f->memory);
  t.block = static_cast<uint8_t*>(MMemAlloc(f->memory, rpx + px));
  if (!t.block) return MRC_NO_MEMORY;
  uint8_t *D = t.block, *P = t.block + rpx;
  MMemCpy(P, U, px);
  RemendUserMask_RemoveAutoMask(P, w, h, f->objectMask->plane[0], 0);
  if (ZELKTRegionLabel_Init(f->memory, &t.T, 0, 0, w, h, w, h, 1000) != MRC_OK ||
      ZELKTRegionLabel_RegionLabel(f->memory, &t.T, P, 8, 255, 1) < 0)
    return MRC_NO_MEMORY;
  if (t.T.count >= 2) return MRC_UNSUPPORTED;
  // Nothing painted outside present objects: there is no region to fill.
  if (t.T.count == 0) return MOR_NO_OBJECT_AT_POINT;
  // Copied by value because qualifies() clears and refills T during the search.
  const TRegion g = t.T.regions[0];
  if (ZELK_ScaleCropImage(f->memory, e->manualImage, &t.M, nullptr, N, 1) != MRC_OK || !t.M.plane[0] ||
      ZELKCreateImage_XEL(&t.X, t.M.width, t.M.height, PIXB_FORMAT_YCBCR444_P, f->memory) != MRC_OK)
    return MRC_NO_MEMORY;
  t.xs = static_cast<int16_t*>(MMemAlloc(f->memory, 2u * 2u * uint32_t(t.M.width) * t.M.height));
  if (!t.xs) return MRC_NO_MEMORY;
  // The masks are walked as w x h while X and M have M's size, so the two must agree before the
  // search starts.
  if (t.M.width != w || t.M.height != h) return MRC_INVALID_PARAM;
  const BlockOffset* grid = nullptr;
  int32_t source = -1;
  for (int32_t i = 0; i < s->frameCount && !grid; ++i) {
    if (i == f->referenceIndex) continue;
    int32_t rel[2], full[2];
    const int32_t q = qualifies(e, t, D, P, i, rel, full);
    if (q < 0) return MRC_NO_MEMORY;
    if (!q) continue;
    MRESULT why = MRC_OK;
    // A null grid for any reason but memory sends the loop on to the next frame. The loop stops
    // early only with a grid in hand, so source then names the frame that grid belongs to.
    grid = ZELKFrameGrid(e, i, s, s->frames[f->referenceIndex], &why);
    if (why == MRC_NO_MEMORY) return MRC_NO_MEMORY;
    source = i;
  }
  if (!grid) return MOR_NO_OBJECT_AT_POINT;
  // D still holds the last difference map, and the blend needs it empty.
  MMemSet(D, 0, rpx);
  const MRESULT rc = ZELKBlendPainted(e, grid, s->frames[source], g, D, P);
  return paintedRegionUnfillable(rc) ? MOR_NO_OBJECT_AT_POINT : rc;
}

int32_t getEdgeDiff(const PIXB_OFFSCREEN* X, const int16_t* xs, const int16_t* ys, int32_t n) {
  if (!X || !xs || !ys || n <= 0) return 0;
  int32_t textured = 0;
  auto at = [X](int32_t c, int32_t x, int32_t y) { return int32_t(X->plane[c][y * X->pitch[c] + x]); };
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = xs[k], y = ys[k];
    if (x < 0 || y < 0 || x >= X->width || y >= X->height) continue;
    int32_t s = 0, m = 0;
    // The window is clipped at the border and m counts the pixels visited, centre included, so the
    // limit follows: 35 * 9 = 315 inside the image, 35 * 4 = 140 in a corner.
    for (int32_t v = maxi(y - 1, 0); v <= mini(y + 1, X->height - 1); ++v)
      for (int32_t u = maxi(x - 1, 0); u <= mini(x + 1, X->width - 1); ++u, ++m)
        s += abs(at(0, x, y) - at(0, u, v)) + abs(at(1, x, y) - at(1, u, v)) +
             abs(at(2, x, y) - at(2, u, v));
    textured += s > 35 * m;
  }
  // With n = 20, one textured point gives 10 < 20 and the answer 1; two give 20 < 20 and the
  // answer 0. Points skipped above still count in n.
  return 10 * textured < n ? 1 : 0;
}
