// The verification's window zoom (1/1024 fixed point) and the resizers kept
// for callers outside the detector: nearest neighbour and area averages.
#include <cstring>

#include "facedetect/fdzoom.h"

namespace {

// Needs n >= 1. The comparison is done in 64 bits, so far-off positions are pulled to the edge
// before being narrowed.
int32_t clampTo(int64_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : int32_t(v); }

// Output rectangle [j0, j1) x [i0, i1) whose source lies inside the image;
// `one` is the fixed-point unit (1024 or 65536), `step` the scaled factor.
struct Clip {
  // Source position of the output's left and top edge; it may be negative when the window sticks
  // out of the image.
  int64_t ox, oy;
  int32_t j0, j1, i0, i1;
};

// `shift` must be the log2 of `one`, and `inv` the reciprocal of `step` in the same units. `half`
// is half the window's side in source pixels and serves both axes.
Clip clipWindow(int32_t one, int32_t shift, int64_t step, int64_t inv, int64_t half,
                int32_t srcW, int32_t srcH, int32_t outW, int32_t outH, int32_t cx, int32_t cy) {
  const int64_t round = one >> 1;
  Clip c{};
  // Puts the middle of the output on (cx, cy): factor 2 with an output width of 64 starts 64
  // pixels left of cx.
  c.ox = cx - ((step * (outW >> 1) + round) >> shift);
  c.oy = cy - ((step * (outH >> 1) + round) >> shift);
  int64_t j0 = 0, i0 = 0, j1 = outW, i1 = outH;
  // Converts the overhang into output columns and rounds up to a multiple of 4. With factor 2,
  // half = 64 and cx = 44 it is (512 * 21 + 512) >> 10 = 11, so 12 columns are skipped. The other
  // three edges are not rounded this way.
  if (cx - half < 0) j0 = (((inv * (half - cx + 1) + round) >> shift) + 3) & ~int64_t(3);
  if (cy - half < 0) i0 = (inv * (half - cy + 1) + round) >> shift;
  if (cx + half >= srcW) j1 = outW - ((inv * (half + cx - srcW + 1) + round) >> shift);
  if (cy + half >= srcH) i1 = outH - ((inv * (half + cy - srcH + 1) + round) >> shift);
  auto bound = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Keeps 0 <= j0 <= j1 <= outW, and the same for rows, so that the lengths in clearOutside cannot
  // go negative even if the window misses the image.
  c.j0 = int32_t(bound(j0, 0, outW));
  c.j1 = int32_t(bound(j1, c.j0, outW));
  c.i0 = int32_t(bound(i0, 0, outH));
  c.i1 = int32_t(bound(i1, c.i0, outH));
  return c;
}

// Clears the output outside the clipped rectangle.
void clearOutside(uint8_t* out, int32_t outStep, int32_t outW, int32_t outH, const Clip& c) {
  for (int32_t i = 0; i < outH; ++i) {
    uint8_t* o = out + i * outStep;
    // An all-zero Clip puts every row here, which is how callers clear the whole output.
    if (i < c.i0 || i >= c.i1) {
      std::memset(o, 0, size_t(outW));
      continue;
    }
    std::memset(o, 0, size_t(c.j0));
    std::memset(o + c.j1, 0, size_t(outW - c.j1));
  }
}

// NaN fails both comparisons and counts as unusable.
bool usableFactor(float f) { return f > 0.0f && f < 32768.0f; }

// Integral-image reader with rows of `stride` entries; reads stay inside.
struct Integral {
  const int32_t* data;
  int32_t stride, width, height;
  int64_t at(int64_t y, int64_t x) const {
    return data[int64_t(clampTo(y, height)) * stride + clampTo(x, width)];
  }
  // Band of rows 0 .. y - 1 between fractional columns, x 1/128 units.
  int64_t band(int64_t y, int64_t x0, int32_t fx0, int64_t x1, int32_t fx1) const {
    // Weights the neighbouring columns in 1/128 and keeps 1/16 of a unit in the result; areaValue
    // removes the rest of the scaling.
    int64_t r = (at(y, x1) - at(y, x0)) * 128;
    if (fx1) r += fx1 * (at(y, x1 + 1) - at(y, x1));
    if (fx0) r -= fx0 * (at(y, x0 + 1) - at(y, x0));
    return r >> 3;
  }
};

bool integralOf(const duqImage* sum, Integral* out) {
  if (!sum || !sum->data || sum->width < 1 || sum->height < 1) return false;
  // Compares the depth without its top bit, so just the low 31 bits have to equal 32.
  if ((sum->depth & 0x7FFFFFFFu) != 32 || sum->step < sum->width * 4) return false;
  *out = {reinterpret_cast<const int32_t*>(sum->data), sum->width, sum->width, sum->height};
  return true;
}

// Source positions t x c split into integer and 1/128 parts.
void positionTables(int32_t* scratch, int32_t n, float c) {
  // Needs room for 2 * (n + 1) values: first the fractions, then the integer positions. There is
  // one entry more than pixels because pixel t spans entries t to t + 1. With c = 1.5, t = 3 gives
  // position 4 and fraction 64.
  int32_t* f = scratch;
  int32_t* x = scratch + n + 1;
  for (int32_t t = 0; t <= n; ++t) {
    const float v = float(t) * c;
    x[t] = int32_t(v);
    f[t] = t == 0 ? 0 : int32_t((v - float(x[t])) * 128.0f);
  }
}

uint8_t areaValue(const Integral& I, int64_t gain, int64_t x0, int32_t fx0, int64_t x1,
                  int32_t fx1, int64_t y0, int32_t fy0, int64_t y1, int32_t fy1) {
  // Interpolates between rows as band does between columns, then takes the lower band minus the
  // upper one. The 1/16 and 1/128 scales together make the shift of 11. For a flat area of 100 at
  // factor 2, s >> 11 is 400, and a gain of 16384 brings it back to 100.
  int64_t s = (128 - fy1) * I.band(y1, x0, fx0, x1, fx1) - (128 - fy0) * I.band(y0, x0, fx0, x1, fx1);
  if (fy1) s += fy1 * I.band(y1 + 1, x0, fx0, x1, fx1);
  if (fy0) s -= fy0 * I.band(y0 + 1, x0, fx0, x1, fx1);
  const int64_t v = (gain * (s >> 11)) >> 16;
  return uint8_t(v < 0 ? 0 : v > 254 ? 255 : v);
}

}  // namespace

