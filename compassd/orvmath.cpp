// Integer arithmetic base of the azimuth library. Every routine's truncation
// is part of its contract: the modules above rely on the exact results.
#include "compassd/orvmath.h"

#include <limits.h>

#include "compassd/orvtables.inc"

// atan(2^-i) in Q14 radians.
const int32_t CordicAtanTable[14] = {12868, 7596, 4014, 2037, 1023, 512, 256,
                                     128,   64,   32,   16,   8,    4,    2};

namespace {

constexpr int64_t kMaxI64 = INT64_MAX;

// The struct wrapper lets a constexpr function return the whole array.
struct BitLengthRows {
  int8_t v[256][2];
};

// Each row holds the bit length of its index and the number of trailing zero bits. Index 40
// (binary 101000) gives {6, 3}; index 0 has no set bit and gives {0, 8}.
constexpr BitLengthRows MakeBitLengths() {
  BitLengthRows t{};
  for (int i = 0; i < 256; ++i) {
    int len = 0;
    while ((i >> len) != 0) ++len;
    int tz = 0;
    if (i == 0) {
      tz = 8;
    } else {
      while (((i >> tz) & 1) == 0) ++tz;
    }
    t.v[i][0] = static_cast<int8_t>(len);
    t.v[i][1] = static_cast<int8_t>(tz);
  }
  return t;
}

constexpr BitLengthRows kBitLengths = MakeBitLengths();

// Shift of a magnitude with the sign put back (CORDIC steps).
int64_t ShiftMag(int64_t v, int i) { return v < 0 ? -((-v) >> i) : v >> i; }

// INT64_MIN has no positive counterpart; the callers here pass values widened from 32 bits or
// already reduced.
int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// One CORDIC micro-rotation of (X, Y) by atan(2^-i), anticlockwise when up;
// returns the signed angle turned (Q14 radians).
int64_t CordicStep(int64_t& X, int64_t& Y, int i, bool up) {
  // Both shifts are taken before X changes, because Y must be turned with the old X. The steps are
  // not length-preserving: all 14 together stretch the vector by about 1.647.
  const int64_t dx = ShiftMag(Y, i), dy = ShiftMag(X, i);
  X = up ? X - dx : X + dx;
  Y = up ? Y + dy : Y - dy;
  return up ? CordicAtanTable[i] : -CordicAtanTable[i];
}

// Sum of squares with the pre-shift that keeps each term below 2^28: returns
// the shifted sum and the shift e (the true value is sum << 2e).
int32_t PreShiftedSum(const int64_t d[3], int32_t* shift) {
  int32_t l = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t li = BitLength64(d[i]);
    if (li > l) l = li;
  }
  // Three squares of at most 2^28 fit a signed 32-bit sum. A component of 40000 has 16 bits, so e
  // = 2 and it enters as 10000.
  int32_t e = l > 14 ? l - 14 : 0;
  int64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    int64_t c = d[i] >> e;
    sum += c * c;
  }
  *shift = e;
  return static_cast<int32_t>(sum);
}

int32_t NormOf(const int64_t d[3]) {
  int32_t e;
  int32_t sum = PreShiftedSum(d, &e);
  // Shifting back restores the scale but not the dropped bits: (40001, 0, 0) yields 10000 << 2 =
  // 40000.
  int64_t n = static_cast<int64_t>(ISqrt(sum)) << e;
  return SatInt32(n);
}

}  // namespace

int64_t SatMul64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : kMaxI64;
  return r;
}

int64_t SatAdd64(int64_t a, int64_t b) {
  int64_t r;
  // An addition overflows only when both operands have the same sign, so the sign of a picks the
  // limit.
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? INT64_MIN : kMaxI64;
  return r;
}

// Finds a power of two no smaller than the integer root, then lets Newton steps descend until they
// stop shrinking. For 10 the start is 4, the next value 3, and 3 repeats, so the result is the
// root rounded down.
uint64_t ISqrtU64(uint64_t a) {
  if (a == 0) return 0;
  uint64_t r = 1, b = a;
  while (r < b) {
    b >>= 1;
    r <<= 1;
  }
  for (;;) {
    uint64_t c = (r + a / r) >> 1;
    if (c >= r) break;
    r = c;
  }
  return r;
}

