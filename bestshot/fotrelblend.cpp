// Masked blend of a face region: strips of the warped frame, the reduced
// maps up-sampled per pair of rows, and the row blends and copies.
#include "bestshot/fotrelblend.h"

#include <algorithm>

#include "bestshot/fotrelmask.h"
#include "bestshot/fotrelwarp.h"

namespace {

constexpr int32_t kStripRows = 32;

// The two map rows a result row interpolates between: rows F - 1 and F
// inside, row 0 at the top and the last row from the last band on.
template <typename T>
void bandRows(const T* map, int32_t mapW, int32_t mapH, int32_t F, const T** U, const T** D) {
  int32_t u = F - 1, d = F;
  if (F <= 0) u = d = 0;
  if (F >= mapH - 1) u = d = mapH - 1;
  *U = map + intptr_t(u) * mapW;
  *D = map + intptr_t(d) * mapW;
}

struct Range {
  int32_t lo, hi;
};

// Map row F up-sampled into line[from, to); with `range` the columns of
// segments that vary or hold a non-zero value are collected.
template <typename T>
void upsample(int16_t* line, int32_t from, int32_t to, int32_t F, const T* map, int32_t mapW,
              int32_t mapH, int32_t E, int32_t e, Range* range) {
  if (!line || !map || from >= to || mapW < 1 || mapH < 1) return;
  const T* U;
  const T* D;
  bandRows(map, mapW, mapH, F, &U, &D);
  if (e <= 0) {
    // Columns past the map hold its last column.
    for (int32_t x = from; x < to; ++x) line[x] = int16_t(U[std::min(x, mapW - 1)]);
    if (range) *range = {from, to};
    return;
  }
  const int32_t R = 1 << e, h = R / 2;
  auto value = [&](int32_t k, int32_t B) {
    const int32_t k1 = std::min(k + 1, mapW - 1);
    const int32_t top = int32_t(U[k]) * R + B * (int32_t(U[k1]) - U[k]);
    const int32_t bottom = int32_t(D[k]) * R + B * (int32_t(D[k1]) - D[k]);
    return int16_t((top * R + E * (bottom - top)) >> (2 * e));  // arithmetic: increments < 0
  };
  const int32_t xs = std::max(h, from);
  const int32_t L = int32_t(std::min<int64_t>(int64_t{mapW} * R - h, to));
  Range r{to, from};
  int32_t x = xs;
  while (x < L) {
    const int32_t k = (x - h) >> e;
    const int32_t end = std::min(h + ((k + 1) << e), L);
    const int32_t B0 = (x - h) - (k << e);
    // value(k, B) is (n0 + B * dn) >> 2e: stepped by one addition a pixel.
    const int32_t k1 = std::min(k + 1, mapW - 1);
    const int32_t top = int32_t(U[k]) * R, dTop = int32_t(U[k1]) - U[k];
    const int32_t bottom = int32_t(D[k]) * R, dBottom = int32_t(D[k1]) - D[k];
    const int32_t dn = dTop * R + E * (dBottom - dTop);
    int32_t n = top * R + E * (bottom - top) + B0 * dn;
    for (int32_t c = x; c < end; ++c, n += dn) line[c] = int16_t(n >> (2 * e));
    // The values step one way (dn fixed, the shift rounding down), so the
    // segment varies exactly when its ends differ.
    const bool varies = line[end - 1] != line[x];
    if (varies || line[x] >= 1) r.lo = std::min(r.lo, x), r.hi = std::max(r.hi, end);
    x = end;
  }
  if (xs < L) {
    for (int32_t c = from; c < xs; ++c) line[c] = line[xs];
    for (int32_t c = L; c < to; ++c) line[c] = line[L - 1];
  } else {
    // No reduced column centre lies in the range: the nearest map column.
    const int16_t v = value(from < h ? 0 : mapW - 1, 0);
    for (int32_t c = from; c < to; ++c) line[c] = v;
  }
  if (range) *range = {r.lo & ~3, (r.hi + 3) & ~3};
}

bool servedLayout(uint32_t f) {
  switch (f) {
    case 0x801: case 0x802: case 0x803: case 0x601: case 0x605: case 0x603: case 0x501:
      return true;
    default:
      return false;
  }
}

// Blend or copy [from, to) of result row y from strip row r.
void rowOp(const PIXB_OFFSCREEN* res, const PIXB_OFFSCREEN* strip, int32_t y, int32_t r,
           int32_t from, int32_t to, bool copy, const int16_t* inc, const int16_t* weight,
           const int16_t* alpha, const uint8_t* T) {
  if (from >= to) return;
  const uint32_t f = res->format;
  const bool half = f == 0x801 || f == 0x802 || f == 0x601 || f == 0x605;
  const int32_t cy = half ? y >> 1 : y, cr = half ? r >> 1 : r;
  uint8_t* l = FOTREL_RowOf(res, 0, y);
  const uint8_t* sl = FOTREL_RowOf(strip, 0, r);
  switch (f) {
    case 0x801: case 0x802: case 0x803: {
      uint8_t* c = FOTREL_RowOf(res, 1, cy);
      const uint8_t* sc = FOTREL_RowOf(strip, 1, cr);
      if (f == 0x803)
        copy ? FOTREL_LineBlendYPUV422_Copy(l, c, sl, sc, y, from, to, T)
             : FOTREL_LineBlendYPUV422(l, c, sl, sc, y, from, to, inc, weight, alpha, T);
      else
        copy ? FOTREL_LineBlendNV21NV12_Copy(l, c, sl, sc, y, from, to, T)
             : FOTREL_LineBlendNV21NV12(l, c, sl, sc, y, from, to, inc, weight, alpha, T);
      break;
    }
    case 0x601: case 0x605: case 0x603: {
      uint8_t* cb = FOTREL_RowOf(res, 1, cy);
      uint8_t* crr = FOTREL_RowOf(res, 2, cy);
      const uint8_t* scb = FOTREL_RowOf(strip, 1, cr);
      const uint8_t* scr = FOTREL_RowOf(strip, 2, cr);
      if (f == 0x603)
        copy ? FOTREL_LineBlendI422_Copy(l, cb, crr, sl, scb, scr, y, from, to, T)
             : FOTREL_LineBlendI422(l, cb, crr, sl, scb, scr, y, from, to, inc, weight, alpha, T);
      else
        copy ? FOTREL_LineBlendI420_Copy(l, cb, crr, sl, scb, scr, y, from, to, T)
             : FOTREL_LineBlendI420(l, cb, crr, sl, scb, scr, y, from, to, inc, weight, alpha, T);
      break;
    }
    case 0x501:
      copy ? FOTREL_LineBlendYUYV_Copy(l, sl, y, from, to, T)
           : FOTREL_LineBlendYUYV(l, sl, y, from, to, inc, weight, alpha, T);
      break;
    default:
      break;
  }
}

bool sameImage(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  return a && b && a->format == b->format && a->width == b->width && a->height == b->height;
}

}  // namespace

