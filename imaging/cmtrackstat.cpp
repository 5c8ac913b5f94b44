// Statistics over the tracker's accepted points: outlier pruning, the robust
// mean, spread, rotation, the fitted turns (best shot's, and removal's with
// its zoom) and the point read-outs.
#include <algorithm>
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

namespace {

// The point pairs of a turn fit, reference and tracked positions.
struct TurnPairs {
  double rx[KOMG_MAX_POINTS], ry[KOMG_MAX_POINTS], cx[KOMG_MAX_POINTS], cy[KOMG_MAX_POINTS];
  int32_t n = 0;
};

// Where the pairs come from and when a turn is unknown.
struct TurnRule {
  bool inliers;        // the inlier lists (after the 5-pixel pruning), else all accepted pairs
  bool zoom;           // fit a scale with the turn (a similarity), else a rotation alone
  int32_t leastPairs;  // fewer pairs before or after a refit: unknown
  double floorMiss;    // pairs that miss the fit by no more than this always stay
  int32_t refits;      // rounds of dropping the pairs that miss and fitting again
  bool robustStart;    // the refits start from the pairs the best two-pair similarity keeps
};

// Pairs of pairs tried for the robust start, and the least distance (pixels)
// between the two reference points of a try (closer ones fix no turn).
constexpr int32_t kRobustTries = 300;
constexpr double kRobustSpan = 20.0;

// Best shot's turn: rotation alone, refit once without the pairs beyond 1.5
// pixels (or three times the median miss), eight pairs at the least.
constexpr TurnRule kTurnRule{false, false, 8, 1.5, 1, false};
// Object removal's turn and zoom: refit until the set stays (six rounds at
// the most) without the pairs beyond three times the median miss (and beyond
// half a pixel); a similarity has four unknowns, six pairs leave enough over
// to tell a point that missed.
constexpr TurnRule kSimilarityRule{true, true, 6, 0.5, 6, true};
// Best shot's motion model: turn, zoom and shift from the accepted pairs,
// refit until the set stays (six rounds at the most) without the pairs
// beyond three times the median miss (and beyond a pixel), eight pairs at
// the least.
constexpr TurnRule kMotionRule{false, true, 8, 1.0, 6, false};

// The least-squares fit: tracked - (ccx, ccy) = (a -b; b a) (reference -
// (rcx, rcy)) about the centres of the kept pairs; a rotation alone has
// a = cos(angle), b = sin(angle). spread: squared distances of the kept
// reference points from their centre.
struct TurnFit {
  double a = 1, b = 0, angle = 0, rcx = 0, rcy = 0, ccx = 0, ccy = 0, spread = 0;
  int32_t n = 0;
};

// The tracker's last pairs as the rule reads them.
bool gatherPairs(const KOMG_Tracker* t, const TurnRule& rule, TurnPairs* p) {
  int32_t m = 0;
  if (rule.inliers) {
    if (!t->inlierReferenceX) return false;
    m = t->inlierCount;
  } else {
    if (!t->backTracked || !t->forwardCopy || !t->current) return false;
    m = t->acceptedCount < t->pointCount ? t->acceptedCount : t->pointCount;
  }
  p->n = m < KOMG_MAX_POINTS ? (m > 0 ? m : 0) : KOMG_MAX_POINTS;
  for (int32_t i = 0; i < p->n; ++i) {
    if (rule.inliers) {
      p->rx[i] = t->inlierReferenceX[i], p->ry[i] = t->inlierReferenceY[i];
      p->cx[i] = t->inlierCurrentX[i], p->cy[i] = t->inlierCurrentY[i];
    } else {
      p->rx[i] = t->backTracked[i].x, p->ry[i] = t->backTracked[i].y;
      p->cx[i] = t->forwardCopy[i].x, p->cy[i] = t->forwardCopy[i].y;
    }
  }
  return true;
}

// Fits the kept pairs; false when fewer than two or they do not spread.
bool solveTurn(const TurnPairs& p, const bool* kept, bool zoom, TurnFit* f) {
  *f = TurnFit{};
  double sx = 0, sy = 0, tx = 0, ty = 0;
  for (int32_t i = 0; i < p.n; ++i)
    if (kept[i]) sx += p.rx[i], sy += p.ry[i], tx += p.cx[i], ty += p.cy[i], ++f->n;
  if (f->n < 2) return false;
  f->rcx = sx / f->n, f->rcy = sy / f->n, f->ccx = tx / f->n, f->ccy = ty / f->n;
  double dot = 0, cross = 0;
  for (int32_t i = 0; i < p.n; ++i) {
    if (!kept[i]) continue;
    const double px = p.rx[i] - f->rcx, py = p.ry[i] - f->rcy;
    const double qx = p.cx[i] - f->ccx, qy = p.cy[i] - f->ccy;
    f->spread += px * px + py * py;
    dot += px * qx + py * qy;
    cross += px * qy - py * qx;
  }
  if (!(f->spread > 0)) return false;
  f->angle = std::atan2(cross, dot);
  f->a = zoom ? dot / f->spread : std::cos(f->angle);
  f->b = zoom ? cross / f->spread : std::sin(f->angle);
  return true;
}

// A start the movers cannot bend: a mover's points (a large walker may
// carry a third of them) pull a least-squares fit over all pairs so far
// that three times the median miss still keeps them. The similarity through
// two pairs is tried for a fixed sample of pairs of pairs, and the one whose
// median miss over all pairs is least (the scene's points, which are most)
// keeps the pairs it misses by no more than three times that median (and
// the floor); the refits start from those.
void robustStart(const TurnPairs& p, double floorMiss, int32_t leastPairs, bool* kept) {
  const int32_t n = p.n;
  double best = -1, bestA = 1, bestB = 0, bestTx = 0, bestTy = 0;
  double miss[KOMG_MAX_POINTS];
  const int32_t tries = n * (n - 1) / 2 < kRobustTries ? n * (n - 1) / 2 : kRobustTries;
  for (int32_t s = 0; s < tries; ++s) {
    // Pairs spread over the list, the same for every run.
    const int32_t a = int32_t((int64_t(s) * 7919) % n);
    const int32_t b = int32_t((a + 1 + (int64_t(s) * 104729) % (n - 1)) % n);
    const double ux = p.rx[b] - p.rx[a], uy = p.ry[b] - p.ry[a];
    const double vx = p.cx[b] - p.cx[a], vy = p.cy[b] - p.cy[a];
    const double len = ux * ux + uy * uy;
    if (len < kRobustSpan * kRobustSpan) continue;
    const double ca = (ux * vx + uy * vy) / len, cb = (ux * vy - uy * vx) / len;
    const double tx = p.cx[a] - (ca * p.rx[a] - cb * p.ry[a]);
    const double ty = p.cy[a] - (cb * p.rx[a] + ca * p.ry[a]);
    for (int32_t i = 0; i < n; ++i) {
      const double ex = p.cx[i] - (ca * p.rx[i] - cb * p.ry[i] + tx);
      const double ey = p.cy[i] - (cb * p.rx[i] + ca * p.ry[i] + ty);
      miss[i] = ex * ex + ey * ey;
    }
    std::nth_element(miss, miss + n / 2, miss + n);
    if (best < 0 || miss[n / 2] < best) {
      best = miss[n / 2];
      bestA = ca, bestB = cb, bestTx = tx, bestTy = ty;
    }
  }
  if (best < 0) return;
  const double limit = std::max(floorMiss, 3 * std::sqrt(best));
  int32_t left = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double ex = p.cx[i] - (bestA * p.rx[i] - bestB * p.ry[i] + bestTx);
    const double ey = p.cy[i] - (bestB * p.rx[i] + bestA * p.ry[i] + bestTy);
    kept[i] = std::sqrt(ex * ex + ey * ey) <= limit;
    left += kept[i];
  }
  // Too few agree with any two: the plain fit over all pairs decides.
  if (left < leastPairs)
    for (int32_t i = 0; i < n; ++i) kept[i] = true;
}

