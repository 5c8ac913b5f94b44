/*
 * Builds the table of luminance increments that brings a source patch A to the brightness of a
 * destination patch B. createLumIncTable_Localblend runs the steps in a fixed order: walk the
 * outline of the usable area and measure B - A there, replace failed measurements by the mean and
 * smooth along the outline, interpolate the inside, and finally apply the masks. Outline points
 * travel as parallel arrays xs, ys and incs in walking order, and a CurveEdge indexes the same
 * points by row and column. Mask lookups use grid coordinates, while patches and the table count
 * from the region's corner.
 */
#include "imaging/lumincrement.h"

#include "imaging/contour.h"
#include "platform/mmem.h"

namespace {

// Increments are stored in signed bytes whose -128 means "none".
int8_t clampInc(int64_t v) {
  return static_cast<int8_t>(v < -127 ? -127 : (v > 127 ? 127 : v));
}

int32_t planeAt(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane][static_cast<ptrdiff_t>(y) * img->pitch[plane] + x];
}

// Both masks seen through source-grid coordinates: the destination is reached by shifting with the
// difference of the corners. With l1 = 10 and l2 = 40, source column 12 reads destination column
// 42.
struct Grids {
  const uint8_t* M1;
  const uint8_t* M2;
  int32_t l1, t1, r1, b1, l2, t2;
  int32_t srcRedW, srcRedH, dstRedW, dstRedH;

  // M2 at the destination position of source-grid pixel (x, y); -1 outside.
  int32_t m2(int32_t x, int32_t y) const {
    const int32_t dx = x - l1 + l2, dy = y - t1 + t2;
    if (dx < 0 || dy < 0 || dx >= dstRedW || dy >= dstRedH) return -1;
    return M2[static_cast<ptrdiff_t>(dy) * dstRedW + dx];
  }
  int32_t m1(int32_t x, int32_t y) const {
    // -1 equals no mask value that is tested for, so a pixel off the grid is neither usable nor
    // masked out.
    if (x < 0 || y < 0 || x >= srcRedW || y >= srcRedH) return -1;
    return M1[static_cast<ptrdiff_t>(y) * srcRedW + x];
  }
  bool usable(int32_t x, int32_t y) const {
    if (x < l1 || x >= r1 || y < t1 || y >= b1) return false;
    const int32_t a = m1(x, y), b = m2(x, y);
    // The source must be exactly 0 and the destination must exist and not be 128; 0 and 255 in the
    // destination both pass.
    return a == 0 && b >= 0 && b != 128;
  }
};

// dY when the two patches agree in chroma and nearly in luma, else -128.
int32_t colourTest(const PIXB_OFFSCREEN* A, const PIXB_OFFSCREEN* B, int32_t px, int32_t py) {
  // A point outside either patch counts as a failed measurement, not as an error.
  if (px < 0 || py < 0 || px >= A->width || py >= A->height || px >= B->width || py >= B->height)
    return LUMINC_NONE;
  const int32_t dY = planeAt(B, 0, px, py) - planeAt(A, 0, px, py);
  const int32_t dCb = planeAt(B, 1, px, py) - planeAt(A, 1, px, py);
  const int32_t dCr = planeAt(B, 2, px, py) - planeAt(A, 2, px, py);
  // The limits themselves are accepted: luma 100 against 139 gives 39, against 140 it gives none.
  // Chroma has the tighter limit, so differing colours are not taken for a difference in
  // brightness.
  if (dY < -39 || dY > 39 || dCb < -7 || dCb > 7 || dCr < -7 || dCr > 7) return LUMINC_NONE;
  return dY;
}

