// Calibration module CL3D: finds the sphere of the magnetic samples (centre =
// hard-iron offset, radius = field strength, counts relative to the origin).
// Stage 0 fits quickly from three spaced point buffers; stages 1 and 2 collect
// points over 32 direction cells around the stage-0 sphere and refit.
#include <limits.h>
#include <string.h>

#include "compassd/orvctx.h"

namespace {

constexpr int32_t kKey = ORV_MODULE_CL3D;

int32_t FlowOf(const OrvContext* ctx) { return ctx->prm.cl3Mode & 3; }
bool Continuous(const OrvContext* ctx) { return (ctx->prm.cl3Mode & 4) != 0; }

void ResetBuffers(OrvContext* ctx) {
  Cl3State& s = ctx->cl3;
  const int32_t ratios[3] = {ctx->prm.cl3BrRatioBuf1, ctx->prm.cl3BrRatioBuf2, ctx->prm.cl3BrRatioBuf3};
  for (int i = 0; i < 3; ++i) {
    Cl3Buffer& b = s.buf[i];
    memset(&b, 0, sizeof(b));
    b.radius = SatInt32(static_cast<int64_t>(ratios[i]) * ctx->minRadius / 100);
    b.spanThr = SatInt32(static_cast<int64_t>(b.radius) * ctx->prm.cl3MinLen / 100);
    b.spacingThr = SatInt32(static_cast<int64_t>(b.radius) * ctx->prm.cl3PltLen / 100);
    b.limit = ctx->prm.cl3MaxInCnt;
  }
  memset(s.ring, 0, sizeof(s.ring));
  s.ringNext = 0;
  s.ringCount = 0;
}

void ClearCollector(Cl3State& s) {
  memset(s.col, 0, sizeof(s.col));
  memset(s.colSector, 0, sizeof(s.colSector));
  memset(s.colBand, 0, sizeof(s.colBand));
  memset(s.cells, 0, sizeof(s.cells));
  s.colNext = s.colCount = s.nonEmpty = 0;
  s.last = Vec3{0, 0, 0};
  SphereFitClear(&s.acc);
}

Vec3 PointOf(const int16_t p[3]) { return Vec3{p[0], p[1], p[2]}; }

// Grades a candidate by the spread of the points about its sphere.
void FitQuality(SphereCandidate* c, const int16_t (*pts)[3], int32_t count) {
  if (c->n == 0) return;
  SphereStat ss;
  SphereStatInit(&ss, c->xc3d, c->yc3d, c->zc3d, c->r3d, c->ay, c->az);
  for (int32_t i = 0; i < count; ++i) SphereStatAdd(&ss, pts[i][0], pts[i][1], pts[i][2], nullptr);
  c->sgm = SphereStatSigma(&ss);
}

int32_t FitPoints(const int16_t (*pts)[3], int32_t count, SphereCandidate* c) {
  SphereFitAcc acc;
  SphereFitClear(&acc);
  int32_t ok = 1;
  for (int32_t i = 0; i < count; ++i) ok &= SphereFitAccumulate(&acc, pts[i][0], pts[i][1], pts[i][2]);
  return SphereFitSolve(&acc, c) & ok;
}

void Fallback(SphereCandidate* c, int32_t r3d) {
  c->xc3d = c->yc3d = c->zc3d = 0;
  c->r3d = r3d;
  c->ax = c->ay = c->az = 1000;
}

void FromCurrent(const OrvContext* ctx, SphereCandidate* c) {
  c->xc3d = ctx->calib.xc3d;
  c->yc3d = ctx->calib.yc3d;
  c->zc3d = ctx->calib.zc3d;
  c->r3d = ctx->calib.r3d;
  c->ax = ctx->calib.ax;
  c->ay = ctx->calib.ay;
  c->az = ctx->calib.az;
}

bool GainsInWindow(const OrvContext* ctx, const SphereCandidate& c) {
  const OrvParam& p = ctx->prm;
  return c.ax >= p.cl3RadiusRatioLX && c.ax <= p.cl3RadiusRatioHX && c.ay >= p.cl3RadiusRatioLY &&
         c.ay <= p.cl3RadiusRatioHY && c.az >= p.cl3RadiusRatioLZ && c.az <= p.cl3RadiusRatioHZ;
}

// A degenerate fit (radius 0) cannot be graded: it is rejected like any
// candidate outside the windows.
bool RadiusOk(const OrvContext* ctx, const SphereCandidate& c) {
  return c.r3d > 0 && static_cast<int64_t>(c.r3d) <= 4 * static_cast<int64_t>(ctx->minRadius);
}

void IncAutoStart(OrvContext* ctx) {
  if (ctx->prm.incAutoStart == 1 && !IsRegistered(ctx, ORV_MODULE_INC)) IncStart(ctx);
}

void Raise(OrvContext* ctx, int32_t event, int32_t arg) { RaiseEvent(ctx, event, arg, nullptr); }

// Takes a candidate fit as the reference: n points, filled collector cells.
OrvCalibInfo& SetReference(OrvContext* ctx, const SphereCandidate& c, int32_t n,
                           int32_t filled) {
  OrvCalibInfo& r = ctx->cl3.ref;
  r.xc3d = c.xc3d;
  r.yc3d = c.yc3d;
  r.zc3d = c.zc3d;
  r.r3d = c.r3d;
  r.ax = c.ax;
  r.ay = c.ay;
  r.az = c.az;
  r.n = n;
  r.sgm = c.sgm;
  r.Acnt = filled;
  r.lvl = Cl3Level(ctx, c.sgm, c.r3d);
  return r;
}

// The current calibration kept against a fit: it is not stored again (its
// level would be graded anew on a few moves' points and saved over the one it
// earned), unless those points grade it worse than it was reported, which the
// host must hear. Returns true when it is to be stored.
bool KeptNeedsStoring(OrvContext* ctx, OrvCalibInfo* r) {
  if (r->lvl > ctx->cl3.shownLvl) return true;
  ctx->calib.lvl = ctx->cl3.shownLvl;
  return false;
}

void AcceptCandidate(OrvContext* ctx, const SphereCandidate& c, bool kept) {
  OrvCalibInfo& r = SetReference(ctx, c, ctx->cl3.ringCount, 0);
  if (FlowOf(ctx) == 2) return;
  if (kept && !KeptNeedsStoring(ctx, &r)) return;
  StoreCalibInfo(ctx, ORV_CLB_REASON_STAGE0, &r);
}

// Largest radial deviation of the ring points from a candidate sphere.
int32_t MaxDeviation(const Cl3State& s, const SphereCandidate& c) {
  int32_t d = -1;
  for (int32_t i = 0; i < s.ringCount; ++i) {
    const Vec3 w = VecCalibrate(PointOf(s.ring[i]), Vec3{c.xc3d, c.yc3d, c.zc3d}, c.ax, c.ay, c.az);
    int32_t dev = SatInt32(static_cast<int64_t>(VecNorm(&w)) - c.r3d);
    if (dev > d) d = dev;
  }
  return d;
}

// Points that lie about one plane (one turn of the device traces a circle)
// fit spheres of any centre along that plane's normal: they calibrate
// nothing. They spread in three dimensions when their smallest principal
// spread, the root of the smallest eigenvalue of their covariance, is more
// than r / kThinRatio (counts).
constexpr int64_t kThinRatio = 8;

// Sign of the determinant of the 3x3 symmetric matrix {a, b, c; b, d, e; c,
// e, f} together with its leading minors: true when it is positive definite.
bool PositiveDefinite(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f) {
  // Entries brought within 2^20, so that every product of three fits.
  const int64_t all[6] = {a, b, c, d, e, f};
  int64_t m = 0;
  for (int64_t v : all) m = v > m ? v : (-v > m ? -v : m);
  while (m >= (int64_t{1} << 20)) {
    a >>= 1, b >>= 1, c >>= 1, d >>= 1, e >>= 1, f >>= 1;
    m >>= 1;
  }
  const int64_t m2 = a * d - b * b;
  const int64_t det = a * (d * f - e * e) - b * (b * f - e * c) + c * (b * e - d * c);
  return a > 0 && m2 > 0 && det > 0;
}

bool SpansThreeDimensions(const int16_t (*pts)[3], int32_t n, int32_t r) {
  if (n < 4 || r <= 0) return false;
  if (r > INT16_MAX) r = INT16_MAX;
  int64_t s[3] = {0, 0, 0}, q[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const int64_t x = pts[i][0], y = pts[i][1], z = pts[i][2];
    s[0] += x, s[1] += y, s[2] += z;
    q[0] += x * x, q[1] += x * y, q[2] += x * z, q[3] += y * y, q[4] += y * z, q[5] += z * z;
  }
  // n^2 times the covariance, less n^2 (r / kThinRatio)^2 on the diagonal.
  const int64_t nr = static_cast<int64_t>(n) * r / kThinRatio;
  const int64_t t = nr * nr;
  return PositiveDefinite(n * q[0] - s[0] * s[0] - t, n * q[1] - s[0] * s[1], n * q[2] - s[0] * s[2],
                          n * q[3] - s[1] * s[1] - t, n * q[4] - s[1] * s[2], n * q[5] - s[2] * s[2] - t);
}

// A fitted candidate replaces the current calibration when the current one is
// off by more than the fit's standard error allows. On the same n points the
// fit's squared spread is the least any sphere reaches, and the current one's
// exceeds it by the sum of the squared differences of the two spheres' radial
// distances: n (cur^2 - fit^2) estimates that sum, and fit^2 the variance of
// one point. Noise alone makes the sum about fit^2 times the four parameters
// of a sphere; a sum above kReplaceChi2 of them is a real difference. A
// record's parameters are whole counts, so a mean square difference of one
// count (the sgm unit is 1/100 count) is never a reason to replace one. Points that cannot
// tell the centre along some direction (a cap of tilts) let the fit stray
// along it while it improves the sum only by noise: such a fit is not taken.
constexpr int64_t kReplaceChi2 = 25;
constexpr int64_t kWholeCount = 100;

bool FitReplaces(const SphereCandidate& fit, const SphereCandidate& current, int32_t n) {
  if (n <= 0 || fit.sgm < 0 || current.sgm < 0) return false;
  const int64_t cap = int64_t{1} << 20;
  const int64_t f = fit.sgm < cap ? fit.sgm : cap, c = current.sgm < cap ? current.sgm : cap;
  return (c * c - f * f) * n > kReplaceChi2 * f * f + n * kWholeCount * kWholeCount;
}

void Evaluate(OrvContext* ctx);

// Stage-0 buffer i with sample p. Returns -1 when the calibration restarted,
// else 1 when p was accepted, 0 when not.
int32_t FeedBuffer(OrvContext* ctx, int i, const Vec3& p) {
  Cl3State& s = ctx->cl3;
  Cl3Buffer& b = s.buf[i];
  const int32_t minNum = ctx->prm.cl3MinNum0;
  b.samples++;
  int32_t accepted = 0;
  const int32_t pc[3] = {p.x, p.y, p.z};
  if (b.count == 0 && b.next == 0) {
    for (int c = 0; c < 3; ++c) {
      b.pts[0][c] = SatInt16(pc[c]);
      b.maxV[c] = b.minV[c] = b.pts[0][c];
      b.maxIdx[c] = b.minIdx[c] = 0;
    }
    b.next = 1;
    b.count = 1;
    accepted = 1;
  } else if (b.count < 256) {
    accepted = 1;
    for (int32_t k = 0; k < b.count; ++k) {
      Vec3 q = PointOf(b.pts[k]);
      int32_t d = VecDistance(&q, &p);
      if (d < b.spacingThr) {
        accepted = 0;
        break;
      }
      if (d > 8 * static_cast<int64_t>(ctx->minRadius)) {
        Cl3Start(ctx);
        return -1;
      }
    }
    if (accepted) {
      for (int c = 0; c < 3; ++c) {
        int16_t v = SatInt16(pc[c]);
        b.pts[b.next][c] = v;
        if (v > b.maxV[c]) {
          b.maxV[c] = v;
          b.maxIdx[c] = b.next;
        } else if (v < b.minV[c]) {
          b.minV[c] = v;
          b.minIdx[c] = b.next;
        }
      }
      b.next = (b.next + 1) % 256;
      if (b.count < 256) b.count++;
    }
  } else {
    accepted = 1;  // full: counts as accepted without being stored
  }
  int32_t spans = 0;
  for (int c = 0; c < 3; ++c)
    if (b.maxV[c] - b.minV[c] >= b.spanThr) spans++;
  int32_t n = b.count < minNum ? b.count : minNum;
  int64_t prog = static_cast<int64_t>(spans) * n * 100 / minNum / 3;
  b.progress = prog > 100 ? 100 : static_cast<int32_t>(prog);
  if (b.count == minNum) {
    if (i + 1 < 3) s.buf[i + 1].limit = SatInt32(2 * static_cast<int64_t>(b.samples));
    if (i + 2 < 3) s.buf[i + 2].limit = SatInt32(4 * static_cast<int64_t>(b.samples));
  }
  return accepted;
}

bool BufferReady(const OrvContext* ctx, const Cl3Buffer& b) {
  for (int c = 0; c < 3; ++c)
    if (b.maxV[c] - b.minV[c] < b.spanThr) return false;
  return b.count >= ctx->prm.cl3MinNum0;
}

// Stage-0 decision after an accepted sample. Returns true when a candidate
// was accepted and the flow goes on with the collector.
bool Stage0Decision(OrvContext* ctx) {
  Cl3State& s = ctx->cl3;
  const int32_t minNum = ctx->prm.cl3MinNum0;
  int32_t ready = 0, timedOut = 0, last = -1;
  for (int i = 0; i < 3; ++i) {
    if (BufferReady(ctx, s.buf[i])) {
      ready++;
      last = i;
    }
    if (s.buf[i].samples >= s.buf[i].limit) timedOut++;
  }
  if (ready == 0) return false;

  SphereCandidate* cand = s.cand;
  // The current calibration, graded on the same points as every fit.
  FromCurrent(ctx, &cand[0]);
  cand[0].n = s.ringCount;
  FitQuality(&cand[0], s.ring, s.ringCount);
  int chosen = -1;
  if (s.buf[0].count == minNum || s.buf[1].count == minNum) {
    SphereCandidate& c = cand[2];
    int32_t ok = FitPoints(s.ring, s.ringCount, &c);
    c.n = s.ringCount;
    FitQuality(&c, s.ring, s.ringCount);
    if (ok && RadiusOk(ctx, c) &&
        static_cast<int64_t>(c.sgm) * 100 / c.r3d <= ctx->prm.cl3FastD1Sgm &&
        static_cast<int64_t>(MaxDeviation(s, c)) * 10000 / c.r3d <= ctx->prm.cl3FastD1Amp &&
        FitReplaces(c, cand[0], s.ringCount) && SpansThreeDimensions(s.ring, s.ringCount, c.r3d))
      chosen = 2;
  }
  if (chosen < 0) {
    if (!(ready == 3 || timedOut >= 1)) return false;
    const Cl3Buffer& b = s.buf[last];
    int16_t six[6][3];
    const int32_t idx[6] = {b.maxIdx[0], b.minIdx[0], b.maxIdx[1], b.minIdx[1], b.maxIdx[2], b.minIdx[2]};
    for (int k = 0; k < 6; ++k) memcpy(six[k], b.pts[idx[k]], sizeof(six[k]));
    if (!FitPoints(six, 6, &cand[1])) Fallback(&cand[1], SatInt32(6 * static_cast<int64_t>(ctx->minRadius)));
    if (!FitPoints(s.ring, s.ringCount, &cand[2]))
      Fallback(&cand[2], SatInt32(6 * static_cast<int64_t>(ctx->minRadius)));
    for (int k = 1; k < 3; ++k) {
      cand[k].n = s.ringCount;
      FitQuality(&cand[k], s.ring, s.ringCount);
    }
    const int fit = SelectMin2(cand[1].sgm, cand[2].sgm, 1, 2);
    chosen = FitReplaces(cand[fit], cand[0], s.ringCount) ? fit : 0;
    const SphereCandidate& c = cand[chosen];
    if (!GainsInWindow(ctx, c) || !RadiusOk(ctx, c) ||
        static_cast<int64_t>(c.sgm) > 3 * static_cast<int64_t>(ctx->prm.cl3MaxSgm)) {
      Cl3Start(ctx);
      return false;
    }
    // Points about one plane: no calibration yet, whichever sphere fits
    // them; the next movements may add the third dimension.
    if (!SpansThreeDimensions(s.ring, s.ringCount, c.r3d)) return false;
  }

  const int32_t epoch = s.epoch;
  AcceptCandidate(ctx, cand[chosen], chosen == 0);
  if (s.epoch != epoch) return false;
  s.stage = 1;
  const int32_t m = FlowOf(ctx);
  if (m == 0) {
    if (!Continuous(ctx)) UnregisterHandler(ctx, kKey);
    ResetBuffers(ctx);
    s.samples = 0;
    Raise(ctx, EORVEVT_CL3_STOP, 0);
    IncAutoStart(ctx);
    return false;
  }
  if (m != 2) {
    Raise(ctx, EORVEVT_CL3_STOP, 0);
    IncAutoStart(ctx);
  }
  for (int i = 0; i < 3; ++i) {
    const Cl3Buffer& b = s.buf[i];
    for (int32_t k = 0; k < b.count; ++k) {
      Vec3 q = PointOf(b.pts[k]);
      Cl3CollectPoint(ctx, &q);
      if (s.epoch != epoch) return false;
    }
  }
  s.stage = 1;
  return true;
}

void Evaluate(OrvContext* ctx) {
  Cl3State& s = ctx->cl3;
  SphereCandidate* cand = s.cand;
  if (!SphereFitSolve(&s.acc, &cand[2])) Fallback(&cand[2], SatInt32(3 * static_cast<int64_t>(ctx->minRadius)));
  cand[2].n = s.colCount;
  FromCurrent(ctx, &cand[0]);
  cand[0].n = s.colCount;
  FitQuality(&cand[2], s.col, s.colCount);
  FitQuality(&cand[0], s.col, s.colCount);
  const bool fitted = FitReplaces(cand[2], cand[0], s.colCount);
  const SphereCandidate& c = fitted ? cand[2] : cand[0];
  const int32_t limit = ctx->prm.cl3spwClbLvlSelect != 0 ? ctx->prm.cl3LvlSgm6 : ctx->prm.cl3MaxSgm;
  if (!GainsInWindow(ctx, c) || !RadiusOk(ctx, c) || c.sgm > limit) {
    Cl3Start(ctx);
    return;
  }
  // Points about one plane grade no calibration, not even the current one:
  // collect on.
  if (!SpansThreeDimensions(s.col, s.colCount, c.r3d)) return;
  const OrvCalibInfo& r = SetReference(ctx, c, c.n, s.nonEmpty);
  int32_t reason = ORV_CLB_REASON_STAGE1;
  if (s.stage != 1) {
    reason = ORV_CLB_REASON_STAGE2;
    if (!Continuous(ctx)) UnregisterHandler(ctx, kKey);
  }
  OrvCalibInfo rec = r;
  const int32_t epoch = s.epoch;
  if (fitted || KeptNeedsStoring(ctx, &rec)) StoreCalibInfo(ctx, reason, &rec);
  if (s.epoch != epoch) return;
  s.stage = reason - 2;
  Raise(ctx, EORVEVT_CL3_STOP, 0);
  IncAutoStart(ctx);
  if (s.stage == 3) {
    ClearCollector(s);
    s.samples = 0;
  }
}

void ProcessSample(OrvContext* ctx, const Vec3& p) {
  Cl3State& s = ctx->cl3;
  const int32_t m = FlowOf(ctx);
  if (++s.samples > ctx->prm.cl3MaxInCnt) {
    if (Continuous(ctx)) {
      if (m != 0 && s.stage != 0) {
        if (s.stage == 1) Evaluate(ctx);
        ClearCollector(s);
        s.samples = 0;
      } else {
        Cl3Start(ctx);
      }
    } else if (s.stage == 0) {
      UnregisterHandler(ctx, kKey);
      Raise(ctx, EORVEVT_CL3_STOP, 4);
      if (ctx->prm.incAutoStart == 1) IncAbort(ctx);
    } else if (m != 0) {
      Evaluate(ctx);
    }
    return;
  }
  const int32_t epoch = s.epoch;
  if (s.stage == 0) {
    int32_t any = 0, minProgress = 100;
    for (int i = 0; i < 3; ++i) {
      int32_t a = FeedBuffer(ctx, i, p);
      if (a < 0) return;
      any |= a;
      if (s.buf[i].progress < minProgress) minProgress = s.buf[i].progress;
    }
    if (any) {
      s.ring[s.ringNext][0] = SatInt16(p.x);
      s.ring[s.ringNext][1] = SatInt16(p.y);
      s.ring[s.ringNext][2] = SatInt16(p.z);
      s.ringNext = (s.ringNext + 1) % 768;
      if (s.ringCount < 768) s.ringCount++;
    }
    Raise(ctx, EORVEVT_CL3_PROGRESS, minProgress);
    if (!any || s.epoch != epoch) return;
    if (!Stage0Decision(ctx)) return;
  }
  if (m == 0) return;
  const bool stage1 = s.stage == 1;
  const int32_t cnt = stage1 ? ctx->prm.cl3spwCnt2 : ctx->prm.cl3spwCnt3;
  const int32_t maxCnt = stage1 ? ctx->prm.cl3spwMaxCnt2 : ctx->prm.cl3spwMaxCnt3;
  const int32_t areaCnt = stage1 ? ctx->prm.cl3spwAreaCnt2 : ctx->prm.cl3spwAreaCnt3;
  if (!Cl3CollectPoint(ctx, &p)) return;
  if (ctx->prm.cl3spwAreaPriority == 0 && s.colCount >= maxCnt)
    Evaluate(ctx);
  else if (s.colCount >= cnt && s.nonEmpty >= areaCnt)
    Evaluate(ctx);
}

}  // namespace