const int8_t BitLengthTable[256][2] = {
#define ROW(i) {kBitLengths.v[i][0], kBitLengths.v[i][1]}
#define ROW8(i) ROW(i), ROW(i + 1), ROW(i + 2), ROW(i + 3), ROW(i + 4), ROW(i + 5), ROW(i + 6), ROW(i + 7)
#define ROW64(i) ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), ROW8(i + 48), ROW8(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192)
#undef ROW64
#undef ROW8
#undef ROW
};

int32_t SatInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int16_t SatInt16(int32_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Negating INT32_MIN would overflow, so it gives INT32_MAX; Abs relies on this.
int32_t SatNeg(int32_t a) { return a == INT32_MIN ? INT32_MAX : -a; }

// The % operator keeps the sign of a, so a negative remainder is lifted by m: -30 with m = 360
// gives 330. The modulus must be positive.
int32_t ModPos(int64_t a, int32_t m) {
  const int64_t r = a % m;
  return static_cast<int32_t>(r < 0 ? r + m : r);
}

// Adding the remainder before dividing rounds halves away from zero: 6 / 4 becomes (6 + 2) / 4 =
// 2, and 5 / 4 becomes (5 + 1) / 4 = 1. A zero divisor gives 0, and -1 is handled apart because
// INT64_MIN / -1 overflows.
int64_t NearestDiv64(int64_t p, int64_t d) {
  if (d == 0) return 0;
  if (d == -1) return p == INT64_MIN ? kMaxI64 : -p;
  return SatAdd64(p, p % d) / d;
}

int32_t ISqrt(int32_t a) {
  if (a <= 0) return 0;
  return static_cast<int32_t>(ISqrtU64(static_cast<uint64_t>(a)));
}

int64_t ISqrt64(int64_t a) {
  if (a <= 0) return 0;
  return static_cast<int64_t>(ISqrtU64(static_cast<uint64_t>(a)));
}

int32_t Square(int32_t a) { return SatInt32(static_cast<int64_t>(a) * a); }

int32_t Abs(int32_t a) { return a < 0 ? SatNeg(a) : a; }

int32_t BitLength64(int64_t a) {
  // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude has 64 bits.
  uint64_t u = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  int32_t base = 0;
  // Drops whole bytes until the table can answer: 40000 becomes 156 with base 8, giving 8 + 8 =
  // 16.
  while (u > 0xff) {
    u >>= 8;
    base += 8;
  }
  return base + BitLengthTable[u][0];
}

int32_t BitLength(int32_t a) { return BitLength64(a); }

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  int64_t A = a, B = b, C = c;
  // Small products are rounded and larger ones truncated. 7 * 1 / 4 gives 2, but 100000 * 30000 /
  // 65000, which is 46153.8, gives 46153.
  if (BitLength(a) + BitLength(b) <= 31) {
    int64_t p = A * B;
    return SatInt32((p + p % C) / C);
  }
  // Split the larger factor so that the product stays small; the remainder
  // part truncates instead of rounding.
  if (Abs64(B) < Abs64(A)) return SatInt32(B * (A % C) / C + B * (A / C));
  return SatInt32(A * (B % C) / C + A * (B / C));
}

int32_t Max3(int32_t a, int32_t b, int32_t c) {
  int32_t m = a > b ? a : b;
  return m > c ? m : c;
}

// A tie goes to tagA; SelectMin3 likewise prefers the earlier argument.
int32_t SelectMin2(int32_t a, int32_t b, int32_t tagA, int32_t tagB) {
  return b < a ? tagB : tagA;
}

int32_t SelectMin3(int32_t a, int32_t b, int32_t c, int32_t tagA, int32_t tagB,
                   int32_t tagC) {
  if (a <= b && a <= c) return tagA;
  return b <= c ? tagB : tagC;
}

int32_t Atan2Cd(int32_t y32, int32_t x32) {
  int64_t y = y32, x = x32, h = 0;
  if (x == 0 && y == 0) return 0;
  // A point in the left half-plane is reflected through the origin, because the rotations below
  // only cover angles around the positive x axis. The half turn is put back afterwards, towards
  // the side that keeps the result within 180 degrees either way.
  if (x < 0) {
    x = -x;
    y = -y;
    h = kOrvPiQ14;
  }
  int64_t X, Y;
  // Scales the larger component to 16384, so short vectors keep their precision under the shifts
  // of the later steps.
  if (x >= Abs64(y)) {
    X = 16384;
    Y = y * 16384 / x;
  } else {
    X = x * 16384 / Abs64(y);
    Y = y < 0 ? -16384 : 16384;
  }
  int64_t sum = 0;
  // Each step turns the vector towards the x axis; the negated sum of the turns is the original
  // angle.
  for (int i = 0; i < 14; ++i) sum -= CordicStep(X, Y, i, Y < 0);
  if (h != 0) sum = sum < 0 ? sum + h : sum - h;
  return static_cast<int32_t>(sum * 18000 / kOrvPiQ14);
}

