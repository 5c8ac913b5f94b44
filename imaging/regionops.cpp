/*
 * Filters, compares, copies and rasterises the regions of a labelled set. The filters only mark a
 * record with index -1; its pixels keep their label until the optional compaction renumbers
 * records and map together. Most of the other routines check the index, cut the record's inclusive
 * box to the label map and scan that box for the label, which is the record index plus 1. They
 * therefore need a set whose final numbering is in place, not provisional labels. Hole filling and
 * region growing write their result into a byte map of the caller.
 */
#include "imaging/regionops.h"

#include "imaging/contour.h"
#include "imaging/maskutil.h"
#include "imaging/regionscratch.h"
#include "platform/mmem.h"

namespace {

// Unit steps as {x, y}. Multiplied by a radius r they give the corners and side middles of a
// square of side 2r + 1 around a point.
constexpr int8_t kRing[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1},
                                {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr int8_t kGrowth[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};

bool validIndex(const TRegionLabel* set, int32_t index) {
  return set && set->regions && set->labelMap && index >= 0 && index < set->count;
}

// Does no range check: callers pass clipped coordinates or test them with inside first.
int16_t labelAt(const TRegionLabel* set, int32_t x, int32_t y) {
  return set->labelMap[static_cast<ptrdiff_t>(y) * set->width + x];
}

bool inside(const TRegionLabel* set, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < set->width && y < set->height;
}

// The region's inclusive box cut to the label map; false when empty.
bool clippedBox(const TRegionLabel* set, const TRegion& g, int32_t* l, int32_t* t,
                int32_t* r, int32_t* b) {
  *l = g.left < 0 ? 0 : g.left;
  *t = g.top < 0 ? 0 : g.top;
  *r = g.right >= set->width ? set->width - 1 : g.right;
  *b = g.bottom >= set->height ? set->height - 1 : g.bottom;
  return *l <= *r && *t <= *b;
}

// A span is one less than the side in pixels, so sides of minSide + 1 to maxSide are kept. With
// minSide 3 and maxSide 10, a box over columns 0 to 2 goes, 0 to 3 and 0 to 9 stay, and 0 to 10
// goes. Both area limits are themselves allowed.
bool deleteBySize(const TRegion& g, int32_t maxArea, int32_t minArea,
                  int32_t minSide, int32_t maxSide) {
  const int32_t spanX = g.right - g.left, spanY = g.bottom - g.top;
  return g.area < minArea || g.area > maxArea || spanX >= maxSide || spanY >= maxSide ||
         spanY + 1 <= minSide || spanX + 1 <= minSide;
}

int32_t compactIf(MHandle context, TRegionScratch* scratch, TRegionLabel* set,
                  int32_t relabel) {
  // Without a positive relabel the marked records stay in place and are still part of the returned
  // count.
  if (relabel > 0 && set->count > 0) {
    if (FOTRELResetRegionLabel(context, scratch, set) != MRC_OK) return -MRC_NO_MEMORY;
  }
  return set->count;
}

}  // namespace

int32_t FOTRELSD_Filter_Size(MHandle context, TRegionScratch* scratch,
                             TRegionLabel* set, int32_t maxArea, int32_t minArea,
                             int32_t minSide, int32_t maxSide, int32_t relabel) {
  if (!set || !set->regions) return 0;
  for (int32_t k = 0; k < set->count; ++k) {
    if (deleteBySize(set->regions[k], maxArea, minArea, minSide, maxSide))
      set->regions[k].index = -1;
  }
  return compactIf(context, scratch, set, relabel);
}

int32_t ZELKSD_Filter_Size(MHandle context, TRegionLabel* set, int32_t maxArea,
                           int32_t minArea, int32_t minSide, int32_t maxSide,
                           int32_t relabel) {
  return FOTRELSD_Filter_Size(context, nullptr, set, maxArea, minArea, minSide,
                              maxSide, relabel);
}

int32_t ZELKSD_Filter_Shape(MHandle context, TRegionLabel* set, int32_t /*unused*/,
                            int32_t relabel) {
  if (!set || !set->regions) return 0;
  for (int32_t k = 0; k < set->count; ++k) {
    const TRegion& g = set->regions[k];
    // The product of the spans, not of the sides, so a region one pixel wide or high gives 0 and
    // is never dropped. A 31 x 31 box gives 900: area 29 (870) is marked, area 30 (900) stays.
    const int64_t span = static_cast<int64_t>(g.right - g.left) * (g.bottom - g.top);
    if (static_cast<int64_t>(g.area) * 30 < span) set->regions[k].index = -1;
  }
  return compactIf(context, nullptr, set, relabel);
}

MRESULT ZELKIsRegionSimilar(TRegionLabel* a, int32_t ia, TRegionLabel* b,
                            int32_t ib, int32_t* similar) {
  if (!similar) return MRC_INVALID_PARAM;
  *similar = 0;
  if (!validIndex(a, ia) || !validIndex(b, ib)) return MRC_INVALID_PARAM;
  // Worked out on first use and stored in the record, which is why the sets are not const. A
  // centroid already flagged valid is used as it stands.
  if (!a->regions[ia].centroidValid) CalcCentroid(a, ia);
  if (!b->regions[ib].centroidValid) CalcCentroid(b, ib);
  const TRegion& ga = a->regions[ia];
  const TRegion& gb = b->regions[ib];
  const int64_t dA = static_cast<int64_t>(ga.area) - gb.area;
  const int64_t dX = static_cast<int64_t>(ga.centroidX) - gb.centroidX;
  const int64_t dY = static_cast<int64_t>(ga.centroidY) - gb.centroidY;
  // All three limits must hold: areas 500 and 461 differ by 39 and can match, 500 and 460 cannot.
  if (dA <= 39 && dA >= -39 && dX <= 19 && dX >= -19 && dY <= 19 && dY >= -19) *similar = 1;
  return MRC_OK;
}

// Looks at area alone, so records marked -1 still count until the set is compacted. An empty set
// gives 0.
int32_t ZELKGetMaxRegionArea(TRegionLabel set) {
  int32_t best = 0;
  for (int32_t k = 0; set.regions && k < set.count; ++k)
    if (set.regions[k].area > best) best = set.regions[k].area;
  return best;
}

void ZELKGetMaxRegionGrowRadius(TRegionLabel* set, int32_t index,
                                const MPOINT* points, int32_t pointCount,
                                int32_t maxRadius, int32_t level) {
  if (!validIndex(set, index)) return;
  TRegion& g = set->regions[index];
  if (maxRadius <= 0) {
    g.growRadius = 1;
    return;
  }
  const int32_t own = index + 1;
  // The radius is the outer loop, so the first hit is the nearest over all the points. A hit at r
  // = 3 stores 4, and no hit stores maxRadius + 1. Only eight positions per point and radius are
  // sampled, so a region lying between them is not noticed.
  for (int32_t r = 1; r <= maxRadius; ++r) {
    for (int32_t p = 0; points && p < pointCount; ++p) {
      for (const auto& d : kRing) {
        // 64-bit, so a large radius cannot overflow before the range test.
        const int64_t x = points[p].x + static_cast<int64_t>(r) * d[0];
        const int64_t y = points[p].y + static_cast<int64_t>(r) * d[1];
        if (x < 0 || y < 0 || x >= set->width || y >= set->height) continue;
        const int32_t v = labelAt(set, static_cast<int32_t>(x), static_cast<int32_t>(y));
        // Background, the region itself and labels without a record are passed over; the last test
        // also guards the lookup of record v - 1.
        if (v <= 0 || v == own || v > set->count) continue;
        if (set->regions[v - 1].level < level) {
          g.growRadius = r + 1;
          return;
        }
      }
    }
  }
  g.growRadius = maxRadius + 1;
}

int32_t ZELKTRegionLabel_GetEdgePointList(const TRegionLabel* set,
                                          MPOINT* points, int32_t maxPoints,
                                          int32_t label) {
  // Takes a label, counted from 1, unlike the routines that take a record index.
  if (!points || maxPoints <= 0 || !validIndex(set, label - 1)) return 0;
  int32_t l, t, r, b;
  if (!clippedBox(set, set->regions[label - 1], &l, &t, &r, &b)) return 0;
  // The trace starts at the leftmost label pixel of the topmost row that has one; the outer loop
  // ends as soon as sx is set.
  int32_t sx = -1, sy = -1;
  for (int32_t y = t; y <= b && sx < 0; ++y)
    for (int32_t x = l; x <= r; ++x)
      if (labelAt(set, x, y) == label) { sx = x; sy = y; break; }
  if (sx < 0) return 0;
  points[0] = MPOINT{sx, sy};
  int32_t n = 1;
  // The callback below stores a point before it compares n with maxPoints, so a one-point list has
  // to end here.
  if (n >= maxPoints) return n;
  traceContour(
      kContourDirections, sx, sy, INT64_MAX,
      [&](int32_t x, int32_t y) { return inside(set, x, y) && labelAt(set, x, y) == label; },
      [&](int32_t x, int32_t y) {
        points[n++] = MPOINT{x, y};
        return n < maxPoints;
      });
  return n;
}

// Writes the region's own pixels and leaves the rest of map alone. map is addressed in label-map
// coordinates with its own stride; x0 and y0 are not added.
MRESULT ZELKSetRegionMask(uint8_t* map, int32_t stride, const TRegionLabel* set,
                          int32_t index, int32_t value) {
  if (!map || !validIndex(set, index)) return MRC_INVALID_PARAM;
  int32_t l, t, r, b;
  if (!clippedBox(set, set->regions[index], &l, &t, &r, &b)) return MRC_OK;
  const int32_t label = index + 1;
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x)
      if (labelAt(set, x, y) == label) map[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<uint8_t>(value);
  return MRC_OK;
}

MRESULT ZELKCheckRegionCrossed(const TRegionLabel* set, int32_t ia, int32_t ib,
                               int32_t* crossed) {
  if (!crossed) return MRC_INVALID_PARAM;
  *crossed = 0;
  if (!validIndex(set, ia)) return MRC_INVALID_PARAM;
  int32_t l, t, r, b;
  if (!clippedBox(set, set->regions[ia], &l, &t, &r, &b)) return MRC_OK;
  // Only the inside of the box counts, without its outer rows and columns: for a box over 0 to 2
  // that is the single pixel (1, 1). A box under three pixels wide or high reports nothing.
  for (int32_t y = t + 1; y < b && !*crossed; ++y)
    for (int32_t x = l + 1; x < r; ++x)
      if (labelAt(set, x, y) == ib + 1) { *crossed = 1; break; }
  return MRC_OK;
}

// Marks in map, per region, the span between the outermost label pixels of each row, then of each
// column, and keeps what lies in both. map must have the label map's width as its row length.
MRESULT ZELKFillHoleInRegion(const TRegionLabel* set, uint8_t* map) {
  if (!set || !map || !set->regions || !set->labelMap) return MRC_INVALID_PARAM;
  const int32_t w = set->width;
  for (int32_t k = 0; k < set->count; ++k) {
    int32_t l, t, r, b;
    if (!clippedBox(set, set->regions[k], &l, &t, &r, &b)) continue;
    const int16_t label = static_cast<int16_t>(k + 1);
    for (int32_t y = t; y <= b; ++y) {
      int32_t first = -1, last = -1;
      for (int32_t x = l; x <= r; ++x)
        if (labelAt(set, x, y) == label) { if (first < 0) first = x; last = x; }
      for (int32_t x = first; first >= 0 && x <= last; ++x) {
        uint8_t& p = map[static_cast<ptrdiff_t>(y) * w + x];
        // A plain assignment, so the old value does not add up with the column pass; 255, already
        // filled, is left alone.
        if (p != 255) p = 64;
      }
    }
    for (int32_t x = l; x <= r; ++x) {
      int32_t first = -1, last = -1;
      for (int32_t y = t; y <= b; ++y)
        if (labelAt(set, x, y) == label) { if (first < 0) first = y; last = y; }
      for (int32_t y = first; first >= 0 && y <= last; ++y) {
        uint8_t& p = map[static_cast<ptrdiff_t>(y) * w + x];
        // Starting from 0, a pixel in both spans reaches 64 + 64 = 128, one in a single span stays
        // at 64.
        if (p != 255) p = static_cast<uint8_t>(p + 64);
      }
    }
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) {
        uint8_t& p = map[static_cast<ptrdiff_t>(y) * w + x];
        // 128 and up becomes 255, the rest of the box 0. This runs per region, so where boxes
        // overlap the next region meets settled values, and the 255 of earlier regions survives.
        p = p >= 128 ? 255 : 0;
      }
  }
  return MRC_OK;
}

