// Steps of the replacement mask: map copies and clips, the row filler, the
// region filters over 32-bit labels and the bounding box of a mask.
#include <algorithm>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelregion.h"
#include "bestshot/fotrelrepmask.h"

namespace {
// Takes x1 as the last pixel to write, so callers holding an exclusive rectangle pass right - 1.
// Both ends are clamped to the row, and a span that ends up empty writes nothing.
void fillRow(uint8_t* row, int32_t x0, int32_t x1, int32_t w, uint8_t v) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, w - 1);
  if (x0 <= x1) std::memset(row + x0, v, size_t(x1 - x0 + 1));
}

void setMaskRect(FOTREL_ENGINE* e, int32_t l, int32_t t, int32_t r, int32_t b) {
  e->maskLeft = l;
  e->maskTop = t;
  e->maskRight = r;
  e->maskBottom = b;
}

// Leftmost and rightmost pixel >= 128 of a row within [x0, x1); false when none.
bool rowSpan(const uint8_t* row, int32_t x0, int32_t x1, int32_t* first, int32_t* last) {
  int32_t f = x0;
  while (f < x1 && row[f] < 128) ++f;
  // Past this check row[f] is at least 128, so the backward scan below stops at f at the latest
  // and needs no bound of its own.
  if (f >= x1) return false;
  int32_t l = x1 - 1;
  while (row[l] < 128) --l;
  *first = f;
  *last = l;
  return true;
}

// One pass of the row filler over rows from..to (step +1 or -1); widens the
// kept span bounds.
void fillPass(uint8_t* map, int32_t w, const FOTREL_RECT& c, int32_t from, int32_t to,
              int32_t step, int32_t* minFirst, int32_t* maxLast) {
  bool started = false;
  int32_t pf = 0, pl = 0;
  for (int32_t y = from; y != to + step; y += step) {
    uint8_t* row = map + size_t(y) * w;
    int32_t first, last;
    // A row without a pixel stays empty, and the previous span carries over it to the next row
    // that has one.
    if (!rowSpan(row, c.left, c.right, &first, &last)) continue;
    if (started) {
      // A row much narrower than its predecessor takes over the predecessor's span; otherwise each
      // end that lies further in moves halfway out. After 10..50, a row 28..32 becomes 10..50
      // because 40 > 16, while a row 20..40 becomes 15..45.
      if (pl - pf > 4 * (last - first)) {
        first = pf;
        last = pl;
      } else {
        if (first > pf) first = (first + pf) >> 1;
        if (last < pl) last = (last + pl) >> 1;
      }
    }
    fillRow(row, first, last, w, 255);
    started = true;
    // Keeps the widened span, not the one found in the row, so the smoothing carries on from row
    // to row in the direction of the pass.
    pf = first;
    pl = last;
    *minFirst = std::min(*minFirst, first);
    *maxLast = std::max(*maxLast, last);
  }
}

// Regions of `data` seeded inside rect, each handed to f(tag, inclusive box)
// right after it is grown.
template <typename F>
MRESULT forEachRegion(FOTREL_ENGINE* e, const uint8_t* data, int32_t w, int32_t h,
                      FOTREL_RECT rect, F f) {
  FotrelBorrow room(e->pool, nullptr);
  uint32_t* labels = room.take<uint32_t>(uint32_t(w) * uint32_t(h));
  if (!labels) return 4;
  std::memset(labels, 0, size_t(w) * h * 4u);
  // The rectangle limits only where regions are seeded; the grow call gets the whole map.
  const FOTREL_RECT c = FOTREL_ClipRect(rect, w, h);
  // Tags start at 2 because 0 means unvisited and 1 is what a seed is set to once its region has
  // been handled.
  uint32_t tag = 2;
  for (int32_t y = c.top; y < c.bottom; ++y)
    for (int32_t x = c.left; x < c.right; ++x) {
      if (!data[size_t(y) * w + x] || labels[size_t(y) * w + x]) continue;
      int32_t x0, x1, y0, y1, n;
      const MRESULT rc = FOTREL_SegRegionGrowLabel(e->pool, nullptr, data, w, h, w, labels,
                                                   tag, x, y, 8, 1, &x0, &x1, &y0, &y1, 0, &n);
      // A failed grow ends the scan, but what f did to earlier regions stays done.
      if (rc) return rc;
      f(labels, tag, FOTREL_RECT{x0, y0, x1, y1});
      // Any nonzero label keeps the scan from seeding here again, even when f has left the data
      // pixel set.
      labels[size_t(y) * w + x] = 1;
      ++tag;
    }
  return 0;
}
}  // namespace

MRESULT FOTREL_SetCropOutsideZero(FOTREL_ENGINE*, FOTREL_RECT rect, uint8_t* map, int32_t w,
                                  int32_t h) {
  if (!map || w <= 0 || h <= 0) return 2;
  const FOTREL_RECT c = FOTREL_ClipRect(rect, w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = map + size_t(y) * w;
    // A rectangle without columns clears every row whole, so the two side clears below run only
    // with left < right. With w = 8 and columns 2 to 6 (exclusive) they zero 0..1 and 6..7.
    if (y < c.top || y >= c.bottom || c.left >= c.right) {
      std::memset(row, 0, size_t(w));
      continue;
    }
    std::memset(row, 0, size_t(c.left));
    std::memset(row + c.right, 0, size_t(w - c.right));
  }
  return 0;
}

