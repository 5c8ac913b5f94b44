// Private state of the azimuth library: the context record that holds all of
// it, and the routines the modules share. Magnetic values are counts relative
// to the origin (the first corrected sample) unless stated.
#ifndef COMPASSD_ORVCTX_H
#define COMPASSD_ORVCTX_H

#include <stdint.h>

#include "compassd/orvapi.h"
#include "compassd/orvfilter.h"
#include "compassd/orvfloat.h"
#include "compassd/orvmath.h"

constexpr uint32_t kOrvMarker = 0xad476c5fu;

// Messages dispatched to the module handlers.
enum {
  ORV_MSG_MAG = 0,    // corrected sample relative to the origin
  ORV_MSG_CALIB = 1,  // x = reason
  ORV_MSG_PARAM = 2,
  ORV_MSG_ACC = 6
};

typedef void (*OrvHandler)(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z);

struct OrvHandlerSlot {
  int32_t key;
  OrvHandler handler;
};

// One stage-0 point buffer of the calibration module.
struct Cl3Buffer {
  int32_t radius;      // counts
  int32_t spanThr;     // counts per axis
  int32_t spacingThr;  // counts between kept points
  int32_t next, count;
  int16_t pts[256][3];
  int32_t maxV[3], maxIdx[3], minV[3], minIdx[3];
  int32_t progress;  // 0..100
  int32_t samples;
  int32_t limit;
};

struct Cl3State {
  int32_t stage;  // 0..3
  int32_t epoch;  // counts restarts, so a caller can tell that one happened
  int32_t shownLvl;  // level of the calibration last reported to the host
  int32_t samples;
  Cl3Buffer buf[3];
  int16_t ring[768][3];
  int32_t ringNext, ringCount;
  SphereCandidate cand[3];
  OrvCalibInfo ref;
  int16_t col[512][3];
  uint8_t colSector[512], colBand[512];
  int32_t colNext, colCount;
  int32_t cells[32];
  int32_t nonEmpty;
  Vec3 last;
  SphereFitAcc acc;
};

// DIR3D, the free attitude (orvdirfree.cpp).
struct Dr3FreeState {
  // Near a vertical y axis: azimuth of the device's y axis minus that of its
  // back at the last sample outside the cone, 1/100 degree.
  int32_t coneOffset;
};

// DIR3D, the fixed attitudes (orvdirfixed.cpp): whole degrees.
struct Dr3FixedState {
  int32_t angA, angB, headingValid;
  int32_t vertLimit;  // accelerometer counts
  int32_t angle1, angle2;
};

// DIR3D, the stillness hold (orvdirhold.cpp).
struct Dr3HoldState {
  Vec3 still[32];
  int32_t stillIdx, stillCount;
  Vec3 stillRef;
  int32_t held;  // 99999: none
  // The attitude when it last moved by half a degree or more; the samples
  // the azimuth mean still has to take before the hold may freeze the output.
  int32_t attRef[6];
  int32_t settle;
  // Raw samples taken since the output last followed the azimuth, up to 33
  // (more than the buffer holds): while the output holds, stillRef is renewed
  // until the buffer holds only such samples.
  int32_t rest;
};

struct Dr3State {
  int32_t filtersSet;
  Vec3 snapCentre;
  int32_t snapR;
  int32_t rLo, rHi, nLo, nHi;  // field windows, counts
  Vec3 lastUsed;
  int32_t prevAzi, lastPushed;  // kDr3NoAzimuth: none
  int32_t mode, lastSeenMode;
  int32_t resetFlag;
  AvgRing magRing, accRing;
  CircMean aziMean, pitchMean, rollMean, inclMean;
  Stabiliser stab;
  RateLimiter rate;
  int32_t moving, countdown;
  int32_t accMag, accLo, accHi;
  // The attitude that tilt-compensated the last raw azimuth: pitch, roll,
  // inclination (1/100 degree), mode, and the fixed attitudes' two angles
  // (degrees). A change of any of them calls for a new azimuth.
  int32_t usedAtt[6];
  Dr3FreeState free;
  Dr3FixedState fixed;
  Dr3HoldState hold;
};

