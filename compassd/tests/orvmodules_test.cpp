// Calibration (CL3D), direction (DIR3D, free and fixed attitudes) and
// inclination modules: the edge cases of their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "compassd/orvapi.h"
#include "compassd/orvctx.h"
#include "compassd/tests/orvevents.h"

namespace {

class OrvModules : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.reset(new OrvContext);
    gEvents = &events;
    ASSERT_EQ(OrvCtxInit(ctx.get(), 667, nullptr, Record, nullptr, nullptr), 0);
  }
  void TearDown() override { gEvents = nullptr; }
  void Param(void (*edit)(OrvParam*)) {
    OrvParam p;
    OrvCtxGetParam(ctx.get(), &p);
    edit(&p);
    ASSERT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
  }
  int Count(int32_t ev, int32_t arg = -1) const {
    int n = 0;
    for (const Event& e : events) n += e.ev == ev && (arg < 0 || e.arg == arg);
    return n;
  }
  const Event* Last(int32_t ev) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->ev == ev) return &*it;
    return nullptr;
  }
  void Mag(int32_t x, int32_t y, int32_t z) { OrvCtxSetMagData(ctx.get(), x, y, z); }
  void Acc(int32_t x, int32_t y, int32_t z) { OrvCtxSetAccData(ctx.get(), x, y, z); }
  // Origin at 0 and a known calibration: centre 0, radius r, gains 1000.
  void SetField(int32_t r) {
    Mag(0, 0, 0);
    OrvCalibInfo c = {0, 0, 0, r, 1000, 1000, 1000, 100, 100, 32, 1};
    ASSERT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
  }
  // A point of a sphere around (cx, cy, cz), from a fixed spiral.
  static void SpherePoint(int i, int n, double r, const double c[3], int32_t out[3]) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double a = i * 2.399963;  // golden angle
    const double s = std::sqrt(1.0 - z * z);
    out[0] = static_cast<int32_t>(std::lround(c[0] + r * s * std::cos(a)));
    out[1] = static_cast<int32_t>(std::lround(c[1] + r * s * std::sin(a)));
    out[2] = static_cast<int32_t>(std::lround(c[2] + r * z));
  }
  // Feeds a shuffled sphere until pred() or the count runs out.
  template <typename Pred>
  int FeedSphere(int n, double r, const double c[3], Pred pred) {
    for (int k = 0; k < n; ++k) {
      int32_t p[3];
      SpherePoint((k * 37) % n, n, r, c, p);
      Mag(p[0], p[1], p[2]);
      if (pred()) return k + 1;
    }
    return -1;
  }
  std::unique_ptr<OrvContext> ctx;
  std::vector<Event> events;
};

// ---- CL3D -------------------------------------------------------------------

TEST(OrvCl3, SectorsAndBands) {
  struct S {
    int32_t dx, dy, want;
  } sectors[] = {{0, 0, 2},   {0, 5, 2},    {0, -5, 6},   {10, 10, 1},   {10, 0, 0},   {100, 99, 0},
                 {10, -1, 7}, {10, -10, 7}, {10, -11, 6}, {-10, 10, 3},  {-10, -10, 5}, {-10, 0, 4},
                 {-100, -99, 4}, {-10, 11, 2}, {-10, 9, 3}};
  for (const S& s : sectors) EXPECT_EQ(Cl3Sector(s.dx, s.dy), s.want) << s.dx << "," << s.dy;
  struct B {
    int32_t dz, r, want;
  } bands[] = {{210, 300, 0}, {209, 300, 1}, {0, 300, 1}, {-1, 300, 2}, {-210, 300, 2}, {-211, 300, 3}};
  for (const B& b : bands) EXPECT_EQ(Cl3Band(b.dz, b.r), b.want) << b.dz;
}

TEST_F(OrvModules, Levels) {
  Param([](OrvParam* p) { p->cl3spwClbLvlSelect = 0; });
  // Ratio sgm * 100 / r3d against 500 and 1000.
  EXPECT_EQ(Cl3Level(ctx.get(), 1500, 300), 1);
  EXPECT_EQ(Cl3Level(ctx.get(), 1503, 300), 2);
  EXPECT_EQ(Cl3Level(ctx.get(), 3002, 300), 2);
  EXPECT_EQ(Cl3Level(ctx.get(), 3003, 300), 3);
  Param([](OrvParam* p) { p->cl3spwClbLvlSelect = 1; });
  const int32_t sg[][2] = {{500, 1}, {501, 2}, {900, 2}, {1200, 3}, {1400, 4}, {2600, 5}, {5100, 6}, {5101, 7}};
  for (const auto& s : sg) EXPECT_EQ(Cl3Level(ctx.get(), s[0], 300), s[1]) << s[0];
}

