// Face region separation: head rectangles, nearest face of a region, and the
// two passes that sort a difference map by person.
#include "bestshot/fotrelsep.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelregion.h"
#include "imaging/morphology.h"

namespace {
// Label 0 marks a pixel no region has reached and 1 a seed already handled, so region tags start
// at 2 to stay distinct from both.
constexpr int32_t kFirstTag = 2;
// Start value for the nearest-face search. A face at this distance or farther is not picked, which
// can leave the index at -1.
constexpr int32_t kUnreached = 0x10000;

// Orientation is read from list 0, whichever frame the rectangles came from. engineOk checks that
// list 0 has an entry for each face.
int32_t orientOf(const FOTREL_ENGINE* e, int32_t face) {
  return e->faceLists->lists[0].faces[face].orient;
}

bool engineOk(const FOTREL_ENGINE* e, const FOTREL_RECT* rects, int32_t face) {
  return e && rects && e->faceLists && e->faceLists->lists && face >= 0 &&
         face < e->faceCount && e->faceLists->lists[0].faces &&
         e->faceLists->lists[0].count >= e->faceCount;
}

// One grown region: tag, inclusive box and pixel count.
struct Region {
  uint32_t tag;
  FOTREL_RECT box;  // inclusive
  int32_t n;
};

// Labels of one scan over a W x H map: regions grown from unlabelled seeds,
// each seed marked 1 once its region is handled.
struct Scan {
  MHandle pool;
  FOTREL_MEMBLOCK* scratch;
  uint8_t* mask;
  int32_t w, h;
  uint32_t* labels;
  uint32_t tag = kFirstTag;

  // Grows the region at the seed under the current tag. The tag moves on only in done(), so each
  // grow must be followed by done() before the next one. Callers use r only when the result is 0.
  MRESULT grow(int32_t x, int32_t y, Region* r) {
    r->tag = tag;
    int32_t x0, x1, y0, y1;
    const MRESULT rc = FOTREL_SegRegionGrowLabel(pool, scratch, mask, w, h, w, labels, tag,
                                                 x, y, 8, 1, &x0, &x1, &y0, &y1, 0, &r->n);
    r->box = FOTREL_RECT{x0, y0, x1, y1};
    return rc;
  }
  void set(const Region& r, uint8_t v) { setCols(r, r.box.left, r.box.right, v); }
  // Columns are inclusive at both ends and clamped to the map; the rows come from the region's own
  // box. Pixels are addressed through r.tag, so this must run while the region still carries its
  // tag.
  void setCols(const Region& r, int32_t x0, int32_t x1, uint8_t v) {
    FOTREL_SetRegionGrowLabel(nullptr, mask, w, h, w, v, labels, r.tag, std::max(x0, 0),
                              std::min(x1, w - 1), r.box.top, r.box.bottom);
  }
  void untagCols(const Region& r, int32_t x0, int32_t x1) {
    FOTREL_SetRegionGrowLabelTag(nullptr, mask, w, h, w, labels, r.tag, std::max(x0, 0),
                                 std::min(x1, w - 1), r.box.top, r.box.bottom);
  }
  // Call this last for a region: it replaces the seed's tag with 1, so later lookups by tag would
  // miss that pixel. The non-zero label also keeps the scan from seeding there again.
  void done(int32_t x, int32_t y) {
    labels[size_t(y) * w + x] = 1;
    ++tag;
  }
};
}  // namespace