void SinCosCd(int32_t angle, int32_t* sine, int32_t* cosine) {
  int64_t a = angle;
  int64_t b = Abs64(a) % 36000;
  // A negative multiple of a full turn leaves b at 36000, which the next line folds to 0.
  if (a < 0) b = 36000 - b;
  int64_t v = b < 18000 ? b : b - 36000;
  bool negCos = false;
  // Angles of 90 degrees and beyond are mirrored about the vertical, since the 14 steps reach only
  // about 99.9 degrees. 12000 becomes 6000 with the same sine and a negated cosine.
  if (Abs64(v) > 8999) {
    v = (v < 0 ? -18000 : 18000) - v;
    negCos = true;
  }
  int64_t s, c;
  // The axis directions are set directly because the iteration may end a few units off the exact
  // value.
  if (v == 0) {
    s = 0;
    c = 16384;
  } else if (Abs64(v) == 9000) {
    s = v < 0 ? -16384 : 16384;
    c = 0;
  } else {
    int64_t z = v * kOrvPiQ14 / 18000;
    // 9949 is 16384 divided by the stretch of the 14 steps, so the vector ends with a length near
    // 16384.
    int64_t X = 9949, Y = 0;
    for (int i = 0; i < 14; ++i) z -= CordicStep(X, Y, i, z >= 0);
    c = X < 0 ? 0 : (X > 16384 ? 16384 : X);
    s = Y < -16384 ? -16384 : (Y > 16384 ? 16384 : Y);
  }
  if (negCos) c = -c;
  if (sine) *sine = static_cast<int32_t>(s);
  if (cosine) *cosine = static_cast<int32_t>(c);
}

static int32_t DegIndex(int32_t d) {
  int32_t r = d % 360;
  return r < 0 ? r + 360 : r;
}

int32_t SinDeg(int32_t d) { return SinTable[DegIndex(d)]; }
int32_t CosDeg(int32_t d) { return CosTable[DegIndex(d)]; }

// Returns the index of the entry nearest v, the lower index on a tie, and clamps to the ends of
// the range. The entries from lo to hi must rise strictly: between equal neighbours no bracketing
// pair is found.
int32_t TableSearchNearest(const int16_t* t, int32_t lo, int32_t hi, int64_t v) {
  if (v < t[lo]) return lo;
  const int32_t hi0 = hi;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (t[mid] <= v && v < t[mid + 1])
      return (t[mid + 1] - v < v - t[mid]) ? mid + 1 : mid;
    if (t[mid] < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  return hi0;
}

int32_t AtanDeg(int32_t y, int32_t x) {
  if (x == 0) return y == 0 ? 0 : (y > 0 ? 90 : -90);
  if (y == 0) return x < 0 ? -180 : 0;
  // The quotient is in 512ths, the scale of TanTable. Each quadrant searches its own stretch
  // because the tangent jumps at 90 and 270 degrees; for y = 100, x = -100 the value is -512 and
  // the answer 135.
  int64_t t = static_cast<int64_t>(y) * 512 / x;
  if (x > 0 && y > 0) return TableSearchNearest(TanTable, 0, 89, t);
  if (x < 0 && y > 0) return t < TanTable[91] ? 90 : TableSearchNearest(TanTable, 91, 179, t);
  if (x < 0) return TableSearchNearest(TanTable, 180, 269, t) - 360;
  return t >= TanTable[271] ? TableSearchNearest(TanTable, 271, 359, t) - 360 : -90;
}

int32_t AcosDeg(int32_t a, int32_t b) {
  // Also catches b = 0 before the division and leaves r strictly between -16384 and 16384.
  if (Abs64(a) >= Abs64(b)) return ((a < 0 && b > 0) || (a > 0 && b < 0)) ? 180 : 0;
  int64_t r = static_cast<int64_t>(a) * 16384 / b;
  int32_t lo = 0, hi = 179;
  // The cosine falls from 0 to 180 degrees, so the comparisons run opposite to those in
  // TableSearchNearest, which needs a rising table.
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (CosTable[mid] >= r && r > CosTable[mid + 1])
      return (r - CosTable[mid + 1] < CosTable[mid] - r) ? mid + 1 : mid;
    if (CosTable[mid] >= r)
      lo = mid + 1;
    else
      hi = mid;
  }
  return 179;
}

