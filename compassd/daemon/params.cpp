// Start-up of the azimuth library, the parameter sets per sensor period and
// the library callbacks.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <cstring>

namespace {

constexpr int32_t kEarthLeastCounts = 22 * 667 / 100;  // 22 microtesla
constexpr int32_t kEarthMostCounts = 67 * 667 / 100;   // 67 microtesla

struct ParamDefault {
  const char* name;
  int32_t OrvParam::*field;
  int32_t value;
};

#define P(f, v) ParamDefault{#f, &OrvParam::f, v}
// In the order they are set and logged.
constexpr ParamDefault kDefaults[] = {
    P(gblMagPeriod, 10), P(gblLspNum, 128), P(gblLspLen, 15), P(cl3Mode, 5),
    P(cl3MaxInCnt, 10000), P(cl3MinLen, 30), P(cl3PltLen, 7), P(cl3MinNum0, 50),
    P(cl3spwMaxNum2, 30), P(cl3spwCnt2, 100), P(cl3spwMaxCnt2, 200),
    P(cl3spwAreaCnt2, 8), P(cl3spwRWidth2, 50), P(cl3spwMaxNum3, 30),
    P(cl3spwCnt3, 200), P(cl3spwMaxCnt3, 300), P(cl3spwAreaCnt3, 14),
    P(cl3spwRWidth3, 50), P(cl3BrRatioBuf1, 100), P(cl3BrRatioBuf2, 250),
    P(cl3BrRatioBuf3, 400), P(cl3spwAreaPriority, 1), P(cl3spwClbLvlSelect, 0),
    P(cl3FastD1Sgm, 100), P(cl3FastD1Amp, 100),
    P(cl3RadiusRatioLX, 800), P(cl3RadiusRatioHX, 1200), P(cl3RadiusRatioLY, 800),
    P(cl3RadiusRatioHY, 1200), P(cl3RadiusRatioLZ, 500), P(cl3RadiusRatioHZ, 2000),
    P(dr3ValidL, 1), P(dr3RRange, 75), P(dr3NRange, 0), P(dr3StaWidth, 1000),
    P(dr3StaTimes, 0), P(dr3StaCover, 1), P(dr3AutoClb, 0), P(dr3AziAve, 96),
    P(dr3AziAveStop, 2000), P(dr3MagAvLen, 32), P(dr3AccAvLen, 32),
    P(dr3AttAveLen, 1), P(dr3AccZLimit, 5), P(dr3AttLimit, 3), P(dr3CalAttType, 1),
    P(dr3AttMode, 8), P(dr3AccStopSnsThr, 50), P(dr3AccStopSnsCnt, 3),
    P(dr3SmtPeriod, 0), P(dr3SmtStep, 100), P(dr3SmtStepN, 5),
    P(dr3thetaNtoR, 16000), P(dr3thetaRtoN, 14000), P(dr3AndRev, 0),
    P(dr3FilterNoInit, 0), P(incAutoStart, 0), P(incCont, 0), P(incLvl, 0),
    P(incCntNum, 10), P(incSlntNum, 6), P(incIncJudgR, 30), P(incAccThr, 5),
    P(incMaxCnt, 100), P(incMagAvLen, 8), P(incAccAvLen, 8), P(flgWRT, 0),
    P(snsAtt, 0), P(flgAft, 0), P(aftMtx0, 1000), P(aftMtx1, 0), P(aftMtx2, 0),
    P(aftMtx3, 0), P(aftMtx4, 1000), P(aftMtx5, 0), P(aftMtx6, 0), P(aftMtx7, 0),
    P(aftMtx8, 1000),
};
#undef P

// A member of OrvPeriodParam and the OrvParam field it overwrites.
struct PeriodField {
  const char* name;
  int32_t OrvPeriodParam::*member;
  int32_t OrvParam::*field;
};

#define F(f) PeriodField{#f, &OrvPeriodParam::f, &OrvParam::f}
constexpr PeriodField kPeriodFields[] = {
    F(cl3Mode), F(cl3MinLen), F(cl3MaxInCnt), F(cl3MinNum0), F(cl3spwMaxNum2),
    F(cl3spwCnt2), F(cl3spwMaxCnt2), F(cl3spwAreaCnt2), F(cl3spwRWidth2),
    F(cl3spwMaxNum3), F(cl3spwCnt3), F(cl3spwMaxCnt3), F(cl3spwAreaCnt3),
    F(cl3spwRWidth3), F(dr3MagAvLen), F(dr3AccAvLen), F(dr3AziAve),
};
#undef F
static_assert(sizeof(kPeriodFields) / sizeof(kPeriodFields[0]) * sizeof(int32_t) ==
                  sizeof(OrvPeriodParam),
              "every member of OrvPeriodParam has an entry");

// Only the sample limit and the averaging lengths differ between periods.
constexpr OrvPeriodParam s_periodSet(int32_t maxInCnt, int32_t avLen, int32_t aziAve) {
  return OrvPeriodParam{5, 30, maxInCnt, 20, 8, 30, 50, 7, 75, 30, 50, 100, 16, 75,
                        avLen, avLen, aziAve};
}

struct PeriodSetEntry {
  int32_t ms;
  const char* name;
  OrvPeriodParam OrvPeriodParamSet::*set;
  OrvPeriodParam values;
};

constexpr PeriodSetEntry kPeriodSets[] = {
    {10, "ori_t10", &OrvPeriodParamSet::ori_t10, s_periodSet(10000, 32, 96)},
    {20, "ori_t20", &OrvPeriodParamSet::ori_t20, s_periodSet(500, 16, 70)},
    {50, "ori_t50", &OrvPeriodParamSet::ori_t50, s_periodSet(200, 10, 50)},
    {100, "ori_t100", &OrvPeriodParamSet::ori_t100, s_periodSet(100, 5, 30)},
};

void s_logStatusPrefixed(const char* fmt, int32_t x, int32_t y, int32_t z) {
  const uint32_t st = static_cast<uint32_t>(g_daemon.status);
  DaemonLog(ANDROID_LOG_ERROR, fmt, (st >> 8), (st & 0xffu), x, y, z);
}

}  // namespace

