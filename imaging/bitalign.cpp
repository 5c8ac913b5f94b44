// Coarse-to-fine search of the bitmap alignment: each level tries the nine
// shifts around the doubled result of the level below.
#include <cstring>

#include "imaging/bitalign.h"
#include "platform/mmem.h"

namespace {

constexpr uint32_t kFormatPacked422 = 0x501;
constexpr uint32_t kFormatGrey = 0x701;

// Bytes between luma samples of a row.
inline int32_t sampleStepOf(uint32_t format) { return format == kFormatPacked422 ? 2 : 1; }

// The next level, (w / 2) x (h / 2) at pitch w / 2, rounded 2 x 2 means.
void halve(const uint8_t* src, int32_t w, int32_t h, int32_t pitch, int32_t step, uint8_t* dst) {
  const int32_t hw = w / 2, hh = h / 2;
  for (int32_t y = 0; y < hh; ++y) {
    const uint8_t* s = src + intptr_t(2 * y) * pitch;
    uint8_t* d = dst + intptr_t(y) * hw;
    for (int32_t x = 0; x < hw; ++x) {
      const uint8_t* p = s + intptr_t(2 * x) * step;
      d[x] = uint8_t((p[0] + p[step] + p[pitch] + p[pitch + step] + 2) >> 2);
    }
  }
}

// Maps of one level and the buffers that combine them.
struct LevelMaps {
  MHandle memory;
  uint8_t* block = nullptr;
  uint8_t* map[3] = {nullptr, nullptr, nullptr};
  uint8_t* shifted = nullptr;
  uint8_t* combined = nullptr;
  int32_t width = 0, height = 0, mode = 0;
  int64_t n = 0;
  explicit LevelMaps(MHandle m) : memory(m) {}
  ~LevelMaps() {
    if (block) MMemFree(memory, block);
  }
  // Five (or four) zeroed blocks of one map each.
  bool take(int32_t blocks) {
    const int64_t bytes = n * blocks;
    if (bytes <= 0) return true;
    if (bytes > 0x40000000) return false;
    block = static_cast<uint8_t*>(MMemAlloc(memory, uint32_t(bytes)));
    if (!block) return false;
    std::memset(block, 0, size_t(bytes));
    for (int32_t i = 0; i < blocks - 2; ++i) map[i] = block + i * n;
    shifted = block + (blocks - 2) * n;
    combined = shifted + n;
    return true;
  }
};

// Map size and interleave mode of level t of T.
void levelShape(int32_t t, int32_t T, int32_t w, int32_t h, LevelMaps& m) {
  m.mode = t == T ? 2 : t == T - 1 ? 1 : 0;
  const int32_t s = m.mode;
  m.width = w >> s;
  m.height = h >> s;
  m.n = m.width > 0 && m.height > 0 ? int64_t{m.width} * m.height : 0;
}

struct Best {
  int64_t cost;
  int32_t dx, dy;
};

// The nine shifts around (cx, cy), rows first; only a strictly lower cost
// replaces the best.
template <typename Combine>
void scanNine(const LevelMaps& m, const uint8_t* table, int32_t wx, int32_t wy, int32_t cx,
              int32_t cy, Combine combine, Best& best) {
  for (int32_t dy = cy - 1; dy <= cy + 1; ++dy)
    for (int32_t dx = cx - 1; dx <= cx + 1; ++dx) {
      combine(dx, dy);
      const int64_t cost =
          ZELK_CountNonZero_Grad(m.combined, m.width, m.height, m.width, table, wx, wy, m.mode);
      if (cost < best.cost) best = {cost, dx, dy};
    }
}

// Counting-window shift of a level: the estimate moved by the bias words.
inline int32_t windowShift(int32_t estimate, int32_t bias, int32_t depth) {
  return estimate + ((bias - 1 + (1 << depth)) >> depth);
}

bool textured(const LevelMaps& m, const uint8_t* table, const uint8_t* a, const uint8_t* b) {
  const int64_t lo = m.n / 8, hi = 2 * m.n - m.n / 8;
  const int64_t ca = ZELK_CountNonZero_Grad(a, m.width, m.height, m.width, table, 0, 0, m.mode);
  const int64_t cb = ZELK_CountNonZero_Grad(b, m.width, m.height, m.width, table, 0, 0, m.mode);
  return ca >= lo && ca <= hi && cb >= lo && cb <= hi;
}

bool argumentsBad(const ZELK_FOCUS* context, int32_t depth, int32_t width, int32_t height,
                  int32_t pitch, uint32_t format) {
  return !context || !context->bitTable || depth < 0 || depth > 30 || width <= 0 ||
         height <= 0 || int64_t{pitch} < int64_t{width} * sampleStepOf(format);
}

// Reduces every present image into the room behind it.
void reduceAll(uint8_t* const* images, int32_t count, uint8_t** next, int32_t width,
               int32_t height, int32_t pitch, int32_t step) {
  for (int32_t i = 0; i < count; ++i) {
    next[i] = images[i] ? images[i] + intptr_t(height) * pitch : nullptr;
    if (next[i]) halve(images[i], width, height, pitch, step, next[i]);
  }
}

}  // namespace