// Margins follow the shorter face side: a half along the face's up-down axis and a quarter across
// it. For orient 1 and face {100, 100, 180, 200}, m = 80, so head is {80, 60, 200, 240} and hair
// is the same box cut at the face bottom, {80, 60, 200, 200}. Nothing is clipped here, so
// coordinates may be negative or lie past the map.
void FOTREL_HeadRects(FOTREL_RECT f, int32_t orient, FOTREL_RECT* head, FOTREL_RECT* hair) {
  const int32_t m = std::min(f.right - f.left, f.bottom - f.top);
  const int32_t m2 = m / 2, m4 = m / 4;
  if (orient == 1 || orient == 4) {
    *head = {f.left - m4, f.top - m2, f.right + m4, f.bottom + m2};
    *hair = orient == 1 ? FOTREL_RECT{f.left - m4, f.top - m2, f.right + m4, f.bottom}
                        : FOTREL_RECT{f.left - m4, f.top, f.right + m4, f.bottom + m2};
  } else {
    *head = {f.left - m2, f.top - m4, f.right + m2, f.bottom + m4};
    *hair = orient == 2 ? FOTREL_RECT{f.left, f.top - m4, f.right + m2, f.bottom + m4}
                        : FOTREL_RECT{f.left - m2, f.top - m4, f.right, f.bottom + m4};
  }
}

// Compares centre distances with half the summed sizes, so boxes that overlap or just touch give
// 0. A gap across the face's up-down axis counts double, which favours regions above or below a
// face over those beside it. For {0, 0, 10, 10} and {20, 0, 30, 10}, dx = 20 and sw = 20 give xgap
// 10: the distance is 20 for orient 1 or 4 and 10 otherwise.
int32_t FOTREL_RectDistance(FOTREL_RECT a, FOTREL_RECT b, int32_t orient) {
  const int32_t dx = std::abs(((b.left + b.right + 1) >> 1) - ((a.left + a.right + 1) >> 1));
  const int32_t dy = std::abs(((b.top + b.bottom + 1) >> 1) - ((a.top + a.bottom + 1) >> 1));
  const int32_t sw = (a.right - a.left) + (b.right - b.left);
  const int32_t sh = (a.bottom - a.top) + (b.bottom - b.top);
  if (2 * dx < sw && 2 * dy < sh) return 0;
  const int32_t xgap = 2 * dx > sw ? dx - ((sw + 1) >> 1) : 0;
  const int32_t ygap = 2 * dy > sh ? dy - ((sh + 1) >> 1) : 0;
  return (orient == 1 || orient == 4) ? ygap + 2 * xgap : xgap + 2 * ygap;
}

// The box has to clear the head's centre line completely. One that reaches the line gives 0, and
// so does an orient outside 1 to 4.
int32_t FOTREL_MaskIsUponHead(const FOTREL_RECT* box, const FOTREL_RECT* head,
                              int32_t orient) {
  const int32_t cx = (head->left + head->right) / 2, cy = (head->top + head->bottom) / 2;
  switch (orient) {
    case 1: return box->bottom < cy;
    case 4: return box->top > cy;
    case 2: return box->right < cx;
    case 3: return box->left > cx;
    default: return 0;
  }
}

// Two intervals overlap when their joint extent is shorter than the sum of their lengths. With
// tolerance 0, touching is not enough: 0..10 and 10..20 give 20 < 20, so 0, while tolerance 1
// gives 1. Axis 0 compares columns, any other value rows. The 64-bit sums keep extreme coordinates
// from overflowing.
void FOTREL_IsCrossedDirect(FOTREL_RECT a, FOTREL_RECT b, int32_t tolerance, int32_t axis,
                            int32_t* crossedOut) {
  const int64_t lo = axis == 0 ? std::min(a.left, b.left) : std::min(a.top, b.top);
  const int64_t hi = axis == 0 ? std::max(a.right, b.right) : std::max(a.bottom, b.bottom);
  const int64_t span = axis == 0
                           ? int64_t(a.right) - a.left + (int64_t(b.right) - b.left)
                           : int64_t(a.bottom) - a.top + (int64_t(b.bottom) - b.top);
  *crossedOut = hi - lo < span + tolerance ? 1 : 0;
}

// Short form for a label map whose rows are stride wide and which has workHeight rows.
MRESULT FOTREL_NearestFaceIndex(const FOTREL_ENGINE* engine, FOTREL_RECT box,
                                const FOTREL_RECT* rects, const uint32_t* label,
                                int32_t stride, uint32_t tag, int32_t* nearest,
                                int32_t* touch, int32_t face) {
  return FOTREL_NearestFaceIndex(engine, box, rects, label, stride, engine->workHeight, stride,
                                 tag, nearest, touch, face);
}