void FOTREL_BlendingImageCalLineMask(int16_t* line, int32_t from, int32_t to, int32_t F,
                                     const uint8_t* map, int32_t mapW, int32_t mapH, int32_t E,
                                     int32_t e, int32_t* lo, int32_t* hi) {
  Range r{to, from};
  upsample(line, from, to, F, map, mapW, mapH, E, e, &r);
  if (lo) *lo = r.lo;
  if (hi) *hi = r.hi;
}

void FOTREL_BlendingImageCalLineBlending(int16_t* line, int32_t from, int32_t to, int32_t F,
                                         const uint8_t* map, int32_t mapW, int32_t mapH,
                                         int32_t E, int32_t e) {
  upsample(line, from, to, F, map, mapW, mapH, E, e, nullptr);
}

void FOTREL_BlendingDelataY(int16_t* line, int32_t from, int32_t to, int32_t F,
                            const int16_t* map, int32_t mapW, int32_t mapH, int32_t E, int32_t e) {
  upsample(line, from, to, F, map, mapW, mapH, E, e, nullptr);
}

void FOTREL_BlendingImageWhiteMask(int32_t left, int32_t right, int32_t F, const uint8_t* copyMap,
                                   int32_t mapW, int32_t mapH, int32_t e, int32_t* start,
                                   int32_t* end) {
  if (!start || !end) return;
  *start = 0, *end = 0;
  if (!copyMap || mapW < 1 || mapH < 1 || e < 0) return;
  const uint8_t* row = copyMap + intptr_t(std::min(std::max(F, 0), mapH - 1)) * mapW;
  const int32_t c0 = std::max(left >> e, 0), c1 = std::min(right >> e, mapW);
  int32_t c = c0;
  while (c < c1 && row[c] != 255) ++c;
  if (c >= c1) {
    *start = right >> e;
    *end = c;
    return;
  }
  const int32_t s = c;
  while (c < c1 && row[c] == 255) ++c;
  *start = ((s << e) + 3) & ~3;
  *end = (c << e) & ~3;
}

