// Reduction to planar 4:4:4: one kernel template driven by a constexpr table
// of sampling grids per (layout, factor).
#include "imaging/reduce444.h"

#include <array>
#include <utility>

#include "platform/mmem.h"

namespace {

enum class Lay : uint8_t { P420, P422, SpUV, SpVU, Packed };

// The object-removal routines and the best-shot library's copies, which
// differ at two (layout, factor) pairs.
enum class Fam : uint8_t { Zelk, Fotrel };

// Where the chroma rows of an output row come from.
enum class CRows : uint8_t {
  Luma,     // the luma rows of the grid (4:2:2 layouts)
  Exact,    // 4:2:0: the chroma row under each grid row
  Stepped,  // 4:2:0: the rows of output row 0 moved down by S(j)
};

struct Grid {
  uint8_t nlc;        // luma columns per grid row
  int8_t lc[2][4];    // luma column offsets from X, by parity of i
  int8_t lcBR[2];     // column of the bottom-right luma sample
  uint8_t nr;         // grid rows
  int8_t r[4];        // row offsets from Y
  uint8_t ncb[2], ncr[2];
  int8_t cb[2][4];    // chroma columns from floor(left/2) + N*floor(i/2)
  int8_t cr[2][4];
  CRows crows;
  uint8_t nc420;      // 4:2:0 chroma rows: count and offsets (luma units)
  int8_t r420[4];
  bool packed;        // the packed layout's own means
};

struct List {
  uint8_t n;
  int8_t v[4];
};

constexpr Grid s_make(List lumaEven, List lumaOdd, int8_t brOdd, List rows,
                      List cbEven, List cbOdd, List crEven, List crOdd,
                      CRows crows, List rows420, bool packed) {
  Grid g{};
  g.nlc = lumaEven.n;
  for (int k = 0; k < 4; ++k) {
    g.lc[0][k] = lumaEven.v[k];
    g.lc[1][k] = lumaOdd.v[k];
    g.r[k] = rows.v[k];
    g.cb[0][k] = cbEven.v[k];
    g.cb[1][k] = cbOdd.v[k];
    g.cr[0][k] = crEven.v[k];
    g.cr[1][k] = crOdd.v[k];
    g.r420[k] = rows420.v[k];
  }
  g.lcBR[0] = lumaEven.v[lumaEven.n - 1];
  g.lcBR[1] = brOdd;
  g.nr = rows.n;
  g.ncb[0] = cbEven.n;
  g.ncb[1] = cbOdd.n;
  g.ncr[0] = crEven.n;
  g.ncr[1] = crOdd.n;
  g.crows = crows;
  g.nc420 = rows420.n;
  g.packed = packed;
  return g;
}

// Planar and semi-planar layouts: luma grid G (columns and rows) and chroma
// columns by parity, per factor.
struct PlanarRow {
  List g;
  List even, odd;
};
constexpr PlanarRow kPlanar[15] = {
    {{0, {}}, {0, {}}, {0, {}}},
    {{1, {0}}, {1, {0}}, {1, {0}}},  // factor 1: chroma set per layout below
    {{2, {0, 1}}, {1, {0}}, {1, {1}}},
    {{2, {0, 2}}, {2, {0, 1}}, {2, {1, 2}}},
    {{2, {0, 2}}, {2, {0, 1}}, {2, {2, 3}}},
    {{3, {0, 2, 4}}, {3, {0, 1, 2}}, {3, {2, 3, 4}}},
    {{3, {0, 2, 4}}, {3, {0, 1, 2}}, {3, {3, 4, 5}}},
    {{3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {3, 5, 6}}},
    {{3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {4, 5, 7}}},
    {{3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {4, 6, 7}}},
    {{3, {0, 4, 8}}, {3, {0, 2, 4}}, {3, {5, 7, 9}}},
    {{4, {0, 3, 6, 9}}, {4, {0, 1, 3, 4}}, {4, {5, 7, 8, 10}}},
    {{4, {0, 3, 6, 9}}, {4, {0, 1, 3, 4}}, {4, {6, 7, 8, 10}}},
    {{4, {0, 4, 8, 12}}, {4, {0, 2, 4, 6}}, {4, {6, 8, 10, 12}}},
    {{4, {0, 4, 8, 12}}, {4, {0, 2, 4, 6}}, {4, {7, 9, 11, 13}}},
};

// Packed 4:2:2: luma columns by parity, rows, chroma pairs by parity.
struct PackedRow {
  List lumaEven, lumaOdd;
  int8_t brOdd;
  List rows, even, odd;
};
constexpr PackedRow kPacked[15] = {
    {},
    {{1, {0}}, {1, {0}}, 0, {1, {0}}, {1, {0}}, {1, {0}}},  // chroma below
    {{2, {0, 1}}, {2, {0, 1}}, 1, {2, {0, 1}}, {1, {0}}, {1, {1}}},
    {{2, {0, 2}}, {2, {0, 2}}, 2, {3, {0, 1, 2}}, {2, {0, 1}}, {2, {1, 2}}},
    {{2, {0, 2}}, {2, {0, 2}}, 2, {2, {0, 2}}, {2, {0, 1}}, {2, {2, 3}}},
    {{3, {0, 2, 4}}, {3, {0, 2, 4}}, 4, {3, {0, 2, 4}}, {3, {0, 1, 2}}, {3, {2, 3, 4}}},
    {{3, {0, 2, 4}}, {3, {0, 2, 4}}, 4, {3, {0, 2, 4}}, {3, {0, 1, 2}}, {3, {3, 4, 5}}},
    // Odd pixels: Y0 lanes of three pairs; the bottom-right is the Y1 lane.
    {{3, {0, 2, 6}}, {3, {-1, 3, 5}}, 6, {3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {3, 5, 6}}},
    {{3, {0, 2, 6}}, {3, {0, 2, 6}}, 6, {3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {4, 5, 7}}},
    {{3, {0, 2, 6}}, {3, {0, 4, 6}}, 6, {3, {0, 3, 6}}, {3, {0, 1, 3}}, {3, {4, 6, 7}}},
    {{3, {0, 4, 8}}, {3, {0, 4, 8}}, 8, {3, {0, 4, 8}}, {3, {0, 2, 4}}, {3, {5, 7, 9}}},
    {{4, {1, 4, 7, 10}}, {4, {1, 4, 7, 10}}, 10, {3, {0, 4, 8}}, {4, {0, 2, 3, 5}}, {4, {6, 7, 9, 10}}},
    {{4, {0, 3, 6, 9}}, {4, {0, 3, 6, 9}}, 9, {4, {0, 3, 6, 9}}, {4, {0, 1, 3, 4}}, {4, {6, 7, 9, 10}}},
    {{4, {1, 4, 7, 10}}, {4, {1, 4, 7, 10}}, 10, {3, {0, 4, 8}}, {4, {0, 2, 3, 5}}, {4, {7, 8, 10, 11}}},
    {{4, {1, 4, 7, 10}}, {4, {1, 4, 7, 10}}, 10, {3, {0, 4, 8}}, {4, {0, 2, 3, 5}}, {4, {7, 9, 10, 12}}},
};

// The best-shot packed factor 12 samples like factors 11, 13 and 14.
constexpr PackedRow kFotrelPacked12 = {
    {4, {1, 4, 7, 10}}, {4, {1, 4, 7, 10}}, 10, {3, {0, 4, 8}}, {4, {0, 2, 3, 5}}, {4, {6, 8, 9, 11}}};

constexpr bool s_steppedFactor(int n) { return n == 1 || n == 9 || n == 11 || n == 13; }

constexpr Grid s_grid(Lay lay, int n, Fam fam) {
  constexpr List one{1, {0}}, left2{2, {-1, 0}}, right2{2, {0, 1}};
  if (lay == Lay::Packed) {
    const PackedRow& p = fam == Fam::Fotrel && n == 12 ? kFotrelPacked12 : kPacked[n];
    if (n == 1)  // Cb of odd pixels averages the next pair, Cr of even the previous
      return s_make(p.lumaEven, p.lumaOdd, p.brOdd, p.rows, one, right2, left2, one,
                    CRows::Luma, one, true);
    return s_make(p.lumaEven, p.lumaOdd, p.brOdd, p.rows, p.even, p.odd, p.even, p.odd,
                  CRows::Luma, one, true);
  }
  const PlanarRow& p = kPlanar[n];
  const int8_t br = p.g.v[p.g.n - 1];
  const CRows crows = lay == Lay::P422 ? CRows::Luma
                      : s_steppedFactor(n) ? CRows::Stepped
                                           : CRows::Exact;
  const List rows420 = n == 2 ? one : p.g;
  if (n == 1) {
    // Object removal: both pixels of a 4:2:0 pair repeat its samples.
    if (lay == Lay::P420 && fam == Fam::Zelk)
      return s_make(p.g, p.g, br, p.g, one, one, one, one, crows, rows420, false);
    return s_make(p.g, p.g, br, p.g, one, left2, left2, one, crows, rows420, false);
  }
  return s_make(p.g, p.g, br, p.g, p.even, p.odd, p.even, p.odd, crows, rows420, false);
}

// Means of `Count` samples given the per-row sums and the bottom-right
// sample; all truncating, on non-negative values below 2^13.
template <int Count, bool Packed>
inline uint8_t s_mean(const uint32_t* rowSum, uint32_t nrows, uint32_t br) {
  uint32_t s = 0;
  for (uint32_t a = 0; a < nrows; ++a) s += rowSum[a];
  if constexpr (Count == 1) {
    return static_cast<uint8_t>(s);
  } else if constexpr (Count == 2) {
    return static_cast<uint8_t>(s >> 1);
  } else if constexpr (Count == 4) {
    return static_cast<uint8_t>(s >> 2);
  } else if constexpr (Count == 6) {
    // (mean of the last row's two + 2 * mean of the first two rows' four) / 3
    return static_cast<uint8_t>(((rowSum[2] >> 1) + 2 * ((rowSum[0] + rowSum[1]) >> 2)) / 3u);
  } else if constexpr (Count == 9 && Packed) {
    // Truncated mean of eight, weighted 8, plus the ninth; 116508 / 2^20 ~ 1/9.
    return static_cast<uint8_t>(((8 * ((s - br) >> 3) + br) * 116508u) >> 20);
  } else if constexpr (Count == 9) {
    return static_cast<uint8_t>((s * 116508u) >> 20);
  } else if constexpr (Count == 12) {
    return static_cast<uint8_t>((s * 87381u) >> 20);  // ~ 1/12
  } else if constexpr (Count == 16 && Packed) {
    return static_cast<uint8_t>((s + 8) >> 4);
  } else {
    static_assert(Count == 16, "no mean for this sample count");
    return static_cast<uint8_t>(s >> 4);
  }
}

// Byte addressing of a layout: luma column x at byte x * lumaStep of its
// row; chroma column u at byte u * cStep + cbOff (crOff) of its plane's row.
struct Access {
  int32_t lumaStep;
  int32_t cbPlane, crPlane;
  int32_t cStep, cbOff, crOff;
};
constexpr Access s_access(Lay lay) {
  switch (lay) {
    case Lay::P420: return {1, 1, 2, 1, 0, 0};
    case Lay::P422: return {1, 1, 2, 1, 0, 0};
    case Lay::SpUV: return {1, 1, 1, 2, 0, 1};
    case Lay::SpVU: return {1, 1, 1, 2, 1, 0};
    default: return {2, 0, 0, 4, 1, 3};
  }
}

// The output block of a kernel of factor N over the rectangle k of src.
struct Span {
  int32_t left, top;
  int32_t outW, rowsOut;  // output columns and rows
  int32_t cbase;          // chroma column of the rectangle's left edge
  int32_t lastPair;       // last chroma column of the image
  int32_t lastCRow;       // last chroma row of the image
};
inline Span s_span(const PIXB_OFFSCREEN* src, const MRECT& k, int32_t N) {
  const PIXB_CHROMA grid = ZELKChromaOf(src->format, src->width, src->height);
  return {k.left,          k.top,         (k.right - k.left + 1) / N, (k.bottom - k.top + 1) / N,
          k.left >> 1,     grid.cols - 1, grid.rows - 1};
}

// The source rows output row j reads: the grid's luma rows and its chroma
// rows of both planes.
inline void s_rowStarts(const Grid& g, const Access& acc, const PIXB_OFFSCREEN* src,
                        const Span& s, int32_t N, int32_t j, const uint8_t** luma,
                        const uint8_t** cb, const uint8_t** cr) {
  const int32_t y = s.top + N * j;
  for (uint32_t a = 0; a < g.nr; ++a)
    luma[a] = src->plane[0] + static_cast<ptrdiff_t>(src->pitch[0]) * (y + g.r[a]);
  // S(j) of the stepped rows: N*j/2 rounded down for an even row count,
  // up for an odd one.
  const int32_t step = (s.rowsOut & 1) ? (N * j + 1) / 2 : (N * j) / 2;
  const uint32_t nCRows = g.crows == CRows::Luma ? g.nr : g.nc420;
  for (uint32_t a = 0; a < nCRows; ++a) {
    int32_t row;
    if (g.crows == CRows::Luma) row = y + g.r[a];
    else if (g.crows == CRows::Exact) row = (y + g.r420[a]) >> 1;
    else row = ((s.top + g.r420[a]) >> 1) + step;
    // An odd-height 4:2:0 frame has no chroma row for its last luma row.
    if (row > s.lastCRow) row = s.lastCRow;
    cb[a] = src->plane[acc.cbPlane] + static_cast<ptrdiff_t>(src->pitch[acc.cbPlane]) * row;
    cr[a] = src->plane[acc.crPlane] + static_cast<ptrdiff_t>(src->pitch[acc.crPlane]) * row;
  }
}

// Under the sanitizers every kernel is the one generic loop below, the grid
// read at run time. The unrolled kernels, a body per layout, factor, pixel
// parity and edge case with every sample read checked, took 26 s of CPU to
// compile there (the loop 1.7 s) and ran a fifth slower than this loop (each
// pixel a function of its own, to keep register allocation in bounds). The
// plain build keeps them: unchecked, the unrolled bodies run about ten times
// faster than the loop. Both give the same bytes: each mean is the same
// integer expression as s_mean's, and clamping a chroma column that lies
// inside the image leaves it as it is. -DTARVEX_REDUCE_GENERIC=0 or 1
// chooses either way in any build.
#if !defined(TARVEX_REDUCE_GENERIC)
#if defined(__SANITIZE_ADDRESS__)
#define TARVEX_REDUCE_GENERIC 1
#else
#define TARVEX_REDUCE_GENERIC 0
#endif
#endif

#if TARVEX_REDUCE_GENERIC
// s_mean with the sample count and layout known at run time.
uint8_t s_meanAny(uint32_t count, bool packed, const uint32_t* rowSum, uint32_t nrows,
                  uint32_t br) {
  uint32_t s = 0;
  for (uint32_t a = 0; a < nrows; ++a) s += rowSum[a];
  switch (count) {
    case 1: return static_cast<uint8_t>(s);
    case 2: return static_cast<uint8_t>(s >> 1);
    case 4: return static_cast<uint8_t>(s >> 2);
    case 6: return static_cast<uint8_t>(((rowSum[2] >> 1) + 2 * ((rowSum[0] + rowSum[1]) >> 2)) / 3u);
    case 9:
      if (packed) return static_cast<uint8_t>(((8 * ((s - br) >> 3) + br) * 116508u) >> 20);
      return static_cast<uint8_t>((s * 116508u) >> 20);
    case 12: return static_cast<uint8_t>((s * 87381u) >> 20);
    default: return static_cast<uint8_t>(packed ? (s + 8) >> 4 : s >> 4);  // 16
  }
}

void s_reduceAny(Lay L, int32_t N, const Grid& g, const PIXB_OFFSCREEN* src,
                 PIXB_OFFSCREEN* dst, const MRECT& k) {
  const Access acc = s_access(L);
  const uint32_t nCRows = g.crows == CRows::Luma ? g.nr : g.nc420;
  // Byte offsets of each parity's luma samples from the pixel's column, row
  // by row, the bottom-right one last.
  int32_t lumaOff[2][4][4];
  for (int p = 0; p < 2; ++p)
    for (uint32_t a = 0; a < g.nr; ++a)
      for (uint32_t b = 0; b < g.nlc; ++b)
        lumaOff[p][a][b] =
            ((a + 1 == g.nr && b + 1 == g.nlc) ? g.lcBR[p] : g.lc[p][b]) * acc.lumaStep;

  const Span sp = s_span(src, k, N);
  const int32_t left = sp.left, outW = sp.outW, cbase = sp.cbase, lastPair = sp.lastPair;

  const uint8_t* luma[4];
  const uint8_t* cb[4];
  const uint8_t* cr[4];
  uint32_t sum[4];
  for (int32_t j = 0; j < sp.rowsOut; ++j) {
    s_rowStarts(g, acc, src, sp, N, j, luma, cb, cr);
    uint8_t* out[3];
    for (int32_t p = 0; p < 3; ++p)
      out[p] = dst->plane[p] + static_cast<ptrdiff_t>(dst->pitch[p]) * j;
    for (int32_t i = 0; i < outW; ++i) {
      const int p = i & 1;
      const int32_t q = i >> 1;
      const int32_t x = left + 2 * N * q + N * p, base = cbase + N * q;
      uint32_t br = 0;
      for (uint32_t a = 0; a < g.nr; ++a) {
        const uint8_t* row = luma[a] + x * acc.lumaStep;
        uint32_t s = 0;
        for (uint32_t b = 0; b < g.nlc; ++b) {
          br = row[lumaOff[p][a][b]];
          s += br;
        }
        sum[a] = s;
      }
      out[0][i] = s_meanAny(g.nlc * g.nr, g.packed, sum, g.nr, br);
      for (int c = 0; c < 2; ++c) {
        const uint8_t* const* rows = c == 0 ? cb : cr;
        const int8_t* offs = c == 0 ? g.cb[p] : g.cr[p];
        const uint32_t ncols = c == 0 ? g.ncb[p] : g.ncr[p];
        const int32_t laneOff = c == 0 ? acc.cbOff : acc.crOff;
        for (uint32_t a = 0; a < nCRows; ++a) {
          uint32_t t = 0;
          for (uint32_t b = 0; b < ncols; ++b) {
            int32_t u = base + offs[b];
            u = u < 0 ? 0 : u > lastPair ? lastPair : u;
            br = rows[a][u * acc.cStep + laneOff];
            t += br;
          }
          sum[a] = t;
        }
        out[1 + c][i] = s_meanAny(ncols * nCRows, g.packed, sum, nCRows, br);
      }
    }
  }
}
#else
struct RowCtx {
  const uint8_t* luma[4];
  const uint8_t* cb[4];
  const uint8_t* cr[4];
  uint8_t* out[3];
  int32_t lastPair;  // last chroma column of the image
};

// One output pixel: its grid's loops unroll whole (the grid is a constant
// of the kernel). Four of them, the two parities with and without clamping
// at the edges, make each kernel's row loop.
template <Lay L, int N, Fam F, int P, bool Clamp>
inline void s_pixel(const RowCtx& c, int32_t x, int32_t base, int32_t i) {
  constexpr Grid g = s_grid(L, N, F);
  constexpr Access acc = s_access(L);
  constexpr uint32_t nCRows = g.crows == CRows::Luma ? g.nr : g.nc420;
  uint32_t sum[4];
  uint32_t br = 0;
  for (uint32_t a = 0; a < g.nr; ++a) {
    uint32_t s = 0;
    for (uint32_t b = 0; b < g.nlc; ++b) {
      const int32_t col = (a + 1 == g.nr && b + 1 == g.nlc) ? g.lcBR[P] : g.lc[P][b];
      br = c.luma[a][(x + col) * acc.lumaStep];
      s += br;
    }
    sum[a] = s;
  }
  c.out[0][i] = s_mean<g.nlc * g.nr, g.packed>(sum, g.nr, br);

  auto column = [&](int32_t off) {
    const int32_t u = base + off;
    if constexpr (Clamp) return u < 0 ? 0 : u > c.lastPair ? c.lastPair : u;
    return u;
  };
  auto chroma = [&](const uint8_t* const* rows, const int8_t* offs, uint32_t ncols,
                    int32_t laneOff) {
    for (uint32_t a = 0; a < nCRows; ++a) {
      uint32_t t = 0;
      for (uint32_t b = 0; b < ncols; ++b) {
        br = rows[a][column(offs[b]) * acc.cStep + laneOff];
        t += br;
      }
      sum[a] = t;
    }
  };
  chroma(c.cb, g.cb[P], g.ncb[P], acc.cbOff);
  c.out[1][i] = s_mean<g.ncb[P] * nCRows, g.packed>(sum, nCRows, br);
  chroma(c.cr, g.cr[P], g.ncr[P], acc.crOff);
  c.out[2][i] = s_mean<g.ncr[P] * nCRows, g.packed>(sum, nCRows, br);
}

template <Lay L, int N, Fam F = Fam::Zelk>
void s_reduce(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const MRECT& k) {
  constexpr Grid g = s_grid(L, N, F);
  constexpr Access acc = s_access(L);
  constexpr auto extreme = [](const Grid& q, bool hi) {
    int32_t m = hi ? -128 : 127;
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b) {
        if (b < q.ncb[p]) m = hi ? (q.cb[p][b] > m ? q.cb[p][b] : m) : (q.cb[p][b] < m ? q.cb[p][b] : m);
        if (b < q.ncr[p]) m = hi ? (q.cr[p][b] > m ? q.cr[p][b] : m) : (q.cr[p][b] < m ? q.cr[p][b] : m);
      }
    return m;
  };
  constexpr int32_t minOff = extreme(g, false), maxOff = extreme(g, true);

