// The accuracy the daemon reports is what its heading deserves: the live
// field is judged against the calibration in force over the last second, and
// the sensors' words against each other.
//
// - Strength: the mean of the calibrated field's magnitude over the window
//   against the record's radius. A centre that is off shows in most
//   directions at once; the tolerance is the window mean's noise (measured
//   while the device lies still), two counts for the record's whole counts
//   and 1% for the field's own variation from place to place.
// - Angle to gravity: while the device lies still (field and accelerometer
//   steady, the acceleration 1 g), the angle between the field and up is the
//   same in every attitude for the Earth's field. It is learnt once the
//   record fits, and a change (a magnet near the device, whose strength the
//   magnitude barely shows) means the record no longer fits.
// - A record that was not computed from the live field (read from the file,
//   or one that stopped fitting) earns trust only once still windows in
//   three directions at least 20 degrees apart fit its strength and agree on
//   the angle to gravity: a wrong centre gives each direction another angle.
// - A record that stops fitting drops the accuracy to 0 at once and starts
//   the calibration again (once per record); a new computed record, or the
//   old one seen to fit again, brings it back.
// - All-zero magnetometer words are no samples; more than a second of them
//   is no heading. A word repeated exactly for more than a second while the
//   other sensor shows the device tilting is a stuck sensor: accuracy 0 until
//   it changes.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kCountsPerNt = 667.0f / 100000.0f;  // the daemon's magnetic scale
constexpr float kGravity = 1024.0f;
constexpr float kDefaultNoise = 3.0f;     // counts per axis until measured
constexpr float kWholeCounts = 2.0f;      // the record's rounding and fit, counts
constexpr float kStrengthSlack = 0.01f;   // of the radius: the field's own variation from place to place
constexpr float kDipTolerance = 3.0f;     // degrees, beside the noise
constexpr float kDirectionApart = 20.0f;  // degrees between verifying windows
constexpr float kTiltMoved = 5.0f;        // degrees: the accelerometer shows a tilt
constexpr float kDipMoved = 8.0f;         // degrees: the field shows a tilt
constexpr float kRadToDeg = 57.29578f;
constexpr float kHeadingSpread = 4.0f;    // degrees a record's spread may turn the heading at accuracy 3

FieldCheck& F() { return g_daemon.field; }

// Samples in a second at the current period, 4..32.
int32_t s_windowLen() {
  const int32_t p = g_daemon.period > 0 ? g_daemon.period : 100;
  int32_t n = 1000 / p;
  if (n < 4) n = 4;
  if (n > FIELD_WINDOW_MAX) n = FIELD_WINDOW_MAX;
  return n;
}

// Cycles in more than a second.
int32_t s_secondCycles() {
  const int32_t p = g_daemon.period > 0 ? g_daemon.period : 100;
  return 1000 / p + 1;
}

