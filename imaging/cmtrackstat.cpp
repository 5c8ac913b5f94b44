// Statistics over the tracker's accepted points: outlier pruning, the robust
// mean, spread, rotation and the fitted similarity, and the point read-outs.
#include <algorithm>
#include <cmath>

#include "imaging/cmtracker_int.h"

namespace {

inline float absf(float v) { return v < 0 ? -v : v; }

// Pairs a similarity needs: four unknowns, and enough left over to tell a
// point that missed.
constexpr int32_t kSimilarityPairs = 6;

// First entry with the largest |value - mean|; entry 0 when all are equal.
template <typename Get>
int32_t furthest(int32_t n, float mean, Get value, float* deviation) {
  int32_t at = 0;
  float most = n > 0 ? absf(value(0) - mean) : 0;
  for (int32_t i = 1; i < n; ++i) {
    const float d = absf(value(i) - mean);
    if (d > most) most = d, at = i;
  }
  *deviation = most;
  return at;
}

}  // namespace

int32_t komgPruneInliers(KOMG_Tracker* t, int32_t m) {
  float* rx = t->inlierReferenceX;
  float* cx = t->inlierCurrentX;
  float* ry = t->inlierReferenceY;
  float* cy = t->inlierCurrentY;
  auto dxAt = [&](int32_t i) { return rx[i] - cx[i]; };
  auto dyAt = [&](int32_t i) { return ry[i] - cy[i]; };
  int32_t n = m;
  auto means = [&](float* mx, float* my) {
    float sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) sx = sx + dxAt(i), sy = sy + dyAt(i);
    *mx = n > 0 ? sx / float(n) : 0;
    *my = n > 0 ? sy / float(n) : 0;
  };
  float mx, my;
  means(&mx, &my);
  while (n > 0) {
    float devX, devY;
    const int32_t ix = furthest(n, mx, dxAt, &devX), iy = furthest(n, my, dyAt, &devY);
    if (devX <= 5 && devY <= 5) break;
    int32_t j = 0;
    for (int32_t i = 0; i < n; ++i) {
      if ((devX > 5 && i == ix) || (devY > 5 && i == iy)) continue;
      rx[j] = rx[i], cx[j] = cx[i], ry[j] = ry[i], cy[j] = cy[i];
      ++j;
    }
    n = j;
    means(&mx, &my);
    if (n < m / 2) break;
  }
  return n;
}

bool komgRobustMean(cmPoint2D32f* pairs, int32_t m, float meanX, float meanY, float* x, float* y) {
  if (m < 2) return false;
  const int32_t half = m / 2;
  int32_t n = m;
  for (;;) {
    float devX, devY;
    const int32_t ix = furthest(n, meanX, [&](int32_t i) { return pairs[i].x; }, &devX);
    const int32_t iy = furthest(n, meanY, [&](int32_t i) { return pairs[i].y; }, &devY);
    int32_t j = 0;
    float sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i == ix || i == iy) continue;
      pairs[j++] = pairs[i];
      sx = sx + pairs[j - 1].x;
      sy = sy + pairs[j - 1].y;
    }
    if (j == 0) return false;
    meanX = sx / float(j);
    meanY = sy / float(j);
    if (j < half || !(devX > 1.5f || devY > 1.5f)) break;
    n = j;
  }
  *x = meanX;
  *y = meanY;
  return true;
}

int32_t ZELKKOMG_GetFeaturePoints(const KOMG_Tracker* t, cmPoint* points, int32_t* count) {
  if (!t || !points || !count) return CM_STS_NULL;
  *count = t->pointCount;
  for (int32_t i = 0; i < t->pointCount; ++i)
    points[i] = {int32_t(t->referencePoints[i].x), int32_t(t->referencePoints[i].y)};
  return CM_STS_OK;
}

void ZELKKOMG_GetPoint(const KOMG_Tracker* t, cmPoint* points, int32_t* count) {
  if (!t || !points || !count) return;
  for (int32_t i = 0; i < t->pointCount; ++i)
    points[i] = {int32_t(double(t->referencePoints[i].x) + 0.5),
                 int32_t(double(t->referencePoints[i].y) + 0.5)};
  *count = t->pointCount;
}

void ZELKKOMG_SetDirection(KOMG_Tracker* t, int32_t direction) {
  if (t) t->direction = direction;
}

