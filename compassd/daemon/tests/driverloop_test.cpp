// Steps of the driver cycle: axis remapping, the accelerometer text and its
// running average, the sleep after a cycle, accuracy grades and the
// parameter sets.
#include "compassd/daemon/daemon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The inputs 10, 20 and 30 differ, so a swapped axis and a flipped sign both show in the result.
// Codes 0 to 3 turn x and y by quarter turns and keep z, codes 4 to 7 also negate z, and a code
// outside 0 to 7 leaves the axes as code 0 does. Code 1, for example, puts y into x and -x into y,
// giving 20, -10, 30.
TEST(DaemonRemapAxes, EveryMountingCode) {
  const struct {
    int32_t code, x, y, z;
  } cases[] = {
      {0, 10, 20, 30},   {1, 20, -10, 30},   {2, -10, -20, 30},  {3, -20, 10, 30},
      {4, -10, 20, -30}, {5, -20, -10, -30}, {6, 10, -20, -30},  {7, 20, 10, -30},
      {8, 10, 20, 30},   {1000, 10, 20, 30},  {-1, 10, 20, 30},
  };
  for (const auto& c : cases) {
    int32_t x = 10, y = 20, z = 30;
    RemapAxes(c.code, &x, &y, &z);
    EXPECT_EQ(x, c.x) << "code " << c.code;
    EXPECT_EQ(y, c.y) << "code " << c.code;
    EXPECT_EQ(z, c.z) << "code " << c.code;
  }
}

TEST(DaemonRemapAxes, MostNegativeCountDoesNotOverflow) {
  // Negating INT32_MIN would give 2^31, one more than int32_t holds, so x needs the special case;
  // y negates exactly to INT32_MIN + 1, and z passes through because code 2 leaves it alone.
  int32_t x = INT32_MIN, y = INT32_MAX, z = INT32_MIN;
  RemapAxes(2, &x, &y, &z);  // negates x and y
  EXPECT_EQ(x, INT32_MAX);   // saturates: the sign turns as for every other count
  EXPECT_EQ(y, -INT32_MAX);
  EXPECT_EQ(z, INT32_MIN);
}

TEST(DaemonAccText, ThreeHexValuesAsThirtyTwoBitTwosComplement) {
  const char text[ACC_TEXT_LEN] = "64 0 fffffc18";
  // The 7s make a slot the parser failed to write visible. fffffc18 is 4294966296, and less 2^32
  // that is -1000.
  int32_t v[3] = {7, 7, 7};
  EXPECT_EQ(ParseAccText(text, sizeof text, v), 3);
  EXPECT_EQ(v[0], 100);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], -1000);
}

// The slots start as 5, 6 and 7, and only parsed values may replace them. Parsing stops at the
// first token that is not hex: in "a zz 3" the 3 is never reached, so the count is 1 and slots two
// and three stay 6 and 7. Tabs, newlines, a minus sign and a 0x prefix are accepted.
TEST(DaemonAccText, MissingValuesKeepTheDriverWords) {
  const struct {
    const char* text;
    int got;
    int32_t v0, v1, v2;
  } cases[] = {
      {"", 0, 5, 6, 7},
      {"a", 1, 10, 6, 7},
      {"a b", 2, 10, 11, 7},
      {"a zz 3", 1, 10, 6, 7},
      {"  1f\t\n-2  0x10", 3, 31, -2, 16},
  };
  for (const auto& c : cases) {
    char buf[ACC_TEXT_LEN] = {};
    // Copying at most one byte less than the zeroed buffer holds keeps the text terminated, unlike
    // the guarded case below.
    std::strncpy(buf, c.text, sizeof buf - 1);
    int32_t v[3] = {5, 6, 7};
    EXPECT_EQ(ParseAccText(buf, sizeof buf, v), c.got) << c.text;
    EXPECT_EQ(v[0], c.v0) << c.text;
    EXPECT_EQ(v[1], c.v1) << c.text;
    EXPECT_EQ(v[2], c.v2) << c.text;
  }
}

