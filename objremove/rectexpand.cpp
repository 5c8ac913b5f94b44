/*
 * Works out how far a rect can grow within given bounds, from its gaps to the other rects of a
 * list. getExpandRect treats the growth as four quadrants; in each, searchQuadrant turns obstacles
 * into pairs of gaps, keeps the tightest through insertZigzag and proposes the pair with the
 * largest area. Each side then joins the proposals of its two quadrants. The other functions build
 * the list, limit the bounds, compare rects and ease a rect toward its target; nothing is kept
 * between calls.
 */
#include "objremove/rectexpand.h"

#include <cstdlib>

#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

// A gap to an obstacle, 0 once the obstacle overlaps by more than one unit.
inline int32_t gap(int32_t d) { return d < -1 ? 0 : d + 1; }

struct Extents {
  int32_t up, left, right, down;  // room to the bounds
};

// One quadrant: the staircase of (first, second) gaps and the best pair,
// (dimFirst + first[k + 1]) x (dimSecond + second[k]).
struct Quadrant {
  MRECT area;
  int32_t firstFull, secondFull, dimFirst, dimSecond;
  int32_t proposeFirst = 0, proposeSecond = 0;
};

// An obstacle at (a, b) means that growth beyond a in the first direction holds the second to b.
// The points (0,100), (30,40), (80,0) with both dimensions 10 offer 40 x 110 = 4400 and 90 x 50 =
// 4500, so 80 and 40 are proposed.
template <typename Gaps>
void searchQuadrant(Quadrant& q, const MRECT* list, int32_t count, int32_t index,
                    Gaps gaps) {
  int32_t first[ZELK_STAIR_CAPACITY], second[ZELK_STAIR_CAPACITY];
  first[0] = 0;
  second[0] = q.secondFull;
  int32_t n = insertZigzag(first, second, 1, q.firstFull, 0);
  for (int32_t j = 0; j < count; ++j) {
    if (j == index || !isRectCross(&list[j], &q.area)) continue;
    int32_t a = q.firstFull, b = q.secondFull;
    gaps(list[j], &a, &b);
    n = insertZigzag(first, second, n, a, b);
  }
  int64_t best = -1;
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int64_t p = static_cast<int64_t>(q.dimFirst + first[k + 1]) * (q.dimSecond + second[k]);
    if (p > best) {
      best = p;
      q.proposeFirst = first[k + 1];
      q.proposeSecond = second[k];
    }
  }
}

// The smaller value suits both quadrants that share a side, but 0 gives way to the other. A rect
// at the top bound has no room upward, so the seeds of its upper-left quadrant collapse into one
// point and propose nothing; left then comes from the lower-left quadrant alone.
inline int32_t smallerNonZero(int32_t a, int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return mini(a, b);
}

}  // namespace

// The caller owns the list and frees it through the same memory handle. Region sides are
// inclusive, hence + 1 for a source rect and + 6 for a reference rect with its margin of 5.
MRECT* createRectList(MHandle memory, const TRegionLabel* source,
                      const TRegionLabel* reference, int32_t ox, int32_t oy) {
  if (!source || !reference) return nullptr;
  const int32_t ns = source->regions ? maxi(source->count, 0) : 0;
  const int32_t nr = reference->regions ? maxi(reference->count, 0) : 0;
  if (ns + nr == 0) return nullptr;
  MRECT* list = static_cast<MRECT*>(MMemAlloc(memory, sizeof(MRECT) * (ns + nr)));
  if (!list) return nullptr;
  const int32_t stride = source->stride, height = source->sourceHeight;
  for (int32_t i = 0; i < nr; ++i) {
    const TRegion& g = reference->regions[i];
    list[i] = {maxi(g.left - 5, 0), maxi(g.top - 5, 0), mini(g.right + 6, stride),
               mini(g.bottom + 6, height)};
  }
  for (int32_t i = 0; i < ns; ++i) {
    const TRegion& g = source->regions[i];
    list[nr + i] = {maxi(ox + g.left, 0), maxi(oy + g.top, 0), mini(ox + g.right + 1, stride),
                    mini(oy + g.bottom + 1, height)};
  }
  return list;
}

