// Luma of the face paste through the mesh: a windowed sinc (Lanczos, three
// lobes, six taps a side) on the same 1/16-pixel positions as the bilinear
// sampler. A bilinear read at half a pixel keeps about half of a face's
// detail, a four-tap cubic three quarters; this read about nine tenths, and
// at a whole-pixel position it copies the pixel. Taps outside the plane
// repeat its edge samples.
#include "bestshot/fotrelwarp.h"

namespace {

inline int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Weights of the taps -2 .. 3 at fraction f/16 in 1/8192: sinc(x) sinc(x/3)
// at x = tap - f/16, scaled to a sum of 8192 and rounded, the rounding's
// remainder on the nearest tap (each row sums to 8192 exactly).
constexpr int32_t kTaps[16][6] = {
    {0, 0, 8192, 0, 0, 0},
    {95, -386, 8135, 460, -116, 4},
    {168, -696, 7968, 988, -251, 15},
    {218, -931, 7692, 1579, -400, 34},
    {247, -1092, 7314, 2220, -557, 60},
    {256, -1184, 6843, 2900, -716, 93},
    {250, -1212, 6291, 3603, -868, 128},
    {230, -1186, 5675, 4312, -1004, 165},
    {200, -1113, 5009, 5009, -1113, 200},
    {165, -1004, 4312, 5675, -1186, 230},
    {128, -868, 3603, 6291, -1212, 250},
    {93, -716, 2900, 6843, -1184, 256},
    {60, -557, 2220, 7314, -1092, 247},
    {34, -400, 1579, 7692, -931, 218},
    {15, -251, 988, 7968, -696, 168},
    {4, -116, 460, 8135, -386, 95},
};

}  // namespace

void FOTREL_SharpLuma_Line(int32_t W, int32_t H, int32_t accX, int32_t accY, int32_t incX,
                           int32_t incY, int32_t x0, int32_t y, int32_t x1, int32_t pitch,
                           const uint8_t* plane, int32_t step, uint8_t* destination,
                           int32_t destStep, int32_t shift) {
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0 || step < 1) return;
  const int32_t s = shift < 0 ? 0 : (shift > 31 ? 31 : shift);
  int32_t ax = accX, ay = accY;
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t sx = int32_t(uint32_t(16 * x) - uint32_t(ax >> s));
    const int32_t sy = int32_t(uint32_t(16 * y) - uint32_t(ay >> s));
    const int32_t ix = sx >> 4, iy = sy >> 4;
    const int32_t* wx = kTaps[sx & 15];
    const int32_t* wy = kTaps[sy & 15];
    int32_t cols[6];
    for (int32_t k = 0; k < 6; ++k) cols[k] = clampTo(ix - 2 + k, W - 1) * step;
    int64_t sum = 0;
    for (int32_t j = 0; j < 6; ++j) {
      if (!wy[j]) continue;
      const uint8_t* row = plane + intptr_t(clampTo(iy - 2 + j, H - 1)) * pitch;
      int32_t h = 0;
      for (int32_t k = 0; k < 6; ++k) h += wx[k] * row[cols[k]];
      sum += int64_t{h} * wy[j];
    }
    // Rounded to the nearest level (the negative lobes may overshoot).
    const int64_t v = (sum + (int64_t{1} << 25)) >> 26;
    destination[intptr_t(x - x0) * destStep] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    ax = int32_t(uint32_t(ax) + uint32_t(incX));
    ay = int32_t(uint32_t(ay) + uint32_t(incY));
  }
}
