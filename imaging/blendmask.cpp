/*
 * Turns two reduced masks and the matching colour patches into per-pixel blend weights along the
 * border between two images. GetBlendWeightAndLumIn_Localblend drives the work: pixels claimed by
 * both masks are given to one of them, the masks are merged into a map of 255, 128 and 0, regions
 * where the patches differ are settled, and numbered rings grow into the undecided zeros. The ring
 * numbers then become weights. Regions are labelled, their contours listed, the better image
 * chosen and their pixels marked. Several steps edit M1, M2 or the merged map in place, so their
 * order matters.
 */
#include "imaging/blendmask.h"

#include "imaging/contour.h"
#include "imaging/diffmap.h"
#include "imaging/maskutil.h"
#include "imaging/morphology.h"
#include "imaging/regionops.h"
#include "platform/mmem.h"

namespace {

int32_t px(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane][static_cast<ptrdiff_t>(y) * img->pitch[plane] + x];
}

int64_t colourDistance(const PIXB_OFFSCREEN* a, int32_t ax, int32_t ay, const PIXB_OFFSCREEN* b,
                       int32_t bx, int32_t by) {
  int64_t s = 0;
  for (int32_t p = 0; p < 3; ++p) {
    const int64_t d = px(a, p, ax, ay) - px(b, p, bx, by);
    s += d * d;
  }
  return s;
}

// Calls fn(nx, ny) for the 3 x 3 window around every contour point, clipped
// to w x h.
template <class Fn>
void contourWindows(const int16_t* xs, const int16_t* ys, int32_t count, int32_t w, int32_t h,
                    Fn fn) {
  // The centre is visited too, and a pixel near several contour points is visited once for each of
  // them, so it weighs more in the callers' sums.
  for (int32_t i = 0; i < count; ++i)
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = xs[i] + dx, ny = ys[i] + dy;
        if (nx >= 0 && ny >= 0 && nx < w && ny < h) fn(i, nx, ny);
      }
}

