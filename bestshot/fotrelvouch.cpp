// Whether a face pasted from another frame sits where the reference has
// it, measured on the composed picture without knowing the truth: the
// pasted (sharp) face is blurred until it looks most like the reference's
// (blurred) face, and the shift that brings the two together is solved for
// to a fraction of a pixel by Gauss-Newton steps on the face's gradients,
// with a gain and an offset for the tone. The reference is the one frame
// the placement cannot move, so what is left of that shift is how far the
// face lies from where the reference puts it; how far it may be wrong
// follows from the residual and from how much the face's texture holds
// the shift (a small or plain face, a face cut by the frame's edge holds
// it less).
#include "bestshot/fotrelvouch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelsolve.h"

namespace {

// Cells across the face box at the most: a larger face is read in means of
// s x s pixels, the shift solved in cells and given back in pixels.
constexpr int32_t kCells = 72;
// Blurs (Gaussian sigma in cells) the pasted face is tried at; then the
// two halfway to the neighbours of the best (a blur matched only roughly
// draws the shift where the ellipse cuts an edge's profile).
constexpr double kSigmas[] = {0.0, 0.5, 0.8, 1.2, 1.7, 2.4, 3.3, 4.5};
constexpr int32_t kSigmaCount = int32_t(sizeof kSigmas / sizeof kSigmas[0]);
// The ellipse (of the box's half-sides) whose cells are compared: the face
// alone, not what stands beside or behind the head.
constexpr double kEllipse = 0.85;
// Cells outside the box read for the shift and the blur.
constexpr int32_t kMargin = 16;
// The mean squared level change a misplacement may make of the face: half
// that of a face 28 dB from its sharp source (the rest is left to the
// frames' coding, the reading between pixels and the tone).
constexpr double kMostCost = 0.5 * 255.0 * 255.0 / 630.957;  // 10^(28/10)
// Share of the face's ellipse that must lie in the frame.
constexpr double kLeastInside = 0.5;
// Gauss-Newton rounds per blur.
constexpr int32_t kRounds = 8;

// The plane's mean over the s x s pixels from (x, y), clamped to it.
double cellMean(const FotrelLuma& l, int32_t x, int32_t y, int32_t s) {
  int32_t sum = 0;
  for (int32_t j = 0; j < s; ++j)
    for (int32_t i = 0; i < s; ++i) sum += l.at(x + i, y + j);
  return double(sum) / (s * s);
}

// g (n x m) blurred into out by a Gaussian of sigma cells (clamped at its
// edges); tmp holds n x m values.
void gaussian(const double* g, int32_t n, int32_t m, double sigma, double* tmp, double* out) {
  if (sigma <= 0) {
    std::memcpy(out, g, sizeof(double) * size_t(n) * size_t(m));
    return;
  }
  double w[2 * kMargin + 1];
  const int32_t r = std::min(kMargin, int32_t(std::ceil(3 * sigma)));
  double total = 0;
  for (int32_t k = -r; k <= r; ++k) total += w[k + r] = std::exp(-0.5 * k * k / (sigma * sigma));
  for (int32_t k = 0; k <= 2 * r; ++k) w[k] /= total;
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < n; ++i) {
      double v = 0;
      for (int32_t k = -r; k <= r; ++k) v += w[k + r] * g[size_t(j) * n + std::clamp(i + k, 0, n - 1)];
      tmp[size_t(j) * n + i] = v;
    }
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < n; ++i) {
      double v = 0;
      for (int32_t k = -r; k <= r; ++k) v += w[k + r] * tmp[size_t(std::clamp(j + k, 0, m - 1)) * n + i];
      out[size_t(j) * n + i] = v;
    }
}

// Grid g (n x m) read between its cells (bilinear), with its slopes.
double sample(const double* g, int32_t n, int32_t m, double x, double y, double* gx, double* gy) {
  x = std::clamp(x, 0.0, n - 1.001);
  y = std::clamp(y, 0.0, m - 1.001);
  const int32_t i = int32_t(x), j = int32_t(y);
  const double fx = x - i, fy = y - j;
  const double* r0 = g + size_t(j) * n + i;
  const double* r1 = r0 + n;
  const double top = r0[0] + fx * (r0[1] - r0[0]), bottom = r1[0] + fx * (r1[1] - r1[0]);
  *gx = (r0[1] - r0[0]) * (1 - fy) + (r1[1] - r1[0]) * fy;
  *gy = bottom - top;
  return top + fy * (bottom - top);
}

// The geometry fitted: a cell (i, j) of the reference, (u, v) half-widths
// of the ellipse from its centre, is read in the picture at
// (i + p0 + p2 u + p3 v, j + p1 + p4 u + p5 v) cells; then a gain and an
// offset of the levels.
constexpr int kGeometry = 6;
constexpr int kParams = kGeometry + 2;

