// compassd: the sensor daemon around the azimuth library. One thread; all
// state is static and nothing is allocated after start-up.
#ifndef COMPASSD_DAEMON_DAEMON_H
#define COMPASSD_DAEMON_DAEMON_H

#include <stddef.h>
#include <stdint.h>

#include "compassd/orvapi.h"

// Driver requests, compared by the drivers as 32-bit values.
enum : uint32_t {
  MSENSOR_IOCTL_GET_ENABLE_A = 0x8002831eu,      // int16 flag
  MSENSOR_IOCTL_GET_ENABLE_B = 0x8002831fu,      // int16 flag
  MSENSOR_IOCTL_GET_AXIS_MAP = 0x80048322u,      // int32 axis code 0..7
  CORLANIO_AD_GET_DATA = 0x80288329u,            // DriverInput
  CORLANIO_AD_SET_DATA = 0x403c832au,            // DriverOutput
  GSENSOR_IOCTL_READ_SENSORDATA = 0x80048503u    // text, 32-byte buffer
};

// Activate bits of DriverInput.activate.
enum { ACTIVATE_ACC = 1, ACTIVATE_MAG = 2, ACTIVATE_ORI = 4 };

// Payload of CORLANIO_AD_GET_DATA: ten little-endian int32.
typedef struct _tagDriverInput {
  int32_t activate;
  int32_t delay;     // ms
  int32_t accValid;
  int32_t ax, ay, az;
  int32_t magValid;
  int32_t mx, my, mz;  // raw counts
} DriverInput;

typedef struct _tagSensorReport {
  int32_t valid;
  int32_t x, y, z;
  int32_t status;
} SensorReport;

// Payload of CORLANIO_AD_SET_DATA.
typedef struct _tagDriverOutput {
  SensorReport acc;  // 1024 = 1 g
  SensorReport mag;  // nT
  SensorReport ori;  // 1/100 degree, status = accuracy
} DriverOutput;

static_assert(sizeof(DriverInput) == 40, "driver payload");
static_assert(sizeof(DriverOutput) == 60, "driver payload");

// Parameters that follow the sensor period; each overwrites the OrvParam
// field of the same name.
typedef struct _tagOrvPeriodParam {
  int32_t cl3Mode, cl3MinLen, cl3MaxInCnt, cl3MinNum0;
  int32_t cl3spwMaxNum2, cl3spwCnt2, cl3spwMaxCnt2, cl3spwAreaCnt2, cl3spwRWidth2;
  int32_t cl3spwMaxNum3, cl3spwCnt3, cl3spwMaxCnt3, cl3spwAreaCnt3, cl3spwRWidth3;
  int32_t dr3MagAvLen, dr3AccAvLen, dr3AziAve;
} OrvPeriodParam;

typedef struct _tagOrvPeriodParamSet {
  OrvPeriodParam ori_t10, ori_t20, ori_t50, ori_t100;
} OrvPeriodParamSet;

enum { ACC_HISTORY_LEN = 7, ACC_TEXT_LEN = 32 };

// Where the calibration lives; tests point it elsewhere.
typedef struct _tagCalibPaths {
  const char* dir;   // fsync'ed after a rename
  const char* file;
  const char* temp;  // same directory as file; a save adds "." and its process id
} CalibPaths;

// What the live field says of the calibration in force, and of the sensors'
// words (fieldcheck.cpp). Windows and waits are counted in the loop's
// cycles of 100 ms, whatever the sensor's period.
// FIELD_WINDOW: the cycles judged together, a second of the loop.
enum { FIELD_WINDOW = 10, FIELD_WINDOW_MAX = 32, FIELD_STEP_CYCLES = 64 };

// How far the record in force is trusted; the accuracy is capped by it
// (FieldCheckAccuracy). Every change between these states is one rule of
// fieldtrust.cpp.
typedef enum {
  FIELD_NO_RECORD = 0,  // no calibration level: nothing to judge
  FIELD_TRUSTED,        // the live field fits it (computed from the moving device, or verified)
  FIELD_MISMATCH,       // the live field stopped fitting it (or left the library's range)
  FIELD_FITTED,         // computed while the field did not fit the record before: not verified
  FIELD_READ            // read from the file (or set from outside): not verified
} FieldTrust;