// One block from the context, given back at scope end.
struct Block {
  MHandle memory;
  uint8_t* p;
  Block(MHandle m, uint64_t bytes) : memory(m), p(nullptr) {
    // A size of 0, or of 0x7FFFFFF0 and more, leaves p null just as a failed allocation does, so
    // users of a Block test p alone.
    if (bytes > 0 && bytes < 0x7FFFFFF0u) p = static_cast<uint8_t*>(MMemAlloc(m, static_cast<uint32_t>(bytes)));
  }
  ~Block() { if (p) MMemFree(memory, p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

struct Set {
  MHandle memory;
  TRegionLabel s{};
  // Members are initialized in declaration order, so s is zeroed before the Init call for ok fills
  // it. Moving ok above s would wipe the result.
  bool ok;
  Set(MHandle m, int32_t w, int32_t h, int32_t cap)
      : memory(m), ok(ZELKTRegionLabel_Init(m, &s, 0, 0, w, h, w, h, cap) == MRC_OK) {}
  ~Set() { ZELKTRegionLabel_Clear(memory, &s); }
};

// Inclusive scan range of a ring pass, or false when under 3 wide or high.
bool ringRange(int32_t width, int32_t height, const MRECT* rect, bool first, int32_t* x0,
               int32_t* y0, int32_t* x1, int32_t* y1) {
  // With a width of 100 and a rect from 20 to 50, the first pass scans columns 20 to 50 and later
  // passes 20 to 48. Without a rect both scan 0 to 99.
  if (!rect) {
    *x0 = 0; *y0 = 0; *x1 = width - 1; *y1 = height - 1;
  } else if (first) {
    *x0 = rect->left > 1 ? rect->left : 1;
    *y0 = rect->top > 1 ? rect->top : 1;
    *x1 = rect->right < width - 2 ? rect->right : width - 2;
    *y1 = rect->bottom < height - 2 ? rect->bottom : height - 2;
  } else {
    *x0 = rect->left > 1 ? rect->left : 1;
    *y0 = rect->top > 1 ? rect->top : 1;
    *x1 = (rect->right < width ? rect->right : width) - 2;
    *y1 = (rect->bottom < height ? rect->bottom : height) - 2;
  }
  return *x1 - *x0 + 1 >= 3 && *y1 - *y0 + 1 >= 3;
}

// Marks every region of `set` grown by one pixel (4-neighbours) in `out`
// with 255 (blocked) or 128 (to fill), blocked winning where two meet.
void markGrownRegion(const TRegionLabel* set, int32_t label, uint8_t value, uint8_t* out) {
  const int32_t w = set->width, h = set->height;
  // Labels start at 1 while the regions array starts at 0. The region's box may also hold pixels
  // of other regions, hence the labelMap test on each pixel.
  const TRegion& g = set->regions[label - 1];
  for (int32_t y = g.top; y <= g.bottom; ++y)
    for (int32_t x = g.left; x <= g.right; ++x) {
      if (set->labelMap[y * w + x] != label) continue;
      const int32_t nx[5] = {x, x - 1, x + 1, x, x};
      const int32_t ny[5] = {y, y, y, y - 1, y + 1};
      for (int32_t k = 0; k < 5; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
        uint8_t& o = out[ny[k] * w + nx[k]];
        // Keeping the larger value makes the result independent of the order in which regions are
        // marked. It relies on out being zeroed before the first one.
        if (value > o) o = value;
      }
    }
}

// Erosions and seed growth of the difference map; -4 when the growth runs
// out of memory.
int32_t cleanDifferences(MHandle memory, uint8_t* D, int32_t w, int32_t h, bool second) {
  ZELKErode_RUQ2(D, w, w, h, 255);
  if (!second) ZELKErode_RUQ2(D, w, w, h, 195);
  if (ZELKASegRegionGrowLabel(memory, D, w, h) != MRC_OK) return -MRC_NO_MEMORY;
  ThresholdMask(D, w, h, nullptr, 200, 1);
  return 0;
}

}  // namespace

// Writes one region's contour to xs and ys and returns the number of points, or 0 for a label out
// of range. The count is limited to the region's area, so both arrays need room for that many
// entries.
int32_t getRegionEdgeList_Localblend(const TRegionLabel* set, int32_t label, int16_t* xs,
                                     int16_t* ys) {
  if (!set || !xs || !ys || label < 1 || label > set->count) return 0;
  const TRegion& g = set->regions[label - 1];
  const int32_t w = set->width, h = set->height;
  auto at = [&](int32_t x, int32_t y) { return set->labelMap[y * w + x]; };
  int32_t sx = -1, sy = -1;
  // The first pixel in reading order has no pixel of its region above it or to its left, so it
  // lies on the contour and can start the trace.
  for (int32_t y = g.top; y <= g.bottom && sx < 0; ++y)
    for (int32_t x = g.left; x <= g.right; ++x)
      if (at(x, y) == label) { sx = x; sy = y; break; }
  if (sx < 0) return 0;
  xs[0] = static_cast<int16_t>(sx);
  ys[0] = static_cast<int16_t>(sy);
  int32_t n = 1;
  if (n >= g.area) return n;
  traceContour(
      kContourDirections, sx, sy, INT64_MAX,
      [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && at(x, y) == label; },
      [&](int32_t x, int32_t y) {
        xs[n] = static_cast<int16_t>(x);
        ys[n] = static_cast<int16_t>(y);
        return ++n < g.area;
      });
  return n;
}

// Returns 1 when A's contour pixels differ more from the surrounding picture than B's do,
// otherwise 0, also on a tie. If A holds 130, B 100 and the outside neighbour 102 in one plane,
// that plane adds 784 to sa and 4 to sb, which favours 1.
int32_t getFillType_Localblend(const PIXB_OFFSCREEN* A, const PIXB_OFFSCREEN* B,
                               const uint8_t* overlap, const uint8_t* M1, const uint8_t* /*M2*/,
                               int32_t l1, int32_t t1, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t srcRedW, const int16_t* xs, const int16_t* ys,
                               int32_t count) {
  const int32_t w = A->width, h = B->height;
  int64_t sa = 0, sb = 0;
  contourWindows(xs, ys, count, w, h, [&](int32_t i, int32_t nx, int32_t ny) {
    // Neighbours claimed by both masks are skipped because their image is not settled yet.
    // Elsewhere a 0 in M1 means that the pixel is compared with A.
    if (overlap[ny * w + nx] != 0) return;
    const bool fromA = M1[static_cast<ptrdiff_t>(t1 + ny) * srcRedW + l1 + nx] == 0;
    const PIXB_OFFSCREEN* ref = fromA ? A : B;
    sb += colourDistance(B, xs[i], ys[i], ref, nx, ny);
    sa += colourDistance(A, xs[i], ys[i], ref, nx, ny);
  });
  return sa > sb ? 1 : 0;
}

int32_t fillRegionWithZero_Localblend(const TRegionLabel* set, int32_t label, int32_t type,
                                      uint8_t* M1, uint8_t* M2, int32_t l1, int32_t t1, int32_t,
                                      int32_t, int32_t l2, int32_t t2, int32_t, int32_t,
                                      int32_t srcRedW, int32_t dstRedW) {
  if (!set || label < 1 || label > set->count) return 0;
  const TRegion& g = set->regions[label - 1];
  int32_t n = 0;
  for (int32_t y = g.top; y <= g.bottom; ++y)
    for (int32_t x = g.left; x <= g.right; ++x) {
      if (set->labelMap[y * set->width + x] != label) continue;
      // Just one mask loses the region: type 1 keeps it in M1, other types keep it in M2. The
      // offsets move patch coordinates into each mask's own grid.
      if (type == 1) M2[static_cast<ptrdiff_t>(t2 + y) * dstRedW + l2 + x] = 0;
      else M1[static_cast<ptrdiff_t>(t1 + y) * srcRedW + l1 + x] = 0;
      ++n;
    }
  return n;
}

int32_t fixOverlapMask_Localblend(MHandle memory, uint8_t* M1, uint8_t* M2, int32_t /*N*/,
                                  int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2,
                                  int32_t t2, int32_t r2, int32_t b2, int32_t srcRedW,
                                  int32_t dstRedW, const PIXB_OFFSCREEN* A,
                                  const PIXB_OFFSCREEN* B) {
  const int32_t w = A->width, h = B->height;
  Block O(memory, static_cast<uint64_t>(w) * h);
  if (!O.p) return -MRC_NO_MEMORY;
  int32_t count = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool both = M1[static_cast<ptrdiff_t>(t1 + y) * srcRedW + l1 + x] == 255 &&
                        M2[static_cast<ptrdiff_t>(t2 + y) * dstRedW + l2 + x] == 255;
      O.p[y * w + x] = both ? 255 : 0;
      count += both;
    }
  // This return must come before the contour block is made: a Block of 0 bytes has a null p and
  // would be reported as out of memory.
  if (count == 0) return 0;
  Block contour(memory, static_cast<uint64_t>(count) * 4u);
  Set set(memory, w, h, 255);
  if (!contour.p || !set.ok) return -MRC_NO_MEMORY;
  int16_t* xs = reinterpret_cast<int16_t*>(contour.p);
  int16_t* ys = xs + count;
  const int32_t n = ZELKTRegionLabel_RegionLabel(memory, &set.s, O.p, 8, 255, 1);
  if (n < 0) return -MRC_NO_MEMORY;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t m = getRegionEdgeList_Localblend(&set.s, k, xs, ys);
    const int32_t t = getFillType_Localblend(A, B, O.p, M1, M2, l1, t1, r1, b1, l2, t2, r2, b2,
                                             srcRedW, xs, ys, m);
    fillRegionWithZero_Localblend(&set.s, k, t, M1, M2, l1, t1, r1, b1, l2, t2, r2, b2, srcRedW,
                                  dstRedW);
  }
  return count;
}

