// Direction module DIR3D: tilt-compensated azimuth from the calibrated field
// and attitude (pitch, roll, inclination) from the accelerometer, 1/100
// degree; free attitude with face-down handling, or one of seven fixed
// attitudes chosen by angle windows.
#include <string.h>

#include "compassd/orvctx.h"

namespace {

constexpr int32_t kKey = ORV_MODULE_DIR3D;
constexpr int32_t kNoAzimuth = -999;
constexpr int32_t kNoHeld = 99999;
// Attitude change that counts as movement for the stillness hold: 0.5 degree,
// well above the jitter of the averaged accelerometer.
constexpr int32_t kAttMoveCd = 50;

void RaiseAttitude(OrvContext* ctx) { RaiseEvent(ctx, EORVEVT_D3_ATTITUDE, ctx->dr3.mode, ctx->att); }

// (v - snapshot centre) times the current gains, 1/1000.
Vec3 Calibrated(const OrvContext* ctx, const Vec3& v) {
  return VecCalibrate(v, ctx->dr3.snapCentre, ctx->calib.ax, ctx->calib.ay, ctx->calib.az);
}

int32_t Window(int32_t r, int32_t pct, int32_t sign) {
  return SatInt32(static_cast<int64_t>(r) + sign * (static_cast<int64_t>(r) * pct / 100));
}

void FixedAttitudeAngles(OrvContext* ctx, const Vec3& s) {
  Dr3State& d = ctx->dr3;
  if (d.countdown > 0) d.countdown--;
  if (d.countdown == 0) d.moving = 0;
  const int32_t g = VecNorm(&s);
  d.accMag = g;
  if (g == 0 || (ctx->prm.dr3AccStopSnsThr != 0 && (g <= d.accLo || g >= d.accHi))) {
    d.moving = 1;
    d.countdown = ctx->prm.dr3AccStopSnsCnt + 1;
    return;
  }
  int32_t B = ModPos(AsinDeg(s.y, g) + 360, 360);
  int32_t A;
  const int32_t absZ = Abs(s.z);
  if (d.mode >= 2 && d.mode <= 5) {
    if (absZ > d.vertLimit || !d.headingValid) {
      A = ModPos(360 - AtanDeg(s.x, s.z), 360);
      d.headingValid = 1;
    } else {
      A = d.angA;
    }
  } else {
    if (s.z < 0) B = ModPos(540 - B, 360);
    if (absZ <= d.vertLimit && d.headingValid) {
      A = d.angA;
    } else {
      A = ModPos(360 - AtanDeg(s.x, s.z), 360);
      d.headingValid = 1;
      if (s.z < 0) A = (A + 180) % 360;
    }
  }
  const int32_t dB = Abs(UnwrapAngle(B, d.angB) - d.angB);
  const int32_t dA = Abs(UnwrapAngle(A, d.angA) - d.angA);
  if (dB > ctx->prm.dr3AttLimit || dA > ctx->prm.dr3AttLimit) {
    d.angA = A;
    d.angB = B;
  }
}

void ResetAttitudeMeans(OrvContext* ctx) {
  const int32_t len = ctx->prm.dr3AttAveLen;
  CircMeanReset(&ctx->dr3.pitchMean, len);
  CircMeanReset(&ctx->dr3.rollMean, len);
  CircMeanReset(&ctx->dr3.inclMean, len);
}

void ChangeAttitude(OrvContext* ctx, int32_t R, int32_t flag, Vec3 s, int32_t* B, int32_t* A) {
  Dr3State& d = ctx->dr3;
  if (ctx->prm.dr3AttMode == 0) {
    d.resetFlag = flag;
    if (R != d.mode) {
      Dr3ToDeviceFrame(d.mode, &s);
      d.mode = R;
      ResetAttitudeMeans(ctx);
      if (flag) CircMeanReset(&d.aziMean, ctx->prm.dr3AziAve);
      d.angA = d.angB = 0;
      d.prevAzi = d.lastPushed = -99999;
      Dr3ToAttitudeFrame(d.mode, &s);
      FixedAttitudeAngles(ctx, s);
      *B = d.angB % 360;
      *A = d.angA % 360;
      return;
    }
  }
  *B = d.angB;
  *A = d.angA;
}

void FixedAccSample(OrvContext* ctx, const Vec3& avg) {
  Dr3State& d = ctx->dr3;
  Vec3 s = avg;
  Dr3ToAttitudeFrame(d.mode, &s);
  FixedAttitudeAngles(ctx, s);
  int32_t b1 = d.angB, a1 = d.angA;
  Dr3AdjustAngles(d.mode, &b1, &a1);
  int32_t b2 = b1, a2 = a1;
  if (d.mode >= 1 && d.mode <= 7) {
    int32_t flag = 0;
    int32_t R = Dr3Classify(d.mode, a1, b1, s.z, d.moving, &flag);
    ChangeAttitude(ctx, R, flag, s, &b2, &a2);
  }
  int32_t m1 = b2 * 100, m2 = a2 * 100;
  CircMeanPush(&d.pitchMean, &m1);
  CircMeanPush(&d.rollMean, &m2);
  d.angle1 = m1 / 100;
  d.angle2 = m2 / 100;
  int32_t P = d.angle1, Q = d.angle2;
  Dr3AdjustAngles(d.mode, &P, &Q);
  ctx->att[0] = P * 100;
  ctx->att[1] = Q * 100;
  RaiseAttitude(ctx);
}

void UpdateConeOffset(OrvContext* ctx);

void FreeAccSample(OrvContext* ctx, const Vec3& s) {
  Dr3State& d = ctx->dr3;
  const OrvParam& p = ctx->prm;
  const int32_t G = VecNorm(&s);
  d.accMag = G;
  if (G == 0 || (p.dr3AccStopSnsThr != 0 && !(G > d.accLo && G < d.accHi))) return;
  const int64_t sx = s.x, sy = s.y, sz = s.z;
  int32_t rxz = SatInt32(ISqrt64(sx * sx + sz * sz));
  if (sz < 0) rxz = -rxz;
  int32_t pitch = Atan2Cd(SatInt32(-sy), rxz);
  const int32_t roll = Atan2Cd(s.x, SatInt32(ISqrt64(sz * sz + sy * sy)));
  const int32_t incl = Abs(Atan2Cd(SatInt32(ISqrt64(sy * sy + sx * sx)), s.z));
  if (p.dr3thetaNtoR == 0 || p.dr3thetaRtoN == 0 || incl <= p.dr3thetaRtoN) {
    d.mode = 8;
  } else if (d.mode == 8) {
    if (incl > p.dr3thetaNtoR) d.mode = 9;
  } else {
    d.mode = 9;
  }
  if (Abs(pitch - ctx->att[0]) > p.dr3AziAveStop) {
    CircMeanReset(&d.pitchMean, p.dr3AttAveLen);
    CircMeanReset(&d.aziMean, p.dr3AziAve);
    d.resetFlag = 1;
  }
  pitch = ModPos(static_cast<int64_t>(pitch) + 36000, 36000);
  CircMeanPush(&d.pitchMean, &pitch);
  if (pitch > 17999) pitch -= 36000;
  int32_t r = roll;
  CircMeanPush(&d.rollMean, &r);
  if (r > 17999) r -= 36000;
  int32_t inc = incl;
  CircMeanPush(&d.inclMean, &inc);
  if (pitch != ctx->att[0] || r != ctx->att[1] || inc != ctx->att[2]) {
    ctx->att[0] = pitch;
    ctx->att[1] = r;
    ctx->att[2] = inc;
    UpdateConeOffset(ctx);
    RaiseAttitude(ctx);
  }
}

void AccSample(OrvContext* ctx, const Vec3& q) {
  Dr3State& d = ctx->dr3;
  if (ctx->prm.dr3CalAttType == 0) return;
  if (static_cast<int64_t>(Abs(q.x)) + Abs(q.y) + Abs(q.z) == 0) return;
  Vec3 s = q;
  AvgRingPush(&d.accRing, &s.x, &s.y, &s.z);
  if (ctx->prm.dr3AttMode == 8)
    FreeAccSample(ctx, s);
  else
    FixedAccSample(ctx, s);
  RaiseCalc(ctx, ORV_CALC_DIR_ACC, s.x, s.y, s.z);
}

// Horizontal direction of the device axis k (0 x, 1 y, 2 z) times sign, in
// the field's terms: north along hy, east along -hx, both scaled by |g|^2
// (counts, Q28). g is the device's up vector (Q14, not quite unit length):
// east = w x g, north = w |g|^2 - g (w . g).
void LevelAxis(const int64_t w[3], const int64_t g[3], int k, int64_t sign, int64_t* hx, int64_t* hy) {
  const int64_t east[3] = {w[1] * g[2] - w[2] * g[1], w[2] * g[0] - w[0] * g[2], w[0] * g[1] - w[1] * g[0]};
  const int64_t n2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  const int64_t dot = w[0] * g[0] + w[1] * g[1] + w[2] * g[2];
  *hx = -east[k] * ISqrt64(n2) * sign;
  *hy = (w[k] * n2 - dot * g[k]) * sign;
}

// Azimuth of a levelled direction, 0..35999.
int32_t AzimuthOf(int64_t hx, int64_t hy) {
  // Keep the direction while bringing the pair into 32 bits.
  while (hx > INT32_MAX / 2 || hx < -(INT32_MAX / 2) || hy > INT32_MAX / 2 || hy < -(INT32_MAX / 2)) {
    hx /= 2;
    hy /= 2;
  }
  return ModPos(static_cast<int64_t>(Atan2Cd(static_cast<int32_t>(-hx), static_cast<int32_t>(hy))) + 36000, 36000);
}

// A y axis within 5 degrees of the vertical: sin^2 5deg = 76 / 10000.
bool NearVertical(const int64_t g[3]) {
  const int64_t n2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  return (g[0] * g[0] + g[2] * g[2]) * 10000 < n2 * 76;
}

// The device's up vector from the stored attitude (Q14, not quite unit
// length), turned over in mode 9; *backSign: the back is -z (-1), or +z (1)
// while the top points down.
void UpVector(const OrvContext* ctx, int64_t g[3], int64_t* backSign) {
  int32_t s, c;
  SinCosCd(ctx->att[1], &s, &c);
  g[0] = s;
  SinCosCd(SatNeg(ctx->att[0]), &s, &c);
  g[1] = s;
  SinCosCd(ctx->att[2], &s, &c);
  g[2] = c;
  *backSign = g[1] < 0 ? 1 : -1;
  if (ctx->dr3.mode == 9)
    for (int i = 0; i < 3; ++i) g[i] = -g[i];
}

// Azimuths of the device's y axis (*top) and of its back (*back) against the
// horizontal part of w.
void TopAndBack(const OrvContext* ctx, const int64_t w[3], const int64_t g[3], int64_t backSign,
                int32_t* top, int32_t* back) {
  int64_t hx, hy, bx, by;
  LevelAxis(w, g, 1, 1, &hx, &hy);
  LevelAxis(w, g, 2, backSign, &bx, &by);
  if (ctx->dr3.mode == 9) {
    if (ctx->prm.dr3AndRev) {
      hx = -hx;
      bx = -bx;
    } else {
      hy = -hy;
      by = -by;
    }
  }
  *top = AzimuthOf(hx, hy);
  *back = AzimuthOf(bx, by);
}

// Outside the cone: the azimuth of the y axis less that of the back. The
// angle between the two horizontal directions is the attitude's alone, so any
// direction off the vertical serves as north: the device axis that points
// least up. Kept across restarts of the module: it describes how the device
// is held, and a period change or a new calibration does not change that.
void UpdateConeOffset(OrvContext* ctx) {
  int64_t g[3], backSign;
  UpVector(ctx, g, &backSign);
  if (NearVertical(g)) return;
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (g[i] * g[i] < g[k] * g[k]) k = i;
  int64_t ref[3] = {0, 0, 0};
  ref[k] = 1024;
  int32_t top, back;
  TopAndBack(ctx, ref, g, backSign, &top, &back);
  ctx->dr3.coneOffset = ModPos(static_cast<int64_t>(top) - back, 36000);
}

// Free attitude: the azimuth of the device's y axis projected onto the
// horizontal plane, clockwise from magnetic north. Near a vertical y axis
// that direction drowns in noise; there the back of the device steers
// instead, turned by the offset between the two at the last attitude outside
// that cone, so the output neither jumps on entry nor wanders while the
// device turns about the vertical.
int32_t FreeAzimuth(OrvContext* ctx, const Vec3& w) {
  int64_t g[3], backSign;
  UpVector(ctx, g, &backSign);
  const int64_t wv[3] = {w.x, w.y, w.z};
  int32_t top, back;
  TopAndBack(ctx, wv, g, backSign, &top, &back);
  if (NearVertical(g)) return ModPos(static_cast<int64_t>(back) + ctx->dr3.coneOffset, 36000);
  return top;
}

int32_t FixedAzimuth(OrvContext* ctx, Vec3 w) {
  Dr3State& d = ctx->dr3;
  if (ctx->prm.dr3CalAttType) Dr3ToAttitudeFrame(d.mode, &w);
  const Vec3 up = {0, 1024, 0};
  Vec3 axis, u;
  VecRotateX(&up, -d.angle1, &axis);
  VecRotateX(&w, -d.angle1, &u);
  VecRotateAxis(&u, d.angle2, &axis, &u);
  return AzimuthOf(u.x, u.y);
}

void ReportHeld(OrvContext* ctx) {
  const int32_t v = ctx->dr3.held != kNoHeld ? ctx->dr3.held : ctx->staAzimuth;
  RaiseEvent(ctx, EORVEVT_D3_AZIMUTH, v, nullptr);
}

// Samples the azimuth mean takes to hold only azimuths computed after the
// last movement (the span rule may flush it sooner).
int32_t SettleSamples(const OrvContext* ctx) { return ctx->prm.dr3AziAve + 1; }

void Output(OrvContext* ctx) {
  Dr3State& d = ctx->dr3;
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
  const bool settling = d.settle > 0;
  if (settling) d.settle--;
  if (v < 0 || d.stillCount < 32) {
    if (v >= 0 && settling && d.held != kNoHeld) d.held = v;
    ReportHeld(ctx);
    return;
  }
  // Stillness: hold the azimuth while the raw field only jitters.
  const Vec3& n = d.still[(d.stillIdx + 31) % 32];
  if (VecDistance(&n, &d.stillRef) >= 6) {
    d.stillRef = d.still[d.stillIdx];
    d.held = v;
    ReportHeld(ctx);
    return;
  }
  int32_t dist[32];
  int64_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    dist[i] = VecDistance(&n, &d.still[i]);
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
  if (ISqrt64(dev / 31) >= 4 || settling) d.held = v;
  ReportHeld(ctx);
}

// Field strength of a sample: the range events and the gate that lets it
// steer the azimuth.
bool FieldGate(OrvContext* ctx, const Vec3& p) {
  const Dr3State& d = ctx->dr3;
  const OrvParam& prm = ctx->prm;
  const Vec3 w = Calibrated(ctx, p);
  const int32_t F = VecNorm(&w);
  if (prm.dr3RRange != 0) {
    if (F < d.rLo || F > d.rHi) {
      RaiseEvent(ctx, EORVEVT_D3_OVERRRANGE, F, nullptr);
      if (!IsRegistered(ctx, ORV_MODULE_CL3D) && prm.dr3AutoClb) {
        Cl3Start(ctx);
        RaiseEvent(ctx, EORVEVT_CL3_AUTOSTART, 0, nullptr);
      }
    } else {
      RaiseEvent(ctx, EORVEVT_D3_INRANGE, F, nullptr);
    }
  }
  return (prm.dr3NRange == 0 || (F >= d.nLo && F <= d.nHi)) && F >= 16 && F <= 1024;
}

// A new raw azimuth S from the field w: jump test, mean and stabiliser.
void PushAzimuth(OrvContext* ctx, int32_t S, const Vec3& w) {
  Dr3State& d = ctx->dr3;
  const OrvParam& prm = ctx->prm;
  const int32_t raw = S;
  if (d.prevAzi >= 0) {
    int32_t delta = (S - d.prevAzi) / 100;
    if (delta > 180) delta -= 360;
    if (delta < -180) delta += 360;
    if (static_cast<int64_t>(Abs(delta)) * 100 > prm.dr3AziAveStop) CircMeanReset(&d.aziMean, prm.dr3AziAve);
  }
  d.prevAzi = raw;
  if (d.mode != d.lastSeenMode) {
    CircMeanReset(&d.aziMean, prm.dr3AziAve);
    d.resetFlag = 1;
  } else {
    d.resetFlag = 0;
  }
  CircMeanPush(&d.aziMean, &S);
  d.lastSeenMode = d.mode;
  if (AngleSpan(&d.aziMean) >= 5) {
    for (int32_t i = 0; i < prm.dr3AziAve / 2; ++i) {
      S = raw;
      CircMeanPush(&d.aziMean, &S);
    }
  }
  if (S != d.lastPushed) {
    StabiliserPush(&d.stab, S);
    d.lastPushed = S;
    d.lastUsed = w;  // w was never turned: it is still in the device frame
  }
}

// The attitude that tilt compensation uses now (see Dr3State::usedAtt).
void CurrentAttitude(const OrvContext* ctx, int32_t out[6]) {
  const Dr3State& d = ctx->dr3;
  out[0] = ctx->att[0];
  out[1] = ctx->att[1];
  out[2] = ctx->att[2];
  out[3] = d.mode;
  out[4] = d.angle1;
  out[5] = d.angle2;
}

// Movement of the attitude for the stillness hold: 0.5 degree of pitch, roll
// or inclination, 1 degree of a fixed attitude's angles, or another mode.
bool AttitudeMoved(const int32_t a[6], const int32_t b[6]) {
  for (int i = 0; i < 3; ++i)
    if (AngleDistanceCd(a[i], b[i]) >= kAttMoveCd) return true;
  return a[3] != b[3] || a[4] != b[4] || a[5] != b[5];
}

void MagSample(OrvContext* ctx, const Vec3& p) {
  Dr3State& d = ctx->dr3;
  if (d.stillCount == 0) d.stillRef = p;
  d.still[d.stillIdx] = p;
  d.stillIdx = (d.stillIdx + 1) % 32;
  if (d.stillCount < 32) d.stillCount++;
  Vec3 a = p;
  AvgRingPush(&d.magRing, &a.x, &a.y, &a.z);
  if (d.moving) {
    RaiseEvent(ctx, EORVEVT_D3_MOVING, d.accMag, nullptr);
  } else if (FieldGate(ctx, p)) {
    const Vec3 w = Calibrated(ctx, a);
    int32_t att[6];
    CurrentAttitude(ctx, att);
    if (AttitudeMoved(att, d.attRef)) {
      memcpy(d.attRef, att, sizeof att);
      d.settle = SettleSamples(ctx);
    }
    // A new azimuth when the field moved, and also when only the attitude
    // did: the accelerometer's averages settle several samples after the
    // field's, and an azimuth kept from before would keep the old tilt.
    const bool none = d.lastUsed.x == 0 && d.lastUsed.y == 0 && d.lastUsed.z == 0;
    if (none || VecDistance(&d.lastUsed, &w) >= ctx->prm.dr3ValidL || memcmp(att, d.usedAtt, sizeof att) != 0) {
      memcpy(d.usedAtt, att, sizeof att);
      PushAzimuth(ctx, ctx->prm.dr3AttMode == 8 ? FreeAzimuth(ctx, w) : FixedAzimuth(ctx, w), w);
    } else if (d.prevAzi >= 0) {
      // Nothing moved: the same azimuth again, so that the mean forgets the
      // azimuths of the movement instead of keeping them while the device
      // stays still.
      PushAzimuth(ctx, d.prevAzi, w);
    }
    Output(ctx);
    d.resetFlag = 0;
  }
  RaiseCalc(ctx, ORV_CALC_DIR_MAG, SatInt32(static_cast<int64_t>(a.x) + ctx->origin.x),
            SatInt32(static_cast<int64_t>(a.y) + ctx->origin.y),
            SatInt32(static_cast<int64_t>(a.z) + ctx->origin.z));
  d.resetFlag = 0;
}

}  // namespace