int32_t AsinDeg(int32_t a, int32_t b) {
  bool smaller = Abs64(a) < Abs64(b);
  if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
    if (!smaller) return -90;
    // Uses 270 to 359 because the sine rises there; subtracting 360 gives the negative angle.
    return TableSearchNearest(SinTable, 270, 359, static_cast<int64_t>(a) * 16384 / b) - 360;
  }
  if (!smaller) return 90;
  return TableSearchNearest(SinTable, 0, 89, static_cast<int64_t>(a) * 16384 / b);
}

void VecSub(const Vec3* a, const Vec3* b, Vec3* out) {
  // Building the result in a local lets out be the same vector as a or b.
  Vec3 r = {SatInt32(static_cast<int64_t>(a->x) - b->x),
            SatInt32(static_cast<int64_t>(a->y) - b->y),
            SatInt32(static_cast<int64_t>(a->z) - b->z)};
  *out = r;
}

void VecDiv(const Vec3* v, int32_t n, Vec3* out) {
  if (n == 0) {
    *out = Vec3{0, 0, 0};
    return;
  }
  Vec3 r = {SatInt32(static_cast<int64_t>(v->x) / n), SatInt32(static_cast<int64_t>(v->y) / n),
            SatInt32(static_cast<int64_t>(v->z) / n)};
  *out = r;
}

static int64_t Dot64(const Vec3* a, const Vec3* b) {
  int64_t s = static_cast<int64_t>(a->x) * b->x;
  // One product fits 64 bits, but the sum of several may not, hence the saturating additions.
  s = SatAdd64(s, static_cast<int64_t>(a->y) * b->y);
  return SatAdd64(s, static_cast<int64_t>(a->z) * b->z);
}

int32_t VecDot(const Vec3* a, const Vec3* b) { return SatInt32(Dot64(a, b)); }

void MatMulVec(const Vec3* v, const int32_t m[9], Vec3* out) {
  Vec3 r;
  int32_t* o[3] = {&r.x, &r.y, &r.z};
  for (int i = 0; i < 3; ++i)
    *o[i] = SatInt32(static_cast<int64_t>(m[3 * i]) * v->x +
                     static_cast<int64_t>(m[3 * i + 1]) * v->y +
                     static_cast<int64_t>(m[3 * i + 2]) * v->z);
  *out = r;
}

void VecRotateX(const Vec3* v, int32_t degrees, Vec3* out) {
  int64_t s = SinDeg(degrees), c = CosDeg(degrees);
  // Positive angles turn z towards y: 90 degrees takes (0, 0, 100) to (0, 100, 0).
  Vec3 r = {v->x, SatInt32((c * v->y + s * v->z) / 16384),
            SatInt32((-s * v->y + c * v->z) / 16384)};
  *out = r;
}

int64_t VecNormSq(const Vec3* v) {
  int64_t d[3] = {v->x, v->y, v->z};
  int32_t e;
  int64_t sum = PreShiftedSum(d, &e);
  // The shifted components were divided by 2^e, their squares by 2^2e.
  if (sum != 0 && BitLength64(sum) + 2 * e > 62) return kMaxI64;
  return sum << (2 * e);
}

int32_t VecNorm(const Vec3* v) {
  int64_t d[3] = {v->x, v->y, v->z};
  return NormOf(d);
}

int32_t VecDistance(const Vec3* a, const Vec3* b) {
  // Widened first, since the difference of two 32-bit coordinates can need 33 bits.
  int64_t d[3] = {static_cast<int64_t>(b->x) - a->x, static_cast<int64_t>(b->y) - a->y,
                  static_cast<int64_t>(b->z) - a->z};
  return NormOf(d);
}