// Compares doubled centre distances with the summed sizes. Non-empty rects cross once they share a
// pixel: 0..10 and 9..19 give 18 <= 18, while 0..10 and 10..20 only touch and give 20 > 18.
int32_t isRectCross(const MRECT* a, const MRECT* b) {
  if (!a || !b) return 0;
  const int64_t wa = a->right - a->left, wb = b->right - b->left;
  const int64_t ha = a->bottom - a->top, hb = b->bottom - b->top;
  const int64_t dx = static_cast<int64_t>(a->left) + a->right - b->left - b->right;
  const int64_t dy = static_cast<int64_t>(a->top) + a->bottom - b->top - b->bottom;
  return std::llabs(dx) <= std::llabs(wa + wb - 2) && std::llabs(dy) <= std::llabs(ha + hb - 2);
}

void initMaxRect(const MRECT* rect, int32_t width, int32_t height, float factor, MRECT* out) {
  if (!rect || !out) return;
  const int32_t gx = static_cast<int32_t>(factor * static_cast<float>(rect->right - rect->left));
  const int32_t gy = static_cast<int32_t>(factor * static_cast<float>(rect->bottom - rect->top));
  out->left = maxi(rect->left - gx, 0);
  out->top = maxi(rect->top - gy, 0);
  out->right = mini(rect->right + gx, width);
  out->bottom = mini(rect->bottom + gy, height);
}

// Starts with five times the rect's size on every side, then lets obstacles pull in the sides they
// lie beyond, one unit of overlap remaining. Later obstacles are tested against the shrunken
// result, so list order can matter.
void setMaxRect(const MRECT* list, int32_t count, int32_t index, int32_t width,
                int32_t height, MRECT* out) {
  if (!list || !out || index < 0 || index >= count) return;
  const MRECT& r = list[index];
  initMaxRect(&r, width, height, 5.0f, out);
  for (int32_t j = 0; j < count; ++j) {
    const MRECT& q = list[j];
    if (j == index || isRectCross(&q, &r) || !isRectCross(&q, out)) continue;
    if (q.right <= r.left && q.right - 1 > out->left) out->left = q.right - 1;
    if (q.left >= r.right && q.left < out->right - 1) out->right = q.left + 1;
    if (q.bottom <= r.top && q.bottom - 1 > out->top) out->top = q.bottom - 1;
    if (q.top >= r.bottom && q.top < out->bottom - 1) out->bottom = q.top + 1;
  }
}

// A point is refused when a stored one is no larger in both gaps, as that limit is already at
// least as tight; this also refuses duplicates. Otherwise the points it makes redundant are
// squeezed out in place before it is sorted in.
int32_t insertZigzag(int32_t* first, int32_t* second, int32_t count, int32_t a, int32_t b) {
  for (int32_t k = 0; k < count; ++k)
    if (a >= first[k] && b >= second[k]) return count;
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (first[k] >= a && second[k] >= b) continue;
    first[n] = first[k];
    second[n] = second[k];
    ++n;
  }
  int32_t at = n;
  while (at > 0 && first[at - 1] > a) {
    first[at] = first[at - 1];
    second[at] = second[at - 1];
    --at;
  }
  first[at] = a;
  second[at] = b;
  return n + 1;
}