// 32 bytes that end where an unreadable page begins: any read past them
// faults, whatever the sanitizers see.
class GuardedText {
 public:
  GuardedText() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<char*>(m);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  // Unmaps both pages, so a pointer from text() must not outlive the object.
  ~GuardedText() { munmap(base_, 2 * page_); }
  // Starts ACC_TEXT_LEN bytes before the boundary, so the last text byte is the last readable one.
  char* text() { return base_ + page_ - ACC_TEXT_LEN; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST(DaemonAccText, UnterminatedTextIsReadWithinItsThirtyTwoBytes) {
  GuardedText g;
  // The whole field is one run of digits with no terminator, so only the length argument can stop
  // the parser.
  std::memset(g.text(), '1', ACC_TEXT_LEN);
  int32_t v[3] = {5, 6, 7};
  EXPECT_EQ(ParseAccText(g.text(), ACC_TEXT_LEN, v), 1);
  EXPECT_EQ(v[0], -1);  // too large for 32 bits: saturates
  EXPECT_EQ(v[1], 6);

  std::memset(g.text(), ' ', ACC_TEXT_LEN);
  std::memcpy(g.text(), "a b c", 5);
  // A fourth token sits in the very last byte; the count must still be 3 and v[2] must still be
  // the c, 12.
  g.text()[ACC_TEXT_LEN - 1] = 'f';
  EXPECT_EQ(ParseAccText(g.text(), ACC_TEXT_LEN, v), 3);
  EXPECT_EQ(v[2], 12);
}

// Mean of the last eight raw samples (zeros before the first), truncated,
// then 9800 -> 1024 per g, truncated.
int32_t s_expected(const std::vector<int64_t>& seen) {
  // Eight samples near INT32_MAX add up to about 2^34, so the sum needs 64 bits.
  int64_t sum = 0;
  // With fewer than eight samples the loop takes them all, yet the divisor below stays 8, which is
  // how the missing ones count as zeros.
  for (size_t k = seen.size() > 8 ? seen.size() - 8 : 0; k < seen.size(); ++k) sum += seen[k];
  return static_cast<int32_t>((sum / 8) * 1024 / 9800);
}

TEST(DaemonAccAverage, FirstSampleAfterStartUp) {
  int32_t hist[3][ACC_HISTORY_LEN] = {};
  const int32_t raw[3] = {100, 0, -1000};
  int32_t out[3];
  AverageAcc(hist, raw, out);
  // 100/8 = 12 -> 1; -1000/8 = -125 -> -13.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], -13);
  // The newest sample goes into the last slot, so after one call the oldest slot still holds its
  // starting zero.
  EXPECT_EQ(hist[0][ACC_HISTORY_LEN - 1], 100);
  EXPECT_EQ(hist[2][ACC_HISTORY_LEN - 1], -1000);
  EXPECT_EQ(hist[2][0], 0);
}

// The same history is carried through all twelve samples. At the tenth, the x window holds eight
// INT32_MAX values and the y window eight INT32_MIN values, the largest sums possible; the last
// two samples then check that old values leave the window again.
TEST(DaemonAccAverage, SlidingWindowOfEightWithExtremeValues) {
  int32_t hist[3][ACC_HISTORY_LEN] = {};
  std::vector<int64_t> seen[3];
  const int32_t series[][3] = {
      {9800, -9800, 0},          {9801, -9801, 1},         {INT32_MAX, INT32_MIN, 5},
      {INT32_MAX, INT32_MIN, -5}, {INT32_MAX, INT32_MIN, 7}, {INT32_MAX, INT32_MIN, 9},
      {INT32_MAX, INT32_MIN, 1},  {INT32_MAX, INT32_MIN, 2}, {INT32_MAX, INT32_MIN, 3},
      {INT32_MAX, INT32_MIN, 4},  {-7, 7, -9},               {12345, -12345, 77},
  };
  for (const auto& s : series) {
    int32_t out[3];
    AverageAcc(hist, s, out);
    for (int i = 0; i < 3; ++i) {
      seen[i].push_back(s[i]);
      EXPECT_EQ(out[i], s_expected(seen[i])) << "axis " << i << " sample " << seen[i].size();
    }
  }
}

// The sleep is what remains of 100000 us after the cycle. Once nothing remains, or the clock went
// backwards, it is 1000 us. That is no general minimum: a cycle of 99999 us sleeps just 1 us. The
// last case lasts 4900 s, or 4900000000 us, which wraps in 32 bits to 605032704, still longer than
// a period.
TEST(DaemonCycleSleep, HundredMillisecondRhythm) {
  const struct {
    long s0, u0, s1, u1;
    uint32_t sleep;
  } cases[] = {
      {100, 0, 100, 40000, 60000},     // 40 ms cycle
      {100, 0, 100, 150000, 1000},     // 150 ms cycle
      {100, 0, 100, 0, 100000},        // instant
      {100, 0, 100, 99999, 1},         // just in time
      {100, 0, 100, 100000, 1000},     // exactly one period
      {100, 950000, 101, 10000, 40000},// across a second boundary: 60 ms
      {100, 500000, 100, 400000, 1000},// clock went back 100 ms
      {100, 0, 99, 999999, 1000},      // back by 1 us
      {100, 0, 5000, 0, 1000},         // far ahead: 32-bit wrap stays long
  };
  for (const auto& c : cases)
    EXPECT_EQ(CycleSleepMicros(c.s0, c.u0, c.s1, c.u1), c.sleep)
        << c.s0 << "." << c.u0 << " -> " << c.s1 << "." << c.u1;
}

TEST(DaemonAccuracy, FromCalibrationLevel) {
  // Levels 1 to 3 map to accuracy 4 minus the level; the other levels listed, 0 and -1 among them,
  // give 0.
  const int32_t lvl[] = {1, 2, 3, 0, 4, 5, 7, 8, -1};
  const int32_t acc[] = {3, 2, 1, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < sizeof lvl / sizeof lvl[0]; ++i) {
    // 9 is no expected grade, so a call that left the field unset would fail the check.
    g_daemon.accuracy = 9;
    UpdateAccuracy(lvl[i]);
    EXPECT_EQ(g_daemon.accuracy, acc[i]) << "lvl " << lvl[i];
  }
}

// A file that cannot be opened yields an empty string, so the log searches then fail instead of
// crashing.
std::string s_slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DaemonParams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's log.
    log_ = "/tmp/compassd_params_" + std::to_string(getpid()) + ".log";
    std::remove(log_.c_str());
    setenv("TARVEX_LOG_FILE", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TARVEX_LOG_FILE");
    std::remove(log_.c_str());
  }
  std::string log_;
};

TEST_F(DaemonParams, DefaultsAndTheHundredMillisecondSet) {
  OrvParam prm;
  // The fill pattern marks fields that neither the defaults nor the period set write; they are
  // compared with it further down.
  std::memset(&prm, 0x5a, sizeof prm);
  OrvPeriodParamSet sets;
  SetDefaultParams(&prm);
  FillPeriodSets(&sets);
  // The set must go on after the defaults, since it overwrites some of them: the log shows
  // gblMagPeriod as 10 first and as 100 afterwards.
  ASSERT_EQ(ApplyPeriodSet(100, &sets, &prm), 0);
  EXPECT_EQ(prm.gblMagPeriod, 100);
  EXPECT_EQ(prm.cl3MaxInCnt, 100);
  EXPECT_EQ(prm.dr3MagAvLen, 5);
  EXPECT_EQ(prm.dr3AccAvLen, 5);
  EXPECT_EQ(prm.dr3AziAve, 30);
  EXPECT_EQ(prm.cl3spwClbLvlSelect, 0);
  EXPECT_EQ(prm.cl3MinNum0, 20);
  EXPECT_EQ(prm.cl3spwAreaCnt3, 16);
  EXPECT_EQ(prm.cl3spwRWidth2, 75);
  EXPECT_EQ(prm.aftMtx0, 1000);
  EXPECT_EQ(prm.aftMtx4, 1000);
  EXPECT_EQ(prm.aftMtx8, 1000);
  EXPECT_EQ(prm.aftMtx5, 0);
  EXPECT_EQ(prm.incAccAvLen, 8);
  EXPECT_EQ(prm.dr3thetaNtoR, 16000);
  // Fields outside the defaults keep what the library handed out.
  int32_t untouched;
  // Filling by bytes gives the same 0x5a5a5a5a that an unwritten int32_t field of prm holds.
  std::memset(&untouched, 0x5a, sizeof untouched);
  EXPECT_EQ(prm.cl3spwMinDist, untouched);
  EXPECT_EQ(prm.cl3LvlSgm1, untouched);
  EXPECT_EQ(prm.cl3PresetAux, untouched);

  const std::string log = s_slurp(log_);
  EXPECT_NE(log.find("3 CorlanOrvApiDaemon WithOut DATFile, orvapi_prm.gblMagPeriod = 10\n\n"),
            std::string::npos);
  EXPECT_NE(log.find("3 CorlanOrvApiDaemon orvapi_prm_cal.ori_t100.dr3AziAve = 30\n\n"),
            std::string::npos);
  EXPECT_NE(log.find("3 CorlanOrvApiDaemon orvapi_prm.cl3spwRWidth2 = 75\n\n"), std::string::npos);
  EXPECT_NE(log.find("3 CorlanOrvApiDaemon orvapi_prm.gblMagPeriod = 100\n\n"), std::string::npos);
}

TEST_F(DaemonParams, EachPeriodHasItsSet) {
  OrvPeriodParamSet sets;
  FillPeriodSets(&sets);
  const struct {
    int32_t ms, maxIn, avLen, aziAve;
  } cases[] = {{10, 10000, 32, 96}, {20, 500, 16, 70}, {50, 200, 10, 50}, {100, 100, 5, 30}};
  for (const auto& c : cases) {
    // Starting from zeros without SetDefaultParams shows that the values checked come from the
    // period set itself.
    OrvParam prm = {};
    ASSERT_EQ(ApplyPeriodSet(c.ms, &sets, &prm), 0);
    EXPECT_EQ(prm.gblMagPeriod, c.ms);
    EXPECT_EQ(prm.cl3MaxInCnt, c.maxIn);
    EXPECT_EQ(prm.dr3MagAvLen, c.avLen);
    // One length serves both sensors, so avLen is checked against the magnetometer's and the
    // accelerometer's field.
    EXPECT_EQ(prm.dr3AccAvLen, c.avLen);
    EXPECT_EQ(prm.dr3AziAve, c.aziAve);
    EXPECT_EQ(prm.cl3Mode, 5);
    EXPECT_EQ(prm.cl3spwCnt3, 50);
    EXPECT_EQ(prm.cl3spwMaxCnt3, 100);
  }
}

TEST_F(DaemonParams, OtherPeriodsChangeNothing) {
  OrvPeriodParamSet sets;
  FillPeriodSets(&sets);
  // The period must match exactly: 99 is not rounded to 100, and -100 is not taken by its size.
  for (int32_t ms : {0, 30, 99, -100, 1000}) {
    OrvParam prm;
    std::memset(&prm, 0x33, sizeof prm);
    OrvParam before = prm;
    EXPECT_EQ(ApplyPeriodSet(ms, &sets, &prm), -1);
    // Comparing all the bytes also catches a set applied in part before the -1 is returned.
    EXPECT_EQ(std::memcmp(&prm, &before, sizeof prm), 0) << ms;
  }
}

}  // namespace