  const Span sp = s_span(src, k, N);
  const int32_t left = sp.left, outW = sp.outW, cbase = sp.cbase;
  // Pairs whose chroma columns all lie inside the image need no clamping.
  const int32_t pLo = cbase + minOff >= 0 ? 0 : 1;
  const int32_t room = sp.lastPair - maxOff - cbase;
  const int32_t pHi = room < 0 ? -1 : room / N;

  RowCtx c{};
  c.lastPair = sp.lastPair;
  for (int32_t j = 0; j < sp.rowsOut; ++j) {
    s_rowStarts(g, acc, src, sp, N, j, c.luma, c.cb, c.cr);
    for (int32_t p = 0; p < 3; ++p)
      c.out[p] = dst->plane[p] + static_cast<ptrdiff_t>(dst->pitch[p]) * j;
    for (int32_t q = 0; 2 * q < outW; ++q) {
      const int32_t x = left + 2 * N * q, base = cbase + N * q;
      if (q >= pLo && q <= pHi) {
        s_pixel<L, N, F, 0, false>(c, x, base, 2 * q);
        s_pixel<L, N, F, 1, false>(c, x + N, base, 2 * q + 1);
      } else {
        s_pixel<L, N, F, 0, true>(c, x, base, 2 * q);
        s_pixel<L, N, F, 1, true>(c, x + N, base, 2 * q + 1);
      }
    }
  }
}