// Inverse-distance fill of the inside from the nearest edge points of each
// row and column.
void interpolateInside(const CurveEdge* e, int32_t w, int8_t* inc, int32_t mean, int32_t lumLen) {
  // Also keeps the divisor below positive when lumLen is zero or negative.
  if (lumLen < 10) lumLen = 10;
  // The mean acts as a fifth point at distance 2 * lumLen: for lumLen = 10 its weight is 16 / 321,
  // the same as that of an edge point 20 pixels away.
  const double wM = 16.0 / (32.0 * lumLen + 1.0);
  for (int32_t y = e->minY; y <= e->maxY; ++y) {
    const int32_t* row = e->rowList[y];
    // Each pair of neighbouring outline points in the row is filled between, gaps of a concave
    // outline included; the caller masks those out afterwards.
    for (int32_t i = 0; i + 1 < e->rowCount[y]; ++i) {
      const int32_t xa = row[i], xb = row[i + 1];
      for (int32_t x = xa; x < xb; ++x) {
        int8_t& out = inc[static_cast<ptrdiff_t>(y) * w + x];
        const int32_t* col = e->colList[x];
        const int32_t nc = e->colCount[x];
        // Skips outline points, which already hold a value, and pixels without outline both above
        // and below. Outline points are therefore never overwritten, and the four values read
        // below are measured ones, not filled ones.
        if (out != LUMINC_NONE || nc == 0 || col[0] > y || col[nc - 1] < y) continue;
        // Finds the closest outline points above and below y; the test before has made sure that y
        // lies within the sorted list.
        int32_t ya = col[0], yb = col[0];
        for (int32_t j = 0; j + 1 < nc; ++j)
          if (col[j] <= y && y <= col[j + 1]) { ya = col[j]; yb = col[j + 1]; break; }
        const int32_t vL = inc[static_cast<ptrdiff_t>(y) * w + xa];
        const int32_t vR = inc[static_cast<ptrdiff_t>(y) * w + xb];
        const int32_t vU = inc[static_cast<ptrdiff_t>(ya) * w + x];
        const int32_t vD = inc[static_cast<ptrdiff_t>(yb) * w + x];
        // A weight of 0 removes a missing value from both sums. Distance 1 gives 16 / 17 and
        // distance 3 gives 16 / 49, so nearer points dominate.
        auto weight = [](int32_t v, int32_t d) { return v == LUMINC_NONE ? 0.0 : 16.0 / (16.0 * d + 1.0); };
        const double wL = weight(vL, x - xa), wR = weight(vR, xb - x);
        const double wU = weight(vU, y - ya), wD = weight(vD, yb - y);
        const double num = vL * wL + vR * wR + vU * wU + vD * wD + mean * wM;
        // A mean of equal values is that value: the nudge keeps rounding
        // error (9.9999999) from truncating a whole result down.
        const double q = num / (wL + wR + wU + wD + wM);
        out = clampInc(static_cast<int64_t>(q + (q < 0 ? -1e-9 : 1e-9)));
      }
    }
  }
}

}  // namespace

// One step of an insertion sort: larger values move up one place and equal ones are kept, so 5 put
// into 2, 5, 9 gives 2, 5, 5, 9 and returns 4. The list must have room for one more entry.
int32_t insertData_Localblend(int32_t* list, int32_t count, int32_t value) {
  int32_t i = count;
  while (i > 0 && list[i - 1] > value) {
    list[i] = list[i - 1];
    --i;
  }
  list[i] = value;
  return count + 1;
}

namespace {

// The edge walk of the usable area from its lowest-left usable pixel: visit
// (x, y, start) is called for the start point and every point walked; it
// returns whether it recorded the point, and recorded points count against
// the capacity.
template <class Visit>
int32_t walkEdge(const Grids& g, int32_t capacity, Visit visit) {
  int32_t sx = -1, sy = -1;
  // Searches from the bottom row upwards and takes the leftmost usable pixel. The top row is not
  // tried as a start, so an area usable only there gives 0 points.
  for (int32_t y = g.b1 - 1; y >= g.t1 + 1 && sx < 0; --y)
    for (int32_t x = g.l1; x < g.r1; ++x)
      if (g.usable(x, y)) { sx = x; sy = y; break; }
  if (sx < 0) return 0;
  int32_t n = visit(sx, sy, true) ? 1 : 0;
  // With a capacity of 1 the start point alone fills the arrays, and the trace must not begin.
  if (n >= capacity) return n;
  // Every (pixel, direction) state of the rectangle at most once.
  const int64_t limit = 8 * static_cast<int64_t>(g.r1 - g.l1) * (g.b1 - g.t1) + 8;
  traceContour(
      kContourDirections, sx, sy, limit, [&](int32_t x, int32_t y) { return g.usable(x, y); },
      [&](int32_t x, int32_t y) {
        // Points the visitor declined do not count. Returning false once n reaches the capacity
        // keeps the visitors, which store without a check of their own, inside their arrays.
        if (visit(x, y, false)) ++n;
        return n < capacity;
      });
  return n;
}

}  // namespace

