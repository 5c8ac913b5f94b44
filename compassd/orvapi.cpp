// Library context, message dispatch, presets, parameter ranges and the entry
// points. The public entry points work on one static context; the OrvCtx*
// twins take the context as their first argument.
#include <limits.h>
#include <string.h>

#include "compassd/orvapi.h"
#include "compassd/orvctx.h"

// Keeps one calibration context consistent while the host feeds it samples, parameters and
// calibration records. OrvCtxInit fills the context and sets its marker; the other OrvCtx calls
// defined here test that marker before they work. An accepted change is first written into the
// context, then sent as a message through the handler slots to the running modules, and last
// reported to the host by callback. Modules join and leave by taking or freeing a slot, and
// ctx->flags mirrors which of them run.
static_assert(sizeof(OrvParam) == 89 * sizeof(int32_t), "OrvParam is 89 words");
static_assert(sizeof(OrvCalibInfo) == 11 * sizeof(int32_t), "OrvCalibInfo is 11 words");

namespace {

// Shared by all callers of the Orv* functions, so a second OrvInit wipes the state the first one
// set up.
OrvContext gContext;

// Index i means the i-th int32 of OrvParam in kStartValues, in kRanges and in the copy
// OrvCtxSetParam checks. This works because the size assertion above leaves no room for padding in
// the record.
constexpr int kParamCount = 89;

// Library start values, before preset 0 is applied (the preset fields hold
// preset 1's values here).
constexpr int32_t kStartValues[] = {
    10, 128, 15,                                   // gblMagPeriod, gblLspNum, gblLspLen
    0, 0, 1,                                       // flgWRT, snsAtt, flgAft
    1009, 18, -6, -11, 1004, 0, 5, 3, 1005,        // aftMtx0..8
    5, 30, 7, 20, 10000, 50,                       // cl3Mode .. cl3MinNum0
    30, 100, 200, 8, 50,                           // stage-1 set
    30, 200, 300, 14, 50,                          // stage-2 set
    100, 250, 400,                                 // cl3BrRatioBuf1..3
    1, 1,                                          // cl3spwAreaPriority, cl3spwClbLvlSelect
    1000, 2000, 3000,                              // cl3LvlRatio1, 2, cl3MaxSgm
    500, 900, 1200, 1400, 2600, 5100,              // cl3LvlSgm1..6
    1200, 100, 100,                                // cl3PresetAux, cl3FastD1Sgm, cl3FastD1Amp
    800, 1200, 800, 1200, 500, 2000,               // cl3RadiusRatio*
    1, 75, 0, 1000, 0, 1, 0,                       // dr3ValidL .. dr3AutoClb
    96, 2000, 32, 32, 1,                           // dr3AziAve .. dr3AttAveLen
    5, 3, 1, 8, 50, 3,                             // dr3AccZLimit .. dr3AccStopSnsCnt
    0, 100, 5, 16000, 14000, 0, 0,                 // dr3SmtPeriod .. dr3FilterNoInit
    0, 0, 0, 10, 6, 30, 5, 100, 8, 8,              // inc*
};

struct Range {
  int32_t lo, hi;
};

// Accepted range of each field, both ends included.
constexpr Range kRanges[] = {
    {5, INT32_MAX}, {10, 256}, {0, 200},
    {0, 3}, {0, 7}, {0, 1},
    {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000},
    {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000},
    {0, 7}, {10, 200}, {1, 100}, {1, 100}, {1, 10000}, {1, 256},
    {1, 32}, {1, 512}, {1, 512}, {1, 32}, {0, 100},
    {1, 32}, {1, 512}, {1, 512}, {1, 32}, {0, 100},
    {100, 1000}, {100, 1000}, {100, 1000},
    {0, 1}, {0, 1},
    {100, 30000}, {100, 30000}, {100, 50000},
    {100, 30000}, {100, 30000}, {100, 30000}, {100, 30000}, {100, 30000}, {100, 30000},
    {0, 10000}, {0, 10000}, {0, 10000},
    {500, 2000}, {500, 2000}, {500, 2000}, {500, 2000}, {500, 2000}, {500, 2000},
    {0, 100}, {0, 1000}, {0, 100}, {0, 9000}, {0, 32}, {0, 1}, {0, 1},
    {1, 128}, {0, 18000}, {1, 128}, {1, 128}, {1, 128},
    {0, 100}, {0, 10}, {0, 1}, {0, 9}, {0, 100}, {0, 10},
    {0, 10}, {1, 2000}, {1, 10}, {0, 18000}, {0, 18000}, {0, 1}, {0, 1},
    {0, 1}, {0, 1}, {0, 2}, {1, 100}, {1, 100}, {0, 200}, {0, 100}, {1, 1000},
    {1, 128}, {1, 128},
};

// These catch a missing or extra entry, but not two entries swapped: the order must be kept in
// step with OrvParam by hand.
static_assert(sizeof(kStartValues) / sizeof(kStartValues[0]) == kParamCount, "start values");
static_assert(sizeof(kRanges) / sizeof(kRanges[0]) == kParamCount, "ranges");

// The fields of OrvParam a preset replaces; mtx goes to aftMtx0..8 and aft to flgAft, which the
// non-identity matrix of preset 1 sets to 1.
struct Preset {
  int32_t minDist, ratio1, ratio2, maxSgm, aux, aft;
  int32_t mtx[9];
};

// Rows 0 and 2 are equal, as are rows 3 and 4. Against preset 1 the ratio, maxSgm and aux values
// are halved in 0 and 2 and three quarters in 3 and 4, e.g. maxSgm 3000, 1500, 2250.
constexpr Preset kPresets[5] = {
    {5, 500, 1000, 1500, 600, 0, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}},
    {20, 1000, 2000, 3000, 1200, 1, {1009, 18, -6, -11, 1004, 0, 5, 3, 1005}},
    {5, 500, 1000, 1500, 600, 0, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}},
    {8, 750, 1500, 2250, 900, 0, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}},
    {8, 750, 1500, 2250, 900, 0, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}},
};

