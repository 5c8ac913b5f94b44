// One-dimensional matchers of projection profiles.
#include <math.h>
#include <stdlib.h>

#include "objremove/projection.h"
#include "platform/mmem.h"

namespace {

// Widened to 64 bits so that the difference of two int32_t values cannot overflow.
int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Sum of |a[k] - b[k]| over k = 0 .. count - 1 (0 when count <= 0).
int64_t sad(const int32_t* a, const int32_t* b, int32_t count) {
  int64_t s = 0;
  for (int32_t k = 0; k < count; ++k) s += absDiff(a[k], b[k]);
  return s;
}

// Profiles aligned by the guess g: a + max(g, 0), b + max(-g, 0), length n - |g|.
struct Aligned {
  int32_t* a;
  int32_t* b;
  int32_t n;
};

// With n = 100 and g = 5, A[5 + k] is paired with B[k] over 95 entries; with g = -5, A[k] is
// paired with B[5 + k]. The caller must keep |g| below n, or the length is not positive.
Aligned align(int32_t* a, int32_t* b, int32_t n, int32_t g) {
  if (g > 0) return Aligned{a + g, b, n - g};
  if (g < 0) return Aligned{a, b - g, n + g};
  return Aligned{a, b, n};
}

// Best shift s in -M .. M (first on ties) of cost sum |A[M + k] - B[M + s + k]|.
int32_t bestShift(const int32_t* a, const int32_t* b, int32_t n, int32_t M, int64_t* costs) {
  int32_t best = -M;
  int64_t bestCost = -1;
  for (int32_t s = -M; s <= M; ++s) {
    // The furthest entry read is B[M + M + (n - 2M - 2)] = B[n - 2], so no shift in the range
    // leaves either profile.
    const int64_t c = sad(a + M, b + M + s, n - 2 * M - 1);
    if (costs) costs[s + M] = c;
    if (bestCost < 0 || c < bestCost) best = s, bestCost = c;
  }
  return best;
}

// Expands along the first row in double and narrows at the end; the caller's test for a zero
// determinant is made on the narrowed value.
float det3(const double m[3][3]) {
  return static_cast<float>(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                            m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]));
}

}  // namespace

// Reads *offset as a guess and replaces it on success; when there is no match the guess stays as
// it was. Both profiles must be writable, because one of them is raised during the search and
// lowered again before returning.
MRESULT ZELKMatch1DBufferAllocated_PBM(int32_t* A, int32_t* B, int32_t n, int32_t* offset,
                                       int32_t M, int32_t*, int32_t*) {
  if (!A || !B || !offset || n < 2 || M < 0) return MRC_INVALID_PARAM;
  const int32_t g = *offset;
  if (g >= n || -g >= n) return PBM_NO_MATCH;
  Aligned p = align(A, B, n, g);
  const int32_t N = p.n;
  if (N < 2 * M || N < 2) return PBM_NO_MATCH;
  int64_t texture = 0;
  for (int32_t i = 0; i + 1 < N; ++i) texture += absDiff(p.a[i + 1], p.a[i]);
  // Too flat a profile would match anywhere. With N = 100, total steps of 2999 in A are refused
  // and 3000 go on.
  if (texture / N < 30) return PBM_NO_MATCH;
  uint32_t sa = 0, sb = 0;
  for (int32_t i = 0; i + 1 < N; ++i) {
    sa += static_cast<uint32_t>(p.a[i]);
    sb += static_cast<uint32_t>(p.b[i]);
  }
  // The profile with the smaller sum is raised by the mean difference.
  int32_t* lower = sb < sa ? p.b : p.a;
  // Both sums leave out the last entry, hence N - 1. With N = 100, sa = 5000 and sb = 4010, the
  // difference 990 / 99 adds 10 to each entry of B, so a plain brightness difference does not
  // count as a mismatch.
  const int32_t m = static_cast<int32_t>((sb < sa ? sa - sb : sb - sa) / static_cast<uint32_t>(N - 1));
  for (int32_t i = 0; i < N; ++i) lower[i] += m;
  // Shift s pairs A[i] with B[i - g + s], so the offset reported is g - s, meaning A[i] resembles
  // B[i - offset].
  const int32_t s = bestShift(p.a, p.b, N, M, nullptr);
  // Takes back exactly what was added, so the caller's profiles come out unchanged.
  for (int32_t i = 0; i < N; ++i) lower[i] -= m;
  *offset = -s + g;
  return MRC_OK;
}