MRESULT FOTREL_NearestFaceIndex(const FOTREL_ENGINE* engine, FOTREL_RECT box,
                                const FOTREL_RECT* rects, const uint32_t* label,
                                int32_t width, int32_t height, int32_t stride, uint32_t tag,
                                int32_t* nearest, int32_t* touch, int32_t face) {
  int32_t best = kUnreached, closest = -1, own = 0, otherMax = 0, otherFace = -1;
  *touch = 0;
  for (int32_t i = 0; i < engine->faceCount; ++i) {
    const int32_t d = FOTREL_RectDistance(rects[i], box, orientOf(engine, i));
    // The strict comparison lets the lowest index win a tie.
    if (d < best) {
      best = d;
      closest = i;
    }
    // Only faces at distance 0 can hold pixels of the region, so the others skip the count.
    if (d != 0) continue;
    const int32_t c = FOTREL_AndMask(rects[i], label, width, height, stride, tag);
    if (c > 0) ++*touch;
    // The face being processed wins over other faces at distance 0, whatever their index. Later
    // faces cannot displace it, because best is then already 0.
    if (i == face) {
      closest = face;
      own = c;
    } else if (c > otherMax) {
      otherMax = c;
      otherFace = i;
    }
  }
  *nearest = (otherMax > 0 && own == 0) ? otherFace : closest;
  return 0;
}

MRESULT FOTREL_IsIntersectOthers(MHandle pool, FOTREL_MEMBLOCK* scratch,
                                 const uint8_t* mask, int32_t width, int32_t height,
                                 int32_t stride, const uint32_t* label, uint32_t tag,
                                 FOTREL_RECT box, FOTREL_RECT head, int32_t margin,
                                 int32_t* result, int32_t mode) {
  *result = 0;
  if (!mask || !label || margin < 0) return 2;
  // The window is the region's box widened by margin, and near covers just this window, so its
  // indices are relative to g.left and g.top.
  const FOTREL_RECT g = FOTREL_ClipRect({box.left - margin, box.top - margin, box.right + margin,
                                box.bottom + margin}, width, height);
  const int32_t bw = g.right - g.left, bh = g.bottom - g.top;
  if (bw <= 0 || bh <= 0) return 0;
  FotrelBorrow room(pool, scratch);
  uint8_t* near = room.take<uint8_t>(uint32_t(bw) * uint32_t(bh));
  if (!near) return 4;
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x)
      near[y * bw + x] = label[size_t(g.top + y) * stride + g.left + x] == tag ? 255 : 0;
  const MRESULT rc = FOTREL_BoxBlur(pool, scratch, near, bw, bh, margin, 0);
  if (rc) return rc;
  FOTREL_RECT area = g;
  // Mode 1 looks only inside the head. The area must stay within g, or the index into near would
  // leave the buffer.
  if (mode == 1) FOTREL_Intersection(&area, &head);
  int32_t count = 0;
  for (int32_t y = area.top; y < area.bottom; ++y)
    for (int32_t x = area.left; x < area.right; ++x) {
      const uint32_t l = label[size_t(y) * stride + x];
      // In mode 1 label 0 is passed over, so only regions the scan has already grown can count as
      // others, and the answer depends on scan order. Other modes also consider unlabelled pixels.
      if (l == tag || (mode == 1 && l == 0)) continue;
      if (near[(y - g.top) * bw + (x - g.left)] == 255 && mask[size_t(y) * stride + x] == 255)
        ++count;
    }
  *result = count > 0;
  return 0;
}

namespace {
// Decides the fate of each grown region for one face and collects the extents. With apply false it
// leaves the mask values alone and only gathers the boxes and accept.
struct OutsidePass {
  FOTREL_ENGINE* e;
  const FOTREL_RECT* rects;
  Scan& scan;
  FOTREL_RECT face, head, hair;
  int32_t faceIndex, orient, shape, m;
  bool apply;
  // boxA encloses the regions joined to the hair area, directly or through a neighbouring region;
  // boxB encloses regions off the head that are left in place. Only boxA is later held against the
  // limits set by other faces.
  FOTREL_RECT boxA, boxB;
  int32_t accept = 1;