int32_t Cl3Level(const OrvContext* ctx, int32_t sgm, int32_t r3d) {
  const OrvParam& p = ctx->prm;
  if (p.cl3spwClbLvlSelect == 0) {
    if (r3d <= 0) return 3;
    int64_t ratio = static_cast<int64_t>(sgm) * 100 / r3d;
    if (ratio <= p.cl3LvlRatio1) return 1;
    if (ratio > p.cl3LvlRatio2) return 3;
    return 2;
  }
  const int32_t* lim = &p.cl3LvlSgm1;
  for (int k = 0; k < 6; ++k)
    if (sgm <= lim[k]) return k + 1;
  return 7;
}

int32_t Cl3Sector(int32_t dx, int32_t dy) {
  if (dx == 0) return dy < 0 ? 6 : 2;
  int64_t r = static_cast<int64_t>(dy) * 100 / dx;
  if (dx > 0) {
    if (r >= 100) return 1;
    if (r >= 0) return 0;
    if (r >= -100) return 7;
    return 6;
  }
  if (r >= 100) return 5;
  if (r >= 0) return 4;
  if (r >= -100) return 3;
  return 2;
}

int32_t Cl3Band(int32_t dz, int32_t r3d) {
  int64_t t = r3d;
  if (dz >= t * 70 / 100) return 0;
  if (dz >= 0) return 1;
  if (dz >= t * -70 / 100) return 2;
  return 3;
}