void SetDefaultParams(OrvParam* prm) {
  for (const ParamDefault& d : kDefaults) {
    prm->*d.field = d.value;
    DaemonLog(ANDROID_LOG_DEBUG, "WithOut DATFile, orvapi_prm.%s = %d\n", d.name, d.value);
  }
}

void FillPeriodSets(OrvPeriodParamSet* sets) {
  for (const PeriodSetEntry& s : kPeriodSets) {
    OrvPeriodParam& dst = sets->*s.set;
    for (const PeriodField& f : kPeriodFields) {
      dst.*f.member = s.values.*f.member;
      DaemonLog(ANDROID_LOG_DEBUG, "orvapi_prm_cal.%s.%s = %d\n", s.name, f.name,
                dst.*f.member);
    }
  }
}

int ApplyPeriodSet(int32_t ms, const OrvPeriodParamSet* sets, OrvParam* prm) {
  for (const PeriodSetEntry& s : kPeriodSets) {
    if (s.ms != ms) continue;
    prm->gblMagPeriod = ms;
    DaemonLog(ANDROID_LOG_DEBUG, "orvapi_prm.gblMagPeriod = %d\n", ms);
    const OrvPeriodParam& src = sets->*s.set;
    for (const PeriodField& f : kPeriodFields) {
      prm->*f.field = src.*f.member;
      DaemonLog(ANDROID_LOG_DEBUG, "orvapi_prm.%s = %d\n", f.name, src.*f.member);
    }
    return 0;
  }
  return -1;
}

void UpdateAccuracy(int32_t lvl) {
  switch (lvl) {
    case 1: g_daemon.accuracy = 3; break;
    case 2: g_daemon.accuracy = 2; break;
    case 3: g_daemon.accuracy = 1; break;
    default: g_daemon.accuracy = 0; break;
  }
}

namespace {

// Saves orvapi_clb; a file whose lock another process keeps is tried again
// the next cycle, a save that failed (a read-only or full directory) every
// CALIB_SAVE_RETRY cycles, until it is on disk.
void s_save() {
  const int r = WriteCalibFile(&g_daemon.paths, &g_daemon.orvapi_clb);
  g_daemon.calibSavePending = r != 0;
  g_daemon.calibSaveWait = r == 0 || r == kCalibBusy ? 0 : CALIB_SAVE_RETRY;
}

// Reads the file into orvapi_clb; a locked file is tried again in the next
// cycles. Returns the reader's result.
int s_load() {
  DaemonState& d = g_daemon;
  const int rd = ReadCalibFile(d.paths.file, &d.orvapi_clb);
  d.calibLoadPending = rd == kCalibBusy;
  if (rd == -1) DaemonLog(ANDROID_LOG_ERROR, "Couldn't open.");
  else if (rd == kCalibBusy) DaemonLog(ANDROID_LOG_ERROR, "Calibration file locked by another process, load deferred.");
  else if (rd != 0) DaemonLog(ANDROID_LOG_ERROR, "Ignored damaged calibration file.");
  return rd;
}

// The record in orvapi_clb goes to the library, which reports it back.
void s_install() {
  UpdateAccuracy(g_daemon.orvapi_clb.lvl);
  if (OrvSetCalibInfo(&g_daemon.orvapi_clb) != 0) DaemonLog(ANDROID_LOG_ERROR, "Error OrvSetCalibInfo");
}

}  // namespace

