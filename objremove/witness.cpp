// Pixels a frame shows at a place that no other frame of the burst shows:
// a mover seen once, where the scene and a person standing recur; and the
// pixels of a region a frame keeps that show a passer-by.
#include <stdlib.h>

#include "imaging/maskutil.h"
#include "objremove/orintmath.h"
#include "objremove/refwork.h"

namespace {

// Frame i's Y, Cb, Cr at pixel (x, y) of frame 0, the frame lined up by
// its whole reduced shift; false outside the frame.
bool sampleAt(const FrameSelector* f, int32_t i, const int32_t* ox, const int32_t* oy, int32_t x,
              int32_t y, int32_t s[3]) {
  const PIXB_OFFSCREEN* frame = f->reducedFrames[i];
  const int32_t fx = x - ox[i], fy = y - oy[i];
  if (fx < 0 || fy < 0 || fx >= frame->width || fy >= frame->height) return false;
  for (int32_t c = 0; c < 3; ++c) s[c] = frame->plane[c][fy * frame->pitch[c] + fx];
  return true;
}

bool alike(const int32_t a[3], const int32_t b[3]) {
  return abs(a[0] - b[0]) <= ZELK_LONE_LUMA && abs(a[1] - b[1]) <= ZELK_LONE_CHROMA &&
         abs(a[2] - b[2]) <= ZELK_LONE_CHROMA;
}

// Whole reduced offsets of the k frames.
void wholeOffsets(const FrameSelector* f, int32_t k, int32_t* ox, int32_t* oy) {
  for (int32_t j = 0; j < k; ++j) {
    int32_t full[2], off[2];
    ConvertOffsetsFoat2Int(full, off, f->dx[j], f->dy[j], 1);
    ox[j] = off[0];
    oy[j] = off[1];
  }
}

// Frame j shows the like of s at pixel (x, y) or next to it (the frames are
// lined up to whole pixels only).
bool showsNear(const FrameSelector* f, int32_t j, const int32_t* ox, const int32_t* oy, int32_t x,
               int32_t y, const int32_t s[3]) {
  int32_t t[3];
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (sampleAt(f, j, ox, oy, x + dx, y + dy, t) && alike(s, t)) return true;
  return false;
}

// Whether frame i's pixel s at (x, y) looks like the still scenery nearest
// to it: the first pixel its own motion map leaves clear in each direction
// along the row and the column.
bool likeItsSurround(const FrameSelector* f, int32_t i, const int32_t* ox, const int32_t* oy,
                     int32_t x, int32_t y, const int32_t s[3]) {
  const PIXB_OFFSCREEN* m = f->motionMasks[i];
  static const int32_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : steps) {
    int32_t cx = x + d[0], cy = y + d[1];
    while (cx >= 0 && cy >= 0 && cx < f->rw && cy < f->rh && m->plane[0][cy * m->pitch[0] + cx]) {
      cx += d[0];
      cy += d[1];
    }
    int32_t t[3];
    if (cx >= 0 && cy >= 0 && cx < f->rw && cy < f->rh && sampleAt(f, i, ox, oy, cx, cy, t) &&
        alike(s, t))
      return true;
  }
  return false;
}

// Over the pixels of region u of `set` that frame i reaches: how many of them
// `counts` (frame i's sample s at (x, y), the frames' whole offsets) takes.
template <typename Counts>
int32_t countRegionPixels(const FrameSelector* f, int32_t k, int32_t i, const TRegionLabel* set,
                          int32_t u, Counts counts) {
  if (!f || !set || u < 0 || u >= set->count || k < 3 || k > ZELK_LONE_MAX_FRAMES || i < 0 || i >= k)
    return 0;
  int32_t ox[ZELK_LONE_MAX_FRAMES], oy[ZELK_LONE_MAX_FRAMES];
  wholeOffsets(f, k, ox, oy);
  const TRegion& r = set->regions[u];
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      int32_t s[3];
      if (set->labelMap[y * set->width + x] == u + 1 && sampleAt(f, i, ox, oy, x, y, s))
        n += counts(ox, oy, x, y, s);
    }
  return n;
}

}  // namespace

int32_t ZELKPasserByPixels(const FrameSelector* f, int32_t k, int32_t i, const TRegionLabel* set,
                           int32_t u) {
  if (!f || !f->motionMasks) return 0;
  return countRegionPixels(f, k, i, set, u, [&](const int32_t* ox, const int32_t* oy, int32_t x,
                                                int32_t y, const int32_t s[3]) {
    if (likeItsSurround(f, i, ox, oy, x, y, s)) return false;
    int32_t shown = 0, seen = 0;
    for (int32_t j = 0; j < k; ++j) {
      int32_t t[3];
      if (j == i || !sampleAt(f, j, ox, oy, x, y, t)) continue;
      ++seen;
      shown += showsNear(f, j, ox, oy, x, y, s);
    }
    return seen >= 2 && 2 * shown <= seen;
  });
}

int32_t ZELKLonePixels(const FrameSelector* f, int32_t k, int32_t i, int32_t besides,
                       const TRegionLabel* set, int32_t u) {
  return countRegionPixels(f, k, i, set, u, [&](const int32_t* ox, const int32_t* oy, int32_t x,
                                                int32_t y, const int32_t s[3]) {
    int32_t seen = 0;
    for (int32_t j = 0; j < k; ++j) {
      int32_t t[3];
      if (j == i || j == besides || !sampleAt(f, j, ox, oy, x, y, t)) continue;
      if (showsNear(f, j, ox, oy, x, y, s)) return false;
      ++seen;
    }
    return seen >= 2;
  });
}
