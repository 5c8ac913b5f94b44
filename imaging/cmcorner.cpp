// Corner response, greedy corner selection and the Q14 patch sampler.
#include "imaging/cmcorner.h"

#include <cmath>

#include "imaging/cmfilter.h"

int32_t ZELKEZU_Mul(int32_t a, int32_t b) {
  // Arithmetic shift written portably; the sum wraps like the 32-bit
  // registers it was designed for and is exact whenever the result fits.
  const int32_t ah = a >= 0 ? a >> 14 : ~(~a >> 14);
  const int32_t bh = b >= 0 ? b >> 14 : ~(~b >> 14);
  const uint32_t al = uint32_t(a) & 0x3FFF, bl = uint32_t(b) & 0x3FFF;
  const uint32_t sum = uint32_t(ah) * bl + al * uint32_t(bh) + uint32_t(ah) * uint32_t(bh) * 16384u +
                       ((al * bl) >> 14);
  return int32_t(sum);
}

namespace {

inline int32_t clampIndex(int64_t v, int32_t n) {
  return v < 0 ? 0 : v >= n ? n - 1 : int32_t(v);
}

// Limits a corner coordinate to where every sample already repeats the edge,
// so that the conversion to int stays defined without changing a value.
inline float limitCorner(float v, int32_t window, int32_t size) {
  const float lo = -float(window) - 1.0f, hi = float(size) + 1.0f;
  if (!(v >= lo)) return lo;  // also NaN
  return v > hi ? hi : v;
}

}  // namespace

int32_t icmGetRectSubPix_8u32f_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                   int32_t* dst, int32_t dstStep, cmSize window,
                                   cmPoint2D32f centre) {
  const int32_t sw = srcSize.width, sh = srcSize.height;
  const int32_t ww = window.width, wh = window.height;
  if (!src || !dst || sw <= 0 || sh <= 0 || ww <= 0 || wh <= 0) return 0;
  float cx = centre.x - float((ww - 1) >> 1);
  float cy = centre.y - float((wh - 1) >> 1);
  cx = limitCorner(cx, ww, sw);
  cy = limitCorner(cy, wh, sh);
  // Floor, so that the fractions lie in [0, 1) on both sides of 0.
  const float fx = std::floor(cx), fy = std::floor(cy);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  const int32_t t = int32_t((cx - fx) * 16384.0f);
  const int32_t c = int32_t((cy - fy) * 16384.0f);
  const int32_t br = ZELKEZU_Mul(t, c);
  const int32_t tr = t - br, bl = c - br, tl = 16384 - c - tr;

  // Columns [lo, hi) read both their samples inside the source; left of
  // them both samples are column 0, right of them both are column sw - 1,
  // so each of those outputs is the row's edge value.
  const int64_t left = -int64_t{ix}, right = int64_t{sw} - 1 - ix;
  const int32_t lo = int32_t(left < 0 ? 0 : left > ww ? ww : left);
  const int32_t hi = int32_t(right < lo ? lo : right > ww ? ww : right);
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  for (int32_t j = 0; j < wh; ++j) {
    int32_t* d = reinterpret_cast<int32_t*>(out + static_cast<intptr_t>(j) * dstStep);
    const uint8_t* r0 = src + static_cast<intptr_t>(clampIndex(int64_t{iy} + j, sh)) * srcStep;
    const uint8_t* r1 = src + static_cast<intptr_t>(clampIndex(int64_t{iy} + j + 1, sh)) * srcStep;
    if (lo > 0) {
      const int32_t a = r0[0], b = r1[0];
      const int32_t edge = tl * a + tr * a + bl * b + br * b;
      for (int32_t i = 0; i < lo; ++i) d[i] = edge;
    }
    if (hi > lo) {
      const uint8_t* p0 = r0 + ix + lo;
      const uint8_t* p1 = r1 + ix + lo;
      // Each column's two samples are read once, as the right pair of one
      // output and the left pair of the next (the stores could alias the
      // bytes for the compiler, which would read them again).
      int32_t a0 = p0[0], b0 = p1[0];
      for (int32_t *o = d + lo, *const end = d + hi; o != end; ++o) {
        const int32_t a1 = *++p0, b1 = *++p1;
        *o = tl * a0 + tr * a1 + bl * b0 + br * b1;
        a0 = a1;
        b0 = b1;
      }
    }
    if (hi < ww) {
      const int32_t a = r0[sw - 1], b = r1[sw - 1];
      const int32_t edge = tl * a + tr * a + bl * b + br * b;
      for (int32_t i = hi; i < ww; ++i) d[i] = edge;
    }
  }
  return 0;
}