TEST_F(OrvModules, BufferLimitsFollowTheFirstFullBuffer) {
  Param([](OrvParam* p) { p->cl3MinNum0 = 20; });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  // Buffer 0 keeps points 11 counts apart, buffer 1 29: an arc of 15-count
  // steps fills buffer 0 with every other sample, buffer 1 more slowly.
  auto arc = [](int k, int32_t p[3]) {
    p[0] = static_cast<int32_t>(std::lround(300 * std::cos(k * 0.05)));
    p[1] = static_cast<int32_t>(std::lround(300 * std::sin(k * 0.05)));
    p[2] = 0;
  };
  int32_t p[3];
  arc(0, p);
  Mag(p[0], p[1], p[2]);  // sample 1: origin, and the first point
  for (int s = 2; s <= 40; ++s) {
    if (s >= 4 && s % 2 == 0) arc(s / 2 - 1, p);
    Mag(p[0], p[1], p[2]);
    if (s < 40) {
      EXPECT_EQ(ctx->cl3.buf[1].limit, 10000) << s;
    }
  }
  EXPECT_EQ(ctx->cl3.buf[0].count, 20);
  EXPECT_EQ(ctx->cl3.buf[0].samples, 40);
  EXPECT_LT(ctx->cl3.buf[1].count, 20);
  EXPECT_EQ(ctx->cl3.buf[1].limit, 80);
  EXPECT_EQ(ctx->cl3.buf[2].limit, 160);
  EXPECT_EQ(ctx->cl3.stage, 0);
}

TEST_F(OrvModules, StageZeroOnlyFlow) {
  Param([](OrvParam* p) { p->cl3Mode = 0; });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  const double c[3] = {40, -25, 15};
  const int n = FeedSphere(400, 300, c, [&] { return Count(EORVEVT_CL3_STOP) > 0; });
  ASSERT_GT(n, 0);
  EXPECT_EQ(Count(EORVEVT_CLB, 3), 1);
  EXPECT_EQ(Count(EORVEVT_CL3_STOP, 0), 1);
  int32_t st = -1;
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st & ORV_MODULE_CL3D, 0);
  const Event* clb = Last(EORVEVT_CLB);
  EXPECT_NEAR(clb->data[0], 40, 3);
  EXPECT_NEAR(clb->data[1], -25, 3);
  EXPECT_NEAR(clb->data[2], 15, 3);
  EXPECT_NEAR(clb->data[3], 300, 3);
}

TEST_F(OrvModules, SilentStageZeroKeepsTheOldCalibration) {
  Param([](OrvParam* p) { p->cl3Mode = 2; });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  const double c[3] = {40, -25, 15};
  const int n = FeedSphere(400, 300, c, [&] { return ctx->cl3.stage >= 1; });
  ASSERT_GT(n, 0);
  EXPECT_EQ(Count(EORVEVT_CLB, 3), 0);
  EXPECT_EQ(Count(EORVEVT_CL3_STOP), 0);
  OrvCalibInfo now;
  OrvCtxGetCalibInfo(ctx.get(), &now);
  EXPECT_EQ(now.xc3d, 4096);  // still the default record
  const OrvCalibInfo before = ctx->calib;
  // Stage 1's candidate 0 is that old calibration.
  const int m = FeedSphere(400, 300, c, [&] { return Count(EORVEVT_CLB, 4) > 0 || ctx->cl3.stage == 0; });
  ASSERT_GT(m, 0);
  ASSERT_EQ(Count(EORVEVT_CLB, 4), 1);
  EXPECT_EQ(ctx->cl3.cand[0].xc3d, before.xc3d);
  EXPECT_EQ(ctx->cl3.cand[0].zc3d, before.zc3d);
  EXPECT_EQ(ctx->cl3.cand[0].r3d, 166);
}

TEST_F(OrvModules, RestartWhileRunningReportsNoLevel) {
  Param([](OrvParam* p) { p->cl3spwClbLvlSelect = 0; });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  events.clear();
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ev, EORVEVT_CLB);
  EXPECT_EQ(events[0].arg, 7);
  EXPECT_EQ(events[0].data[10], 4);
  EXPECT_EQ(events[1].ev, EORVEVT_CL3_RESTART);
}

TEST_F(OrvModules, DegenerateZeroRadiusCandidateRestarts) {
  // A scale of 3 leaves a minimum radius of 0: every fallback candidate has
  // radius 0 and the windows alone would accept it.
  ASSERT_EQ(OrvCtxInit(ctx.get(), 3, nullptr, Record, nullptr, nullptr), 0);
  OrvParam p;
  OrvCtxGetParam(ctx.get(), &p);
  p.cl3spwClbLvlSelect = 0;
  p.cl3MinNum0 = 10;
  ASSERT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  events.clear();
  for (int i = 0; i < 40; ++i) Mag(77, 77, 77);  // one place only
  EXPECT_EQ(Count(EORVEVT_CLB, 3), 0);
  EXPECT_GE(Count(EORVEVT_CL3_RESTART), 1);
  EXPECT_EQ(ctx->cl3.stage, 0);
  EXPECT_GT(ctx->calib.r3d, 0);
}

TEST_F(OrvModules, SampleLimitInStageZeroAbortsInclination) {
  Param([](OrvParam* p) {
    p->cl3Mode = 1;
    p->cl3MaxInCnt = 5;
    p->incAutoStart = 1;
  });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  for (int i = 0; i < 5; ++i) Mag(10, 10, 10);
  EXPECT_EQ(Count(EORVEVT_CL3_STOP), 0);
  Mag(10, 10, 10);
  EXPECT_EQ(Count(EORVEVT_CL3_STOP, 4), 1);
  EXPECT_EQ(Count(EORVEVT_INC_STOP, 3), 1);  // although it was not running
  int32_t st = -1;
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st, 0);
}

