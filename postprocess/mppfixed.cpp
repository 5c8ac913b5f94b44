// Fixed routines: I420 and 24-bit RGB into RGB565 with error diffusion, the
// packed two-luma format into RGB565, I420 into NV12/NV21 (copied, nearest,
// turned by 90 or 270 degrees) and bilinear I420 scaling. Rectangles of any
// width and height are served pixel by pixel at their ragged edges.
#include "postprocess/mppfixed.h"

#include <array>
#include <cstring>

namespace {

// RGB565 clamp bytes: 160 five-bit entries (k - 64), then 320 six-bit
// entries (j - 128).
constexpr std::array<uint8_t, 480> kClamp565 = [] {
  std::array<uint8_t, 480> t{};
  for (int k = 0; k < 160; ++k) t[k] = static_cast<uint8_t>(k < 64 ? 0 : k - 64 > 31 ? 31 : k - 64);
  for (int j = 0; j < 320; ++j) t[160 + j] = static_cast<uint8_t>(j < 128 ? 0 : j - 128 > 63 ? 63 : j - 128);
  return t;
}();

// 24-bit clamp bytes: i - 256.
constexpr std::array<uint8_t, 768> kClamp888 = [] {
  std::array<uint8_t, 768> t{};
  for (int i = 0; i < 768; ++i) t[i] = static_cast<uint8_t>(i < 256 ? 0 : i > 511 ? 255 : i - 256);
  return t;
}();

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint8_t clamp565(int32_t idx) { return kClamp565[static_cast<size_t>(clampTo(idx, 0, 479))]; }

void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

int32_t asr(uint32_t v, int n) { return static_cast<int32_t>(v) >> n; }

// Source row of rectangle row y by the vertical step (16.16 positions).
int32_t nearestRow(const MPP_ROUTINE* r, int32_t y) {
  const int64_t pos = int64_t{r->rSrcOffY} * 65536 + int64_t{r->vStep} * (y - r->rDstOffY);
  const int32_t row = pos < 0 ? r->srcRect.top : static_cast<int32_t>(pos >> 16);
  return clampTo(row, r->srcRect.top, r->srcRect.bottom - 1);
}

// Source column of rectangle column x; columns outside the covered range
// take the first or last column of the source rectangle.
int32_t nearestCol(const MPP_ROUTINE* r, int32_t x) {
  if (x < r->dstCover.left) return r->srcRect.left;
  if (x >= r->dstCover.right - 1) return r->srcRect.right - 1;
  const int64_t pos = int64_t{r->rSrcOffX} * 65536 + int64_t{r->hStep} * (x - r->rDstOffX);
  return clampTo(static_cast<int32_t>(pos >> 16), r->srcRect.left, r->srcRect.right - 1);
}

int32_t exactRow(const MPP_ROUTINE* r, int32_t y) { return y - r->rDstOffY + r->rSrcOffY; }
int32_t exactCol(const MPP_ROUTINE* r, int32_t x) { return x - r->rDstOffX + r->rSrcOffX; }

// Unscaled, a pixel reads the source at its own place whatever the source
// rectangle, as the generated routines do; it limits only scaled sampling.
bool unscaled(const MPP_ROUTINE* r) { return r->hStep == 0x10000 && r->vStep == 0x10000; }

// --------------------------------------------------------------- I420 to RGB565
struct Acc {
  int32_t r = 3, g = 1, b = 3;
};

uint16_t i420Pixel(uint32_t y, uint32_t u, uint32_t v, Acc* a) {
  const uint32_t yt = y * 1225680u;
  const uint32_t vw = (((1680768u * v + 302646720u) >> 16) << 16) | ((1351276400u - 856160u * v) >> 16);
  const uint32_t uw = (((2124736u * u + 245818928u) >> 16) << 16) | ((0u - 412608u * u) >> 16);
  a->r += asr(yt + vw, 20);
  a->g += asr(yt + ((uw + vw) << 16), 20);
  a->b += asr(yt + uw, 20);
  const uint32_t rr = clamp565(a->r >> 3), gg = clamp565(a->g >> 2), bb = clamp565(a->b >> 3);
  a->r &= 7;
  a->g &= 3;
  a->b &= 7;
  return static_cast<uint16_t>(rr << 11 | gg << 5 | bb);
}

template <bool Scaled>
void i420ToRgb565(MPP_FIXED_ARGS) {
  Acc acc[2];
  const int32_t step = r->dstLayout.xStep[0];
  for (int32_t y = rect->top; y < rect->bottom; ++y) {
    Acc& a = acc[(y - rect->top) & 1];
    const int32_t sy = Scaled ? nearestRow(r, y) : exactRow(r, y);
    const uint8_t* ly = MPlaneAt(src[0], int64_t{sy} * srcPitch[0]);
    const uint8_t* lu = MPlaneAt(src[1], int64_t{sy >> 1} * srcPitch[1]);
    const uint8_t* lv = MPlaneAt(src[2], int64_t{sy >> 1} * srcPitch[2]);
    uint8_t* out = dst[0] + int64_t{y - rect->top} * dstPitch[0];
    for (int32_t x = rect->left; x < rect->right; ++x) {
      const int32_t sx = Scaled ? nearestCol(r, x) : exactCol(r, x);
      put16(out + int64_t{x - rect->left} * step, i420Pixel(ly[sx], lu[sx >> 1], lv[sx >> 1], &a));
    }
  }
}

// ------------------------------------------------------- RGB888 to RGB565, dither
struct Residual {
  int32_t r = 3, g = 1, b = 3;
};

uint16_t ditherPixel(const uint8_t* s, Residual* e) {
  const int32_t sr = s[2] + e->r, sg = s[1] + e->g, sb = s[0] + e->b;
  const uint32_t rr = kClamp888[static_cast<size_t>(sr + 256)] >> 3;
  const uint32_t gg = kClamp888[static_cast<size_t>(sg + 256)] >> 2;
  const uint32_t bb = kClamp888[static_cast<size_t>(sb + 256)] >> 3;
  e->r = sr & 7;
  e->g = sg & 3;
  e->b = sb & 7;
  return static_cast<uint16_t>(rr << 11 | gg << 5 | bb);
}

// The diffusion path runs through each 2x2 block: top-left, top-right,
// bottom-left, bottom-right.
template <bool Scaled>
void rgb888ToRgb565(MPP_FIXED_ARGS) {
  (void)dstPitch;
  Residual e;
  const int32_t step = r->dstLayout.xStep[0];
  const int32_t sstep = r->srcLayout.xStep[0];
  for (int32_t y0 = rect->top; y0 < rect->bottom; y0 += 2) {
    const int32_t rows = rect->bottom - y0 >= 2 ? 2 : 1;
    const uint8_t* line[2];
    uint8_t* out[2];
    for (int i = 0; i < rows; ++i) {
      const int32_t sy = Scaled ? nearestRow(r, y0 + i) : exactRow(r, y0 + i);
      line[i] = MPlaneAt(src[0], int64_t{sy} * srcPitch[0]);
      out[i] = dst[0] + int64_t{y0 + i - rect->top} * dstPitch[0];
    }
    for (int32_t x0 = rect->left; x0 < rect->right; x0 += 2) {
      const int32_t cols = rect->right - x0 >= 2 ? 2 : 1;
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
          const int32_t x = x0 + j;
          const int32_t sx = Scaled ? nearestCol(r, x) : exactCol(r, x);
          put16(out[i] + int64_t{x - rect->left} * step, ditherPixel(line[i] + int64_t{sx} * sstep, &e));
        }
      }
    }
  }
}

