// The accuracy the daemon reports is what its heading deserves: the live
// field is judged against the calibration in force over the last second (10
// cycles of the loop, whatever the sensor's period), and the sensors' words
// against each other. FieldCheckAccuracy is the one place that decides it.
//
// - Tolerances are the heading error they let through (kHeadingAllowed)
//   beside the noise: a field disturbed by d turns the heading by at most
//   d over the field's horizontal part H, so the strength may differ from
//   the record's radius by H tan 3 degrees, the window mean's noise and the
//   sensor's count size (a coarse sensor's words are off by up to half a
//   count each); a tilt error e turns the heading by about e tan I at an
//   inclination I, so the angle to gravity may change by 3 degrees over tan I
//   (1 to 6 degrees) and the noise of the means.
// - Strength: the mean magnitude of the calibrated field over the window.
// - Angle to gravity: in windows where the field holds steady and the
//   accelerometer's mean is sure (the device may shake, but does not turn)
//   and at its own 1 g (its scale is learnt from its own words at rest), the
//   angle between the field and up is the same in every attitude for the
//   Earth's field; a change (a magnet near, or an acceleration that tilts up)
//   means the heading is off.
// - A record computed from the moving device is trusted at once, unless it
//   was fitted while the field did not fit the one before (a magnet lying
//   near): then, as a record read from the file, it earns trust only from
//   windows in three directions at least 20 degrees apart that fit it. A
//   record read needs still windows whose angles to gravity agree, with ups
//   at least 15 degrees apart (a magnetometer turned about z in its mounting
//   agrees in every flat pose); one fitted after a mismatch needs the Earth's
//   strength and angle as the last trusted record saw them (moving windows
//   count), or five minutes of the former rule.
// - A record that stops fitting (or whose field leaves the library's range)
//   drops the accuracy to 0 and starts the calibration again (once per
//   record). It comes back once the field fits it again: two seconds of
//   windows that fit, five of them with the angle to gravity, or three
//   directions that fit its strength (a sweep, a walk, a drive).
// - All-zero magnetometer words are no samples; more than a second of them
//   is no heading. A word repeated exactly for longer than the sensor's noise
//   allows, or for more than a second while the accelerometer tilts, is a
//   stuck sensor. After either, accuracy 3 only once the library's averages
//   hold no sample from before.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kCountsPerNt = 667.0f / 100000.0f;  // the daemon's magnetic scale
constexpr float kDefaultNoise = 3.0f;    // counts per axis until measured
constexpr float kWholeCounts = 2.0f;     // the record's rounding and fit, counts
constexpr float kStrengthSlack = 0.01f;  // of the radius: the field's own variation from place to place
constexpr float kHeadingAllowed = 3.0f;  // degrees of heading a tolerance may let through
constexpr float kDipFloor = 1.0f;        // degrees: an accelerometer's own error over attitudes
constexpr float kDipCeiling = 6.0f;      // degrees: near the equator
constexpr float kDirectionApart = 20.0f; // degrees between verifying windows
constexpr float kWideApart = 45.0f;      // degrees: the widest two of them, for a record not yet trusted
constexpr float kUpsApart = 15.0f;       // degrees between the ups that verify a record read
constexpr float kAccSteady = 0.03f;      // of the accelerometer's 1 g
constexpr float kAttitudeSure = 2.0f;    // degrees: the most a window's mean up may be unsure
constexpr int32_t kClearWindows = 20;    // windows in a row that fit clear a mismatch...
constexpr int32_t kClearDips = 5;        // ... of them with the angle to gravity
constexpr int32_t kEarthPatience = 3000; // cycles: 5 minutes
constexpr float kRadToDeg = 57.29578f;
constexpr float kHeadingSpread = 4.0f;   // degrees a record's spread may turn the heading at accuracy 3

FieldCheck& F() { return g_daemon.field; }

float s_norm(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }


// Noise per axis, counts: measured, with the count size (step) as a floor.
float s_sigma(int32_t step) {
  const FieldCheck& f = F();
  const float measured = std::sqrt(f.noiseKnown ? f.noiseVar : kDefaultNoise * kDefaultNoise);
  return std::fmax(measured, static_cast<float>(step) / std::sqrt(12.0f));
}

// The field's horizontal part, counts (half the radius until the angle to
// gravity is seen).
float s_horizontal() {
  const FieldCheck& f = F();
  if (f.dipKnown) return f.r * std::fabs(std::sin(f.dipRef / kRadToDeg));
  if (f.earthKnown) return f.r * std::fabs(std::sin(f.earthDip / kRadToDeg));
  return 0.5f * f.r;
}