TEST_F(OrvModules, RadiusWindowRestarts) {
  Param([](OrvParam* p) { p->cl3spwRWidth2 = 50; });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  const double c[3] = {0, 0, 0};
  ASSERT_GT(FeedSphere(400, 300, c, [&] { return ctx->cl3.stage == 1; }), 0);
  const int32_t r = ctx->cl3.ref.r3d;
  const int32_t epoch = ctx->cl3.epoch;
  const Vec3 far = {ctx->cl3.ref.xc3d + r * 16 / 10, ctx->cl3.ref.yc3d, ctx->cl3.ref.zc3d};
  EXPECT_EQ(Cl3CollectPoint(ctx.get(), &far), 0);
  EXPECT_EQ(ctx->cl3.epoch, epoch + 1);
  EXPECT_EQ(ctx->cl3.stage, 0);
}

// +-1 count of noise from a fixed sequence.
int32_t Noise() {
  static uint32_t seed = 12345;
  seed = seed * 1103515245u + 12345u;
  return static_cast<int32_t>((seed >> 16) % 3) - 1;
}

// The point `along` counts along (1, 1, 1) and `radius` counts from that
// axis at angle a, with `noise` times the noise: circles and caps about that
// axis span every axis.
void AxisPoint(double along, double radius, double a, int noise, int32_t out[3]) {
  const double s3 = std::sqrt(3.0), s2 = std::sqrt(2.0), s6 = std::sqrt(6.0);
  const double n[3] = {1 / s3, 1 / s3, 1 / s3}, u[3] = {1 / s2, -1 / s2, 0}, v[3] = {1 / s6, 1 / s6, -2 / s6};
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<int32_t>(std::lround(along * n[i] + radius * (std::cos(a) * u[i] + std::sin(a) * v[i]))) +
             noise * Noise();
}

// Points of one circle on the sphere of radius 300 around the origin, in
// the plane 100 counts from the centre, with noise.
void CirclePoint(int k, int32_t out[3]) { AxisPoint(100, std::sqrt(300.0 * 300.0 - 100.0 * 100.0), k * 0.13, 1, out); }

int CountResults(const std::vector<Event>& events) {
  int n = 0;
  for (const Event& e : events) n += e.ev == EORVEVT_CLB && e.arg >= 3 && e.arg <= 5;
  return n;
}

TEST_F(OrvModules, PointsOfOneCircleCalibrateNothing) {
  // With a good calibration and with none at all: spheres of any centre on
  // the circle's axis fit the circle, so nothing is stored.
  for (bool calibrated : {true, false}) {
    SetUp();
    if (calibrated) SetField(300);
    ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
    OrvCalibInfo before, after;
    OrvCtxGetCalibInfo(ctx.get(), &before);
    events.clear();
    for (int k = 0; k < 600; ++k) {
      int32_t p[3];
      CirclePoint(k, p);
      Mag(p[0], p[1], p[2]);
    }
    OrvCtxGetCalibInfo(ctx.get(), &after);
    EXPECT_EQ(CountResults(events), 0) << calibrated;
    EXPECT_EQ(after.xc3d, before.xc3d) << calibrated;
    EXPECT_EQ(after.zc3d, before.zc3d) << calibrated;
    EXPECT_EQ(after.r3d, before.r3d) << calibrated;
  }
  // Then points all around: the calibration follows.
  const double c[3] = {0, 0, 0};
  ASSERT_GT(FeedSphere(400, 300, c, [&] { return CountResults(events) > 0; }), 0);
  const Event* clb = Last(EORVEVT_CLB);
  EXPECT_NEAR(clb->data[0], 0, 3);
  EXPECT_NEAR(clb->data[2], 0, 3);
  EXPECT_NEAR(clb->data[3], 300, 3);
}

TEST_F(OrvModules, AFitReplacesTheCalibrationOnlyWhenItIsOffBeyondTheFitsError) {
  const double c[3] = {0, 0, 0};
  // The current centre is the true one and the device turns through a cap
  // of 70 degrees around (1, 1, 1), with noise: fits of such points drift by
  // a few counts along the axis they cannot tell, fitting the points better
  // only by noise, so the true sphere stays (and, kept, is not reported
  // again). The daemon's point counts.
  SetField(300);
  Param([](OrvParam* p) {
    p->cl3MinNum0 = 20;
    p->cl3spwCnt2 = 30;
    p->cl3spwMaxCnt2 = 50;
    p->cl3spwAreaCnt2 = 7;
    p->cl3spwCnt3 = 50;
    p->cl3spwMaxCnt3 = 100;
    p->cl3spwAreaCnt3 = 16;
  });
  ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  events.clear();
  for (int k = 0; k < 1200; ++k) {
    const int i = (k * 37) % 300;
    const double z = 1.0 - (1.0 - std::cos(70 * M_PI / 180)) * (i + 0.5) / 300;
    int32_t p[3];
    AxisPoint(300 * z, 300 * std::sqrt(1 - z * z), i * 2.399963, 2, p);
    Mag(p[0], p[1], p[2]);
  }
  EXPECT_GT(Count(EORVEVT_CL3_STOP), 1);  // the stages ran and judged their fits
  EXPECT_EQ(CountResults(events), 0);     // kept, so neither stored nor saved again
  OrvCalibInfo now = {};
  OrvCtxGetCalibInfo(ctx.get(), &now);
  EXPECT_TRUE(now.xc3d == 0 && now.yc3d == 0 && now.zc3d == 0 && now.r3d == 300);
  // A centre off by more than the points' noise lets a fit of points all
  // around replace it: 12 counts exactly, and 3 counts under noise of 2.4
  // counts an axis, where the fit's spread is more than half the record's
  // (a slightly stale record that a sweep mends).
  const struct {
    int32_t off;
    int noise;
  } cases[] = {{12, 0}, {3, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.off);
    SetUp();
    Mag(0, 0, 0);
    OrvCalibInfo off = {k.off, 0, 0, 300, 1000, 1000, 1000, 100, 100, 32, 1};
    ASSERT_EQ(OrvCtxSetCalibInfo(ctx.get(), &off), 0);
    ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
    events.clear();
    for (int i = 0; i < 2400 && CountResults(events) == 0; ++i) {
      int32_t p[3];
      SpherePoint((i * 37) % 600, 600, 300, c, p);
      Mag(p[0] + k.noise * Noise(), p[1] + k.noise * Noise(), p[2] + k.noise * Noise());
    }
    ASSERT_GT(CountResults(events), 0);
    EXPECT_NEAR(Last(EORVEVT_CLB)->data[0], 0, 2);
  }
}