// Writes only the preset's 15 fields and tells no one; n must already be checked to lie in 0..4.
void ApplyPreset(OrvParam* p, int32_t n) {
  const Preset& s = kPresets[n];
  p->cl3spwMinDist = s.minDist;
  p->cl3LvlRatio1 = s.ratio1;
  p->cl3LvlRatio2 = s.ratio2;
  p->cl3MaxSgm = s.maxSgm;
  p->cl3PresetAux = s.aux;
  p->flgAft = s.aft;
  // Fills nine fields in one copy, so aftMtx0..8 must stay adjacent and in this order in OrvParam.
  memcpy(&p->aftMtx0, s.mtx, sizeof(s.mtx));
}

// Tests one word of the record against its row, with index in 0..88. For flgWRT with {0, 3}, -1
// becomes 4294967295 as unsigned and fails the upper bound; a matrix entry with {-2000, 2000}
// takes the signed test at the end.
bool InRange(int32_t index, int32_t v) {
  const Range& r = kRanges[index];
  if (index == 0) return v >= r.lo;  // signed: above 4
  if (r.lo >= 0)  // unsigned test: a negative value fails
    return static_cast<uint32_t>(v) >= static_cast<uint32_t>(r.lo) &&
           static_cast<uint32_t>(v) <= static_cast<uint32_t>(r.hi);
  return v >= r.lo && v <= r.hi;
}

// A null context counts as not initialised, so entry points return ORV_ERR_NOT_INIT for it rather
// than ORV_ERR_PARAM.
bool Ready(const OrvContext* ctx) { return ctx != nullptr && ctx->marker == kOrvMarker; }

}  // namespace

// ---- shared routines ------------------------------------------------------

void RegisterHandler(OrvContext* ctx, int32_t key, OrvHandler handler) {
  // Key 0 marks a free slot, so no module may use it. With no free slot the flag stays clear too,
  // and IsRegistered goes on reporting the module as not running. Duplicates are not looked for;
  // Cl3Start, for one, checks IsRegistered first.
  for (auto& s : ctx->slots)
    if (s.key == 0) {
      s.key = key;
      s.handler = handler;
      ctx->flags |= key;
      return;
    }
}

