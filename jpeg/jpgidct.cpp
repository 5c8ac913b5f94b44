// Dequantise-and-inverse-DCT kernels for the four output scales. Column
// values carry 8 fractional bits over the pixel scale times 8; the row pass
// adds the level shift 128 as 2^18 and drops 11 bits.
#include "jpeg/jpgcommon.h"

#include <string.h>

namespace {

// Bounds that only corrupt coefficients reach; they keep every sum of the
// passes inside 32 bits without touching the result of real data.
constexpr int32_t kColLimit = 1 << 23;
constexpr int32_t kWorkLimit = 1 << 26;

inline int32_t clampTo(int64_t v, int32_t lim) {
  return v > lim ? lim : (v < -lim ? -lim : (int32_t)v);
}

// [-2^26, 2^26 - 1]; a range test (rarely failing) rather than a saturating
// instruction, which is slow in emulation.
inline int32_t clampWork(int32_t v) {
  if ((uint32_t)(v + kWorkLimit) < 2u * (uint32_t)kWorkLimit) return v;
  return v < 0 ? -kWorkLimit : kWorkLimit - 1;
}

// f' = (F * D) >> 6.
inline int32_t dq(int16_t f, int32_t d) {
  return clampTo(((int64_t)f * d) >> 6, kColLimit);
}

// Kernel arithmetic for any block (Bounded false) or for a block whose every
// |F * D| is below kJpgSmallProduct (Bounded true): then no product leaves
// 32 bits and no bound above is ever met, so skipping the bounds keeps the
// results.
template <bool Bounded>
struct Ops {
  static int32_t dq(int16_t f, int32_t d) {
    if (Bounded) return (f * d) >> 6;
    return ::dq(f, d);
  }
  // f'6 with the product shifted by 5 only.
  static int32_t dq6(int16_t f, int32_t d) {
    if (Bounded) return (f * d) >> 5;
    return clampTo(((int64_t)f * d) >> 5, kColLimit * 2);
  }
  static int32_t work(int32_t v) { return Bounded ? v : clampWork(v); }
};

// Limits to 0..255 with plain bit operations: no branch and no saturating
// instruction, both of which are slow in emulation.
inline uint8_t clampByte(int32_t v) {
  v &= ~(v >> 31);          // negative -> 0
  v |= (255 - v) >> 31;     // above 255 -> all ones
  return (uint8_t)v;
}

inline uint8_t px(int32_t v) { return clampByte(v >> 11); }

inline int32_t mul8(int32_t x, int32_t c) { return (int32_t)(((int64_t)x * c) >> 8); }

inline void put(uint8_t* out, int32_t pitch, int32_t dbl, int32_t row,
                int32_t col, int32_t step, uint8_t v) {
  uint8_t* p = out + row * pitch + col * step;
  *p = v;
  if (dbl) p[pitch / 2] = v;
}

// Writes N samples of one output row (and its double when dbl is set).
template <int N>
inline void putRow(uint8_t* row, const uint8_t* v, int32_t step, int32_t pitch,
                   int32_t dbl) {
  if (step == 1) {
    memcpy(row, v, N);
    if (dbl) memcpy(row + pitch / 2, v, N);
    return;
  }
  for (int32_t c = 0; c < N; ++c) {
    row[c * step] = v[c];
    if (dbl) row[pitch / 2 + c * step] = v[c];
  }
}

inline void splat8(uint8_t* v, uint8_t x) {
  uint32_t w = 0x01010101u * x;
  memcpy(v, &w, 4);
  memcpy(v + 4, &w, 4);
}

template <int N>
inline void fill(uint8_t* out, int32_t step, int32_t pitch, int32_t dbl, int32_t dc) {
  uint8_t s[8];
  splat8(s, clampByte(dc >> 17));
  for (int32_t r = 0; r < N; ++r) putRow<N>(out + r * pitch, s, step, pitch, dbl);
}

// DC term (F(0,0) * D(0) + 2^24), kept in range for the >> 17 of fill().
inline int32_t dcTerm(int16_t f, int32_t d) {
  return clampTo((int64_t)f * d + (1 << 24), 0x7FFFFFFF);
}

// Blocks whose only terms are F(0,0), F(0,1), F(1,0) and F(1,1): the N-point
// two-term transform two(x, y, o) of both columns, then of every row.
template <int N, typename Two, typename Op = Ops<false>>
inline void twoByTwo(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                     const int32_t* dqt, int32_t dbl, Two two, Op = Op()) {
  int32_t c0[N], c1[N];
  two(Op::dq(coef[0], dqt[0]), Op::dq(coef[8], dqt[8]), c0);
  two(Op::dq(coef[1], dqt[1]), Op::dq(coef[9], dqt[9]), c1);
  coef[0] = coef[1] = coef[8] = coef[9] = 0;
  for (int r = 0; r < N; ++r) {
    int32_t o[N];
    uint8_t v[N];
    two(Op::work(c0[r] + (1 << 18)), Op::work(c1[r]), o);
    for (int c = 0; c < N; ++c) v[c] = px(o[c]);
    putRow<N>(out + r * pitch, v, step, pitch, dbl);
  }
}

// Eight outputs from the first two coefficients x, y (cosine weights
// 256 cos((2n+1)pi/16) / cos(pi/16)).
inline void two8(int32_t x, int32_t y, int32_t* o) {
  o[0] = x + y;
  o[1] = x + mul8(y, 217);
  o[2] = x + mul8(y, 145);
  o[3] = x - mul8(y, -51);
  o[4] = x + mul8(y, -51);
  o[5] = x - mul8(y, 145);
  o[6] = x - mul8(y, 217);
  o[7] = x - y;
}

// One 8-point AAN pass; d2m6 is f'2 - f'6 as the caller forms it.
inline void aan8(const int32_t* f, int32_t d2m6, int32_t* o) {
  int32_t tmp10 = f[0] + f[4], tmp11 = f[0] - f[4];
  int32_t tmp13 = f[2] + f[6];
  int32_t tmp12 = mul8(d2m6, 362) - tmp13;
  int32_t tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13;
  int32_t tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
  int32_t z13 = f[5] + f[3], z10 = f[5] - f[3];
  int32_t z11 = f[1] + f[7], z12 = f[1] - f[7];
  int32_t tmp7 = z11 + z13;
  int64_t t11 = (int64_t)362 * (z11 - z13);
  int64_t z5 = (int64_t)473 * (z10 + z12);
  int64_t t12 = z5 - (int64_t)669 * z10;
  int32_t tmp6 = (int32_t)(t12 >> 8) - tmp7;
  int32_t tmp5 = (int32_t)(t11 >> 8) - tmp6;
  int32_t tmp4 = tmp5 - (int32_t)((z5 - (int64_t)277 * z12) >> 8);
  o[0] = tmp0 + tmp7;
  o[1] = tmp1 + tmp6;
  o[2] = tmp2 + tmp5;
  o[3] = tmp3 - tmp4;
  o[4] = tmp3 + tmp4;
  o[5] = tmp2 - tmp5;
  o[6] = tmp1 - tmp6;
  o[7] = tmp0 - tmp7;
}

// The same pass when f[4..7] are 0 (coefficients only in the top-left 4x4).
inline void aan4(const int32_t* f, int32_t* o) {
  int32_t tmp0 = f[0] + f[2], tmp3 = f[0] - f[2];
  int32_t tmp12 = mul8(f[2], 106);
  int32_t tmp1 = f[0] + tmp12, tmp2 = f[0] - tmp12;
  int32_t tmp7 = f[1] + f[3];
  int64_t t11 = (int64_t)362 * (f[1] - f[3]);
  int64_t z5 = (int64_t)473 * (f[1] - f[3]);
  int64_t t12 = z5 + (int64_t)669 * f[3];
  int32_t tmp6 = (int32_t)(t12 >> 8) - tmp7;
  int32_t tmp5 = (int32_t)(t11 >> 8) - tmp6;
  int32_t tmp4 = tmp5 - (int32_t)((z5 - (int64_t)277 * f[1]) >> 8);
  o[0] = tmp0 + tmp7;
  o[1] = tmp1 + tmp6;
  o[2] = tmp2 + tmp5;
  o[3] = tmp3 - tmp4;
  o[4] = tmp3 + tmp4;
  o[5] = tmp2 - tmp5;
  o[6] = tmp1 - tmp6;
  o[7] = tmp0 - tmp7;
}

}  // namespace