int32_t ZELKKOMG_GetMaxOffsetDelta(const KOMG_Tracker* t, float* x, float* y) {
  if (!t || !x || !y) return CM_STS_NULL;
  *x = *y = 0.0f;
  const int32_t n = t->inlierCount;
  if (n <= 1) return CM_STS_OK;
  float lx = t->displacement[0].x, hx = lx, ly = t->displacement[0].y, hy = ly;
  for (int32_t i = 1; i < n && i < KOMG_MAX_POINTS; ++i) {
    const cmPoint2D32f d = t->displacement[i];
    lx = d.x < lx ? d.x : lx, hx = d.x > hx ? d.x : hx;
    ly = d.y < ly ? d.y : ly, hy = d.y > hy ? d.y : hy;
  }
  *x = hx - lx;
  *y = hy - ly;
  return CM_STS_OK;
}

int32_t ZELKKOMG_GetRotateAngle(const KOMG_Tracker* t, float* degrees) {
  if (!t || !degrees) return CM_STS_NULL;
  *degrees = 0.0f;
  const int32_t n = t->inlierCount;
  if (n <= 1 || !t->inlierReferenceX) return CM_STS_OK;
  const float* rx = t->inlierReferenceX;
  const float* cx = t->inlierCurrentX;
  const float* ry = t->inlierReferenceY;
  const float* cy = t->inlierCurrentY;
  const float reach = 0.25f * float(t->current->width);
  float sum = 0;
  int32_t pairs = 0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t k = j + 1; k < n; ++k) {
      const float ey = ry[j] - ry[k], ex = rx[j] - rx[k];
      const double distance = std::sqrt(double(ey * ey + ex * ex));
      if (!(double(reach) < distance)) continue;
      const float ddx = (rx[j] - cx[j]) - (rx[k] - cx[k]);
      const float ddy = (ry[j] - cy[j]) - (ry[k] - cy[k]);
      sum = sum + float(std::sqrt(double(ddy * ddy + ddx * ddx)) / distance);
      ++pairs;
    }
  const float value = pairs > 0 ? sum / float(pairs) : 0.0f;
  *degrees = value * 180.0f / 3.14159f;
  return CM_STS_OK;
}

namespace {

// Least-squares similarity over the kept pairs: current - cc = (a -b; b a)
// (reference - rc). False when the kept reference points do not spread.
bool fitSimilarity(const KOMG_Tracker* t, const bool* kept, double* a, double* b, double* rcx,
                   double* rcy, double* ccx, double* ccy) {
  const int32_t n = t->inlierCount;
  double sx = 0, sy = 0, tx = 0, ty = 0;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    sx += t->inlierReferenceX[i], sy += t->inlierReferenceY[i];
    tx += t->inlierCurrentX[i], ty += t->inlierCurrentY[i];
    ++m;
  }
  if (m < 2) return false;
  *rcx = sx / m, *rcy = sy / m, *ccx = tx / m, *ccy = ty / m;
  double spread = 0, dot = 0, cross = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    const double px = t->inlierReferenceX[i] - *rcx, py = t->inlierReferenceY[i] - *rcy;
    const double qx = t->inlierCurrentX[i] - *ccx, qy = t->inlierCurrentY[i] - *ccy;
    spread += px * px + py * py;
    dot += px * qx + py * qy;
    cross += px * qy - py * qx;
  }
  if (!(spread > 0)) return false;
  *a = dot / spread;
  *b = cross / spread;
  return true;
}

}  // namespace

int32_t ZELKKOMG_GetSimilarity(const KOMG_Tracker* t, float* degrees, float* scale) {
  if (!t || !degrees || !scale) return CM_STS_NULL;
  *degrees = 0.0f;
  *scale = 1.0f;
  const int32_t n = t->inlierCount < KOMG_MAX_POINTS ? t->inlierCount : KOMG_MAX_POINTS;
  if (n < kSimilarityPairs || !t->inlierReferenceX) return KOMG_STS_TOO_FEW_POINTS;
  bool kept[KOMG_MAX_POINTS];
  float miss[KOMG_MAX_POINTS], sorted[KOMG_MAX_POINTS];
  for (int32_t i = 0; i < n; ++i) kept[i] = true;
  double a = 1, b = 0, rcx = 0, rcy = 0, ccx = 0, ccy = 0;
  // Points on movers, and points the flow lost, miss the frame's own motion
  // by far more than the others: refit without the pairs beyond three times
  // the median miss (and beyond half a pixel) until the set stays.
  for (int32_t pass = 0; pass < 6; ++pass) {
    if (!fitSimilarity(t, kept, &a, &b, &rcx, &rcy, &ccx, &ccy)) return KOMG_STS_TOO_FEW_POINTS;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double px = t->inlierReferenceX[i] - rcx, py = t->inlierReferenceY[i] - rcy;
      const double ex = t->inlierCurrentX[i] - ccx - (a * px - b * py);
      const double ey = t->inlierCurrentY[i] - ccy - (b * px + a * py);
      miss[i] = float(std::sqrt(ex * ex + ey * ey));
      if (kept[i]) sorted[m++] = miss[i];
    }
    for (int32_t i = 1; i < m; ++i)  // insertion sort: at most 80 entries
      for (int32_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
        const float v = sorted[j];
        sorted[j] = sorted[j - 1];
        sorted[j - 1] = v;
      }
    const float median = sorted[m / 2];
    const float limit = 3.0f * median > 0.5f ? 3.0f * median : 0.5f;
    int32_t left = 0;
    bool changed = false;
    for (int32_t i = 0; i < n; ++i) {
      const bool keep = miss[i] <= limit;
      changed = changed || keep != kept[i];
      kept[i] = keep;
      left += keep;
    }
    if (left < kSimilarityPairs) return KOMG_STS_TOO_FEW_POINTS;
    if (!changed) break;
  }
  if (!fitSimilarity(t, kept, &a, &b, &rcx, &rcy, &ccx, &ccy)) return KOMG_STS_TOO_FEW_POINTS;
  *degrees = float(std::atan2(b, a) * (180.0 / 3.14159265358979));
  *scale = float(std::sqrt(a * a + b * b));
  return CM_STS_OK;
}