void UnregisterHandler(OrvContext* ctx, int32_t key) {
  for (auto& s : ctx->slots)
    if (s.key == key) {
      // Flag and slot are cleared together, since IsRegistered reads only the flag and
      // DispatchMessage only the handler.
      ctx->flags &= ~key;
      s.key = 0;
      s.handler = nullptr;
      return;
    }
}

bool IsRegistered(const OrvContext* ctx, int32_t key) { return (ctx->flags & key) == key; }

// The module is unregistered before the event is raised, so a host that asks for the status or
// starts the module again from its callback finds it already stopped.
int32_t StopModule(OrvContext* ctx, int32_t key, int32_t event, int32_t arg) {
  if (!IsRegistered(ctx, key)) return ORV_ERR_NOT_RUNNING;
  UnregisterHandler(ctx, key);
  RaiseEvent(ctx, event, arg, nullptr);
  return ORV_OK;
}

void DispatchMessage(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z) {
  for (int i = 0; i < 16; ++i) {
    // The slot is read afresh at each step because handlers may change the table during the pass:
    // CL3D can unregister itself while it handles a sample. A module stopped earlier in the pass
    // is skipped, and one registered in a later slot still gets this message.
    OrvHandler h = ctx->slots[i].handler;
    if (h) h(ctx, msg, x, y, z);
  }
}

void RaiseEvent(OrvContext* ctx, int32_t event, int32_t arg, const void* data) {
  if (ctx->onEvent) ctx->onEvent(event, arg, data, ctx->user);
}

void RaiseCalc(OrvContext* ctx, int32_t type, int32_t x, int32_t y, int32_t z) {
  if (ctx->onCalc) ctx->onCalc(type, x, y, z, ctx->user);
}

// One above the worst grade Cl3Level gives on the same scale: 3 becomes 4, or 7 becomes 8.
int32_t NoLevel(const OrvContext* ctx) { return ctx->prm.cl3spwClbLvlSelect != 0 ? 8 : 4; }

void DefaultCalibInfo(const OrvContext* ctx, OrvCalibInfo* out) {
  memset(out, 0, sizeof(*out));
  out->xc3d = out->yc3d = out->zc3d = 4096;
  // minRadius is 0 when the magnetic scale is below 4, hence the fixed radius.
  out->r3d = ctx->minRadius != 0 ? ctx->minRadius : 512;
  out->ax = out->ay = out->az = 1000;
  out->lvl = NoLevel(ctx);
}

void ReadCalibInfo(const OrvContext* ctx, OrvCalibInfo* out) {
  *out = ctx->calib;
  // The stored centre is relative to the origin, while the host sees absolute counts: stored 100
  // with origin 30 reads as 130. The sum is formed in 64 bits so it cannot overflow before
  // SatInt32 narrows it.
  out->xc3d = SatInt32(static_cast<int64_t>(out->xc3d) + ctx->origin.x);
  out->yc3d = SatInt32(static_cast<int64_t>(out->yc3d) + ctx->origin.y);
  out->zc3d = SatInt32(static_cast<int64_t>(out->zc3d) + ctx->origin.z);
}

void StoreCalibInfo(OrvContext* ctx, int32_t reason, const OrvCalibInfo* info) {
  // The old record is saved first, so info must not point at ctx->prevCalib.
  ctx->prevCalib = ctx->calib;
  ctx->calib = *info;
  // Modules hear of the record before the host does. For an external record a running CL3D
  // restarts here, resets calib.lvl to NoLevel and raises its own restart events; the record is
  // therefore read back only afterwards, and the host gets the level now in force.
  DispatchMessage(ctx, ORV_MSG_CALIB, reason, 0, 0);
  OrvCalibInfo out;
  ReadCalibInfo(ctx, &out);
  RaiseEvent(ctx, EORVEVT_CLB, reason, &out);
}

// ---- entry points on a caller's context -----------------------------------

