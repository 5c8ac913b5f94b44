// Region-level mask repair: small and line-shaped regions, and the rebuild
// of eroded regions with their near fragments.
#include <cstring>

#include "imaging/morphology.h"
#include "objremove/fixmask.h"
#include "platform/mmem.h"

namespace {

// Repairs a mask by removing small and line-shaped parts, eroding and dilating it, and growing the
// surviving regions back from a copy taken before the erosion. fixErodeMask labels the reduced
// mask and, region by region, hands a window to fixSingleErodeRegion, which joins nearby fragments
// through connectNearRegion and marks the result 128. That mark is the handover to fixShadow,
// which runs next on the same window. In a label map a region's pixels hold its index plus 1,
// background is 0, and bridges just drawn are negative.
constexpr int32_t kMaskCapacity = 512;
constexpr int32_t kWindowCapacity = 256;

// Clockwise from up-right.
constexpr int8_t kTraceDx[8] = {1, 1, 1, 0, -1, -1, -1, 0};
constexpr int8_t kTraceDy[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

// Holds the labels of one map for the lifetime of the object. Test ready before using set; the
// destructor clears the set on the failed paths too.
struct LabelGuard {
  MHandle memory;
  TRegionLabel set{};
  bool ready = false;
  LabelGuard(MHandle m, const uint8_t* map, int32_t w, int32_t h, int32_t capacity)
      : memory(m) {
    if (ZELKTRegionLabel_Init(m, &set, 0, 0, w, h, w, h, capacity) != 0) return;
    if (ZELKTRegionLabel_RegionLabel(m, &set, map, 4, 255, 1) < 0) return;
    ready = true;
  }
  ~LabelGuard() { ZELKTRegionLabel_Clear(memory, &set); }
};

inline int16_t& labelAt(TRegionLabel* s, int32_t x, int32_t y) {
  return s->labelMap[static_cast<ptrdiff_t>(y) * s->width + x];
}

// Marks the regions whose first pixel on the row near (px, py) is joined.
void joinAround(TRegionLabel* s, int32_t px, int32_t py, int32_t radius, int16_t b,
                uint8_t* flags) {
  const int32_t y0 = py - radius < 0 ? 0 : py - radius;
  const int32_t y1 = py + radius >= s->height ? s->height - 1 : py + radius;
  const int32_t x0 = px - radius < 0 ? 0 : px - radius;
  const int32_t x1 = px + radius >= s->width ? s->width - 1 : px + radius;
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const int16_t v = labelAt(s, x, y);
      // Negative labels come from bridges drawn earlier. Skipping them lets a later visit reach
      // other regions further along the row.
      if (v <= 0 || v == b) continue;
      // One bit per label: label 10 is bit 2 of byte 1. The line changes only the pixels it
      // crosses, so the flag is what later brings in the rest of that region.
      flags[v >> 3] |= static_cast<uint8_t>(1u << (v & 7));
      connectTwoPoints4(s->labelMap, s->width, x, y, px, py, static_cast<int16_t>(-v), b);
      break;
    }
  }
}

}  // namespace

// Margin for a region side of length n. It rises to 20 at n = 20, then falls to 15 for long sides:
// 4 gives 10, 10 gives 15, and 21 gives 1195 / 60 = 19.
int32_t getExpandValue(int32_t n) {
  if (n <= 5) return 3 * n < 10 ? 3 * n : 10;
  if (n <= 10) return n + 5;
  if (n <= 20) return (5 * n + 100) / 10;
  if (n <= 80) return (1300 - 5 * n) / 60;
  return 15;
}

int32_t getRegionIdx(const TRegionLabel* set, int32_t x, int32_t y) {
  if (!set || !set->labelMap || x < 0 || y < 0 || x >= set->width || y >= set->height)
    return -1;
  return set->labelMap[static_cast<ptrdiff_t>(y) * set->width + x] - 1;
}

