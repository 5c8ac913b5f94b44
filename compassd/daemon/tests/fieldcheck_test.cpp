// The live field against the calibration: the accuracy it allows, the
// calibration restart when the record stops fitting, zero and stuck words.
#include "compassd/daemon/daemon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNtPerCount = 100000.0 / 667.0;

struct Vec {
  double x, y, z;
};

// The Earth's field of strength r counts whose angle to up is dipDeg, its
// horizontal part toward headingDeg, in a frame whose z is up.
Vec s_field(double r, double dipDeg, double headingDeg) {
  const double d = dipDeg * kPi / 180, h = headingDeg * kPi / 180;
  return Vec{r * std::sin(d) * std::sin(h), r * std::sin(d) * std::cos(h), r * std::cos(d)};
}

// Turned by deg about the x axis.
Vec s_tilt(const Vec& v, double deg) {
  const double a = deg * kPi / 180;
  return Vec{v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a)};
}

class DaemonFieldCheck : public ::testing::Test {
 protected:
  void SetUp() override { ResetDaemonState(); }

  // A record of radius r, level 1, computed from the field or read.
  void Record(int32_t reason, int32_t r = 300, int32_t sgm = 100) {
    const OrvCalibInfo c = {0, 0, 0, r, 1000, 1000, 1000, 100, sgm, 20, 1};
    FieldCheckRecord(reason, &c);
    UpdateAccuracy(c.lvl);
  }

  // One cycle: the calibrated field (counts), the accelerometer's average
  // (1024 = 1 g), the magnetometer's word and the accelerometer's (by
  // default words of their own each cycle, as noisy sensors send).
  void Cycle(const Vec& field, const Vec& up, const int32_t word[3] = nullptr,
             const int32_t accWord[3] = nullptr) {
    const int32_t nt[3] = {static_cast<int32_t>(std::lround(field.x * kNtPerCount)),
                           static_cast<int32_t>(std::lround(field.y * kNtPerCount)),
                           static_cast<int32_t>(std::lround(field.z * kNtPerCount))};
    const int32_t acc[3] = {static_cast<int32_t>(std::lround(up.x)), static_cast<int32_t>(std::lround(up.y)),
                            static_cast<int32_t>(std::lround(up.z))};
    // A noisy sensor never repeats its word: one of its own each cycle.
    const int32_t own[3] = {1000 + counter_, 2000, 3000};
    ++counter_;
    const int32_t* mag = word ? word : own;
    const int32_t jitter[3] = {acc[0] + (counter_ & 1), acc[1], acc[2]};
    if (FieldCheckTakesMagWord(mag)) FieldCheckTakeField(nt);
    FieldCheckCycle(1, accWord ? accWord : jitter, acc, 1, mag);
  }

  void Hold(const Vec& field, int n, const Vec& up = Vec{0, 0, 1024}) {
    for (int i = 0; i < n; ++i) Cycle(field, up);
  }

  int32_t Accuracy() const { return FieldCheckAccuracy(g_daemon.accuracy); }

  int32_t counter_ = 0;
};