// --------------------------------------------------------- NV12 and NV21 writers
uint8_t* chromaStart(uint8_t* const* dst) {
  if (!dst[1]) return dst[2];
  if (!dst[2]) return dst[1];
  return dst[1] < dst[2] ? dst[1] : dst[2];
}

// Source chroma position of the k-th chroma sample from the one led by
// destination sample `start`: halved start, full step (16.16 chroma units).
int32_t chromaNearest(int32_t srcOff, int32_t dstOff, uint32_t step, int32_t start, int32_t k, int32_t lo,
                      int32_t hi) {
  const int64_t pos = ((int64_t{srcOff} * 65536 + int64_t{step} * (start - dstOff - 1)) >> 1) + int64_t{step} * (k + 1);
  return clampTo(static_cast<int32_t>(pos >> 16), lo, hi);
}

struct ChromaGrid {
  int32_t lo[2], hi[2];  // source chroma limits: columns, rows
};

ChromaGrid chromaLimits(const MPP_ROUTINE* r) {
  const MRECT s = unscaled(r) ? MRECT{r->rSrcOffX, r->rSrcOffY, r->rSrcOffX + r->srcW, r->rSrcOffY + r->srcH}
                              : r->srcRect;
  return {{s.left >> 1, s.top >> 1}, {(s.right - 1) >> 1, (s.bottom - 1) >> 1}};
}

