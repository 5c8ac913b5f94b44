// Direction module DIR3D, the stillness hold: while the raw field only
// jitters and the attitude has settled, the reported azimuth stays frozen.
#include <string.h>

#include "compassd/orvdir.h"

namespace {

constexpr int32_t kNoHeld = 99999;
// Attitude change that counts as movement for the stillness hold: 0.5 degree,
// well above the jitter of the averaged accelerometer.
constexpr int32_t kAttMoveCd = 50;

void ReportHeld(OrvContext* ctx) {
  const int32_t v = ctx->dr3.hold.held != kNoHeld ? ctx->dr3.hold.held : ctx->staAzimuth;
  RaiseEvent(ctx, EORVEVT_D3_AZIMUTH, v, nullptr);
}

// Samples the azimuth mean takes to hold only azimuths computed after the
// last movement (the span rule may flush it sooner).
int32_t SettleSamples(const OrvContext* ctx) { return ctx->prm.dr3AziAve + 1; }

// Movement of the attitude for the stillness hold: 0.5 degree of pitch, roll
// or inclination, 1 degree of a fixed attitude's angles, or another mode.
bool AttitudeMoved(const int32_t a[6], const int32_t b[6]) {
  for (int i = 0; i < 3; ++i)
    if (AngleDistanceCd(a[i], b[i]) >= kAttMoveCd) return true;
  return a[3] != b[3] || a[4] != b[4] || a[5] != b[5];
}

// Mean of the stillness buffer's 8 oldest raw samples, rounded to counts.
Vec3 OldestMean(const Dr3HoldState& h) {
  int64_t s[3] = {0, 0, 0};
  for (int32_t i = 0; i < 8; ++i) {
    const Vec3& p = h.still[(h.stillIdx + i) % 32];
    s[0] += p.x;
    s[1] += p.y;
    s[2] += p.z;
  }
  int32_t m[3];
  for (int c = 0; c < 3; ++c) m[c] = static_cast<int32_t>((s[c] >= 0 ? s[c] + 4 : s[c] - 4) / 8);
  return Vec3{m[0], m[1], m[2]};
}

}  // namespace

void Dr3HoldStart(OrvContext* ctx) {
  Dr3HoldState& h = ctx->dr3.hold;
  memset(h.still, 0, sizeof(h.still));
  h.stillIdx = h.stillCount = 0;
  h.stillRef = Vec3{0, 0, 0};
  h.held = kNoHeld;
  Dr3CurrentAttitude(ctx, h.attRef);
  h.settle = 0;
  h.rest = 0;
}

void Dr3HoldTakeSample(OrvContext* ctx, const Vec3& p) {
  Dr3HoldState& h = ctx->dr3.hold;
  if (h.stillCount == 0) h.stillRef = p;
  h.still[h.stillIdx] = p;
  h.stillIdx = (h.stillIdx + 1) % 32;
  if (h.stillCount < 32) h.stillCount++;
  if (h.rest <= 32) h.rest++;
}

void Dr3HoldNoteAttitude(OrvContext* ctx, const int32_t att[6]) {
  Dr3HoldState& h = ctx->dr3.hold;
  if (AttitudeMoved(att, h.attRef)) {
    memcpy(h.attRef, att, sizeof h.attRef);
    h.settle = SettleSamples(ctx);
  }
}

void Dr3Output(OrvContext* ctx) {
  Dr3State& d = ctx->dr3;
  Dr3HoldState& h = d.hold;
  const int32_t v = StabiliserOutput(&d.stab);
  if (v >= 0) ctx->staAzimuth = v;
  if (ctx->prm.dr3SmtPeriod != 0) {
    if (d.resetFlag) ctx->rateAzimuth = ctx->staAzimuth;
    RateLimitStep(&d.rate, ctx->staAzimuth, &ctx->rateAzimuth);
    RaiseEvent(ctx, EORVEVT_D3_AZIMUTH, ctx->rateAzimuth, nullptr);
    return;
  }
  // The raw field of the last 32 samples tells a movement of the field; a
  // movement of the attitude (which settles some samples after the field)
  // keeps the output following the mean until the mean is made of azimuths
  // of the new pose only.
  const bool settling = h.settle > 0;
  if (settling) {
    h.settle--;
    // The movement that started the settling was seen on the way, up to a
    // threshold short of the attitude that the averages reach some samples
    // later. Halfway (the attitude's averages are shorter than half the
    // mean) and again at the end, the reference becomes the attitude
    // reached. Otherwise the noise about it would cross the threshold from
    // the reference on the way at any time while the device lies still, and
    // start the settling over: a still heading moved by tenths of a degree
    // seconds after the move.
    if (h.settle == 0 || h.settle == SettleSamples(ctx) / 2) Dr3CurrentAttitude(ctx, h.attRef);
  }
  if (v < 0 || h.stillCount < 32) {
    ReportHeld(ctx);
    return;
  }
  // Stillness: hold the azimuth while the raw field only jitters. The field
  // moved when the newest raw sample lies 6 counts from the reference: the
  // mean of the buffer's 8 oldest samples, taken at a movement (so that the
  // movement is seen again while the buffer still spans that much) and
  // renewed while the output holds, until the buffer holds only samples
  // taken since the output last followed the azimuth; from then on it stays,
  // so that a slow drift adds up against it. A single sample as the
  // reference (one on the way into the pose, or off by its own noise) let the
  // noise of a later sample cross the threshold at any time while the device
  // lay still; the output then took the mean of that moment, which differs
  // from the one held by its noise and by the azimuths of the settling still
  // in it when the hold froze: a still heading moved by tenths of a degree
  // many seconds after the move.
  const Vec3& n = h.still[(h.stillIdx + 31) % 32];
  if (VecDistance(&n, &h.stillRef) >= 6) {
    h.stillRef = OldestMean(h);
    h.rest = 0;
    h.held = v;
    ReportHeld(ctx);
    return;
  }
  int32_t dist[32];
  int64_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    dist[i] = VecDistance(&n, &h.still[i]);
    sum += dist[i];
  }
  const int64_t m = sum / 32;
  // Each square is below 2^62; their sum saturates, so that samples of
  // words far beyond the sensor's range count as the movement they seem.
  int64_t dev = 0;
  for (int i = 0; i < 32; ++i) {
    const int64_t sq = (dist[i] - m) * (dist[i] - m);
    dev = sq > INT64_MAX - dev ? INT64_MAX : dev + sq;
  }
  if (ISqrt64(dev / 31) >= 4 || settling) {
    h.held = v;
    h.rest = 0;
  } else if (h.rest <= 32) {
    h.stillRef = OldestMean(h);
  }
  ReportHeld(ctx);
}