void CalibRecordTrusted(void) {
  DaemonState& d = g_daemon;
  d.trustedClb = d.orvapi_clb;
  d.trustedKnown = 1;
  if (d.saveOnTrust) {
    d.saveOnTrust = 0;
    d.calibLoadPending = 0;
    s_save();
  }
}

int CalibEarthRadius(int32_t r3d) {
  // The Earth's field is 22 to 67 microtesla anywhere on its surface; the
  // daemon's scale is 667 counts per 100 microtesla.
  return r3d >= kEarthLeastCounts && r3d <= kEarthMostCounts;
}

void ServiceCalibFile(void) {
  DaemonState& d = g_daemon;
  if (d.reinstallPending) {
    // Outside the library's calls: the trusted record goes back in, and the
    // field check keeps what it knew of it.
    d.reinstallPending = 0;
    DaemonLog(ANDROID_LOG_ERROR, "Calibration not the Earth's field: the trusted one kept.");
    // A running CL3D would take the record's level away on the restart the
    // new record causes: it starts again after the record is in.
    const bool cl3 = OrvGetStatus(&d.status) == ORV_OK && (d.status & ORV_MODULE_CL3D) != 0;
    if (cl3) OrvControlCl3(ORV_CTRL_STOP);
    d.orvapi_clb = d.trustedClb;
    d.reinstalling = 1;
    s_install();
    d.reinstalling = 0;
    if (cl3) OrvControlCl3(ORV_CTRL_START);
    OrvGetStatus(&d.status);
  }
  if (d.calibLoadPending && s_load() == 0) {
    // The record read late replaces the default that the library started
    // with, in start-up order: a running CL3D would take the record's level
    // away on its restart, so it starts again after the record is in.
    const bool cl3 = OrvGetStatus(&d.status) == ORV_OK && (d.status & ORV_MODULE_CL3D) != 0;
    if (cl3) OrvControlCl3(ORV_CTRL_STOP);
    s_install();
    if (cl3) OrvControlCl3(ORV_CTRL_START);
    OrvGetStatus(&d.status);
  }
  if (d.calibSavePending && d.calibSaveWait > 0) --d.calibSaveWait;
  else if (d.calibSavePending) s_save();
}

