// Fixed cases of the maths kit, the software float and the filters.
#include <gtest/gtest.h>

#include "compassd/orvfilter.h"
#include "compassd/orvfloat.h"
#include "compassd/orvmath.h"

namespace {

// Pins the maths kit, the software float and the filters to worked inputs, mostly with results
// exact to the last unit. The tests share no state: each filter test sets up its own object and
// feeds it in a fixed order, on which the expected outputs depend. Angles are in 1/100 degree
// except in the functions ending in Deg, and sines and cosines are in Q14.
TEST(OrvMath, Atan2Examples) {
  // The last digit belongs to the CORDIC: 90 degrees comes out as 8999, and the negative x axis as
  // -17999, on the negative side.
  struct Case {
    int32_t y, x, want;
  } cases[] = {{0, 100, 0},       {100, 0, 8999},      {100, 100, 4500},
               {-100, 100, -4500}, {0, -5, -17999},    {1, -1000, 17993}};
  for (const Case& c : cases) EXPECT_EQ(Atan2Cd(c.y, c.x), c.want) << c.y << "," << c.x;
  EXPECT_EQ(Atan2Cd(0, 0), 0);  // no defined angle: 0
}

TEST(OrvMath, SinCosExamples) {
  struct Case {
    int32_t a, s, c;
  } cases[] = {{9000, 16384, 0}, {27000, -16384, 0}, {-9000, -16384, 0},
               {18000, 0, -16384}, {0, 0, 16384},    {3000, 8189, 14191}};
  for (const Case& c : cases) {
    // Starting from 1 shows that an expected 0 was really written.
    int32_t s = 1, co = 1;
    SinCosCd(c.a, &s, &co);
    EXPECT_EQ(s, c.s) << c.a;
    EXPECT_EQ(co, c.c) << c.a;
  }
}

TEST(OrvMath, DegreeExamples) {
  EXPECT_EQ(SinDeg(-90), -16384);
  EXPECT_EQ(CosDeg(720), 16384);
  EXPECT_EQ(AtanDeg(0, -3), -180);
  EXPECT_EQ(AtanDeg(5, 0), 90);
  EXPECT_EQ(AcosDeg(5, 5), 0);
  EXPECT_EQ(AcosDeg(-5, 5), 180);
  EXPECT_EQ(AcosDeg(0, 7), 90);
  // Listed table entries win over rounding.
  EXPECT_EQ(SinDeg(21), 5871);
  EXPECT_EQ(SinDeg(133), 11983);
  EXPECT_EQ(CosDeg(291), 5871);
  EXPECT_EQ(TanTable[267], 9769);
  EXPECT_EQ(TanTable[91], -29333);
  EXPECT_EQ(TanTable[90], 0);
}

TEST(OrvMath, IntegerHelpers) {
  // 21 / 2 = 10.5 goes to 11 and -10.5 to -11, halves away from zero. A zero divisor gives 0.
  EXPECT_EQ(MulDiv(7, 3, 2), 11);
  EXPECT_EQ(MulDiv(-7, 3, 2), -11);
  EXPECT_EQ(MulDiv(5, 5, 0), 0);
  EXPECT_EQ(ISqrt(0), 0);
  EXPECT_EQ(ISqrt(15), 3);
  EXPECT_EQ(ISqrt(16), 4);
  EXPECT_EQ(ISqrt(-4), 0);
  // On a tie the earlier argument's tag wins.
  EXPECT_EQ(SelectMin3(5, 5, 7, 0, 1, 2), 0);
  EXPECT_EQ(SelectMin3(6, 5, 5, 0, 1, 2), 1);
  EXPECT_EQ(SelectMin2(3, 3, 7, 8), 7);
  EXPECT_EQ(SelectMin2(3, 2, 7, 8), 8);
  EXPECT_EQ(BitLength(0), 0);
  EXPECT_EQ(BitLength(255), 8);
  EXPECT_EQ(BitLength(256), 9);
  EXPECT_EQ(BitLength(-256), 9);
  // The magnitude 2^31 does not fit int32, yet it counts as 32 bits.
  EXPECT_EQ(BitLength(INT32_MIN), 32);
  EXPECT_EQ(BitLengthTable[0][1], 8);
  EXPECT_EQ(BitLengthTable[12][1], 2);
  EXPECT_EQ(Max3(-1, 9, 4), 9);
}

TEST(OrvMath, VectorZeroCases) {
  Vec3 z = {0, 0, 0}, v = {3, 4, 12}, out = {9, 9, 9};
  // INT32_MAX stands for no angle, as a zero vector has no direction.
  EXPECT_EQ(VecCosAngle(&z, &v), 2147483647);
  // On failure the output is still written, with zeros; the 9s it held before prove it.
  EXPECT_EQ(VecSetLength(&z, 100, &out), 0);
  EXPECT_EQ(out.x | out.y | out.z, 0);
  out = {9, 9, 9};
  EXPECT_EQ(VecRotateAxis(&v, 30, &z, &out), 0);
  EXPECT_EQ(out.x | out.y | out.z, 0);
  EXPECT_EQ(VecSetLength(&v, 26, &out), 1);
  EXPECT_EQ(out.x, 6);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.z, 24);
  EXPECT_EQ(VecNorm(&v), 13);
  Vec3 r;
  VecRotateX(&v, 90, &r);  // (x, z, -y)
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, 12);
  EXPECT_EQ(r.z, -4);
  VecDiv(&v, 0, &r);
  EXPECT_EQ(r.x | r.y | r.z, 0);
}