// ---- DIR3D, free attitude ------------------------------------------------------

TEST_F(OrvModules, FaceDownAfterOneSample) {
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  events.clear();
  Acc(0, 0, -1024);
  const Event* a = Last(EORVEVT_D3_ATTITUDE);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->arg, 9);
  // 17999 goes through the one-entry circular mean (sine, cosine and back).
  EXPECT_NEAR(a->data[2], 17999, 4);
}

TEST_F(OrvModules, FieldOutOfRangeRestartsCalibration) {
  SetField(300);
  Param([](OrvParam* p) { p->dr3AutoClb = 1; });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  events.clear();
  for (int i = 0; i < 3; ++i) Mag(540, 0, 0);  // 1.8 r3d
  EXPECT_EQ(Count(EORVEVT_D3_OVERRRANGE), 3);
  EXPECT_EQ(Last(EORVEVT_D3_OVERRRANGE)->arg, 540);
  EXPECT_EQ(Count(EORVEVT_CL3_AUTOSTART), 1);  // CL3D runs after the first
  int32_t st;
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st & ORV_MODULE_CL3D, ORV_MODULE_CL3D);
  events.clear();
  Mag(0, 290, 0);
  EXPECT_EQ(Count(EORVEVT_D3_INRANGE), 1);
}

TEST_F(OrvModules, StillFieldKeepsReportingTheAzimuth) {
  SetField(300);
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  events.clear();
  for (int i = 0; i < 10; ++i) Mag(0, 300, 0);  // north, flat
  EXPECT_EQ(Count(EORVEVT_D3_AZIMUTH), 10);
  EXPECT_EQ(Last(EORVEVT_D3_AZIMUTH)->arg, 0);
  events.clear();
  Mag(2000, 0, 0);  // beyond 1024 counts: withheld
  EXPECT_EQ(Count(EORVEVT_D3_AZIMUTH), 0);
}

TEST_F(OrvModules, AzimuthJumpRestartsTheMean) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3MagAvLen = 1;
    p->dr3RRange = 0;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  // Azimuth a: field (-sin a, cos a, 0) * 300 in a flat device.
  auto feed = [&](double deg) {
    const double r = deg * M_PI / 180;
    Mag(static_cast<int32_t>(std::lround(-300 * std::sin(r))), static_cast<int32_t>(std::lround(300 * std::cos(r))), 0);
  };
  for (int i = 0; i < 5; ++i) feed(10);
  feed(50);  // 40 degrees: restart, one entry
  EXPECT_EQ(ctx->dr3.aziMean.count, 1);
  for (int i = 0; i < 5; ++i) feed(10);
  const int before = ctx->dr3.aziMean.count;
  feed(25);  // 15 degrees: the mean goes on
  EXPECT_GT(ctx->dr3.aziMean.count, 1);
  EXPECT_GE(ctx->dr3.aziMean.count, before);
}

TEST_F(OrvModules, StillDeviceFreezesTheAzimuth) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3MagAvLen = 1;
    p->dr3AziAve = 1;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  for (int i = 0; i < 40; ++i) Mag(-150, 260, 0);  // 30 degrees
  events.clear();
  uint32_t seed = 12345;
  for (int i = 0; i < 80; ++i) {  // 60 degrees with +-1 count of noise
    seed = seed * 1103515245u + 12345u;
    const int32_t nx = static_cast<int32_t>((seed >> 16) % 3) - 1, ny = static_cast<int32_t>((seed >> 20) % 3) - 1;
    Mag(-260 + nx, 150 + ny, 0);
  }
  std::vector<int32_t> az;
  for (const Event& e : events)
    if (e.ev == EORVEVT_D3_AZIMUTH) az.push_back(e.arg);
  ASSERT_EQ(az.size(), 80u);
  for (size_t i = 40; i < az.size(); ++i) EXPECT_EQ(az[i], az[40]) << i;
  EXPECT_NEAR(az[40], 6000, 100);
}

// Android's azimuth (1/100 degree) of an up vector a and a field e, both in
// the device frame: the closed form of getRotationMatrix and getOrientation.
double AndroidAzimuthCd(const double a[3], const double e[3]) {
  const double h[3] = {e[1] * a[2] - e[2] * a[1], e[2] * a[0] - e[0] * a[2], e[0] * a[1] - e[1] * a[0]};
  const double m[3] = {a[1] * h[2] - a[2] * h[1], a[2] * h[0] - a[0] * h[2], a[0] * h[1] - a[1] * h[0]};
  const double deg = std::atan2(h[1], m[1]) * 180 / M_PI;
  return std::fmod(deg + 360, 360) * 100;
}