int32_t Cl3CollectPoint(OrvContext* ctx, const Vec3* p) {
  Cl3State& s = ctx->cl3;
  const OrvParam& prm = ctx->prm;
  const bool stage1 = s.stage == 1;
  const int32_t cap = stage1 ? prm.cl3spwMaxNum2 : prm.cl3spwMaxNum3;
  const int32_t cells = stage1 ? prm.cl3spwAreaCnt2 : prm.cl3spwAreaCnt3;
  const int32_t width = stage1 ? prm.cl3spwRWidth2 : prm.cl3spwRWidth3;
  const OrvCalibInfo& ref = s.ref;
  const Vec3 c = {ref.xc3d, ref.yc3d, ref.zc3d};
  Vec3 d;
  VecSub(p, &c, &d);
  if (width != 0) {
    int64_t n = VecNorm(&d);
    if (n > static_cast<int64_t>(ref.r3d) * (width + 100) / 100 ||
        n < static_cast<int64_t>(ref.r3d) * (100 - width) / 100) {
      Cl3Start(ctx);
      return 0;
    }
  }
  const int32_t sector = Cl3Sector(d.x, d.y);
  const int32_t band = Cl3Band(d.z, ref.r3d);
  const int64_t t = ref.r3d;
  const int64_t dd = static_cast<int64_t>(d.x) * d.x + static_cast<int64_t>(d.y) * d.y +
                     static_cast<int64_t>(d.z) * d.z;
  if (4 * t * t < dd) return 0;
  const int32_t cell = sector * 4 + band;
  if (s.colCount > 0) {
    const int64_t minDist2 = static_cast<int64_t>(prm.cl3spwMinDist) * prm.cl3spwMinDist;
    for (int32_t i = 0; i < s.colCount; ++i) {
      int64_t ex = static_cast<int64_t>(s.col[i][0]) - p->x;
      int64_t ey = static_cast<int64_t>(s.col[i][1]) - p->y;
      int64_t ez = static_cast<int64_t>(s.col[i][2]) - p->z;
      if (ex * ex + ey * ey + ez * ez < minDist2) return 0;
    }
    if (s.cells[cell] >= cap) return 0;
  }
  s.col[s.colNext][0] = SatInt16(p->x);
  s.col[s.colNext][1] = SatInt16(p->y);
  s.col[s.colNext][2] = SatInt16(p->z);
  s.colSector[s.colNext] = static_cast<uint8_t>(sector);
  s.colBand[s.colNext] = static_cast<uint8_t>(band);
  s.cells[cell]++;
  s.colNext = (s.colNext + 1) % 512;
  if (s.colCount < 512) s.colCount++;
  s.nonEmpty = 0;
  for (int32_t v : s.cells)
    if (v > 0) s.nonEmpty++;
  SphereFitAccumulate(&s.acc, s.col[(s.colNext + 511) % 512][0], s.col[(s.colNext + 511) % 512][1],
                      s.col[(s.colNext + 511) % 512][2]);
  s.last = *p;
  int32_t prog = cells > 0 ? s.nonEmpty * 100 / cells : 100;
  Raise(ctx, EORVEVT_CL3_PROGRESS, prog > 100 ? 100 : prog);
  return 1;
}

