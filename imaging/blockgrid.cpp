// Grid operations: shifted and whole-pixel forms of a block grid, and the
// repair of the blocks a moving object covers from the blocks around it.
#include <cstring>

#include "imaging/blockoffset.h"
#include "platform/mmem.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

inline int64_t cellCount(const BlockOffset* g) {
  return g->gridWidth > 0 && g->gridHeight > 0 ? int64_t{g->gridWidth} * g->gridHeight : 0;
}

// Left shift that wraps like the unsigned word; 0 for 32 or more.
inline int32_t shiftLeft(int32_t v, int32_t s) {
  if (s >= 32) return 0;
  if (s <= 0) return v;
  return int32_t(uint32_t(v) << s);
}

// Rounds negative values towards minus infinity: for -5 by 1, ~(-5) = 4, 4 >> 1 = 2 and ~2 = -3.
// The count is held to 0..31, so larger counts leave 0 or -1.
inline int32_t shiftRight(int32_t v, int32_t s) {
  s = clampi(s, 0, 31);
  return v >= 0 ? v >> s : ~(~v >> s);
}

struct WalkPoint {
  int32_t col, row, x, y, fore;
};

// The cells of the boundary, clockwise from the top-left cell; corners twice.
int32_t walkBoundary(int32_t c0, int32_t c1, int32_t r0, int32_t r1, WalkPoint* w) {
  int32_t n = 0;
  for (int32_t c = c0; c <= c1; ++c) w[n++] = {c, r0, 0, 0, 0};
  for (int32_t r = r0; r <= r1; ++r) w[n++] = {c1, r, 0, 0, 0};
  for (int32_t c = c1; c >= c0; --c) w[n++] = {c, r1, 0, 0, 0};
  for (int32_t r = r1; r >= r0; --r) w[n++] = {c0, r, 0, 0, 0};
  return n;
}

// Foreground positions take the line between the nearest background
// positions before and after them around the walk.
void interpolateWalk(WalkPoint* w, int32_t n) {
  // Only foreground entries are written and only background ones are read, so working in place
  // does not let one estimate feed the next.
  for (int32_t p = 0; p < n; ++p) {
    if (!w[p].fore) continue;
    // db and df are the steps back and on to the nearest background entry, wrapping past the ends
    // of the walk. The second search needs no bound because the first has already proved that a
    // background entry exists.
    int32_t db = 1, df = 1;
    while (db < n && w[(p - db + n) % n].fore) ++db;
    if (db >= n) return;  // no background anywhere
    while (w[(p + df) % n].fore) ++df;
    const WalkPoint& b = w[(p - db + n) % n];
    const WalkPoint& f = w[(p + df) % n];
    // With x = 10 one step before and x = 16 two steps after, x becomes 10 + 1 * 6 / 3 = 12. With
    // a single background entry, b and f coincide and its offset is copied.
    w[p].x = int32_t(b.x + int64_t{db} * (int64_t{f.x} - b.x) / (db + df));
    w[p].y = int32_t(b.y + int64_t{db} * (int64_t{f.y} - b.y) / (db + df));
  }
}

}  // namespace

int32_t ZELK_ReSetDelta(MHandle, BlockOffset* grid) {
  if (!grid) return 2;
  if (!grid->offsetX || !grid->offsetY) return 4;
  const int64_t n = cellCount(grid);
  for (int64_t i = 0; i < n; ++i) {
    grid->offsetX[i] = shiftRight(grid->offsetX[i], grid->blockShift);
    grid->offsetY[i] = shiftRight(grid->offsetY[i], grid->blockShift);
  }
  return 0;
}

int32_t ZELK_SetDelta2(MHandle, BlockOffset* grid) {
  if (!grid) return 2;
  if (!grid->offsetX || !grid->offsetY || !grid->stepX || !grid->stepY) return 4;
  const int32_t gw = grid->gridWidth;
  for (int32_t r = 0; r < grid->gridHeight && gw > 0; ++r) {
    const int64_t base = int64_t{r} * gw;
    // Steps are taken before the shift below, so they stay in whole pixels. The last column has no
    // right neighbour and its step is left as it was, 0 from ZELK_CreateBlockOffset.
    for (int32_t c = 0; c + 1 < gw; ++c) {
      grid->stepX[base + c] = int32_t(uint32_t(grid->offsetX[base + c + 1]) - uint32_t(grid->offsetX[base + c]));
      grid->stepY[base + c] = int32_t(uint32_t(grid->offsetY[base + c + 1]) - uint32_t(grid->offsetY[base + c]));
    }
  }
  const int64_t n = cellCount(grid);
  for (int64_t i = 0; i < n; ++i) {
    grid->offsetX[i] = shiftLeft(grid->offsetX[i], grid->blockShift);
    grid->offsetY[i] = shiftLeft(grid->offsetY[i], grid->blockShift);
  }
  return 0;
}

float CalculateForegroundRate(const uint8_t* map, int32_t pitch, __tag_rect rect) {
  if (!map || rect.top >= rect.bottom || rect.left >= rect.right) return 0.0f;
  int64_t count = 0;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* row = map + intptr_t(y) * pitch;
    for (int32_t x = rect.left; x < rect.right; ++x) count += row[x] != 0;
  }
  const int64_t area = int64_t{rect.bottom - rect.top} * (rect.right - rect.left);
  return float(count) / float(area);
}