MRESULT ZELKCopyRegionAllItems(TRegionLabel* dst, const TRegionLabel* src) {
  if (!dst || !src || !dst->regions || !dst->labelMap || !src->regions || !src->labelMap)
    return MRC_INVALID_PARAM;
  const int64_t dstPixels = static_cast<int64_t>(dst->width) * dst->height;
  const int64_t srcPixels = static_cast<int64_t>(src->width) * src->height;
  if (src->count < 0 || src->count > dst->capacity || srcPixels > dstPixels || srcPixels < 0)
    return MRC_BUFFER_TOO_SMALL;
  // Set aside because the structure copy below overwrites them; without the restore both sets
  // would share the source's blocks and the destination's would be lost.
  TRegion* regions = dst->regions;
  int16_t* labels = dst->labelMap;
  const int32_t capacity = dst->capacity;
  *dst = *src;
  dst->regions = regions;
  dst->labelMap = labels;
  dst->capacity = capacity;
  if (src->count > 0) MMemCpy(regions, src->regions, static_cast<uint32_t>(src->count) * sizeof(TRegion));
  if (srcPixels > 0) MMemCpy(labels, src->labelMap, static_cast<uint32_t>(srcPixels) * 2u);
  return MRC_OK;
}

MRESULT ZELKCopyRegion(TRegionLabel* dst, const TRegionLabel* src, int32_t index,
                       int32_t dx, int32_t dy) {
  if (!dst || !dst->regions || !dst->labelMap || !validIndex(src, index)) return MRC_INVALID_PARAM;
  const int32_t n = dst->count;
  // The copy takes slot n and label n + 1, so n stops short of 32767 to keep the label within 16
  // bits.
  if (n < 0 || n >= dst->capacity || n >= TREGION_MAX_CAPACITY - 1) return MRC_BUFFER_TOO_SMALL;
  const TRegion& g = src->regions[index];
  int32_t sl, st, sr, sb;
  if (!clippedBox(src, g, &sl, &st, &sr, &sb)) return MRC_INVALID_PARAM;
  // The shifted inclusive box, cut to the destination; (sx, sy) is the source
  // pixel that lands on its corner.
  int64_t x0 = static_cast<int64_t>(sl) + dx, x1 = static_cast<int64_t>(sr) + dx;
  int64_t y0 = static_cast<int64_t>(st) + dy, y1 = static_cast<int64_t>(sb) + dy;
  int64_t sx = sl, sy = st;
  // What is cut off on the left or top is skipped in the source as well: sl = 2 with dx = -5 gives
  // x0 = -3, so sx becomes 5 and x0 becomes 0.
  if (x0 < 0) { sx -= x0; x0 = 0; }
  if (y0 < 0) { sy -= y0; y0 = 0; }
  if (x1 > dst->width - 1) x1 = dst->width - 1;
  if (y1 > dst->height - 1) y1 = dst->height - 1;
  if (x0 > x1 || y0 > y1) return MRC_INVALID_PARAM;
  TRegion& o = dst->regions[n];
  o = g;
  o.index = n;
  o.left = static_cast<int32_t>(x0);
  o.top = static_cast<int32_t>(y0);
  o.right = static_cast<int32_t>(x1);
  o.bottom = static_cast<int32_t>(y1);
  // Pixels of other regions inside the source box are not copied, and the destination keeps its
  // labels there.
  const int16_t from = static_cast<int16_t>(g.index + 1);
  const int16_t to = static_cast<int16_t>(n + 1);
  for (int64_t r = 0; r <= y1 - y0; ++r)
    for (int64_t j = 0; j <= x1 - x0; ++j)
      if (labelAt(src, static_cast<int32_t>(sx + j), static_cast<int32_t>(sy + r)) == from)
        dst->labelMap[(y0 + r) * dst->width + x0 + j] = to;
  dst->count = n + 1;
  return MRC_OK;
}