struct Fit {
  bool ok = false;
  double p[kParams] = {};
  double cov[kGeometry][kGeometry] = {};  // of the geometry, cells^2
  double residual = 0;                    // variance, levels^2
};

// Solves ref ~ gain * pic(geometry) + offset over the cells listed (grid
// positions in at[]) by Gauss-Newton steps from the identity.
Fit solve(const double* pic, const double* ref, int32_t n, int32_t m, const int32_t* at,
          int32_t count, double ci, double cj, double radius) {
  Fit f;
  if (count <= 2 * kParams) return f;
  double p[kParams] = {0, 0, 0, 0, 0, 0, 1, 0};
  double h[kParams][kParams], b[kParams], sse = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    std::memset(h, 0, sizeof h);
    std::memset(b, 0, sizeof b);
    sse = 0;
    for (int32_t q = 0; q < count; ++q) {
      const int32_t i = at[q] % n, j = at[q] / n;
      const double u = (i - ci) / radius, v = (j - cj) / radius;
      double gx, gy;
      const double val = sample(pic, n, m, i + p[0] + p[2] * u + p[3] * v,
                                j + p[1] + p[4] * u + p[5] * v, &gx, &gy);
      const double e = ref[at[q]] - (p[6] * val + p[7]);
      gx *= p[6], gy *= p[6];
      const double jac[kParams] = {gx, gy, gx * u, gx * v, gy * u, gy * v, val, 1.0};
      for (int32_t a = 0; a < kParams; ++a) {
        b[a] += jac[a] * e;
        for (int32_t c = 0; c <= a; ++c) h[a][c] += jac[a] * jac[c];
      }
      sse += e * e;
    }
    for (int32_t a = 0; a < kParams; ++a)
      for (int32_t c = a + 1; c < kParams; ++c) h[a][c] = h[c][a];
    double hh[kParams][kParams], bb[kParams], step[kParams];
    std::memcpy(hh, h, sizeof h);
    std::memcpy(bb, b, sizeof b);
    if (!FotrelSolve(hh, bb, step)) return f;
    double most = 0;
    for (int32_t a = 0; a < kParams; ++a) {
      p[a] += a < kGeometry ? std::clamp(step[a], -1.0, 1.0) : step[a];
      if (a < kGeometry) most = std::max(most, std::abs(step[a]));
    }
    if (std::abs(p[0]) > 4 || std::abs(p[1]) > 4) return f;
    if (most < 1e-3) break;
  }
  f.residual = sse / (count - kParams);
  // The geometry's covariance: the inverse normal matrix times the
  // residual's variance.
  for (int32_t c = 0; c < kGeometry; ++c) {
    double hh[kParams][kParams], unit[kParams] = {}, col[kParams];
    std::memcpy(hh, h, sizeof h);
    unit[c] = 1;
    if (!FotrelSolve(hh, unit, col)) return f;
    for (int32_t r = 0; r < kGeometry; ++r) f.cov[r][c] = col[r] * f.residual;
  }
  std::memcpy(f.p, p, sizeof p);
  f.ok = true;
  return f;
}

// The standard error (cells) of the shift the fit gives at (u, v)
// half-widths from the ellipse's centre.
double shiftError(const Fit& f, double u, double v) {
  const double jx[kGeometry] = {1, 0, u, v, 0, 0}, jy[kGeometry] = {0, 1, 0, 0, u, v};
  double vx = 0, vy = 0;
  for (int32_t a = 0; a < kGeometry; ++a)
    for (int32_t c = 0; c < kGeometry; ++c)
      vx += jx[a] * f.cov[a][c] * jx[c], vy += jy[a] * f.cov[a][c] * jy[c];
  return std::sqrt(std::max(0.0, vx + vy));
}

}  // namespace