using Kernel = void (*)(const PIXB_OFFSCREEN*, PIXB_OFFSCREEN*, const MRECT&);

template <Lay L, int... N>
constexpr auto s_table(std::integer_sequence<int, N...>) {
  return std::array<Kernel, sizeof...(N)>{&s_reduce<L, N + 1>...};
}
#endif  // TARVEX_REDUCE_GENERIC

bool s_layout(uint32_t format, Lay* lay) {
  switch (format) {
    case PIXB_FORMAT_YCBCR420_P: *lay = Lay::P420; return true;
    case PIXB_FORMAT_YCBCR422_P: *lay = Lay::P422; return true;
    case PIXB_FORMAT_YCBCR420_YPUV: *lay = Lay::SpUV; return true;
    case PIXB_FORMAT_YCBCR420_YPVU: *lay = Lay::SpVU; return true;
    case PIXB_FORMAT_YCBYCR: *lay = Lay::Packed; return true;
    default: return false;
  }
}

// Source-side checks shared by every entry: a served layout with its planes,
// N in 1..14, and a rectangle of whole output pixels inside the image.
MRESULT s_checkSource(const PIXB_OFFSCREEN* src, const MRECT& k, int32_t n, Lay* lay) {
  if (!src) return MRC_INVALID_PARAM;
  if (!s_layout(src->format, lay)) return MRC_UNSUPPORTED;
  if (n < 1 || n > 14) return MRC_INVALID_PARAM;
  const int64_t w = static_cast<int64_t>(k.right) - k.left + 1;
  const int64_t h = static_cast<int64_t>(k.bottom) - k.top + 1;
  if (w <= 0 || h <= 0 || w % (2 * n) != 0 || h % n != 0) return MRC_INVALID_PARAM;
  if (k.left < 0 || k.top < 0 || k.right >= src->width || k.bottom >= src->height)
    return MRC_INVALID_PARAM;
  const Access acc = s_access(*lay);
  if (!ZELKChromaOf(src->format, src->width, src->height).rows) return MRC_INVALID_PARAM;
  if (!src->plane[0] || !src->plane[acc.cbPlane] || !src->plane[acc.crPlane])
    return MRC_INVALID_PARAM;
  return MRC_OK;
}