int32_t Cl3Start(OrvContext* ctx) {
  Cl3State& s = ctx->cl3;
  if (IsRegistered(ctx, kKey)) {
    ctx->calib.lvl = NoLevel(ctx);
    OrvCalibInfo out;
    ReadCalibInfo(ctx, &out);
    RaiseEvent(ctx, EORVEVT_CLB, ORV_CLB_REASON_RESTART, &out);
    Raise(ctx, EORVEVT_CL3_RESTART, 0);
  } else {
    RegisterHandler(ctx, kKey, Cl3Handler);
    s.shownLvl = ctx->calib.lvl;
  }
  s.epoch++;
  s.samples = 0;
  ResetBuffers(ctx);
  for (auto& c : s.cand) {
    memset(&c, 0, sizeof(c));
    c.sgm = INT32_MAX;
  }
  s.stage = 0;
  ClearCollector(s);
  return ORV_OK;
}

int32_t Cl3Stop(OrvContext* ctx) { return StopModule(ctx, kKey, EORVEVT_CL3_STOP, 2); }

int32_t Cl3Halt(OrvContext* ctx) { return Cl3Stop(ctx); }

void Cl3Handler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z) {
  switch (msg) {
    case ORV_MSG_MAG: ProcessSample(ctx, Vec3{x, y, z}); break;
    case ORV_MSG_CALIB:
      ctx->cl3.shownLvl = ctx->calib.lvl;
      if (x == ORV_CLB_REASON_EXTERNAL) Cl3Start(ctx);
      break;
    case ORV_MSG_PARAM: Cl3Start(ctx); break;
    default: break;
  }
}
