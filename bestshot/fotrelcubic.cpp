// Luma of the face paste through the mesh: a Catmull-Rom cubic on the same
// 1/16-pixel positions as the bilinear sampler. A bilinear read at half a
// pixel halves the detail of the pasted face; the cubic keeps most of it,
// and at a whole-pixel position it copies the pixel. Taps outside the plane
// repeat its edge samples.
#include "bestshot/fotrelwarp.h"

namespace {

inline int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Weights of the four taps -1, 0, 1, 2 at fraction f/16, in 1/8192: the
// cubic's coefficients times 2 x 16^3 are whole, so the table is exact and
// each row of it sums to 8192.
struct Taps {
  int32_t w[16][4];
  Taps() {
    for (int32_t f = 0; f < 16; ++f) {
      const int32_t f2 = f * f, f3 = f2 * f;
      w[f][0] = -f3 + 32 * f2 - 256 * f;
      w[f][1] = 3 * f3 - 80 * f2 + 8192;
      w[f][2] = -3 * f3 + 64 * f2 + 256 * f;
      w[f][3] = f3 - 16 * f2;
    }
  }
};
const Taps kTaps;

}  // namespace

void FOTREL_CubicLuma_Line(int32_t W, int32_t H, int32_t accX, int32_t accY, int32_t incX,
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
    const int32_t* wx = kTaps.w[sx & 15];
    const int32_t* wy = kTaps.w[sy & 15];
    int32_t cols[4];
    for (int32_t k = 0; k < 4; ++k) cols[k] = clampTo(ix - 1 + k, W - 1) * step;
    int64_t sum = 0;
    for (int32_t j = 0; j < 4; ++j) {
      if (!wy[j]) continue;
      const uint8_t* row = plane + intptr_t(clampTo(iy - 1 + j, H - 1)) * pitch;
      const int32_t h = wx[0] * row[cols[0]] + wx[1] * row[cols[1]] + wx[2] * row[cols[2]] +
                        wx[3] * row[cols[3]];
      sum += int64_t{h} * wy[j];
    }
    // Rounded to the nearest level (the taps' negative lobes may overshoot).
    const int64_t v = (sum + (int64_t{1} << 25)) >> 26;
    destination[intptr_t(x - x0) * destStep] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    ax = int32_t(uint32_t(ax) + uint32_t(incX));
    ay = int32_t(uint32_t(ay) + uint32_t(incY));
  }
}
