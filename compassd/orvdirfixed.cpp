// Direction module DIR3D, the fixed attitudes: seven frames chosen by angle
// windows, the azimuth of the frame's y axis.
#include "compassd/orvdir.h"

namespace {

// Updates the stored angles angB (from y) and angA (from x and z). s must already be in the frame
// of d.mode. A zero sample, or one whose length is not between accLo and accHi while
// dr3AccStopSnsThr is set, marks the device as moving and leaves both angles alone.
void FixedAttitudeAngles(OrvContext* ctx, const Vec3& s) {
  Dr3State& d = ctx->dr3;
  Dr3FixedState& f = d.fixed;
  // With dr3AccStopSnsCnt 3 the countdown starts at 4, so moving clears on the fourth good sample
  // in a row.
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
    // With |z| at or under vertLimit the last angA stays in use; headingValid lets the first
    // sample through even then, as there is no earlier angle to keep.
    if (absZ > f.vertLimit || !f.headingValid) {
      A = ModPos(360 - AtanDeg(s.x, s.z), 360);
      f.headingValid = 1;
    } else {
      A = f.angA;
    }
  } else {
    // The arcsine alone covers only the half circle around 0; a negative z mirrors it into the
    // other half, 30 becoming 150 and 330 becoming 210.
    if (s.z < 0) B = ModPos(540 - B, 360);
    if (absZ <= f.vertLimit && f.headingValid) {
      A = f.angA;
    } else {
      A = ModPos(360 - AtanDeg(s.x, s.z), 360);
      f.headingValid = 1;
      // (B, A) and (180 - B, A + 180) name the same direction, so this half turn matches the
      // mirrored B.
      if (s.z < 0) A = (A + 180) % 360;
    }
  }
  const int32_t dB = Abs(UnwrapAngle(B, f.angB) - f.angB);
  const int32_t dA = Abs(UnwrapAngle(A, f.angA) - f.angA);
  // Both angles are taken over together once either moves by more than dr3AttLimit, which keeps
  // smaller jitter out of the classification windows and the means.
  if (dB > ctx->prm.dr3AttLimit || dA > ctx->prm.dr3AttLimit) {
    f.angA = A;
    f.angB = B;
  }
}

void ChangeAttitude(OrvContext* ctx, int32_t R, int32_t flag, Vec3 s, int32_t* B, int32_t* A) {
  Dr3State& d = ctx->dr3;
  Dr3FixedState& f = d.fixed;
  if (ctx->prm.dr3AttMode == 0) {
    d.resetFlag = flag;
    if (R != d.mode) {
      // s must leave the old frame before d.mode is overwritten, since the mode selects the axis
      // mapping in both directions.
      Dr3ToDeviceFrame(d.mode, &s);
      d.mode = R;
      Dr3ResetAttitudeMeans(ctx);
      if (flag) CircMeanReset(&d.aziMean, ctx->prm.dr3AziAve);
      f.angA = f.angB = 0;
      d.prevAzi = d.lastPushed = kDr3NoAzimuth;
      Dr3ToAttitudeFrame(d.mode, &s);
      FixedAttitudeAngles(ctx, s);
      *B = f.angB % 360;
      *A = f.angA % 360;
      return;
    }
  }
  *B = f.angB;
  *A = f.angA;
}

}  // namespace

void Dr3FixedStart(OrvContext* ctx, bool filters) {
  Dr3FixedState& f = ctx->dr3.fixed;
  f.vertLimit = SatInt32(static_cast<int64_t>(ctx->gravity) * ctx->prm.dr3AccZLimit / 100);
  if (!filters) return;
  f.angA = f.angB = f.headingValid = 0;
  f.angle1 = f.angle2 = 0;
}

void Dr3FixedAccSample(OrvContext* ctx, const Vec3& avg) {
  Dr3State& d = ctx->dr3;
  Dr3FixedState& f = d.fixed;
  Vec3 s = avg;
  Dr3ToAttitudeFrame(d.mode, &s);
  FixedAttitudeAngles(ctx, s);
  int32_t b1 = f.angB, a1 = f.angA;
  Dr3AdjustAngles(d.mode, &b1, &a1);
  int32_t b2 = b1, a2 = a1;
  if (d.mode >= 1 && d.mode <= 7) {
    int32_t flag = 0;
    // Classification uses angles with the frame's offset added, while the means below take the
    // bare frame angles that ChangeAttitude returns. The offset, by then that of a possibly new
    // mode, is added after averaging.
    int32_t R = Dr3Classify(d.mode, a1, b1, s.z, d.moving, &flag);
    ChangeAttitude(ctx, R, flag, s, &b2, &a2);
  }
  int32_t m1 = b2 * 100, m2 = a2 * 100;
  CircMeanPush(&d.pitchMean, &m1);
  CircMeanPush(&d.rollMean, &m2);
  f.angle1 = m1 / 100;
  f.angle2 = m2 / 100;
  int32_t P = f.angle1, Q = f.angle2;
  Dr3AdjustAngles(d.mode, &P, &Q);
  ctx->att[0] = P * 100;
  ctx->att[1] = Q * 100;
  Dr3RaiseAttitude(ctx);
}

int32_t Dr3FixedAzimuth(OrvContext* ctx, Vec3 w) {
  const Dr3State& d = ctx->dr3;
  const Dr3FixedState& f = d.fixed;
  if (ctx->prm.dr3CalAttType) Dr3ToAttitudeFrame(d.mode, &w);
  const Vec3 up = {0, 1024, 0};
  Vec3 axis, u;
  VecRotateX(&up, -f.angle1, &axis);
  VecRotateX(&w, -f.angle1, &u);
  // axis is the frame's y axis after the first turn, so the second turn runs about it where the
  // first left it.
  VecRotateAxis(&u, f.angle2, &axis, &u);
  return Dr3AzimuthOf(u.x, u.y);
}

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

// Inverse of Dr3ToAttitudeFrame, case by case; a change to one mapping needs the matching change
// in the other. For 3, (y, -z, -x) goes back as (-Z, X, -Y) = (x, y, z).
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

// Turns frame angles into angles common to the attitudes. In mode 2 with the device's z straight
// up, frame y is -z, so first is 270, and 270 + 90 wraps to 0.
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

// The windows depend on the current attitude c, so that a boundary is crossed at different angles
// each way. With B in neither of the first two windows, 2 turns into 3 above A = 60, but 3 falls
// back to 2 only at 30 or less; 45 keeps either. *reset asks for a restart of the azimuth mean.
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
    // The frames of 6 and 7 negate z, so a negative sz means the device's own z is positive again;
    // the return to 1 also waits until the device is no longer marked as moving.
    if (sz >= 0 || moving) return c;
    return 1;
  }
  return c;
}