// Spreads from pixels of value 255 over 4-connected non-zero pixels, which all become 255. The
// result is built in a working copy and written back at the end.
MRESULT ZELKASegRegionGrowLabel(MHandle context, uint8_t* map, int32_t width,
                                int32_t height) {
  if (!map || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  const uint64_t px = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The working map, padded to a word, then a queue of one 32-bit pixel
  // index a pixel: a pixel joins the queue at most once.
  const uint64_t queueAt = (px + 3u) & ~3ull;
  // The padding keeps the 32-bit queue aligned: 10 pixels put it at byte 12 and need 52 bytes in
  // all.
  const uint64_t bytes = queueAt + px * 4u;
  if (bytes > 0x7FFFFFF0u) return MRC_NO_MEMORY;
  ScratchRoom room(context, nullptr);
  uint8_t* work = room.take(static_cast<uint32_t>(bytes));
  if (!work) return MRC_NO_MEMORY;
  int32_t* queue = reinterpret_cast<int32_t*>(work + queueAt);
  MMemCpy(work, map, static_cast<uint32_t>(px));
  SetMask(work, width, height, nullptr, 128, 1);
  const int32_t n = static_cast<int32_t>(px);
  for (int32_t seed = 0; seed < n; ++seed) {
    if (map[seed] != 255 || work[seed] == 255) continue;
    int32_t head = 0, tail = 0;
    queue[tail++] = seed;
    // Marked when queued, not when taken out; otherwise two neighbours could queue the same pixel
    // and overrun the queue.
    work[seed] = 255;
    while (head < tail) {
      const int32_t at = queue[head++];
      const int32_t x = at % width, y = at / width;
      for (const auto& d : kGrowth) {
        const int32_t nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int32_t q = ny * width + nx;
        // work tells whether a pixel has been reached, map whether growth may enter it. map
        // therefore has to stay unchanged until the copy at the end.
        if (work[q] == 255 || map[q] == 0) continue;
        work[q] = 255;
        queue[tail++] = q;
      }
    }
  }
  MMemCpy(map, work, static_cast<uint32_t>(px));
  return MRC_OK;
}

// Counts the pixels that hold region ia in a and, at the matched position, label ib + 1 in b. Bad
// arguments and boxes that do not meet also give 0.
int32_t ZELKAndRegion(const TRegionLabel* a, int32_t ia, const TRegionLabel* b,
                      int32_t ib, MPOINT offset) {
  if (!validIndex(a, ia) || !b || !b->labelMap) return 0;
  const TRegion& g = a->regions[ia];
  // The inclusive box as an exclusive rect, matched into B.
  MRECT ra = {g.left, g.top, g.right + 1, g.bottom + 1};
  MRECT rb;
  const int32_t off[2] = {offset.x, offset.y};
  if (GetCopyRect(&ra, a->width, a->height, &rb, off, 0, 0) != 0) return 0;
  int32_t count = 0;
  const int16_t la = static_cast<int16_t>(ia + 1), lb = static_cast<int16_t>(ib + 1);
  for (int32_t y = ra.top; y < ra.bottom; ++y) {
    // Pairs positions by their distance from the two corners: with ra.top = 4 and rb.top = 10, row
    // 6 of a meets row 12 of b.
    const int32_t yb = y - ra.top + rb.top;
    if (yb < 0 || yb >= b->height) continue;
    for (int32_t x = ra.left; x < ra.right; ++x) {
      const int32_t xb = x - ra.left + rb.left;
      if (xb < 0 || xb >= b->width) continue;
      if (labelAt(a, x, y) == la && labelAt(b, xb, yb) == lb) ++count;
    }
  }
  return count;
}