  MRESULT region(const Region& r) {
    const FOTREL_RECT& b = r.box;
    // Regions under 20 pixels, and those lying strictly between the face's left and right edges,
    // are erased instead of being marked as another person's.
    const uint8_t v = (r.n >= 20 && !(face.left < b.left && b.right < face.right))
                          ? FOTREL_MASK_OTHER : 0;
    int32_t nearest = -1, touch = 0;
    FOTREL_NearestFaceIndex(e, b, rects, scan.labels, scan.w, scan.h, scan.w, r.tag, &nearest,
                            &touch, faceIndex);
    // A region nearer to another face adds to neither box and returns before the touch test, so it
    // cannot refuse the face.
    if (nearest != faceIndex) {
      if (apply) scan.set(r, v);
      return 0;
    }
    if (FOTREL_RectsCross(b, head)) {
      int32_t joined = FOTREL_RectsCross(b, hair) ? 1 : 0;
      if (!joined) {
        // A region on the head but off the hair still counts as joined if another grown region is
        // found near it inside the head, with a margin of 12.
        const MRESULT rc = FOTREL_IsIntersectOthers(e->pool, scan.scratch, scan.mask, scan.w,
                                                    scan.h, scan.w, scan.labels, r.tag, b,
                                                    head, 12, &joined, 1);
        if (rc) return rc;
      }
      if (joined) FOTREL_GrowBox(&boxA, b);
      else if (apply) scan.set(r, FOTREL_MASK_KEPT);
    } else {
      uint8_t u = r.n < 100 ? 0 : FOTREL_MASK_KEPT;
      // Beyond the head's centre line a region is cleared even when it has 100 pixels or more.
      if (FOTREL_MaskIsUponHead(&b, &head, orient)) u = 0;
      const int32_t extent = (orient == 1 || orient == 4) ? b.bottom - b.top : b.right - b.left;
      // For an elongated face, a region longer than the face's short side along the up-down axis
      // is left in place. The !apply test sends every off-head region here during a trial run,
      // which keeps the set below from writing.
      if ((shape != 0 && extent > m) || !apply) FOTREL_GrowBox(&boxB, b);
      else scan.set(r, u);
    }
    // A region with pixels in two or more faces cannot be assigned to one person, so the face is
    // refused.
    if (touch >= 2) accept = 0;
    return 0;
  }
};
}  // namespace