// The destination chroma cells one routine axis of a rectangle meets (its
// samples lo to hi - 1): `count` cells from the one holding lo. Each cell
// takes the chroma of its lead sample, the one an even distance from the
// area's start `from`, so a rectangle from any corner writes what the whole
// area writes there, and where a band starts moves nothing. `span`: 0, or
// the span (2 x offset + extent) a mirrored axis is flipped in; destination
// cells begin where u + span is even.
struct CellRun {
  int32_t lead, count;
};

CellRun cellRun(int32_t lo, int32_t hi, int32_t from, int32_t span) {
  const int32_t g = span & 1;
  const int32_t count = ((hi - 1 + g) >> 1) - ((lo + g) >> 1) + 1;
  if (!((lo - from) & 1)) return {lo, count};
  // The lead is lo's cell-mate: the sample before lo when lo ends its cell.
  return {((lo + g) & 1) ? lo - 1 : lo + 1, count};
}

// Both routine axes of the rectangle (x along the source's rows).
struct Cells {
  CellRun x, y;
};

Cells chromaCells(const MRECT* rect, const MPP_ROUTINE* r) {
  const int32_t spanW = 2 * r->dstOffX + r->dstW, spanH = 2 * r->dstOffY + r->dstH;
  const int32_t flipW = r->mirrorLR ? spanW : 0, flipH = r->mirrorUD ? spanH : 0;
  const int32_t spanX = r->transpose ? flipH : flipW, spanY = r->transpose ? flipW : flipH;
  return {cellRun(rect->left, rect->right, r->rDstOffX, spanX), cellRun(rect->top, rect->bottom, r->rDstOffY, spanY)};
}

// Nearest I420 chroma into the pairs of NV12: cell (k, j) counted from the
// rectangle's first; transposed (dir -1/+1), cells along a destination row
// are the routine's rows.
void semiNearest(MPP_FIXED_ARGS, int transposed) {
  uint8_t* base = chromaStart(dst);
  if (!base) return;
  const int32_t pitch = dstPitch[1] ? dstPitch[1] : dstPitch[2];
  const ChromaGrid g = chromaLimits(r);
  const Cells c = chromaCells(rect, r);
  for (int32_t j = 0; j < c.y.count; ++j) {
    const int32_t sr = chromaNearest(r->rSrcOffY, r->rDstOffY, r->vStep, c.y.lead, j, g.lo[1], g.hi[1]);
    const uint8_t* pu = MPlaneAt(src[1], int64_t{sr} * srcPitch[1]);
    const uint8_t* pv = MPlaneAt(src[2], int64_t{sr} * srcPitch[2]);
    for (int32_t k = 0; k < c.x.count; ++k) {
      const int32_t sc = chromaNearest(r->rSrcOffX, r->rDstOffX, r->hStep, c.x.lead, k, g.lo[0], g.hi[0]);
      uint8_t* o = transposed ? base + int64_t{k} * pitch + int64_t{transposed} * 2 * j
                              : base + int64_t{j} * pitch + 2 * int64_t{k};
      o[0] = pu[sc];
      o[1] = pv[sc];
    }
  }
}

