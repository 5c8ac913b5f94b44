// Coarse-to-fine search of two frames' windows against the reference's over
// gradient-sign maps: each level halves the windows, searches the level
// below, and refines twice its result by XOR-and-popcount costs. All maps
// come from the alignment record's work buffer.
#include <cstring>

#include "bestshot/fotrelalign.h"

namespace {

struct Level {
  uint8_t* map[3];
  uint8_t* shifted;  // taken with the others; the costs need no shifted copy
  uint8_t* combined;
  int32_t width, height, mosaic;
  int64_t n;
};

struct Best {
  int64_t cost;
  int32_t dx, dy;
};

// Shifts (sx + dx, sy + dy) for dx, dy in -R .. R, rows first; the cost is
// counted over the window the level's start (sx, sy) keeps inside. Only a
// strictly lower cost replaces the best.
void scan(const Level& m, const uint8_t* table, const uint8_t* frameMap, int32_t sx, int32_t sy,
          int32_t cx, int32_t cy, int32_t R, Best& best) {
  for (int32_t dy = cy - R; dy <= cy + R; ++dy)
    for (int32_t dx = cx - R; dx <= cx + R; ++dx) {
      ZELK_XOR_Grad(m.map[0], frameMap, m.combined, 0, m.height, m.width, dx, dy);
      const int64_t cost = ZELK_CountNonZero_Grad(m.combined, m.width, m.height, m.width, table,
                                                  sx, sy, m.mosaic);
      if (cost < best.cost) best = {cost, dx, dy};
    }
}

bool textured(const Level& m, const uint8_t* table, int32_t frame) {
  const int64_t lo = m.n / 8, hi = 2 * m.n - m.n / 8;
  const int32_t which[2] = {0, frame};
  for (int32_t i : which) {
    const int64_t c =
        ZELK_CountNonZero_Grad(m.map[i], m.width, m.height, m.width, table, 0, 0, m.mosaic);
    if (c < lo || c > hi) return false;
  }
  return true;
}

struct Search {
  MHandle pool;
  TOLV_FOCUS* focus;
  int32_t top;

  MRESULT run(const uint8_t* const images[3], uint8_t* const stores[3], int32_t step,
              int32_t pitch, int32_t cw, int32_t ch, int32_t L, int32_t out[4]) {
    int32_t start[4] = {0, 0, 0, 0};
    int32_t R = 1;
    if (L == 0) {
      R = 2;
    } else if (L > 0 && cw >= 33 && ch >= 25) {
      const int32_t hw = cw / 2, hh = ch / 2;
      const uint8_t* next[3] = {nullptr, nullptr, nullptr};
      uint8_t* nextStores[3] = {nullptr, nullptr, nullptr};
      for (int32_t i = 0; i < 3; ++i) {
        if (!images[i]) continue;
        halveLumaPlane(images[i], cw, ch, pitch, step, stores[i]);
        next[i] = stores[i];
        nextStores[i] = stores[i] + intptr_t(hw) * hh;
      }
      if (MRESULT rc = run(next, nextStores, 1, hw, hw, hh, L - 1, start)) return rc;
      for (int32_t& v : start) v *= 2;
    }

    Level m;
    m.mosaic = L == top ? 2 : L == top - 1 ? 1 : 0;
    m.width = cw >> m.mosaic;
    m.height = ch >> m.mosaic;
    m.n = m.width > 0 && m.height > 0 ? int64_t{m.width} * m.height : 0;
    const int64_t at = focus->workUsed;
    const int64_t limit = int64_t{8} * 256 * 256;  // the grids begin there
    if (at < 0 || at + 5 * m.n > limit || at + 5 * m.n > focus->workBytes) return 4;
    uint8_t* base = focus->workBuffer + at;
    std::memset(base, 0, size_t(5 * m.n));
    for (int32_t i = 0; i < 3; ++i) m.map[i] = base + i * m.n;
    m.shifted = base + 3 * m.n;
    m.combined = base + 4 * m.n;
    focus->workUsed = int32_t(at + 5 * m.n);

    int32_t result[4] = {0, 0, 0, 0};
    if (m.n > 0) {
      uint8_t* const planes[3] = {const_cast<uint8_t*>(images[0]), const_cast<uint8_t*>(images[1]),
                                  const_cast<uint8_t*>(images[2])};
      TOLV_ComputeBitmaps3Interleave_Grad(pool, focus, planes, 0, pitch, cw, ch, m.map, m.width,
                                          m.height, m.width, m.mosaic, step);
      for (int32_t f = 1; f <= 2; ++f)
        if (images[f]) searchFrame(m, f, L, start, R, result);
    }
    focus->workUsed = int32_t(at);
    std::memcpy(out, result, sizeof(result));
    return 0;
  }

  void searchFrame(const Level& m, int32_t f, int32_t L, const int32_t start[4], int32_t R,
                   int32_t result[4]) {
    const uint8_t* table = focus->bitTable;
    const int32_t sx = start[2 * f - 2], sy = start[2 * f - 1];
    const bool rich = textured(m, table, f);
    if (!rich && L < top) return;  // (0, 0) at this level
    Best best{8 * m.n, sx, sy};
    if (!rich) {
      // A window without texture costs the same at every shift: the start
      // stays unless a shift is strictly cheaper than it.
      ZELK_XOR_Grad(m.map[0], m.map[f], m.combined, 0, m.height, m.width, sx, sy);
      best.cost = ZELK_CountNonZero_Grad(m.combined, m.width, m.height, m.width, table, sx, sy,
                                         m.mosaic);
    }
    scan(m, table, m.map[f], sx, sy, sx, sy, R, best);
    if (L == 1 && (sx != 0 || sy != 0)) {
      Best zero{8 * m.n, 0, 0};
      scan(m, table, m.map[f], sx, sy, 0, 0, 1, zero);
      if (zero.cost < best.cost) best = zero;
    }
    result[2 * f - 2] = best.dx;
    result[2 * f - 1] = best.dy;
  }
};

}  // namespace

MRESULT TOLV_DownSampleAlignment3Image(MHandle pool, TOLV_FOCUS* focus,
                                       const uint8_t* const images[3], uint8_t* const stores[3],
                                       int32_t sampleStep, int32_t pitch, int32_t width,
                                       int32_t height, int32_t* x1, int32_t* y1, int32_t* x2,
                                       int32_t* y2, int32_t levels) {
  if (!focus || !focus->workBuffer || !focus->bitTable || !images || !images[0] || !images[1] ||
      !stores || !x1 || !y1 || !x2 || !y2 || width < 1 || height < 1 || sampleStep < 1 ||
      int64_t{pitch} < int64_t{width} * sampleStep)
    return 2;
  for (int32_t i = 0; i < 3; ++i)
    if (images[i] && !stores[i]) return 2;
  Search s{pool, focus, levels};
  int32_t out[4];
  if (MRESULT rc = s.run(images, stores, sampleStep, pitch, width, height, levels, out)) return rc;
  *x1 = out[0], *y1 = out[1], *x2 = out[2], *y2 = out[3];
  return 0;
}
