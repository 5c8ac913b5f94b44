/*
 * Edits, counts and compares byte masks, and does the rect and region-label work around them. The
 * simple mask operations pass a per-pixel lambda to forArea, which clips the area first; the two
 * fill functions share fillBetween, which fills by rows, then by columns, and shrinks the caller's
 * rect to what it found. The rect helpers build on IsCrossed, which getRectIdx uses both to test
 * and to merge. The region functions rely on region index i being stored in the label map as i +
 * 1.
 */
#include "imaging/maskutil.h"

#include "imaging/contour.h"
#include "imaging/regionops.h"

namespace {

// A rect cut to the stride x height mask (exclusive right and bottom).
MRECT clipToMask(const MRECT& r, int32_t stride, int32_t height) {
  // A rect wholly outside comes back inverted, which the loops treat as empty: 120..130 on a
  // stride of 100 becomes 120..100.
  return MRECT{r.left > 0 ? r.left : 0, r.top > 0 ? r.top : 0, r.right < stride ? r.right : stride,
               r.bottom < height ? r.bottom : height};
}

// The rect's pixels inside the mask, or the whole stride x height mask
// without one.
template <class Mask, class Fn>
void forArea(Mask* mask, int32_t stride, int32_t height, const MRECT* rect, Fn fn) {
  // The row length is the stride itself, so without a rect any padding bytes in a row are handled
  // as pixels too. Mask may be a const type, which lets CountMask use the same loop.
  const MRECT a = clipToMask(rect ? *rect : MRECT{0, 0, stride, height}, stride, height);
  const int32_t l = a.left, t = a.top, r = a.right, b = a.bottom;
  for (int32_t y = t; y < b; ++y) {
    Mask* row = mask + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = l; x < r; ++x) fn(row[x]);
  }
}

// Neighbouring entries are 45 degrees apart and opposite directions sit four entries apart, so the
// order matters as much as the values.
constexpr int8_t kEdge[8][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1},
                                {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};

// Rounds halves away from zero, because the cast truncates: 2.5 becomes 3 and -2.5 becomes -3. The
// result must fit in int32_t.
int32_t roundAway(double v) {
  return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

// Row then column fill between the outermost 255 pixels of the rect; `mark`
// writes the row pass, `add` the column pass.
template <class RowFill, class ColFill>
void fillBetween(uint8_t* mask, int32_t stride, int32_t height, MRECT* rect, RowFill rowFill,
                 ColFill colFill) {
  const MRECT a = clipToMask(*rect, stride, height);
  // Starts inverted so that the first hit sets every side. If the area holds no 255 pixel, the
  // caller gets this inverted box back.
  MRECT box = {a.right, a.bottom, a.left, a.top};
  for (int32_t y = a.top; y < a.bottom; ++y) {
    uint8_t* row = mask + static_cast<ptrdiff_t>(y) * stride;
    int32_t first = a.left;
    while (first < a.right && row[first] != 255) ++first;
    if (first >= a.right) continue;
    // The backward search needs no lower bound, since it stops at first at the latest.
    int32_t last = a.right - 1;
    while (row[last] != 255) --last;
    for (int32_t x = first; x <= last; ++x) rowFill(row[x]);
    if (first < box.left) box.left = first;
    if (last > box.right) box.right = last;
    if (y < box.top) box.top = y;
    if (y > box.bottom) box.bottom = y;
  }
  // This pass sees what the row pass wrote. A row fill of 255 therefore widens the column spans,
  // while a fill of any other value leaves them to the original 255 pixels.
  for (int32_t x = a.left; x < a.right; ++x) {
    int32_t first = a.top;
    while (first < a.bottom && mask[static_cast<ptrdiff_t>(first) * stride + x] != 255) ++first;
    if (first >= a.bottom) continue;
    int32_t last = a.bottom - 1;
    while (mask[static_cast<ptrdiff_t>(last) * stride + x] != 255) --last;
    for (int32_t y = first; y <= last; ++y) colFill(mask[static_cast<ptrdiff_t>(y) * stride + x]);
    // last and x are positions of real pixels, so the returned right and bottom are inclusive,
    // although the incoming rect's are exclusive.
    if (x < box.left) box.left = x;
    if (x > box.right) box.right = x;
    if (first < box.top) box.top = first;
    if (last > box.bottom) box.bottom = last;
  }
  *rect = box;
}

}  // namespace

