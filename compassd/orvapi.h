// Public interface of the fixed-point azimuth library (compass daemon).
// All values are signed 32-bit: angles in 1/100 degree, gains and matrix
// entries in 1/1000, magnetic values in sensor counts, acceleration in counts
// where the gravity value (1024 by default) is 1 g. No floating point.
#ifndef COMPASSD_ORVAPI_H
#define COMPASSD_ORVAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of every entry point.
enum {
  ORV_OK = 0,
  ORV_ERR_NOT_INIT = 1,   // context marker differs (OrvInit not called)
  ORV_ERR_PARAM = 2,      // bad argument
  ORV_ERR_NOT_RUNNING = 5 // module not running
};

// Module flags returned by OrvGetStatus (also the handler keys).
enum {
  ORV_MODULE_CL3D = 0x001,
  ORV_MODULE_DIR3D = 0x002,
  ORV_MODULE_INC = 0x200
};

// Codes of OrvControlCl3 / OrvControlDir3.
enum { ORV_CTRL_START = 0, ORV_CTRL_STOP = 1, ORV_CTRL_STOP2 = 2 };

// Events (event callback: event, arg, data, user).
enum {
  EORVEVT_CL3_RESTART = 0,    // CL3D start while running
  EORVEVT_CL3_AUTOSTART = 1,  // DIR3D restarted CL3D
  EORVEVT_CL3_PROGRESS = 2,   // arg: progress 0..100
  EORVEVT_CL3_STOP = 3,       // arg: 0 stage result, 2 stopped, 4 sample limit
  EORVEVT_D3_AZIMUTH = 4,     // arg: azimuth 0..35999
  EORVEVT_D3_ATTITUDE = 5,    // arg: attitude mode; data: pitch, roll, inclination
  EORVEVT_D3_ALREADY = 6,     // DIR3D start while running
  EORVEVT_D3_OVERRRANGE = 7,  // arg: field magnitude, counts
  EORVEVT_D3_INRANGE = 8,     // arg: field magnitude, counts
  EORVEVT_D3_MOVING = 9,      // arg: acceleration magnitude
  EORVEVT_D3_STOP = 10,       // DIR3D stopped
  EORVEVT_INC_RESULT = 11,    // data: dip (degrees), horizontal field (counts), lvl
  EORVEVT_INC_ALREADY = 12,   // inclination start while running
  EORVEVT_INC_STOP = 13,      // arg: 0 result, 2 stopped, 3 aborted/too weak, 4 no result
  EORVEVT_PARAM = 14,         // data: the OrvParam
  EORVEVT_CLB = 15,           // arg: reason; data: the OrvCalibInfo (origin added back)
  EORVEVT_MAG_UT = 16,        // data: calibrated field, uT (three int32)
  EORVEVT_MAG_NT = 17         // data: calibrated field, nT (three int32)
};

// Reasons of EORVEVT_CLB (and of message 1).
enum {
  ORV_CLB_REASON_EXTERNAL = 0,
  ORV_CLB_REASON_STAGE0 = 3,
  ORV_CLB_REASON_STAGE1 = 4,
  ORV_CLB_REASON_STAGE2 = 5,
  ORV_CLB_REASON_RESTART = 7
};

// Types of the raw-sample and filtered-sample callbacks.
enum {
  ORV_RAW_MAG = 0,      // magnetic sample as received
  ORV_RAW_MAG_CORR = 1, // corrected magnetic sample
  ORV_RAW_ACC = 2,      // accelerometer sample
  ORV_CALC_DIR_MAG = 5, // DIR3D magnetic moving average (origin added back)
  ORV_CALC_DIR_ACC = 6, // DIR3D accelerometer moving average
  ORV_CALC_INC_MAG = 7, // inclination magnetic moving average (origin added back)
  ORV_CALC_INC_ACC = 8  // inclination accelerometer moving average
};

// Calibration record: sphere centre and radius in counts, gains in 1/1000,
// sgm in 1/100 count.
typedef struct _tagOrvCalibInfo {
  int32_t xc3d, yc3d, zc3d;
  int32_t r3d;
  int32_t ax, ay, az;
  int32_t n;
  int32_t sgm;
  int32_t Acnt;
  int32_t lvl;
} OrvCalibInfo;