// Fits the pairs, then, as often as the rule allows and while the kept set
// changes, fits again without the pairs that miss the fit by more than three
// times the median miss of the kept ones (and more than the rule's floor):
// points on movers and points the flow lost miss the frame's own motion by
// far more than the others. False: too few pairs, or they do not spread.
bool fitTurn(const TurnPairs& p, const TurnRule& rule, TurnFit* f) {
  if (p.n < rule.leastPairs) return false;
  bool kept[KOMG_MAX_POINTS];
  double miss[KOMG_MAX_POINTS], sorted[KOMG_MAX_POINTS];
  for (int32_t i = 0; i < p.n; ++i) kept[i] = true;
  if (rule.robustStart) robustStart(p, rule.floorMiss, rule.leastPairs, kept);
  for (int32_t round = 0; round < rule.refits; ++round) {
    if (!solveTurn(p, kept, rule.zoom, f)) return false;
    int32_t m = 0;
    for (int32_t i = 0; i < p.n; ++i) {
      const double px = p.rx[i] - f->rcx, py = p.ry[i] - f->rcy;
      const double ex = p.cx[i] - f->ccx - (f->a * px - f->b * py);
      const double ey = p.cy[i] - f->ccy - (f->b * px + f->a * py);
      miss[i] = std::sqrt(ex * ex + ey * ey);
      if (kept[i]) sorted[m++] = miss[i];
    }
    std::sort(sorted, sorted + m);
    const double limit = std::max(rule.floorMiss, 3 * sorted[m / 2]);
    int32_t left = 0;
    bool changed = false;
    for (int32_t i = 0; i < p.n; ++i) {
      const bool keep = miss[i] <= limit;
      changed = changed || keep != kept[i];
      kept[i] = keep;
      left += keep;
    }
    if (left < rule.leastPairs) return false;
    if (!changed) break;
  }
  return solveTurn(p, kept, rule.zoom, f);
}

