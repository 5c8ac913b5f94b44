// Integral images: the 16-bit wrapping level integral with its squared
// integral, the box means read from it, and the 32-bit window integrals.
#include "facedetect/fdintegral.h"

#include <array>
#include <cstring>

namespace {

// Builds integral images, whose entries sum the pixels above and to the left, and reads block
// means back from them. integral16 works on raw buffers, keeps its running rows behind the output
// rows, and serves the four exported kro functions through its template flags. integral32 does the
// 32-bit work on array records once integralRecords has checked their types and sizes. Row 0 and
// column 0 are zero in both forms, so box differences need no edge case.
// lomu_ComputeimgpyramidbasedonIntegral reads the 16-bit form and undoes its wrapping.
constexpr std::array<int32_t, 256> squares() {
  std::array<int32_t, 256> t{};
  for (int32_t v = 0; v < 256; ++v) t[v] = v * v;
  return t;
}
constexpr std::array<int32_t, 256> kSquares = squares();

// The running rows sit behind the last integral row and need not be aligned.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The row count arrives as int64_t, so the product is formed in 64 bits and a large step cannot
// wrap past the test.
bool fits(int64_t rows, int32_t step, int32_t bytes) { return rows * step <= int64_t(bytes); }

// Halve: sum p >> 1; wide: keep the squares' running row in 64 bits behind
// the squared rows (the narrow form adds the entry above instead; both store
// the same low 32 bits).
template <bool Halve, bool Wide>
int32_t integral16(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                   int32_t dstBytes, uint32_t* sq, int32_t sqStep, int32_t sqBytes, int32_t w,
                   int32_t h) {
  if (!src || !dst || w < 1 || h < 1 || srcStep < w) return 2;
  // The three rows beyond h are the zero row and a running row of dstStep / 2 four-byte words,
  // which spans two row steps: with dstStep 1024 it takes 2048 bytes. An odd step would split the
  // uint16_t entries.
  if (dstStep < 2 * (w + 1) || (dstStep & 1) || !fits(int64_t(h) + 3, dstStep, dstBytes))
    return 2;
  // The wide form also needs two more steps, since sqStep / 4 values of 8 bytes make 2 * sqStep;
  // the narrow form adds just the zero row.
  if (sq && (sqStep < 4 * (w + 1) || (sqStep & 3) ||
             !fits(int64_t(h) + (Wide ? 3 : 1), sqStep, sqBytes)))
    return 2;
  const int32_t dRow = dstStep / 2;
  uint8_t* sumRow = reinterpret_cast<uint8_t*>(dst) + int64_t(h + 1) * dstStep;
  std::memset(dst, 0, size_t(w + 1) * 2);
  // The running row must start at zero because every image row adds to what the row before it left
  // there.
  std::memset(sumRow, 0, size_t(dRow) * 4);
  uint8_t* sqRow = nullptr;
  const int32_t sRow = sqStep / 4;
  if (sq) {
    std::memset(sq, 0, size_t(w + 1) * 4);
    sqRow = reinterpret_cast<uint8_t*>(sq) + int64_t(h + 1) * sqStep;
    if (Wide) std::memset(sqRow, 0, size_t(sRow) * 8);
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = src + int64_t(y) * srcStep;
    uint16_t* d = dst + int64_t(y + 1) * dRow;
    uint32_t* s = sq ? sq + int64_t(y + 1) * sRow : nullptr;
    const uint32_t* above = sq ? s - sRow : nullptr;
    d[0] = 0;
    if (s) s[0] = 0;
    uint32_t r = 0;
    uint64_t r2 = 0;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = Halve ? p[x] >> 1 : p[x];
      r += v;
      // Slot x holds the previous row's full integral at column x + 1, so adding the current row's
      // prefix r gives the new one. For rows {1, 2} and {3, 4} the slots go from 1, 3 to 4, 10.
      const uint32_t total = load32(sumRow + 4 * x) + r;
      store32(sumRow + 4 * x, total);
      // Box differences stay right modulo 65536 after the high half is dropped, which is enough
      // for boxes whose true sum is below that.
      d[x + 1] = uint16_t(total);
      if (!s) continue;
      r2 += uint32_t(kSquares[v]);
      if (Wide) {
        const uint64_t t2 = load64(sqRow + 8 * x) + r2;
        store64(sqRow + 8 * x, t2);
        s[x + 1] = uint32_t(t2);
      } else {
        s[x + 1] = uint32_t(r2) + above[x + 1];
      }
    }
  }
  return 0;
}