// Parameter record, 89 int32 in this order.
typedef struct _tagOrvParam {
  int32_t gblMagPeriod;
  int32_t gblLspNum;
  int32_t gblLspLen;
  int32_t flgWRT;
  int32_t snsAtt;
  int32_t flgAft;
  int32_t aftMtx0, aftMtx1, aftMtx2, aftMtx3, aftMtx4, aftMtx5, aftMtx6,
      aftMtx7, aftMtx8;
  int32_t cl3Mode;
  int32_t cl3MinLen;
  int32_t cl3PltLen;
  int32_t cl3spwMinDist;
  int32_t cl3MaxInCnt;
  int32_t cl3MinNum0;
  int32_t cl3spwMaxNum2;
  int32_t cl3spwCnt2;
  int32_t cl3spwMaxCnt2;
  int32_t cl3spwAreaCnt2;
  int32_t cl3spwRWidth2;
  int32_t cl3spwMaxNum3;
  int32_t cl3spwCnt3;
  int32_t cl3spwMaxCnt3;
  int32_t cl3spwAreaCnt3;
  int32_t cl3spwRWidth3;
  int32_t cl3BrRatioBuf1, cl3BrRatioBuf2, cl3BrRatioBuf3;
  int32_t cl3spwAreaPriority;
  int32_t cl3spwClbLvlSelect;
  int32_t cl3LvlRatio1;
  int32_t cl3LvlRatio2;
  int32_t cl3MaxSgm;
  int32_t cl3LvlSgm1, cl3LvlSgm2, cl3LvlSgm3, cl3LvlSgm4, cl3LvlSgm5,
      cl3LvlSgm6;
  int32_t cl3PresetAux;
  int32_t cl3FastD1Sgm;
  int32_t cl3FastD1Amp;
  int32_t cl3RadiusRatioLX, cl3RadiusRatioHX;
  int32_t cl3RadiusRatioLY, cl3RadiusRatioHY;
  int32_t cl3RadiusRatioLZ, cl3RadiusRatioHZ;
  int32_t dr3ValidL;
  int32_t dr3RRange;
  int32_t dr3NRange;
  int32_t dr3StaWidth;
  int32_t dr3StaTimes;
  int32_t dr3StaCover;
  int32_t dr3AutoClb;
  int32_t dr3AziAve;
  int32_t dr3AziAveStop;
  int32_t dr3MagAvLen;
  int32_t dr3AccAvLen;
  int32_t dr3AttAveLen;
  int32_t dr3AccZLimit;
  int32_t dr3AttLimit;
  int32_t dr3CalAttType;
  int32_t dr3AttMode;
  int32_t dr3AccStopSnsThr;
  int32_t dr3AccStopSnsCnt;
  int32_t dr3SmtPeriod;
  int32_t dr3SmtStep;
  int32_t dr3SmtStepN;
  int32_t dr3thetaNtoR;
  int32_t dr3thetaRtoN;
  int32_t dr3AndRev;
  int32_t dr3FilterNoInit;
  int32_t incAutoStart;
  int32_t incCont;
  int32_t incLvl;
  int32_t incCntNum;
  int32_t incSlntNum;
  int32_t incIncJudgR;
  int32_t incAccThr;
  int32_t incMaxCnt;
  int32_t incMagAvLen;
  int32_t incAccAvLen;
} OrvParam;

// Callbacks; each may be null. Data pointers are valid only during the call.
typedef void (*OrvEventCallback)(int32_t event, int32_t arg, const void* data,
                                 void* user);
typedef void (*OrvSampleCallback)(int32_t type, int32_t x, int32_t y,
                                  int32_t z, void* user);

// The library context; its layout is private (compassd/orvctx.h).
typedef struct _tagOrvContext OrvContext;

// Entry points on the library's single static context.
const char* OrvGetVersion(void);
int32_t OrvInit(int32_t magScale, void* user, OrvEventCallback onEvent,
                OrvSampleCallback onRaw, OrvSampleCallback onCalc);
int32_t OrvSelectPreset(int32_t preset);
int32_t OrvSetAccData(int32_t x, int32_t y, int32_t z);
// Raw counts of the 16-bit sensor; a word at or beyond either end of that
// range is refused (ORV_ERR_PARAM) and changes nothing.
int32_t OrvSetMagData(int32_t x, int32_t y, int32_t z);
int32_t OrvControlDir3(int32_t code);
int32_t OrvControlCl3(int32_t code);
int32_t OrvSetCalibInfo(const OrvCalibInfo* info);
int32_t OrvGetCalibInfo(OrvCalibInfo* info);
int32_t OrvSetGravity(int32_t countsPerG);
int32_t OrvSetParam(const OrvParam* param);
int32_t OrvGetParam(OrvParam* param);
int32_t OrvGetStatus(int32_t* status);

// The same entry points on a caller's context (see orvctx.h for its size).
int32_t OrvCtxInit(OrvContext* ctx, int32_t magScale, void* user,
                   OrvEventCallback onEvent, OrvSampleCallback onRaw,
                   OrvSampleCallback onCalc);
int32_t OrvCtxSelectPreset(OrvContext* ctx, int32_t preset);
int32_t OrvCtxSetAccData(OrvContext* ctx, int32_t x, int32_t y, int32_t z);
int32_t OrvCtxSetMagData(OrvContext* ctx, int32_t x, int32_t y, int32_t z);
int32_t OrvCtxControlDir3(OrvContext* ctx, int32_t code);
int32_t OrvCtxControlCl3(OrvContext* ctx, int32_t code);
int32_t OrvCtxSetCalibInfo(OrvContext* ctx, const OrvCalibInfo* info);
int32_t OrvCtxGetCalibInfo(OrvContext* ctx, OrvCalibInfo* info);
int32_t OrvCtxSetGravity(OrvContext* ctx, int32_t countsPerG);
int32_t OrvCtxSetParam(OrvContext* ctx, const OrvParam* param);
int32_t OrvCtxGetParam(OrvContext* ctx, OrvParam* param);
int32_t OrvCtxGetStatus(OrvContext* ctx, int32_t* status);

#ifdef __cplusplus
}
#endif

#endif