// Searches whole shifts, then refines the best one by a parabola through its neighbours' costs.
// Both results are negated shifts, and *sub equals *whole wherever no fit is made. cost must have
// room for 2 * M + 1 entries.
MRESULT ComputeOffsetSubPixel_WUF(const int32_t* A, const int32_t* B, int32_t n, float* whole,
                                  float* sub, int32_t M, int32_t* cost) {
  if (!A || !B || !whole || !sub || !cost || M < 0 || n < 2 * M + 1) return MRC_INVALID_PARAM;
  int32_t best = -M;
  int64_t bestCost = -1;
  for (int32_t s = -M; s <= M; ++s) {
    const int64_t c = sad(A + M, B + M + s, n - 2 * M - 1);
    // The stored cost is capped at the int32_t maximum, while the choice of the best shift uses
    // the full sum.
    cost[s + M] = static_cast<int32_t>(c > 0x7FFFFFFF ? 0x7FFFFFFF : c);
    if (bestCost < 0 || c < bestCost) best = s, bestCost = c;
  }
  *whole = *sub = static_cast<float>(-best);
  // The fit reads the costs from best - 2 to best + 2, so a best shift near either end keeps its
  // whole value. With M = 3 only a best shift of 0 is refined.
  if (best < 3 - M || best > M - 3) return MRC_OK;
  // Least squares y = a x^2 + b x + c through the five costs around the best.
  double sx[5] = {}, sy[3] = {};
  for (int32_t x = best - 2; x <= best + 2; ++x) {
    const double y = static_cast<float>(static_cast<uint32_t>(cost[x + M]));
    double p = 1;
    // sx[k] becomes the sum of x to the power k, the entries of the normal equations below.
    for (int k = 0; k < 5; ++k) sx[k] += p, p *= x;
    sy[0] += y * x * x;
    sy[1] += y * x;
    sy[2] += y;
  }
  const double N[3][3] = {{sx[4], sx[3], sx[2]}, {sx[3], sx[2], sx[1]}, {sx[2], sx[1], sx[0]}};
  const float d = det3(N);
  if (d == 0.0f) return MRC_OK;
  // Cramer's rule: Na and Nb are N with the first or second column replaced by the right-hand
  // side.
  double Na[3][3], Nb[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      Na[r][c] = c == 0 ? sy[r] : N[r][c];
      Nb[r][c] = c == 1 ? sy[r] : N[r][c];
    }
  const float a = det3(Na) / d, b = det3(Nb) / d;
  // The vertex lies at -b / (2a) and the result is its negative. Costs 4, 1, 0, 1, 4 at x = -1 ..
  // 3 give a = 1, b = -2 and *sub = -1, the same as -best. A nearly flat fit has no usable vertex
  // and is passed over.
  if (a > 0.001f) *sub = b / (2 * a);
  return MRC_OK;
}

// Least-squares shift refined in at most four rounds: the mismatch between A and the shifted B,
// weighted by A's gradient G, gives a correction to d. G and R are scratch of n entries each, and
// *out has the sign used by the other matchers, so A[i] resembles B[i - *out].
MRESULT ZELKComputeOffset_Iter(const int32_t* A, const int32_t* B, int32_t n, float* out,
                               int32_t* G, int32_t* R) {
  if (!A || !B || !out || !G || !R || n < 3) return MRC_INVALID_PARAM;
  for (int32_t i = 1; i + 1 < n; ++i) G[i] = (A[i + 1] - A[i - 1]) / 2;
  G[0] = G[1];
  G[n - 1] = G[n - 2];
  float num = 0, den = 0;
  for (int32_t i = 0; i < n; ++i) {
    num += static_cast<float>(static_cast<int64_t>(G[i]) * (A[i] - B[i]));
    den += static_cast<float>(static_cast<int64_t>(G[i]) * G[i]);
  }
  // A flat A has no gradient to weigh with, so the shift starts at 0 and the first round below
  // ends the loop.
  float d = den > 0.0001f ? num / den : 0.0f;
  for (int step = 0; step < 4; ++step) {
    // floorf keeps f in 0 .. 1 for negative shifts too: d = -1.25 gives k = -2 and f = 0.75.
    const int32_t k = static_cast<int32_t>(floorf(d));
    const float f = d - static_cast<float>(k);
    if (k >= n || -k >= n) break;
    if (f >= 0.0001f) {
      const int32_t F = static_cast<int32_t>(f * 256);
      // R[j] is B at position j + f, interpolated in 256ths. The last entry has no right neighbour
      // and is copied.
      for (int32_t j = 0; j + 1 < n; ++j) R[j] = B[j] + ((F * (B[j + 1] - B[j])) >> 8);
      R[n - 1] = B[n - 1];
    } else {
      for (int32_t j = 0; j < n; ++j) R[j] = B[j];
    }
    num = den = 0;
    const int32_t pairs = d > 0 ? n - k : n + k;
    for (int32_t j = 0; j < pairs; ++j) {
      // In both cases ib = ia + k. With n = 100 and k = -2, the 98 pairs join A[2 .. 99] with R[0
      // .. 97], so neither index runs out of its array.
      const int32_t ia = d > 0 ? j : j - k, ib = d > 0 ? j + k : j;
      num += static_cast<float>(static_cast<int64_t>(G[ia]) * (A[ia] - R[ib]));
      den += static_cast<float>(static_cast<int64_t>(G[ia]) * G[ia]);
    }
    if (pairs <= 0 || den <= 0.0001f) break;
    const float delta = num / den;
    d += delta;
    // A correction under 0.08 of an entry counts as settled; it has already been added to d.
    if (fabsf(delta) < 0.08f) break;
  }
  *out = -d;
  return MRC_OK;
}