// Records the outline in patch coordinates with the measured increment of each point, in the
// arrays and in the table. Without recordAll only points whose destination mask is 0 are kept.
// Returns the number of points, 0 also for missing arguments.
int32_t getEdgePointList2_Localblend(const uint8_t* M1, const uint8_t* M2, int32_t l1, int32_t t1,
                                     int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t /*r2*/,
                                     int32_t /*b2*/, int32_t srcRedW, int32_t srcRedH,
                                     int32_t dstRedW, int32_t dstRedH, const PIXB_OFFSCREEN* A,
                                     const PIXB_OFFSCREEN* B, int8_t* increments, int32_t* xs,
                                     int32_t* ys, int32_t* incs, int32_t capacity,
                                     int32_t recordAll) {
  if (!M1 || !M2 || !A || !B || !increments || !xs || !ys || !incs || capacity <= 0) return 0;
  const int32_t w = A->width;
  // Everything off the outline has to read as "none", since the interpolation fills only such
  // entries.
  MMemSet(increments, LUMINC_NONE, static_cast<uint32_t>(w) * static_cast<uint32_t>(A->height));
  const Grids g{M1, M2, l1, t1, r1, b1, l2, t2, srcRedW, srcRedH, dstRedW, dstRedH};
  int32_t n = 0;
  return walkEdge(g, capacity, [&](int32_t x, int32_t y, bool start) {
    const int32_t m2 = g.m2(x, y);
    if (!recordAll && m2 != 0) return false;
    const int32_t px = x - l1, py = y - t1;
    // A start point on a nonzero destination mask is not measured; it takes the mean later, like
    // any point that fails the colour test.
    const int32_t v = start && m2 != 0 ? LUMINC_NONE : colourTest(A, B, px, py);
    xs[n] = px;
    ys[n] = py;
    incs[n] = v;
    if (px < w && py < A->height) increments[static_cast<ptrdiff_t>(py) * w + px] = static_cast<int8_t>(v);
    ++n;
    return true;
  });
}

// The same walk without measurements, for masks that share one stride and height.
int32_t getEdgePointList_Localblend(const uint8_t* M1, const uint8_t* M2, int32_t l1, int32_t t1,
                                    int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t /*r2*/,
                                    int32_t /*b2*/, int32_t maskStride, int32_t maskHeight,
                                    int32_t* xs, int32_t* ys, int32_t capacity) {
  if (!M1 || !M2 || !xs || !ys || capacity <= 0 || maskStride <= 0 || maskHeight <= 0) return 0;
  const Grids g{M1, M2, l1, t1, r1, b1, l2, t2, maskStride, maskHeight, maskStride, maskHeight};
  int32_t n = 0;
  return walkEdge(g, capacity, [&](int32_t x, int32_t y, bool) {
    xs[n] = x - l1;
    ys[n] = y - t1;
    ++n;
    return true;
  });
}

// Mean of B - A over the pixels where K is 0, read with the width of A as the stride of K. B must
// be at least as large as A.
int32_t getMeanLumInc_Localblend(const uint8_t* K, const PIXB_OFFSCREEN* A,
                                 const PIXB_OFFSCREEN* B) {
  if (!K || !A || !B) return 0;
  int64_t s = 0, m = 0;
  for (int32_t y = 0; y < A->height; ++y)
    for (int32_t x = 0; x < A->width; ++x) {
      if (K[static_cast<ptrdiff_t>(y) * A->width + x] != 0) continue;
      s += planeAt(B, 0, x, y) - planeAt(A, 0, x, y);
      ++m;
    }
  // Fewer than two pixels count as no evidence, and this also rules out a division by zero.
  if (m <= 1) return 0;
  // Rounds to nearest with halves away from zero, alike for both signs: a sum of 7 over 2 pixels
  // gives 4, and -7 gives -4.
  return static_cast<int32_t>(s > 0 ? (s + m / 2) / m : (s - m / 2) / m);
}