// ------------------------------------------------ unscaled plane copies
void interleaveRow(uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n);

// Chroma cells (of two samples) that samples lo to hi - 1 touch on an
// unmirrored axis: a range starting at an odd sample shares its first cell
// with the sample before.
int32_t cellsOf(int32_t lo, int32_t hi) { return cellRun(lo, hi, lo, 0).count; }

// I420 chroma into the pairs of NV21 (vFirst) or NV12, unscaled: the
// samples of a chroma row are consecutive, so whole rows interleave.
void semiExact(MPP_FIXED_ARGS, bool vFirst) {
  uint8_t* base = chromaStart(dst);
  if (!base) return;
  const int32_t pitch = dstPitch[1] ? dstPitch[1] : dstPitch[2];
  const int32_t nk = cellsOf(rect->left, rect->right), nj = cellsOf(rect->top, rect->bottom);
  const int a = vFirst ? 2 : 1, b = vFirst ? 1 : 2;
  const int32_t c0 = exactCol(r, rect->left) >> 1, r0 = exactRow(r, rect->top) >> 1;
  for (int32_t j = 0; j < nj; ++j)
    interleaveRow(base + int64_t{j} * pitch, MPlaneAt(src[a], int64_t{r0 + j} * srcPitch[a] + c0),
                  MPlaneAt(src[b], int64_t{r0 + j} * srcPitch[b] + c0), nk);
}

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Bytes 0 and 2 of each halfword pair: the even bytes of a word.
constexpr uint32_t kEven = 0x00FF00FFu;

// The low halves of lo and hi in one word (lo's below), and the high halves
// (lo's below): one PKHBT or PKHTB on ARMv6 and later, where the compiler
// spends two instructions.
inline uint32_t lowHalves(uint32_t lo, uint32_t hi) {
#if defined(__ARM_ARCH) && __ARM_ARCH >= 6
  uint32_t r;
  __asm__("pkhbt %0, %1, %2, lsl #16" : "=r"(r) : "r"(lo), "r"(hi));
  return r;
#else
  return (lo & 0xFFFF) | hi << 16;
#endif
}

inline uint32_t highHalves(uint32_t lo, uint32_t hi) {
#if defined(__ARM_ARCH) && __ARM_ARCH >= 6
  uint32_t r;
  __asm__("pkhtb %0, %2, %1, asr #16" : "=r"(r) : "r"(lo), "r"(hi));
  return r;
#else
  return (hi & 0xFFFF0000u) | lo >> 16;
#endif
}

// n samples of a and b into o as pairs (a0 b0 a1 b1 ...), four a word: the
// even and the odd samples of each side are spread to halfwords and paired
// (E = a0 b0 a2 b2, O = a1 b1 a3 b3), then the halves joined.
void interleaveRow(uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t k = 0;
  auto four = [&](int32_t at) {
    const uint32_t x = load32(a + at), y = load32(b + at);
    const uint32_t e = (x & kEven) | (y & kEven) << 8, d = (x >> 8 & kEven) | (y & ~kEven);
    store32(o + 2 * at, lowHalves(e, d));
    store32(o + 2 * at + 4, highHalves(e, d));
  };
  for (; k + 8 <= n; k += 8) {  // two groups a turn: fewer loop tests
    four(k);
    four(k + 4);
  }
  for (; k + 4 <= n; k += 4) four(k);
  for (; k < n; ++k) {
    o[2 * k] = a[k];
    o[2 * k + 1] = b[k];
  }
}