MRESULT FOTREL_RemoveFaceOutsideMask(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* scratch,
                                     uint8_t* mask, int32_t width, int32_t height,
                                     int32_t face, FOTREL_RECT crop,
                                     const FOTREL_RECT* rects, MPOINT, int32_t apply,
                                     int32_t* accept) {
  if (!mask) return 2;
  if (!engineOk(engine, rects, face) || width <= 0 || height <= 0 ||
      width > engine->workWidth || height > engine->workHeight)
    return 2;
  const FOTREL_RECT c = FOTREL_ClipRect(crop, width, height);
  const FOTREL_RECT f = rects[face];
  const int32_t w = f.right - f.left, h = f.bottom - f.top;
  FotrelBorrow room(engine->pool, scratch);
  uint32_t* labels = room.take<uint32_t>(uint32_t(width) * uint32_t(height));
  if (!labels) return 4;
  // The scan takes label 0 as not yet reached, so the borrowed block has to start cleared.
  std::memset(labels, 0, size_t(width) * height * 4u);
  Scan scan{engine->pool, scratch, mask, width, height, labels};
  // shape is 1 when the face is wider than 3:2, 2 when taller than 2:3 and 0 between: 90 x 50
  // gives 1, as 180 > 150, while 60 x 50 gives 0. Both boxes start inside out, with the crop's far
  // corner first, so the first region added sets them.
  OutsidePass pass{engine, rects, scan, f, {}, {}, face, orientOf(engine, face),
                   2 * w > 3 * h ? 1 : (2 * h > 3 * w ? 2 : 0), std::min(w, h), apply == 1,
                   {c.right, c.bottom, c.left, c.top}, {c.right, c.bottom, c.left, c.top}};
  // Must come before the scan, since the head and hair rectangles are still empty and region()
  // reads them.
  FOTREL_HeadRects(f, pass.orient, &pass.head, &pass.hair);
  for (int32_t y = c.top; y < c.bottom; ++y)
    for (int32_t x = c.left; x < c.right; ++x) {
      // Seeds come only from the crop, but growing works on the whole map, so a region's box can
      // reach past the crop.
      if (!mask[size_t(y) * width + x] || labels[size_t(y) * width + x]) continue;
      Region r;
      MRESULT rc = scan.grow(x, y, &r);
      if (!rc) rc = pass.region(r);
      // An error leaves the engine's mask box and *accept as they were.
      if (rc) return rc;
      scan.done(x, y);
    }
  // Each neighbour sharing columns or rows with the face moves one limit to its own far edge. With
  // the face bottom at 100 and a neighbour below at 120..180, the bottom limit becomes 180: a
  // region may reach over that neighbour but not past it.
  FOTREL_RECT lim{0, 0, width, height};
  for (int32_t j = 0; j < engine->faceCount; ++j) {
    if (j == face) continue;
    const FOTREL_RECT& o = rects[j];
    int32_t cols = 0, rows = 0;
    FOTREL_IsCrossedDirect(f, o, 0, 0, &cols);
    FOTREL_IsCrossedDirect(f, o, 0, 1, &rows);
    if (cols && f.bottom < o.top) lim.bottom = std::min(lim.bottom, o.bottom);
    if (cols && f.top > o.bottom) lim.top = std::max(lim.top, o.top);
    if (rows && f.right < o.left) lim.right = std::min(lim.right, o.right);
    if (rows && f.left > o.right) lim.left = std::max(lim.left, o.left);
  }
  const FOTREL_RECT& a = pass.boxA;
  if (a.left < lim.left || a.right > lim.right || a.top < lim.top || a.bottom > lim.bottom)
    pass.accept = 0;
  FOTREL_RECT all = pass.boxA;
  FOTREL_GrowBox(&all, pass.boxB);
  // Still inside out means no region was added to either box, and the face rectangle stands in.
  if (all.left > all.right || all.top > all.bottom) all = f;
  engine->maskLeft = all.left;
  engine->maskTop = all.top;
  engine->maskRight = all.right;
  engine->maskBottom = all.bottom;
  if (accept) *accept = pass.accept;
  return 0;
}