MRESULT SetMask(uint8_t* mask, int32_t stride, int32_t height, const MRECT* rect,
                uint8_t value, int32_t mode) {
  if (!mask) return MRC_INVALID_PARAM;
  // Mode 1 recolours the non-zero pixels and mode 0 the zero ones; any other mode changes nothing
  // and still returns MRC_OK.
  if (mode == 1) forArea(mask, stride, height, rect, [&](uint8_t& p) { if (p != 0) p = value; });
  else if (mode == 0) forArea(mask, stride, height, rect, [&](uint8_t& p) { if (p == 0) p = value; });
  return MRC_OK;
}

MRESULT ThresholdMask(uint8_t* mask, int32_t stride, int32_t height,
                      const MRECT* rect, uint8_t t, int32_t mode) {
  if (!mask) return MRC_INVALID_PARAM;
  // Every mode but 1 takes the second branch, where zero pixels stay 0. With t = 100, mode 1 keeps
  // 100 and drops 99, while the other branch keeps 100 and drops 101.
  if (mode == 1) forArea(mask, stride, height, rect, [&](uint8_t& p) { p = p >= t ? 255 : 0; });
  else forArea(mask, stride, height, rect, [&](uint8_t& p) { p = (p > 0 && p <= t) ? 255 : 0; });
  return MRC_OK;
}

MRESULT ThresholdMask2(uint8_t* mask, int32_t stride, int32_t height,
                       const MRECT* rect, uint8_t low, int32_t high) {
  if (!mask) return MRC_INVALID_PARAM;
  // high is an int, so a value of 255 or more removes the upper limit, and one below low clears
  // the whole area.
  forArea(mask, stride, height, rect, [&](uint8_t& p) { p = (p >= low && p <= high) ? 255 : 0; });
  return MRC_OK;
}

MRESULT ReverseMask(uint8_t* mask, int32_t stride, int32_t height, const MRECT* rect) {
  if (!mask) return MRC_INVALID_PARAM;
  // Grey values are not mirrored: any non-zero pixel becomes 0, so reversing twice yields a pure
  // 0/255 mask.
  forArea(mask, stride, height, rect, [](uint8_t& p) { p = p == 0 ? 255 : 0; });
  return MRC_OK;
}

int32_t CountMask(const uint8_t* mask, int32_t stride, int32_t height,
                  const MRECT* rect, uint8_t t) {
  if (!mask) return 0;
  int32_t n = 0;
  // The comparison adds 0 or 1, so t = 0 counts every pixel of the clipped area.
  forArea(mask, stride, height, rect, [&](const uint8_t& p) { n += p >= t; });
  return n;
}

// Zeroes the rect. width serves as the row stride as well, and the rect is a copy, so the caller's
// stays unclipped.
MRESULT UpdateForMask(uint8_t* mask, MRECT rect, int32_t width, int32_t height) {
  if (!mask) return MRC_INVALID_PARAM;
  if (rect.left < 0) rect.left = 0;
  if (rect.top < 0) rect.top = 0;
  if (rect.right > width) rect.right = width;
  if (rect.bottom > height) rect.bottom = height;
  if (rect.bottom <= rect.top || rect.right <= rect.left) return MRC_OK;
  forArea(mask, width, height, &rect, [](uint8_t& p) { p = 0; });
  return MRC_OK;
}