void FOTREL_GetOriginalMask(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h) {
  // Only an exact 255 survives; the kept value 128 and the foreign value 1 both become 0.
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) dst[i] = src[i] == 255 ? 255 : 0;
}

// Only adds to dst: pixels whose source differs from value keep what they had.
void FOTREL_TagOtherDiffExtend(FOTREL_ENGINE*, uint8_t* dst, const uint8_t* src, int32_t w,
                               int32_t h, uint8_t value) {
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
    if (src[i] == value) dst[i] = 255;
}

MRESULT FOTREL_RemoveOtherFaceRectMask(FOTREL_ENGINE* e, FOTREL_RECT, const FOTREL_RECT* rects,
                                       uint8_t* map, int32_t w, int32_t h, MPOINT,
                                       int32_t face) {
  if (!map || !rects) return 2;
  for (int32_t i = 0; i < e->faceCount; ++i) {
    // Only the face's own rectangle is skipped. Where another face's rectangle overlaps it, the
    // shared pixels are still cleared. rects must hold faceCount entries.
    if (i == face) continue;
    const FOTREL_RECT c = FOTREL_ClipRect(rects[i], w, h);
    for (int32_t y = c.top; y < c.bottom; ++y) fillRow(map + size_t(y) * w, c.left, c.right - 1, w, 0);
  }
  return 0;
}

int32_t FOTREL_OnlyFaceDiff(const FOTREL_ENGINE* e, FOTREL_RECT f, int32_t, int32_t accept) {
  // The mask bounds are inclusive, so these differences are one less than the pixel counts. For a
  // face 100 wide, mask columns 50..249 give 199 and pass, while 50..250 give 200 and fail. The
  // inverted rectangle of an empty mask gives negative sizes, which pass too.
  const int64_t mw = int64_t(e->maskRight) - e->maskLeft, mh = int64_t(e->maskBottom) - e->maskTop;
  return mw < 2 * int64_t(f.right - f.left) && mh < 3 * int64_t(f.bottom - f.top) && accept > 0;
}

int32_t FOTREL_MaskIsSmall(const FOTREL_ENGINE* e, FOTREL_RECT outer, FOTREL_RECT, int32_t orient) {
  if (orient != 1) return 1;
  const int32_t ml = e->maskLeft, mr = e->maskRight;
  // The mask reaches to within 12 columns of the outer left edge without touching the frame's own
  // left border. With outer.left = 40, a mask left of 12 to 52 returns 0; 11 or less goes on to
  // the right-hand tests.
  if (outer.left + 12 >= ml && ml > 11) return 0;
  if (outer.right - 12 > mr) return 1;
  // Here the mask comes close to the outer right edge, and the answer depends on whether it also
  // runs to the frame border: at a working width of 320, from column 309 on.
  return mr >= e->workWidth - 11 ? 1 : 0;
}

MRESULT FOTREL_AddMaskByFaceRect(uint8_t* mask, const uint8_t* blurred, const uint8_t* diff,
                                 FOTREL_RECT E, FOTREL_RECT f, int32_t w, int32_t h,
                                 int32_t orient) {
  if (!mask || !blurred || !diff) return 4;
  const int32_t cy = (f.top + f.bottom) >> 1, cx = (f.left + f.right) >> 1;
  FOTREL_RECT r;
  // Picks the part of the outer rectangle on one side of the face centre: above for 1, left for 2,
  // right for 3, below for 4. The sideways cases also stop at the face's bottom. Other
  // orientations leave the mask untouched.
  switch (orient) {
    case 1: r = {E.left, E.top, E.right, cy}; break;
    case 2: r = {E.left, E.top, cx, f.bottom}; break;
    case 3: r = {cx, E.top, E.right, f.bottom}; break;
    case 4: r = {E.left, cy, E.right, E.bottom}; break;
    default: return 0;
  }
  r = FOTREL_ClipRect(r, w, h);
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const size_t i = size_t(y) * w + x;
      if (blurred[i] == 255 && diff[i] == 255) mask[i] = 255;
    }
  return 0;
}