// What the live field showed when a record stopped fitting.
typedef enum {
  FIELD_CAUSE_STRENGTH = 0,
  FIELD_CAUSE_ANGLE,     // the angle to gravity: an acceleration may tilt up
  FIELD_CAUSE_SPREAD,    // the angles to gravity of the recent attitudes disagree
  FIELD_CAUSE_RANGE,     // the library's out-of-range event
  FIELD_CAUSE_CENTRE     // the recent attitudes together place the centre elsewhere
} FieldCause;

// The field of one recent attitude, kept apart from any record so that each
// record is judged by it: the evidence of how well the recent attitudes,
// moving ones included, pin the record's centre.
enum { FIELD_BINS = 24, FIELD_BIN_AGE = 600 /* cycles: a minute */, FIELD_ANCHORS = 4 };
typedef struct _tagFieldBin {
  float raw[3];   // the field with the hard iron in it (the magnetometer's counts)
  float up[3];    // the accelerometer's up, unit
  float var;      // the variance of its strength, counts^2
  float dipVar;   // the variance of its angle to up, rad^2; 0: up not known
  float moveDip;  // a moving one's angle to up from its newest words, degrees; -1 none
  int32_t stamp;  // cycle it was taken
  float tilt;     // an anchor of a window whose angle to gravity missed by this (degrees): its up in doubt; 0 none
} FieldBin;

typedef struct _tagFieldCheck {
  int32_t trust;       // FieldTrust of the record in force
  int32_t origin;      // FieldTrust it came with (FIELD_TRUSTED once verified)
  int32_t cause;       // FieldCause of the last mismatch
  int32_t restarted;   // the calibration was started again for this record
  int32_t since;       // cycles since this record came
  int32_t clock;       // cycles since start-up
  int32_t dipKnown;
  float dipRef;        // angle between the field and up, degrees
  float r;             // the record's radius, counts
  float spread;        // the record's fit spread (rms), counts
  float centre[3];     // the record's centre, counts
  float gain[3];       // the record's gains (1.0 = 1000)
  FieldBin bins[FIELD_BINS];
  int32_t nbins;
  // Still attitudes seen while the record was trusted: the field there as
  // it was then.
  FieldBin anchors[FIELD_ANCHORS];
  int32_t nanchors;
  double now;          // time of day at the cycle's start, seconds
  double earthSeen;    // time the Earth's field was last seen to fit a trusted record
  int32_t wasSteady;   // the field held steady over the window judged last
  int32_t upDoubt;     // up moved while the field held: no heading until a window judges it
  // The Earth's field as the last trusted record saw it.
  int32_t earthKnown;
  float earthR, earthDip;
  int32_t fresh;       // a calibrated field came this cycle
  float field[3];      // the calibrated field of this cycle, counts
  // The last samples (one a cycle with a magnetometer word).
  int32_t count, next;
  float w[FIELD_WINDOW_MAX][3], a[FIELD_WINDOW_MAX][3];  // field, accelerometer word
  float noiseVar;      // counts^2 per axis, from still windows
  int32_t noiseKnown;
  float accScale;      // the accelerometer's words at rest (its own 1 g)
  int32_t accScaleKnown;
  // The magnetometer's count size: the smallest change of a word seen over
  // the last cycles.
  int32_t stepSeen[FIELD_STEP_CYCLES];
  int32_t stepNext;
  // Repeated words.
  int32_t haveMag, haveAcc;
  int32_t lastMag[3], lastAcc[3];
  int32_t magSame, accSame, zeroRun;
  float magStartUp[3];
  float accStartDip;
  int32_t accStartKnown;
  int32_t magStuck, accStuck;
  // After zero or stuck words: fresh samples the field average still needs,
  // then cycles the heading has held within a degree of settleAz.
  int32_t settling, recover, settleRun, settleAz;
} FieldCheck;

