// Box filters through an integral image, the luminance-correction map of a
// replaced face and the per-face mask store.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bestshot/fotrelmask.h"
#include "platform/mmem.h"

namespace {
// The part of a map a box mean can change: the box of radius r around its
// non-zero samples (a zero sample whose box holds none stays zero in every
// mode), as [x0, x1) x [y0, y1); false when every sample is zero.
template <typename T>
bool changedWindow(const T* map, int32_t w, int32_t h, int32_t r, int32_t win[4]) {
  const size_t n = size_t(w) * size_t(h);
  size_t first = 0, last = n;
  while (first < n && map[first] == 0) ++first;
  if (first == n) return false;
  while (map[last - 1] == 0) --last;
  const int32_t y0 = int32_t(first / size_t(w)), y1 = int32_t((last - 1) / size_t(w)) + 1;
  int32_t x0 = int32_t(first % size_t(w)), x1 = int32_t((last - 1) % size_t(w)) + 1;
  // Columns left of x0 and right of x1 in the rows between.
  for (int32_t y = y0; y < y1 && (x0 > 0 || x1 < w); ++y) {
    const T* row = map + size_t(y) * size_t(w);
    for (int32_t x = 0; x < x0; ++x)
      if (row[x] != 0) {
        x0 = x;
        break;
      }
    for (int32_t x = w - 1; x >= x1; --x)
      if (row[x] != 0) {
        x1 = x + 1;
        break;
      }
  }
  win[0] = std::max(x0 - r, 0);
  win[1] = std::max(y0 - r, 0);
  win[2] = std::min(x1 + r, w);
  win[3] = std::min(y1 + r, h);
  return true;
}

// Integral image of the window win of the map, (ww + b) x (wh + b) sums: a
// zero row and column in front of the window widened by r on every side,
// whose samples outside the map repeat its edge. Sums wrap in 32 bits: a
// box's sum, their difference, is exact whenever it fits.
template <typename T>
void buildIntegral(const T* map, int32_t w, int32_t h, int32_t r, const int32_t win[4],
                   uint32_t* integ) {
  const int32_t b = 2 * r + 1, iw = win[2] - win[0] + b, ih = win[3] - win[1] + b;
  std::memset(integ, 0, sizeof(uint32_t) * size_t(iw));
  // Columns i - 1 - r + win[0] before the map (its first sample), in it,
  // past it (its last sample).
  const int32_t in0 = std::clamp(r + 1 - win[0], 1, iw);
  const int32_t in1 = std::clamp(r + 1 - win[0] + w, in0, iw);
  const int32_t at = win[0] - 1 - r;  // column i samples row[i + at]
  for (int32_t j = 1; j < ih; ++j) {
    const int32_t sy = std::clamp(win[1] + j - 1 - r, 0, h - 1);
    const T* row = map + size_t(sy) * w;
    uint32_t* cur = integ + size_t(j) * iw;
    const uint32_t* prev = cur - iw;
    uint32_t run = 0;
    cur[0] = 0;
    for (int32_t i = 1; i < in0; ++i) {
      run += uint32_t(int32_t(row[0]));
      cur[i] = prev[i] + run;
    }
    for (int32_t i = in0; i < in1; ++i) {
      run += uint32_t(int32_t(row[i + at]));
      cur[i] = prev[i] + run;
    }
    for (int32_t i = in1; i < iw; ++i) {
      run += uint32_t(int32_t(row[w - 1]));
      cur[i] = prev[i] + run;
    }
  }
}

// (k x S + 0x8000) >> 16 with k = (b^2 + 0x20000) / (2 b^2): the box mean,
// over the window. `most` bounds a sample's size; where no k x S can leave
// 32 bits the product is taken in 32-bit arithmetic (a 64-bit product costs
// several multiplies here).
template <typename T, typename F>
void forEachMean(T* map, int32_t w, int32_t r, const int32_t win[4], const uint32_t* integ,
                 int64_t most, F f) {
  const int32_t b = 2 * r + 1, ww = win[2] - win[0], wh = win[3] - win[1], iw = ww + b;
  const int64_t k = (int64_t(b) * b + 0x20000) / (2 * int64_t(b) * b);
  auto sum = [](const uint32_t* top, const uint32_t* bot, int32_t x, int32_t b) {
    return int32_t((bot[x + b] - bot[x]) - (top[x + b] - top[x]));
  };
  if (k * int64_t(b) * b * most + 0x8000 < (int64_t(1) << 31)) {
    const int32_t k32 = int32_t(k);
    for (int32_t y = 0; y < wh; ++y) {
      const uint32_t* top = integ + size_t(y) * iw;
      const uint32_t* bot = integ + size_t(y + b) * iw;
      T* row = map + size_t(win[1] + y) * w + win[0];
      for (int32_t x = 0; x < ww; ++x) f(row[x], (k32 * sum(top, bot, x, b) + 0x8000) >> 16);
    }
    return;
  }
  for (int32_t y = 0; y < wh; ++y) {
    const uint32_t* top = integ + size_t(y) * iw;
    const uint32_t* bot = integ + size_t(y + b) * iw;
    T* row = map + size_t(win[1] + y) * w + win[0];
    for (int32_t x = 0; x < ww; ++x)
      f(row[x], int32_t((k * sum(top, bot, x, b) + 0x8000) >> 16));
  }
}

bool integralBytes(int32_t w, int32_t h, int32_t r, uint32_t* bytes) {
  if (w <= 0 || h <= 0 || r < 0 || r > 4096) return false;
  const uint64_t n = (uint64_t(w) + 2u * r + 1u) * (uint64_t(h) + 2u * r + 1u) * 4u;
  if (n > 0x7FFFFFF0u) return false;
  *bytes = uint32_t(n);
  return true;
}
}  // namespace

