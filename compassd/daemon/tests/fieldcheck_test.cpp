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
    FieldCheckCycle(1, accWord ? accWord : jitter, 1, mag);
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
  // A magnet near the still device turns the field toward gravity at the
  // same strength: the strength cannot see it, the angle learnt while the
  // record fitted can. The tolerance is the heading error a tilt error
  // gives: 3 degrees over tan I at an inclination I (1.5 degrees at 64, 6 at
  // most near the equator).
  const struct {
    double angleToUp, turn;
    bool fits;
  } cases[] = {{154, 1.0, true}, {154, 2.5, false}, {154, 10, false}, {154, 20, false},
               {100, 4.0, true}, {100, 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angleToUp);
    SCOPED_TRACE(c.turn);
    SetUp();
    Record(ORV_CLB_REASON_STAGE1);
    Hold(s_field(300, c.angleToUp, 30), 15);
    ASSERT_TRUE(g_daemon.field.dipKnown);
    Hold(s_field(300, c.angleToUp - c.turn, 30), 15);
    EXPECT_EQ(Accuracy(), c.fits ? 3 : 0);
  }
}

TEST_F(DaemonFieldCheck, AMismatchClearsInOnePoseOnlyWhereTheFieldIsAsItWasThere) {
  // A strong magnet: the library's range left, accuracy 0 (the level
  // stays). Back in the pose seen while the record was trusted, the field
  // there as it was then (all three components: a centre that moved would
  // show) brings it back once the window holds no magnet's sample.
  const struct {
    double turnAfter;  // degrees the field is turned about up in the pose afterwards
    int32_t want;
  } cases[] = {{0, 3}, {10, 0}, {25, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turnAfter);
    SetUp();
    Record(ORV_CLB_REASON_STAGE2);
    Hold(s_field(300, 154, 30), 15);
    ASSERT_TRUE(g_daemon.field.dipKnown);
    for (int i = 0; i < 30; ++i) {
      FieldCheckOutOfRange(1500);
      Cycle(s_field(1500, 120, 80), Vec{0, 0, 1024});
    }
    EXPECT_EQ(Accuracy(), 0);
    EXPECT_EQ(g_daemon.accuracy, 3);
    Hold(s_field(300, 154, 30 + c.turnAfter), 5);
    EXPECT_EQ(Accuracy(), 0);  // the window still holds the magnet's samples
    // Another direction at the right strength and angle to gravity (as a
    // centre moved across the field leaves it): one attitude, however long,
    // never clears.
    Hold(s_field(300, 154, 30 + c.turnAfter), 600);
    EXPECT_EQ(Accuracy(), c.want);
  }
  // A record read from the file that never fitted has no such pose.
  SetUp();
  Record(ORV_CLB_REASON_EXTERNAL);
  FieldCheckOutOfRange(1500);
  Hold(s_field(300, 154, 30), 600);
  EXPECT_EQ(Accuracy(), 0);
}

TEST_F(DaemonFieldCheck, AMismatchClearsOnceAttitudesAroundPinTheCentre) {
  // A trusted record, then a magnet; afterwards the device is turned flat
  // (the field swung about up in steps) and tilted: the accuracy comes back
  // once the attitudes seen pin the centre to what 3 degrees of heading
  // allow (tan 3 * 300 sin 154 = 6.9 counts), and never while one attitude
  // is all there is. A centre off by 12 counts (5 degrees) across the field
  // never comes back.
  const struct {
    double off;  // counts the live centre moved along x
    bool back;
  } cases[] = {{0, true}, {12, false}, {25, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.off);
    SetUp();
    Record(ORV_CLB_REASON_STAGE2);
    Hold(s_field(300, 154, 200), 15);
    for (int i = 0; i < 30; ++i) {
      FieldCheckOutOfRange(1500);
      Cycle(s_field(1500, 120, 80), Vec{0, 0, 1024});
    }
    auto pose = [&](double heading, double tilt, int n) {
      const Vec f = s_tilt(s_field(300, 154, heading), tilt);
      Hold(Vec{f.x - c.off, f.y, f.z}, n, s_tilt(Vec{0, 0, 1024}, tilt));
    };
    pose(0, 0, 300);
    EXPECT_EQ(Accuracy(), 0);
    for (int k = 1; k <= 12; ++k) pose(30.0 * k, k % 3 == 0 ? 0 : (k % 3 == 1 ? 30 : -30), 20);
    EXPECT_EQ(Accuracy(), c.back ? 3 : 0);
  }
}

