// Face rectangle measures, best matches and face-list records.
#include "bestshot/fotrelface.h"

#include <algorithm>
#include <cstring>

#include "platform/mmem.h"

// Measures how far face rectangles overlap, picks the best partner for a face from a list, and
// allocates and frees the per-frame face lists. Matching goes through the upright boxes: both
// faces are shifted according to their orientation code, then intersected with the second moved by
// (dx, dy). The caller's taken flags carry state between matching calls, so that one entry is not
// given to two faces.
int32_t FOTREL_Area(const FOTREL_FACEINFO* a, const FOTREL_FACEINFO* b, int32_t dx, int32_t dy) {
  const int64_t w = std::min<int64_t>(a->right, int64_t(b->right) + dx) -
                    std::max<int64_t>(a->left, int64_t(b->left) + dx);
  const int64_t h = std::min<int64_t>(a->bottom, int64_t(b->bottom) + dy) -
                    std::max<int64_t>(a->top, int64_t(b->top) + dy);
  if (w <= 0 || h <= 0) return 0;
  return int32_t(std::min<int64_t>(w * h, INT32_MAX));
}

void FOTREL_GetZeroAngleRect(FOTREL_FACEINFO* out, const FOTREL_FACEINFO* face) {
  *out = *face;
  const int32_t w = face->right - face->left;
  int32_t dx = 0;
  // A face 40 wide at x 100..140 with code 5 moves to 120..160 and up by 10; its size and
  // orientation code stay the same.
  if (face->orient == 5) dx = w / 2;
  else if (face->orient == 12) dx = -(w / 2);
  else return;
  out->left += dx;
  out->right += dx;
  out->top -= w / 4;
  out->bottom -= w / 4;
}

int32_t FOTREL_FaceArea(const FOTREL_FACEINFO* a, const FOTREL_FACEINFO* b, int32_t dx,
                        int32_t dy) {
  FOTREL_FACEINFO ua, ub;
  FOTREL_GetZeroAngleRect(&ua, a);
  FOTREL_GetZeroAngleRect(&ub, b);
  return FOTREL_Area(&ua, &ub, dx, dy);
}

MRESULT FOTREL_FindBestMatchFace(const FOTREL_FACEINFO* f, const FOTREL_FACELIST* list,
                                 int32_t* taken, int32_t* best, int32_t dx, int32_t dy) {
  const int32_t t = (f->right - f->left) / 2;
  auto size = [](const FOTREL_FACEINFO& r) {
    return int64_t(r.right - r.left) * int64_t(r.bottom - r.top);
  };
  int32_t b = -1;
  int64_t bestArea = 0, bestUnion = 1;
  const int32_t fr[4] = {f->left, f->top, f->right, f->bottom};
  for (int32_t i = 0; i < list->count; ++i) {
    if (taken[i] == 1) continue;
    const FOTREL_FACEINFO& g = list->faces[i];
    const int32_t gr[4] = {g.left, g.top, g.right, g.bottom};
    int32_t out[4], crossed = 0;
    FOTREL_IsCrossed(out, fr, gr, t, &crossed);
    if (!crossed) continue;
    const int64_t a = FOTREL_FaceArea(f, &g, dx, dy);
    // The upright shift keeps sizes, so the plain rectangles give the right union; the floor of 1
    // keeps it positive for the comparison below.
    const int64_t u = std::max<int64_t>(size(*f) + size(g) - a, 1);
    // Compares a/u with bestArea/bestUnion by cross-multiplying, without division. Against a best
    // of 50/100, a candidate of 60/150 loses, since 60 * 100 is not above 50 * 150.
    if (a > 0 && (b < 0 || a * bestUnion > bestArea * u)) {
      // The earlier pick is released, so this call leaves at most one new flag set.
      if (b >= 0) taken[b] = 0;
      taken[i] = 1;
      b = i;
      bestArea = a;
      bestUnion = u;
    }
  }
  *best = b;
  return 0;
}

MRESULT FOTREL_CreateFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header,
                              int32_t listCount, int32_t n) {
  if (!engine || !header || listCount < 0 || n < 0 || n > 0x100000) return 2;
  header->count = listCount;
  header->lists = static_cast<FOTREL_FACELIST*>(
      MMemAlloc(engine->pool, uint32_t(sizeof(FOTREL_FACELIST)) * uint32_t(std::max(listCount, 1))));
  if (!header->lists) return 4;
  // If an allocation below fails, the release walks all listCount entries; zeroing makes the
  // unfilled ones null instead of stray pointers. Counts start at 0 as well.
  std::memset(header->lists, 0, sizeof(FOTREL_FACELIST) * size_t(listCount));
  for (int32_t i = 0; i < listCount; ++i) {
    header->lists[i].faces = static_cast<FOTREL_FACEINFO*>(
        MMemAlloc(engine->pool, uint32_t(sizeof(FOTREL_FACEINFO)) * uint32_t(std::max(n, 1))));
    if (!header->lists[i].faces) {
      FOTREL_FreeFaceInfo(engine, header);
      return 4;
    }
  }
  return 0;
}

MRESULT FOTREL_FreeFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header) {
  if (!engine || !header || !header->lists) return 0;
  for (int32_t i = 0; i < header->count; ++i) MMemFree(engine->pool, header->lists[i].faces);
  MMemFree(engine->pool, header->lists);
  // Makes a second release return at once; the header itself stays the caller's.
  header->lists = nullptr;
  return 0;
}