double AzimuthErrorCd(int32_t got, double want) {
  const double d = std::fmod(std::fabs(got - want), 36000);
  return d > 18000 ? 36000 - d : d;
}

TEST_F(OrvModules, TurnAboutTheFieldChangesTheAzimuthThoughTheFieldStaysPut) {
  // A turn about the field's own direction leaves the field unchanged in the
  // device frame and changes only the attitude; the heading changes all the
  // same. The averages and the mean keep their daemon lengths.
  SetField(300);
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  const double e[3] = {0, 150, -260};  // north and down, dip 60 degrees
  const double g = 1024;
  for (double turn : {0.0, 40.0, -35.0, 70.0}) {
    // Up vector (0, 0, 1) turned by `turn` degrees about e (Rodrigues).
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const double k[3] = {e[0] / n, e[1] / n, e[2] / n}, v[3] = {0, 0, 1};
    const double c = std::cos(turn * M_PI / 180), s = std::sin(turn * M_PI / 180);
    const double kv = k[2];
    const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    double up[3];
    for (int i = 0; i < 3; ++i) up[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
    const int32_t ax = static_cast<int32_t>(std::lround(up[0] * g)), ay = static_cast<int32_t>(std::lround(up[1] * g)),
                  az = static_cast<int32_t>(std::lround(up[2] * g));
    for (int i = 0; i < 80; ++i) {  // held long enough for every average
      Acc(ax, ay, az);
      Mag(0, 150, -260);
    }
    const double want = AndroidAzimuthCd(up, e);
    EXPECT_LE(AzimuthErrorCd(Last(EORVEVT_D3_AZIMUTH)->arg, want), 100)
        << "turn " << turn << ": " << Last(EORVEVT_D3_AZIMUTH)->arg << " want " << want;
  }
}

TEST_F(OrvModules, NoAccelerometerMeansNoTilt) {
  SetField(300);
  Param([](OrvParam* p) { p->dr3CalAttType = 0; });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  events.clear();
  for (int i = 0; i < 5; ++i) Acc(500, 300, 700);
  EXPECT_EQ(Count(EORVEVT_D3_ATTITUDE), 0);
  EXPECT_EQ(ctx->att[0] | ctx->att[1] | ctx->att[2], 0);
  for (int i = 0; i < 5; ++i) Mag(300, 0, -200);  // field toward +x: west
  EXPECT_NEAR(Last(EORVEVT_D3_AZIMUTH)->arg, 27000, 4);
}

TEST_F(OrvModules, FaceDownHysteresis) {
  Param([](OrvParam* p) { p->dr3AccAvLen = 1; });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  // Tilted about the x axis: inclination i has acceleration (0, sin i, cos i).
  struct Step {
    double incl;
    int32_t mode;
  } steps[] = {{150, 8}, {161, 9}, {150, 9}, {141, 9}, {139, 8}, {159, 8}, {175, 9}, {10, 8}};
  for (const Step& s : steps) {
    const double r = s.incl * M_PI / 180;
    Acc(0, static_cast<int32_t>(std::lround(1024 * std::sin(r))), static_cast<int32_t>(std::lround(1024 * std::cos(r))));
    EXPECT_EQ(ctx->dr3.mode, s.mode) << s.incl;
  }
}

// Field of strength 300 counts whose horizontal part (150 counts) points to
// azimuth deg in a device lying flat face up; face down turns it about y.
Vec3 FlatField(double deg, bool faceDown = false) {
  const double r = deg * M_PI / 180;
  const int32_t x = static_cast<int32_t>(std::lround(-150 * std::sin(r)));
  const int32_t y = static_cast<int32_t>(std::lround(150 * std::cos(r)));
  return faceDown ? Vec3{-x, y, 260} : Vec3{x, y, -260};
}

std::vector<int32_t> Azimuths(const std::vector<Event>& events) {
  std::vector<int32_t> az;
  for (const Event& e : events)
    if (e.ev == EORVEVT_D3_AZIMUTH) az.push_back(e.arg);
  return az;
}

TEST_F(OrvModules, RateLimiterStepsTowardTheAzimuth) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3MagAvLen = 1;
    p->dr3AziAve = 1;
    p->dr3AccAvLen = 1;
    p->dr3SmtPeriod = 1;
    p->dr3SmtStep = 100;
    p->dr3SmtStepN = 5;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  for (int i = 0; i < 3; ++i) Mag(FlatField(0).x, FlatField(0).y, FlatField(0).z);
  ASSERT_EQ(Azimuths(events).back(), 0);
  // Each step moves a fifth of the way, the short way round, until the
  // distance is the step of 100 or less.
  auto follow = [&](double deg) {
    const Vec3 f = FlatField(deg);
    events.clear();
    int32_t out = ctx->rateAzimuth;
    for (int i = 0; i < 25; ++i) Mag(f.x, f.y, f.z);
    const int32_t in = ctx->staAzimuth;
    EXPECT_NEAR(in, (static_cast<int32_t>(deg * 100) + 36000) % 36000, 30);
    const std::vector<int32_t> az = Azimuths(events);
    ASSERT_EQ(az.size(), 25u);
    for (size_t i = 0; i < az.size(); ++i) {
      int32_t d = in - out;
      if (d > 18000) d -= 36000;
      if (d < -18000) d += 36000;
      out = std::abs(d) > 100 ? ((out + 36000 + d / 5) % 36000) : in;
      EXPECT_EQ(az[i], out) << deg << " step " << i;
    }
    EXPECT_EQ(az.back(), in);
  };
  follow(10);  // about 200, 360, 488, ... toward 1000
  EXPECT_NEAR(Azimuths(events)[0], 200, 5);
  follow(-10);  // downward, across north
  EXPECT_LT(Azimuths(events)[0], 1000);
  EXPECT_GT(Azimuths(events).back(), 18000);
  // A new attitude mode restarts the mean and re-primes the limiter: the
  // face-down azimuth arrives at once.
  events.clear();
  Acc(0, 0, -1024);
  ASSERT_EQ(ctx->dr3.mode, 9);
  const Vec3 f = FlatField(-10, true);
  Mag(f.x, f.y, f.z + 2);
  const std::vector<int32_t> az = Azimuths(events);
  ASSERT_EQ(az.size(), 1u);
  EXPECT_EQ(az[0], ctx->staAzimuth);
  EXPECT_NEAR(az[0], 17000, 30);  // face down: the bottom edge's azimuth
}

