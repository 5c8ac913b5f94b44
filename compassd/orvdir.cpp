// Direction module DIR3D: tilt-compensated azimuth from the calibrated field
// and attitude (pitch, roll, inclination) from the accelerometer, 1/100
// degree; free attitude with face-down handling (orvdirfree.cpp), or one of
// seven fixed attitudes chosen by angle windows (orvdirfixed.cpp); the
// output held while the device lies still (orvdirhold.cpp).
#include <string.h>

#include "compassd/orvdir.h"

namespace {

constexpr int32_t kKey = ORV_MODULE_DIR3D;

// (v - snapshot centre) times the current gains, 1/1000.
Vec3 Calibrated(const OrvContext* ctx, const Vec3& v) {
  return VecCalibrate(v, ctx->dr3.snapCentre, ctx->calib.ax, ctx->calib.ay, ctx->calib.az);
}

int32_t Window(int32_t r, int32_t pct, int32_t sign) {
  return SatInt32(static_cast<int64_t>(r) + sign * (static_cast<int64_t>(r) * pct / 100));
}

void AccSample(OrvContext* ctx, const Vec3& q) {
  Dr3State& d = ctx->dr3;
  if (ctx->prm.dr3CalAttType == 0) return;
  if (static_cast<int64_t>(Abs(q.x)) + Abs(q.y) + Abs(q.z) == 0) return;
  Vec3 s = q;
  AvgRingPush(&d.accRing, &s.x, &s.y, &s.z);
  if (ctx->prm.dr3AttMode == 8)
    Dr3FreeAccSample(ctx, s);
  else
    Dr3FixedAccSample(ctx, s);
  RaiseCalc(ctx, ORV_CALC_DIR_ACC, s.x, s.y, s.z);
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

void MagSample(OrvContext* ctx, const Vec3& p) {
  Dr3State& d = ctx->dr3;
  Dr3HoldTakeSample(ctx, p);
  Vec3 a = p;
  AvgRingPush(&d.magRing, &a.x, &a.y, &a.z);
  if (d.moving) {
    RaiseEvent(ctx, EORVEVT_D3_MOVING, d.accMag, nullptr);
  } else if (FieldGate(ctx, p)) {
    const Vec3 w = Calibrated(ctx, a);
    int32_t att[6];
    Dr3CurrentAttitude(ctx, att);
    Dr3HoldNoteAttitude(ctx, att);
    // A new azimuth when the field moved, and also when only the attitude
    // did: the accelerometer's averages settle several samples after the
    // field's, and an azimuth kept from before would keep the old tilt.
    const bool none = d.lastUsed.x == 0 && d.lastUsed.y == 0 && d.lastUsed.z == 0;
    if (none || VecDistance(&d.lastUsed, &w) >= ctx->prm.dr3ValidL || memcmp(att, d.usedAtt, sizeof att) != 0) {
      memcpy(d.usedAtt, att, sizeof att);
      PushAzimuth(ctx, ctx->prm.dr3AttMode == 8 ? Dr3FreeAzimuth(ctx, w) : Dr3FixedAzimuth(ctx, w), w);
    } else if (d.prevAzi >= 0) {
      // Nothing moved: the same azimuth again, so that the mean forgets the
      // azimuths of the movement instead of keeping them while the device
      // stays still.
      PushAzimuth(ctx, d.prevAzi, w);
    }
    Dr3Output(ctx);
  }
  RaiseCalc(ctx, ORV_CALC_DIR_MAG, SatInt32(static_cast<int64_t>(a.x) + ctx->origin.x),
            SatInt32(static_cast<int64_t>(a.y) + ctx->origin.y),
            SatInt32(static_cast<int64_t>(a.z) + ctx->origin.z));
  d.resetFlag = 0;
}

}  // namespace

void Dr3RaiseAttitude(OrvContext* ctx) { RaiseEvent(ctx, EORVEVT_D3_ATTITUDE, ctx->dr3.mode, ctx->att); }

void Dr3ResetAttitudeMeans(OrvContext* ctx) {
  const int32_t len = ctx->prm.dr3AttAveLen;
  CircMeanReset(&ctx->dr3.pitchMean, len);
  CircMeanReset(&ctx->dr3.rollMean, len);
  CircMeanReset(&ctx->dr3.inclMean, len);
}

// Azimuth of a levelled direction, 0..35999.
int32_t Dr3AzimuthOf(int64_t hx, int64_t hy) {
  // Keep the direction while bringing the pair into 32 bits.
  while (hx > INT32_MAX / 2 || hx < -(INT32_MAX / 2) || hy > INT32_MAX / 2 || hy < -(INT32_MAX / 2)) {
    hx /= 2;
    hy /= 2;
  }
  return ModPos(static_cast<int64_t>(Atan2Cd(static_cast<int32_t>(-hx), static_cast<int32_t>(hy))) + 36000, 36000);
}

// The attitude that tilt compensation uses now (see Dr3State::usedAtt).
void Dr3CurrentAttitude(const OrvContext* ctx, int32_t out[6]) {
  const Dr3State& d = ctx->dr3;
  out[0] = ctx->att[0];
  out[1] = ctx->att[1];
  out[2] = ctx->att[2];
  out[3] = d.mode;
  out[4] = d.fixed.angle1;
  out[5] = d.fixed.angle2;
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
  d.prevAzi = d.lastPushed = kDr3NoAzimuth;
  const bool filters = p.dr3FilterNoInit == 0 || !d.filtersSet;
  if (filters) {
    StabiliserInit(&d.stab, ctx->staAzimuth, p.dr3StaWidth, p.dr3StaTimes, p.dr3StaCover);
    Dr3RaiseAttitude(ctx);
    CircMeanReset(&d.aziMean, p.dr3AziAve);
    AvgRingInit(&d.magRing, 1, p.dr3MagAvLen);
    AvgRingInit(&d.accRing, 1, p.dr3AccAvLen);
    Dr3ResetAttitudeMeans(ctx);
    d.moving = 0;
    d.countdown = 0;
    d.accMag = 0;
    d.accLo = Window(ctx->gravity, p.dr3AccStopSnsThr, -1);
    d.accHi = Window(ctx->gravity, p.dr3AccStopSnsThr, 1);
    const int32_t mode = (p.dr3AttMode != 0 && p.dr3CalAttType != 0) ? p.dr3AttMode : 1;
    d.mode = mode == 8 ? Dr3FreeStartMode(ctx) : mode;
    d.lastSeenMode = d.mode;
    RateLimitInit(&d.rate, p.dr3SmtPeriod, p.dr3SmtStep, p.dr3SmtStepN);
    d.filtersSet = 1;
  }
  Dr3FixedStart(ctx, filters);
  memset(d.usedAtt, 0, sizeof d.usedAtt);
  Dr3HoldStart(ctx);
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