MRESULT FOTREL_blendRect(FOTREL_ENGINE*, int16_t* lines, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* result, PIXB_OFFSCREEN* strip, const int16_t* incMap,
                         const uint8_t* alphaMap, const uint8_t* weightMap,
                         const uint8_t* copyMap, int32_t mapW, int32_t mapH, int32_t rect[4],
                         const uint8_t* tone, int32_t e, const FOTREL_BLOCKOFFSET* mesh) {
  if (!rect || !lines || !incMap || !alphaMap || !weightMap || !copyMap || !tone || mapW < 1 ||
      mapH < 1 || e < 0 || e > 8 || !sameImage(source, result) || !strip ||
      strip->format != result->format || strip->width < result->width ||
      strip->height < kStripRows)
    return 2;
  rect[0] &= ~1;
  rect[1] &= ~1;
  if (!servedLayout(result->format)) return 0;
  const int32_t W = result->width, H = result->height;
  // Nothing outside the rectangle or the image is touched.
  const int32_t left = std::max(rect[0], 0), top = std::max(rect[1], 0);
  const int32_t right = std::min(rect[2], W), bottom = std::min(rect[3], H);
  if (left >= right || top >= bottom) return 0;
  int16_t* alpha = lines;
  int16_t* weight = lines + W;
  int16_t* inc = lines + 2 * W;
  const int32_t h = e >= 1 ? 1 << (e - 1) : 0;
  auto clip = [&](int32_t v) { return std::min(std::max(v, left), right); };
  int32_t lo = 0, hi = 0, cs = 0, ce = 0;
  for (int32_t s = top; s < bottom; s += kStripRows) {
    const int32_t se = std::min(s + kStripRows, bottom);
    if (MRESULT rc = FOTREL_rotateBlend_LineSharp(mesh, source, strip, left, s, right, se))
      return rc;
    for (int32_t y = s; y < se; ++y) {
      if ((y & 1) == 0) {  // strips start on even rows; odd rows reuse the lines
        const int32_t Yp = y + h, F = Yp >> e, E = Yp - (F << e);
        FOTREL_BlendingImageWhiteMask(left, right, F, copyMap, mapW, mapH, e, &cs, &ce);
        FOTREL_BlendingImageCalLineMask(alpha, left, right, F, alphaMap, mapW, mapH, E, e, &lo,
                                        &hi);
        lo = clip(lo), hi = clip(hi), cs = clip(cs), ce = clip(ce);
        // The weights are read in [lo, hi) alone. Up-sampled over that part
        // they are those of the whole row where the part holds a reduced
        // column centre (the row's edges repeat the first and last centre's
        // values); otherwise the whole row is taken.
        if (lo < hi) {
          const bool part = std::max(h, lo) < std::min<int64_t>(int64_t{mapW} * (1 << e) - h, hi);
          FOTREL_BlendingImageCalLineBlending(weight, part ? lo : left, part ? hi : right, F,
                                              weightMap, mapW, mapH, E, e);
        }
        FOTREL_BlendingDelataY(inc, lo, hi, F, incMap, mapW, mapH, E, e);
      }
      const int32_t r = y - s;
      if (cs < ce) {
        rowOp(result, strip, y, r, lo, std::min(cs, hi), false, inc, weight, alpha, tone);
        rowOp(result, strip, y, r, cs, ce, true, inc, weight, alpha, tone);
        rowOp(result, strip, y, r, std::max(ce, lo), hi, false, inc, weight, alpha, tone);
      } else {
        rowOp(result, strip, y, r, lo, hi, false, inc, weight, alpha, tone);
      }
    }
  }
  return 0;
}

MRESULT FOTREL_blend(FOTREL_ENGINE* engine, int16_t* lines, const PIXB_OFFSCREEN* source,
                     PIXB_OFFSCREEN* result, const int16_t* incMap, const uint8_t* alphaMap,
                     const uint8_t* weightMap, const uint8_t* copyMap, int32_t mapW,
                     int32_t mapH, const int32_t rect[4], const uint8_t* tone, int32_t e,
                     const FOTREL_BLOCKOFFSET* mesh) {
  if (!engine || !rect) return 2;
  int32_t r[4] = {rect[0], rect[1], rect[2], rect[3]};
  return FOTREL_blendRect(engine, lines, source, result, engine->strip, incMap, alphaMap,
                          weightMap, copyMap, mapW, mapH, r, tone, e, mesh);
}