void SetAndScaleRect(int32_t col, int32_t row, int32_t blockWidth, int32_t blockHeight,
                     int32_t mapWidth, int32_t mapHeight, int32_t imageWidth,
                     int32_t imageHeight, __tag_rect* rect) {
  if (!rect) return;
  int64_t left = int64_t{blockWidth} * (col - 1), right = int64_t{blockWidth} * col;
  // A block that would pass the image edge is moved back by one whole block: with 256-pixel blocks
  // and a width of 1000, column 4 spans 768..1024 and becomes 512..768.
  if (right > imageWidth) left -= blockWidth, right -= blockWidth;
  int64_t top = int64_t{blockHeight} * (row - 1), bottom = int64_t{blockHeight} * row;
  if (bottom > imageHeight) top -= blockHeight, bottom -= blockHeight;
  // The scale comes from the widths alone and serves both axes, so map and image need the same
  // proportions.
  const float s = imageWidth > 0 ? float(mapWidth) / float(imageWidth) : 0.0f;
  auto scaled = [s](int64_t v) { return int64_t(float(v) * s); };
  rect->left = int32_t(scaled(left) < 0 ? 0 : scaled(left));
  rect->top = int32_t(scaled(top) < 0 ? 0 : scaled(top));
  rect->right = int32_t(scaled(right) > mapWidth ? mapWidth : scaled(right));
  rect->bottom = int32_t(scaled(bottom) > mapHeight ? mapHeight : scaled(bottom));
}

int32_t ZELK_InterpolationOffset(MHandle memory, BlockOffset* grid, __tag_rect rect,
                                 const uint8_t* map, int32_t mapPitch, int32_t mapWidth,
                                 int32_t mapHeight, int32_t imageWidth, int32_t imageHeight) {
  if (!grid || !grid->offsetX || !grid->offsetY || !map || mapWidth <= 0 || mapHeight <= 0 ||
      mapPitch < mapWidth || imageWidth <= 0 || imageHeight <= 0)
    return 2;
  const int32_t bs = grid->blockSize, gw = grid->gridWidth, gh = grid->gridHeight;
  if (bs <= 0 || gw < 2 || gh < 2) return 2;
  // Block columns 0 .. gw - 2 are cells 1 .. gw - 1; the rectangle is
  // clipped to them and refused when it misses them all.
  if (rect.right < rect.left || rect.bottom < rect.top || rect.right < 0 || rect.bottom < 0 ||
      rect.left / bs > gw - 2 || rect.top / bs > gh - 2)
    return 2;
  const int32_t fc = clampi(rect.left / bs, 0, gw - 2), lc = clampi(rect.right / bs, 0, gw - 2);
  const int32_t fr = clampi(rect.top / bs, 0, gh - 2), lr = clampi(rect.bottom / bs, 0, gh - 2);

  // Must match the number of entries walkBoundary writes, corners counted twice; a single cell
  // still takes four.
  const int32_t positions = 2 * (lc - fc + 1) + 2 * (lr - fr + 1);
  auto* walk = static_cast<WalkPoint*>(MMemAlloc(memory, uint32_t(positions * sizeof(WalkPoint))));
  if (!walk) return 4;
  const int32_t n = walkBoundary(fc + 1, lc + 1, fr + 1, lr + 1, walk);
  for (int32_t p = 0; p < n; ++p) {
    WalkPoint& w = walk[p];
    const int64_t at = int64_t{w.row} * gw + w.col;
    w.x = grid->offsetX[at];
    w.y = grid->offsetY[at];
    __tag_rect cell;
    SetAndScaleRect(w.col, w.row, bs, bs, mapWidth, mapHeight, imageWidth, imageHeight, &cell);
    // Exactly half covered still counts as background, and so does a cell whose scaled rectangle
    // is empty, since its rate is 0.
    w.fore = CalculateForegroundRate(map, mapPitch, cell) > 0.5f;
  }
  interpolateWalk(walk, n);
  // A corner has two entries, which may get different estimates; the later one in the walk stays.
  // If the whole boundary is foreground, the old offsets are written back.
  for (int32_t p = 0; p < n; ++p) {
    const int64_t at = int64_t{walk[p].row} * gw + walk[p].col;
    grid->offsetX[at] = walk[p].x;
    grid->offsetY[at] = walk[p].y;
  }
  MMemFree(memory, walk);

  // An inner cell gets the mean of a vertical and a horizontal line between boundary cells. With T
  // = 10, B = 20, k = 1 of 4 rows and L = R = 8, it is (10 + 2 + 8 + 0) / 2 = 10. The body runs
  // only when both spans are at least 2, so neither divisor is 0, and as the four ends lie on the
  // boundary, the fill order does not matter.
  auto inner = [&](int32_t* g) {
    for (int32_t row = fr + 2; row <= lr; ++row)
      for (int32_t col = fc + 2; col <= lc; ++col) {
        const int64_t T = g[int64_t{fr + 1} * gw + col], B = g[int64_t{lr + 1} * gw + col];
        const int64_t L = g[int64_t{row} * gw + fc + 1], R = g[int64_t{row} * gw + lc + 1];
        const int64_t k = row - (fr + 1), m = col - (fc + 1);
        g[int64_t{row} * gw + col] = int32_t((T + (B - T) * k / (lr - fr) + L + (R - L) * m / (lc - fc)) / 2);
      }
  };
  // Only offsets change here; ZELK_SetDelta2 then rebuilds the steps from them and restores the
  // shift.
  inner(grid->offsetX);
  inner(grid->offsetY);
  return 0;
}
