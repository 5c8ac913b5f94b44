// Statistics over the tracker's accepted points: outlier pruning, the robust
// mean, spread and rotation, and the point read-outs.
#include <cmath>

#include "imaging/cmtracker_int.h"

namespace {

inline float absf(float v) { return v < 0 ? -v : v; }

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
