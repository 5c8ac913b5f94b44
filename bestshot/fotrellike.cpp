// Whether what a frame shows where a person's face belongs is that person's
// face as the other frames show it. The sharpness ranking alone cannot tell:
// a passer-by's clothes, a post or a hand in front of the face, or the head
// turned away, measure sharper than a blurred face. Each frame's face is
// read at a coarse scale (means over windows of an eighth of the box, so
// that the blur that sets the frames apart hardly counts) and compared with
// the other frames' by correlation (so that exposure and tone do not count
// either); a frame that agrees with too few of the others offers no face of
// that person.
#include "bestshot/fotrellike.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelluma.h"
#include "bestshot/fotrelsolve.h"

namespace {

// Samples across the box (and down it); those in the ellipse of
// kEllipse of the box's half-sides are kept.
constexpr int32_t kGrid = FOTREL_LIKE_GRID;
constexpr double kEllipse = 0.9;

// Mean of the window of half-side r about (x, y) (clamped to the plane),
// from every k-th row and column of it.
double windowMean(const FotrelLuma& l, double x, double y, int32_t r) {
  const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
  const int32_t k = std::max(1, r / 3);
  int64_t sum = 0, n = 0;
  for (int32_t j = -r; j <= r; j += k)
    for (int32_t i = -r; i <= r; i += k, ++n) sum += l.at(cx + i, cy + j);
  return n ? double(sum) / double(n) : 0.0;
}

// Median of v[0..n) (n >= 1; v reordered).
double median(double* v, int32_t n) {
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int32_t FOTREL_FacePatch(const FotrelLuma& l, const FOTREL_BLOCKOFFSET* mesh,
                         const FOTREL_FACEINFO& box, double* out) {
  const double w = double(box.right) - box.left, h = double(box.bottom) - box.top;
  if (!(w >= 8) || !(h >= 8)) return 0;
  const int32_t r = std::max(1, int32_t(std::lround(std::min(w, h) / 16.0)));
  int32_t n = 0;
  for (int32_t j = 0; j < kGrid; ++j)
    for (int32_t i = 0; i < kGrid; ++i) {
      const double u = (i + 0.5) / kGrid - 0.5, v = (j + 0.5) / kGrid - 0.5;
      if (4 * (u * u + v * v) > kEllipse * kEllipse) continue;
      const double x = box.left + (u + 0.5) * w, y = box.top + (v + 0.5) * h;
      double ox = 0, oy = 0;
      if (mesh) FOTREL_MeshOffsetAt(mesh, x, y, &ox, &oy);
      out[n++] = windowMean(l, x - ox, y - oy, r);
    }
  return n;
}

double FOTREL_PatchCorrelation(const double* a, const double* b, int32_t n) {
  if (n < 2) return 1.0;
  double sa = 0, sb = 0;
  for (int32_t i = 0; i < n; ++i) sa += a[i], sb += b[i];
  const double ma = sa / n, mb = sb / n;
  double ab = 0, aa = 0, bb = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double p = a[i] - ma, q = b[i] - mb;
    ab += p * q, aa += p * p, bb += q * q;
  }
  // A patch with next to no structure (under a level of spread) cannot be
  // told from another: it neither agrees nor disagrees.
  if (aa < n * 1.0 || bb < n * 1.0) return 1.0;
  return ab / std::sqrt(aa * bb);
}

double FOTREL_Agreement(const double* patches, const uint8_t* present, int32_t frames,
                        int32_t count, const double* subject, int32_t skip) {
  double c[FOTREL_LIKE_MAX_FRAMES];
  int32_t m = 0;
  for (int32_t j = 0; j < frames && j < FOTREL_LIKE_MAX_FRAMES; ++j) {
    if (j == skip || !present[j]) continue;
    c[m++] = FOTREL_PatchCorrelation(subject, patches + size_t(j) * count, count);
  }
  return m ? median(c, m) : 1.0;
}

namespace {

// Grid column and row of each point of a patch, in FOTREL_FacePatch's order;
// returns how many.
int32_t patchPoints(int32_t* col, int32_t* row) {
  int32_t n = 0;
  for (int32_t j = 0; j < kGrid; ++j)
    for (int32_t i = 0; i < kGrid; ++i) {
      const double u = (i + 0.5) / kGrid - 0.5, v = (j + 0.5) / kGrid - 0.5;
      if (4 * (u * u + v * v) > kEllipse * kEllipse) continue;
      col[n] = i, row[n] = j, ++n;
    }
  return n;
}

// Mean and spread of a patch; false where it has next to no structure
// (under a level of spread, as FOTREL_PatchCorrelation).
bool spreadOf(const double* p, int32_t n, double* mean, double* sd) {
  double s = 0, q = 0;
  for (int32_t i = 0; i < n; ++i) s += p[i];
  *mean = s / n;
  for (int32_t i = 0; i < n; ++i) q += (p[i] - *mean) * (p[i] - *mean);
  if (q < n * 1.0) return false;
  *sd = std::sqrt(q / n);
  return true;
}


// The subject's residuals against the other frames (see FOTREL_LocalCover):
// r gets one a point, col and row each point's place on the grid; false
// where nothing can be told.
bool fittedResiduals(const double* patches, const uint8_t* present, int32_t frames, int32_t count,
                     const double* subject, int32_t skip, double* r, int32_t* col, int32_t* row) {
  constexpr int32_t kMost = kGrid * kGrid;
  if (count < 8 || count > kMost || patchPoints(col, row) != count) return false;
  double sm = 0, ss = 0;
  if (!spreadOf(subject, count, &sm, &ss)) return false;
  // The other frames with structure, each to zero mean and unit spread.
  const double* other[FOTREL_LIKE_MAX_FRAMES];
  double om[FOTREL_LIKE_MAX_FRAMES], os[FOTREL_LIKE_MAX_FRAMES];
  int32_t m = 0;
  for (int32_t j = 0; j < frames && j < FOTREL_LIKE_MAX_FRAMES; ++j) {
    if (j == skip || !present[j]) continue;
    other[m] = patches + size_t(j) * count;
    if (spreadOf(other[m], count, &om[m], &os[m])) ++m;
  }
  if (m < 2) return false;
  double consensus[kMost], z[kMost], u[kMost], v[kMost];
  for (int32_t i = 0; i < count; ++i) {
    double at[FOTREL_LIKE_MAX_FRAMES];
    for (int32_t j = 0; j < m; ++j) at[j] = (other[j][i] - om[j]) / os[j];
    consensus[i] = median(at, m);
    z[i] = (subject[i] - sm) / ss;
    u[i] = (col[i] + 0.5) / kGrid - 0.5;
    v[i] = (row[i] + 0.5) / kGrid - 0.5;
  }
  // z ~ a + b consensus + c u + d v by least squares.
  double n[4][4] = {}, b[4] = {}, x[4] = {};
  for (int32_t i = 0; i < count; ++i) {
    const double a[4] = {1.0, consensus[i], u[i], v[i]};
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t c = 0; c < 4; ++c) n[q][c] += a[q] * a[c];
      b[q] += a[q] * z[i];
    }
  }
  if (!FotrelSolve(n, b, x, 1e-9)) return false;
  for (int32_t i = 0; i < count; ++i)
    r[i] = z[i] - (x[0] + x[1] * consensus[i] + x[2] * u[i] + x[3] * v[i]);
  return true;
}