// The strength tolerance of a window of n samples, with the count size and
// the noise per axis.
float s_tolStrength(int32_t n, int32_t step, float sigma) {
  const FieldCheck& f = F();
  const float counts = step > 1 ? 0.87f * step : 0.0f;  // half a count on each axis
  const float heading = s_horizontal() * std::tan(kHeadingAllowed / kRadToDeg);
  return 5.0f * sigma / std::sqrt(static_cast<float>(n)) + kWholeCounts + counts +
         std::fmax(kStrengthSlack * f.r, heading);
}

// The angle-to-gravity tolerance beside noise (degrees).
float s_tolDip(float noiseDeg) {
  const FieldCheck& f = F();
  const float dip = f.dipKnown ? f.dipRef : (f.earthKnown ? f.earthDip : -1.0f);
  float allowed = 3.0f;
  if (dip >= 0.0f) {
    const float t = std::fabs(std::tan((dip - 90.0f) / kRadToDeg));
    allowed = t > 0.0f ? kHeadingAllowed / t : kDipCeiling;
  }
  return std::fmin(std::fmax(allowed, kDipFloor), kDipCeiling) + noiseDeg;
}

void s_forgetDirections() { F().dirs = 0; }

void s_dropOldest() {
  FieldCheck& f = F();
  for (int32_t i = 1; i < f.dirs; ++i) {
    std::memcpy(f.dir[i - 1], f.dir[i], sizeof f.dir[0]);
    std::memcpy(f.dirUp[i - 1], f.dirUp[i], sizeof f.dirUp[0]);
    f.dirDip[i - 1] = f.dirDip[i];
  }
  if (f.dirs > 0) --f.dirs;
}

void s_learnEarth() {
  FieldCheck& f = F();
  if (!f.trusted || !f.dipKnown) return;
  f.earthKnown = 1;
  f.earthR = f.r;
  f.earthDip = f.dipRef;
}

// The live field no longer fits the record.
void s_mismatch(const char* why, float got, float want) {
  FieldCheck& f = F();
  if (!f.mismatch)
    DaemonLog(ANDROID_LOG_ERROR, "Field does not fit the calibration (%s %d, expected %d).", why,
              static_cast<int>(std::lround(got)), static_cast<int>(std::lround(want)));
  if (f.trusted) f.wasTrusted = 1;
  // An angle to gravity that changed may be an acceleration beside gravity:
  // the field's strength says nothing of it.
  f.angleCause = std::strncmp(why, "angle", 5) == 0;
  f.mismatch = 1;
  f.trusted = 0;
  f.fitRun = 0;
  f.fitDips = 0;
  s_forgetDirections();
  if (!f.restarted) {
    f.restarted = 1;
    DaemonLog(ANDROID_LOG_ERROR, "[START_CL3D]");
    OrvControlCl3(ORV_CTRL_START);
  }
}

void s_trust() {
  FieldCheck& f = F();
  f.trusted = 1;
  f.mismatch = 0;
  f.needsEarth = 0;
  f.fitRun = 0;
  f.fitDips = 0;
  s_forgetDirections();
  s_learnEarth();
  DaemonLog(ANDROID_LOG_ERROR, "Field fits the calibration.");
}