// Sorts the outline points into one list of x per row and one list of y per column. The result is
// released with freeCurveEdge_Localblend; null means no points, a negative coordinate or no
// memory.
CurveEdge* createCurveEdge_Localblend(MHandle memory, const int32_t* xs, const int32_t* ys,
                                      int32_t count) {
  if (!xs || !ys || count <= 0) return nullptr;
  CurveEdge* e = static_cast<CurveEdge*>(MMemAlloc(memory, sizeof(CurveEdge)));
  if (!e) return nullptr;
  MMemSet(e, 0, sizeof(CurveEdge));
  e->minX = e->maxX = xs[0];
  e->minY = e->maxY = ys[0];
  for (int32_t i = 0; i < count; ++i) {
    if (xs[i] < 0 || ys[i] < 0) { MMemFree(memory, e); return nullptr; }
    if (xs[i] < e->minX) e->minX = xs[i];
    if (xs[i] > e->maxX) e->maxX = xs[i];
    if (ys[i] < e->minY) e->minY = ys[i];
    if (ys[i] > e->maxY) e->maxY = ys[i];
  }
  // Rows 0..maxY and columns 0..maxX share one array of counts and one of list pointers, so maxX +
  // 1 and maxY + 1 entries are needed.
  const uint32_t lists = static_cast<uint32_t>(e->maxX) + static_cast<uint32_t>(e->maxY) + 2u;
  e->rowCount = static_cast<int32_t*>(MMemAlloc(memory, lists * 4u));
  e->rowList = static_cast<int32_t**>(MMemAlloc(memory, lists * sizeof(int32_t*)));
  // Eight bytes per point: every point is entered once in a row list and once in a column list.
  int32_t* pool = static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(count) * 8u));
  if (!e->rowCount || !e->rowList || !pool) {
    if (pool) MMemFree(memory, pool);
    if (e->rowList) MMemFree(memory, e->rowList);
    if (e->rowCount) MMemFree(memory, e->rowCount);
    MMemFree(memory, e);
    return nullptr;
  }
  const int32_t rows = e->maxY + 1;
  // The column half begins right behind the rows, which lets the loops over all lists treat both
  // halves as one array.
  e->colCount = e->rowCount + rows;
  e->colList = e->rowList + rows;
  MMemSet(e->rowCount, 0, lists * 4u);
  for (int32_t i = 0; i < count; ++i) {
    ++e->rowCount[ys[i]];
    ++e->colCount[xs[i]];
  }
  int32_t* at = pool;
  // Gives each list a slice of exactly its counted length. Points (1, 0), (3, 0), (1, 2) count 2,
  // 0, 1 for the rows and 0, 2, 0, 1 for the columns, so the slices start at 0, 2, 2, 3, 3, 5, 5.
  for (uint32_t k = 0; k < lists; ++k) {
    e->rowList[k] = at;
    at += e->rowCount[k];
  }
  // The counts have served to size the slices and now start again as fill levels for the sorted
  // insertion.
  MMemSet(e->rowCount, 0, lists * 4u);
  for (int32_t i = 0; i < count; ++i) {
    e->rowCount[ys[i]] = insertData_Localblend(e->rowList[ys[i]], e->rowCount[ys[i]], xs[i]);
    e->colCount[xs[i]] = insertData_Localblend(e->colList[xs[i]], e->colCount[xs[i]], ys[i]);
  }
  return e;
}

void freeCurveEdge_Localblend(MHandle memory, CurveEdge* edge) {
  if (!edge) return;
  if (edge->rowList) {
    // The first row list starts at the beginning of the pool, so this frees the points of all
    // lists.
    if (edge->rowList[0]) MMemFree(memory, edge->rowList[0]);
    MMemFree(memory, edge->rowList);
  }
  if (edge->rowCount) MMemFree(memory, edge->rowCount);
  MMemFree(memory, edge);
}

// Replaces each increment by the mean of the 11 points around it on the outline. The points must
// lie inside the table, as they index it directly, and no entry may still be "none", which would
// be averaged in as -128.
void smooth_Localblend(int32_t w, int32_t* work, const int32_t* xs, const int32_t* ys,
                       int32_t* incs, int32_t count, int8_t* increments) {
  for (int32_t i = 0; i < count; ++i) {
    int64_t s = 0;
    for (int32_t j = -5; j <= 5; ++j) {
      // The outline is treated as closed, so indices wrap at both ends: with 20 points, i = 2 and
      // j = -5 give -3 and then 17. Outlines under 11 points count some points more than once.
      int32_t k = (i + j) % count;
      if (k < 0) k += count;
      s += incs[k];
    }
    // Written to a separate array so that later means still see the old values. Rounds to nearest:
    // a sum of 16 gives 1 and 17 gives 2.
    work[i] = static_cast<int32_t>(s > 0 ? (s + 5) / 11 : (s - 5) / 11);
  }
  for (int32_t i = 0; i < count; ++i) {
    incs[i] = work[i];
    increments[static_cast<ptrdiff_t>(ys[i]) * w + xs[i]] = clampInc(work[i]);
  }
}