constexpr double kDegrees = 180.0 / 3.14159265358979;

}  // namespace

int32_t ZELKKOMG_GetSimilarity(const KOMG_Tracker* t, float* degrees, float* scale) {
  if (!t || !degrees || !scale) return CM_STS_NULL;
  *degrees = 0.0f;
  *scale = 1.0f;
  TurnPairs pairs;
  TurnFit f;
  if (!gatherPairs(t, kSimilarityRule, &pairs) || !fitTurn(pairs, kSimilarityRule, &f))
    return KOMG_STS_TOO_FEW_POINTS;
  *degrees = float(f.angle * kDegrees);
  *scale = float(std::sqrt(f.a * f.a + f.b * f.b));
  return CM_STS_OK;
}

int32_t KOMG_GetMotion(const KOMG_Tracker* t, float model[4], bool* known) {
  if (!t || !model || !known) return CM_STS_NULL;
  model[0] = 1.0f, model[1] = model[2] = model[3] = 0.0f;
  *known = false;
  TurnPairs pairs;
  TurnFit f;
  if (!gatherPairs(t, kMotionRule, &pairs) || !fitTurn(pairs, kMotionRule, &f)) return CM_STS_OK;
  // Pairs bunched in a corner cannot tell a turn from a shift.
  if (std::sqrt(f.spread / f.n) < 0.1 * double(t->current->width)) return CM_STS_OK;
  model[0] = float(f.a);
  model[1] = float(f.b);
  model[2] = float(f.ccx - (f.a * f.rcx - f.b * f.rcy));
  model[3] = float(f.ccy - (f.b * f.rcx + f.a * f.rcy));
  *known = true;
  return CM_STS_OK;
}

int32_t ZELKKOMG_GetSimilarityBeside(const KOMG_Tracker* t, KOMG_PointTest moving, void* user,
                                     float* degrees, float* scale) {
  if (!t || !degrees || !scale || !moving) return CM_STS_NULL;
  *degrees = 0.0f;
  *scale = 1.0f;
  TurnPairs pairs, kept;
  TurnFit f;
  if (!gatherPairs(t, kSimilarityRule, &pairs)) return KOMG_STS_TOO_FEW_POINTS;
  for (int32_t i = 0; i < pairs.n; ++i) {
    if (moving(user, pairs.rx[i], pairs.ry[i])) continue;
    const int32_t m = kept.n++;
    kept.rx[m] = pairs.rx[i], kept.ry[m] = pairs.ry[i];
    kept.cx[m] = pairs.cx[i], kept.cy[m] = pairs.cy[i];
  }
  if (!fitTurn(kept, kSimilarityRule, &f)) return KOMG_STS_TOO_FEW_POINTS;
  *degrees = float(f.angle * kDegrees);
  *scale = float(std::sqrt(f.a * f.a + f.b * f.b));
  return CM_STS_OK;
}

int32_t KOMG_GetTurn(const KOMG_Tracker* t, float* degrees, bool* known) {
  if (!t || !degrees || !known) return CM_STS_NULL;
  *degrees = 0.0f;
  *known = false;
  TurnPairs pairs;
  TurnFit f;
  if (!gatherPairs(t, kTurnRule, &pairs) || !fitTurn(pairs, kTurnRule, &f)) return CM_STS_OK;
  // Pairs bunched in a corner cannot tell a turn from a shift.
  if (std::sqrt(f.spread / f.n) < 0.1 * double(t->current->width)) return CM_STS_OK;
  *degrees = float(f.angle * kDegrees);
  *known = true;
  return CM_STS_OK;
}