MRESULT FOTREL_BoxBlur(MHandle pool, FOTREL_MEMBLOCK* scratch, uint8_t* map,
                       int32_t width, int32_t height, int32_t radius, int32_t mode) {
  uint32_t bytes = 0;
  if (!map || !integralBytes(width, height, radius, &bytes)) return 2;
  if (mode < 0 || mode > 3) return 0;
  const int32_t saved = scratch ? scratch->used : 0;
  // The room of the whole map's integral is taken whatever part is worked.
  auto* integ = scratch ? reinterpret_cast<uint32_t*>(FOTREL_MemBlockTake(scratch, bytes))
                        : static_cast<uint32_t*>(MMemAlloc(pool, bytes));
  if (!integ) return 4;
  int32_t win[4];
  if (changedWindow(map, width, height, radius, win)) {
    buildIntegral(map, width, height, radius, win, integ);
    // One loop per mode (the mode's rule inside the per-pixel loop).
    switch (mode) {
      case 0:
        forEachMean(map, width, radius, win, integ, 255,
                    [](uint8_t& p, int32_t mean) { if (mean > 0) p = 255; });
        break;
      case 1:
        forEachMean(map, width, radius, win, integ, 255,
                    [](uint8_t& p, int32_t mean) { p = uint8_t(mean); });
        break;
      case 2:
        forEachMean(map, width, radius, win, integ, 255,
                    [](uint8_t& p, int32_t mean) { p = p == 1 ? 0 : (mean > 1 ? 255 : p); });
        break;
      default:
        forEachMean(map, width, radius, win, integ, 255,
                    [](uint8_t& p, int32_t mean) { p = (p == 1 || mean <= 250) ? 0 : 255; });
        break;
    }
  }
  if (scratch) scratch->used = saved;
  else MMemFree(pool, integ);
  return 0;
}

MRESULT FOTREL_BoxBlur16(MHandle pool, int16_t* map, int32_t width, int32_t height,
                         int32_t radius) {
  uint32_t bytes = 0;
  if (!map || !integralBytes(width, height, radius, &bytes)) return 2;
  auto* integ = static_cast<uint32_t*>(MMemAlloc(pool, bytes));
  if (!integ) return 4;
  int32_t win[4];
  if (changedWindow(map, width, height, radius, win)) {
    // The largest sample size bounds the box sums (differences of small
    // values keep the products in 32 bits).
    int32_t most = 0;
    for (int32_t y = win[1]; y < win[3]; ++y) {
      const int16_t* row = map + size_t(y) * width;
      for (int32_t x = win[0]; x < win[2]; ++x) most = std::max(most, std::abs(int32_t(row[x])));
    }
    buildIntegral(map, width, height, radius, win, integ);
    forEachMean(map, width, radius, win, integ, most,
                [](int16_t& p, int32_t mean) { p = int16_t(mean); });
  }
  MMemFree(pool, integ);
  return 0;
}