struct View {
  duqMat mat;
  int32_t coi;
  bool ok;
};

View viewOf(const void* a) {
  View v{};
  v.ok = a && lomu_duqGetMat(a, &v.mat, &v.coi) && v.mat.data && v.coi == 0;
  return v;
}

int32_t typeOf(const duqMat& m) { return m.type & 0x1F; }
// A step of 0 stands for tightly packed rows, so the length falls back to cols * elem.
int32_t rowStep(const duqMat& m, int32_t elem) { return m.step ? m.step : m.cols * elem; }

// Writes the integrals of `im` into `sum` (32-bit) and `sq` (32- or 64-bit).
void integral32(const duqMat& im, const duqMat& sum, const duqMat* sq) {
  const int32_t w = im.cols, h = im.rows;
  const int32_t sumStep = rowStep(sum, 4);
  const bool wide = sq && typeOf(*sq) == DUQ_64S;
  const int32_t sqStep = sq ? rowStep(*sq, wide ? 8 : 4) : 0;
  // Row 0 has to be cleared before the loop, because the first image row already reads the
  // integral row above it.
  std::memset(sum.data, 0, size_t(w + 1) * 4);
  if (sq) std::memset(sq->data, 0, size_t(w + 1) * (wide ? 8 : 4));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = im.data + int64_t(y) * (im.step ? im.step : w);
    uint8_t* s = sum.data + int64_t(y + 1) * sumStep;
    uint8_t* q = sq ? sq->data + int64_t(y + 1) * sqStep : nullptr;
    uint32_t r = 0, r2 = 0;
    store32(s, 0);
    if (q) wide ? store64(q, 0) : store32(q, 0);
    for (int32_t x = 0; x < w; ++x) {
      r += p[x];
      store32(s + 4 * (x + 1), r + load32(s - sumStep + 4 * (x + 1)));
      if (!q) continue;
      r2 += uint32_t(kSquares[p[x]]);
      // The row prefix r2 has 32 bits, but the 64-bit entry above widens the addition, so wide
      // totals can pass 2^32.
      if (wide)
        store64(q + 8 * (x + 1), r2 + load64(q - sqStep + 8 * (x + 1)));
      else
        store32(q + 4 * (x + 1), r2 + load32(q - sqStep + 4 * (x + 1)));
    }
  }
}

// exact: the sum is exactly one larger than the image in both directions.
void integralRecords(const void* image, void* sum, void* sqsum, bool exact) {
  const View im = viewOf(image), s = viewOf(sum);
  if (!im.ok || !s.ok || typeOf(im.mat) != DUQ_8U || typeOf(s.mat) != DUQ_32S) return;
  const int32_t w = im.mat.cols, h = im.mat.rows;
  if (exact ? (s.mat.cols != w + 1 || s.mat.rows != h + 1)
            : (s.mat.cols < w + 1 || s.mat.rows < h + 1))
    return;
  if (!sqsum) {
    integral32(im.mat, s.mat, nullptr);
    return;
  }
  // The squared array is checked before anything is computed, so an unsuitable one leaves sum
  // unwritten as well.
  const View q = viewOf(sqsum);
  if (!q.ok) return;
  const int32_t t = typeOf(q.mat);
  if (t == DUQ_64S && exact) return;
  if ((t != DUQ_32S && t != DUQ_64S) || q.mat.cols < w + 1 || q.mat.rows < h + 1) return;
  integral32(im.mat, s.mat, &q.mat);
}

}  // namespace

const std::array<int32_t, 256> lomu_duq8x32fSqrTab = kSquares;