namespace {

template <bool Bounded>
JPG_PAGE_ALIGNED inline void idct8(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                  const int32_t* dqt, int32_t dbl, int32_t last, int32_t* ws) {
  using Op = Ops<Bounded>;
  if (last <= 0) {
    fill<8>(out, step, pitch, dbl, dcTerm(coef[0], dqt[0]));
    coef[0] = 0;
    return;
  }
  if (last <= 2) {
    twoByTwo<8>(out, coef, step, pitch, dqt, dbl, two8, Op());
    return;
  }
  // Columns: only the top-left 4x4 can be non-zero when last <= 9. A column
  // without AC terms transforms to its DC term in every row.
  const int n = last <= 9 ? 4 : 8;
  for (int c = 0; c < n; ++c) {
    int16_t* col = coef + c;
    int32_t* w = ws + c;
    int acc = 0;
    for (int r = 1; r < n; ++r) acc |= col[r * 8];
    if (acc == 0) {
      int32_t v = Op::dq(col[0], dqt[c]);
      col[0] = 0;
      for (int r = 0; r < 8; ++r) w[r * 8] = v;
      continue;
    }
    int32_t f[8] = {0, 0, 0, 0, 0, 0, 0, 0}, o[8];
    for (int r = 0; r < n; ++r) f[r] = Op::dq(col[r * 8], dqt[r * 8 + c]);
    if (n == 4) {
      col[0] = col[8] = col[16] = col[24] = 0;
      aan4(f, o);
    } else {
      // f'2 - f'6 with the row-6 product shifted by 5.
      int32_t d6 = Op::dq6(col[48], dqt[48 + c]);
      for (int r = 0; r < 8; ++r) col[r * 8] = 0;
      aan8(f, (f[2] + f[6]) - d6, o);
    }
    for (int r = 0; r < 8; ++r) w[r * 8] = Op::work(o[r]);
  }
  // Rows: with last <= 9 only workspace columns 0-3 were written.
  for (int r = 0; r < 8; ++r) {
    const int32_t* w = ws + r * 8;
    uint8_t v[8];
    if (n == 4 ? (w[1] | w[2] | w[3]) == 0 : (w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      splat8(v, px(w[0] + (1 << 18)));
    } else if (n == 4) {
      int32_t f[4] = {w[0] + (1 << 18), w[1], w[2], w[3]}, o[8];
      aan4(f, o);
      for (int c = 0; c < 8; ++c) v[c] = px(o[c]);
    } else {
      int32_t f[8], o[8];
      for (int c = 0; c < 8; ++c) f[c] = w[c];
      f[0] += 1 << 18;
      aan8(f, f[2] - f[6], o);
      for (int c = 0; c < 8; ++c) v[c] = px(o[c]);
    }
    putRow<8>(out + r * pitch, v, step, pitch, dbl);
  }
}

}  // namespace

void JpgDQIDCT8_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                      const int32_t* dqt, int32_t dbl, int32_t last,
                      int32_t* ws) {
  idct8<false>(out, coef, step, pitch, dqt, dbl, last, ws);
}