void getExpandRect(MRECT* out, const MRECT* list, int32_t count, int32_t index,
                   const MRECT* bounds) {
  if (!out || !list || index < 0 || index >= count) return;
  const MRECT o = list[index];
  *out = o;
  // The rect stays unexpanded here. The count limit also keeps the fixed staircase arrays of
  // searchQuadrant from overflowing.
  if (count > ZELK_EXPAND_MAX_RECTS || !bounds) return;
  const int32_t l = o.left, t = o.top, r = o.right, b = o.bottom;
  const int32_t w = r - l, h = b - t;
  const Extents full = {t - bounds->top, l - bounds->left, bounds->right - r,
                        bounds->bottom - b};
  Quadrant ul{{bounds->left, bounds->top, r, b}, full.up, full.left, h, w};
  searchQuadrant(ul, list, count, index, [&](const MRECT& q, int32_t* a, int32_t* c) {
    // An obstacle straight above with 7 units between gives (8, 0): it caps upward growth at 8 and
    // leaves the left free. One that sticks out neither left nor up keeps the full gaps, which
    // insertZigzag refuses.
    if (q.left < l || q.top < t) {
      *a = gap(t - q.bottom);
      *c = gap(l - q.right);
    }
  });
  Quadrant ur{{l, bounds->top, bounds->right, b}, full.right, full.up, w, h};
  searchQuadrant(ur, list, count, index, [&](const MRECT& q, int32_t* a, int32_t* c) {
    if (q.right > r || q.top < t) {
      *a = gap(q.left - r);
      *c = gap(t - q.bottom);
    }
  });
  Quadrant dl{{bounds->left, t, r, bounds->bottom}, full.left, full.down, w, h};
  searchQuadrant(dl, list, count, index, [&](const MRECT& q, int32_t* a, int32_t* c) {
    if (q.left < l || q.bottom > b) {
      *a = gap(l - q.right);
      *c = gap(q.top - b);
    }
  });
  Quadrant dr{{l, t, bounds->right, bounds->bottom}, full.down, full.right, h, w};
  searchQuadrant(dr, list, count, index, [&](const MRECT& q, int32_t* a, int32_t* c) {
    if (q.right > r || q.bottom > b) {
      *a = gap(q.top - b);
      *c = gap(q.left - r);
    }
  });
  const int32_t left = smallerNonZero(ul.proposeSecond, dl.proposeFirst);
  const int32_t up = smallerNonZero(ul.proposeFirst, ur.proposeSecond);
  const int32_t right = smallerNonZero(ur.proposeFirst, dr.proposeSecond);
  const int32_t down = smallerNonZero(dl.proposeSecond, dr.proposeFirst);
  *out = {l - left, t - up, r + right, b + down};
}

// One call covers only a fraction of the distance, truncated to whole units: 10 toward 20 at
// factor 0.5 gives 15. The last unit is snapped, since a factor below 1 would truncate that step
// to 0 and never arrive.
void setFitRect(const MRECT* e, float factor, MRECT* g) {
  if (!e || !g) return;
  auto move = [&](int32_t& side, int32_t target) {
    side += static_cast<int32_t>(static_cast<float>(target - side) * factor);
    if (std::abs(target - side) <= 1) side = target;
  };
  move(g->left, e->left);
  move(g->top, e->top);
  move(g->right, e->right);
  move(g->bottom, e->bottom);
}

// Sets one bit per axis, 1 to 16 for x and 32 to 512 for y, in the order apart, one shared unit,
// partial overlap, nested with a common edge, strictly nested. Spans 0..10 and 5..15 have doubled
// centre distance 10, between diff 0 and sum 18, so x yields 4.
int32_t getRectRelation(const MRECT* a, const MRECT* b) {
  if (!a || !b) return 0;
  auto axis = [](int64_t s1, int64_t s2, int64_t dc, int32_t apart) {
    const int64_t sum = std::llabs(s1 + s2 - 2), diff = std::llabs(s1 - s2);
    dc = std::llabs(dc);
    if (sum < dc) return apart;
    if (sum == dc) return apart * 2;
    if (diff < dc) return apart * 4;
    if (diff == dc) return apart * 8;
    return apart * 16;
  };
  const int64_t dcx = static_cast<int64_t>(a->left) + a->right - b->left - b->right;
  const int64_t dcy = static_cast<int64_t>(a->top) + a->bottom - b->top - b->bottom;
  return axis(a->bottom - a->top, b->bottom - b->top, dcy, 32) |
         axis(a->right - a->left, b->right - b->left, dcx, 1);
}