// Compares each image with itself across the contour, where getFillType_Localblend compares both
// with the picture around the region. 1 means that A has the larger step there; a tie gives 0.
int32_t getFillType(const PIXB_OFFSCREEN* A, const PIXB_OFFSCREEN* B, const uint8_t* diff,
                    const int16_t* xs, const int16_t* ys, int32_t count) {
  const int32_t w = A->width, h = A->height;
  int64_t sa = 0, sb = 0;
  contourWindows(xs, ys, count, w, h, [&](int32_t i, int32_t nx, int32_t ny) {
    if (diff[ny * w + nx] != 0) return;
    sa += colourDistance(A, xs[i], ys[i], A, nx, ny);
    sb += colourDistance(B, xs[i], ys[i], B, nx, ny);
  });
  return sa > sb ? 1 : 0;
}

int32_t fillRegionMask(const TRegionLabel* set, int32_t label, int32_t type, uint8_t* map,
                       int32_t width, int32_t height) {
  if (!set || !map || label < 1 || label > set->count) return 0;
  const TRegion& g = set->regions[label - 1];
  int32_t n = 0;
  // The map has its own row length and may be smaller than the set, so the box is clipped at the
  // right and bottom, and n counts only the pixels written.
  for (int32_t y = g.top; y <= g.bottom && y < height; ++y)
    for (int32_t x = g.left; x <= g.right && x < width; ++x) {
      if (set->labelMap[y * set->width + x] != label) continue;
      map[y * width + x] = type == 1 ? 255 : 128;
      ++n;
    }
  return n;
}

