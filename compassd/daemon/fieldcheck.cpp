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
// - How far the record is trusted, and what earns or takes that trust, is
//   fieldtrust.cpp's: this file judges each window and hands it over.
// - An up that moves while the field holds still is an acceleration
//   beginning: no heading until a window's up is the same all through.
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
constexpr float kAccSteady = 0.03f;      // of the accelerometer's 1 g
constexpr float kSlowTurn = 3.0f;        // degrees: the most a slow turn's field strays from its mean in a window
constexpr float kAttitudeSure = 2.0f;    // degrees: the most a window's mean up may be unsure
constexpr float kRadToDeg = 57.29578f;
constexpr float kSqrt2 = 1.4142136f;
constexpr float kAccNominal = 9800.0f;   // the accelerometer driver's 1 g
constexpr float kHeadingSpread = 5.0f;   // degrees a record's spread may turn the heading at accuracy 3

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

// What the record's sphere misses its own points by beyond their noise
// (soft iron a sphere cannot fit), rms counts: the strength it sees varies by
// up to about twice that from attitude to attitude.
float s_misfit() {
  const FieldCheck& f = F();
  const float noise = f.noiseKnown ? f.noiseVar : 0.0f;
  return std::sqrt(std::fmax(f.spread * f.spread - noise, 0.0f));
}

