// Inclination module: dip of the Earth's field from averaged magnetic and
// accelerometer pairs (whole degrees), the horizontal field (counts) and an
// optional re-grading of the calibration level.
#include <string.h>

#include "compassd/orvctx.h"

namespace {

constexpr int32_t kKey = ORV_MODULE_INC;

// Works on one fresh pair of averages, and closes a window after incCntNum calls by reporting the
// mean dip. Clearing both flags first makes the next call wait for a new sample from each sensor.
void Evaluate(OrvContext* ctx) {
  IncState& s = ctx->inc;
  const OrvParam& p = ctx->prm;
  s.magFresh = s.accFresh = 0;
  s.evalCount++;
  const int32_t G = VecNorm(&s.accAvg);
  // A pair whose acceleration lies outside the band set by IncStart adds nothing to sum, yet still
  // counts in evalCount, so a window can close with too few valid pairs.
  if (G >= s.gLo && G <= s.gHi) {
    Vec3 a;
    VecSetLength(&s.accAvg, ctx->calib.r3d, &a);
    const OrvCalibInfo& c = ctx->calib;
    const Vec3 m = VecCalibrate(s.magAvg, Vec3{c.xc3d, c.yc3d, c.zc3d}, c.ax, c.ay, c.az);
    const int64_t A = VecNorm(&a), M = VecNorm(&m), D = VecDistance(&a, &m);
    if (A * M != 0) {
      // Law of cosines; both terms are halved together until they fit 32 bits.
      int64_t num = A * A + M * M - D * D, den = 2 * A * M;
      // Halving both keeps their ratio, which is the cosine. With A = M = 40000, den starts at
      // 3200000000 and is halved once to 1600000000.
      while (den > INT32_MAX || num > INT32_MAX || num < -INT32_MAX) {
        num /= 2;
        den /= 2;
      }
      const int32_t angle = AcosDeg(static_cast<int32_t>(num), static_cast<int32_t>(den));
      // The dip is measured from the plane at right angles to the acceleration: an angle of 150
      // degrees gives 60, and 90 gives 0.
      s.sum += angle - 90;
      s.validPairs++;
    }
  }
  if (s.evalCount < p.incCntNum) return;
  // Counts closed windows of a one-shot run; below incMaxCnt a poor window is dropped without an
  // event and the next one begins.
  if (p.incCont == 0) s.failed++;
  if (s.validPairs < p.incSlntNum) {
    if (p.incCont == 0) {
      if (s.failed >= p.incMaxCnt) {
        UnregisterHandler(ctx, kKey);
        RaiseEvent(ctx, EORVEVT_INC_STOP, 4, nullptr);
      }
    } else {
      RaiseEvent(ctx, EORVEVT_INC_STOP, 4, nullptr);
    }
  } else {
    const int32_t dip = static_cast<int32_t>(NearestDiv64(s.sum, s.validPairs));
    // CosDeg is scaled by 16384, so a radius of 400 and a dip of 60 give 400 * 8192 / 16384 = 200.
    int64_t hc = static_cast<int64_t>(ctx->calib.r3d) * CosDeg(dip);
    if (hc < 0) hc = -hc;
    const int32_t H = SatInt32(NearestDiv64(hc, 16384));
    s.lastH = H;
    // Must precede the result event, which carries the new level as its third value.
    if (p.incLvl == 1 || p.incLvl == 2) ctx->calib.lvl = IncRegrade(ctx, H);
    const int32_t res[3] = {dip, H, ctx->calib.lvl};
    RaiseEvent(ctx, EORVEVT_INC_RESULT, 0, res);
    if (p.incCont == 0) UnregisterHandler(ctx, kKey);
    RaiseEvent(ctx, EORVEVT_INC_STOP, H < p.incIncJudgR ? 3 : 0, nullptr);
  }
  s.evalCount = 0;
  s.validPairs = 0;
  s.sum = 0;
}

}  // namespace