// The pairs of s (a0 b0 a1 b1 ...) into n samples of a and of b: the two
// words regrouped by halfwords (E = a0 b0 a2 b2, O = a1 b1 a3 b3), then
// the even and odd bytes of each gathered.
void splitRow(uint8_t* a, uint8_t* b, const uint8_t* s, int32_t n) {
  int32_t k = 0;
  auto four = [&](int32_t at) {
    const uint32_t x = load32(s + 2 * at), y = load32(s + 2 * at + 4);
    const uint32_t e = lowHalves(x, y), d = highHalves(x, y);
    store32(a + at, (e & kEven) | (d & kEven) << 8);
    store32(b + at, (e >> 8 & kEven) | (d & ~kEven));
  };
  for (; k + 8 <= n; k += 8) {  // two groups a turn: fewer loop tests
    four(k);
    four(k + 4);
  }
  for (; k + 4 <= n; k += 4) four(k);
  for (; k < n; ++k) {
    a[k] = s[2 * k];
    b[k] = s[2 * k + 1];
  }
}

// Rows of w bytes from s into d.
void copyRows(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t h) {
  if (dp == w && sp == w) {  // rows back to back on both sides: one block
    memcpy(d, s, static_cast<size_t>(int64_t{w} * h));
    return;
  }
  for (int32_t y = 0; y < h; ++y) memcpy(d + int64_t{y} * dp, s + int64_t{y} * sp, static_cast<size_t>(w));
}

// NV21 (vFirst) or NV12 into I420, unscaled and unturned.
void semiToI420(MPP_FIXED_ARGS, bool vFirst) {
  const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  const int32_t sx = exactCol(r, rect->left), sy = exactRow(r, rect->top);
  copyRows(dst[0], dstPitch[0], MPlaneAt(src[0], int64_t{sy} * srcPitch[0] + sx), srcPitch[0], w, h);
  const uint8_t* pairs = src[vFirst ? 2 : 1];
  const int32_t sp = srcPitch[1] ? srcPitch[1] : srcPitch[2];
  uint8_t* first = dst[vFirst ? 2 : 1];
  uint8_t* second = dst[vFirst ? 1 : 2];
  const int32_t nk = cellsOf(rect->left, rect->right), nj = cellsOf(rect->top, rect->bottom);
  for (int32_t j = 0; j < nj; ++j)
    splitRow(first + int64_t{j} * dstPitch[vFirst ? 2 : 1], second + int64_t{j} * dstPitch[vFirst ? 1 : 2],
             MPlaneAt(pairs, int64_t{(sy >> 1) + j} * sp + 2 * (sx >> 1)), nk);
}

template <int Dir>
void nv12Turned(MPP_FIXED_ARGS) {
  const bool exact = unscaled(r);
  for (int32_t x = rect->left; x < rect->right; ++x) {
    const int32_t sx = exact ? exactCol(r, x) : nearestCol(r, x);
    uint8_t* row = dst[0] + int64_t{x - rect->left} * dstPitch[0];
    for (int32_t y = rect->top; y < rect->bottom; ++y) {
      const int32_t sy = exact ? exactRow(r, y) : nearestRow(r, y);
      row[int64_t{Dir} * (y - rect->top)] = *MPlaneAt(src[0], int64_t{sy} * srcPitch[0] + sx);
    }
  }
  semiNearest(rect, dstPitch, srcPitch, dst, src, r, Dir);
}

// ------------------------------------------------------------ bilinear I420
struct Tap {
  int32_t c0, c1, f;
};

// Pixel-centred position of destination index i: off + step (i - dOff + 1)
// - step / 2 - 0.5, clamped to the source rectangle's span without
// interpolation at both ends.
Tap bilinearTap(int32_t srcOff, int32_t dstOff, uint32_t step, int32_t i, int32_t lo, int32_t hi) {
  const int64_t pos = int64_t{srcOff} * 65536 + int64_t{step} * (i - dstOff + 1) - (step >> 1) - 32768;
  if (pos < 0) return {lo, lo, 0};
  const int64_t c = pos >> 16;
  if (c >= hi - 1) return {hi - 1, hi - 1, 0};
  if (c < lo) return {lo, lo, 0};
  return {static_cast<int32_t>(c), static_cast<int32_t>(c) + 1, static_cast<int32_t>(pos & 0xFFFF)};
}