int32_t duqIntegralRowShift(int32_t side) {
  // Picks the smallest shift from 9 to 15 whose row holds side + 13 entries: side 499 needs 512
  // and gives 9, side 500 needs 513 and gives 10. Sides above 32755 stay at the cap of 15.
  int32_t shift = 9;
  while (shift < 15 && (1 << shift) < side + 13) ++shift;
  return shift;
}

int32_t kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep,
                                                      uint16_t* dst, int32_t dstStep,
                                                      int32_t dstBytes, uint32_t* sq,
                                                      int32_t sqStep, int32_t sqBytes,
                                                      int32_t width, int32_t height) {
  return integral16<false, true>(src, srcStep, dst, dstStep, dstBytes, sq, sqStep, sqBytes,
                                 width, height);
}

int32_t kroIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep,
                                                 uint16_t* dst, int32_t dstStep,
                                                 int32_t dstBytes, uint32_t* sq, int32_t sqStep,
                                                 int32_t sqBytes, int32_t width,
                                                 int32_t height) {
  return integral16<false, false>(src, srcStep, dst, dstStep, dstBytes, sq, sqStep, sqBytes,
                                  width, height);
}

int32_t kroIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                          int32_t dstStep, int32_t dstBytes, uint32_t* sq,
                                          int32_t sqStep, int32_t sqBytes, int32_t width,
                                          int32_t height) {
  return integral16<true, false>(src, srcStep, dst, dstStep, dstBytes, sq, sqStep, sqBytes,
                                 width, height);
}

int32_t kroIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                          int32_t dstStep, int32_t dstBytes, uint32_t* sq,
                                          int32_t sqStep, int32_t sqBytes, int32_t width,
                                          int32_t height) {
  return integral16<true, true>(src, srcStep, dst, dstStep, dstBytes, sq, sqStep, sqBytes,
                                width, height);
}

void lomu_ComputeimgpyramidbasedonIntegral(duqImage* dst, const duqImage* integral,
                                           int32_t width, int32_t height, int32_t k, int32_t x0,
                                           int32_t y0) {
  // Limiting k to 4 keeps a block's sum below 65536: 16 x 16 pixels of 255 add up to 65280.
  if (!dst || !integral || !dst->data || !integral->data || k < 0 || k > 4) return;
  if (width < 1 || height < 1 || x0 < 0 || y0 < 0) return;
  const int32_t g = 1 << k;
  const int32_t stride = integral->step / 2;
  const int64_t start = int64_t(y0) * integral->width + x0;
  const int64_t entries = int64_t(integral->height) * stride;
  // The farthest entry read lies height rows and width columns past start, so that index must be
  // below the entry count.
  if (stride < width + 1 || start + int64_t(height) * stride + width >= entries) return;
  if (dst->width < width || dst->step < width) return;
  if (height >= g && dst->height < height - g + 1) return;
  const uint16_t* I = reinterpret_cast<const uint16_t*>(integral->data) + start;
  for (int32_t y = 0; y + g <= height; ++y) {
    const uint16_t* a = I + int64_t(y) * stride;
    const uint16_t* b = a + int64_t(g) * stride;
    uint8_t* d = dst->data + int64_t(y) * dst->step;
    int32_t x = 0;
    for (; x + g <= width; ++x) {
      // Wrapping can leave s off by a multiple of 65536; the shift turns that into a multiple of
      // at least 256, which the byte cast drops. With k = 4 and a true sum of 65280, s may be
      // -256, and -256 >> 8 is -1, stored as 255, the same as 65280 >> 8.
      const int32_t s = int32_t(a[x]) + int32_t(b[x + g]) - int32_t(a[x + g]) - int32_t(b[x]);
      d[x] = uint8_t(s >> (2 * k));
    }
    for (; x < width; ++x) d[x] = 0;
  }
}

void lomu_duqIntegral_smallrect(const void* image, void* sum, void* sqsum) {
  integralRecords(image, sum, sqsum, true);
}

void lomu_duqIntegral(const void* image, void* sum, void* sqsum) {
  integralRecords(image, sum, sqsum, false);
}