// Three windows in directions apart fit the record's strength (and the
// reference angle, checked as they came): enough for a record that was
// trusted, for one fitted after a mismatch whose radius is the Earth's field
// as seen before, and for a record read when all three show the same angle
// to gravity from ups apart (after five minutes, for one fitted after a
// mismatch too: the phone may have travelled).
void s_verify(float tolDip, float tolF) {
  FieldCheck& f = F();
  int32_t dips = 0;
  float lo = 0.0f, hi = 0.0f, sum = 0.0f, ups = 0.0f;
  for (int32_t i = 0; i < f.dirs; ++i) {
    if (f.dirDip[i] < 0.0f) continue;
    lo = dips ? std::fmin(lo, f.dirDip[i]) : f.dirDip[i];
    hi = dips ? std::fmax(hi, f.dirDip[i]) : f.dirDip[i];
    sum += f.dirDip[i];
    for (int32_t j = 0; j < i; ++j)
      if (f.dirDip[j] >= 0.0f) ups = std::fmax(ups, FieldCheckAngle(f.dirUp[i], f.dirUp[j]));
    ++dips;
  }
  if (dips >= 2 && hi - lo > tolDip) {
    if (!f.wasTrusted && !f.needsEarth) s_mismatch("angle to gravity spread", hi - lo, tolDip);
    s_forgetDirections();
    return;
  }
  // Directions close together see a centre error alike: a record not yet
  // trusted needs two of them kWideApart apart.
  float wide = 0.0f;
  for (int32_t i = 0; i < f.dirs; ++i)
    for (int32_t j = 0; j < i; ++j) wide = std::fmax(wide, FieldCheckAngle(f.dir[i], f.dir[j]));
  if (!f.wasTrusted && wide < kWideApart) {
    s_dropOldest();
    return;
  }
  const bool own = dips == FIELD_DIRECTIONS && ups >= kUpsApart;
  const bool earth = f.needsEarth && f.earthKnown && std::fabs(f.r - f.earthR) <= tolF &&
                     (dips == 0 || std::fmax(hi - f.earthDip, f.earthDip - lo) <= tolDip);
  const bool patient = f.needsEarth && own && f.since >= kEarthPatience;
  if (!f.wasTrusted && !earth && !patient && !(own && !f.needsEarth)) {
    // Directions still without their angle wait for a still window.
    if (dips < FIELD_DIRECTIONS && (!f.needsEarth || f.since >= kEarthPatience || !f.earthKnown)) return;
    s_forgetDirections();
    return;
  }
  if (!f.dipKnown && dips > 0) {
    f.dipRef = sum / dips;
    f.dipKnown = 1;
  }
  s_trust();
}

// A window that fits the record's strength while the record is not trusted.
void s_evidence(const float dir[3], const float up[3], float dip, float tolDip, float tolF) {
  FieldCheck& f = F();
  // The angle the record had when it was trusted.
  if (dip >= 0.0f && f.wasTrusted && f.dipKnown && std::fabs(dip - f.dipRef) > tolDip) {
    f.fitRun = 0;
    f.fitDips = 0;
    return;
  }
  ++f.fitRun;
  if (dip >= 0.0f) ++f.fitDips;
  if (f.mismatch && f.wasTrusted && f.fitRun >= kClearWindows && f.fitDips >= kClearDips) {
    s_trust();
    return;
  }
  // A record read, or one whose angle to gravity changed, learns nothing
  // from a window without the angle.
  if (dip < 0.0f && (f.angleCause || (!f.wasTrusted && !f.needsEarth))) return;
  // A direction seen already: a still window's angle replaces a moving one's
  // lack of it (the move into a pose comes first).
  int32_t slot = f.dirs;
  for (int32_t i = 0; i < f.dirs; ++i) {
    const float a = FieldCheckAngle(f.dir[i], dir);
    if (a >= 0.0f && a < kDirectionApart) {
      if (dip < 0.0f || f.dirDip[i] >= 0.0f) return;
      slot = i;
      break;
    }
  }
  // A new direction while three wait for their angles: the oldest goes.
  if (slot == FIELD_DIRECTIONS) {
    s_dropOldest();
    slot = f.dirs;
  }
  std::memcpy(f.dir[slot], dir, sizeof f.dir[0]);
  std::memcpy(f.dirUp[slot], up, sizeof f.dirUp[0]);
  f.dirDip[slot] = dip;
  if (slot == f.dirs) ++f.dirs;
  if (f.dirs == FIELD_DIRECTIONS) s_verify(tolDip, tolF);
}

// The statistics of the last n samples.
struct Window {
  float meanW[3] = {0, 0, 0}, meanA[3] = {0, 0, 0}, meanF = 0.0f;
  float devW = 0.0f, devA = 0.0f;  // largest distance from the mean
  const float* newest = nullptr;
};