TEST_F(OrvModules, StabiliserWindowWithholdsANewAzimuth) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3MagAvLen = 1;
    p->dr3AziAve = 1;
    p->dr3StaTimes = 3;
    p->dr3StaWidth = 1000;
  });
  for (int32_t cover : {0, 1}) {
    Param([](OrvParam* p) { p->dr3StaCover = 0; });
    if (cover) Param([](OrvParam* p) { p->dr3StaCover = 1; });
    ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
    const Vec3 a = FlatField(40), b = FlatField(60);
    for (int i = 0; i < 6; ++i) Mag(a.x, a.y, a.z);
    const int32_t before = Azimuths(events).back();
    EXPECT_NEAR(before, 4000, 30);
    events.clear();
    // 20 degrees is beyond the width of 10: three samples keep the old
    // azimuth, the fourth reports the new one.
    for (int i = 0; i < 5; ++i) Mag(b.x, b.y, b.z);
    const std::vector<int32_t> az = Azimuths(events);
    ASSERT_EQ(az.size(), 5u);
    EXPECT_EQ(az[0], before) << cover;
    EXPECT_EQ(az[1], before) << cover;
    EXPECT_EQ(az[2], before) << cover;
    EXPECT_NEAR(az[3], 6000, 30) << cover;
    EXPECT_EQ(az[4], az[3]) << cover;
    events.clear();
    // Within the width the window is kept: the next angle passes at once.
    const Vec3 c = FlatField(65);
    Mag(c.x, c.y, c.z);
    ASSERT_EQ(Azimuths(events).size(), 1u);
    EXPECT_NEAR(Azimuths(events)[0], 6500, 30) << cover;
  }
}

TEST_F(OrvModules, NarrowFieldWindowWithholdsTheAzimuth) {
  SetField(300);
  Param([](OrvParam* p) { p->dr3NRange = 10; });  // 270..330 counts
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  struct C {
    int32_t y, z;
    bool azimuth;
  } cases[] = {{300, 0, true}, {0, 330, true}, {331, 0, false}, {200, -200, true},
               {0, 269, false}, {270, 0, true}, {0, -340, false}};
  for (const C& c : cases) {
    events.clear();
    Mag(0, c.y, c.z);
    EXPECT_EQ(Count(EORVEVT_D3_AZIMUTH), c.azimuth ? 1 : 0) << c.y << "," << c.z;
    EXPECT_EQ(Count(EORVEVT_D3_INRANGE), 1) << c.y << "," << c.z;  // dr3RRange 75 still reports
  }
}

TEST_F(OrvModules, FiltersKeptAcrossRestartsOnRequest) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3AziAve = 16;
    p->dr3MagAvLen = 1;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  for (int i = 0; i < 6; ++i) Mag(i, 300, 0);
  const int16_t kept = ctx->dr3.aziMean.count;
  ASSERT_GE(kept, 5);
  events.clear();
  Param([](OrvParam* p) { p->dr3FilterNoInit = 1; });  // restarts DIR3D
  EXPECT_EQ(Count(EORVEVT_D3_ALREADY), 1);
  EXPECT_EQ(Count(EORVEVT_D3_ATTITUDE), 0);
  EXPECT_EQ(ctx->dr3.aziMean.count, kept);
  EXPECT_EQ(ctx->dr3.hold.stillCount, 0);  // the stillness buffer always restarts
  events.clear();
  Param([](OrvParam* p) { p->dr3FilterNoInit = 0; });
  EXPECT_EQ(Count(EORVEVT_D3_ATTITUDE), 1);
  EXPECT_EQ(ctx->dr3.aziMean.count, 0);
}