TEST_F(DaemonFieldCheck, ASteadyAccelerationThatTiltsUpDropsTheAccuracyUntilItEnds) {
  // A car's start: the accelerometer's words shake (road) and lean by 11
  // degrees in the field's vertical plane while the field stays; then
  // cruising: back within a few seconds. The shaking alone is no alarm.
  std::mt19937 rng(91);
  std::uniform_real_distribution<double> u(-1, 1);
  Record(ORV_CLB_REASON_STAGE2);
  const Vec f = s_field(300, 154, 0);
  auto drive = [&](int n, double lean) {
    for (int i = 0; i < n; ++i) {
      const Vec up = s_tilt(Vec{0, 0, 1024}, lean);
      Cycle(f, Vec{up.x + 30 * u(rng), up.y + 30 * u(rng), up.z + 30 * u(rng)});
    }
  };
  drive(60, 0);
  ASSERT_EQ(Accuracy(), 3);
  // Seen within five cycles, before the daemon's averaged up (8 cycles)
  // has turned the heading by half.
  drive(5, 11);
  EXPECT_EQ(Accuracy(), 0);
  drive(35, 11);
  EXPECT_EQ(Accuracy(), 0);
  drive(5, 0);
  EXPECT_EQ(Accuracy(), 0);  // the window still holds tilted ups
  // The field as it was in this pose, the up back: the acceleration has
  // passed.
  drive(10, 0);
  EXPECT_EQ(Accuracy(), 3);
}

