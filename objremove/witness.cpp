// Pixels a frame shows at a place that no other frame of the burst shows:
// a mover seen once, where the scene and a person standing recur.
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

}  // namespace

int32_t ZELKLonePixels(const FrameSelector* f, int32_t k, int32_t i, int32_t besides,
                       const TRegionLabel* set, int32_t u) {
  if (!f || !set || u < 0 || u >= set->count || k < 3 || k > ZELK_LONE_MAX_FRAMES) return 0;
  int32_t ox[ZELK_LONE_MAX_FRAMES], oy[ZELK_LONE_MAX_FRAMES];
  for (int32_t j = 0; j < k; ++j) {
    int32_t full[2], off[2];
    ConvertOffsetsFoat2Int(full, off, f->dx[j], f->dy[j], 1);
    ox[j] = off[0];
    oy[j] = off[1];
  }
  const TRegion& r = set->regions[u];
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      int32_t s[3];
      if (set->labelMap[y * set->width + x] != u + 1 || !sampleAt(f, i, ox, oy, x, y, s)) continue;
      // Another frame shows the like at the pixel or next to it (the frames
      // are lined up to whole pixels only).
      int32_t witnesses = 0, seen = 0;
      for (int32_t j = 0; j < k && !witnesses; ++j) {
        if (j == i || j == besides) continue;
        int32_t t[3];
        if (!sampleAt(f, j, ox, oy, x, y, t)) continue;
        ++seen;
        for (int32_t dy = -1; dy <= 1 && !witnesses; ++dy)
          for (int32_t dx = -1; dx <= 1 && !witnesses; ++dx)
            witnesses = sampleAt(f, j, ox, oy, x + dx, y + dy, t) && alike(s, t);
      }
      n += !witnesses && seen >= 2;
    }
  return n;
}