TEST_F(DaemonFieldCheck, AComputedRecordServesUntilTheStrengthStopsFitting) {
  // Strengths the noise of a window's mean and the record's whole counts
  // allow keep accuracy 3; a field 4% or more off drops it within a second
  // and starts the calibration again, once.
  const struct {
    double strength;
    bool fits;
  } cases[] = {{300, true}, {303, true}, {296, true}, {312, false}, {288, false}, {360, false}, {150, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    SetUp();
    Record(ORV_CLB_REASON_STAGE1);
    EXPECT_EQ(Accuracy(), 3);
    Hold(s_field(300, 154, 30), 15);
    ASSERT_EQ(Accuracy(), 3);
    Hold(s_field(c.strength, 154, 30), 10);
    EXPECT_EQ(Accuracy(), c.fits ? 3 : 0);
    EXPECT_EQ(g_daemon.field.restarted, c.fits ? 0 : 1);
    Hold(s_field(c.strength, 154, 30), 30);
    EXPECT_EQ(Accuracy(), c.fits ? 3 : 0);
  }
}

TEST_F(DaemonFieldCheck, HandlingAndNoiseNeverDropAFittingRecord) {
  // The device turned all around while the accelerometer jolts, and held in
  // many poses, with noise of 3 counts an axis: no false alarm.
  std::mt19937 rng(84);
  std::uniform_real_distribution<double> u(-1, 1);
  Record(ORV_CLB_REASON_STAGE2);
  for (int pose = 0; pose < 40; ++pose) {
    const double heading = 360.0 * (u(rng) + 1) / 2, tilt = 60 * u(rng);
    for (int i = 0; i < 25; ++i) {
      const bool moving = i < 8;
      const Vec f = s_tilt(s_field(300, 154, heading + (moving ? 10.0 * i : 80.0)), tilt);
      const Vec up = s_tilt(Vec{0, 0, 1024}, tilt);
      Cycle(Vec{f.x + 3 * u(rng), f.y + 3 * u(rng), f.z + 3 * u(rng)},
            moving ? Vec{up.x + 300 * u(rng), up.y + 300 * u(rng), up.z + 300 * u(rng)} : up);
    }
    ASSERT_EQ(Accuracy(), 3) << "pose " << pose;
  }
}

TEST_F(DaemonFieldCheck, AChangedAngleToGravityDropsTheAccuracy) {
  // A magnet near the still device turns the field toward gravity by 10
  // degrees or more at the same strength: the strength cannot see it, the
  // angle learnt while the record fitted can. A turn of 2 degrees is noise.
  for (const double turn : {2.0, 10.0, 20.0}) {
    SCOPED_TRACE(turn);
    SetUp();
    Record(ORV_CLB_REASON_STAGE1);
    Hold(s_field(300, 154, 30), 15);
    ASSERT_TRUE(g_daemon.field.dipKnown);
    Hold(s_field(300, 154 - turn, 30), 15);
    EXPECT_EQ(Accuracy(), turn > 5 ? 0 : 3);
  }
}

TEST_F(DaemonFieldCheck, ARecordReadEarnsThreeOnlyOnceStillPosesInThreeDirectionsFitIt) {
  Record(ORV_CLB_REASON_EXTERNAL);
  EXPECT_EQ(Accuracy(), 2);
  // One direction, however long, and a second: not yet.
  Hold(s_field(300, 154, 0), 40);
  Hold(s_field(300, 154, 20), 40);  // the field 9 degrees away: the same direction
  Hold(s_field(300, 154, 120), 40);
  EXPECT_EQ(Accuracy(), 2);
  Hold(s_field(300, 154, 240), 40);
  EXPECT_EQ(Accuracy(), 3);
  // A record whose centre is wrong: every direction fits its strength (the
  // error lies along each field) but the angles to gravity disagree.
  SetUp();
  Record(ORV_CLB_REASON_EXTERNAL);
  Hold(s_field(300, 154, 0), 20);
  Hold(s_field(300, 140, 120), 20);
  Hold(s_field(300, 165, 240), 20);
  EXPECT_EQ(Accuracy(), 0);
  EXPECT_EQ(g_daemon.field.restarted, 1);
}

TEST_F(DaemonFieldCheck, ASpreadThatCouldTurnTheHeadingGradesBelowThree) {
  // Spread against the field's horizontal part (r sin of the angle to up):
  // 4 degrees of heading at most.
  const struct {
    int32_t sgm;
    double angleToUp;
    int32_t want;
  } cases[] = {{500, 154, 3}, {900, 154, 3}, {1000, 154, 2}, {1400, 154, 2}, {500, 170, 2}, {300, 170, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sgm);
    SetUp();
    Record(ORV_CLB_REASON_STAGE2, 300, c.sgm);
    EXPECT_EQ(Accuracy(), 3);  // until a still window shows the angle
    Hold(s_field(300, c.angleToUp, 30), 15);
    EXPECT_EQ(Accuracy(), c.want);
  }
}

TEST_F(DaemonFieldCheck, ZeroWordsAreNoSamplesAndASecondOfThemIsNoHeading) {
  const int32_t zero[3] = {0, 0, 0}, one[3] = {0, 0, 1};
  EXPECT_FALSE(FieldCheckTakesMagWord(zero));
  EXPECT_TRUE(FieldCheckTakesMagWord(one));
  Record(ORV_CLB_REASON_STAGE1);
  Hold(s_field(300, 154, 30), 15);
  for (int i = 0; i < 10; ++i) Cycle(s_field(300, 154, 30), Vec{0, 0, 1024}, zero);
  EXPECT_EQ(Accuracy(), 3);  // a second at 100 ms
  Cycle(s_field(300, 154, 30), Vec{0, 0, 1024}, zero);
  EXPECT_EQ(Accuracy(), 0);
  Cycle(s_field(300, 154, 30), Vec{0, 0, 1024});
  EXPECT_EQ(Accuracy(), 3);
}

TEST_F(DaemonFieldCheck, AWordRepeatedWhileTheOtherSensorShowsATiltIsStuck) {
  const int32_t word[3] = {120, -40, 300};
  // Repeated while the device lies still (a sensor without noise): fine.
  Record(ORV_CLB_REASON_STAGE1);
  Hold(s_field(300, 154, 30), 15);
  for (int i = 0; i < 30; ++i) Cycle(s_field(300, 154, 30), Vec{0, 0, 1024}, word);
  EXPECT_EQ(Accuracy(), 3);
  // Repeated while the accelerometer tilts by 20 degrees: stuck, until the
  // word changes.
  for (int i = 0; i < 20; ++i) Cycle(s_field(300, 154, 30), s_tilt(Vec{0, 0, 1024}, i), word);
  EXPECT_EQ(Accuracy(), 0);
  EXPECT_EQ(g_daemon.field.magStuck, 1);
  Cycle(s_field(300, 154, 30), s_tilt(Vec{0, 0, 1024}, 20));
  EXPECT_EQ(g_daemon.field.magStuck, 0);
  // The accelerometer's word repeated while the field turns toward it by 20
  // degrees: stuck.
  SetUp();
  Record(ORV_CLB_REASON_STAGE1);
  Hold(s_field(300, 154, 30), 15);
  const int32_t flat[3] = {0, 0, 1024};
  for (int i = 0; i <= 20; ++i) Cycle(s_tilt(s_field(300, 154, 30), i), Vec{0, 0, 1024}, nullptr, flat);
  EXPECT_EQ(g_daemon.field.accStuck, 1);
  EXPECT_EQ(Accuracy(), 0);
  // While the device turns about the vertical the same word is right.
  SetUp();
  Record(ORV_CLB_REASON_STAGE1);
  for (int i = 0; i <= 40; ++i) Cycle(s_field(300, 154, 9.0 * i), Vec{0, 0, 1024}, nullptr, flat);
  EXPECT_EQ(g_daemon.field.accStuck, 0);
  EXPECT_EQ(Accuracy(), 3);
}

}  // namespace