MRESULT FOTREL_PlacementOf(MHandle pool, const FotrelLuma& picture, const FotrelLuma& ref,
                           const FOTREL_FACEINFO& box, FOTREL_PLACEMENT* out) {
  *out = FOTREL_PLACEMENT{};
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 8 || h < 8 || picture.W != ref.W || picture.H != ref.H) return 0;
  if (box.right <= 0 || box.bottom <= 0 || box.left >= ref.W || box.top >= ref.H) return 0;
  const int32_t s = std::max(1, (std::max(w, h) + kCells - 1) / kCells);
  const int32_t x0 = box.left - kMargin * s, y0 = box.top - kMargin * s;
  const int32_t n = w / s + 2 * kMargin, m = h / s + 2 * kMargin;
  const size_t cells = size_t(n) * size_t(m);
  FotrelBorrow room(pool, nullptr);
  double* all = room.take<double>(uint32_t(5 * cells));
  if (!all) return 4;
  double *pic = all, *refc = all + cells, *blur = all + 2 * cells, *tmp = all + 3 * cells;
  int32_t* at = reinterpret_cast<int32_t*>(all + 4 * cells);
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < n; ++i) {
      pic[size_t(j) * n + i] = cellMean(picture, x0 + i * s, y0 + j * s, s);
      refc[size_t(j) * n + i] = cellMean(ref, x0 + i * s, y0 + j * s, s);
    }
  // The cells of the face's ellipse whose pixels lie in the frame.
  int32_t count = 0, ellipse = 0;
  const double ci = kMargin + 0.5 * (w / s) - 0.5, cj = kMargin + 0.5 * (h / s) - 0.5;
  const double ax = kEllipse * 0.5 * (w / s), ay = kEllipse * 0.5 * (h / s);
  for (int32_t j = kMargin; j < m - kMargin; ++j)
    for (int32_t i = kMargin; i < n - kMargin; ++i) {
      const double u = (i - ci) / ax, v = (j - cj) / ay;
      if (u * u + v * v > 1) continue;
      ++ellipse;
      const int32_t px = x0 + i * s, py = y0 + j * s;
      if (px < 0 || py < 0 || px + s > ref.W || py + s > ref.H) continue;
      at[count++] = j * n + i;
    }
  out->inside = ellipse ? double(count) / ellipse : 0.0;
  if (count <= 2 * kParams) return 0;
  // A reference face of next to no structure (under a level of spread:
  // blurred flat) holds no shift: it neither vouches nor refuses.
  double sum = 0, squares = 0;
  for (int32_t q = 0; q < count; ++q) sum += refc[at[q]], squares += refc[at[q]] * refc[at[q]];
  if (squares / count - (sum / count) * (sum / count) < 1.0) return 0;
  Fit best;
  int32_t at_best = -1;
  auto tryBlur = [&](double sigma) {
    gaussian(pic, n, m, sigma, tmp, blur);
    // The reference (blurred, smooth between its cells) is the one read
    // between cells: a sharp face read so would draw the shift.
    const Fit f = solve(refc, blur, n, m, at, count, ci, cj, ax);
    const bool better = f.ok && (!best.ok || f.residual < best.residual);
    if (better) best = f, out->sigma = sigma * s;
    return better;
  };
  for (int32_t k = 0; k < kSigmaCount; ++k)
    if (tryBlur(kSigmas[k])) at_best = k;
  if (at_best > 0) tryBlur(0.5 * (kSigmas[at_best - 1] + kSigmas[at_best]));
  if (at_best >= 0 && at_best + 1 < kSigmaCount) tryBlur(0.5 * (kSigmas[at_best] + kSigmas[at_best + 1]));
  if (!best.ok) {
    out->failed = 1;
    return 0;
  }
  // Where the reference is read in the picture's frame, turned round:
  // where the picture's face lies from the reference's.
  double p[kGeometry];
  for (int32_t a = 0; a < kGeometry; ++a) p[a] = -best.p[a];
  out->measured = 1;
  out->residual = std::sqrt(best.residual);
  out->dx = p[0] * s, out->dy = p[1] * s;
  // The standard error of the shift at points round the ellipse (the
  // face's edge), where the turn and scale add most to it.
  for (int32_t k = 0; k < 16; ++k) {
    const double t = k * 3.14159265358979 / 8;
    const double u = std::cos(t), v = std::sin(t) * ay / ax;
    out->spread = std::max(out->spread, shiftError(best, u, v) * s);
  }
  // What that shift costs the face: the picture read where the face
  // would be (the shift at each point, made longer by twice its standard
  // error there) against itself, over the ellipse.
  const int32_t k = std::max(1, int32_t(std::sqrt(double(count) * s * s / 4096.0)));
  double energy = 0;
  int64_t taken = 0;
  for (int32_t y = std::max(box.top, 0); y < std::min(box.bottom, picture.H); y += k)
    for (int32_t x = std::max(box.left, 0); x < std::min(box.right, picture.W); x += k) {
      // (u, e) on the ellipse's own scale; v as the geometry counts it
      // (half-widths).
      const double u = (x - box.left - 0.5 * w) / (kEllipse * 0.5 * w);
      const double e = (y - box.top - 0.5 * h) / (kEllipse * 0.5 * h);
      if (u * u + e * e > 1) continue;
      const double v = e * ay / ax;
      double mx = (p[0] + p[2] * u + p[3] * v) * s, my = (p[1] + p[4] * u + p[5] * v) * s;
      const double len = std::hypot(mx, my), sd = shiftError(best, u, v) * s;
      if (len > 1e-9) mx *= 1 + 2 * sd / len, my *= 1 + 2 * sd / len;
      else mx = 2 * sd;
      const double d = FotrelReadBetween(picture, x + mx, y + my) - picture.at(x, y);
      energy += d * d;
      ++taken;
    }
  out->cost = taken ? energy / double(taken) : 0.0;
  return 0;
}

bool FOTREL_PlacementVouched(const FOTREL_PLACEMENT& at) {
  if (at.failed) return false;
  if (!at.measured) return true;
  return at.inside >= kLeastInside && at.cost <= kMostCost;
}