MRESULT FOTREL_LumDelta(FOTREL_ENGINE* engine, void*, int16_t* out,
                        const PIXB_OFFSCREEN* ref, const PIXB_OFFSCREEN* frame,
                        int32_t, int32_t, int32_t, int32_t, const uint8_t table[256]) {
  if (!engine || !out || !ref || !frame || !table) return 2;
  const int32_t w = engine->workWidth, h = engine->workHeight, pitch = ref->pitch[0];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = ref->plane[0] + size_t(y) * pitch;
    const uint8_t* f = frame->plane[0] + size_t(y) * pitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d = int32_t(r[x]) - table[f[x]];
      int32_t v = 0;
      if (d >= -16 && d <= 16) v = d;
      else if (d > 16 && d <= 32) v = 32 - d;
      else if (d < -16 && d >= -32) v = -32 - d;
      out[size_t(y) * w + x] = int16_t(v);
    }
  }
  return FOTREL_BoxBlur16(engine->pool, out, w, h, 12);
}

MRESULT FOTREL_LumTransformRegion(FOTREL_ENGINE* engine, FOTREL_RECT rect) {
  const int32_t w = engine->workWidth, h = engine->workHeight;
  const int32_t radius = engine->ratio <= 7 ? 12 : 6;
  uint8_t* b = engine->bufB;
  uint8_t* k = engine->bufK;
  const uint8_t* mask = engine->workMask;
  const size_t n = size_t(w) * size_t(h);
  std::memcpy(b, mask, n);
  MRESULT rc = FOTREL_BoxBlur(engine->pool, nullptr, b, w, h, radius, 1);
  if (rc) return rc;
  if (rect.top >= rect.bottom) {
    rc = FOTREL_BoxBlur(engine->pool, nullptr, b, w, h, radius, 1);
    std::memset(k, 0, n);
    return rc;
  }
  const int32_t x0 = std::max(rect.left, 0), x1 = std::min(rect.right, w);
  const int32_t y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, h);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t& p = b[size_t(y) * w + x];
      p = (p > 0 && p < 255) ? 255 : 0;
    }
  rc = FOTREL_BoxBlur(engine->pool, nullptr, b, w, h, radius, 1);
  if (rc) return rc;
  std::memset(k, 0, n);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const size_t i = size_t(y) * w + x;
      b[i] = (b[i] > 0 && b[i] < 255 && mask[i] != 255) ? 255 : 0;
      if (b[i] == 0 && mask[i] == 255) k[i] = 255;
    }
  return 0;
}

MRESULT FOTREL_LumTransformForRegion(FOTREL_ENGINE* engine, FOTREL_RECT rect,
                                     int32_t frame) {
  if (!engine || frame < 0 || frame >= engine->imageCount) return 2;
  FOTREL_RECT w;
  FOTREL_ScaleRect(engine, &rect, &w, engine->ratio);
  MRESULT rc = FOTREL_LumDelta(engine, nullptr, engine->bufDelta,
                               engine->workImages[engine->refIndex],
                               engine->workImages[frame], 0, 0, 0, 0,
                               engine->matchTables[frame]);
  if (rc) return rc;
  return FOTREL_LumTransformRegion(engine, w);
}

MRESULT FOTREL_SetFaceMaskToBuffer(FOTREL_ENGINE* engine, int32_t face) {
  if (!engine || !engine->faceMasks || !engine->workMask || face < 0) return 2;
  const size_t n = size_t(engine->workWidth) * size_t(engine->workHeight);
  uint8_t*& map = engine->faceMasks[face / 8];
  if (!map) {
    map = static_cast<uint8_t*>(MMemAlloc(engine->pool, uint32_t(n)));
    if (!map) return 4;
    std::memset(map, 0, n);
  }
  const uint8_t bit = uint8_t(1u << (face % 8));
  for (size_t i = 0; i < n; ++i)
    map[i] = uint8_t((map[i] & ~bit) | (engine->workMask[i] ? bit : 0));
  return 0;
}

MRESULT FOTREL_GetFaceMaskFromBuffer(FOTREL_ENGINE* engine, int32_t face) {
  if (!engine || !engine->faceMasks || !engine->workMask || face < 0) return 2;
  const uint8_t* map = engine->faceMasks[face / 8];
  if (!map) return 5;
  const size_t n = size_t(engine->workWidth) * size_t(engine->workHeight);
  const uint8_t bit = uint8_t(1u << (face % 8));
  for (size_t i = 0; i < n; ++i) engine->workMask[i] = (map[i] & bit) ? 255 : 0;
  return 0;
}
