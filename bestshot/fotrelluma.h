// The luma plane of a frame as the placement and the result check read it:
// samples clamped to the plane, one byte each (two apart in packed 4:2:2).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/offscreen.h"

struct FotrelLuma {
  const uint8_t* base = nullptr;
  int32_t pitch = 0, step = 1, W = 0, H = 0;
  int32_t at(int32_t x, int32_t y) const {
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    return base[intptr_t(y) * pitch + intptr_t(x) * step];
  }
};

// Plane l read between its pixels (bilinear, clamped to it).
inline double FotrelReadBetween(const FotrelLuma& l, double x, double y) {
  const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  const double top = l.at(ix, iy) * (1 - fx) + l.at(ix + 1, iy) * fx;
  const double bottom = l.at(ix, iy + 1) * (1 - fx) + l.at(ix + 1, iy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The luma plane of im; false for a layout without one, an empty image or
// rows shorter than its width.
inline bool FotrelLumaOf(const PIXB_OFFSCREEN* im, FotrelLuma* l) {
  if (!im || !im->plane[0] || im->width < 1 || im->height < 1) return false;
  switch (im->format) {
    case 0x501: l->step = 2; break;
    case 0x601: case 0x603: case 0x605: case 0x801: case 0x802: case 0x803: l->step = 1; break;
    default: return false;
  }
  l->base = im->plane[0];
  l->pitch = im->pitch[0];
  l->W = im->width;
  l->H = im->height;
  return int64_t{l->pitch} >= int64_t{l->W} * l->step;
}