MRESULT FOTREL_FillHoleInside(FOTREL_ENGINE* e, uint8_t* mask, uint8_t* scratch, int32_t w,
                              int32_t h, FOTREL_RECT crop, FOTREL_RECT face) {
  if (!mask || !scratch) return 2;
  const FOTREL_RECT fc = FOTREL_ClipRect(face, w, h);
  // The face itself is set first, so the rows it covers inside the crop have a span to start from.
  for (int32_t y = fc.top; y < fc.bottom; ++y) fillRow(mask + size_t(y) * w, fc.left, fc.right - 1, w, 255);
  // Copied before either pass runs, so the upward pass starts from the same pixels as the downward
  // one and not from its result.
  std::memcpy(scratch, mask, size_t(w) * h);
  const FOTREL_RECT c = FOTREL_ClipRect(crop, w, h);
  int32_t top = -1, bottom = -1, f, l;
  for (int32_t y = c.top; y < c.bottom; ++y)
    if (rowSpan(mask + size_t(y) * w, c.left, c.right, &f, &l)) {
      if (top < 0) top = y;
      bottom = y;
    }
  if (top < 0) {
    // With nothing set inside the crop the rectangle is left inverted, left at crop.right and
    // right at crop.left, and the call still succeeds.
    setMaskRect(e, crop.right, crop.bottom, crop.left, crop.top);
    return 0;
  }
  int32_t minFirst = INT32_MAX, maxLast = INT32_MIN;
  fillPass(mask, w, c, top, bottom, 1, &minFirst, &maxLast);
  // The downward pass can widen a row only from rows above it, this one only from rows below. Both
  // feed the same bounds, so the rectangle covers the spans of either; the loop below then merges
  // the two maps.
  fillPass(scratch, w, c, bottom, top, -1, &minFirst, &maxLast);
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = c.left; x < c.right; ++x)
      if (scratch[size_t(y) * w + x] >= 128) mask[size_t(y) * w + x] = 255;
  setMaskRect(e, minFirst, top, maxLast, bottom);
  return 0;
}

MRESULT FOTREL_RemoveDiffmask(FOTREL_ENGINE* e, uint8_t* a, const uint8_t* b, FOTREL_RECT rect,
                              int32_t w, int32_t h) {
  if (!a || !b) return 2;
  // The regions are grown on a while it is being edited; the labels, not a, record which pixels
  // have been visited.
  return forEachRegion(e, a, w, h, rect, [&](uint32_t* labels, uint32_t tag, FOTREL_RECT box) {
    // The box without its last row and column, as an exclusive rectangle.
    if (FOTREL_MaskAndMask(box, b, labels, w, h, w, tag) <= 10)
      FOTREL_SetRegionGrowLabel(nullptr, a, w, h, w, 0, labels, tag, box.left, box.right,
                                box.top, box.bottom);
  });
}

MRESULT FOTREL_TagOtherDiffClip(FOTREL_ENGINE* e, const uint8_t* tagMap, uint8_t* mask,
                                FOTREL_RECT rect, int32_t w, int32_t h) {
  if (!tagMap || !mask) return 2;
  // Regions come from the tag map but are cleared in the mask, so the map being scanned does not
  // change.
  return forEachRegion(e, tagMap, w, h, rect, [&](uint32_t* labels, uint32_t tag, FOTREL_RECT box) {
    if (FOTREL_RegionInMask(mask, w, h, w, labels, tag, box.left, box.right, box.top,
                            box.bottom) > 0)
      FOTREL_RegionToZero(mask, w, h, w, labels, tag, box.left, box.right, box.top, box.bottom);
  });
}

MRESULT FOTREL_SetOutZero(MHandle, uint8_t* map, int32_t w, int32_t h, FOTREL_RECT r,
                          int32_t d) {
  if (!map) return 2;
  auto zeroRows = [&](int32_t y0, int32_t y1) {
    for (int32_t y = std::max(y0, 0); y < std::min(y1, h); ++y)
      std::memset(map + size_t(y) * w, 0, size_t(w));
  };
  if (r.top > d) zeroRows(0, r.top);
  if (r.bottom < h - d) zeroRows(r.bottom - d, h);
  for (int32_t y = std::max(r.top + d, 0); y < std::min(r.bottom - d, h); ++y) {
    uint8_t* row = map + size_t(y) * w;
    // A side is cleared only when it lies more than d from the map border, and then d columns into
    // the rectangle as well. With w = 100 and d = 4, left = 20 clears 0..23 and right = 90 clears
    // 86..99, while left = 3 clears nothing.
    if (r.left > d) fillRow(row, 0, r.left + d - 1, w, 0);
    if (r.right < w - d) fillRow(row, r.right - d, w - 1, w, 0);
  }
  return 0;
}

MRESULT FOTREL_GetRectOfMask(FOTREL_ENGINE* e, const uint8_t* map, int32_t w, int32_t h,
                             FOTREL_RECT rect) {
  if (!map) return 2;
  const FOTREL_RECT c = FOTREL_ClipRect(rect, w, h);
  // Starts inverted from the unclipped rectangle, so the first pixel found sets the bounds and a
  // scan that finds none is recognised below by left > right or top > bottom.
  int32_t top = rect.bottom, bottom = rect.top, left = rect.right, right = rect.left;
  for (int32_t y = c.top; y < c.bottom; ++y) {
    int32_t f, l;
    if (!rowSpan(map + size_t(y) * w, c.left, c.right, &f, &l)) continue;
    top = std::min(top, y);
    // Rows are visited in ascending order, so the latest one with a pixel is the bottom.
    bottom = y;
    left = std::min(left, f);
    right = std::max(right, l);
  }
  if (left > right || top > bottom) setMaskRect(e, w / 2, h / 2, w / 2, h / 2);
  else setMaskRect(e, left, top, right, bottom);
  return 0;
}
