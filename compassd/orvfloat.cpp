// Software floating point: a 31-bit normalised magnitude with an 8-bit
// exponent biased by 157, so that SfFromInt(1) is m = 2^30, e = 127.
#include "compassd/orvfloat.h"

#include <limits.h>

#include "compassd/orvmath.h"

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kMag = 0x7fffffffu;
// Set in the magnitude of each normalised nonzero value; multiplication, division and comparison
// rely on it.
constexpr uint32_t kTop = 0x40000000u;

bool IsZero(const SoftFloat& a) { return (a.w & kMag) == 0; }

// Zero comes with either outcome: ok 1 for a true zero or an underflow, ok 0 for an overflow or an
// undefined result. Only the return value tells them apart.
int32_t SetZero(SoftFloat* out, int32_t ok) {
  out->w = 0;
  out->e = 0;
  return ok;
}

// Packs sign, magnitude (bit 30 set) and an unbounded exponent.
int32_t Pack(uint32_t sign, uint32_t m, int32_t e, SoftFloat* out) {
  if (e > 255) return SetZero(out, 0);
  if (e < 0 || m == 0) return SetZero(out, 1);
  out->w = sign | (m & kMag);
  out->e = static_cast<uint8_t>(e);
  return 1;
}

}  // namespace

// Shifts the magnitude up to bit 30 and lowers the exponent to match: 5 is shifted by 28, giving m
// = 5 * 2^28 and e = 129.
int32_t SfFromInt(int32_t a, SoftFloat* out) {
  if (a == 0) return SetZero(out, 1);
  uint32_t sign = a < 0 ? kSign : 0;
  uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  int32_t e = 157;
  if (m & kSign) {  // |INT32_MIN| does not fit 31 bits
    m >>= 1;
    e += 1;
  }
  while ((m & kTop) == 0) {
    m <<= 1;
    e -= 1;
  }
  return Pack(sign, m, e, out);
}

int32_t SfFromInt64(int64_t v, SoftFloat* out) {
  if (v == 0) return SetZero(out, 1);
  uint32_t sign = v < 0 ? kSign : 0;
  uint64_t M = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Only the upper half of M is packed, which adds 32 to the 157 of a 32-bit integer; the lower
  // bits are cut off, leaving 31 significant ones.
  int32_t e = 189;
  if (M >> 63) {  // |INT64_MIN|
    M >>= 1;
    e += 1;
  }
  while (((M >> 62) & 1) == 0) {
    M <<= 1;
    e -= 1;
  }
  return Pack(sign, static_cast<uint32_t>(M >> 32), e, out);
}

int32_t SfCopy(const SoftFloat* src, SoftFloat* dst) {
  *dst = *src;
  return 1;
}

// Truncates toward zero. An exponent up to 126 means a magnitude below 1; one above 157 means 2^31
// or more and fails with *out at 0. For 2.5, e is 128, and m = 5 * 2^28 shifted right by 29 gives
// 2.
int32_t SfToInt(const SoftFloat* a, int32_t* out) {
  *out = 0;
  if (IsZero(*a) || a->e <= 126) return 1;
  if (a->e > 157) return 0;
  uint32_t m = (a->w & kMag) >> (157 - a->e);
  *out = (a->w & kSign) ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  return 1;
}

// Compares magnitudes only and ignores the signs, as the pivot search in SphereFitSolve needs.
int32_t SfCompare(const SoftFloat* a, const SoftFloat* b) {
  bool za = IsZero(*a), zb = IsZero(*b);
  if (za || zb) return za && zb ? 0 : (za ? -1 : 1);
  if (a->e != b->e) return a->e > b->e ? 1 : -1;
  uint32_t ma = a->w & kMag, mb = b->w & kMag;
  return ma == mb ? 0 : (ma > mb ? 1 : -1);
}