// Settles regions of K where A and B differ. Returns the number of direct 255/128 contacts in the
// resulting map, or a negative code when memory runs out. K is changed only if that number is
// below 10.
int32_t fixSrcDstMask_Localblend(MHandle memory, uint8_t* K, const PIXB_OFFSCREEN* A,
                                 const PIXB_OFFSCREEN* B) {
  const int32_t w = A->width, h = A->height;
  const int32_t px2 = w * h;
  Block work(memory, 2ull * px2);
  if (!work.p) return -MRC_NO_MEMORY;
  uint8_t* D = work.p;
  uint8_t* D2 = work.p + px2;
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(A, B, D, w, 0, 0, 10);
  if (cleanDifferences(memory, D, w, h, false) < 0) return -MRC_NO_MEMORY;
  int32_t n = 0;
  for (int32_t i = 0; i < px2; ++i) {
    // Pixels already decided in K drop out, so the second cleaning starts from differences in the
    // undecided area alone.
    if (K[i] != 0) D[i] = 0;
    n += D[i] != 0;
  }
  if (cleanDifferences(memory, D, w, h, true) < 0) return -MRC_NO_MEMORY;
  if (n > 0) {
    Block contour(memory, static_cast<uint64_t>(n) * 4u);
    Set set(memory, w, h, 255);
    if (!contour.p || !set.ok) return -MRC_NO_MEMORY;
    int16_t* xs = reinterpret_cast<int16_t*>(contour.p);
    int16_t* ys = xs + n;
    const int32_t regions = ZELKTRegionLabel_RegionLabel(memory, &set.s, D, 8, 255, 1);
    if (regions < 0) return -MRC_NO_MEMORY;
    // Each region is grown and marked with its own type; one region's marks
    // do not change another's.
    MMemSet(D2, 0, static_cast<uint32_t>(px2));
    for (int32_t k = 1; k <= regions; ++k) {
      const int32_t m = getRegionEdgeList_Localblend(&set.s, k, xs, ys);
      const int32_t t = getFillType(A, B, D, xs, ys, m < n ? m : n);
      // Type 1, where A has the larger step, becomes 255, the value K also has where M1 is 255.
      markGrownRegion(&set.s, k, t == 1 ? 255 : 128, D2);
    }
    MMemCpy(D, D2, static_cast<uint32_t>(px2));
  }
  int32_t transitions = 0;
  // A grown mark wins over K even on decided pixels, since the growth reaches one pixel past the
  // region. D2 is only a trial version until the contacts are counted.
  for (int32_t i = 0; i < px2; ++i) D2[i] = D[i] != 0 ? D[i] : K[i];
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x) {
      // Only neighbours within a row are compared. The row 255 255 128 0 128 255 has two contacts,
      // one after its second and one after its fifth pixel.
      const uint8_t a = D2[y * w + x], b = D2[y * w + x + 1];
      transitions += (a == 255 && b == 128) || (a == 128 && b == 255);
    }
  if (transitions < 10) MMemCpy(K, D2, static_cast<uint32_t>(px2));
  return transitions;
}