int32_t OrvCtxInit(OrvContext* ctx, int32_t magScale, void* user, OrvEventCallback onEvent,
                   OrvSampleCallback onRaw, OrvSampleCallback onCalc) {
  if (ctx == nullptr) return ORV_ERR_PARAM;
  // The scale divides every calibrated field value.
  if (magScale <= 0) return ORV_ERR_PARAM;
  // Clears slots and flags as well, so modules that were running are dropped without a stop event.
  // Arguments are checked before this, and a refused call leaves the context as it was.
  memset(ctx, 0, sizeof(*ctx));
  ctx->marker = kOrvMarker;
  ctx->user = user;
  ctx->onEvent = onEvent;
  ctx->onRaw = onRaw;
  ctx->onCalc = onCalc;
  ctx->magScale = magScale;
  // Base of the radius limits in calibration, e.g. a scale of 2048 gives 512. It and the
  // parameters must be set before DefaultCalibInfo, which reads both.
  ctx->minRadius = magScale / 4;
  memcpy(&ctx->prm, kStartValues, sizeof(kStartValues));
  ApplyPreset(&ctx->prm, 0);
  DefaultCalibInfo(ctx, &ctx->calib);
  ctx->prevCalib = ctx->calib;
  ctx->gravity = 1024;
  return ORV_OK;
}

// Parameters outside the preset keep what OrvCtxSetParam gave them. The message makes a running
// CL3D start over, even if the preset changes no value.
int32_t OrvCtxSelectPreset(OrvContext* ctx, int32_t preset) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (preset < 0 || preset > 4) return ORV_ERR_PARAM;
  ApplyPreset(&ctx->prm, preset);
  DispatchMessage(ctx, ORV_MSG_PARAM, 0, 0, 0);
  RaiseEvent(ctx, EORVEVT_PARAM, 0, &ctx->prm);
  return ORV_OK;
}

int32_t OrvCtxSetAccData(OrvContext* ctx, int32_t x, int32_t y, int32_t z) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  // Running modules process the sample before the host's raw callback sees it, so events it causes
  // arrive first.
  DispatchMessage(ctx, ORV_MSG_ACC, x, y, z);
  if (ctx->onRaw) ctx->onRaw(ORV_RAW_ACC, x, y, z, ctx->user);
  return ORV_OK;
}

int32_t OrvCtxControlDir3(OrvContext* ctx, int32_t code) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  switch (code) {
    case ORV_CTRL_START: return Dr3Start(ctx);
    case ORV_CTRL_STOP: return Dr3Stop(ctx);
    case ORV_CTRL_STOP2: return Dr3Halt(ctx);
    default: return ORV_ERR_PARAM;
  }
}

// Starting CL3D while it runs restarts it and still returns ORV_OK. Both stop codes act alike,
// because Cl3Halt calls Cl3Stop, and give ORV_ERR_NOT_RUNNING when it is idle.
int32_t OrvCtxControlCl3(OrvContext* ctx, int32_t code) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  switch (code) {
    case ORV_CTRL_START: return Cl3Start(ctx);
    case ORV_CTRL_STOP: return Cl3Stop(ctx);
    case ORV_CTRL_STOP2: return Cl3Halt(ctx);
    default: return ORV_ERR_PARAM;
  }
}

int32_t OrvCtxSetCalibInfo(OrvContext* ctx, const OrvCalibInfo* info) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (info == nullptr) return ORV_ERR_PARAM;
  OrvCalibInfo rec;
  int32_t result = ORV_OK;
  // A radius outside 16..1024 does not leave the old calibration in place: the default record is
  // stored and announced, and the call still returns ORV_ERR_PARAM.
  if (info->r3d >= 16 && info->r3d <= 1024) {
    rec = *info;
  } else {
    DefaultCalibInfo(ctx, &rec);
    result = ORV_ERR_PARAM;
  }
  // Inverse of ReadCalibInfo: a host centre of 130 with origin 30 is stored as 100. The default
  // record passes through here too, so its centre reads back as 4096.
  if (ctx->originSet) {
    rec.xc3d = SatInt32(static_cast<int64_t>(rec.xc3d) - ctx->origin.x);
    rec.yc3d = SatInt32(static_cast<int64_t>(rec.yc3d) - ctx->origin.y);
    rec.zc3d = SatInt32(static_cast<int64_t>(rec.zc3d) - ctx->origin.z);
  }
  StoreCalibInfo(ctx, ORV_CLB_REASON_EXTERNAL, &rec);
  return result;
}