int32_t IncRegrade(const OrvContext* ctx, int32_t h) {
  const OrvParam& p = ctx->prm;
  const int32_t sgm = ctx->calib.sgm;
  // The lambda walks six limits from this address, so cl3LvlSgm1 to cl3LvlSgm6 must stay adjacent
  // and in ascending order.
  const int32_t* lim = &p.cl3LvlSgm1;
  auto bySgm = [lim](int64_t v) {
    for (int k = 0; k < 6; ++k)
      if (v <= lim[k]) return k + 1;
    return 7;
  };
  if (p.incLvl == 1) {
    if (p.cl3spwClbLvlSelect != 0) return bySgm(sgm);
    if (sgm <= p.cl3LvlRatio1) return 1;
    if (sgm > p.cl3LvlRatio2) return 3;
    return 2;
  }
  if (p.cl3spwClbLvlSelect != 0) return bySgm(h == 0 ? static_cast<int64_t>(p.cl3LvlSgm6) + 1 : sgm);
  int64_t v;
  if (h == 0) {
    v = static_cast<int64_t>(p.cl3LvlRatio2) + 1;
  } else {
    // Weights sgm, as a percentage of h, by Acnt: 32 gives t = 100, while 16 gives c = 50, o = 62
    // and t = 138. With sgm = 10 and h = 200 the latter yields v = 6.
    const int64_t c = static_cast<int64_t>(ctx->calib.Acnt) * 100 / 32;
    const int64_t o = (12500 - 125 * c) / 100;
    const int64_t t = o * o / 100 + 100;
    v = t * sgm / h;
  }
  if (v <= p.cl3LvlRatio1) return 1;
  if (v <= p.cl3LvlRatio2) return 2;
  return 3;
}

int32_t IncStart(OrvContext* ctx) {
  IncState& s = ctx->inc;
  const OrvParam& p = ctx->prm;
  // A second start does not register again, but it still discards the running window and both
  // rings.
  if (IsRegistered(ctx, kKey))
    RaiseEvent(ctx, EORVEVT_INC_ALREADY, 0, nullptr);
  else
    RegisterHandler(ctx, kKey, IncHandler);
  s.evalCount = s.validPairs = s.sum = s.failed = 0;
  s.lastH = 0;
  const int64_t g = ctx->gravity;
  // The tolerance is a percentage: gravity 1000 and incAccThr 10 accept 900 to 1100.
  s.gLo = SatInt32(g - g * p.incAccThr / 100);
  s.gHi = SatInt32(g + g * p.incAccThr / 100);
  AvgRingInit(&s.magRing, 1, p.incMagAvLen);
  AvgRingInit(&s.accRing, 1, p.incAccAvLen);
  s.magFresh = s.accFresh = 0;
  return ORV_OK;
}

int32_t IncStop(OrvContext* ctx) { return StopModule(ctx, kKey, EORVEVT_INC_STOP, 2); }

int32_t IncHalt(OrvContext* ctx) { return IncStop(ctx); }

int32_t IncAbort(OrvContext* ctx) {
  if (IsRegistered(ctx, kKey)) UnregisterHandler(ctx, kKey);
  RaiseEvent(ctx, EORVEVT_INC_STOP, 3, nullptr);
  return ORV_OK;
}

void IncHandler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z) {
  IncState& s = ctx->inc;
  if (msg == ORV_MSG_MAG) {
    Vec3 a = {x, y, z};
    AvgRingPush(&s.magRing, &a.x, &a.y, &a.z);
    s.magAvg = a;
    s.magFresh = 1;
    if (s.magRing.full && s.accRing.full && s.accFresh) Evaluate(ctx);
    // Samples arrive relative to the origin; it is added back only for this report, since Evaluate
    // needs the same frame as the calibration centre.
    RaiseCalc(ctx, ORV_CALC_INC_MAG, SatInt32(static_cast<int64_t>(a.x) + ctx->origin.x),
              SatInt32(static_cast<int64_t>(a.y) + ctx->origin.y),
              SatInt32(static_cast<int64_t>(a.z) + ctx->origin.z));
  } else if (msg == ORV_MSG_ACC) {
    Vec3 a = {x, y, z};
    AvgRingPush(&s.accRing, &a.x, &a.y, &a.z);
    s.accAvg = a;
    s.accFresh = 1;
    if (s.magRing.full && s.accRing.full && s.magFresh) Evaluate(ctx);
    RaiseCalc(ctx, ORV_CALC_INC_ACC, a.x, a.y, a.z);
  } else if (msg == ORV_MSG_PARAM) {
    // Ring lengths and the gravity band derive from the parameters, so a change restarts the
    // measurement.
    IncStart(ctx);
  }
}