void Dr3ToAttitudeFrame(int32_t att, Vec3* v) {
  const int32_t x = v->x, y = v->y, z = v->z;
  switch (att) {
    case 2: *v = Vec3{x, SatNeg(z), y}; break;
    case 3: *v = Vec3{y, SatNeg(z), SatNeg(x)}; break;
    case 4: *v = Vec3{SatNeg(x), SatNeg(z), SatNeg(y)}; break;
    case 5: *v = Vec3{SatNeg(y), SatNeg(z), x}; break;
    case 6: *v = Vec3{x, SatNeg(y), SatNeg(z)}; break;
    case 7: *v = Vec3{SatNeg(x), y, SatNeg(z)}; break;
    default: break;
  }
}

void Dr3ToDeviceFrame(int32_t att, Vec3* v) {
  const int32_t X = v->x, Y = v->y, Z = v->z;
  switch (att) {
    case 2: *v = Vec3{X, Z, SatNeg(Y)}; break;
    case 3: *v = Vec3{SatNeg(Z), X, SatNeg(Y)}; break;
    case 4: *v = Vec3{SatNeg(X), SatNeg(Z), SatNeg(Y)}; break;
    case 5: *v = Vec3{Z, SatNeg(X), SatNeg(Y)}; break;
    case 6: *v = Vec3{X, SatNeg(Y), SatNeg(Z)}; break;
    case 7: *v = Vec3{SatNeg(X), Y, SatNeg(Z)}; break;
    default: break;
  }
}