void ZoomFDYUV420Y_bilinear_rect(uint8_t* out, int32_t outStep, const uint8_t* src,
                                 int32_t srcStep, int32_t srcW, int32_t srcH, int32_t outW,
                                 int32_t outH, float factor, int32_t cx, int32_t cy) {
  if (!out || outW <= 0 || outH <= 0) return;
  Clip all{0, 0, 0, 0, 0, 0};
  // Written as a negated range so that NaN is refused too. The lower limit keeps h at 1 or more.
  if (!src || srcW < 1 || srcH < 1 || !(factor >= 0.001f && factor < 32768.0f)) {
    clearOutside(out, outStep, outW, outH, all);
    return;
  }
  const int32_t h = int32_t(double(factor) * 1024.0);
  const int32_t inv = int32_t(1024.0 / double(factor));
  const int64_t half = (int64_t(outW) * h + 512) >> 11;
  const Clip c = clipWindow(1024, 10, h, inv, half, srcW, srcH, outW, outH, cx, cy);
  clearOutside(out, outStep, outW, outH, c);
  for (int32_t i = c.i0; i < c.i1; ++i) {
    // Aligns pixel centres: at factor 2, row 3 reads 6656 / 1024 = 6.5, halfway between rows 6 and
    // 7. For a negative sy the shift rounds down and the mask yields the matching positive
    // fraction, so -256 is row -1 with weight 768.
    const int64_t sy = (h >> 1) - 512 + int64_t(i) * h;
    const int64_t row = c.oy + (sy >> 10);
    const uint8_t* r0 = src + int64_t(clampTo(row, srcH)) * srcStep;
    const uint8_t* r1 = src + int64_t(clampTo(row + 1, srcH)) * srcStep;
    const int32_t wy = int32_t(sy & 0x3FF);
    uint8_t* o = out + i * outStep;
    for (int32_t j = c.j0; j < c.j1; ++j) {
      const int64_t sx = (h >> 1) - 512 + int64_t(j) * h;
      const int64_t col = c.ox + (sx >> 10);
      // Both neighbours are clamped, so at the border the edge pixel is blended with itself.
      const int32_t a = clampTo(col, srcW), b = clampTo(col + 1, srcW);
      const int32_t wx = int32_t(sx & 0x3FF);
      const int32_t top = r0[a] * 1024 + wx * (r0[b] - r0[a]);
      const int32_t bottom = r1[a] * 1024 + wx * (r1[b] - r1[a]);
      // Two weights of 1024 make the shift of 20. The largest sum, 255 << 20, still fits 32 bits;
      // the result is rounded down.
      o[j] = uint8_t((top * 1024 + wy * (bottom - top)) >> 20);
    }
  }
}