namespace {
// The other-face pass for one neighbour j: regions seeded inside
// j's box are dropped, or cut at the middle line between the two faces.
MRESULT cutNeighbour(Scan& scan, const FOTREL_RECT& f, const FOTREL_RECT& o, int32_t* other) {
  const FOTREL_RECT oc = FOTREL_ClipRect(o, scan.w, scan.h);
  const FOTREL_RECT fc = FOTREL_ClipRect(f, scan.w, scan.h);
  // Halfway between the facing edges. With f.right = 100 and o.left = 140, midRight is 120. Each
  // value is used only when the neighbour lies on that side with a gap of more than 8.
  const int32_t midLeft = (f.left + o.right + 1) >> 1, midRight = (f.right + o.left + 1) >> 1;
  for (int32_t y = oc.top; y < oc.bottom; ++y)
    for (int32_t x = oc.left; x < oc.right; ++x) {
      // Mask values 0 and 1 are background here and cannot seed a region.
      if (scan.mask[size_t(y) * scan.w + x] <= 1 || scan.labels[size_t(y) * scan.w + x])
        continue;
      Region r;
      const MRESULT rc = scan.grow(x, y, &r);
      if (rc) return rc;
      const uint8_t v = r.n >= 20 ? FOTREL_MASK_OTHER : 0;
      const int32_t inFace = FOTREL_AndMask(fc, scan.labels, scan.w, scan.h, scan.w, r.tag);
      const int32_t inOther = FOTREL_AndMask(oc, scan.labels, scan.w, scan.h, scan.w, r.tag);
      // A region is shared, and so cut, when it has more than 14 pixels in the face and fewer than
      // four times as many in the neighbour. With 20 in the face, 79 in the neighbour still cuts,
      // while 80 drops the whole region. A shared region between faces 8 or fewer columns apart
      // keeps its values.
      if (FOTREL_RectsCross(r.box, f) && inFace > 14 && inOther < 4 * inFace) {
        if (f.right + 8 < o.left) {
          scan.setCols(r, midRight, r.box.right, v);
          scan.untagCols(r, r.box.left, midRight);
        } else if (o.right < f.left - 8) {
          scan.setCols(r, r.box.left, midLeft, v);
          scan.untagCols(r, midLeft, r.box.right);
        }
      } else {
        scan.set(r, v);
      }
      // Raised when the region spans more than a third of the map height: at height 480, 161 rows
      // set it and 160 do not. The flag is never cleared here, so the caller must initialise it.
      if (scan.h < 3 * (r.box.bottom - r.box.top)) *other = 1;
      scan.done(x, y);
    }
  return 0;
}

// Beyond the middle lines, regions that stay off the face and reach
// past the limits are dropped.
MRESULT dropBeyond(Scan& scan, const FOTREL_RECT& c, const FOTREL_RECT& f, int32_t leftMid,
                   int32_t rightMid, int32_t leftLim, int32_t rightLim) {
  // Half-open column ranges left of leftMid and right of rightMid. Without a neighbour on a side,
  // leftMid is 0 or rightMid the map width, and that range is empty.
  const int32_t spans[2][2] = {{c.left, std::max(leftMid, c.left)},
                               {std::min(c.right, rightMid), c.right}};
  for (int32_t y = c.top; y < c.bottom; ++y)
    for (int32_t s = 0; s < 2; ++s)
      for (int32_t x = std::max(spans[s][0], 0); x < std::min(spans[s][1], scan.w); ++x) {
        if (scan.mask[size_t(y) * scan.w + x] <= 1 || scan.labels[size_t(y) * scan.w + x])
          continue;
        Region r;
        const MRESULT rc = scan.grow(x, y, &r);
        if (rc) return rc;
        const FOTREL_RECT& b = r.box;
        // To be dropped, a region must miss the face box, lie on the scanned side and pass the far
        // edge of the neighbour there. Others keep their values but stay labelled, so they are not
        // grown twice.
        const bool drop = !FOTREL_RectsCross(b, f) && (s == 0 ? (b.right < f.right && b.left < leftLim)
                                                    : (b.left > f.left && b.right > rightLim));
        if (drop) scan.set(r, r.n >= 20 ? FOTREL_MASK_OTHER : 0);
        scan.done(x, y);
      }
  return 0;
}
}  // namespace

