/*
 * Does integer arithmetic on points and half-open rectangles held in caller-owned records. The
 * editing functions change the record in place and return the same pointer, so calls can be
 * nested. Offsets, inflation and sizes share two wrapping helpers, while intersection and union
 * build a local rectangle and pass it to one helper that stores it or zeroes the result. No state
 * is kept between calls.
 */
#include <algorithm>

#include "platform/nuvk.h"

namespace {

// Coordinates wrap like the 32-bit values of the records instead of
// overflowing.
int32_t s_Add(int32_t a, int32_t b) {
  // Unsigned arithmetic avoids undefined signed overflow: 2147483647 + 1 becomes -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t s_Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

bool s_Empty(const MRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

MBool s_Finish(MRECT* result, const MRECT& r) {
  if (s_Empty(r)) {
    *result = MRECT{0, 0, 0, 0};
    return MFalse;
  }
  *result = r;
  return MTrue;
}

}  // namespace

MPOINT* NUVK_PointSet(MPOINT* pt, int32_t x, int32_t y) {
  if (pt) *pt = MPOINT{x, y};
  return pt;
}

MPOINT* NUVK_PointOffset(MPOINT* pt, int32_t dx, int32_t dy) {
  if (pt) *pt = MPOINT{s_Add(pt->x, dx), s_Add(pt->y, dy)};
  return pt;
}

MBool NUVK_PointIsEqual(const MPOINT* pt, int32_t x, int32_t y) {
  return pt && pt->x == x && pt->y == y ? MTrue : MFalse;
}

MRECT* NUVK_SetRect(MRECT* rc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (rc) *rc = MRECT{left, top, right, bottom};
  return rc;
}

MRECT* NUVK_SetRectEmpty(MRECT* rc) { return NUVK_SetRect(rc, 0, 0, 0, 0); }

MRECT* NUVK_OffsetRect(MRECT* rc, int32_t dx, int32_t dy) {
  if (rc) *rc = MRECT{s_Add(rc->left, dx), s_Add(rc->top, dy), s_Add(rc->right, dx), s_Add(rc->bottom, dy)};
  return rc;
}

MRECT* NUVK_InflateRect(MRECT* rc, int32_t dl, int32_t dt, int32_t dr, int32_t db) {
  if (rc) *rc = MRECT{s_Sub(rc->left, dl), s_Sub(rc->top, dt), s_Add(rc->right, dr), s_Add(rc->bottom, db)};
  return rc;
}

MRECT* NUVK_NormalizeRect(MRECT* rc) {
  if (!rc) return nullptr;
  if (rc->left > rc->right) std::swap(rc->left, rc->right);
  if (rc->top > rc->bottom) std::swap(rc->top, rc->bottom);
  return rc;
}

// Left and top are inside, right and bottom are not, so a point on the shared edge of two adjacent
// rectangles belongs to only one of them.
MBool NUVK_PtInRect(const MRECT* rc, int32_t x, int32_t y) {
  return rc && rc->left <= x && x < rc->right && rc->top <= y && y < rc->bottom ? MTrue : MFalse;
}

MBool NUVK_IsRectEmpty(const MRECT* rc) { return !rc || s_Empty(*rc) ? MTrue : MFalse; }

// Stricter than empty: {5, 5, 5, 5} is empty but not null.
MBool NUVK_IsRectNull(const MRECT* rc) {
  return rc && rc->left == 0 && rc->top == 0 && rc->right == 0 && rc->bottom == 0 ? MTrue : MFalse;
}

MBool NUVK_EqualRect(const MRECT* a, const MRECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom
             ? MTrue
             : MFalse;
}

// Negative when the edges are reversed, and also when the true width exceeds INT32_MAX, since the
// subtraction wraps.
int32_t NUVK_GetRectWidth(const MRECT* rc) { return rc ? s_Sub(rc->right, rc->left) : 0; }

int32_t NUVK_GetRectHeight(const MRECT* rc) { return rc ? s_Sub(rc->bottom, rc->top) : 0; }

MPOINT* NUVK_GetRectSize(MPOINT* size, const MRECT* rc) {
  return NUVK_PointSet(size, NUVK_GetRectWidth(rc), NUVK_GetRectHeight(rc));
}

MPOINT* NUVK_RectTopLeft(MPOINT* pt, const MRECT* rc) {
  return rc ? NUVK_PointSet(pt, rc->left, rc->top) : NUVK_PointSet(pt, -1, -1);
}

MPOINT* NUVK_RectBottomRight(MPOINT* pt, const MRECT* rc) {
  return rc ? NUVK_PointSet(pt, rc->right, rc->bottom) : NUVK_PointSet(pt, -1, -1);
}

MPOINT* NUVK_RectCenterPoint(MPOINT* pt, const MRECT* rc) {
  if (!rc) return NUVK_PointSet(pt, -1, -1);
  // The sum is taken in 64 bits; the halved value always fits again.
  const auto mid = [](int32_t a, int32_t b) {
    // The shift rounds towards minus infinity, so edges -3 and 0 give -2, where a division would
    // give -1.
    return static_cast<int32_t>((static_cast<int64_t>(a) + b) >> 1);
  };
  return NUVK_PointSet(pt, mid(rc->left, rc->right), mid(rc->top, rc->bottom));
}

MBool NUVK_IntersectRect(MRECT* result, const MRECT* a, const MRECT* b) {
  if (!result || !a || !b) return MFalse;
  // Disjoint inputs give crossed edges, which s_Finish treats as empty: spans 0 to 2 and 5 to 8
  // yield left 5, right 2. The local copy is complete before result is written, which is what
  // permits aliasing.
  const MRECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                std::min(a->bottom, b->bottom)};
  return s_Finish(result, r);
}

MBool NUVK_UnionRect(MRECT* result, const MRECT* a, const MRECT* b) {
  if (!result || !a || !b) return MFalse;
  // The bounding box also covers any gap: {0, 0, 2, 2} and {5, 5, 8, 8} give {0, 0, 8, 8}.
  const MRECT r{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  return s_Finish(result, r);
}