TEST_F(DaemonFieldCheck, AnAngleMismatchInANewPoseClearsOnlyOnceTheUpTurnsBack) {
  // A trusted record, then a new pose whose first still window shows the
  // angle to gravity off by 3 degrees. An acceleration that tilted the up:
  // the same field under the up turned back clears it. A hard iron that
  // moved under the record (the up never turned): the field turning part of
  // the way back, at an angle within the tolerance, under the same up, is
  // no evidence, however long it is held.
  const struct {
    const char* what;
    double upTilt, fieldTurn, fieldAfter;  // degrees: the up's tilt, the field's turn toward up, then
    int32_t want;
  } cases[] = {{"acceleration", 3.0, 0.0, 0.0, 3}, {"hard iron", 0.0, 2.0, 1.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Record(ORV_CLB_REASON_STAGE2);
    Hold(s_field(300, 154, 200), 15);
    ASSERT_TRUE(g_daemon.field.dipKnown);
    ASSERT_EQ(Accuracy(), 3);
    // Turned in one step, with a jolt, to a new pose (heading 0: the field's
    // vertical plane is the y-z plane, the one the tilt turns the up in):
    // the pose's first still window shows it.
    Cycle(s_field(300, 154 - c.fieldTurn, 0), s_tilt(Vec{0, 0, 1024}, -2.5));
    Hold(s_field(300, 154 - c.fieldTurn, 0), 15, s_tilt(Vec{0, 0, 1024}, c.upTilt));
    EXPECT_EQ(g_daemon.field.nanchors, 2);  // the pose before, and this one's
    EXPECT_EQ(Accuracy(), 0);
    Hold(s_field(300, 154 - c.fieldAfter, 0), 600);
    EXPECT_EQ(Accuracy(), c.want);
  }
}

TEST_F(DaemonFieldCheck, AnAccelerometerOffScaleIsStillWhereItRests) {
  // 7% strong: its words at rest are its own 1 g. A record read earns 3
  // from poses around.
  Record(ORV_CLB_REASON_EXTERNAL);
  const double tilts[] = {0, 30, -30};
  for (int k = 0; k < 9; ++k)
    Hold(s_tilt(s_field(300, 154, 40.0 * k), tilts[k % 3]), 25, s_tilt(Vec{0, 0, 1.07 * 1024}, tilts[k % 3]));
  EXPECT_EQ(Accuracy(), 3);
}

TEST_F(DaemonFieldCheck, ARecordReadEarnsThreeOnlyOncePosesAroundPinItsCentre) {
  // Poses tilted about x: the field and up turn together.
  auto pose = [&](double heading, double tilt, double angleToUp, int n) {
    Hold(s_tilt(s_field(300, angleToUp, heading), tilt), n, s_tilt(Vec{0, 0, 1024}, tilt));
  };
  Record(ORV_CLB_REASON_EXTERNAL);
  EXPECT_EQ(Accuracy(), 2);
  // One direction, however long, and one close by: not yet.
  pose(0, 0, 154, 600);
  pose(20, 0, 154, 40);  // the field 9 degrees away
  EXPECT_EQ(Accuracy(), 2);
  for (int k = 1; k <= 8; ++k) pose(40.0 * k, k % 3 == 0 ? 0 : (k % 3 == 1 ? 30 : -30), 154, 25);
  EXPECT_EQ(Accuracy(), 3);
  // A record whose centre is wrong: every direction fits its strength (the
  // error lies along each field) but the angles to gravity disagree.
  SetUp();
  Record(ORV_CLB_REASON_EXTERNAL);
  pose(0, 0, 154, 20);
  pose(120, 20, 140, 20);
  pose(240, -20, 165, 20);
  EXPECT_EQ(Accuracy(), 0);
  EXPECT_EQ(g_daemon.field.restarted, 1);
  // Flat on a table in three directions: a magnetometer turned about z in
  // its mounting fits every one of them; no trust without a tilt.
  SetUp();
  Record(ORV_CLB_REASON_EXTERNAL);
  for (int k = 0; k < 3; ++k) pose(120.0 * k, 0, 154, 40);
  EXPECT_EQ(Accuracy(), 2);
}

TEST_F(DaemonFieldCheck, ARecordFittedWhileTheFieldDidNotFitMustMatchTheEarthsField) {
  // The field seen with a trusted record: 300 counts at 154 degrees to up.
  Record(ORV_CLB_REASON_STAGE2);
  Hold(s_field(300, 154, 30), 15);
  ASSERT_TRUE(g_daemon.field.earthKnown);
  // A magnet lying near: the field no longer fits; a record fitted around
  // it (405 counts, 140 degrees) fits its own field in every direction but
  // is not the Earth's: at most 2.
  Hold(s_field(405, 140, 30), 15);
  ASSERT_EQ(Accuracy(), 0);
  Record(ORV_CLB_REASON_STAGE2, 405);
  EXPECT_EQ(Accuracy(), 2);
  for (int k = 0; k < 6; ++k)
    Hold(s_tilt(s_field(405, 140, 60.0 * k), 10.0 * (k % 3)), 25, s_tilt(Vec{0, 0, 1024}, 10.0 * (k % 3)));
  EXPECT_EQ(Accuracy(), 2);
  // Unless the phone was away long enough to travel to such a field: the
  // Earth's field changes by 5 microtesla and 10 degrees of angle to
  // gravity an hour of the fastest travel at most; 105 counts (15.7
  // microtesla) take 3.15 hours, less the strength tolerance. A copy of the
  // state goes on so.
  const FieldCheck before = g_daemon.field;
  const struct {
    double hours;
    int32_t want;
  } away[] = {{0.5, 2}, {2.5, 2}, {3.4, 3}, {24, 3}};
  for (const auto& a : away) {
    SCOPED_TRACE(a.hours);
    g_daemon.field = before;
    g_daemon.field.now = before.earthSeen + a.hours * 3600.0;
    for (int k = 6; k < 10; ++k)
      Hold(s_tilt(s_field(405, 140, 60.0 * k), 10.0 * (k % 3)), 25, s_tilt(Vec{0, 0, 1024}, 10.0 * (k % 3)));
    EXPECT_EQ(Accuracy(), a.want);
  }
  g_daemon.field = before;
  // The magnet gone: that record does not fit; the next one fitted is the
  // Earth's field again and earns 3 from poses around (not from one).
  Hold(s_field(300, 154, 30), 15);
  ASSERT_EQ(Accuracy(), 0);
  Record(ORV_CLB_REASON_STAGE2);
  EXPECT_EQ(Accuracy(), 2);
  Hold(s_field(300, 154, 30), 300);
  EXPECT_EQ(Accuracy(), 2);
  for (int k = 1; k <= 8; ++k)
    Hold(s_tilt(s_field(300, 154, 30 + 40.0 * k), 30.0 * (k % 3 - 1)), 20, s_tilt(Vec{0, 0, 1024}, 30.0 * (k % 3 - 1)));
  EXPECT_EQ(Accuracy(), 3);
}

TEST_F(DaemonFieldCheck, ASpreadThatCouldTurnTheHeadingGradesBelowThree) {
  // The sideways turn a misfit can give (twice its rms) against the field's
  // horizontal part (r sin of the angle to up): 5 degrees of heading at
  // most, the error a heading at accuracy 3 may have: tan 5 * 300 sin 154 =
  // 11.5 counts, a misfit of 5.75; tan 5 * 300 sin 170 = 4.56, a misfit of
  // 2.28 (the fields here have no noise to take off the spread).
  const struct {
    int32_t sgm;
    double angleToUp;
    int32_t want;
  } cases[] = {{300, 154, 3}, {560, 154, 3}, {590, 154, 2}, {900, 154, 2}, {1400, 154, 2},
               {150, 170, 3}, {220, 170, 3}, {240, 170, 2}, {500, 170, 2}};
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
  // A second of cycles whatever the sensor's period.
  for (const int32_t period : {100, 10}) {
    SCOPED_TRACE(period);
    SetUp();
    g_daemon.period = period;
    g_daemon.orvapi_prm.dr3MagAvLen = 5;
    Record(ORV_CLB_REASON_STAGE1);
    Hold(s_field(300, 154, 30), 15);
    for (int i = 0; i < 10; ++i) Cycle(s_field(300, 154, 30), Vec{0, 0, 1024}, zero);
    EXPECT_EQ(Accuracy(), 3);
    Cycle(s_field(300, 154, 30), Vec{0, 0, 1024}, zero);
    EXPECT_EQ(Accuracy(), 0);
    // Words again: the library's field average still holds samples from
    // before the zeros for five samples, then the heading settles (a
    // window's cycles within a degree).
    Hold(s_field(300, 154, 30), 5);
    EXPECT_EQ(Accuracy(), 0);
    g_daemon.azimuth = 9000;  // the heading moves to where the phone turned
    Hold(s_field(300, 154, 30), 10);
    EXPECT_EQ(Accuracy(), 0);
    Hold(s_field(300, 154, 30), 1);
    EXPECT_EQ(Accuracy(), 3);
  }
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
  // A noisy sensor (2 counts) repeating its word while the phone turns about
  // the vertical, where the accelerometer shows nothing: stuck after a
  // second. A sensor quieter than its counts may repeat for ever.
  for (const double noise : {2.0, 0.2}) {
    SCOPED_TRACE(noise);
    SetUp();
    Record(ORV_CLB_REASON_STAGE1);
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0, noise);
    for (int i = 0; i < 30; ++i) {
      const Vec v = s_field(300, 154, 30);
      Cycle(Vec{v.x + n(rng), v.y + n(rng), v.z + n(rng)}, Vec{0, 0, 1024});
    }
    ASSERT_TRUE(g_daemon.field.noiseKnown);
    for (int i = 0; i < 12; ++i) Cycle(s_field(300, 154, 30 + 9.0 * i), Vec{0, 0, 1024}, word);
    EXPECT_EQ(Accuracy(), noise > 1 ? 0 : 3);
  }
  // While the device turns about the vertical the same word is right.
  SetUp();
  Record(ORV_CLB_REASON_STAGE1);
  for (int i = 0; i <= 40; ++i) Cycle(s_field(300, 154, 9.0 * i), Vec{0, 0, 1024}, nullptr, flat);
  EXPECT_EQ(g_daemon.field.accStuck, 0);
  EXPECT_EQ(Accuracy(), 3);
}

}  // namespace