typedef struct _tagDaemonState {
  int msensorFd;
  int gsensorFd;
  int32_t period;       // ms
  int32_t activate;
  int32_t status;       // OrvGetStatus flags
  int32_t accuracy;     // 0..3, the calibration level's (reported through FieldCheckAccuracy)
  int32_t azimuth;      // 1/100 degree
  int32_t pitch, roll;  // 1/100 degree
  int32_t magVector[3]; // nT
  int32_t magVectorFresh;
  int32_t accFresh;
  int32_t magFresh;
  int32_t axisCode;
  int32_t accHistory[3][ACC_HISTORY_LEN];  // raw, oldest first
  OrvParam orvapi_prm;
  OrvCalibInfo orvapi_clb;
  OrvPeriodParamSet orvapi_prm_cal;
  CalibPaths paths;
  int32_t calibLoadPending;  // start-up found the file locked
  int32_t calibSavePending;  // orvapi_clb still to be saved
  int32_t calibSaveWait;     // cycles before the next attempt
  // The last record the live field was seen to fit: it stays in the file
  // until a new one earns trust, and goes back into the library in place of
  // a record that cannot be the Earth's field.
  OrvCalibInfo trustedClb;
  int32_t trustedKnown;
  int32_t saveOnTrust;       // orvapi_clb is to be saved once it earns trust
  int32_t reinstallPending;  // trustedClb goes back into the library next cycle
  int32_t reinstalling;      // the library reports trustedClb back: the field check keeps its state
  FieldCheck field;
} DaemonState;

extern DaemonState g_daemon;
extern const CalibPaths kCalibPaths;

// Puts g_daemon back to its start values (paths: kCalibPaths).
void ResetDaemonState(void);

// Mounting frame to device frame; codes outside 0..7 leave the sample as is.
void RemapAxes(int32_t code, int32_t* x, int32_t* y, int32_t* z);

// Parses the accelerometer text ("%x %x %x", at most ACC_TEXT_LEN bytes, not
// necessarily terminated); values the text does not supply keep *v. Returns
// how many values were read.
int ParseAccText(const char* text, size_t len, int32_t v[3]);

// Averages raw[i] with the seven earlier samples of axis i, scales the mean
// from 9800 = 1 g to 1024 = 1 g into out[i], then appends raw[i] to the
// history.
void AverageAcc(int32_t history[3][ACC_HISTORY_LEN], const int32_t raw[3], int32_t out[3]);

// Microseconds to sleep after a cycle that began at start and ended at end
// (seconds, microseconds), with the 32-bit arithmetic of the driver loop.
uint32_t CycleSleepMicros(long startSec, long startUsec, long endSec, long endUsec);

// Accuracy 0..3 from a calibration level.
void UpdateAccuracy(int32_t lvl);

// Parameter sets.
void SetDefaultParams(OrvParam* prm);          // logs each field
void FillPeriodSets(OrvPeriodParamSet* sets);  // logs each member
// Applies the set of period ms (10, 20, 50, 100) to prm; 0, or -1 for another
// period (prm unchanged).
int ApplyPeriodSet(int32_t ms, const OrvPeriodParamSet* sets, OrvParam* prm);

// The calibration file's lock is kept by another process: nothing was read
// or written, try again later.
enum { kCalibBusy = -3 };
enum { CALIB_SAVE_RETRY = 50 /* cycles: 5 s */ };

// Calibration file. ReadCalibFile: 0 record taken into *clb, -1 cannot open,
// -2 the file holds no valid record, kCalibBusy (*clb unchanged but for 0).
int ReadCalibFile(const char* path, OrvCalibInfo* clb);
// Parses a whole file's text; the same checks as ReadCalibFile.
int ParseCalibText(const char* text, size_t len, OrvCalibInfo* clb);
// Replaces the file atomically (mode 0644, through the temporary name of
// this process) while holding the flock of the file it replaces; 0, -1 (old
// file kept) or kCalibBusy (nothing done).
int WriteCalibFile(const CalibPaths* paths, const OrvCalibInfo* clb);
// Removes the temporary files (the temporary name and a process id) that
// ended processes left in the calibration directory; returns how many.
int RemoveStaleTemps(const CalibPaths* paths);
// Retries a load or a save that found the file locked (the next cycle) or
// that failed (the directory read-only or full: every CALIB_SAVE_RETRY
// cycles); once a cycle.
void ServiceCalibFile(void);