float s_norm(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Angle between two vectors, degrees; -1 when one is zero.
float s_angle(const float a[3], const float b[3]) {
  const float na = s_norm(a), nb = s_norm(b);
  if (na <= 0.0f || nb <= 0.0f) return -1.0f;
  float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return std::acos(c) * kRadToDeg;
}

float s_sigma() { return std::sqrt(F().noiseKnown ? F().noiseVar : kDefaultNoise * kDefaultNoise); }

void s_forgetDirections() { F().dirs = 0; }

// The live field no longer fits the record.
void s_mismatch(const char* why, float got, float want) {
  FieldCheck& f = F();
  if (!f.mismatch)
    DaemonLog(ANDROID_LOG_ERROR, "Field does not fit the calibration (%s %d, expected %d).", why,
              static_cast<int>(std::lround(got)), static_cast<int>(std::lround(want)));
  f.mismatch = 1;
  f.trusted = 0;
  s_forgetDirections();
  if (!f.restarted) {
    f.restarted = 1;
    DaemonLog(ANDROID_LOG_ERROR, "[START_CL3D]");
    OrvControlCl3(ORV_CTRL_START);
  }
}

// A still window that fits the record's strength, seen while the record is
// not trusted: its direction and angle to gravity.
void s_verify(const float dir[3], float dip, float tolDip) {
  FieldCheck& f = F();
  for (int32_t i = 0; i < f.dirs; ++i) {
    const float a = s_angle(f.dir[i], dir);
    if (a >= 0.0f && a < kDirectionApart) return;
  }
  std::memcpy(f.dir[f.dirs], dir, sizeof f.dir[0]);
  f.dirDip[f.dirs] = dip;
  if (++f.dirs < FIELD_DIRECTIONS) return;
  float lo = f.dirDip[0], hi = f.dirDip[0], sum = 0.0f;
  for (int32_t i = 0; i < f.dirs; ++i) {
    lo = std::fmin(lo, f.dirDip[i]);
    hi = std::fmax(hi, f.dirDip[i]);
    sum += f.dirDip[i];
  }
  s_forgetDirections();
  if (hi - lo > tolDip) {
    s_mismatch("angle to gravity spread", hi - lo, tolDip);
    return;
  }
  f.trusted = 1;
  f.mismatch = 0;
  f.dipRef = sum / FIELD_DIRECTIONS;
  f.dipKnown = 1;
  DaemonLog(ANDROID_LOG_ERROR, "Field fits the calibration.");
}

// Judges the last second's samples.
void s_judge(int32_t n) {
  FieldCheck& f = F();
  float meanW[3] = {0, 0, 0}, meanG[3] = {0, 0, 0}, meanA[3] = {0, 0, 0}, meanF = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (f.next - 1 - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    for (int c = 0; c < 3; ++c) {
      meanW[c] += f.w[i][c] / n;
      meanG[c] += f.g[i][c] / n;
      meanA[c] += f.a[i][c] / n;
    }
    meanF += s_norm(f.w[i]) / n;
  }
  float devW = 0.0f, devG = 0.0f, devA = 0.0f, var = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (f.next - 1 - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    float dw[3], dg[3], da[3];
    for (int c = 0; c < 3; ++c) {
      dw[c] = f.w[i][c] - meanW[c];
      dg[c] = f.g[i][c] - meanG[c];
      da[c] = f.a[i][c] - meanA[c];
      var += dw[c] * dw[c];
    }
    devW = std::fmax(devW, s_norm(dw));
    devG = std::fmax(devG, s_norm(dg));
    devA = std::fmax(devA, s_norm(da));
  }
  var /= 3.0f * (n - 1);
  const float sigma = s_sigma();
  const float g = s_norm(meanG);
  // Steady field and accelerometer, and no acceleration beside gravity.
  // The accelerometer's words steady (3% of their size) over the second:
  // the device neither accelerates nor tilts. Its average steady too and at
  // 1 g, and the field steady: the device lies still.
  const bool steady = devA <= 0.03f * s_norm(meanA);
  const bool still = steady && devG <= 0.03f * kGravity && std::fabs(g - kGravity) <= 0.05f * kGravity &&
                     devW <= 4.0f * sigma + 3.0f;
  if (still) {
    f.noiseVar = f.noiseKnown ? f.noiseVar + (var - f.noiseVar) / 8.0f : var;
    f.noiseKnown = 1;
  }
  if (!f.real) return;
  const float meanNoise = s_sigma() / std::sqrt(static_cast<float>(n));
  const float tolF = 5.0f * meanNoise + kWholeCounts + kStrengthSlack * f.r;
  if (std::fabs(meanF - f.r) > tolF) {
    s_mismatch("strength", meanF, f.r);
    return;
  }
  const float tolDip = kDipTolerance + 5.0f * meanNoise / f.r * kRadToDeg;
  // While the device does not tilt the field may only turn about the
  // vertical, at the same angle to up: the newest sample's angle to the
  // accelerometer's words is judged at once (a magnet brought near a still
  // device turns the heading within a sample or two).
  if (steady && f.trusted && f.dipKnown) {
    const int32_t i = (f.next - 1 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    const float now = s_angle(f.w[i], meanA);
    const float tolNow = kDipTolerance + 5.0f * s_sigma() / f.r * kRadToDeg;
    if (now >= 0.0f && std::fabs(now - f.dipRef) > tolNow) {
      s_mismatch("angle to gravity", now, f.dipRef);
      return;
    }
  }
  if (!still) return;
  const float dip = s_angle(meanW, meanG);
  if (dip < 0.0f) return;
  if (f.trusted) {
    if (!f.dipKnown) {
      f.dipRef = dip;
      f.dipKnown = 1;
    } else if (std::fabs(dip - f.dipRef) > tolDip) {
      s_mismatch("angle to gravity", dip, f.dipRef);
    }
    return;
  }
  if (f.mismatch && f.dipKnown && std::fabs(dip - f.dipRef) > tolDip) return;
  float dir[3];
  const float m = s_norm(meanW);
  if (m <= 0.0f) return;
  for (int c = 0; c < 3; ++c) dir[c] = meanW[c] / m;
  s_verify(dir, dip, tolDip);
}

// The heading is the direction of the field's horizontal part: a sphere
// that misses the points by its spread can turn it by about the spread over
// that part. Once the field's angle to gravity is known, a record whose
// spread could turn the heading by more than kHeadingSpread degrees grades
// below 3 (soft iron that a sphere cannot fit; a field nearly vertical).
bool s_spreadAllowsThree() {
  const FieldCheck& f = F();
  if (!f.dipKnown) return true;
  const float horizontal = f.r * std::sin(f.dipRef / kRadToDeg);
  return f.spread <= std::tan(kHeadingSpread / kRadToDeg) * horizontal;
}

bool s_same3(const int32_t a[3], const int32_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// up: the accelerometer's word of this cycle (not its average, which goes on
// moving for a while after the device stopped).
void s_trackMagWord(const int32_t m[3], const float up[3]) {
  FieldCheck& f = F();
  if (f.haveMag && s_same3(m, f.lastMag)) {
    ++f.magSame;
  } else {
    if (f.magStuck) DaemonLog(ANDROID_LOG_ERROR, "Magnetometer words change again.");
    f.magSame = 0;
    f.magStuck = 0;
    std::memcpy(f.magStartUp, up, sizeof f.magStartUp);
  }
  std::memcpy(f.lastMag, m, sizeof f.lastMag);
  f.haveMag = 1;
  if (f.magStuck || f.magSame < s_secondCycles()) return;
  if (s_angle(f.magStartUp, up) > kTiltMoved) {
    f.magStuck = 1;
    DaemonLog(ANDROID_LOG_ERROR, "Magnetometer word repeated while the device moves: stuck.");
  }
}

// dip: the angle between this cycle's field and the accelerometer's word, or
// -1 when there is no field this cycle.
void s_trackAccWord(const int32_t raw[3], float dip) {
  FieldCheck& f = F();
  if (f.haveAcc && s_same3(raw, f.lastAcc)) {
    ++f.accSame;
  } else {
    if (f.accStuck) DaemonLog(ANDROID_LOG_ERROR, "Accelerometer words change again.");
    f.accSame = 0;
    f.accStuck = 0;
    f.accStartKnown = 0;
  }
  std::memcpy(f.lastAcc, raw, sizeof f.lastAcc);
  f.haveAcc = 1;
  if (dip < 0.0f || !f.real) return;
  if (!f.accStartKnown) {
    f.accStartDip = dip;
    f.accStartKnown = 1;
    return;
  }
  if (!f.accStuck && f.accSame >= s_secondCycles() && std::fabs(dip - f.accStartDip) > kDipMoved) {
    f.accStuck = 1;
    DaemonLog(ANDROID_LOG_ERROR, "Accelerometer word repeated while the device tilts: stuck.");
  }
}

}  // namespace

void FieldCheckRecord(int32_t reason, const OrvCalibInfo* clb) {
  FieldCheck& f = F();
  f.real = clb->lvl >= 1 && clb->lvl <= 3 && clb->r3d > 0;
  f.r = static_cast<float>(clb->r3d);
  f.spread = static_cast<float>(clb->sgm) / 100.0f;
  // A computed record comes from the live field's samples all around; any
  // other is trusted only once the live field is seen to fit it.
  f.trusted = reason != ORV_CLB_REASON_EXTERNAL;
  f.mismatch = 0;
  f.restarted = 0;
  f.dipKnown = 0;
  s_forgetDirections();
  // Samples calibrated with the record before (this cycle's too: the library
  // reports the field before the record it computes from it) are no judge of
  // this one.
  f.count = 0;
  f.fresh = 0;
}

int FieldCheckTakesMagWord(const int32_t m[3]) { return m[0] != 0 || m[1] != 0 || m[2] != 0; }

void FieldCheckCycle(int accValid, const int32_t accRaw[3], const int32_t accAvg[3], int magValid,
                     const int32_t mag[3]) {
  FieldCheck& f = F();
  const float up[3] = {static_cast<float>(accAvg[0]), static_cast<float>(accAvg[1]),
                       static_cast<float>(accAvg[2])};
  const bool sample = magValid && FieldCheckTakesMagWord(mag);
  f.zeroRun = magValid && !sample ? f.zeroRun + 1 : (magValid ? 0 : f.zeroRun);
  const float word[3] = {static_cast<float>(accRaw[0]), static_cast<float>(accRaw[1]),
                         static_cast<float>(accRaw[2])};
  if (magValid && accValid) s_trackMagWord(mag, word);
  const bool fresh = f.fresh != 0;
  f.fresh = 0;
  if (!accValid) return;
  // The angle between the field and the accelerometer's word itself (not
  // its average, which lags): constant while that word stands for the
  // attitude.
  float dip = -1.0f;
  if (fresh && sample) dip = s_angle(f.field, word);
  s_trackAccWord(accRaw, dip);
  if (!fresh || !sample) return;
  const int32_t n = s_windowLen();
  std::memcpy(f.w[f.next], f.field, sizeof f.w[0]);
  std::memcpy(f.g[f.next], up, sizeof f.g[0]);
  std::memcpy(f.a[f.next], word, sizeof f.a[0]);
  f.next = (f.next + 1) % FIELD_WINDOW_MAX;
  if (f.count < FIELD_WINDOW_MAX) ++f.count;
  if (f.count >= n) s_judge(n);
}

int32_t FieldCheckAccuracy(int32_t levelAccuracy) {
  const FieldCheck& f = F();
  int32_t cap = 3;
  if (f.mismatch || f.magStuck || f.accStuck || f.zeroRun >= s_secondCycles()) cap = 0;
  else if (!f.trusted || !s_spreadAllowsThree()) cap = 2;
  return levelAccuracy < cap ? levelAccuracy : cap;
}

// The library's calibrated field of this cycle (nT), in counts.
void FieldCheckTakeField(const int32_t nt[3]) {
  FieldCheck& f = F();
  for (int c = 0; c < 3; ++c) f.field[c] = static_cast<float>(nt[c]) * kCountsPerNt;
  f.fresh = 1;
}