// A subject's fitted residuals, as fittedResiduals gives them.
struct Residuals {
  static constexpr int32_t kMost = kGrid * kGrid;
  int32_t col[kMost], row[kMost];
  double r[kMost];
  bool ok;
  Residuals(const double* patches, const uint8_t* present, int32_t frames, int32_t count,
            const double* subject, int32_t skip)
      : ok(fittedResiduals(patches, present, frames, count, subject, skip, r, col, row)) {}
};

}  // namespace

double FOTREL_LocalCover(const double* patches, const uint8_t* present, int32_t frames,
                         int32_t count, const double* subject, int32_t skip) {
  const Residuals f(patches, present, frames, count, subject, skip);
  if (!f.ok) return 0;
  // Squares of 3 x 3 grid points: the residuals above the fit.
  double worst = 0;
  for (int32_t j0 = 0; j0 + 3 <= kGrid; ++j0)
    for (int32_t i0 = 0; i0 + 3 <= kGrid; ++i0) {
      double sum = 0;
      int32_t k = 0;
      for (int32_t i = 0; i < count; ++i)
        if (f.col[i] >= i0 && f.col[i] < i0 + 3 && f.row[i] >= j0 && f.row[i] < j0 + 3) {
          const double above = std::max(0.0, f.r[i]);
          sum += above * above, ++k;
        }
      if (k >= 4) worst = std::max(worst, std::sqrt(sum / k));
    }
  return worst;
}

