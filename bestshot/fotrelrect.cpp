// Rectangle arithmetic and the face rectangles of one composition call.
#include <algorithm>
#include <cstdlib>

#include "bestshot/fotrelmask.h"

// Opposite edges get the same step, so the size stays as it was. Nothing is clipped here: a face
// box moved by a frame offset can end up with negative edges, which the callers cut off later.
void FOTREL_MoveRect(FOTREL_RECT* rect, int32_t dx, int32_t dy) {
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
}

// Takes the bounding box of both, without a special case for an empty input: a zero rectangle
// still pulls the result to the origin.
void FOTREL_Union(FOTREL_RECT* rect, const FOTREL_RECT* other) {
  rect->left = std::min(rect->left, other->left);
  rect->top = std::min(rect->top, other->top);
  rect->right = std::max(rect->right, other->right);
  rect->bottom = std::max(rect->bottom, other->bottom);
}

// Boxes that do not meet leave right < left or bottom < top. That inverted result is kept as it
// is; FOTREL_GetArea counts it as 0 and loops bounded by it do not run.
void FOTREL_Intersection(FOTREL_RECT* rect, const FOTREL_RECT* other) {
  rect->left = std::max(rect->left, other->left);
  rect->top = std::max(rect->top, other->top);
  rect->right = std::min(rect->right, other->right);
  rect->bottom = std::min(rect->bottom, other->bottom);
}

int32_t FOTREL_GetArea(const FOTREL_RECT* rect) {
  const int64_t w = int64_t(rect->right) - rect->left;
  const int64_t h = int64_t(rect->bottom) - rect->top;
  // Tested before multiplying, because two negative sides would give a positive area. Large areas
  // saturate: 50000 x 50000 yields INT32_MAX.
  if (w < 0 || h < 0) return 0;
  const int64_t a = w * h;
  return a > INT32_MAX ? INT32_MAX : int32_t(a);
}

// Division drops the remainder, so at ratio 4 a right edge of 1001 becomes 250. Only right and
// bottom are capped to the working size; a negative left or top stays negative for the caller to
// handle.
void FOTREL_ScaleRect(const FOTREL_ENGINE* engine, const FOTREL_RECT* src,
                      FOTREL_RECT* dst, int32_t ratio) {
  if (ratio <= 0) ratio = 1;
  dst->left = src->left / ratio;
  dst->top = src->top / ratio;
  dst->right = std::min(src->right / ratio, engine->workWidth);
  dst->bottom = std::min(src->bottom / ratio, engine->workHeight);
}

namespace {
int32_t scaleUpEdge(int32_t v, int32_t work, int32_t full, int32_t ratio) {
  // The last working edge maps to the true full-size edge, since the division lost a remainder:
  // with full 1003, work 250 and ratio 4, plain scaling would stop at 1000 and leave three columns
  // out.
  if (v == work) return full;
  return int32_t(std::min<int64_t>(int64_t(v) * ratio, full));
}
}  // namespace

void FOTREL_ScaleUpRect(const FOTREL_ENGINE* engine, FOTREL_RECT* dst,
                        const FOTREL_RECT* src, int32_t ratio) {
  dst->left = int32_t(int64_t(src->left) * ratio);
  dst->top = int32_t(int64_t(src->top) * ratio);
  dst->right = scaleUpEdge(src->right, engine->workWidth, engine->width, ratio);
  dst->bottom = scaleUpEdge(src->bottom, engine->workHeight, engine->height, ratio);
}

// Each side moves by d, so width and height lose 2 * d; a box narrower than that comes out
// inverted.
void FOTREL_ShrinkRect(FOTREL_RECT* rect, int32_t d) {
  rect->left += d;
  rect->top += d;
  rect->right -= d;
  rect->bottom -= d;
}

bool FOTREL_RectsCross(const FOTREL_RECT& a, const FOTREL_RECT& b) {
  int32_t out[4], c = 0;
  const int32_t ra[4] = {a.left, a.top, a.right, a.bottom};
  const int32_t rb[4] = {b.left, b.top, b.right, b.bottom};
  FOTREL_IsCrossed(out, ra, rb, 0, &c);
  return c != 0;
}

FOTREL_RECT FOTREL_ClipRect(FOTREL_RECT r, int32_t w, int32_t h) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w);
  r.bottom = std::min(r.bottom, h);
  return r;
}

// Compares doubled centre distances with summed sizes to get the overlap on the tighter axis,
// halved with rounding up and capped at a quarter of the shortest side. For x ranges 0..40 and
// 30..70 with both y ranges 0..40: dx2 = 60, sw = 80, so the overlap is 10.
int32_t FOTREL_RectOverlapDistance(FOTREL_RECT a, FOTREL_RECT b) {
  const int32_t cxa = (a.left + a.right + 1) >> 1, cya = (a.top + a.bottom + 1) >> 1;
  const int32_t cxb = (b.left + b.right + 1) >> 1, cyb = (b.top + b.bottom + 1) >> 1;
  const int32_t dx2 = 2 * std::abs(cxb - cxa), dy2 = 2 * std::abs(cyb - cya);
  const int32_t wa = a.right - a.left, ha = a.bottom - a.top;
  const int32_t wb = b.right - b.left, hb = b.bottom - b.top;
  const int32_t sw = wa + wb, sh = ha + hb;
  if (dx2 >= sw || dy2 >= sh) return 0;
  const int32_t o = (std::min(sh - dy2, sw - dx2) + 1) >> 1;
  const int32_t m = std::min(std::min(ha, wa), std::min(wb, hb));
  return m < 4 * o ? m / 4 : o;
}