TEST_F(OrvModules, FaceDownSignConvention) {
  SetField(300);
  Param([](OrvParam* p) {
    p->dr3MagAvLen = 1;
    p->dr3AccAvLen = 1;
    p->dr3AziAve = 1;
  });
  // Face down with the top toward 30 degrees: Android's azimuth is 30; the
  // default convention reports the bottom edge, 210.
  struct C {
    int32_t andRev, thetaNtoR, mode, want;
  } cases[] = {{0, 16000, 9, 21000}, {1, 16000, 9, 3000}, {0, 0, 8, 3000}, {1, 0, 8, 3000}};
  for (const C& c : cases) {
    Param([](OrvParam* p) { p->dr3AndRev = 0; });
    OrvParam p;
    OrvCtxGetParam(ctx.get(), &p);
    p.dr3AndRev = c.andRev;
    p.dr3thetaNtoR = c.thetaNtoR;
    ASSERT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
    ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
    Acc(0, 0, -1024);
    ASSERT_EQ(ctx->dr3.mode, c.mode);
    events.clear();
    const Vec3 f = FlatField(30, true);
    for (int i = 0; i < 3; ++i) Mag(f.x, f.y, f.z);
    ASSERT_NE(Last(EORVEVT_D3_AZIMUTH), nullptr);
    EXPECT_NEAR(Last(EORVEVT_D3_AZIMUTH)->arg, c.want, 30) << c.andRev << " " << c.mode;
  }
}

// ---- DIR3D, fixed attitudes -----------------------------------------------------

TEST(OrvFixed, UnwrapAndClassify) {
  EXPECT_EQ(UnwrapAngle(350, 10), -10);
  EXPECT_EQ(UnwrapAngle(10, 350), 10);
  EXPECT_EQ(UnwrapAngle(190, 10), 190);
  struct C {
    int32_t c, a, b, sz, moving, r, reset;
  } cases[] = {
      {1, 100, 0, 100, 0, 3, 1},   {1, 180, 0, 100, 0, 7, 0},   {1, 250, 0, 100, 0, 5, 1},
      {1, 0, 100, 100, 0, 2, 0},   {1, 0, 180, 100, 0, 6, 0},   {1, 0, 250, 100, 0, 4, 1},
      {1, 30, 30, 100, 0, 1, 0},   {2, 0, 20, 0, 0, 1, 0},      {3, 0, 20, 0, 0, 1, 1},
      {2, 0, 200, 0, 0, 6, 0},     {3, 0, 200, 0, 0, 7, 1},     {4, 0, 200, 0, 0, 6, 1},
      {2, 140, 90, 0, 0, 3, 0},    {4, 140, 90, 0, 0, 4, 0},    {3, 40, 90, 0, 0, 3, 0},
      {2, 40, 90, 0, 0, 2, 0},     {5, 320, 90, 0, 0, 5, 0},    {2, 320, 90, 0, 0, 2, 0},
      {6, 150, 100, -5, 0, 2, 0},  {6, 100, 0, -5, 0, 3, 1},    {6, 250, 0, -5, 0, 5, 1},
      {6, 0, 300, -5, 0, 4, 1},    {7, 100, 0, -5, 0, 3, 1},    {7, 0, 100, -5, 0, 2, 0},
      {7, 0, 0, -5, 0, 1, 0},      {7, 0, 0, 5, 0, 7, 0},       {7, 0, 0, -5, 1, 7, 0},
  };
  for (const C& c : cases) {
    int32_t reset = -1;
    EXPECT_EQ(Dr3Classify(c.c, c.a, c.b, c.sz, c.moving, &reset), c.r) << c.c << " " << c.a << " " << c.b;
    EXPECT_EQ(reset, c.reset) << c.c << " " << c.a << " " << c.b;
  }
}

TEST(OrvFixed, FramesRoundTrip) {
  for (int att = 0; att <= 9; ++att) {
    Vec3 v = {3, -5, 7};
    Dr3ToAttitudeFrame(att, &v);
    Dr3ToDeviceFrame(att, &v);
    EXPECT_EQ(v.x, 3) << att;
    EXPECT_EQ(v.y, -5) << att;
    EXPECT_EQ(v.z, 7) << att;
  }
  Vec3 v = {1, 2, 3};
  Dr3ToAttitudeFrame(3, &v);  // (y, -z, -x)
  EXPECT_EQ(v.x, 2);
  EXPECT_EQ(v.y, -3);
  EXPECT_EQ(v.z, -1);
  int32_t a = 300, b = 200;
  Dr3AdjustAngles(4, &a, &b);
  EXPECT_EQ(a, 30);
  EXPECT_EQ(b, 20);
}

TEST_F(OrvModules, FixedAttitudeHysteresisAndMoving) {
  Param([](OrvParam* p) {
    p->dr3AttMode = 1;
    p->dr3AccAvLen = 1;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  auto tilt = [&](int deg) {
    const double r = deg * M_PI / 180;
    Acc(0, static_cast<int32_t>(std::lround(1024 * std::sin(r))), static_cast<int32_t>(std::lround(1024 * std::cos(r))));
  };
  tilt(10);
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->data[0], 1000);
  tilt(13);  // 3 degrees: kept
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->data[0], 1000);
  tilt(14);  // 4 degrees: replaced
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->data[0], 1400);
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->arg, 1);
  // Outside the acceleration window (+-50 %) with dr3AccStopSnsCnt 3: moving
  // until the fourth sample inside it.
  Acc(0, 0, 2000);
  EXPECT_EQ(ctx->dr3.moving, 1);
  for (int i = 1; i <= 4; ++i) {
    tilt(14);
    EXPECT_EQ(ctx->dr3.moving, i < 4 ? 1 : 0) << i;
  }
  events.clear();
  Mag(0, 0, 0);
  EXPECT_EQ(Count(EORVEVT_D3_MOVING), 0);
}