// Both operands are read before out is written, so out may be one of them, as in
// SphereFitAccumulate.
int32_t SfAdd(const SoftFloat* a, const SoftFloat* b, SoftFloat* out) {
  if (IsZero(*a)) return SfCopy(b, out);
  if (IsZero(*b)) return SfCopy(a, out);
  uint32_t ma = a->w & kMag, mb = b->w & kMag;
  uint32_t sa = a->w & kSign, sb = b->w & kSign;
  int32_t e = a->e;
  if (a->e > b->e) {
    int32_t d = a->e - b->e;
    mb = d >= 32 ? 0 : mb >> d;
  } else if (b->e > a->e) {
    int32_t d = b->e - a->e;
    ma = d >= 32 ? 0 : ma >> d;
    e = b->e;
  }
  uint32_t m, sign;
  if (sa == sb) {
    m = ma + mb;
    sign = sa;
  } else if (ma == mb) {
    return SetZero(out, 1);
  } else if (ma > mb) {
    m = ma - mb;
    sign = sa;
  } else {
    m = mb - ma;
    sign = sb;
  }
  if (m & kSign) {
    if (e == 255) return SetZero(out, 0);
    m >>= 1;
    e += 1;
  } else {
    // Subtracting close magnitudes clears leading bits. Equal ones returned earlier, so m is
    // nonzero and the loop ends.
    while ((m & kTop) == 0) {
      m <<= 1;
      e -= 1;
    }
  }
  return Pack(sign, m, e, out);
}

int32_t SfSub(const SoftFloat* a, const SoftFloat* b, SoftFloat* out) {
  SoftFloat nb = *b;
  if (!IsZero(nb)) nb.w ^= kSign;
  return SfAdd(a, &nb, out);
}

int32_t SfMul(const SoftFloat* a, const SoftFloat* b, SoftFloat* out) {
  if (IsZero(*a) || IsZero(*b)) return SetZero(out, 1);
  uint64_t P = static_cast<uint64_t>(a->w & kMag) * (b->w & kMag);
  uint32_t m;
  int32_t e;
  // Both factors have bit 30 set, so the product's top bit is 60 or 61. One times one gives P =
  // 2^60 and e = 127 + 127 - 127 = 127.
  if ((P >> 61) & 1) {
    m = static_cast<uint32_t>(P >> 31);
    e = a->e + b->e - 126;
  } else {
    m = static_cast<uint32_t>(P >> 30);
    e = a->e + b->e - 127;
  }
  return Pack((a->w ^ b->w) & kSign, m, e, out);
}

int32_t SfDiv(const SoftFloat* a, const SoftFloat* b, SoftFloat* out) {
  if (IsZero(*a)) return SetZero(out, 1);
  if (IsZero(*b)) return SetZero(out, 0);
  uint64_t ma = a->w & kMag, mb = b->w & kMag;
  // The quotient carries two extra low bits, dropped by the final shift: equal operands give Q =
  // 2^32, packed as 2^30 with e = 127.
  uint64_t Q = (ma << 32) / mb, R = (ma << 32) % mb;
  if (R >= (1ull << 30) || 4 * R >= mb) Q += 1;
  int32_t e = a->e - b->e + 127;
  // Both magnitudes are normalised, so at most one shift is needed.
  while (Q != 0 && ((Q >> 32) & 1) == 0 && (Q >> 33) == 0) {
    Q <<= 1;
    e -= 1;
  }
  return Pack((a->w ^ b->w) & kSign, static_cast<uint32_t>(Q >> 2), e, out);
}

int32_t SfSqrt(const SoftFloat* a, SoftFloat* out) {
  if (IsZero(*a)) return SetZero(out, 1);
  if (a->w & kSign) return SetZero(out, 0);
  uint64_t m = a->w & kMag;
  // The root halves the exponent, so an odd k leaves a factor of 2 for the radicand. k / 2
  // truncates toward zero, hence the extra shift up for a positive k and down for a negative one.
  // For 4, k = 2 and s = 2^31, giving m = 2^30 and e = 128, which is 2.
  int32_t k = a->e - 127;
  uint64_t rad;
  if (k % 2 == 0)
    rad = m << 32;
  else if (k > 0)
    rad = m << 33;
  else
    rad = m << 31;
  uint64_t s = ISqrtU64(rad);
  if (s >= (1ull << 31)) return Pack(0, static_cast<uint32_t>(s >> 1), k / 2 + 127, out);
  return Pack(0, static_cast<uint32_t>(s), k / 2 + 126, out);
}