uint8_t bilinearValue(const uint8_t* row0, const uint8_t* row1, const Tap& tx, int32_t fy) {
  const int32_t p00 = row0[tx.c0], p01 = row0[tx.c1], p10 = row1[tx.c0], p11 = row1[tx.c1];
  const int32_t t = (p00 << 16) + tx.f * (p01 - p00);
  const int32_t b = (p10 << 16) + tx.f * (p11 - p10);
  return static_cast<uint8_t>((t + fy * ((b >> 16) - (t >> 16))) >> 16);
}

// Dir 0: plain; -1: turned, first source row at the right; +1: at the left.
template <int Dir>
void bilinear(MPP_FIXED_ARGS) {
  const int32_t w = rect->right - rect->left;
  for (int32_t y = rect->top; y < rect->bottom; ++y) {
    const Tap ty = bilinearTap(r->rSrcOffY, r->rDstOffY, r->vStep, y, r->srcRect.top, r->srcRect.bottom);
    const uint8_t* row0 = MPlaneAt(src[0], int64_t{ty.c0} * srcPitch[0]);
    const uint8_t* row1 = MPlaneAt(src[0], int64_t{ty.c1} * srcPitch[0]);
    for (int32_t i = 0; i < w; ++i) {
      const Tap tx = bilinearTap(r->rSrcOffX, r->rDstOffX, r->hStep, rect->left + i, r->srcRect.left, r->srcRect.right);
      const uint8_t v = bilinearValue(row0, row1, tx, ty.f);
      if (Dir == 0) dst[0][int64_t{y - rect->top} * dstPitch[0] + i] = v;
      else dst[0][int64_t{i} * dstPitch[0] + int64_t{Dir} * (y - rect->top)] = v;
    }
  }
  const ChromaGrid g = chromaLimits(r);
  const Cells c = chromaCells(rect, r);
  for (int32_t j = 0; j < c.y.count; ++j) {
    // Rows: halved lead, full step.
    const int64_t rpos = ((int64_t{r->rSrcOffY} * 65536 + int64_t{r->vStep} * (c.y.lead - r->rDstOffY)) >> 1) +
                         int64_t{r->vStep} * j;
    const int32_t sr = clampTo(static_cast<int32_t>(rpos >> 16), g.lo[1], g.hi[1]);
    for (int32_t k = 0; k < c.x.count; ++k) {
      const int32_t sc = chromaNearest(r->rSrcOffX, r->rDstOffX, r->hStep, c.x.lead, k, g.lo[0], g.hi[0]);
      for (int p = 1; p <= 2; ++p) {
        if (!dst[p]) continue;
        const uint8_t v = *MPlaneAt(src[p], int64_t{sr} * srcPitch[p] + sc);
        if (Dir == 0) dst[p][int64_t{j} * dstPitch[p] + k] = v;
        else dst[p][int64_t{k} * dstPitch[p] + int64_t{Dir} * j] = v;
      }
    }
  }
}

}  // namespace