TEST(OrvFloat, Examples) {
  SoftFloat f;
  ASSERT_EQ(SfFromInt(1, &f), 1);
  // Bit 31 of w is the sign and bit 30 the leading one of the magnitude; e is the power of two
  // plus 127.
  EXPECT_EQ(f.w, 1u << 30);
  EXPECT_EQ(f.e, 127);
  ASSERT_EQ(SfFromInt(-2, &f), 1);
  EXPECT_EQ(f.w, 0x80000000u | (1u << 30));
  EXPECT_EQ(f.e, 128);

  SoftFloat half = {1u << 30, 126}, big = {1u << 30, 158};  // 0.5 and 2^31
  int32_t v = 7;
  EXPECT_EQ(SfToInt(&half, &v), 1);
  EXPECT_EQ(v, 0);
  v = 7;
  // 2^31 is one past INT32_MAX: the conversion reports 0 and clears the output, whereas 0.5
  // truncates to 0 and counts as a success.
  EXPECT_EQ(SfToInt(&big, &v), 0);
  EXPECT_EQ(v, 0);

  SoftFloat a, na, r;
  SfFromInt(12345, &a);
  SfFromInt(-12345, &na);
  EXPECT_EQ(SfAdd(&a, &na, &r), 1);
  // Exact cancellation gives the plain zero, with no sign bit and no leftover exponent.
  EXPECT_EQ(r.w, 0u);
  EXPECT_EQ(r.e, 0);

  SoftFloat m5, p3;
  SfFromInt(-5, &m5);
  SfFromInt(3, &p3);
  // The result is 1 when the first operand is the smaller, the reverse of the strcmp convention.
  EXPECT_EQ(SfCompare(&m5, &p3), 1);
  EXPECT_EQ(SfCompare(&p3, &m5), -1);
  EXPECT_EQ(SfCompare(&p3, &p3), 0);

  // |INT64_MIN| does not fit the 63 magnitude bits: it must still convert.
  EXPECT_EQ(SfFromInt64(INT64_MIN, &r), 1);
  EXPECT_EQ(r.w, 0x80000000u | (1u << 30));
  EXPECT_EQ(r.e, 190);
}

TEST(OrvFloat, StatOneValue) {
  RunStat st;
  StatReset(&st, 0, 0);
  EXPECT_EQ(StatAdd(&st, 42), 1);
  int32_t mean = 0;
  int64_t var = -1;
  // With one value count - 1 is 0, so the variance has to be given as 0 without dividing.
  EXPECT_EQ(StatSigma(&st, &mean, &var), 0);
  EXPECT_EQ(mean, 42);
  EXPECT_EQ(var, 0);
  // Fixed reference: deviations from it, over count - 1.
  StatReset(&st, 1, 1000);
  StatAdd(&st, 1010);
  StatAdd(&st, 990);
  // Deviations of 10 and -10 give 100 + 100 = 200 over 2 - 1, and 14 * 14 = 196 is the largest
  // square below it. The mean pointer may be null.
  EXPECT_EQ(StatSigma(&st, nullptr, &var), 14);  // isqrt(200 / 1)
  EXPECT_EQ(var, 200);
}

TEST(OrvFilter, AvgRing) {
  AvgRing r;
  AvgRingInit(&r, 1, 4);
  // The window holds four values, so the fifth push drops the 10: (20 + 30 + 40 + 50) / 4 = 35.
  // Each push overwrites its arguments with the mean.
  const int32_t want[] = {10, 15, 20, 25, 35};
  for (int i = 0; i < 5; ++i) {
    int32_t x = 10 * (i + 1), y = 0, z = 0;
    AvgRingPush(&r, &x, &y, &z);
    EXPECT_EQ(x, want[i]);
  }
  EXPECT_EQ(r.full, 1);
  AvgRingInit(&r, 0, 4);
  int32_t x = 77, y = 1, z = 2;
  EXPECT_EQ(AvgRingPush(&r, &x, &y, &z), 1);
  EXPECT_EQ(x, 77);
}