void JpgDQIDCT8Small(uint8_t* out, int16_t* coef, int32_t pitch,
                     const int32_t* dqt, int32_t dbl, int32_t last, int32_t* ws) {
  idct8<true>(out, coef, 1, pitch, dqt, dbl, last, ws);
}

JPG_PAGE_ALIGNED void JpgDQIDCT4_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                                       const int32_t* dqt, int32_t dbl, int32_t last,
                                       int32_t* ws) {
  if (last <= 0) {
    fill<4>(out, step, pitch, dbl, dcTerm(coef[0], dqt[0]));
    coef[0] = 0;
    return;
  }
  auto two4 = [](int32_t x, int32_t y, int32_t* o) {
    o[0] = x + y;
    o[1] = x + mul8(y, 106);
    o[2] = x - mul8(y, 106);
    o[3] = x - y;
  };
  auto four = [](const int32_t* f, int32_t* o) {
    int32_t tmp10 = f[0] + f[2], tmp11 = f[0] - f[2];
    int32_t e = (int32_t)(((int64_t)106 * f[1] - (int64_t)618 * f[3]) >> 8);
    int32_t g = f[1] + f[3];
    o[0] = tmp10 + g;
    o[1] = tmp11 + e;
    o[2] = tmp11 - e;
    o[3] = tmp10 - g;
  };
  if (last <= 2) {
    twoByTwo<4>(out, coef, step, pitch, dqt, dbl, two4);
    return;
  }
  for (int c = 0; c < 4; ++c) {
    int32_t f[4], o[4];
    for (int r = 0; r < 4; ++r) {
      f[r] = dq(coef[r * 8 + c], dqt[r * 8 + c]);
      coef[r * 8 + c] = 0;
    }
    four(f, o);
    for (int r = 0; r < 4; ++r) ws[r * 4 + c] = clampWork(o[r]);
  }
  for (int r = 0; r < 4; ++r) {
    int32_t f[4], o[4];
    uint8_t v[4];
    for (int c = 0; c < 4; ++c) f[c] = ws[r * 4 + c];
    f[0] += 1 << 18;
    four(f, o);
    for (int c = 0; c < 4; ++c) v[c] = px(o[c]);
    putRow<4>(out + r * pitch, v, step, pitch, dbl);
  }
}