namespace {

// Everything the detector holds, released on every return.
struct DetectorWork {
  MHandle context;
  cmImage* response = nullptr;
  void* buffer = nullptr;
  cmFilterState* sobelX = nullptr;
  cmFilterState* sobelY = nullptr;
  cmFilterState* box = nullptr;
  explicit DetectorWork(MHandle c) : context(c) {}
  void freeFilters() {
    ZELKicmFilterFree(context, &sobelX);
    ZELKicmFilterFree(context, &sobelY);
    ZELKicmFilterFree(context, &box);
    ZELKcmFree(context, &buffer);
  }
  ~DetectorWork() {
    freeFilters();
    ZELKcmReleaseImage(context, &response);
  }
};

// Determinant of the box-summed structure matrix with 500 off its diagonal,
// over 36720, in the integer form of the detector; never negative.
inline int32_t cornerResponse(int32_t sxx, int32_t sxy, int32_t syy) {
  if (sxx <= 36720 + 500 || syy <= 500) return 0;
  // Both differences fit 32 bits here: the quotients are 32-bit divisions
  // by a constant (a multiply), the products 64-bit.
  const int32_t a = sxx - 500, d = syy - 500;
  const int64_t v = int64_t{d} * (a / 36720) + int64_t{sxy} * (sxy / -36720);
  return v <= 0 ? 0 : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

inline int32_t thresholdOf(int32_t largest, float quality) {
  const float f = float(largest) * quality;
  if (f != f) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return int32_t(f);
}

}  // namespace

int32_t ZELKcmGoodFeaturesToTrack(MHandle context, cmArr* image, cmPoint2D32f* corners,
                                  int32_t* count, float quality, int32_t minDistance) {
  cmMat imgStore, respStore;
  cmMat* img = ZELKcmGetMat(image, &imgStore);
  if (!img) return CM_STS_NULL;
  int32_t wanted = 0;
  if (count) {
    wanted = *count;
    *count = 0;
  }
  if (cmMatChannels(img) != 1) return CM_STS_CHANNELS;
  if (!corners || !count) return CM_STS_NULL;
  if (wanted <= 0) return CM_STS_BAD_ARG;

  const int32_t rows = img->rows, cols = img->cols;
  DetectorWork work(context);
  work.response = ZELKcmCreateImage(context, {cols, rows}, CM_DEPTH_32, 1);
  if (!work.response) return CM_STS_NULL;
  cmMat* resp = ZELKcmGetMat(work.response, &respStore);
  if (!resp) return CM_STS_NULL;
  if (cmMatChannels(img) != 1 || cmMatChannels(resp) != 1) return CM_STS_BAD_ARG;
  if (resp->rows != rows || resp->cols != cols) return CM_STS_SIZES;
  if (!img->data || !resp->data) return CM_STS_NULL;
  if (img->step <= 0 || resp->step <= 0) return CM_STS_BAD_SIZE;

  // 10 rows of x-derivatives, 10 of y-derivatives, 10 of (xx, xy, yy).
  const int64_t workBytes = int64_t{cols} * 160;
  if (workBytes <= 0x40000000) work.buffer = ZELKcmAlloc(context, uint32_t(workBytes));
  if (!work.buffer) return CM_STS_NULL;
  if (int32_t rc = ZELKicmSobelInitAlloc(context, cols, CM_FT_16S, 3, 1, 0, &work.sobelX)) return rc;
  if (int32_t rc = ZELKicmSobelInitAlloc(context, cols, CM_FT_16S, 3, 0, 1, &work.sobelY)) return rc;
  if (int32_t rc = ZELKicmBlurInitAlloc(context, cols, CM_FT_32S, 3, 3, &work.box)) return rc;

  int16_t* dx = static_cast<int16_t*>(work.buffer);
  int16_t* dy = dx + 10 * cols;
  int32_t* prod = reinterpret_cast<int32_t*>(dy + 10 * cols);
  int32_t consumed = 0, written = 0, largest = 0;
  for (bool first = true; first || consumed < rows; first = false) {
    int32_t n, band;
    const int32_t left = rows - consumed;
    if (first) {
      n = rows - 1 < 10 ? rows - 1 : 10;
      band = CM_BAND_FIRST;
    } else if (left <= 7) {
      n = left;
      band = CM_BAND_LAST;
    } else {
      n = left > 9 ? 9 : left - 1;
      band = CM_BAND_MIDDLE;
    }
    const uint8_t* in = img->data + static_cast<intptr_t>(consumed) * img->step;
    cmSize sx{cols, n}, sy{cols, n};
    ZELKicmSobel_8u16s_C1R(in, img->step, dx, 2 * cols, &sx, work.sobelX, band);
    ZELKicmSobel_8u16s_C1R(in, img->step, dy, 2 * cols, &sy, work.sobelY, band);
    consumed += n;
    for (int32_t i = 0; i < sx.height * cols; ++i) {
      const int32_t gx = dx[i], gy = dy[i];
      prod[3 * i] = gx * gx;
      prod[3 * i + 1] = gx * gy;
      prod[3 * i + 2] = gy * gy;
    }
    cmSize sb{cols, sx.height};
    ZELKicmBlur_32s_CnR(prod, 12 * cols, prod, 12 * cols, &sb, work.box, band);
    for (int32_t k = 0; k < sb.height && written < rows; ++k, ++written) {
      const int32_t* s = prod + static_cast<intptr_t>(k) * 3 * cols;
      int32_t* r = reinterpret_cast<int32_t*>(resp->data + static_cast<intptr_t>(written) * resp->step);
      for (int32_t x = 0; x < cols; ++x) {
        r[x] = cornerResponse(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        if (r[x] > largest) largest = r[x];
      }
    }
  }
  work.freeFilters();

  if (int32_t rc = ZELKcmThreshold(work.response, work.response, thresholdOf(largest, quality)))
    return rc;

  auto at = [&](int32_t row) {
    return reinterpret_cast<int32_t*>(resp->data + static_cast<intptr_t>(row) * resp->step);
  };
  int32_t found = 0;
  const int64_t md = minDistance, md2 = md * md;
  while (found < wanted) {
    int32_t best = 0, bx = 0, by = 0;
    for (int32_t j = 1; j < rows - 1; ++j) {
      const int32_t* r = at(j);
      for (int32_t k = 1; k < cols - 1; ++k)
        if (r[k] > best) best = r[k], bx = k, by = j;
    }
    if (best == 0) break;
    corners[found].x = float(bx);
    corners[found].y = float(by);
    ++found;
    const int64_t j0 = by - md > 0 ? by - md : 0, j1 = by + md < rows - 1 ? by + md : rows - 1;
    const int64_t k0 = bx - md > 0 ? bx - md : 0, k1 = bx + md < cols - 1 ? bx + md : cols - 1;
    for (int64_t j = j0; j <= j1; ++j) {
      int32_t* r = at(int32_t(j));
      for (int64_t k = k0; k <= k1; ++k)
        if ((k - bx) * (k - bx) + (j - by) * (j - by) < md2) r[k] = 0;
    }
  }
  *count = found;
  return CM_STS_OK;
}