int32_t VecCosAngle(const Vec3* a, const Vec3* b) {
  int64_t A = VecNormSq(a), B = VecNormSq(b);
  int32_t c = BitLength64(A > B ? A : B);
  int64_t P;
  // Scaling small squares up before the roots saves their fractions. For squares 200 and 100, e is
  // 23 and P becomes 141, where plain integer roots would give 14 * 10 = 140.
  if (c > 0 && c <= 30) {
    int32_t e = 31 - c;
    P = (ISqrt64(A << e) * ISqrt64(B << e)) >> e;
  } else {
    P = ISqrt64(A) * ISqrt64(B);
  }
  // A zero-length vector has no angle; INT32_MAX lies outside the cosine range and marks that
  // case.
  if (P == 0) return INT32_MAX;
  // h · 16384 / P to the nearest; both are scaled down together while the
  // product would leave 64 bits (a quotient from a 31-bit-normalised h would
  // keep only a few bits when P is large, as it is for Q14 unit vectors).
  int64_t h = Dot64(a, b);
  while (h > (INT64_C(1) << 48) || h < -(INT64_C(1) << 48)) {
    h /= 2;
    P /= 2;
  }
  int64_t q = P == 0 ? (h < 0 ? -16384 : 16384) : NearestDiv64(h * 16384, P);
  // P comes from truncated roots, so the quotient can slightly exceed one in Q14.
  if (q > 16384) q = 16384;
  if (q < -16384) q = -16384;
  return static_cast<int32_t>(q);
}

int32_t VecRotateAxis(const Vec3* v, int32_t degrees, const Vec3* axis, Vec3* out) {
  int32_t n = VecNorm(axis);
  if (n <= 0) {
    *out = Vec3{0, 0, 0};
    return 0;
  }
  const int64_t ax = axis->x, ay = axis->y, az = axis->z, N = n;
  const int64_t c = CosDeg(degrees), s = SinDeg(degrees), t = 16384 - c;
  // Rotation matrix about the axis, multiplied by 16384 * N * N so that the axis need not be
  // normalised first.
  const int64_t m[9] = {
      SatAdd64(SatMul64(N * N, c), SatMul64(t, ax * ax)),
      SatAdd64(SatMul64(t, ax * ay), -SatMul64(N * s, az)),
      SatAdd64(SatMul64(t, ax * az), SatMul64(N * s, ay)),
      SatAdd64(SatMul64(t, ax * ay), SatMul64(N * s, az)),
      SatAdd64(SatMul64(N * N, c), SatMul64(t, ay * ay)),
      SatAdd64(SatMul64(t, ay * az), -SatMul64(N * s, ax)),
      SatAdd64(SatMul64(t, ax * az), -SatMul64(N * s, ay)),
      SatAdd64(SatMul64(t, ay * az), SatMul64(N * s, ax)),
      SatAdd64(SatMul64(N * N, c), SatMul64(t, az * az)),
  };
  int64_t r[3];
  for (int i = 0; i < 3; ++i) {
    int64_t acc = SatMul64(m[3 * i], v->x);
    acc = SatAdd64(acc, SatMul64(m[3 * i + 1], v->y));
    acc = SatAdd64(acc, SatMul64(m[3 * i + 2], v->z));
    // One of the two factors N is divided out, so the result carries the axis length: (100, 0, 0)
    // turned 90 degrees about (0, 0, 2) gives (0, 200, 0).
    r[i] = (acc / 16384) / N;
  }
  *out = Vec3{SatInt32(r[0]), SatInt32(r[1]), SatInt32(r[2])};
  return 1;
}

// Scales each component by length / n: (30, 40, 0) set to 100 gives (60, 80, 0). A zero vector has
// no direction, so the result is zero and the return value 0.
int32_t VecSetLength(const Vec3* v, int32_t length, Vec3* out) {
  int32_t n = VecNorm(v);
  if (n == 0) {
    *out = Vec3{0, 0, 0};
    return 0;
  }
  *out = Vec3{MulDiv(v->x, length, n), MulDiv(v->y, length, n), MulDiv(v->z, length, n)};
  return 1;
}

// Gains are in thousandths and the quotient truncates: a reading of 150 with centre 50 and gain
// 1100 gives 110.
Vec3 VecCalibrate(const Vec3& v, const Vec3& centre, int32_t ax, int32_t ay, int32_t az) {
  return Vec3{SatInt32((static_cast<int64_t>(v.x) - centre.x) * ax / 1000),
              SatInt32((static_cast<int64_t>(v.y) - centre.y) * ay / 1000),
              SatInt32((static_cast<int64_t>(v.z) - centre.z) * az / 1000)};
}
