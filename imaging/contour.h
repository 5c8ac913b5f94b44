// The contour walk shared by the region and mask helpers: from a start pixel
// of an 8-connected set, the eight directions of a table are tried in turn
// from the current one, the first neighbour inside the set is the next
// point, and the search goes on from (the direction found + 6) mod 8.
#pragma once

#include <cstdint>

// The contour table of the region and blend helpers, (dx, dy) with y growing
// downward: down-left first, then counter-clockwise on screen.
constexpr int8_t kContourDirections[8][2] = {{-1, 1}, {0, 1},   {1, 1},   {1, 0},
                                             {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};

// inside(x, y): whether the pixel belongs to the set (the caller checks the
// bounds). point(x, y): called for every new point; false ends the walk. The
// walk also ends on coming back to the start, when no neighbour is inside,
// or after `limit` steps.
template <class Inside, class Point>
void traceContour(const int8_t (&dirs)[8][2], int32_t sx, int32_t sy, int64_t limit,
                  Inside inside, Point point) {
  int32_t cx = sx, cy = sy, d = 0;
  for (int64_t step = 0; step < limit; ++step) {
    int32_t found = -1;
    for (int32_t i = 0; i < 8 && found < 0; ++i) {
      const int32_t k = (d + i) & 7;
      if (inside(cx + dirs[k][0], cy + dirs[k][1])) found = k;
    }
    if (found < 0) return;
    cx += dirs[found][0];
    cy += dirs[found][1];
    if (cx == sx && cy == sy) return;
    if (!point(cx, cy)) return;
    d = (found + 6) & 7;
  }
}