Window s_window(int32_t n) {
  const FieldCheck& f = F();
  Window s;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (f.next - 1 - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    for (int c = 0; c < 3; ++c) {
      s.meanW[c] += f.w[i][c] / n;
      s.meanA[c] += f.a[i][c] / n;
    }
    s.meanF += s_norm(f.w[i]) / n;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (f.next - 1 - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    float dw[3], da[3];
    for (int c = 0; c < 3; ++c) {
      dw[c] = f.w[i][c] - s.meanW[c];
      da[c] = f.a[i][c] - s.meanA[c];
    }
    s.devW = std::fmax(s.devW, s_norm(dw));
    s.devA = std::fmax(s.devA, s_norm(da));
  }
  s.newest = f.w[(f.next - 1 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX];
  return s;
}

// The noise variance per axis of the last n samples of a ring (the field's
// or the accelerometer's), from the median of their successive differences
// (a step into a pose among them, or a sample of the move, does not count).
float s_robustVar(const float (*v)[3], int32_t n) {
  const FieldCheck& f = F();
  float d[3 * (FIELD_WINDOW_MAX - 1)];
  int32_t m = 0;
  for (int32_t k = 1; k < n; ++k) {
    const int32_t i = (f.next - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    const int32_t j = (i - 1 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    for (int c = 0; c < 3; ++c) d[m++] = std::fabs(v[i][c] - v[j][c]);
  }
  std::nth_element(d, d + m / 2, d + m);
  // The median of |x - y| for two samples of noise sigma is 0.954 sigma.
  const float sigma = d[m / 2] / 0.954f;
  return sigma * sigma;
}

// While the device lies still: the accelerometer's own 1 g and the noise.
void s_learnAtRest(int32_t n, float aMag) {
  FieldCheck& f = F();
  f.accScale = f.accScaleKnown ? f.accScale + (aMag - f.accScale) / 8.0f : aMag;
  f.accScaleKnown = 1;
  if (f.magSame != 0) return;  // a repeated word is no measure of the noise
  const float var = s_robustVar(f.w, n);
  f.noiseVar = f.noiseKnown ? f.noiseVar + (var - f.noiseVar) / 8.0f : var;
  f.noiseKnown = 1;
}

// A trusted record against a window: strength, the newest sample's angle to
// the steady accelerometer, the window's angle to gravity (sigma: the noise
// per axis).
void s_judgeTrusted(const Window& s, bool fits, bool steadyAcc, float dip, float tolDip, float sigma) {
  FieldCheck& f = F();
  if (!fits) {
    s_mismatch("strength", s.meanF, f.r);
    return;
  }
  // A magnet brought near a still device turns the heading within a sample
  // or two: while the accelerometer's words hold steady the newest sample is
  // judged at once.
  if (steadyAcc && f.dipKnown) {
    const float now = FieldCheckAngle(s.newest, s.meanA);
    const float tolNow = s_tolDip(5.0f * sigma / f.r * kRadToDeg);
    if (now >= 0.0f && std::fabs(now - f.dipRef) > tolNow) {
      s_mismatch("angle to gravity", now, f.dipRef);
      return;
    }
  }
  if (dip < 0.0f) return;
  if (!f.dipKnown) {
    f.dipRef = dip;
    f.dipKnown = 1;
    s_learnEarth();
  } else if (std::fabs(dip - f.dipRef) > tolDip) {
    s_mismatch("angle to gravity", dip, f.dipRef);
  }
}

// Judges the last n samples.
void s_judge(int32_t n) {
  FieldCheck& f = F();
  const Window s = s_window(n);
  const float aMag = s_norm(s.meanA);
  const int32_t step = FieldCheckStep();
  const float sigma = s_sigma(step);
  // The accelerometer's words steady over the second (3% of their size):
  // the device neither accelerates nor tilts. With the field steady too the
  // device lies still.
  const bool steadyAcc = aMag > 0.0f && s.devA <= kAccSteady * aMag;
  const bool steadyField = s.devW <= 4.0f * sigma + 3.0f + static_cast<float>(step);
  if (steadyAcc && steadyField) s_learnAtRest(n, aMag);
  if (!f.real) return;
  const float sigmaNow = s_sigma(step);  // with what this window taught of the noise
  // The window's up is sure while the field holds steady (the device does
  // not turn), the accelerometer's mean is sure to kAttitudeSure and at its
  // own 1 g (no steady acceleration beside gravity).
  const float scale = f.accScaleKnown ? f.accScale : aMag;
  // The noise of the mean up (the shaking of a walk or a road), not its
  // change: a steady acceleration that begins inside the window is judged.
  const float sureDeg = aMag > 0.0f ? std::sqrt(3.0f * s_robustVar(f.a, n) / n) / aMag * kRadToDeg : 180.0f;
  const bool attitude = steadyField && aMag > 0.0f && std::fabs(aMag - scale) <= kAccSteady * scale &&
                        sureDeg <= kAttitudeSure;
  const float dip = attitude ? FieldCheckAngle(s.meanW, s.meanA) : -1.0f;
  const float meanNoise = sigma / std::sqrt(static_cast<float>(n));
  const float tolF = s_tolStrength(n, step, sigmaNow);
  const bool fits = std::fabs(s.meanF - f.r) <= tolF;
  const float tolDip = s_tolDip(5.0f * meanNoise / f.r * kRadToDeg + 3.0f * sureDeg);
  if (f.trusted) {
    s_judgeTrusted(s, fits, steadyAcc, dip, tolDip, sigmaNow);
    return;
  }
  if (!fits) {
    s_mismatch("strength", s.meanF, f.r);
    return;
  }
  const float m = s_norm(s.newest);
  if (m <= 0.0f || aMag <= 0.0f) return;
  const float dir[3] = {s.newest[0] / m, s.newest[1] / m, s.newest[2] / m};
  const float up[3] = {s.meanA[0] / aMag, s.meanA[1] / aMag, s.meanA[2] / aMag};
  s_evidence(dir, up, dip, tolDip, tolF);
}

// The heading is the direction of the field's horizontal part: a sphere
// that misses the points by its spread can turn it by about the spread over
// that part. Once the field's angle to gravity is known, a record whose
// spread could turn the heading by more than kHeadingSpread degrees grades
// below 3 (soft iron that a sphere cannot fit; a field nearly vertical).
bool s_spreadAllowsThree() {
  const FieldCheck& f = F();
  if (!f.dipKnown) return true;
  return f.spread <= std::tan(kHeadingSpread / kRadToDeg) * s_horizontal();
}

}  // namespace

// Angle between two vectors, degrees; -1 when one is zero.
float FieldCheckAngle(const float a[3], const float b[3]) {
  const float na = s_norm(a), nb = s_norm(b);
  if (na <= 0.0f || nb <= 0.0f) return -1.0f;
  float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return std::acos(c) * kRadToDeg;
}

void FieldCheckRecord(int32_t reason, const OrvCalibInfo* clb) {
  FieldCheck& f = F();
  // A computed record comes from the live field's samples all around; but
  // one fitted while the field did not fit the record before (or before
  // that one earned trust) may have been fitted around a magnet lying near,
  // which turns with the device as the Earth's field does.
  const bool computed = reason != ORV_CLB_REASON_EXTERNAL;
  const bool doubt = computed && f.earthKnown && (f.mismatch || (f.needsEarth && !f.trusted));
  f.real = clb->lvl >= 1 && clb->lvl <= 3 && clb->r3d > 0;
  f.r = static_cast<float>(clb->r3d);
  f.spread = static_cast<float>(clb->sgm) / 100.0f;
  f.trusted = computed && !doubt;
  f.needsEarth = doubt;
  f.mismatch = 0;
  f.restarted = 0;
  f.wasTrusted = 0;
  f.fitRun = 0;
  f.fitDips = 0;
  f.since = 0;
  f.dipKnown = 0;
  s_forgetDirections();
  // Samples calibrated with the record before (this cycle's too: the library
  // reports the field before the record it computes from it) are no judge of
  // this one.
  f.count = 0;
  f.fresh = 0;
}

void FieldCheckOutOfRange(int32_t magnitude) {
  const FieldCheck& f = F();
  if (f.real) s_mismatch("out of range", static_cast<float>(magnitude), f.r);
}

int FieldCheckTakesMagWord(const int32_t m[3]) { return m[0] != 0 || m[1] != 0 || m[2] != 0; }

void FieldCheckCycle(int accValid, const int32_t accRaw[3], int magValid, const int32_t mag[3]) {
  FieldCheck& f = F();
  ++f.since;
  const bool sample = magValid && FieldCheckTakesMagWord(mag);
  const bool fresh = f.fresh != 0;
  f.fresh = 0;
  FieldCheckWords(accValid, accRaw, magValid, mag, fresh);
  if (!accValid || !fresh || !sample) return;
  const float word[3] = {static_cast<float>(accRaw[0]), static_cast<float>(accRaw[1]),
                         static_cast<float>(accRaw[2])};
  std::memcpy(f.w[f.next], f.field, sizeof f.w[0]);
  std::memcpy(f.a[f.next], word, sizeof f.a[0]);
  f.next = (f.next + 1) % FIELD_WINDOW_MAX;
  if (f.count < FIELD_WINDOW_MAX) ++f.count;
  if (f.count >= FIELD_WINDOW) s_judge(FIELD_WINDOW);
}

int32_t FieldCheckAccuracy(int32_t levelAccuracy) {
  const FieldCheck& f = F();
  int32_t cap = 3;
  if (f.mismatch || FieldCheckWordsBad()) cap = 0;
  else if (!f.trusted || !s_spreadAllowsThree()) cap = 2;
  return levelAccuracy < cap ? levelAccuracy : cap;
}

// The library's calibrated field of this cycle (nT), in counts.
void FieldCheckTakeField(const int32_t nt[3]) {
  FieldCheck& f = F();
  for (int c = 0; c < 3; ++c) f.field[c] = static_cast<float>(nt[c]) * kCountsPerNt;
  f.fresh = 1;
}