int32_t setFirstLayer_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                 uint8_t value) {
  int32_t x0, y0, x1, y1;
  if (!map || !ringRange(width, height, rect, true, &x0, &y0, &x1, &y1)) return 0;
  int32_t n = 0;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      uint8_t& p = map[y * width + x];
      if (p != 0) continue;
      // Zero pixels on the border of the scan range are marked even with no 255 nearby, so rings
      // start there too. The neighbour test looks for 255, so pixels just marked with a smaller
      // value do not spread the ring.
      bool mark = x == x0 || x == x1 || y == y0 || y == y1;
      for (int32_t dy = -1; dy <= 1 && !mark; ++dy)
        for (int32_t dx = -1; dx <= 1 && !mark; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if ((dx || dy) && nx >= 0 && ny >= 0 && nx < width && ny < height)
            mark = map[ny * width + nx] == 255;
        }
      if (mark) { p = value; ++n; }
    }
  return n;
}

int32_t setNextLayer_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                uint8_t value, uint8_t previous) {
  int32_t x0, y0, x1, y1;
  if (!map || !ringRange(width, height, rect, false, &x0, &y0, &x1, &y1)) return 0;
  int32_t n = 0;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      // As long as value differs from previous, pixels set during this scan are not expanded
      // again, and the ring grows by one pixel per call.
      if (map[y * width + x] != previous) continue;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < x0 || ny < y0 || nx > x1 || ny > y1) continue;
          uint8_t& q = map[ny * width + nx];
          if (q == 0) { q = value; ++n; }
        }
    }
  return n;
}

// Away from the range border, a row 255 0 0 0 0 becomes 255 1 2 3 0 for n = 3. Only zeros are
// overwritten, so 255 and 128 stay. Numbers end at 254 because 255 is what the rings grow from.
int32_t createLayerMask_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                   int32_t n) {
  int32_t total = setFirstLayer_Localblend(map, width, height, rect, 1);
  for (int32_t i = 2; i <= n && i < 255; ++i)
    total += setNextLayer_Localblend(map, width, height, rect, static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(i - 1));
  return total;
}

// Returns -1 to reject the mask when a large enough region touches no side of the map, 0 to accept
// it, and MRC_NO_MEMORY on failure. The caller tells rejection from failure by the sign.
int32_t Filter_Vicious_Mask(MHandle memory, const uint8_t* layers, int32_t width, int32_t height) {
  Set set(memory, width, height, 500);
  if (!set.ok) return MRC_NO_MEMORY;
  const int32_t n = ZELKTRegionLabel_RegionLabel(memory, &set.s, layers, 4, 255, 1);
  if (n < 0) return MRC_NO_MEMORY;
  const int32_t amax = ZELKGetMaxRegionArea(set.s);
  // An amax of 154 gives 30, 155 gives 31 and 1000 gives 200, so the threshold never drops below
  // 30.
  const int32_t threshold = amax > 154 ? amax / 5 : 30;
  for (int32_t k = 0; k < n; ++k) {
    const TRegion& g = set.s.regions[k];
    const bool inside = g.left != 0 && g.top != 0 && g.right != width - 1 && g.bottom != height - 1;
    if (inside && g.area >= threshold) return -1;
  }
  return 0;
}