// The live field against the calibration (fieldcheck.cpp).
// A record the library reports (reason of EORVEVT_CLB other than restart).
void FieldCheckRecord(int32_t reason, const OrvCalibInfo* clb);
// The library's calibrated field of this cycle (EORVEVT_MAG_NT, nT).
void FieldCheckTakeField(const int32_t nt[3]);
// The library found the field outside its range (EORVEVT_D3_OVERRRANGE,
// magnitude in counts): the record does not fit it.
void FieldCheckOutOfRange(int32_t magnitude);
// False for a magnetometer word that is no sample (all zero).
int FieldCheckTakesMagWord(const int32_t m[3]);
// One cycle's words after they went to the library: the accelerometer's raw
// values when accValid, the magnetometer's word (device frame) when
// magValid.
void FieldCheckCycle(int accValid, const int32_t accRaw[3], int magValid, const int32_t mag[3]);
// Internal to the field check: the angle between two vectors (degrees, -1
// when one is zero); the magnetometer's count size; one cycle's words
// (fieldwords.cpp), fresh when the library calibrated a field this cycle;
// whether the words allow no heading now.
float FieldCheckAngle(const float a[3], const float b[3]);
int32_t FieldCheckStep(void);
void FieldCheckWords(int accValid, const int32_t accRaw[3], int magValid, const int32_t mag[3], int fresh);
int FieldCheckWordsBad(void);
// Internal to the field check: what one judged window shows (fieldcheck.cpp
// makes it; fieldtrust.cpp keeps the trust states and the evidence).
typedef struct _tagFieldEvidence {
  float field[3];  // calibrated field, counts: the window's mean when still, else its newest sample
  float up[3];     // the accelerometer's up, unit
  float poseUp[3]; // the up of the same samples as field (a moving window's newest word), unit
  float var;       // variance of the field's strength, counts^2
  float dipVar;    // variance of its angle to up, rad^2; 0: up not sure
  float dip;       // the window's angle to gravity, degrees; -1: not sure
  float moveDip;   // a moving window's: its newest field against its newest up (sure); -1 none
  float tolF;      // strength tolerance of the window, counts
  float tolDip;    // angle tolerance, degrees
  int32_t fits;    // the window's strength fits the record
  int32_t steady;  // the field held steady over the window (its mean is the field)
} FieldEvidence;
// The field's horizontal part, counts, as far as it is known.
float FieldCheckHorizontal(void);
// What the record's sphere misses its own points by beyond their noise
// (soft iron a sphere cannot fit), rms counts: the field of an attitude may
// be off by up to about twice that, in strength and in direction.
float FieldCheckMisfit(void);
// A new record (reason of EORVEVT_CLB).
void FieldTrustRecord(int32_t reason, const OrvCalibInfo* clb);
// The record stops fitting: got and want are logged.
void FieldTrustMismatch(FieldCause cause, float got, float want);
// The field of a steady window whose angle to gravity stopped fitting a
// trusted record (counts, variance of its strength; its up, unit; the angle
// by which it missed beyond what the record's misfit explains, degrees):
// should only the up have turned (an acceleration), the same field under an
// up turned back says so (with no such angle, under any up).
void FieldTrustAnchor(const float field[3], float var, const float up[3], float tilt);
// A trusted record's angle to gravity is learnt (tolDip: its tolerance).
void FieldTrustLearnDip(float dip, float tolDip);
// A window judged against the record; for a trusted record after its own
// checks passed.
void FieldTrustWindow(const FieldEvidence* ev);
// The accuracy to report, the one place that decides it: the calibration
// level's, as far as the live field (out of range included) and the
// sensors' words allow.
int32_t FieldCheckAccuracy(int32_t levelAccuracy);

// The record in force earned trust (fieldtrust.cpp): it is kept as the
// trusted record and saved if it waited for that.
void CalibRecordTrusted(void);
// A radius (counts) the Earth's field can have anywhere.
int CalibEarthRadius(int32_t r3d);

// Library callbacks.
void OnOrvEvent(int32_t event, int32_t arg, const void* data, void* user);
void OnOrvRawData(int32_t type, int32_t x, int32_t y, int32_t z, void* user);
void OnOrvCalcData(int32_t type, int32_t x, int32_t y, int32_t z, void* user);

void InitAzimuthModule(void);

// One pass of the driver loop; returns the microseconds to sleep.
uint32_t RunCycle(void);

// The program: start-up and the loop; returns -1 when it cannot start.
int DaemonMain(void);

// Log with the daemon's tag.
void DaemonLog(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
