// Software floating point of the azimuth library (integer code only), the
// least-squares sphere fit built on it and the spread statistics that grade
// a fitted sphere.
#ifndef COMPASSD_ORVFLOAT_H
#define COMPASSD_ORVFLOAT_H

#include <stdint.h>

// value = (-1)^sign * m * 2^(e - 157); bit 31 of w is the sign, bits 0-30 the
// magnitude m with bit 30 set; zero is w = 0, e = 0.
struct SoftFloat {
  uint32_t w;
  uint8_t e;
};

// Operations return 1 on success, 0 on failure (the result is then zero).
int32_t SfFromInt(int32_t a, SoftFloat* out);
int32_t SfFromInt64(int64_t v, SoftFloat* out);
int32_t SfCopy(const SoftFloat* src, SoftFloat* dst);
int32_t SfToInt(const SoftFloat* a, int32_t* out);
int32_t SfCompare(const SoftFloat* a, const SoftFloat* b);
int32_t SfAdd(const SoftFloat* a, const SoftFloat* b, SoftFloat* out);
int32_t SfSub(const SoftFloat* a, const SoftFloat* b, SoftFloat* out);
int32_t SfMul(const SoftFloat* a, const SoftFloat* b, SoftFloat* out);
int32_t SfDiv(const SoftFloat* a, const SoftFloat* b, SoftFloat* out);
int32_t SfSqrt(const SoftFloat* a, SoftFloat* out);

// Normal-equation sums of the sphere x^2+y^2+z^2 + D x + E y + F z + G = 0:
// x², xy, xz, x, -r x, y², yz, y, -r y, z², z, -r z, count, -r (r = x²+y²+z²).
struct SphereFitAcc {
  SoftFloat s[14];
};

// A sphere candidate of the calibration module.
struct SphereCandidate {
  int32_t sgm;
  int32_t xc3d, yc3d, zc3d;
  int32_t r3d;
  int32_t ax, ay, az;
  int32_t n;
};

void SphereFitClear(SphereFitAcc* acc);
int32_t SphereFitAccumulate(SphereFitAcc* acc, int32_t x, int32_t y, int32_t z);
int32_t SphereFitSolve(const SphereFitAcc* acc, SphereCandidate* cand);

// Running statistics; mode non-zero measures deviations from the reference.
struct RunStat {
  int32_t mode;
  int64_t mean;
  int64_t m2;
  int32_t count;
};

void StatReset(RunStat* st, int32_t mode, int64_t reference);
int32_t StatAdd(RunStat* st, int32_t v);
int32_t StatSigma(const RunStat* st, int32_t* mean, int64_t* variance);

// Spread of points about a sphere, in 1/100 count; gains in 1/1000.
struct SphereStat {
  int32_t cx, cy, cz;
  int32_t r;
  int32_t gy, gz;
  RunStat st;
};

void SphereStatInit(SphereStat* ss, int32_t cx, int32_t cy, int32_t cz, int32_t r,
                    int32_t gy, int32_t gz);
void SphereStatAdd(SphereStat* ss, int32_t x, int32_t y, int32_t z, int32_t* distance);
int32_t SphereStatSigma(const SphereStat* ss);

#endif