void SphereFitClear(SphereFitAcc* acc) {
  for (auto& v : acc->s) SetZero(&v, 1);
}

// Adds one point to the sums of a least-squares fit of r + x0 * x + x1 * y + x2 * z + x3 = 0, with
// r the squared length. A point beyond the limit is refused before any sum changes; within it, r *
// x stays at or below 3 * 2^60.
int32_t SphereFitAccumulate(SphereFitAcc* acc, int32_t x32, int32_t y32, int32_t z32) {
  // Sensor points are 16-bit; larger coordinates would overflow the -r·x terms.
  constexpr int32_t kLimit = 1 << 20;
  if (Abs(x32) > kLimit || Abs(y32) > kLimit || Abs(z32) > kLimit) return 0;
  const int64_t x = x32, y = y32, z = z32;
  const int64_t r = x * x + y * y + z * z;
  const int64_t terms[14] = {x * x, x * y, x * z, x,     -r * x, y * y, y * z,
                             y,     -r * y, z * z, z,     -r * z, 1,     -r};
  int32_t ok = 1;
  for (int i = 0; i < 14; ++i) {
    SoftFloat t;
    ok &= SfFromInt64(terms[i], &t);
    ok &= SfAdd(&acc->s[i], &t, &acc->s[i]);
  }
  return ok;
}

// Expands the 14 sums into the symmetric system with its right-hand column, then solves it by
// elimination with row pivoting and back substitution. cand is filled even when a step failed, so
// the caller must check the return value.
int32_t SphereFitSolve(const SphereFitAcc* acc, SphereCandidate* cand) {
  static const int kLayout[4][5] = {
      {0, 1, 2, 3, 4}, {1, 5, 6, 7, 8}, {2, 6, 9, 10, 11}, {3, 7, 10, 12, 13}};
  SoftFloat a[4][5];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) a[i][j] = acc->s[kLayout[i][j]];
  int32_t ok = 1;
  for (int j = 0; j < 4; ++j) {
    int k = j;
    for (int i = j + 1; i < 4; ++i)
      if (SfCompare(&a[i][j], &a[k][j]) > 0) k = i;
    if (IsZero(a[k][j])) ok = 0;  // singular: the divisions below fail too
    if (k != j)
      for (int c = 0; c < 5; ++c) {
        SoftFloat t = a[j][c];
        a[j][c] = a[k][c];
        a[k][c] = t;
      }
    // The entries below the pivot keep their old values, since neither the later columns nor the
    // back substitution use them.
    for (int i = j + 1; i < 4; ++i)
      for (int c = j + 1; c < 5; ++c) {
        SoftFloat t;
        ok &= SfMul(&a[j][c], &a[i][j], &t);
        ok &= SfDiv(&t, &a[j][j], &t);
        ok &= SfSub(&a[i][c], &t, &a[i][c]);
      }
  }
  SoftFloat x[4];
  for (int k = 3; k >= 0; --k) {
    SoftFloat r = a[k][4];
    for (int l = 3; l > k; --l) {
      SoftFloat t;
      ok &= SfMul(&a[k][l], &x[l], &t);
      ok &= SfSub(&r, &t, &r);
    }
    ok &= SfDiv(&r, &a[k][k], &x[k]);
  }
  SoftFloat minus2, four, t, sum;
  SfFromInt(-2, &minus2);
  SfFromInt(4, &four);
  int32_t c[3];
  for (int i = 0; i < 3; ++i) {
    // The solution holds -2 times the centre, and x[3] is the centre's squared length less the
    // squared radius. Centre (3, 0, 0) and radius 5 give x[0] = -6 and x[3] = -16; below, 36 / 4 +
    // 16 = 25, whose root is 5.
    ok &= SfDiv(&x[i], &minus2, &t);
    ok &= SfToInt(&t, &c[i]);
  }
  ok &= SfMul(&x[0], &x[0], &sum);
  ok &= SfMul(&x[1], &x[1], &t);
  ok &= SfAdd(&sum, &t, &sum);
  ok &= SfMul(&x[2], &x[2], &t);
  ok &= SfAdd(&sum, &t, &sum);
  ok &= SfDiv(&sum, &four, &sum);
  ok &= SfSub(&sum, &x[3], &sum);
  ok &= SfSqrt(&sum, &t);
  int32_t r = 0;
  ok &= SfToInt(&t, &r);
  cand->xc3d = c[0];
  cand->yc3d = c[1];
  cand->zc3d = c[2];
  cand->r3d = r;
  cand->ax = cand->ay = cand->az = 1000;
  return ok;
}