void OnOrvEvent(int32_t event, int32_t arg, const void* data, void*) {
  switch (event) {
    case EORVEVT_D3_AZIMUTH:
      g_daemon.azimuth = arg;
      break;
    case EORVEVT_D3_ATTITUDE:
      if (data) {
        int32_t att[2];
        std::memcpy(att, data, sizeof att);
        g_daemon.pitch = att[0];
        g_daemon.roll = att[1];
      }
      break;
    case EORVEVT_D3_OVERRRANGE:
      // The field check owns the reported accuracy: it drops to 0 now and
      // comes back once the field fits the record again, whether or not the
      // library stores a calibration.
      DaemonLog(ANDROID_LOG_ERROR, "EORVEVT_D3_OVERRRANGE");
      FieldCheckOutOfRange(arg);
      break;
    case EORVEVT_CLB: {
      if (arg == ORV_CLB_REASON_RESTART || !data) break;
      OrvCalibInfo c;
      std::memcpy(&c, data, sizeof c);
      const uint32_t st = static_cast<uint32_t>(g_daemon.status);
      DaemonLog(ANDROID_LOG_ERROR,
                "[Clb],00:%02X:%02X.000,xc3d:%d,yc3d:%d,zc3d:%d,r3d:%d,ax:%d,ay:%d,"
                "az:%d,n:%d,sgm:%d,acnt:%d,lvl:%d",
                st >> 8, st & 0xffu, c.xc3d, c.yc3d, c.zc3d, c.r3d, c.ax, c.ay, c.az, c.n,
                c.sgm, c.Acnt, c.lvl);
      DaemonState& d = g_daemon;
      if (arg == ORV_CLB_REASON_EXTERNAL && d.reinstalling) {
        // The trusted record back in the library: as it was before.
        d.orvapi_clb = c;
        UpdateAccuracy(c.lvl);
        break;
      }
      if (arg != ORV_CLB_REASON_EXTERNAL && d.trustedKnown && !CalibEarthRadius(c.r3d)) {
        // Fitted around something else than the Earth's field (a car passed,
        // a magnet): it never replaces a trusted record, in the library
        // (next cycle: not from inside the library's call) or in the file.
        d.reinstallPending = 1;
        break;
      }
      d.orvapi_clb = c;
      UpdateAccuracy(c.lvl);
      FieldCheckRecord(arg, &c);
      if (arg != ORV_CLB_REASON_EXTERNAL) {
        // A computed calibration is newer than anything still in the file;
        // it replaces the trusted one there once it is trusted itself.
        d.saveOnTrust = 1;
        if (d.field.trust == FIELD_TRUSTED) CalibRecordTrusted();
      } else {
        d.calibSavePending = 0;
        d.saveOnTrust = 0;
      }
      break;
    }
    case EORVEVT_MAG_NT:
      if (data) {
        std::memcpy(g_daemon.magVector, data, sizeof g_daemon.magVector);
        g_daemon.magVectorFresh = 1;
        FieldCheckTakeField(g_daemon.magVector);
      }
      break;
    default:
      break;
  }
}

void OnOrvRawData(int32_t type, int32_t x, int32_t y, int32_t z, void*) {
  if (type == ORV_RAW_MAG)
    s_logStatusPrefixed("[SNS_Raw], 00:%02X:%02X.000, %6d, %6d, %6d", x, y, z);
  else if (type == ORV_RAW_ACC)
    s_logStatusPrefixed("[ACC_Raw], 00:%02X:%02X.000, %6d, %6d, %6d", x, y, z);
}

void OnOrvCalcData(int32_t type, int32_t x, int32_t y, int32_t z, void*) {
  const uint32_t st = static_cast<uint32_t>(g_daemon.status);
  if (type == ORV_CALC_DIR_MAG)
    DaemonLog(ANDROID_LOG_ERROR, "[SNS_DR3], 00:%02X:%02X.000, %6d, %6d, %6d, %4d", st >> 8,
              st & 0xffu, x, y, z, g_daemon.azimuth);
  else if (type == ORV_CALC_DIR_ACC)
    DaemonLog(ANDROID_LOG_ERROR, "[ACC_DR3], 00:%02X:%02X.000, %6d, %6d, %6d, %4d, %4d",
              st >> 8, st & 0xffu, x, y, z, g_daemon.pitch, g_daemon.roll);
}

void InitAzimuthModule(void) {
  DaemonState& d = g_daemon;
  DaemonLog(ANDROID_LOG_ERROR, "Start CORLAN Azimuth Calculation Module. (%s)", OrvGetVersion());
  OrvInit(667, nullptr, OnOrvEvent, OnOrvRawData, OnOrvCalcData);
  OrvSelectPreset(3);
  OrvGetCalibInfo(&d.orvapi_clb);

  RemoveStaleTemps(&d.paths);
  DaemonLog(ANDROID_LOG_ERROR, "open calibration file.");
  s_load();
  s_install();

  OrvGetParam(&d.orvapi_prm);
  DaemonLog(ANDROID_LOG_ERROR, "First into open parameter file.");
  DaemonLog(ANDROID_LOG_ERROR,
            "into the define CORLAN_DATFILE, LOAD_PARAM_WITHOUT_DAT. LOAD_PARAM_CAL_ORI.");
  SetDefaultParams(&d.orvapi_prm);
  FillPeriodSets(&d.orvapi_prm_cal);
  DaemonLog(ANDROID_LOG_ERROR, "The end of open parameter file. return 0;");

  ApplyPeriodSet(100, &d.orvapi_prm_cal, &d.orvapi_prm);
  if (OrvSetParam(&d.orvapi_prm) != 0) DaemonLog(ANDROID_LOG_ERROR, "Error OrvSetParam");
  OrvSetGravity(1024);
  OrvControlCl3(ORV_CTRL_START);
  DaemonLog(ANDROID_LOG_ERROR, "[START_CL3D]");
  OrvGetStatus(&d.status);
}