TEST_F(OrvModules, AutomaticAttitudeSwitch) {
  Param([](OrvParam* p) {
    p->dr3AttMode = 0;
    p->dr3AccAvLen = 1;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  EXPECT_EQ(ctx->dr3.mode, 1);
  int32_t a = 4500;
  CircMeanPush(&ctx->dr3.aziMean, &a);
  Acc(-1024, 0, 0);  // heading angle 90 in attitude 1: attitude 3, mean reset
  EXPECT_EQ(ctx->dr3.mode, 3);
  EXPECT_EQ(ctx->dr3.aziMean.count, 0);
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->arg, 3);
}

TEST_F(OrvModules, HeldAttitudeDoesNotSwitch) {
  Param([](OrvParam* p) {
    p->dr3AttMode = 3;
    p->dr3AccAvLen = 1;
  });
  ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  for (int i = 0; i < 3; ++i) Acc(0, 0, 1024);  // would classify as attitude 1
  EXPECT_EQ(ctx->dr3.mode, 3);
  EXPECT_EQ(Last(EORVEVT_D3_ATTITUDE)->arg, 3);
}

// ---- Inclination ---------------------------------------------------------------

TEST_F(OrvModules, InclinationFirstResultAtTenthEvaluation) {
  SetField(300);
  ASSERT_EQ(IncStart(ctx.get()), 0);
  const double d = 50 * M_PI / 180;
  const int32_t my = static_cast<int32_t>(std::lround(300 * std::cos(d)));
  const int32_t mz = static_cast<int32_t>(std::lround(-300 * std::sin(d)));
  events.clear();
  for (int k = 1; k <= 17; ++k) {
    Acc(0, 0, 1024);
    Mag(0, my, mz);
    EXPECT_EQ(Count(EORVEVT_INC_RESULT), k < 17 ? 0 : 1) << k;
  }
  const Event* r = Last(EORVEVT_INC_RESULT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->data[0], 50);
  EXPECT_EQ(r->data[1], 193);
  EXPECT_EQ(Last(EORVEVT_INC_STOP)->arg, 0);
  int32_t st;
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st & ORV_MODULE_INC, 0);  // incCont 0: one result
}

TEST_F(OrvModules, InclinationTooSteep) {
  SetField(300);
  ASSERT_EQ(IncStart(ctx.get()), 0);
  const double d = 89 * M_PI / 180;
  events.clear();
  for (int k = 0; k < 17; ++k) {
    Acc(0, 0, 1024);
    Mag(0, static_cast<int32_t>(std::lround(300 * std::cos(d))), static_cast<int32_t>(std::lround(-300 * std::sin(d))));
  }
  // Near the vertical the whole-count norms of the law of cosines blur the
  // angle by a degree or two; the horizontal field follows the reported dip.
  const Event* r = Last(EORVEVT_INC_RESULT);
  ASSERT_NE(r, nullptr);
  EXPECT_GE(r->data[0], 87);
  EXPECT_LE(r->data[0], 90);
  EXPECT_NEAR(r->data[1], 300 * std::cos(r->data[0] * M_PI / 180), 1);
  EXPECT_LT(r->data[1], 30);
  EXPECT_EQ(Last(EORVEVT_INC_STOP)->arg, 3);
}

TEST_F(OrvModules, InclinationWithoutGravityGivesNoResult) {
  SetField(300);
  Param([](OrvParam* p) { p->incMaxCnt = 2; });
  ASSERT_EQ(IncStart(ctx.get()), 0);
  events.clear();
  for (int k = 0; k < 40; ++k) {
    Acc(0, 0, 2048);  // 2 g: outside the +-5 % window
    Mag(0, 200, -200);
  }
  EXPECT_EQ(Count(EORVEVT_INC_RESULT), 0);
  EXPECT_EQ(Count(EORVEVT_INC_STOP, 4), 1);
  int32_t st;
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st & ORV_MODULE_INC, 0);
}

TEST_F(OrvModules, Regrade) {
  OrvParam p;
  OrvCtxGetParam(ctx.get(), &p);
  p.cl3spwClbLvlSelect = 0;
  p.incLvl = 2;
  ASSERT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
  ctx->calib.Acnt = 32;
  ctx->calib.sgm = 1000;
  EXPECT_EQ(IncRegrade(ctx.get(), 200), 1);  // c 100, o 0, t 100, v 500
  EXPECT_EQ(IncRegrade(ctx.get(), 0), 3);
  ctx->calib.Acnt = 0;  // c 0, o 125, t 256, v 1280
  EXPECT_EQ(IncRegrade(ctx.get(), 200), 3);
  ctx->calib.sgm = 700;  // v 896
  EXPECT_EQ(IncRegrade(ctx.get(), 200), 2);
  p.incLvl = 1;
  OrvCtxSetParam(ctx.get(), &p);
  EXPECT_EQ(IncRegrade(ctx.get(), 200), 2);  // sgm 700 against 500 and 1000
  p.cl3spwClbLvlSelect = 1;
  OrvCtxSetParam(ctx.get(), &p);
  EXPECT_EQ(IncRegrade(ctx.get(), 200), 2);  // 700 <= 900
  p.incLvl = 2;
  OrvCtxSetParam(ctx.get(), &p);
  EXPECT_EQ(IncRegrade(ctx.get(), 0), 7);
}

}  // namespace
