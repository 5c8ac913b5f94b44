// The sensors' words against each other: all-zero magnetometer words, a
// word repeated exactly for longer than the sensor's noise allows or while
// the other sensor shows a tilt (a stuck sensor), and the wait after either
// until the library's averages hold no sample from before.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kSecondCycles = FIELD_WINDOW + 1;  // cycles in more than a second
constexpr float kNoisyCounts = 0.8f;     // noise, in counts, of a sensor that never repeats a word
constexpr int32_t kSettled = 100;        // 1/100 degree: the heading moves less over a window
constexpr float kTiltMoved = 5.0f;       // degrees: the accelerometer shows a tilt
constexpr float kDipMoved = 8.0f;        // degrees: the field shows a tilt

FieldCheck& F() { return g_daemon.field; }

}  // namespace

// The magnetometer's count size: the smallest change of a word lately, when
// most of the last changes (16 at least) are whole multiples of it (a
// coarse sensor's are; moves between still poses, without noise, are not).
int32_t FieldCheckStep(void) {
  int32_t s = 0, changes = 0, whole = 0;
  for (const int32_t v : F().stepSeen)
    if (v > 0 && (s == 0 || v < s)) s = v;
  if (s <= 1) return 1;
  for (const int32_t v : F().stepSeen) {
    if (v <= 0) continue;
    ++changes;
    const int32_t off = v % s;
    whole += std::min(off, s - off) <= std::max(1, s / 10);
  }
  return changes >= FIELD_STEP_CYCLES / 4 && 4 * whole >= 3 * changes ? s : 1;
}

namespace {

bool s_same3(const int32_t a[3], const int32_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// After zero or stuck words the library's field average still holds samples
// from before: that many fresh ones first, then the azimuth's mean settles
// (it restarts on a jump and takes the last azimuth again while it moves).
void s_startRecovery() {
  FieldCheck& f = F();
  const int32_t len = g_daemon.orvapi_prm.dr3MagAvLen;
  f.recover = len > 0 ? len : 0;
  f.settling = 1;
  f.settleRun = 0;
  f.settleAz = g_daemon.azimuth;
}

// One cycle of the recovery with a fresh sample.
void s_recover() {
  FieldCheck& f = F();
  if (f.recover > 0) {
    --f.recover;
    f.settleAz = g_daemon.azimuth;
    return;
  }
  int32_t d = (g_daemon.azimuth - f.settleAz) % 36000;
  if (d < 0) d += 36000;
  if (d > 18000) d = 36000 - d;
  if (d > kSettled) {
    f.settleAz = g_daemon.azimuth;
    f.settleRun = 0;
  } else if (++f.settleRun >= FIELD_WINDOW) {
    f.settling = 0;
  }
}

// Cycles a word may repeat exactly before the sensor's measured noise makes
// that less likely than one in a million; 0 when its noise is below most of
// a count (such a sensor, a coarse one, repeats its words while the device
// lies still).
int32_t s_repeatLimit() {
  const FieldCheck& f = F();
  if (!f.noiseKnown) return 0;
  const float sq = std::sqrt(f.noiseVar) / static_cast<float>(FieldCheckStep());
  if (sq < kNoisyCounts) return 0;
  // The chance that two samples' difference rounds to 0 on one axis.
  const float same = std::fmin(1.0f, 0.28f / sq);
  const float p = same * same * same;
  const int32_t n = static_cast<int32_t>(std::ceil(std::log(1e-6f) / std::log(p)));
  return n > 2 ? n : 2;
}

void s_noteStep(const int32_t m[3]) {
  FieldCheck& f = F();
  int32_t least = 0;
  for (int c = 0; c < 3; ++c) {
    const int64_t d = std::llabs(static_cast<int64_t>(m[c]) - f.lastMag[c]);
    if (d > 0 && d < INT32_MAX && (least == 0 || d < least)) least = static_cast<int32_t>(d);
  }
  f.stepSeen[f.stepNext] = least;
  f.stepNext = (f.stepNext + 1) % FIELD_STEP_CYCLES;
}

// m: a magnetometer word that is a sample; up: the accelerometer's word of
// this cycle (not its average, which goes on moving for a while after the
// device stopped).
void s_trackMagWord(const int32_t m[3], const float up[3]) {
  FieldCheck& f = F();
  if (f.haveMag && s_same3(m, f.lastMag)) {
    ++f.magSame;
  } else {
    if (f.haveMag) s_noteStep(m);
    if (f.magStuck) {
      DaemonLog(ANDROID_LOG_ERROR, "Magnetometer words change again.");
      s_startRecovery();
    }
    f.magSame = 0;
    f.magStuck = 0;
    std::memcpy(f.magStartUp, up, sizeof f.magStartUp);
  }
  std::memcpy(f.lastMag, m, sizeof f.lastMag);
  f.haveMag = 1;
  if (f.magStuck) return;
  const int32_t limit = s_repeatLimit();
  if (limit > 0 && f.magSame >= limit) {
    f.magStuck = 1;
    DaemonLog(ANDROID_LOG_ERROR, "Magnetometer word repeated longer than its noise allows: stuck.");
  } else if (f.magSame >= kSecondCycles && FieldCheckAngle(f.magStartUp, up) > kTiltMoved) {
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
    if (f.accStuck) {
      DaemonLog(ANDROID_LOG_ERROR, "Accelerometer words change again.");
      s_startRecovery();
    }
    f.accSame = 0;
    f.accStuck = 0;
    f.accStartKnown = 0;
  }
  std::memcpy(f.lastAcc, raw, sizeof f.lastAcc);
  f.haveAcc = 1;
  if (dip < 0.0f || f.trust == FIELD_NO_RECORD) return;
  if (!f.accStartKnown) {
    f.accStartDip = dip;
    f.accStartKnown = 1;
    return;
  }
  if (!f.accStuck && f.accSame >= kSecondCycles && std::fabs(dip - f.accStartDip) > kDipMoved) {
    f.accStuck = 1;
    DaemonLog(ANDROID_LOG_ERROR, "Accelerometer word repeated while the device tilts: stuck.");
  }
}

}  // namespace

void FieldCheckWords(int accValid, const int32_t accRaw[3], int magValid, const int32_t mag[3], int fresh) {
  FieldCheck& f = F();
  const bool sample = magValid && FieldCheckTakesMagWord(mag);
  if (magValid && !sample) {
    ++f.zeroRun;
  } else if (magValid) {
    if (f.zeroRun >= kSecondCycles) s_startRecovery();
    f.zeroRun = 0;
  }
  const float word[3] = {static_cast<float>(accRaw[0]), static_cast<float>(accRaw[1]),
                         static_cast<float>(accRaw[2])};
  if (sample && accValid) s_trackMagWord(mag, word);
  if (sample && fresh && f.settling && f.magSame == 0 && !f.magStuck) s_recover();
  if (!accValid) return;
  // The angle between the field and the accelerometer's word itself (not
  // its average, which lags): constant while that word stands for the
  // attitude.
  float dip = -1.0f;
  if (fresh && sample) dip = FieldCheckAngle(f.field, word);
  s_trackAccWord(accRaw, dip);
}

int FieldCheckWordsBad(void) {
  const FieldCheck& f = F();
  return f.magStuck || f.accStuck || f.zeroRun >= kSecondCycles || f.settling;
}