MRESULT FOTREL_RemoveOtherFaceMask(FOTREL_ENGINE* engine, FOTREL_RECT crop,
                                   const FOTREL_RECT* rects, uint8_t* mask, int32_t width,
                                   int32_t height, MPOINT, int32_t face, int32_t* other,
                                   int32_t limits[4]) {
  if (!mask) return 2;
  if (!engineOk(engine, rects, face) || !other || !limits || width <= 0 || height <= 0)
    return 2;
  ZELKErode_RUQ(mask, width, width, height);
  FotrelBorrow room(engine->pool, nullptr);
  uint32_t* labels = room.take<uint32_t>(uint32_t(width) * uint32_t(height));
  if (!labels) return 4;
  std::memset(labels, 0, size_t(width) * height * 4u);
  Scan scan{engine->pool, nullptr, mask, width, height, labels};
  const FOTREL_RECT f = rects[face];
  // These start values also mean that no neighbour was found on that side, which the middle lines
  // below test for.
  int32_t leftLim = 0, rightLim = width;
  for (int32_t j = 0; j < engine->faceCount; ++j) {
    if (j == face) continue;
    const FOTREL_RECT& o = rects[j];
    if (f.right < o.left) rightLim = std::min(rightLim, o.right);
    if (f.left > o.right) leftLim = std::max(leftLim, o.left);
    // A neighbour without height has no area to scan, but its left and right edges have already
    // moved the limits.
    if (o.top >= o.bottom) continue;
    // Labels are shared between neighbours, so a pixel still labelled from one neighbour's pass
    // does not seed again for the next.
    const MRESULT rc = cutNeighbour(scan, f, o, other);
    if (rc) return rc;
  }
  // Measured to the neighbour's far edge, unlike the line in cutNeighbour. With the face ending at
  // 100 and a neighbour at 140..200, this gives 150 where cutNeighbour uses 120.
  const int32_t rightMid = rightLim != width ? (f.right + 1 + rightLim) >> 1 : width;
  const int32_t leftMid = leftLim != 0 ? (f.left + 1 + leftLim) >> 1 : 0;
  // Only the left and right entries are written; limits[1] and limits[3] stay as the caller left
  // them.
  limits[0] = leftLim;
  limits[2] = rightLim;
  // The second pass has to grow regions afresh from the changed mask; old labels would block its
  // seeds.
  std::memset(labels, 0, size_t(width) * height * 4u);
  scan.tag = kFirstTag;
  return dropBeyond(scan, FOTREL_ClipRect(crop, width, height), f, leftMid, rightMid, leftLim,
                    rightLim);
}

MRESULT FOTREL_IsFaceCanReplaced(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* scratch,
                                 const uint8_t* changeMap, int32_t width, int32_t height,
                                 int32_t face, int32_t frame) {
  if (!engine || !changeMap || !engine->faceLists || !engine->replaceRects ||
      !engine->canReplace || face < 0 || face >= engine->faceCount || frame < 0 ||
      frame >= engine->faceLists->count || engine->faceCount <= 0)
    return 2;
  const FOTREL_FACELIST& own = engine->faceLists->lists[frame];
  const FOTREL_FACELIST& ref = engine->faceLists->lists[engine->refIndex];
  if (!own.faces || !ref.faces || own.count < engine->faceCount || ref.count < engine->faceCount)
    return 2;
  // Four values per face, faceCount faces per frame: with 3 faces, frame 2 and face 1 start at (6
  // + 1) * 4 = 28. canReplace uses the same order with one entry per face, here index 7.
  const int32_t* rr = engine->replaceRects + (size_t(frame) * engine->faceCount + face) * 4;
  const FOTREL_RECT full{rr[0], rr[1], rr[2], rr[3]};
  FOTREL_RECT crop;
  FOTREL_ScaleRect(engine, &full, &crop, engine->ratio);
  // Without block offsets for the frame, the global shift is taken as zero.
  const FOTREL_BLOCKOFFSET* g = engine->blockOffsets ? engine->blockOffsets[frame] : nullptr;
  const MPOINT off{g ? g->globalX : 0, g ? g->globalY : 0};
  FotrelBorrow room(engine->pool, scratch);
  FOTREL_RECT* rects = room.take<FOTREL_RECT>(uint32_t(engine->faceCount));
  if (!rects) return 4;
  FOTREL_GetAllFaceRect(engine, off.x, off.y, rects, frame, face);
  // The trial run also overwrites the engine's maskLeft, maskTop, maskRight and maskBottom, so a
  // caller needing the earlier box must save it first.
  int32_t accept = 0;
  // apply = 0 reads the map only.
  const MRESULT rc = FOTREL_RemoveFaceOutsideMask(engine, scratch, const_cast<uint8_t*>(changeMap),
                                                  width, height, face, crop, rects, off, 0,
                                                  &accept);
  if (rc) return rc;
  // A face turned differently from the reference frame's is refused whatever the map says.
  if (ref.faces[face].orient != own.faces[face].orient) accept = 0;
  // Reached only on success; after an error the entry keeps its earlier value.
  engine->canReplace[size_t(frame) * engine->faceCount + face] = accept;
  return 0;
}