struct IncState {
  AvgRing magRing, accRing;
  Vec3 magAvg, accAvg;
  int32_t magFresh, accFresh;
  int32_t gLo, gHi;
  int32_t evalCount, validPairs, sum, failed;
  int32_t lastH;
};

struct _tagOrvContext {
  uint32_t marker;
  OrvParam prm;
  OrvCalibInfo calib;  // centre relative to the origin
  OrvCalibInfo prevCalib;
  int32_t flags;
  int32_t gravity;  // counts per 1 g
  OrvHandlerSlot slots[16];
  int32_t magScale;   // counts per 100 uT
  int32_t minRadius;  // counts
  int32_t originSet;
  int32_t originFitted;  // a later word has fitted the origin in 16 bits
  Vec3 origin;
  Vec3 field;
  Cl3State cl3;
  Dr3State dr3;
  IncState inc;
  int32_t staAzimuth, rateAzimuth;
  int32_t att[3];  // pitch, roll, inclination
  void* user;
  OrvEventCallback onEvent;
  OrvSampleCallback onRaw;
  OrvSampleCallback onCalc;
};

void RegisterHandler(OrvContext* ctx, int32_t key, OrvHandler handler);
void UnregisterHandler(OrvContext* ctx, int32_t key);
bool IsRegistered(const OrvContext* ctx, int32_t key);
// Unregisters a running module and raises its stop event (data NULL).
int32_t StopModule(OrvContext* ctx, int32_t key, int32_t event, int32_t arg);
void DispatchMessage(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z);
void RaiseEvent(OrvContext* ctx, int32_t event, int32_t arg, const void* data);
void RaiseCalc(OrvContext* ctx, int32_t type, int32_t x, int32_t y, int32_t z);
void StoreCalibInfo(OrvContext* ctx, int32_t reason, const OrvCalibInfo* info);
void ReadCalibInfo(const OrvContext* ctx, OrvCalibInfo* out);
void DefaultCalibInfo(const OrvContext* ctx, OrvCalibInfo* out);
int32_t NoLevel(const OrvContext* ctx);

void CorrectByGrid(const OrvContext* ctx, int32_t* x, int32_t* y, int32_t* z);
void CorrectByMatrix(const OrvContext* ctx, int32_t* x, int32_t* y, int32_t* z);
// Node (i, j, k) component c of correction grid 1..3.
int32_t WrtGridNode(int32_t grid, int32_t i, int32_t j, int32_t k, int32_t c);

int32_t Cl3Start(OrvContext* ctx);
int32_t Cl3Stop(OrvContext* ctx);
int32_t Cl3Halt(OrvContext* ctx);
void Cl3Handler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z);
int32_t Cl3CollectPoint(OrvContext* ctx, const Vec3* p);
int32_t Cl3Level(const OrvContext* ctx, int32_t sgm, int32_t r3d);
int32_t Cl3Sector(int32_t dx, int32_t dy);
int32_t Cl3Band(int32_t dz, int32_t r3d);

// Raw azimuths of DIR3D before any: none yet.
constexpr int32_t kDr3NoAzimuth = -999;

int32_t Dr3Start(OrvContext* ctx);
int32_t Dr3Stop(OrvContext* ctx);
int32_t Dr3Halt(OrvContext* ctx);
void Dr3Handler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z);
void Dr3ToAttitudeFrame(int32_t att, Vec3* v);
void Dr3ToDeviceFrame(int32_t att, Vec3* v);
void Dr3AdjustAngles(int32_t att, int32_t* first, int32_t* second);
int32_t UnwrapAngle(int32_t angle, int32_t reference);
// Classifier of the fixed attitudes; returns the new attitude, *reset the flag.
int32_t Dr3Classify(int32_t current, int32_t a, int32_t b, int32_t sz, int32_t moving,
                    int32_t* reset);

int32_t IncStart(OrvContext* ctx);
int32_t IncStop(OrvContext* ctx);
int32_t IncHalt(OrvContext* ctx);
int32_t IncAbort(OrvContext* ctx);
void IncHandler(OrvContext* ctx, int32_t msg, int32_t x, int32_t y, int32_t z);
int32_t IncRegrade(const OrvContext* ctx, int32_t h);

#endif
