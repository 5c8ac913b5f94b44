// Direction module DIR3D, the free attitude: the device in any orientation,
// face down past an inclination threshold; the azimuth of its y axis, or of
// its back near a vertical y axis.
#include "compassd/orvdir.h"

namespace {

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
  *top = Dr3AzimuthOf(hx, hy);
  *back = Dr3AzimuthOf(bx, by);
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
  ctx->dr3.free.coneOffset = ModPos(static_cast<int64_t>(top) - back, 36000);
}

}  // namespace

// Face down is a matter of the way the device came into the band between
// the two thresholds; a restart (a new period or calibration, the
// orientation switched off and on) does not change that, so the mode stays
// while the stored inclination lies beyond dr3thetaRtoN, as the cone offset
// stays. The next accelerometer sample renews both.
int32_t Dr3FreeStartMode(const OrvContext* ctx) {
  const OrvParam& p = ctx->prm;
  const bool bands = p.dr3thetaNtoR != 0 && p.dr3thetaRtoN != 0;
  return bands && ctx->dr3.mode == 9 && ctx->att[2] > p.dr3thetaRtoN ? 9 : 8;
}

void Dr3FreeAccSample(OrvContext* ctx, const Vec3& s) {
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
    Dr3RaiseAttitude(ctx);
  }
}

// Free attitude: the azimuth of the device's y axis projected onto the
// horizontal plane, clockwise from magnetic north. Near a vertical y axis
// that direction drowns in noise; there the back of the device steers
// instead, turned by the offset between the two at the last attitude outside
// that cone, so the output neither jumps on entry nor wanders while the
// device turns about the vertical.
int32_t Dr3FreeAzimuth(OrvContext* ctx, const Vec3& w) {
  int64_t g[3], backSign;
  UpVector(ctx, g, &backSign);
  const int64_t wv[3] = {w.x, w.y, w.z};
  int32_t top, back;
  TopAndBack(ctx, wv, g, backSign, &top, &back);
  if (NearVertical(g)) return ModPos(static_cast<int64_t>(back) + ctx->dr3.free.coneOffset, 36000);
  return top;
}

