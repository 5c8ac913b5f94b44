// Repair and fill of one block-offset grid from its measured edges: the left
// and right measured columns lose their outliers, lines are fitted through
// them and through the top row, and the interior follows those lines.
#include "bestshot/fotrelalign.h"

#include <cmath>
#include <cstdlib>

namespace {

struct Grid {
  int32_t* g;
  int32_t gw;
  int32_t& at(int32_t row, int32_t col) const { return g[row * gw + col]; }
};

struct Line {
  double intercept = 0.0;
  double slope = 0.0;
};

// Nearest, halves up. Truncating v + 0.5 would move every negative offset
// one pixel toward zero (-3 became -2).
inline int32_t roundHalfUp(double v) { return int32_t(std::floor(v + 0.5)); }

// Outliers of measured column `col` (rows 1 .. n): values whose deviation
// from the column's sum passes D are replaced by their neighbours' mean. The
// right column's D comes from |v - S| rather than |n v - S|.
void repairColumn(const Grid& m, int32_t col, int32_t n, bool right) {
  if (n < 1) return;
  int64_t S = 0, D = 0;
  for (int32_t r = 1; r <= n; ++r) S += m.at(r, col);
  for (int32_t r = 1; r <= n; ++r) {
    const int64_t v = m.at(r, col);
    D += right ? std::llabs(v - S) : std::llabs(n * v - S);
  }
  D = 3 * D / (2 * int64_t{n});
  auto deviates = [&](int32_t r) { return std::llabs(int64_t{n} * m.at(r, col) - S) > D; };
  for (int32_t r = 2; r <= n - 1; ++r)
    if (deviates(r)) m.at(r, col) = (m.at(r - 1, col) + m.at(r + 1, col) + 1) >> 1;
  if (n >= 2) {
    if (deviates(1)) m.at(1, col) = m.at(2, col);
    if (deviates(n)) m.at(n, col) = m.at(n - 1, col);
  }
}

// Least squares over points (x, y) centred by their sums; with no spread the
// slope is 0, with no point the line is the fallback value.
template <typename XOf, typename YOf>
Line fitLine(int32_t first, int32_t last, XOf xOf, YOf yOf, double fallback) {
  Line line;
  const int32_t h = last - first + 1;
  if (h < 1) {
    line.intercept = fallback;
    return line;
  }
  double sx = 0, sy = 0;
  for (int32_t k = first; k <= last; ++k) sx += xOf(k), sy += yOf(k);
  double num = 0, den = 0;
  for (int32_t k = first; k <= last; ++k) {
    const double dx = h * double(xOf(k)) - sx, dy = h * double(yOf(k)) - sy;
    num += dx * dy;
    den += dx * dx;
  }
  line.slope = den != 0.0 ? num / den : 0.0;
  line.intercept = (sy - sx * line.slope) / h;
  return line;
}

// Rows 2 .. n of a measured column, x = row - 1.
Line columnLine(const Grid& m, int32_t col, int32_t n) {
  return fitLine(
      2, n, [](int32_t r) { return r - 1; }, [&](int32_t r) { return m.at(r, col); },
      n >= 1 ? m.at(1, col) : 0);
}

}  // namespace

void TOLV_InterplateLocalOffset(int32_t* grid, int32_t gw, int32_t gh, int32_t axis,
                                int32_t threshold) {
  if (!grid || gw < 4 || gh < 3) return;
  const Grid m{grid, gw};
  const int32_t n = gh - 3;     // measured rows 1 .. n
  const int32_t last = gw - 3;  // right measured column
  repairColumn(m, 1, n, false);
  const Line left = columnLine(m, 1, n);
  repairColumn(m, last, n, true);
  const Line right = columnLine(m, last, n);
  const Line top = n >= 1 ? fitLine(
                                1, last, [](int32_t j) { return j - 1; },
                                [&](int32_t j) { return m.at(1, j); }, 0)
                          : Line{};

  bool byRows = axis == 1;
  if (gw > 4 && n >= 1) {
    int64_t sum = 0;
    for (int32_t j = gw / 2 - 1; j <= gw / 2 + 1; ++j) {
      const double lin =
          (left.intercept * (gw - 3 - j) + right.intercept * (j - 1)) / double(gw - 4);
      sum += std::llabs(int64_t(lin - m.at(1, j)));
    }
    if (sum <= threshold) byRows = true;
  }

  // With gw = 4 the left and right measured columns are one column: its own
  // line is the only one (the weights over gw - 4 have no value there).
  const double span = gw > 4 ? double(gw - 4) : 1.0;
  if (byRows) {
    for (int32_t r = 1; r <= n; ++r) {
      const double L = left.intercept + left.slope * (r - 1);
      const double R = right.intercept + right.slope * (r - 1);
      for (int32_t j = 1; j <= last; ++j)
        m.at(r, j) = gw > 4 ? roundHalfUp((L * (last - j) + R * (j - 1)) / span) : roundHalfUp(L);
    }
  } else {
    for (int32_t j = 1; j <= last; ++j) {
      const int32_t k = j - 1;
      const double lineValue = top.intercept + top.slope * k;
      const double measured = n >= 1 ? m.at(1, j) : 0;
      const double base = std::abs(measured - lineValue) <= 6.0 ? measured : lineValue;
      const double slope =
          gw > 4 ? (left.slope * (gw - 4 - k) + right.slope * k) / span : left.slope;
      for (int32_t r = 1; r <= n; ++r) m.at(r, j) = roundHalfUp(base + slope * (r - 1));
    }
  }

  for (int32_t r = 1; r <= n; ++r) {
    m.at(r, 0) = m.at(r, 1);
    for (int32_t j = last + 1; j < gw; ++j) m.at(r, j) = m.at(r, last);
  }
  for (int32_t j = 0; j < gw; ++j) {
    m.at(0, j) = m.at(1, j);
    for (int32_t r = gh - 2; r < gh; ++r) m.at(r, j) = m.at(gh - 3, j);
  }
}
