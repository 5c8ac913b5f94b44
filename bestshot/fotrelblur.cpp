// Box filters through an integral image, the luminance-correction map of a
// replaced face and the per-face mask store.
#include <algorithm>
#include <cstring>

#include "bestshot/fotrelmask.h"
#include "platform/mmem.h"

namespace {
// Integral image of (W + b) x (H + b) sums: a zero row and column in front of
// the map extended by r replicated pixels on every side.
template <typename T>
void buildIntegral(const T* map, int32_t w, int32_t h, int32_t r, int32_t* integ) {
  const int32_t b = 2 * r + 1, iw = w + b, ih = h + b;
  std::memset(integ, 0, sizeof(int32_t) * size_t(iw));
  for (int32_t j = 1; j < ih; ++j) {
    const int32_t sy = std::clamp(j - 1 - r, 0, h - 1);
    const T* row = map + size_t(sy) * w;
    int32_t* cur = integ + size_t(j) * iw;
    const int32_t* prev = cur - iw;
    int32_t run = 0;
    cur[0] = 0;
    // Columns i - 1 - r before the row (its first sample), in it, past it
    // (its last sample).
    const int32_t in0 = std::min(r + 1, iw), in1 = std::min(r + 1 + w, iw);
    for (int32_t i = 1; i < in0; ++i) {
      run += row[0];
      cur[i] = prev[i] + run;
    }
    for (int32_t i = in0; i < in1; ++i) {
      run += row[i - 1 - r];
      cur[i] = prev[i] + run;
    }
    for (int32_t i = in1; i < iw; ++i) {
      run += row[w - 1];
      cur[i] = prev[i] + run;
    }
  }
}

// (k x S + 0x8000) >> 16 with k = (b^2 + 0x20000) / (2 b^2): the box mean.
template <typename T, typename F>
void forEachMean(T* map, int32_t w, int32_t h, int32_t r, const int32_t* integ, F f) {
  const int32_t b = 2 * r + 1, iw = w + b;
  const int64_t k = (int64_t(b) * b + 0x20000) / (2 * int64_t(b) * b);
  // Where no integral and no k x S can leave 32 bits, the same sums in
  // 32-bit arithmetic (the 64-bit products are library calls' worth here).
  constexpr int64_t maxAbs = sizeof(T) == 1 ? 255 : 32768;
  const int64_t most = int64_t(iw) * (int64_t(h) + b) * maxAbs;
  if (most < (int64_t(1) << 30) && k * most + 0x8000 < (int64_t(1) << 31)) {
    const int32_t k32 = int32_t(k);
    for (int32_t y = 0; y < h; ++y) {
      const int32_t* top = integ + size_t(y) * iw;
      const int32_t* bot = integ + size_t(y + b) * iw;
      T* row = map + size_t(y) * w;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t s = (bot[x + b] - bot[x]) - (top[x + b] - top[x]);
        f(row[x], (k32 * s + 0x8000) >> 16);
      }
    }
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    const int32_t* top = integ + size_t(y) * iw;
    const int32_t* bot = integ + size_t(y + b) * iw;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t s = int64_t(bot[x + b]) - top[x + b] - bot[x] + top[x];
      f(map[size_t(y) * w + x], int32_t((k * s + 0x8000) >> 16));
    }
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
  int32_t* integ = scratch ? reinterpret_cast<int32_t*>(FOTREL_MemBlockTake(scratch, bytes))
                           : static_cast<int32_t*>(MMemAlloc(pool, bytes));
  if (!integ) return 4;
  buildIntegral(map, width, height, radius, integ);
  // One loop per mode (the mode's rule inside the per-pixel loop).
  switch (mode) {
    case 0:
      forEachMean(map, width, height, radius, integ,
                  [](uint8_t& p, int32_t mean) { if (mean > 0) p = 255; });
      break;
    case 1:
      forEachMean(map, width, height, radius, integ,
                  [](uint8_t& p, int32_t mean) { p = uint8_t(mean); });
      break;
    case 2:
      forEachMean(map, width, height, radius, integ,
                  [](uint8_t& p, int32_t mean) { p = p == 1 ? 0 : (mean > 1 ? 255 : p); });
      break;
    default:
      forEachMean(map, width, height, radius, integ,
                  [](uint8_t& p, int32_t mean) { p = (p == 1 || mean <= 250) ? 0 : 255; });
      break;
  }
  if (scratch) scratch->used = saved;
  else MMemFree(pool, integ);
  return 0;
}

MRESULT FOTREL_BoxBlur16(MHandle pool, int16_t* map, int32_t width, int32_t height,
                         int32_t radius) {
  uint32_t bytes = 0;
  if (!map || !integralBytes(width, height, radius, &bytes)) return 2;
  auto* integ = static_cast<int32_t*>(MMemAlloc(pool, bytes));
  if (!integ) return 4;
  buildIntegral(map, width, height, radius, integ);
  forEachMean(map, width, height, radius, integ,
              [](int16_t& p, int32_t mean) { p = int16_t(mean); });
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
