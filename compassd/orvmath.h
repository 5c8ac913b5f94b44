// Fixed-point maths kit of the azimuth library: integer helpers, CORDIC
// trigonometry in 1/100 degree, table trigonometry in whole degrees (sines
// and cosines in Q14, 16384 = 1.0) and three-component integer vectors.
#ifndef COMPASSD_ORVMATH_H
#define COMPASSD_ORVMATH_H

#include <stdint.h>

struct Vec3 {
  int32_t x, y, z;
};

extern const int32_t CordicAtanTable[14];
extern const int16_t SinTable[360];
extern const int16_t CosTable[360];
extern const int16_t TanTable[360];
extern const int8_t BitLengthTable[256][2];

// 180 degrees in the CORDIC's Q14 radians.
constexpr int32_t kOrvPiQ14 = 51472;

// Floor of the square root.
uint64_t ISqrtU64(uint64_t a);
int32_t ISqrt(int32_t a);
int64_t ISqrt64(int64_t a);
int32_t Square(int32_t a);
int32_t Abs(int32_t a);
int32_t BitLength(int32_t a);
int32_t BitLength64(int64_t a);
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
int32_t Max3(int32_t a, int32_t b, int32_t c);
int32_t SelectMin2(int32_t a, int32_t b, int32_t tagA, int32_t tagB);
int32_t SelectMin3(int32_t a, int32_t b, int32_t c, int32_t tagA, int32_t tagB,
                   int32_t tagC);
// (p + p % d) / d: nearest division with halves away from zero; 0 for d 0.
int64_t NearestDiv64(int64_t p, int64_t d);
// Products and sums that saturate at the int64 limits.
int64_t SatMul64(int64_t a, int64_t b);
int64_t SatAdd64(int64_t a, int64_t b);
// Clamps a 64-bit value into int32, an int32 into int16.
int32_t SatInt32(int64_t v);
int16_t SatInt16(int32_t v);
// -a, with INT32_MIN taken to INT32_MAX.
int32_t SatNeg(int32_t a);
// a modulo m into 0..m-1 (m > 0), also for negative a.
int32_t ModPos(int64_t a, int32_t m);

int32_t Atan2Cd(int32_t y, int32_t x);
void SinCosCd(int32_t angle, int32_t* sine, int32_t* cosine);
int32_t SinDeg(int32_t d);
int32_t CosDeg(int32_t d);
int32_t TableSearchNearest(const int16_t* t, int32_t lo, int32_t hi, int64_t v);
int32_t AtanDeg(int32_t y, int32_t x);
int32_t AcosDeg(int32_t a, int32_t b);
int32_t AsinDeg(int32_t a, int32_t b);

void VecSub(const Vec3* a, const Vec3* b, Vec3* out);
void VecDiv(const Vec3* v, int32_t n, Vec3* out);
int32_t VecDot(const Vec3* a, const Vec3* b);
void MatMulVec(const Vec3* v, const int32_t m[9], Vec3* out);
void VecRotateX(const Vec3* v, int32_t degrees, Vec3* out);
int64_t VecNormSq(const Vec3* v);
int32_t VecNorm(const Vec3* v);
int32_t VecDistance(const Vec3* a, const Vec3* b);
int32_t VecCosAngle(const Vec3* a, const Vec3* b);
int32_t VecRotateAxis(const Vec3* v, int32_t degrees, const Vec3* axis,
                      Vec3* out);
int32_t VecSetLength(const Vec3* v, int32_t length, Vec3* out);
// (v - centre) times the gains (1/1000) per component, truncating.
Vec3 VecCalibrate(const Vec3& v, const Vec3& centre, int32_t ax, int32_t ay, int32_t az);

#endif