MRESULT GetBlendWeightAndLumIn_Localblend(MHandle memory, const BlockOffset* grid,
                                          const PIXB_OFFSCREEN* destination,
                                          const PIXB_OFFSCREEN* source, const MRECT* R1,
                                          const MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N,
                                          int32_t feather, const PIXB_OFFSCREEN* A,
                                          const PIXB_OFFSCREEN* B, int8_t* increments,
                                          uint8_t* weights, uint8_t* ranges, uint8_t* layers,
                                          int32_t filter) {
  if (!destination || !source || !R1 || !R2 || !M1 || !M2 || N < 1 || !A || !B || !increments ||
      !weights || !ranges || !layers)
    return MRC_INVALID_PARAM;
  // Reduced sizes are rounded down to even numbers: a width of 1003 with N = 4 gives 2 * (1003 /
  // 8) = 250.
  const int32_t srcRedW = 2 * (source->width / (2 * N)), srcRedH = 2 * (source->height / (2 * N));
  const int32_t dstRedW = 2 * (destination->width / (2 * N));
  const int32_t dstRedH = 2 * (destination->height / (2 * N));
  const int32_t l1 = R1->left / N, t1 = R1->top / N, r1 = R1->right / N, b1 = R1->bottom / N;
  const int32_t l2 = R2->left / N, t2 = R2->top / N, r2 = R2->right / N, b2 = R2->bottom / N;
  const int32_t w = A->width, h = A->height;
  // The patches must lie inside both reduced grids.
  if (w <= 0 || h <= 0 || B->width != w || B->height != h || l1 < 0 || t1 < 0 || l2 < 0 ||
      t2 < 0 || l1 + w > srcRedW || t1 + h > srcRedH || l2 + w > dstRedW || t2 + h > dstRedH)
    return MRC_INVALID_PARAM;
  const uint32_t px2 = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  // Pixels that the final loop skips keep these zeros.
  MMemSet(weights, 0, px2);
  MMemSet(ranges, 0, px2);
  // Has to run before K is built, because it clears pixels in M1 and M2, from which K is read.
  if (fixOverlapMask_Localblend(memory, M1, M2, N, l1, t1, r1, b1, l2, t2, r2, b2, srcRedW,
                                dstRedW, A, B) < 0)
    return MRC_NO_MEMORY;
  Block K(memory, px2);
  if (!K.p) return MRC_NO_MEMORY;
  // With feather = 20, N = 4 and w = 100, F and lumLen are 5 and L is 3. With feather = 4, F is 1
  // and both lumLen and L become 2. The number of rings, L, is therefore 2 or 3.
  const int32_t F = feather / N < w / 2 ? feather / N : w / 2;
  const int32_t lumLen = F > 2 ? F : 2;
  const int32_t L = lumLen < 3 ? lumLen : 3;
  auto m1 = [&](int32_t x, int32_t y) { return M1[static_cast<ptrdiff_t>(t1 + y) * srcRedW + l1 + x]; };
  auto m2 = [&](int32_t x, int32_t y) { return M2[static_cast<ptrdiff_t>(t2 + y) * dstRedW + l2 + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      K.p[y * w + x] = (m1(x, y) == 255 || m2(x, y) == 128) ? 255
                       : (m1(x, y) == 0 && m2(x, y) == 255) ? 128 : 0;
  if (fixSrcDstMask_Localblend(memory, K.p, A, B) < 0) return MRC_NO_MEMORY;
  // Copied before the rings are drawn, since createLumIncTable_Localblend is given the map without
  // them. The ringed map replaces it in layers afterwards.
  MMemCpy(layers, K.p, px2);
  createLayerMask_Localblend(K.p, w, h, nullptr, L);
  // Ring numbers are at most 3, so this removes the 128 marks and keeps the rings and 255. The
  // weight loop relies on it when it reads k == 0 as outside the rings.
  for (uint32_t i = 0; i < px2; ++i)
    if (K.p[i] >= 6 && K.p[i] <= 254) K.p[i] = 0;
  if (filter == 1) {
    const int32_t f = Filter_Vicious_Mask(memory, K.p, w, h);
    // On this exit M1 and M2 have already been edited, weights and ranges are zero, and layers
    // holds the map without rings.
    if (f < 0) return -1;
    if (f != 0) return MRC_NO_MEMORY;
  }
  const MRESULT r = createLumIncTable_Localblend(memory, grid, N, destination, M1, M2, l1, t1, r1,
                                                 b1, l2, t2, r2, b2, srcRedW, srcRedH, dstRedW,
                                                 dstRedH, layers, A, B, increments, lumLen);
  if (r != MRC_OK) return r;
  MMemCpy(layers, K.p, px2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * w + x;
      if (increments[i] == LUMINC_NONE || m1(x, y) != 0) continue;
      const int32_t k = K.p[i];
      if (m2(x, y) == 255 || (m2(x, y) == 0 && k == 0)) {
        weights[i] = ranges[i] = 255;
      } else if (m2(x, y) == 0 && k >= 1 && k <= L) {
        // A ring gets k parts out of L + 1: with N = 4 and L = 3, rings 1 to 3 weigh 4, 8 and 12
        // out of 16. The values fit a byte only while N * (L + 1) is at most 255, so N can be up
        // to 63 when L is 3.
        weights[i] = static_cast<uint8_t>(N * k);
        ranges[i] = static_cast<uint8_t>(N * (L + 1));
      }
    }
  return MRC_OK;
}