namespace {
FOTREL_RECT faceRect(const FOTREL_ENGINE* e, int32_t frame, int32_t face) {
  const FOTREL_FACEINFO& f = e->faceLists->lists[frame].faces[face];
  return FOTREL_RECT{f.left, f.top, f.right, f.bottom};
}

// Where face i is shown now: its reference rectangle, or its rectangle in the
// frame it was composed from moved into reference coordinates.
FOTREL_RECT shownRect(const FOTREL_ENGINE* e, int32_t i, int32_t exclude) {
  const int32_t cf = e->composedFrame ? e->composedFrame[i] : -1;
  // The face being replaced (exclude) counts at its reference place, whatever was composed for it
  // before.
  if (cf < 0 || cf == e->refIndex || i == exclude) return faceRect(e, e->refIndex, i);
  FOTREL_RECT r = faceRect(e, cf, i);
  const FOTREL_BLOCKOFFSET* g = e->blockOffsets ? e->blockOffsets[cf] : nullptr;
  if (g) FOTREL_MoveRect(&r, g->globalX, g->globalY);
  return r;
}
}  // namespace

void FOTREL_GetAllFaceRect(const FOTREL_ENGINE* engine, int32_t offX, int32_t offY,
                           FOTREL_RECT* rects, int32_t frame, int32_t face) {
  // The far edges stop at width - 1 and height - 1, so the scaled box can end one pixel short of
  // the working size: width 1000 at ratio 4 gives at most 249.
  const FOTREL_RECT frameBox{0, 0, engine->width - 1, engine->height - 1};
  for (int32_t i = 0; i < engine->faceCount; ++i) {
    FOTREL_RECT a = shownRect(engine, i, face);
    FOTREL_RECT b = faceRect(engine, frame, i);
    FOTREL_MoveRect(&b, offX, offY);
    // Covers both where the face is shown now and where the new frame would put it. Union, clip
    // and scaling run in this order because offsets and face boxes are in full-size pixels.
    FOTREL_Union(&a, &b);
    FOTREL_Intersection(&a, &frameBox);
    FOTREL_ScaleRect(engine, &a, &rects[i], engine->ratio);
  }
}

void FOTREL_ShrinkAllFaceRect(const FOTREL_ENGINE* engine, FOTREL_RECT* rects,
                              int32_t face) {
  // A copy from before the loop: every crossing is measured against the unshrunk face, so the
  // order of the others does not matter, while the shrinks of rects[face] add up.
  const FOTREL_RECT f = rects[face];
  for (int32_t i = 0; i < engine->faceCount; ++i) {
    if (i == face) continue;
    int32_t out[4], crossed = 0;
    const int32_t a[4] = {f.left, f.top, f.right, f.bottom};
    const int32_t b[4] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    FOTREL_IsCrossed(out, a, b, 0, &crossed);
    if (!crossed) continue;
    // Both boxes give up half the overlap plus one. An overlap of 10 gives d = 6, so 0..40 and
    // 30..70 become 6..34 and 36..64, which no longer touch.
    const int32_t d = ((FOTREL_RectOverlapDistance(f, rects[i]) + 1) >> 1) + 1;
    FOTREL_ShrinkRect(&rects[face], d);
    FOTREL_ShrinkRect(&rects[i], d);
  }
}

// Tells whether the work mask has a non-zero pixel in the area covering the face's reference box
// and its composed box. A face still shown from the reference gives 0 without a scan.
int32_t FOTREL_IsIntersectFace(const FOTREL_ENGINE* engine, int32_t face) {
  const int32_t cf = engine->composedFrame ? engine->composedFrame[face] : -1;
  if (cf < 0 || cf == engine->refIndex || !engine->workMask) return 0;
  FOTREL_RECT r = faceRect(engine, engine->refIndex, face);
  FOTREL_RECT c = faceRect(engine, cf, face);
  const FOTREL_BLOCKOFFSET* g = engine->blockOffsets ? engine->blockOffsets[cf] : nullptr;
  if (g) FOTREL_MoveRect(&c, g->globalX, g->globalY);
  FOTREL_Union(&r, &c);
  FOTREL_RECT w;
  FOTREL_ScaleRect(engine, &r, &w, engine->ratio);
  // The moved box may start left of or above the map, and FOTREL_ScaleRect caps only the far
  // edges.
  const int32_t x0 = std::max(w.left, 0), y0 = std::max(w.top, 0);
  for (int32_t y = y0; y < w.bottom; ++y)
    for (int32_t x = x0; x < w.right; ++x)
      if (engine->workMask[y * engine->workWidth + x]) return 1;
  return 0;
}