int32_t ZELK_DownSampleAlignment3Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[3],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx1, int32_t* dy1,
                                       int32_t* dx2, int32_t* dy2, int32_t* thresholdState,
                                       int32_t levels) {
  if (!images || !images[0] || !images[1] || !dx1 || !dy1 || !dx2 || !dy2 ||
      argumentsBad(context, depth, width, height, pitch, format))
    return 2;
  if (context->pyramidMode != 0 || context->mapKind != 1) return 3;
  const int32_t step = sampleStepOf(format);
  int32_t e[4] = {0, 0, 0, 0};
  if (width > 32 && height > 24 && levels > 0) {
    uint8_t* next[3];
    reduceAll(images, 3, next, width, height, pitch, step);
    const int32_t hw = width / 2, hh = height / 2;
    if (int32_t rc = ZELK_DownSampleAlignment3Image(memory, context, next, kFormatGrey, depth, hw, hh, hw, hw,
                                                    hh, hw, &e[0], &e[1], &e[2], &e[3],
                                                    thresholdState, levels - 1))
      return rc;
    for (int32_t& v : e) v *= 2;
  }

  LevelMaps m(memory);
  levelShape(levels, context->levels, width, height, m);
  if (!m.take(5)) return 4;
  if (m.n > 0)
    ZELK_ComputeBitmaps3Interleave_Grad(memory, context, images, depth, bufferWidth, bufferHeight,
                                        bufferPitch, width, height, pitch, m.map, m.width,
                                        m.height, m.width, m.mode, step);
  const uint8_t* table = context->bitTable;
  int32_t out[4] = {0, 0, 0, 0};
  for (int32_t s = 1; s <= 2; ++s) {
    const int32_t ex = e[2 * s - 2], ey = e[2 * s - 1];
    if (!images[s] || m.n == 0) {
      if (images[s]) out[2 * s - 2] = ex, out[2 * s - 1] = ey;
      continue;
    }
    const bool rich = textured(m, table, m.map[0], m.map[s]);
    if (!rich && levels <= 2) continue;
    const int32_t wx = windowShift(ex, context->bias[s - 1][0], depth);
    const int32_t wy = windowShift(ey, context->bias[s - 1][1], depth);
    auto combine = [&](int32_t dx, int32_t dy) {
      ZELK_XOR_Grad(m.map[0], m.map[s], m.combined, 0, m.height, m.width, dx, dy);
    };
    Best best{8 * m.n, ex, ey};
    if (!rich) {
      // Without texture every shift may cost the same: the estimate stays
      // unless a shift is strictly cheaper than it.
      combine(ex, ey);
      best.cost = ZELK_CountNonZero_Grad(m.combined, m.width, m.height, m.width, table, wx, wy, m.mode);
    }
    scanNine(m, table, wx, wy, ex, ey, combine, best);
    if ((ex != 0 || ey != 0) && levels > 0 && levels <= 1) {
      Best zero{8 * m.n, 0, 0};
      scanNine(m, table, wx, wy, 0, 0, combine, zero);
      if (zero.cost < best.cost) best = zero;
    }
    out[2 * s - 2] = best.dx;
    out[2 * s - 1] = best.dy;
  }
  *dx1 = out[0], *dy1 = out[1], *dx2 = out[2], *dy2 = out[3];
  return 0;
}

int32_t ZELK_DownSampleAlignment2Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[2],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                                       int32_t* thresholdState, int32_t levels) {
  if (!images || !images[0] || !images[1] || !dx || !dy ||
      argumentsBad(context, depth, width, height, pitch, format))
    return 2;
  if (context->pyramidMode != 0) return 3;
  const int32_t step = sampleStepOf(format);
  int32_t ex = 0, ey = 0;
  if (width > 32 && height > 24 && levels > 0) {
    uint8_t* next[2];
    reduceAll(images, 2, next, width, height, pitch, step);
    const int32_t hw = width / 2, hh = height / 2;
    if (int32_t rc = ZELK_DownSampleAlignment2Image(memory, context, next, kFormatGrey, depth, hw, hh, hw, hw,
                                                    hh, hw, &ex, &ey, thresholdState, levels - 1))
      return rc;
    ex *= 2, ey *= 2;
  }
  if (levels == context->levels) {
    *dx = ex, *dy = ey;
    return 0;
  }

  LevelMaps m(memory);
  levelShape(levels, context->levels, width, height, m);
  if (!m.take(4)) return 4;
  if (m.n == 0) {
    *dx = ex, *dy = ey;
    return 0;
  }
  ZELK_ComputeBitmaps2Interleave_Grad(memory, context, images, depth, bufferWidth, bufferHeight,
                                      bufferPitch, width, height, pitch, m.map, m.width, m.height,
                                      m.width, m.mode, step);
  const uint8_t* table = context->bitTable;
  const int32_t wx = windowShift(ex, context->bias[1][0], depth);
  const int32_t wy = windowShift(ey, context->bias[1][1], depth);
  int32_t failed = 0;
  auto combine = [&](int32_t sx, int32_t sy) {
    if (ZELK_Translate_Grad(memory, m.map[1], m.shifted, m.width, m.height, m.width, sx, sy)) failed = 4;
    ZELK_XOR(m.map[0], m.shifted, m.combined, 0, m.height, m.width);
  };
  Best best{8 * m.n, ex, ey};
  scanNine(m, table, wx, wy, ex, ey, combine, best);
  if ((ex != 0 || ey != 0) && levels >= 1 && levels <= 4) {
    Best zero{8 * m.n, 0, 0};
    scanNine(m, table, wx, wy, 0, 0, combine, zero);
    if (zero.cost < best.cost) best = zero;
  }
  if (failed) return failed;
  *dx = best.dx, *dy = best.dy;
  return 0;
}