// The strength tolerance of a window of n samples, with the count size, the
// noise per axis and the record's own misfit.
float s_tolStrength(int32_t n, int32_t step, float sigma) {
  const FieldCheck& f = F();
  const float counts = step > 1 ? 0.87f * step : 0.0f;  // half a count on each axis
  const float heading = s_horizontal() * std::tan(kHeadingAllowed / kRadToDeg);
  return 5.0f * sigma / std::sqrt(static_cast<float>(n)) + kWholeCounts + counts +
         std::fmax(kStrengthSlack * f.r, heading) + 2.0f * s_misfit();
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

// The statistics of the last n samples.
struct Window {
  float meanW[3] = {0, 0, 0}, meanA[3] = {0, 0, 0}, meanF = 0.0f;
  float devW = 0.0f, devA = 0.0f;  // largest distance from the mean
  float trendW = 0.0f;             // the field's mean over the newer half against the older
  float trendA = 0.0f;             // the same of the accelerometer's words
  const float* newest = nullptr;
  const float* newestA = nullptr;  // the accelerometer's word of the newest sample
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
  float half[3] = {0, 0, 0}, halfA[3] = {0, 0, 0};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (f.next - 1 - k + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
    for (int c = 0; c < 3; ++c) {
      half[c] += (k < n / 2 ? f.w[i][c] : -f.w[i][c]) / (n / 2);
      halfA[c] += (k < n / 2 ? f.a[i][c] : -f.a[i][c]) / (n / 2);
    }
  }
  s.trendW = s_norm(half);
  s.trendA = s_norm(halfA);
  s.newest = f.w[(f.next - 1 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX];
  s.newestA = f.a[(f.next - 1 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX];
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
// Returns whether the record stays trusted.
bool s_judgeTrusted(const Window& s, bool fits, bool newestAtG, float dip, float tolDip, float sigma,
                    float accSampleDeg, bool stillBefore, bool upEven) {
  FieldCheck& f = F();
  if (!fits) {
    FieldTrustMismatch(FIELD_CAUSE_STRENGTH, s.meanF, f.r);
    return false;
  }
  // A magnet brought near a still device turns the heading within a sample
  // or two: while the accelerometer's words hold steady the newest sample is
  // judged at once.
  // (against the newest up: the window's mean up lags a slow turn), as long
  // as that up is sure (a jolt is not judged; the noise is in the
  // tolerance) and the device did not turn before it (a turn with a steady
  // acceleration beside gravity, a car's curve, is no magnet).
  if (newestAtG && f.dipKnown && stillBefore) {
    const float now = FieldCheckAngle(s.newest, s.newestA);
    const float tolNow = s_tolDip(5.0f * sigma / f.r * kRadToDeg + 5.0f * accSampleDeg);
    if (now >= 0.0f && std::fabs(now - f.dipRef) > tolNow) {
      FieldTrustMismatch(FIELD_CAUSE_ANGLE, now, f.dipRef);
      return false;
    }
  }
  if (dip < 0.0f) return true;
  if (upEven) f.upDoubt = 0;  // the window's up, the same all through, is judged here
  if (!f.dipKnown) {
    FieldTrustLearnDip(dip, tolDip);
  } else if (std::fabs(dip - f.dipRef) > tolDip) {
    // The field of the window that showed it: should only up have turned
    // (an acceleration), the field seen there again later says so. What the
    // record's own misfit (soft iron) may turn the angle by in one attitude
    // against another asks no turn of the up.
    const float aMag = s_norm(s.meanA);
    const float up[3] = {s.meanA[0] / aMag, s.meanA[1] / aMag, s.meanA[2] / aMag};
    const float tilt = std::fabs(dip - f.dipRef) - 2.0f * s_misfit() / f.r * kRadToDeg;
    FieldTrustAnchor(s.meanW, s_sigma(FieldCheckStep()) * s_sigma(FieldCheckStep()) / FIELD_WINDOW, up,
                     std::fmax(tilt, 0.0f));
    FieldTrustMismatch(FIELD_CAUSE_ANGLE, dip, f.dipRef);
    return false;
  }
  return true;
}

// What judging a window found, for the evidence it hands over.
struct Judged {
  bool steadyField, fits;
  float aMag, sigma, dip, dipSd, tolF, tolDip;
  int32_t n, step;
};

// The evidence of a window, handed to the trust in the record: the mean of
// a still one, the newest sample of one that moves; a slow turn (the field
// within kSlowTurn of its mean) still averages its strength over the
// window, along the mean's direction.
void s_handOver(const Window& s, const Judged& j) {
  const FieldCheck& f = F();
  FieldEvidence ev;
  const bool averaged = j.steadyField || s.devW <= std::sin(kSlowTurn / kRadToDeg) * f.r;
  const float* w = averaged ? s.meanW : s.newest;
  const float m = s_norm(w);
  if (j.aMag <= 0.0f || m <= 0.0f) return;
  const float* poseA = averaged ? s.meanA : s.newestA;
  const float poseMag = s_norm(poseA);
  if (poseMag <= 0.0f) return;
  for (int c = 0; c < 3; ++c) {
    ev.field[c] = averaged ? w[c] / m * s.meanF : w[c];
    ev.up[c] = s.meanA[c] / j.aMag;
    ev.poseUp[c] = poseA[c] / poseMag;
  }
  ev.var = averaged ? j.sigma * j.sigma / static_cast<float>(j.n) : j.sigma * j.sigma;
  ev.dipVar = j.dip >= 0.0f ? j.dipSd * j.dipSd : 0.0f;
  ev.dip = j.dip;
  // Moving, the newest field against the newest up (at the accelerometer's
  // 1 g): an angle to gravity that may be off by what the move accelerates.
  const float g = f.accScaleKnown ? f.accScale : kAccNominal;  // before any rest: the driver's 1 g
  const bool newestG = std::fabs(s_norm(s.newestA) - g) <= kAccSteady * g;
  ev.moveDip = j.dip < 0.0f && newestG ? FieldCheckAngle(s.newest, s.newestA) : -1.0f;
  ev.steady = j.steadyField;
  ev.tolF = j.tolF;
  ev.tolDip = j.tolDip;
  // A moving window's strength is that of its newest sample.
  ev.fits = averaged ? j.fits : std::fabs(s_norm(s.newest) - f.r) <= s_tolStrength(1, j.step, j.sigma);
  if (f.trust != FIELD_TRUSTED && !j.fits) ev.fits = 0;
  FieldTrustWindow(&ev);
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
  // A slow turn whose field stays within that of the noise still shows as a
  // trend between the window's halves (noise: sigma sqrt(4/n) per axis).
  const bool steadyField = s.devW <= 4.0f * sigma + 3.0f + static_cast<float>(step) &&
                           s.trendW <= 4.0f * sigma * std::sqrt(4.0f / static_cast<float>(n)) + static_cast<float>(step);
  if (steadyAcc && steadyField) s_learnAtRest(n, aMag);
  const bool wasSteady = f.wasSteady != 0;
  f.wasSteady = steadyField;
  if (f.trust == FIELD_NO_RECORD) return;
  const float sigmaNow = s_sigma(step);  // with what this window taught of the noise
  // The window's up is sure while the field holds steady (the device does
  // not turn), the accelerometer's mean is sure to kAttitudeSure and at its
  // own 1 g (no steady acceleration beside gravity).
  const float scale = f.accScaleKnown ? f.accScale : aMag;
  // The noise of the mean up (the shaking of a walk or a road), not its
  // change: a steady acceleration that begins inside the window is judged.
  const float accVar = s_robustVar(f.a, n);
  const float sureDeg = aMag > 0.0f ? std::sqrt(3.0f * accVar / n) / aMag * kRadToDeg : 180.0f;
  const float accSampleDeg = aMag > 0.0f ? std::sqrt(accVar) / aMag * kRadToDeg : 180.0f;
  // The newest up is sure when it is at the accelerometer's own 1 g and the
  // sample before agrees with it (no jolt).
  const float* prevA = f.a[(f.next - 2 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX];
  const float jolt[3] = {s.newestA[0] - prevA[0], s.newestA[1] - prevA[1], s.newestA[2] - prevA[2]};
  const bool newestAtG = std::fabs(s_norm(s.newestA) - scale) <= kAccSteady * scale &&
                         s_norm(jolt) <= kAccSteady * scale;
  const bool attitude = steadyField && aMag > 0.0f && std::fabs(aMag - scale) <= kAccSteady * scale &&
                        sureDeg <= kAttitudeSure;
  const float dip = attitude ? FieldCheckAngle(s.meanW, s.meanA) : -1.0f;
  const float meanNoise = sigma / std::sqrt(static_cast<float>(n));
  const float tolF = s_tolStrength(n, step, sigmaNow);
  const bool fits = std::fabs(s.meanF - f.r) <= tolF;
  const float tolDip = s_tolDip(5.0f * meanNoise / f.r * kRadToDeg + 3.0f * sureDeg);
  // An up that moves while the field holds still (over the last three
  // samples) is an acceleration beside gravity beginning, a car's start or
  // stop: the heading it turns is not right until a window's angle to
  // gravity shows that up sure again.
  const int32_t k2 = (f.next - 3 + FIELD_WINDOW_MAX) % FIELD_WINDOW_MAX;
  const float dw[3] = {s.newest[0] - f.w[k2][0], s.newest[1] - f.w[k2][1], s.newest[2] - f.w[k2][2]};
  const float da[3] = {s.newestA[0] - f.a[k2][0], s.newestA[1] - f.a[k2][1], s.newestA[2] - f.a[k2][2]};
  const bool fieldHeld = s_norm(dw) <= 3.0f * kSqrt2 * sigmaNow + static_cast<float>(step);
  const bool upMoved = s_norm(da) > std::fmax(kAccSteady * scale, 3.0f * kSqrt2 * std::sqrt(accVar));
  if (f.trust == FIELD_TRUSTED && fieldHeld && upMoved) f.upDoubt = 1;
  // No step of the up inside the window (its halves agree within the
  // shaking's noise).
  const bool upEven = s.trendA <= std::fmax(kAccSteady * scale, 4.0f * std::sqrt(accVar * 4.0f / static_cast<float>(n)));
  if (f.trust == FIELD_TRUSTED &&
      !s_judgeTrusted(s, fits, newestAtG, dip, tolDip, sigmaNow, accSampleDeg, wasSteady, upEven))
    return;
  const Judged j = {steadyField, fits, aMag, sigmaNow, dip, (meanNoise / f.r * kRadToDeg + sureDeg + kDipFloor) / kRadToDeg,
                    tolF, tolDip, n, step};
  s_handOver(s, j);
}

// The heading is the direction of the field's horizontal part: an
// ellipsoid that a sphere misses by an rms of s across the points turns the
// field sideways by up to about twice s (its peak against its rms), and so
// the heading by that over the horizontal part. The samples' own noise is in
// the spread too and turns nothing once averaged. Once the field's angle to
// gravity is known, a record whose misfit could turn the heading by more
// than kHeadingSpread degrees grades below 3 (soft iron that a sphere cannot
// fit; a field nearly vertical).
bool s_spreadAllowsThree() {
  const FieldCheck& f = F();
  if (!f.dipKnown) return true;
  return 2.0f * s_misfit() <= std::tan(kHeadingSpread / kRadToDeg) * s_horizontal();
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
  FieldTrustRecord(reason, clb);
  // Samples calibrated with the record before (this cycle's too: the library
  // reports the field before the record it computes from it) are no judge of
  // this one.
  f.count = 0;
  f.fresh = 0;
}

void FieldCheckOutOfRange(int32_t magnitude) {
  FieldTrustMismatch(FIELD_CAUSE_RANGE, static_cast<float>(magnitude), F().r);
}

float FieldCheckHorizontal(void) { return s_horizontal(); }

float FieldCheckMisfit(void) { return s_misfit(); }

int FieldCheckTakesMagWord(const int32_t m[3]) { return m[0] != 0 || m[1] != 0 || m[2] != 0; }

void FieldCheckCycle(int accValid, const int32_t accRaw[3], int magValid, const int32_t mag[3]) {
  FieldCheck& f = F();
  ++f.since;
  ++f.clock;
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
  if (f.trust == FIELD_MISMATCH || FieldCheckWordsBad() || (f.trust == FIELD_TRUSTED && f.upDoubt)) cap = 0;
  else if (f.trust != FIELD_TRUSTED || !s_spreadAllowsThree()) cap = 2;
  return levelAccuracy < cap ? levelAccuracy : cap;
}

// The library's calibrated field of this cycle (nT), in counts.
void FieldCheckTakeField(const int32_t nt[3]) {
  FieldCheck& f = F();
  for (int c = 0; c < 3; ++c) f.field[c] = static_cast<float>(nt[c]) * kCountsPerNt;
  f.fresh = 1;
}