void JpgDQIDCT2_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                      const int32_t* dqt, int32_t dbl, int32_t last,
                      int32_t* /*ws*/) {
  if (last <= 0) {
    fill<2>(out, step, pitch, dbl, dcTerm(coef[0], dqt[0]));
    coef[0] = 0;
    return;
  }
  int64_t p = (int64_t)coef[0] * dqt[0] + (1 << 24);
  int64_t q = (int64_t)coef[8] * dqt[8];
  int64_t r = (int64_t)coef[1] * dqt[1];
  int64_t t = (int64_t)coef[9] * dqt[9];
  coef[0] = coef[1] = coef[8] = coef[9] = 0;
  auto s = [](int64_t v) {
    v >>= 17;
    return clampByte(v < -256 ? -256 : (v > 511 ? 511 : (int32_t)v));
  };
  put(out, pitch, dbl, 0, 0, step, s(p + q + r + t));
  put(out, pitch, dbl, 0, 1, step, s(p + q - r - t));
  put(out, pitch, dbl, 1, 0, step, s(p - q + r - t));
  put(out, pitch, dbl, 1, 1, step, s(p - q - r + t));
}

void JpgDQIDCT1(uint8_t* out, int16_t* coef, int32_t /*step*/, int32_t pitch,
                const int32_t* dqt, int32_t dbl, int32_t /*last*/,
                int32_t* /*ws*/) {
  int64_t t = (int64_t)coef[0] * dqt[0];
  uint8_t v = t < -65536 ? 0 : (t >= 65536 ? 255 : (uint8_t)((t >> 9) + 128));
  out[0] = v;
  if (dbl) out[pitch / 2] = v;
  coef[0] = 0;
}