// Counts positions where mask1 is exactly 255 and mask2 is merely non-zero, so swapping the masks
// can change the result. Of rect2 only left and top are read; the extent comes from rect1 and the
// edges of mask2.
int32_t AndMask(const uint8_t* mask1, MRECT rect1, int32_t width1, int32_t height1,
                const uint8_t* mask2, MRECT rect2, int32_t width2, int32_t height2) {
  if (!mask1 || !mask2) return 0;
  if (rect1.left < 0) rect1.left = 0;
  if (rect1.top < 0) rect1.top = 0;
  if (rect1.right > width1) rect1.right = width1;
  if (rect1.bottom > height1) rect1.bottom = height1;
  const int32_t l2 = rect2.left < 0 ? 0 : rect2.left;
  const int32_t t2 = rect2.top < 0 ? 0 : rect2.top;
  int32_t n = 0;
  for (int32_t y = rect1.top; y < rect1.bottom; ++y) {
    // Pairs rows by their distance from the two clipped corners; 64-bit arithmetic keeps a far-off
    // rect2 from overflowing.
    const int64_t y2 = static_cast<int64_t>(y) - rect1.top + t2;
    if (y2 >= height2) break;
    const uint8_t* r1 = mask1 + static_cast<ptrdiff_t>(y) * width1;
    const uint8_t* r2 = mask2 + static_cast<ptrdiff_t>(y2) * width2;
    for (int32_t x = rect1.left; x < rect1.right; ++x) {
      const int64_t x2 = static_cast<int64_t>(x) - rect1.left + l2;
      if (x2 >= width2) break;
      n += (r1[x] == 255 && r2[x2] != 0);
    }
  }
  return n;
}

MRESULT FillHoleInside(uint8_t* mask, int32_t stride, int32_t height, MRECT* rect) {
  if (!mask || !rect || stride < 1 || height < 1) return MRC_INVALID_PARAM;
  // Saved because fillBetween replaces *rect with an inclusive box. The final threshold must cover
  // the whole original area, or marks of 64 would remain in it.
  const MRECT area = *rect;
  // On a 0/255 mask, a gap between 255 pixels along its row gets 64, and the column pass adds
  // another 64 if it is also enclosed along its column. Only 64 + 64 = 128 passes the threshold
  // below; a gap bounded in one direction stays at 64 and returns to 0.
  fillBetween(mask, stride, height, rect, [](uint8_t& p) { if (p != 255) p = 64; },
              [](uint8_t& p) { if (p != 255) p = static_cast<uint8_t>(p + 64); });
  forArea(mask, stride, height, &area, [](uint8_t& p) { p = p >= 128 ? 255 : 0; });
  return MRC_OK;
}

MRESULT MergeMaskInside(uint8_t* mask, int32_t stride, int32_t height, MRECT* rect) {
  if (!mask || !rect || stride < 1 || height < 1) return MRC_INVALID_PARAM;
  // Being bounded in one direction is enough here, and the passes build on each other. If row 0
  // has 255 at columns 0 and 4 and row 3 only at column 2, the row pass fills row 0, and column 2
  // is then filled from row 0 to row 3.
  fillBetween(mask, stride, height, rect, [](uint8_t& p) { p = 255; }, [](uint8_t& p) { p = 255; });
  return MRC_OK;
}

// Grows src by the margins within the frame, places dst at src minus offset, and trims both to the
// same size. On a negative return both rects have already been overwritten, but not trimmed.
int32_t GetCopyRect(MRECT* src, int32_t width, int32_t height, MRECT* dst,
                    const int32_t offset[2], int32_t marginX, int32_t marginY) {
  MRECT& s = *src;
  MRECT& d = *dst;
  s.left = s.left - marginX > 0 ? s.left - marginX : 0;
  s.top = s.top - marginY > 0 ? s.top - marginY : 0;
  s.right = s.right + marginX < width ? s.right + marginX : width;
  s.bottom = s.bottom + marginY < height ? s.bottom + marginY : height;
  d = MRECT{s.left - offset[0], s.top - offset[1], s.right - offset[0], s.bottom - offset[1]};
  if (d.right <= 1) return -1;
  if (d.left >= width - 2) return -2;
  if (d.bottom <= 1) return -4;
  if (d.top >= height - 2) return -3;
  // The untouched right edges still carry the offset. With width 100, src 5..55 and offset 20, dst
  // is -15..35; it becomes 0..35 and src 20..55, both 35 wide.
  if (d.left < 0) { d.left = 0; s.left = s.right - d.right; }
  if (d.top < 0) { d.top = 0; s.top = s.bottom - d.bottom; }
  // Works the same way from the left edges, which still differ by the offset after the cut above.
  if (d.right >= width) { d.right = width; s.right = s.left - d.left + width; }
  if (d.bottom >= height) { d.bottom = height; s.bottom = s.top - d.top + height; }
  return 0;
}