void NNResize_fixZoomLevel(uint8_t* out, int32_t outStep, int32_t outW, int32_t outH,
                           const uint8_t* src, int32_t srcStep, int32_t step) {
  if (!out || !src) return;
  for (int32_t i = 0; i < outH; ++i) {
    // Rounds to the nearest source row without any clamping, so the caller must choose step and
    // size to stay inside the source. With step 1536, index 3 reads 5.
    const uint8_t* row = src + ((512 + int64_t(i) * step) >> 10) * srcStep;
    uint8_t* o = out + i * outStep;
    for (int32_t j = 0; j < outW; ++j) o[j] = row[(512 + int64_t(j) * step) >> 10];
  }
}

void ZoomFDYUV_YUV422(uint8_t* yOut, uint8_t* cbOut, uint8_t* crOut, int32_t srcStep,
                      int32_t step, int32_t outStep, const uint8_t* src, int32_t outW,
                      int32_t outH) {
  if (!yOut || !cbOut || !crOut || !src) return;
  const int32_t chromaStep = outStep / 2;
  for (int32_t i = 0; i < outH; ++i) {
    const uint8_t* row = src + ((512 + int64_t(i) * step) >> 10) * srcStep;
    uint8_t* o = yOut + i * outStep;
    for (int32_t j = 0; j < outW; ++j) o[j] = row[2 * ((512 + int64_t(j) * step) >> 10)];
    // Chroma is written once per two output rows, from the odd one, so an output height of 5 gives
    // two chroma rows.
    if (!(i & 1)) continue;
    uint8_t* cb = cbOut + (i >> 1) * chromaStep;
    uint8_t* cr = crOut + (i >> 1) * chromaStep;
    for (int32_t k = 0; k < outW / 2; ++k) {
      // Two source pixels share four bytes with luma at the even ones. Source pixel 5 belongs to
      // group 2, whose chroma bytes are 9 and 11.
      const int64_t group = ((512 + int64_t(2 * k) * step) >> 10) >> 1;
      cb[k] = row[group * 4 + 1];
      cr[k] = row[group * 4 + 3];
    }
  }
}