namespace {
// Least-squares turn (radians) and shift of the pairs with keep[k] set.
struct TurnFit {
  double angle = 0, cx = 0, cy = 0, rx = 0, ry = 0, spread = 0;
  int32_t n = 0;
};

TurnFit fitTurn(const cmPoint2D32f* r, const cmPoint2D32f* c, const uint8_t* keep, int32_t m) {
  TurnFit f;
  for (int32_t k = 0; k < m; ++k)
    if (keep[k]) f.rx += r[k].x, f.ry += r[k].y, f.cx += c[k].x, f.cy += c[k].y, ++f.n;
  if (f.n == 0) return f;
  f.rx /= f.n, f.ry /= f.n, f.cx /= f.n, f.cy /= f.n;
  double cross = 0, dot = 0;
  for (int32_t k = 0; k < m; ++k) {
    if (!keep[k]) continue;
    const double ax = r[k].x - f.rx, ay = r[k].y - f.ry, bx = c[k].x - f.cx, by = c[k].y - f.cy;
    cross += ax * by - ay * bx;
    dot += ax * bx + ay * by;
    f.spread += ax * ax + ay * ay;
  }
  f.spread = std::sqrt(f.spread / f.n);
  f.angle = std::atan2(cross, dot);
  return f;
}

double residual(const TurnFit& f, cmPoint2D32f r, cmPoint2D32f c) {
  const double s = std::sin(f.angle), co = std::cos(f.angle);
  const double ax = r.x - f.rx, ay = r.y - f.ry;
  const double ex = f.cx + co * ax - s * ay - c.x, ey = f.cy + s * ax + co * ay - c.y;
  return std::sqrt(ex * ex + ey * ey);
}
}  // namespace

int32_t KOMG_GetTurn(const KOMG_Tracker* t, float* degrees, bool* known) {
  if (!t || !degrees || !known) return CM_STS_NULL;
  *degrees = 0.0f;
  *known = false;
  const int32_t m = t->acceptedCount < t->pointCount ? t->acceptedCount : t->pointCount;
  if (m < 8 || !t->backTracked || !t->forwardCopy || !t->current) return CM_STS_OK;
  uint8_t keep[KOMG_MAX_POINTS];
  const int32_t n = m < KOMG_MAX_POINTS ? m : KOMG_MAX_POINTS;
  for (int32_t k = 0; k < n; ++k) keep[k] = 1;
  TurnFit f = fitTurn(t->backTracked, t->forwardCopy, keep, n);
  // Movers and mistracked points: dropped beyond 1.5 pixels, or beyond
  // three times the median residual where the noise is larger.
  double res[KOMG_MAX_POINTS], sorted[KOMG_MAX_POINTS];
  for (int32_t k = 0; k < n; ++k)
    sorted[k] = res[k] = residual(f, t->backTracked[k], t->forwardCopy[k]);
  std::sort(sorted, sorted + n);
  const double limit = std::max(1.5, 3 * sorted[n / 2]);
  for (int32_t k = 0; k < n; ++k) keep[k] = res[k] <= limit;
  f = fitTurn(t->backTracked, t->forwardCopy, keep, n);
  if (f.n < 8 || f.spread < 0.1 * double(t->current->width)) return CM_STS_OK;
  *degrees = float(f.angle * (180.0 / 3.14159265358979));
  *known = true;
  return CM_STS_OK;
}