// Tests for overlap and gives the bounding rect of both, or b when they do not cross. The rects
// are passed by value, so out may point at either original.
MRECT* IsCrossed(MRECT* out, MRECT a, MRECT b, int32_t tolerance, int32_t* crossed) {
  *crossed = 0;
  const int64_t ux = static_cast<int64_t>(a.right > b.right ? a.right : b.right) -
                     (a.left < b.left ? a.left : b.left);
  const int64_t uy = static_cast<int64_t>(a.bottom > b.bottom ? a.bottom : b.bottom) -
                     (a.top < b.top ? a.top : b.top);
  const int64_t sx = static_cast<int64_t>(a.right) - a.left + b.right - b.left + tolerance;
  const int64_t sy = static_cast<int64_t>(a.bottom) - a.top + b.bottom - b.top + tolerance;
  // Two spans overlap when their union is shorter than the sum of their lengths. 0..10 and 10..20
  // give 20 against 20, so touching does not count at tolerance 0 but does at 1.
  if (ux < sx && uy < sy) {
    *crossed = 1;
    *out = MRECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                 a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
  } else {
    *out = b;
  }
  return out;
}

// Looks for rects that enclose the query plus a margin without being much larger. On success *rect
// grows to the union with all matches, and the index and value belong to the last one.
int32_t getRectIdx(const MRECT* rects, const int32_t* values, int32_t count,
                   MRECT* rect, int32_t* value, int32_t factor, int32_t width,
                   int32_t height) {
  if (!rect || count <= 0 || !rects) return -1;
  const MRECT q = *rect;
  const int32_t w = q.right - q.left, h = q.bottom - q.top;
  // The margin is a sixteenth of the side, but at least 5 * factor: a width of 160 with factor 1
  // gives 10.
  const int32_t mx = (w >> 4) > 5 * factor ? (w >> 4) : 5 * factor;
  const int32_t my = (h >> 4) > 5 * factor ? (h >> 4) : 5 * factor;
  const MRECT e = {q.left - mx > 0 ? q.left - mx : 0, q.top - my > 0 ? q.top - my : 0,
                   q.right + mx < width ? q.right + mx : width,
                   q.bottom + my < height ? q.bottom + my : height};
  const int64_t ew = e.right - e.left, eh = e.bottom - e.top;
  MRECT u = q;
  int32_t found = -1, firstCross = -1;
  for (int32_t i = 0; i < count; ++i) {
    const MRECT& s = rects[i];
    int32_t crossed = 0;
    MRECT tmp;
    IsCrossed(&tmp, s, e, 0, &crossed);
    if (!crossed) continue;
    if (firstCross < 0) firstCross = i;
    // How far s reaches beyond the enlarged query on the left, right, top and bottom; a negative
    // entry means s does not cover that side.
    const int64_t d[4] = {static_cast<int64_t>(e.left) - s.left, static_cast<int64_t>(s.right) - e.right,
                          static_cast<int64_t>(e.top) - s.top, static_cast<int64_t>(s.bottom) - e.bottom};
    bool match = true;
    for (int k = 0; k < 4; ++k) {
      const int64_t m = k < 2 ? mx : my, ext = k < 2 ? ew : eh;
      // Each overhang may be at most (ext + 3 * m) / 2. With ext 180 and m 10 the limit is 105.
      match = match && d[k] >= 0 && 2 * (d[k] - m) <= ext + m;
    }
    if (!match) continue;
    found = i;
    if (value && values) *value = values[i];
    MRECT es;
    int32_t c2 = 0;
    // Matching is always done against e, so the growth of u does not let later rects qualify more
    // easily.
    IsCrossed(&es, e, s, 0, &c2);
    MRECT nu;
    IsCrossed(&nu, u, es, 0, &c2);
    u = nu;
  }
  if (found >= 0) {
    *rect = u;
    return found;
  }
  // Without a match the caller still receives the value of the first crossing rect, but the return
  // is -1 and *rect is unchanged.
  if (firstCross >= 0 && value && values) *value = values[firstCross];
  return -1;
}