void duqResize_area(int32_t* scratch, const duqImage* src, duqImage* dst, const duqImage* sum,
                    int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  if (!scratch || !src || !dst || !src->data || !dst->data || dstW < 1 || dstH < 1) return;
  dstW = dstW < dst->width ? dstW : dst->width;
  dstH = dstH < dst->height ? dstH : dst->height;
  // Taken from the widths alone after the limit to dst, and used for both axes.
  const float c = float(srcW) / float(dstW);
  // A target as wide as the source or wider gets a plain row copy with no enlargement, and needs
  // no integral.
  if (c - 1.0f < 0.00001f) {
    const int32_t rows = srcH < dst->height ? srcH : dst->height;
    const int32_t bytes = src->step < dst->step ? src->step : dst->step;
    for (int32_t y = 0; y < rows && y < src->height; ++y)
      std::memcpy(dst->data + y * dst->step, src->data + y * src->step, size_t(bytes));
    return;
  }
  Integral I;
  if (!integralOf(sum, &I)) return;
  // One table serves columns and rows, so it is sized for the longer side.
  const int32_t n = dstW > dstH ? dstW : dstH;
  positionTables(scratch, n, c);
  const int32_t* F = scratch;
  const int32_t* X = scratch + n + 1;
  // Reciprocal of the source area per output pixel, in 1/65536.
  const int64_t gain = int64_t(65536.0f / (c * c) + 0.5f);
  for (int32_t j = 0; j < dstH; ++j) {
    uint8_t* o = dst->data + j * dst->step;
    for (int32_t k = 0; k < dstW; ++k)
      o[k] = areaValue(I, gain, X[k], F[k], X[k + 1], F[k + 1], X[j], F[j], X[j + 1], F[j + 1]);
  }
}

void duqResize_area_rect(int32_t* scratch, const duqImage* src, duqImage* dst,
                         const duqImage* sum, int32_t srcW, int32_t srcH, int32_t dstW,
                         int32_t dstH, float f, int32_t cx, int32_t cy) {
  if (!scratch || !src || !dst || !src->data || !dst->data || dstW < 1 || dstH < 1) return;
  dstW = dstW < dst->width ? dstW : dst->width;
  dstH = dstH < dst->height ? dstH : dst->height;
  srcW = srcW < src->width ? srcW : src->width;
  srcH = srcH < src->height ? srcH : src->height;
  Clip all{0, 0, 0, 0, 0, 0};
  if (srcW < 1 || srcH < 1 || !usableFactor(f) || f < 0.001f) {
    clearOutside(dst->data, dst->step, dstW, dstH, all);
    return;
  }
  // Works in 1/65536 here, finer than the 1/1024 of the bilinear zoom.
  const int64_t u = int64_t(double(f) * 65536.0 + 0.5);
  const int64_t inv = int64_t(65536.0 / double(f));
  const int64_t half = (int64_t(dstW) * u + 0x8000) >> 17;
  const Clip c = clipWindow(65536, 16, u, inv, half, srcW, srcH, dstW, dstH, cx, cy);
  clearOutside(dst->data, dst->step, dstW, dstH, c);
  // Factors up to 1 copy one source pixel per output pixel from the clip origin; clamping repeats
  // the edge pixels.
  if (f - 1.0f < 0.00001f) {
    for (int32_t i = c.i0; i < c.i1; ++i) {
      const uint8_t* row = src->data + int64_t(clampTo(c.oy + i, srcH)) * src->step;
      for (int32_t j = c.j0; j < c.j1; ++j)
        dst->data[i * dst->step + j] = row[clampTo(c.ox + j, srcW)];
    }
    return;
  }
  Integral I;
  // Without a usable integral the clipped rectangle keeps its old content, though the area around
  // it is already cleared.
  if (!integralOf(sum, &I)) return;
  const int32_t n = dstW > dstH ? dstW : dstH;
  positionTables(scratch, n, f);
  const int32_t* F = scratch;
  const int32_t* X = scratch + n + 1;
  const int64_t gain = int64_t(65536.0f / (f * f) + 0.5f);
  // The table holds offsets from the window origin, so c.ox and c.oy are added to each position;
  // reads past the image are clamped by Integral::at.
  for (int32_t i = c.i0; i < c.i1; ++i) {
    for (int32_t j = c.j0; j < c.j1; ++j)
      dst->data[i * dst->step + j] =
          areaValue(I, gain, c.ox + X[j], F[j], c.ox + X[j + 1], F[j + 1], c.oy + X[i], F[i],
                    c.oy + X[i + 1], F[i + 1]);
  }
}