void Dr3AdjustAngles(int32_t att, int32_t* first, int32_t* second) {
  static const int32_t kOff[8][2] = {{0, 0},  {0, 0},   {90, 0}, {90, 90},
                                     {90, 180}, {90, 270}, {180, 0}, {0, 180}};
  const int i = (att >= 0 && att <= 7) ? att : 0;
  *first = ModPos(static_cast<int64_t>(*first) + kOff[i][0], 360);
  *second = ModPos(static_cast<int64_t>(*second) + kOff[i][1], 360);
}

int32_t UnwrapAngle(int32_t angle, int32_t reference) {
  return static_cast<int64_t>(angle) - reference > 180 ? angle - 360 : angle;
}

int32_t Dr3Classify(int32_t c, int32_t A, int32_t B, int32_t sz, int32_t moving, int32_t* reset) {
  *reset = 0;
  if (c == 1) {
    if (A >= 61 && A <= 149) return *reset = 1, 3;
    if (A >= 150 && A <= 210) return 7;
    if (A >= 211 && A <= 299) return *reset = 1, 5;
    if (B >= 61 && B <= 149) return 2;
    if (B >= 150 && B <= 210) return 6;
    if (B >= 211 && B <= 299) return *reset = 1, 4;
    return 1;
  }
  if (c >= 2 && c <= 5) {
    if (B < 31 || B >= 300) return *reset = (c == 2 ? 0 : 1), 1;
    if (B >= 150 && B <= 240) return *reset = (c == 2 ? 0 : 1), (c == 2 || c == 4) ? 6 : 7;
    const int32_t l3 = (c == 3 || c == 4) ? 30 : 60, h3 = (c == 2 || c == 3) ? 150 : 120;
    if (A > l3 && A <= h3) return 3;
    const int32_t l4 = (c == 4 || c == 5) ? 120 : 150, h4 = (c == 3 || c == 4) ? 240 : 210;
    if (A > l4 && A <= h4) return 4;
    const int32_t l5 = (c == 2 || c == 5) ? 210 : 240, h5 = (c == 4 || c == 5) ? 330 : 300;
    if (A > l5 && A <= h5) return 5;
    return 2;
  }
  if (c == 6 || c == 7) {
    const bool six = c == 6;
    if (six ? (A > 60 && A < 150) : (A > 30 && A < 120)) return *reset = 1, 3;
    if (six ? (A > 210 && A < 300) : (A > 240 && A < 330)) return *reset = 1, 5;
    if (six ? (B > 30 && B < 120) : (B > 60 && B < 150)) return 2;
    if (six ? (B > 240 && B < 330) : (B > 210 && B < 300)) return *reset = 1, 4;
    if (sz >= 0 || moving) return c;
    return 1;
  }
  return c;
}