// Five-point mean with the two entries at each end copied. dst must not be src, since each mean
// reads entries to its left, and below 5 entries dst is left untouched.
void SmoothArray(int32_t* dst, const int32_t* src, int32_t n) {
  if (!dst || !src || n < 5) return;
  dst[0] = src[0];
  dst[1] = src[1];
  dst[n - 2] = src[n - 2];
  dst[n - 1] = src[n - 1];
  for (int32_t i = 2; i + 2 < n; ++i) {
    const float mean = static_cast<float>(static_cast<int64_t>(src[i - 2]) + src[i - 1] + src[i] +
                                          src[i + 1] + src[i + 2]) / 5.0f;
    dst[i] = static_cast<int32_t>(mean + 0.5f);
  }
}

// One search step of at most 6 either way. The margin of 6 on both sides keeps each shifted read
// in range; with n of 13 or less nothing is compared and the step is 0. Only a strictly smaller
// sum replaces the best, so ties keep the shorter shift.
MRESULT ComputeErrorDirect(const int32_t* A, const int32_t* B, int32_t n, int32_t* step) {
  if (!A || !B || !step) return MRC_INVALID_PARAM;
  const int32_t count = n - 13;
  int32_t best = 0;
  if (count > 0) {
    int64_t bestCost = sad(A + 6, B + 6, count);
    for (int32_t s = 1; s <= 6; ++s) {
      const int64_t plus = sad(B + 6 + s, A + 6, count), minus = sad(A + 6, B + 6 - s, count);
      if (plus < bestCost) bestCost = plus, best = s;
      if (minus < bestCost) bestCost = minus, best = -s;
    }
  }
  *step = -best;
  return MRC_OK;
}

MRESULT ZELKComputeOffset_Gradient(const int32_t* A, const int32_t* B, int32_t n, int32_t* offset,
                                   int32_t M, int32_t* W1, int32_t* W2) {
  if (!offset) return MRC_INVALID_PARAM;
  // The scratch arrays are the caller's; a null one is taken as its failed allocation and the
  // guess is wiped to 0.
  if (!W1 || !W2) {
    *offset = 0;
    return MRC_NO_MEMORY;
  }
  if (!A || !B || M < 0) return MRC_INVALID_PARAM;
  const int32_t g = *offset;
  if (g >= n || -g >= n) return PBM_NO_MATCH;
  const int32_t* a = g > 0 ? A + g : A;
  const int32_t* b = g < 0 ? B - g : B;
  const int32_t N = n - (g > 0 ? g : -g);
  // SmoothArray writes nothing below 5 entries, so shorter overlaps must stop here or the scratch
  // would be read unset.
  if (N < 2 * M || N < 5) return PBM_NO_MATCH;
  SmoothArray(W1, a, N);
  SmoothArray(W2, b, N);
  // Differences two apart, made in place. The loop must run upwards, as entry i + 2 has to be read
  // before it is overwritten.
  for (int32_t i = 0; i + 2 < N; ++i) {
    W1[i] = W1[i + 2] - W1[i];
    W2[i] = W2[i + 2] - W2[i];
  }
  const int32_t len = N - 2;
  int64_t texture = 0;
  for (int32_t i = 0; i < len; ++i) texture += absDiff(W1[i], 0);
  // Too little gradient to search on: the guess stands and the call still succeeds.
  if (texture / len <= 39) return MRC_OK;
  // A pass moves at most 6, so larger ranges get more passes: M = 12 gives 4 and M = 20 gives 5.
  const int32_t passes = M <= 6 ? 1 : M / 6 + 2;
  int32_t pos = 0;
  for (int32_t p = 0; p < passes; ++p) {
    const int32_t shift = pos > 0 ? pos : -pos;
    if (len - shift <= 0) break;
    int32_t step = 0;
    // Each pass starts from the overlap left by the shift found so far, so the steps add up in
    // pos. A step of 0 means the search has settled.
    ComputeErrorDirect(pos > 0 ? W1 + pos : W1, pos > 0 ? W2 : W2 + shift, len - shift, &step);
    pos += step;
    if (step == 0) break;
  }
  *offset = pos + g;
  return MRC_OK;
}