int32_t markRegionEdge(const TRegionLabel* set, int32_t index,
                       PIXB_OFFSCREEN* image, uint8_t value) {
  if (!set || !set->regions || !set->labelMap || !image || !image->plane[0] ||
      index < 0 || index >= set->count)
    return 0;
  const TRegion& g = set->regions[index];
  // Labels are 16-bit and start at 1, so 0 never denotes a region.
  const int16_t label = static_cast<int16_t>(index + 1);
  const int32_t w = set->width, h = set->height;
  auto at = [&](int32_t x, int32_t y) { return set->labelMap[static_cast<ptrdiff_t>(y) * w + x]; };
  auto draw = [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < image->width && y < image->height)
      image->plane[0][static_cast<ptrdiff_t>(y) * image->pitch[0] + x] = value;
  };
  int32_t sx = -1, sy = -1;
  // Region boxes are inclusive on all sides, hence the limits h - 1 and w - 1 and the <= in the
  // scan.
  const int32_t t = g.top < 0 ? 0 : g.top, b = g.bottom < h ? g.bottom : h - 1;
  const int32_t l = g.left < 0 ? 0 : g.left, r = g.right < w ? g.right : w - 1;
  // Row order makes the start the leftmost region pixel of the topmost row that has one in the
  // box.
  for (int32_t y = t; y <= b && sx < 0; ++y)
    for (int32_t x = l; x <= r; ++x)
      if (at(x, y) == label) { sx = x; sy = y; break; }
  if (sx < 0) return 0;
  draw(sx, sy);
  int32_t count = 1;
  // A trace that never comes back to its start stops after visiting every
  // (pixel, direction) state of the box once.
  const int64_t limit = 8 * (static_cast<int64_t>(r - l + 1) * (b - t + 1)) + 8;
  traceContour(
      kEdge, sx, sy, limit,
      [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && at(x, y) == label; },
      [&](int32_t x, int32_t y) {
        // Counts trace visits, not painted pixels: a pixel passed twice counts twice, and the
        // extra one painted to its right adds nothing.
        ++count;
        draw(x, y);
        draw(x + 1, y);
        return true;
      });
  return count;
}

// Returns the region's first pixel in row order, so the point lies on the region itself, which a
// box centre might not. A label not found within its box gives MRC_INVALID_PARAM.
MRESULT GetRegionPoint(const TRegionLabel* set, int32_t index, MPOINT* point) {
  if (!set || !set->regions || !set->labelMap || !point || index < 0 || index >= set->count)
    return MRC_INVALID_PARAM;
  const TRegion& g = set->regions[index];
  const int16_t label = static_cast<int16_t>(index + 1);
  const int32_t t = g.top < 0 ? 0 : g.top, b = g.bottom < set->height ? g.bottom : set->height - 1;
  const int32_t l = g.left < 0 ? 0 : g.left, r = g.right < set->width ? g.right : set->width - 1;
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x)
      if (set->labelMap[static_cast<ptrdiff_t>(y) * set->width + x] == label) {
        *point = MPOINT{x, y};
        return MRC_OK;
      }
  return MRC_INVALID_PARAM;
}

MRESULT CheckRegion(TRegionLabel* set) {
  if (!set || !set->regions) return MRC_INVALID_PARAM;
  // Integer division: a maximum of 1000 gives a limit of 20, so area 19 is flagged and 20 is not.
  // A maximum below 50 gives 0, and then no region with a non-negative area is flagged.
  const int32_t limit = ZELKGetMaxRegionArea(*set) / 50;
  for (int32_t k = 0; k < set->count; ++k)
    set->regions[k].smallPair[1] = set->regions[k].area < limit ? 1 : 0;
  return MRC_OK;
}

int32_t* ConvertOffsetsFoat2Int(int32_t full[2], int32_t reduced[2], float dx,
                                float dy, int32_t ratio) {
  reduced[0] = roundAway(dx);
  reduced[1] = roundAway(dy);
  const float r = static_cast<float>(ratio);
  // The full offsets scale the float values, not the rounded ones, to keep the fraction. With dx =
  // 1.4 and ratio 4, reduced is 1 but full is 5.6 rounded to 6, not 4.
  const float fx = r * dx, fy = r * dy;
  full[0] = roundAway(fx);
  full[1] = roundAway(fy);
  return full;
}