int32_t OrvCtxGetCalibInfo(OrvContext* ctx, OrvCalibInfo* info) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (info == nullptr) return ORV_ERR_PARAM;
  ReadCalibInfo(ctx, info);
  return ORV_OK;
}

// Sends no message, so a running calibration is not restarted. Zero is accepted.
int32_t OrvCtxSetGravity(OrvContext* ctx, int32_t countsPerG) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (countsPerG < 0) return ORV_ERR_PARAM;
  ctx->gravity = countsPerG;
  return ORV_OK;
}

int32_t OrvCtxSetParam(OrvContext* ctx, const OrvParam* param) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (param == nullptr) return ORV_ERR_PARAM;
  // Flat copy that lets the fields be checked by index. All 89 are tested before ctx->prm is
  // touched, so one bad value refuses the whole record and no module restarts.
  int32_t v[kParamCount];
  memcpy(v, param, sizeof(v));
  for (int i = 0; i < kParamCount; ++i)
    if (!InRange(i, v[i])) return ORV_ERR_PARAM;
  ctx->prm = *param;
  DispatchMessage(ctx, ORV_MSG_PARAM, 0, 0, 0);
  // The host gets a pointer to the live parameters, not to a copy.
  RaiseEvent(ctx, EORVEVT_PARAM, 0, &ctx->prm);
  return ORV_OK;
}

int32_t OrvCtxGetParam(OrvContext* ctx, OrvParam* param) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (param == nullptr) return ORV_ERR_PARAM;
  *param = ctx->prm;
  return ORV_OK;
}

int32_t OrvCtxGetStatus(OrvContext* ctx, int32_t* status) {
  if (!Ready(ctx)) return ORV_ERR_NOT_INIT;
  if (status == nullptr) return ORV_ERR_PARAM;
  *status = ctx->flags;
  return ORV_OK;
}

// ---- entry points on the static context -----------------------------------

const char* OrvGetVersion(void) { return "Rev 2.0.5I"; }

// Needed before the other calls below that return a result code; each passes on the code of its
// OrvCtx* twin unchanged.
int32_t OrvInit(int32_t magScale, void* user, OrvEventCallback onEvent, OrvSampleCallback onRaw,
                OrvSampleCallback onCalc) {
  return OrvCtxInit(&gContext, magScale, user, onEvent, onRaw, onCalc);
}
int32_t OrvSelectPreset(int32_t preset) { return OrvCtxSelectPreset(&gContext, preset); }
int32_t OrvSetAccData(int32_t x, int32_t y, int32_t z) { return OrvCtxSetAccData(&gContext, x, y, z); }
int32_t OrvSetMagData(int32_t x, int32_t y, int32_t z) { return OrvCtxSetMagData(&gContext, x, y, z); }
int32_t OrvControlDir3(int32_t code) { return OrvCtxControlDir3(&gContext, code); }
int32_t OrvControlCl3(int32_t code) { return OrvCtxControlCl3(&gContext, code); }
int32_t OrvSetCalibInfo(const OrvCalibInfo* info) { return OrvCtxSetCalibInfo(&gContext, info); }
int32_t OrvGetCalibInfo(OrvCalibInfo* info) { return OrvCtxGetCalibInfo(&gContext, info); }
int32_t OrvSetGravity(int32_t countsPerG) { return OrvCtxSetGravity(&gContext, countsPerG); }
int32_t OrvSetParam(const OrvParam* param) { return OrvCtxSetParam(&gContext, param); }
int32_t OrvGetParam(OrvParam* param) { return OrvCtxGetParam(&gContext, param); }
int32_t OrvGetStatus(int32_t* status) { return OrvCtxGetStatus(&gContext, status); }