void MC_I420_RGB565(MPP_FIXED_ARGS) { i420ToRgb565<true>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_I420_RGB565_NoResample(MPP_FIXED_ARGS) { i420ToRgb565<false>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_RGB888_RGB565__Dither4X4(MPP_FIXED_ARGS) { rgb888ToRgb565<true>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_RGB888_RGB565__Dither4X4_NoResample(MPP_FIXED_ARGS) {
  rgb888ToRgb565<false>(rect, dstPitch, srcPitch, dst, src, r);
}

void MC_YYUV_RGB565_NoResample(MPP_FIXED_ARGS) {
  const int32_t step = r->dstLayout.xStep[0];
  for (int32_t y = rect->top; y < rect->bottom; ++y) {
    const int32_t sy = exactRow(r, y);
    const uint8_t* ly = MPlaneAt(src[0], int64_t{sy} * srcPitch[0]);
    const uint8_t* lu = MPlaneAt(src[1], int64_t{sy} * srcPitch[1]);
    const uint8_t* lv = MPlaneAt(src[2], int64_t{sy} * srcPitch[2]);
    uint8_t* out = dst[0] + int64_t{y - rect->top} * dstPitch[0];
    for (int32_t x = rect->left; x < rect->right; ++x) {
      const int32_t sx = exactCol(r, x);
      const int32_t pair = (sx >> 1) * 4;
      const int32_t yv = ly[pair + (sx & 1)], u = lu[pair], v = lv[pair];
      const int32_t rr = clampTo((yv * 65536 + 89849 * v - 11468800) >> 16, 0, 255);
      const int32_t gg = clampTo((yv * 65536 - 22020 * u - 45744 * v + 8650752) >> 16, 0, 255);
      const int32_t bb = clampTo((yv * 65536 + 113508 * u - 14483456) >> 16, 0, 255);
      put16(out + int64_t{x - rect->left} * step, static_cast<uint16_t>((rr >> 3) << 11 | (gg >> 2) << 5 | bb >> 3));
    }
  }
}

void MC_I420_NV12_NoResample(MPP_FIXED_ARGS) {
  copyRows(dst[0], dstPitch[0], MPlaneAt(src[0], int64_t{exactRow(r, rect->top)} * srcPitch[0] + exactCol(r, rect->left)),
           srcPitch[0], rect->right - rect->left, rect->bottom - rect->top);
  semiExact(rect, dstPitch, srcPitch, dst, src, r, false);
}

void MC_NV21_I420_NoResample(MPP_FIXED_ARGS) { semiToI420(rect, dstPitch, srcPitch, dst, src, r, true); }
void MC_NV12_I420_NoResample(MPP_FIXED_ARGS) { semiToI420(rect, dstPitch, srcPitch, dst, src, r, false); }

void MC_I420_NV21_NoResampleRotate(MPP_FIXED_ARGS) {
  // Row by row: a block over the pitch would carry the source's row padding
  // into the destination's columns right of the area (copyRows takes one
  // block only where the rows are back to back).
  copyRows(dst[0], dstPitch[0], MPlaneAt(src[0], int64_t{exactRow(r, rect->top)} * srcPitch[0] + exactCol(r, rect->left)),
           srcPitch[0], rect->right - rect->left, rect->bottom - rect->top);
  semiExact(rect, dstPitch, srcPitch, dst, src, r, true);
}

void MC_I420_NV12_Resample(MPP_FIXED_ARGS) {
  for (int32_t y = rect->top; y < rect->bottom; ++y) {
    const uint8_t* line = MPlaneAt(src[0], int64_t{nearestRow(r, y)} * srcPitch[0]);
    uint8_t* out = dst[0] + int64_t{y - rect->top} * dstPitch[0];
    for (int32_t x = rect->left; x < rect->right; ++x) out[x - rect->left] = line[nearestCol(r, x)];
  }
  semiNearest(rect, dstPitch, srcPitch, dst, src, r, 0);
}

void MC_I420_NV12_Resample_90(MPP_FIXED_ARGS) { nv12Turned<-1>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_I420_NV12_Resample_270(MPP_FIXED_ARGS) { nv12Turned<1>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_I420_NV12_NoResample_90(MPP_FIXED_ARGS) { nv12Turned<-1>(rect, dstPitch, srcPitch, dst, src, r); }

void MC_I420_Bilinear(MPP_FIXED_ARGS) { bilinear<0>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_I420_Bilinear_90(MPP_FIXED_ARGS) { bilinear<-1>(rect, dstPitch, srcPitch, dst, src, r); }
void MC_I420_Bilinear_270(MPP_FIXED_ARGS) { bilinear<1>(rect, dstPitch, srcPitch, dst, src, r); }