TEST(OrvFilter, CircMeanWrapsAndSpan) {
  CircMean b;
  CircMeanReset(&b, 2);
  int32_t a = 35900;
  CircMeanPush(&b, &a);
  a = 100;
  CircMeanPush(&b, &a);
  EXPECT_TRUE(a <= 1 || a >= 35999) << a;  // 0, not 180 degrees
  // The span is in whole degrees and crosses north: from 359 to 1 is 2. With fewer than two
  // entries it is 0.
  EXPECT_EQ(AngleSpan(&b), 2);
  CircMeanReset(&b, 8);
  EXPECT_EQ(AngleSpan(&b), 0);
  a = 1000;
  CircMeanPush(&b, &a);
  EXPECT_EQ(AngleSpan(&b), 0);
  a = 4000;
  CircMeanPush(&b, &a);
  EXPECT_EQ(AngleSpan(&b), 30);
}

TEST(OrvFilter, AngleDistance) {
  EXPECT_EQ(AngleDistanceCd(35900, 100), 200);
  EXPECT_EQ(AngleDistanceCd(-100, 100), 200);
  EXPECT_EQ(AngleDistanceCd(0, 18000), 18000);
  // Two full turns are taken off first, which leaves 100.
  EXPECT_EQ(AngleDistanceCd(-72100, 0), 100);
}

TEST(OrvFilter, StabiliserTimesZero) {
  Stabiliser s;
  StabiliserInit(&s, 0, 1000, 0, 1);
  StabiliserPush(&s, 4500);
  EXPECT_EQ(StabiliserOutput(&s), 4500);
  StabiliserPush(&s, 4500);
  EXPECT_EQ(StabiliserOutput(&s), -1);
}

TEST(OrvFilter, StabiliserWaitsAfterJump) {
  Stabiliser s;
  StabiliserInit(&s, 1000, 1000, 3, 0);
  for (int i = 0; i < 5; ++i) {
    StabiliserPush(&s, 1000 + i);
    StabiliserOutput(&s);
  }
  StabiliserPush(&s, 3004);  // 20 degrees away
  // -1 means that no angle is given out. With times 3, three outputs are withheld after the jump
  // and the fourth passes.
  EXPECT_EQ(StabiliserOutput(&s), -1);
  StabiliserPush(&s, 3004);
  EXPECT_EQ(StabiliserOutput(&s), -1);
  StabiliserPush(&s, 3004);
  EXPECT_EQ(StabiliserOutput(&s), -1);
  StabiliserPush(&s, 3004);
  EXPECT_EQ(StabiliserOutput(&s), 3004);
  StabiliserInit(&s, 0, 10, 99, 0);
  EXPECT_EQ(s.times, 32);
  StabiliserInit(&s, 0, 10, -1, 0);  // negative as unsigned: above 32
  EXPECT_EQ(s.times, 32);
}

TEST(OrvFilter, StabiliserCoverKeepsNearEntries) {
  Stabiliser s;
  StabiliserInit(&s, 0, 500, 4, 1);
  const int32_t seq[] = {100, 200, 3000, 3100};
  for (int32_t a : seq) {
    StabiliserPush(&s, a);
    StabiliserOutput(&s);
  }
  // The jump to 3000 emptied the count; the window now ends 3000, 3100. A
  // jump to 3550 (5.5 degrees from the reference) keeps only 3100, which lies
  // within 5 degrees of it.
  EXPECT_EQ(s.count, 2);
  // 3550 - 3000 = 550 exceeds the width of 500, while 3550 - 3100 = 450 does not.
  StabiliserPush(&s, 3550);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.reference, 3550);
  EXPECT_EQ(s.current, 3550);
}

TEST(OrvFilter, RateLimiter) {
  RateLimiter l;
  RateLimitInit(&l, 1, 100, 5);
  int32_t out = 0;
  // Each step covers a fifth of what is left: 1000 / 5 = 200, then 800 / 5 = 160, then 640 / 5 =
  // 128.
  const int32_t want[] = {200, 360, 488};
  for (int32_t w : want) {
    RateLimitStep(&l, 1000, &out);
    EXPECT_EQ(out, w);
  }
  // The target is reached exactly because a distance of at most 100 is closed in one step;
  // truncated fifths alone would stall once fewer than 5 units were left.
  for (int i = 0; i < 30 && out != 1000; ++i) RateLimitStep(&l, 1000, &out);
  EXPECT_EQ(out, 1000);
  // The short way round: from 0 toward 350 degrees goes downward.
  out = 0;
  RateLimitStep(&l, 35000, &out);
  EXPECT_EQ(out, 35800);
  RateLimitInit(&l, 0, 100, 5);
  out = 0;
  RateLimitStep(&l, 1000, &out);
  EXPECT_EQ(out, 0);
  RateLimitInit(&l, 2, 100, 0);  // divisor 0 taken as 1
  out = 0;
  RateLimitStep(&l, 1000, &out);
  // With period 2 only every second call moves the output, and divisor 1 then covers the whole
  // distance.
  EXPECT_EQ(out, 0);
  RateLimitStep(&l, 1000, &out);
  EXPECT_EQ(out, 1000);
}

}  // namespace