int32_t delLineAndSmallRegion(MHandle memory, uint8_t* mask, int32_t width,
                              int32_t height, int32_t minArea) {
  if (!mask || width <= 0 || height <= 0) return 0;
  LabelGuard g(memory, mask, width, height, kMaskCapacity);
  if (!g.ready) return 4;
  for (int32_t i = 0; i < g.set.count; ++i) {
    const TRegion& r = g.set.regions[i];
    const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    const int32_t longSide = w > h ? w : h, shortSide = w > h ? h : w;
    // To stay, a region needs more area than its long side plus the larger of the short side and
    // this value. A full 20 by 1 line has 20 against 20 + 9 and goes; a full 20 by 3 bar has 60
    // and stays.
    const int32_t half = longSide / 2 - 1;
    if (r.area > minArea && r.area > longSide + (shortSide > half ? shortSide : half))
      continue;
    // Boxes of different regions can overlap, so the label decides which pixels are cleared.
    for (int32_t y = r.top; y <= r.bottom; ++y)
      for (int32_t x = r.left; x <= r.right; ++x)
        if (labelAt(&g.set, x, y) == i + 1) mask[static_cast<ptrdiff_t>(y) * width + x] = 0;
  }
  return 0;
}

// Draws a line whose successive pixels share a side, so it holds together without diagonal steps.
// Pixels labelled kept are left alone. Both points must lie inside the map, as nothing is clipped
// here.
void connectTwoPoints4(int16_t* labels, int32_t width, int32_t x0, int32_t y0,
                       int32_t x1, int32_t y1, int16_t value, int16_t kept) {
  if (!labels || width <= 0) return;
  auto put = [&](int32_t x, int32_t y) {
    int16_t& p = labels[static_cast<ptrdiff_t>(y) * width + x];
    if (p != kept) p = value;
  };
  auto column = [&](int32_t x, int32_t from, int32_t to) {
    const int32_t step = to >= from ? 1 : -1;
    for (int32_t y = from;; y += step) {
      put(x, y);
      if (y == to) break;
    }
  };
  if (x0 == x1) {
    column(x0, y0, y1);
    return;
  }
  const int32_t d = x1 - x0, sign = d > 0 ? 1 : -1;
  int32_t acc = d / 2, previous = y0;
  for (int32_t x = x0;; x += sign) {
    // The column is filled from the previous row to the new one, which avoids corner-only steps.
    // From (0, 0) to (3, 2), acc runs 1, 3, 5, 7 and the rows are 0, 1, 1, 2.
    const int32_t target = y0 + acc / d;
    column(x, previous, target);
    previous = target;
    if (x == x1) break;
    acc += (y1 - y0) * sign;
  }
}

// Follows the region's outline, bridges to other regions within radius, then gives the joined
// pixels the region's own label. Bridges stay negative until that last sweep, so the outline does
// not change while it is followed. Returns the new area. The box keeps its old extent, so a caller
// has to scan the whole map for the result.
int32_t connectNearRegion(TRegionLabel* set, int32_t index, int32_t radius) {
  if (!set || !set->labelMap || !set->regions || index < 0 || index >= set->count) return 0;
  const TRegion& r = set->regions[index];
  const int16_t b = static_cast<int16_t>(index + 1);
  int32_t sx = -1, sy = -1;
  for (int32_t y = r.top; y <= r.bottom && sx < 0; ++y)
    for (int32_t x = r.left; x <= r.right; ++x)
      if (labelAt(set, x, y) == b) {
        sx = x;
        sy = y;
        break;
      }
  if (sx < 0) return 0;
  uint8_t flags[TREGION_MAX_CAPACITY / 8 + 1];
  std::memset(flags, 0, sizeof flags);
  // A contour visits each pixel at most from its eight sides.
  const int64_t limit = 8 * static_cast<int64_t>(r.area) + 8;
  int32_t cx = sx, cy = sy, dir = 0;
  for (int64_t step = 0; step < limit; ++step) {
    joinAround(set, cx, cy, radius, b, flags);
    int32_t found = -1;
    for (int32_t t = 0; t < 8; ++t) {
      const int32_t d = (dir + t) & 7;
      const int32_t nx = cx + kTraceDx[d], ny = cy + kTraceDy[d];
      if (nx < 0 || ny < 0 || nx >= set->width || ny >= set->height) continue;
      if (labelAt(set, nx, ny) != b) continue;
      found = d;
      break;
    }
    // A region of one pixel has no neighbour to move to.
    if (found < 0) break;
    cx += kTraceDx[found];
    cy += kTraceDy[found];
    // The next search starts two directions back: after a move right (1) it begins at 7, straight
    // up, which keeps the trace on the outer edge.
    dir = (found + 6) & 7;
    if (cx == sx && cy == sy) {
      // The start is searched again because pixels joined since the first visit are now negative
      // and can be passed over.
      joinAround(set, cx, cy, radius, b, flags);
      break;
    }
  }
  int32_t area = 0;
  const ptrdiff_t n = static_cast<ptrdiff_t>(set->width) * set->height;
  for (ptrdiff_t i = 0; i < n; ++i) {
    const int16_t v = set->labelMap[i];
    if (v < 0 || v == b || (v > 0 && (flags[v >> 3] & (1u << (v & 7))))) {
      set->labelMap[i] = b;
      ++area;
    }
  }
  set->regions[index].area = area;
  return area;
}

