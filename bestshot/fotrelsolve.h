// Small dense linear systems of the placement and likeness fits.
#pragma once

#include <cmath>
#include <utility>

// Solves a x = b in place (Gaussian elimination with partial pivots);
// false where a pivot falls to `tiny` or under (a singular system).
template <int N>
bool FotrelSolve(double (&a)[N][N], double (&b)[N], double (&x)[N], double tiny = 1e-12) {
  for (int c = 0; c < N; ++c) {
    int p = c;
    for (int r = c + 1; r < N; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    if (!(std::abs(a[p][c]) > tiny)) return false;
    for (int k = 0; k < N; ++k) std::swap(a[c][k], a[p][k]);
    std::swap(b[c], b[p]);
    for (int r = 0; r < N; ++r) {
      if (r == c) continue;
      const double t = a[r][c] / a[c][c];
      for (int k = c; k < N; ++k) a[r][k] -= t * a[c][k];
      b[r] -= t * b[c];
    }
  }
  for (int r = 0; r < N; ++r) x[r] = b[r] / a[r][r];
  return true;
}