// Matches column sums for offset[0], then row sums for offset[1]. A failure in the first match
// leaves both at 0, while one in the second leaves offset[0] set beside the error code.
MRESULT ComputeImagesOffset_PBM(const PIXB_OFFSCREEN* i1, const MRECT* r1,
                                const PIXB_OFFSCREEN* i2, const MRECT* r2,
                                const int32_t maxShift[2], MHandle memory, int32_t offset[2]) {
  if (!offset) return MRC_INVALID_PARAM;
  offset[0] = offset[1] = 0;
  if (!i1 || !i2 || !maxShift) return MRC_INVALID_PARAM;
  MRECT a = r1 ? *r1 : MRECT{0, 0, i1->width, i1->height};
  MRECT b = r2 ? *r2 : MRECT{0, 0, i2->width, i2->height};
  a.left &= ~1, a.right &= ~1, b.left &= ~1, b.right &= ~1;
  const int32_t W = a.right - a.left, H = a.bottom - a.top;
  if (W <= 0 || H <= 0 || W != b.right - b.left || H != b.bottom - b.top) return MRC_INVALID_PARAM;
  // The same two buffers hold the column profiles (W entries) and later the row profiles (H
  // entries), so they are sized by the longer side.
  const int32_t len = (W > H ? W : H) + 8;
  auto* block = static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(len) * 16u));
  if (!block) return MRC_NO_MEMORY;
  int32_t *pa = block, *pb = block + len;
  // Keeps the middle two thirds of the rows: a rect of rows 0 .. 120 becomes 20 .. 100. The
  // projection wants at least 8 rows, so H below 12 ends in MRC_INVALID_PARAM.
  const auto band = [H](MRECT r) {
    const int32_t c = (r.top + r.bottom) / 2;
    return MRECT{r.left, c - (2 * H) / 6, r.right, c + (2 * H) / 6};
  };
  // The same cut across the columns, with both edges brought down to even positions.
  const auto columns = [W](MRECT r) {
    const int32_t c = (r.left + r.right) / 2;
    return MRECT{(c - (2 * W) / 6) & ~1, r.top, (c + (2 * W) / 6) & ~1, r.bottom};
  };
  MRECT ba = band(a), bb = band(b);
  MRESULT rc = ZELKHoriProjectSingle_PBM(i1, &ba, pa);
  if (rc == MRC_OK) rc = ZELKHoriProjectSingle_PBM(i2, &bb, pb);
  int32_t o = 0;
  if (rc == MRC_OK) rc = ZELKMatch1DBufferAllocated_PBM(pa, pb, W, &o, maxShift[0], nullptr, nullptr);
  if (rc == MRC_OK) {
    offset[0] = o;
    ba = columns(a), bb = columns(b);
    rc = ZELKVertProjectSingle_PBM(i1, &ba, pa);
    if (rc == MRC_OK) rc = ZELKVertProjectSingle_PBM(i2, &bb, pb);
    o = 0;
    if (rc == MRC_OK) rc = ZELKMatch1DBufferAllocated_PBM(pa, pb, H, &o, maxShift[1], nullptr, nullptr);
    if (rc == MRC_OK) offset[1] = o;
  }
  MMemFree(memory, block);
  return rc;
}