// Fills failed measurements with the mean and then smooths, in that order because the smoothing
// cannot tell "none" from a value. On failure the table already holds the filled values.
MRESULT fixCurveEdge_Localblend(MHandle memory, int32_t w, const int32_t* xs, const int32_t* ys,
                                int32_t* incs, int32_t count, int8_t* increments, int32_t mean) {
  for (int32_t i = 0; i < count; ++i) {
    if (incs[i] != LUMINC_NONE) continue;
    // Clamping also keeps the replacement from being -128 itself.
    incs[i] = clampInc(mean);
    increments[static_cast<ptrdiff_t>(ys[i]) * w + xs[i]] = clampInc(mean);
  }
  if (count <= 0) return MRC_OK;
  int32_t* work = static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(count) * 4u));
  if (!work) return MRC_NO_MEMORY;
  // Repeated passes spread a local jump further along the outline than one window of 11 reaches.
  for (int pass = 0; pass < 4; ++pass) smooth_Localblend(w, work, xs, ys, incs, count, increments);
  MMemFree(memory, work);
  return MRC_OK;
}

MRESULT createLumIncTable_Localblend(MHandle memory, const BlockOffset* /*grid*/, int32_t /*N*/,
                                     const PIXB_OFFSCREEN* /*destination*/, const uint8_t* M1,
                                     const uint8_t* M2, int32_t l1, int32_t t1, int32_t r1,
                                     int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2,
                                     int32_t srcRedW, int32_t srcRedH, int32_t dstRedW,
                                     int32_t dstRedH, const uint8_t* K, const PIXB_OFFSCREEN* A,
                                     const PIXB_OFFSCREEN* B, int8_t* increments, int32_t lumLen) {
  if (!M1 || !M2 || !K || !A || !B || !increments || A->width <= 0 || A->height <= 0)
    return MRC_INVALID_PARAM;
  const int32_t w = A->width, h = A->height;
  // Room for twice the perimeter of the patch; a longer outline is cut off there. For 100 x 50
  // that is 600 points, or 7200 bytes for the three arrays.
  const int64_t cap64 = 4 * (static_cast<int64_t>(w) + h);
  if (cap64 > 0x7FFFFFF / 12) return MRC_NO_MEMORY;
  const int32_t cap = static_cast<int32_t>(cap64);
  int32_t* block = static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(cap) * 12u));
  if (!block) return MRC_NO_MEMORY;
  int32_t *xs = block, *ys = block + cap, *incs = block + 2 * cap;
  const int32_t n = getEdgePointList2_Localblend(M1, M2, l1, t1, r1, b1, l2, t2, r2, b2, srcRedW,
                                                 srcRedH, dstRedW, dstRedH, A, B, increments, xs,
                                                 ys, incs, cap, 1);
  // No usable pixel to start from, which is reported as invalid input and not as a lack of memory.
  if (n <= 0) {
    MMemFree(memory, block);
    return MRC_INVALID_PARAM;
  }
  const int32_t mean = getMeanLumInc_Localblend(K, A, B);
  CurveEdge* edge = createCurveEdge_Localblend(memory, xs, ys, n);
  if (!edge) {
    MMemFree(memory, block);
    return MRC_NO_MEMORY;
  }
  if (fixCurveEdge_Localblend(memory, w, xs, ys, incs, n, increments, mean) != MRC_OK) {
    freeCurveEdge_Localblend(memory, edge);
    MMemFree(memory, block);
    return MRC_NO_MEMORY;
  }
  // Needs the smoothed outline in the table, because it reads its values from there and not from
  // incs.
  interpolateInside(edge, w, increments, mean, lumLen);
  const Grids g{M1, M2, l1, t1, r1, b1, l2, t2, srcRedW, srcRedH, dstRedW, dstRedH};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int8_t& v = increments[static_cast<ptrdiff_t>(y) * w + x];
      // Runs last because the interpolation also fills masked pixels lying between outline points.
      // Unmasked pixels it could not reach get the mean, so "none" remains exactly where a mask
      // excludes the pixel.
      if (g.m1(l1 + x, t1 + y) == 255 || g.m2(l1 + x, t1 + y) == 128) v = LUMINC_NONE;
      else if (v == LUMINC_NONE) v = clampInc(mean);
    }
  freeCurveEdge_Localblend(memory, edge);
  MMemFree(memory, block);
  return MRC_OK;
}