void StatReset(RunStat* st, int32_t mode, int64_t reference) {
  st->mode = mode;
  st->mean = mode != 0 ? reference : 0;
  st->m2 = 0;
  st->count = 0;
}

static int64_t SatAddPos(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

static int64_t SatSquare(int64_t d) {
  int64_t r;
  return __builtin_mul_overflow(d, d, &r) ? INT64_MAX : r;
}

// In mode 0 the mean and the squared deviations are updated in one pass: 10 then 20 give mean 15
// and m2 = 50. In other modes the mean stays at the reference and m2 sums the squared distances
// from it.
int32_t StatAdd(RunStat* st, int32_t v) {
  if (st->count < INT32_MAX) st->count += 1;
  int64_t d = v - st->mean;
  if (st->mode != 0) {
    st->m2 = SatAddPos(st->m2, SatSquare(d));
  } else {
    st->mean += d / st->count;
    int64_t d2 = SatSquare(d);
    // d²·(count-1)/count without overflowing the product.
    int64_t add = (d2 / st->count) * (st->count - 1) +
                  (d2 % st->count) * (st->count - 1) / st->count;
    st->m2 = SatAddPos(st->m2, add);
  }
  return st->count;
}

int32_t StatSigma(const RunStat* st, int32_t* mean, int64_t* variance) {
  // A single sample has no count - 1 to divide by, so m2 is returned as it is.
  int64_t var = st->count < 2 ? st->m2 : st->m2 / (st->count - 1);
  if (mean) *mean = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(st->mean)));
  if (variance) *variance = var;
  return SatInt32(ISqrt64(var));
}

void SphereStatInit(SphereStat* ss, int32_t cx, int32_t cy, int32_t cz, int32_t r,
                    int32_t gy, int32_t gz) {
  ss->cx = cx;
  ss->cy = cy;
  ss->cz = cz;
  ss->r = r;
  ss->gy = gy;
  ss->gz = gz;
  // A positive radius measures the spread about that radius, otherwise about the running mean
  // distance; the factor 100 matches the scale of SphereStatAdd.
  StatReset(&ss->st, r > 0 ? 1 : 0, static_cast<int64_t>(r) * 100);
}

void SphereStatAdd(SphereStat* ss, int32_t x, int32_t y, int32_t z, int32_t* distance) {
  int64_t dx = (static_cast<int64_t>(x) - ss->cx) * 100;
  // gy and gz are thousandths relative to x: 1000 gives the same factor 100 as dx. Offsets of 3 in
  // x and 4 in y then become 300 and 400, a distance of 500.
  int64_t dy = ss->gy * (static_cast<int64_t>(y) - ss->cy) / 10;
  int64_t dz = ss->gz * (static_cast<int64_t>(z) - ss->cz) / 10;
  int64_t sum = SatAddPos(SatAddPos(SatSquare(dx), SatSquare(dy)), SatSquare(dz));
  int32_t h = SatInt32(ISqrt64(sum));
  if (distance) *distance = h;
  StatAdd(&ss->st, h);
}

int32_t SphereStatSigma(const SphereStat* ss) { return StatSigma(&ss->st, nullptr, nullptr); }