int32_t FOTREL_ChangedHalf(const double* patches, const uint8_t* present, int32_t frames,
                           int32_t count, const double* subject, int32_t skip) {
  const Residuals f(patches, present, frames, count, subject, skip);
  if (!f.ok) return 0;
  double sum[2] = {}, n[2] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t lower = 2 * f.row[i] >= kGrid;
    sum[lower] += f.r[i] * f.r[i], n[lower] += 1;
  }
  const double upper = std::sqrt(sum[0] / std::max(n[0], 1.0));
  const double lower = std::sqrt(sum[1] / std::max(n[1], 1.0));
  if (std::max(upper, lower) < FOTREL_LIKE_CHANGED) return 0;
  if (lower >= FOTREL_LIKE_HALF * upper) return 2;
  if (upper >= FOTREL_LIKE_HALF * lower) return 1;
  return 0;
}

double FOTREL_CoverFloor(const double* patches, const uint8_t* present, int32_t frames,
                         int32_t count, int32_t skip) {
  uint8_t others[FOTREL_LIKE_MAX_FRAMES] = {};
  for (int32_t j = 0; j < frames && j < FOTREL_LIKE_MAX_FRAMES; ++j)
    others[j] = j != skip && present[j];
  double c[FOTREL_LIKE_MAX_FRAMES];
  int32_t m = 0;
  for (int32_t j = 0; j < frames && j < FOTREL_LIKE_MAX_FRAMES; ++j)
    if (others[j])
      c[m++] = FOTREL_LocalCover(patches, others, frames, count, patches + size_t(j) * count, j);
  return m >= 3 ? median(c, m) : 0.0;
}

bool FOTREL_PatchAgrees(const double* patches, const uint8_t* present, int32_t frames,
                        int32_t count, const double* subject, int32_t skip, double* agreement) {
  const double a = FOTREL_Agreement(patches, present, frames, count, subject, skip);
  if (agreement) *agreement = a;
  if (a < FOTREL_LIKE_AGREE) return false;
  const double cover = FOTREL_LocalCover(patches, present, frames, count, subject, skip);
  return cover <= FOTREL_LIKE_COVER ||
         cover <= FOTREL_LIKE_OVER_FLOOR *
                      FOTREL_CoverFloor(patches, present, frames, count, skip);
}

MRESULT FOTREL_FaceLikeness(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images) {
  if (!e || !images || !images->images || !e->faceLists || !e->faceLists->lists ||
      !e->canReplace || !e->unlike || !e->blockOffsets)
    return 2;
  const int32_t frames = std::min(images->imageCount, FOTREL_LIKE_MAX_FRAMES);
  std::memset(e->unlike, 0, size_t(e->imageCount) * size_t(e->faceCount));
  if (e->likeness) std::memset(e->likeness, 100, size_t(e->imageCount) * size_t(e->faceCount));
  const FOTREL_FACELIST& R = e->faceLists->lists[e->refIndex];
  FotrelLuma luma[FOTREL_LIKE_MAX_FRAMES];
  uint8_t present[FOTREL_LIKE_MAX_FRAMES] = {};
  for (int32_t f = 0; f < frames; ++f)
    present[f] = FotrelLumaOf(images->images[f], &luma[f]) &&
                 (f == e->refIndex || (e->blockOffsets[f] && !FOTREL_BeyondReach(e, f)));
  FotrelBorrow room(e->pool, nullptr);
  auto* patches = room.take<double>(uint32_t(FOTREL_LIKE_MAX_FRAMES * kGrid * kGrid));
  if (!patches) return 4;
  for (int32_t k = 0; k < std::min(e->faceCount, R.count); ++k) {
    int32_t count = 0;
    for (int32_t f = 0; f < frames; ++f) {
      if (!present[f]) continue;
      const FOTREL_BLOCKOFFSET* mesh = f == e->refIndex ? nullptr : e->blockOffsets[f];
      count = FOTREL_FacePatch(luma[f], mesh, R.faces[k], patches + size_t(f) * kGrid * kGrid);
    }
    if (count < 8) continue;
    // The patches sit kGrid^2 apart; pack them count apart.
    for (int32_t f = 1; f < frames; ++f)
      std::memmove(patches + size_t(f) * count, patches + size_t(f) * kGrid * kGrid,
                   sizeof(double) * size_t(count));
    int32_t others = 0;
    for (int32_t f = 0; f < frames; ++f) others += present[f];
    if (others < 3) continue;  // two frames cannot say which one differs
    for (int32_t f = 0; f < frames; ++f) {
      if (f == e->refIndex || !present[f]) continue;
      double a = 1;
      const bool agrees =
          FOTREL_PatchAgrees(patches, present, frames, count, patches + size_t(f) * count, f, &a);
      const size_t at = size_t(f) * e->faceCount + k;
      if (e->likeness) e->likeness[at] = uint8_t(std::clamp(std::lround(100 * a), 0L, 100L));
      if (agrees) continue;
      e->unlike[at] = 1;
      e->canReplace[at] = 0;
    }
  }
  return 0;
}