MRESULT s_checkDest(const PIXB_OFFSCREEN* dst, const MRECT& k, int32_t n) {
  if (!dst) return MRC_INVALID_PARAM;
  const int32_t outW = (k.right - k.left + 1) / n;
  const int32_t rows = (k.bottom - k.top + 1) / n;
  for (int32_t p = 0; p < 3; ++p) {
    if (!dst->plane[p]) return MRC_INVALID_PARAM;
    if (rows > 1 && dst->pitch[p] < outW) return MRC_INVALID_PARAM;
  }
  return MRC_OK;
}

void s_run(Lay lay, int32_t n, const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst,
           const MRECT& k) {
#if TARVEX_REDUCE_GENERIC
  s_reduceAny(lay, n, s_grid(lay, n, Fam::Zelk), src, dst, k);
#else
  using Seq = std::make_integer_sequence<int, 14>;
  static constexpr std::array<std::array<Kernel, 14>, 5> kKernels = {
      s_table<Lay::P420>(Seq{}), s_table<Lay::P422>(Seq{}), s_table<Lay::SpUV>(Seq{}),
      s_table<Lay::SpVU>(Seq{}), s_table<Lay::Packed>(Seq{})};
  kKernels[static_cast<int>(lay)][n - 1](src, dst, k);
#endif
}