int32_t Dr3Start(OrvContext* ctx) {
  Dr3State& d = ctx->dr3;
  const OrvParam& p = ctx->prm;
  if (IsRegistered(ctx, kKey))
    RaiseEvent(ctx, EORVEVT_D3_ALREADY, 0, nullptr);
  else
    RegisterHandler(ctx, kKey, Dr3Handler);
  d.snapCentre = Vec3{ctx->calib.xc3d, ctx->calib.yc3d, ctx->calib.zc3d};
  d.snapR = ctx->calib.r3d;
  d.rLo = Window(d.snapR, p.dr3RRange, -1);
  d.rHi = Window(d.snapR, p.dr3RRange, 1);
  d.nLo = Window(d.snapR, p.dr3NRange, -1);
  d.nHi = Window(d.snapR, p.dr3NRange, 1);
  d.lastUsed = Vec3{0, 0, 0};
  d.prevAzi = d.lastPushed = kNoAzimuth;
  d.vertLimit = SatInt32(static_cast<int64_t>(ctx->gravity) * p.dr3AccZLimit / 100);
  if (p.dr3FilterNoInit == 0 || !d.filtersSet) {
    StabiliserInit(&d.stab, ctx->staAzimuth, p.dr3StaWidth, p.dr3StaTimes, p.dr3StaCover);
    RaiseAttitude(ctx);
    CircMeanReset(&d.aziMean, p.dr3AziAve);
    AvgRingInit(&d.magRing, 1, p.dr3MagAvLen);
    AvgRingInit(&d.accRing, 1, p.dr3AccAvLen);
    ResetAttitudeMeans(ctx);
    d.moving = 0;
    d.countdown = 0;
    d.accMag = 0;
    d.accLo = Window(ctx->gravity, p.dr3AccStopSnsThr, -1);
    d.accHi = Window(ctx->gravity, p.dr3AccStopSnsThr, 1);
    d.angA = d.angB = d.headingValid = 0;
    d.angle1 = d.angle2 = 0;
    d.mode = (p.dr3AttMode != 0 && p.dr3CalAttType != 0) ? p.dr3AttMode : 1;
    d.lastSeenMode = d.mode;
    RateLimitInit(&d.rate, p.dr3SmtPeriod, p.dr3SmtStep, p.dr3SmtStepN);
    d.filtersSet = 1;
  }
  memset(d.still, 0, sizeof(d.still));
  d.stillIdx = d.stillCount = 0;
  d.stillRef = Vec3{0, 0, 0};
  d.held = kNoHeld;
  memset(d.usedAtt, 0, sizeof d.usedAtt);
  CurrentAttitude(ctx, d.attRef);
  d.settle = 0;
  return ORV_OK;
}

int32_t Dr3Stop(OrvContext* ctx) { return StopModule(ctx, kKey, EORVEVT_D3_STOP, 0); }

int32_t Dr3Halt(OrvContext* ctx) { return Dr3Stop(ctx); }

void Dr3Handler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z) {
  switch (msg) {
    case ORV_MSG_MAG: MagSample(ctx, Vec3{x, y, z}); break;
    case ORV_MSG_CALIB:
    case ORV_MSG_PARAM: Dr3Start(ctx); break;
    case ORV_MSG_ACC: AccSample(ctx, Vec3{x, y, z}); break;
    default: break;
  }
}