// Labels the union of before and mask inside the window, takes the region under the seed with its
// near fragments, and writes it to mask as 128. The window must already lie inside the mask.
int32_t fixSingleErodeRegion(MHandle memory, const uint8_t* before, uint8_t* mask,
                             int32_t stride, int32_t /*height*/, const MRECT* window,
                             int32_t seedX, int32_t seedY, int32_t radius) {
  if (!before || !mask || !window) return 2;
  const int32_t ww = window->right - window->left, wh = window->bottom - window->top;
  if (ww <= 0 || wh <= 0) return 0;
  uint8_t* map = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(ww) * wh));
  if (!map) return 4;
  for (int32_t y = 0; y < wh; ++y) {
    const ptrdiff_t src = static_cast<ptrdiff_t>(window->top + y) * stride + window->left;
    for (int32_t x = 0; x < ww; ++x)
      map[y * ww + x] = (before[src + x] || mask[src + x]) ? 255 : 0;
  }
  {
    LabelGuard g(memory, map, ww, wh, kWindowCapacity);
    const int32_t idx = g.ready ? getRegionIdx(&g.set, seedX, seedY) : -1;
    if (idx >= 0) {
      connectNearRegion(&g.set, idx, radius);
      for (int32_t y = 0; y < wh; ++y)
        for (int32_t x = 0; x < ww; ++x)
          if (labelAt(&g.set, x, y) == idx + 1)
            mask[static_cast<ptrdiff_t>(window->top + y) * stride + window->left + x] = 128;
    }
  }
  MMemFree(memory, map);
  return 0;
}

int32_t fixErodeMask(MHandle memory, const uint8_t* before, uint8_t* mask, int32_t width,
                     int32_t height) {
  if (!before || !mask || width <= 0 || height <= 0) return 0;
  LabelGuard g(memory, mask, width, height, kMaskCapacity);
  if (!g.ready) return 4;
  // The labels are a snapshot: mask changes during the loop, but boxes and seeds still describe
  // the regions as they were on entry.
  for (int32_t i = 0; i < g.set.count; ++i) {
    const TRegion& r = g.set.regions[i];
    int32_t seedX = r.left;
    while (seedX < r.right && labelAt(&g.set, seedX, r.top) != i + 1) ++seedX;
    const int32_t mx = getExpandValue(r.right - r.left + 1);
    const int32_t my = getExpandValue(r.bottom - r.top + 1);
    MRECT win;
    win.left = r.left - mx < 0 ? 0 : r.left - mx;
    win.top = r.top - my < 0 ? 0 : r.top - my;
    // r.right is inclusive and win.right exclusive, so a region over columns 30 to 39, with margin
    // 15, gets columns 15 to 53.
    win.right = r.right + mx > width ? width : r.right + mx;
    win.bottom = r.bottom + my > height ? height : r.bottom + my;
    const int32_t rc = fixSingleErodeRegion(memory, before, mask, width, height, &win,
                                            seedX - win.left, r.top - win.top, 2);
    if (rc != 0) return rc;
    fixShadow(memory, before, mask, &win, width, height);
  }
  return 0;
}

uint8_t* fixMaskWithMainRegion(MHandle memory, uint8_t* mask, int32_t width,
                               int32_t height) {
  if (!mask || width <= 0 || height <= 0) return mask;
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  uint8_t* before = static_cast<uint8_t*>(MMemAlloc(memory, n));
  if (!before) return mask;
  removeSingleLineAndPointNew(mask, width, height);
  // Copied after the free lines are gone, so the rebuild does not bring them back, and before the
  // erosion whose losses it has to restore.
  std::memcpy(before, mask, n);
  ZELKErode_RUQ(mask, width, width, height);
  removeLineConnectionNew(mask, width, height);
  delLineAndSmallRegion(memory, mask, width, height, 10);
  ZELKDilate_RUQ(mask, width, width, height);
  fixErodeMask(memory, before, mask, width, height);
  // Dilating before eroding closes narrow gaps left between the rebuilt parts.
  ZELKDilate_RUQ(mask, width, width, height);
  ZELKErode_RUQ(mask, width, width, height);
  MMemFree(memory, before);
  return mask;
}