constexpr bool s_sameList(const int8_t* a, const int8_t* b, int n) {
  for (int k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Whether two families sample (L, N) alike: then they share one kernel (the
// best-shot copies differ from the object-removal routines in two of them;
// every kernel is a fully unrolled body per pixel parity and edge case, and
// compiling each twice was half of this file's build).
constexpr bool s_sameGrid(const Grid& a, const Grid& b) {
  bool same = a.nlc == b.nlc && a.nr == b.nr && a.crows == b.crows && a.nc420 == b.nc420 &&
              a.packed == b.packed && s_sameList(a.r, b.r, 4) && s_sameList(a.r420, b.r420, 4);
  for (int p = 0; p < 2; ++p)
    same = same && a.lcBR[p] == b.lcBR[p] && a.ncb[p] == b.ncb[p] && a.ncr[p] == b.ncr[p] &&
           s_sameList(a.lc[p], b.lc[p], 4) && s_sameList(a.cb[p], b.cb[p], 4) &&
           s_sameList(a.cr[p], b.cr[p], 4);
  return same;
}

constexpr Fam s_kernelFamily(Lay lay, int n, Fam fam) {
  return s_sameGrid(s_grid(lay, n, fam), s_grid(lay, n, Fam::Zelk)) ? Fam::Zelk : fam;
}
static_assert(s_kernelFamily(Lay::P420, 1, Fam::Fotrel) == Fam::Fotrel &&
                  s_kernelFamily(Lay::Packed, 12, Fam::Fotrel) == Fam::Fotrel &&
                  s_kernelFamily(Lay::P420, 2, Fam::Fotrel) == Fam::Zelk &&
                  s_kernelFamily(Lay::Packed, 11, Fam::Fotrel) == Fam::Zelk,
              "the best-shot copies differ at planar 4:2:0 factor 1 and packed factor 12");

template <Lay L, int N, Fam F = Fam::Zelk>
void s_checkedRoutine(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const MRECT* k) {
  Lay lay;
  if (!k || s_checkSource(src, *k, N, &lay) != MRC_OK || lay != L ||
      s_checkDest(dst, *k, N) != MRC_OK)
    return;
#if TARVEX_REDUCE_GENERIC
  s_reduceAny(L, N, s_grid(L, N, F), src, dst, *k);
#else
  s_reduce<L, N, s_kernelFamily(L, N, F)>(src, dst, *k);
#endif
}

}  // namespace

MRESULT ZELKResampleKer(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst,
                        MRECT kernelRect, int32_t n) {
  Lay lay;
  MRESULT rc = s_checkSource(src, kernelRect, n, &lay);
  if (rc == MRC_OK) rc = s_checkDest(dst, kernelRect, n);
  if (rc != MRC_OK) return rc;
  s_run(lay, n, src, dst, kernelRect);
  return MRC_OK;
}

MRESULT ZELK_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                            PIXB_OFFSCREEN* dst, const MRECT* rect, int32_t n,
                            int32_t allocate) {
  if (!src || !dst || n < 1 || n > 14) return MRC_INVALID_PARAM;
  Lay lay;
  if (!s_layout(src->format, &lay)) return MRC_UNSUPPORTED;
  const MRECT r = rect ? *rect : MRECT{0, 0, src->width, src->height};
  // Cut down to whole multiples of 2N, truncating toward zero.
  const int64_t w = (static_cast<int64_t>(r.right) - r.left) / (2 * n) * (2 * n);
  const int64_t h = (static_cast<int64_t>(r.bottom) - r.top) / (2 * n) * (2 * n);
  if (w < 0 || h < 0 || r.left < 0 || r.top < 0 || r.left + w > src->width ||
      r.top + h > src->height)
    return MRC_INVALID_PARAM;
  const MRECT k{r.left, r.top, static_cast<int32_t>(r.left + w - 1),
                static_cast<int32_t>(r.top + h - 1)};
  const bool empty = w == 0 || h == 0;
  if (!empty) {
    const MRESULT rc = s_checkSource(src, k, n, &lay);
    if (rc != MRC_OK) return rc;
  }
  if (allocate) {
    const int32_t ow = static_cast<int32_t>(w / n), oh = static_cast<int32_t>(h / n);
    const int64_t plane = static_cast<int64_t>(ow) * oh;
    if (3 * plane > 0x7FFFFFFF) return MRC_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(
        MMemAlloc(context, plane ? static_cast<uint32_t>(3 * plane) : 1u));
    if (!block) return MRC_NO_MEMORY;
    dst->format = PIXB_FORMAT_YCBCR444_P;
    dst->width = ow;
    dst->height = oh;
    for (int32_t p = 0; p < 3; ++p) {
      dst->pitch[p] = ow;
      dst->plane[p] = block + static_cast<ptrdiff_t>(plane) * p;
    }
  }
  if (empty) return MRC_OK;
  const MRESULT rc = s_checkDest(dst, k, n);
  if (rc != MRC_OK) return rc;
  s_run(lay, n, src, dst, k);
  return MRC_OK;
}

#define ZELK_RESAMPLE_DEFINE(n, layout)                                          \
  void ZELKResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,                \
                                       PIXB_OFFSCREEN* dst, const MRECT* kernelRect) { \
    s_checkedRoutine<kLay_##layout, n>(src, dst, kernelRect);                    \
  }
namespace {
constexpr Lay kLay_YCBCR420_P = Lay::P420;
constexpr Lay kLay_YCBCR422_P = Lay::P422;
constexpr Lay kLay_YCBCR420_YPUV = Lay::SpUV;
constexpr Lay kLay_YCBCR420_YPVU = Lay::SpVU;
constexpr Lay kLay_YCBYCR = Lay::Packed;
}  // namespace
ZELK_RESAMPLE_ALL(ZELK_RESAMPLE_DEFINE)
#undef ZELK_RESAMPLE_DEFINE

#define FOTREL_RESAMPLE_DEFINE(n, layout)                                        \
  void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,              \
                                         PIXB_OFFSCREEN* dst, const MRECT* kernelRect) { \
    s_checkedRoutine<kLay_##layout, n, Fam::Fotrel>(src, dst, kernelRect);       \
  }
FOTREL_RESAMPLE_ALL(FOTREL_RESAMPLE_DEFINE)
#undef FOTREL_RESAMPLE_DEFINE
