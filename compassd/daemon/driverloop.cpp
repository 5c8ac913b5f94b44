// The driver loop: every 100 ms read the sensor drivers, feed the azimuth
// library and write the results back to the magnetic-sensor driver.
#include "compassd/daemon/daemon.h"

#include "compassd/orvmath.h"

#include <android/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr const char* kTag = "CorlanOrvApiDaemon";

}  // namespace

const CalibPaths kCalibPaths = {"/data/misc/orvapi", "/data/misc/orvapi/calib.dat",
                                "/data/misc/orvapi/calib.dat.tmp"};

DaemonState g_daemon;

void ResetDaemonState(void) {
  std::memset(&g_daemon, 0, sizeof g_daemon);
  g_daemon.msensorFd = -1;
  g_daemon.gsensorFd = -1;
  g_daemon.period = 100;
  g_daemon.paths = kCalibPaths;
}

void DaemonLog(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(prio, kTag, fmt, ap);
  va_end(ap);
}

void RemapAxes(int32_t code, int32_t* x, int32_t* y, int32_t* z) {
  const int32_t a = *x, b = *y, c = *z;
  switch (code) {
    case 1: *x = b; *y = SatNeg(a); *z = c; break;
    case 2: *x = SatNeg(a); *y = SatNeg(b); *z = c; break;
    case 3: *x = SatNeg(b); *y = a; *z = c; break;
    case 4: *x = SatNeg(a); *y = b; *z = SatNeg(c); break;
    case 5: *x = SatNeg(b); *y = SatNeg(a); *z = SatNeg(c); break;
    case 6: *x = a; *y = SatNeg(b); *z = SatNeg(c); break;
    case 7: *x = b; *y = a; *z = SatNeg(c); break;
    default: break;
  }
}

int ParseAccText(const char* text, size_t len, int32_t v[3]) {
  // The driver does not promise a terminator inside its 32 bytes.
  char buf[ACC_TEXT_LEN + 1];
  if (len > ACC_TEXT_LEN) len = ACC_TEXT_LEN;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  // "%x %x %x" without scanf's undefined behaviour on out-of-range values:
  // strtoul takes the same blanks, sign and 0x prefix, and saturates.
  const char* p = buf;
  int got = 0;
  for (; got < 3; ++got) {
    char* end = nullptr;
    errno = 0;
    const unsigned long u = std::strtoul(p, &end, 16);
    if (end == p) break;
    v[got] = static_cast<int32_t>(static_cast<uint32_t>(u));
    p = end;
  }
  return got;
}

void AverageAcc(int32_t history[3][ACC_HISTORY_LEN], const int32_t raw[3], int32_t out[3]) {
  for (int i = 0; i < 3; ++i) {
    int64_t sum = raw[i];
    for (int k = 0; k < ACC_HISTORY_LEN; ++k) sum += history[i][k];
    const int64_t avg = sum / (ACC_HISTORY_LEN + 1);    // truncates toward zero
    out[i] = static_cast<int32_t>(avg * 1024 / 9800);  // 9800 = 1 g -> 1024 = 1 g
    std::memmove(&history[i][0], &history[i][1], (ACC_HISTORY_LEN - 1) * sizeof(int32_t));
    history[i][ACC_HISTORY_LEN - 1] = raw[i];
  }
}

uint32_t CycleSleepMicros(long startSec, long startUsec, long endSec, long endUsec) {
  const uint32_t elapsed =
      (static_cast<uint32_t>(endSec) - static_cast<uint32_t>(startSec)) * 1000000u +
      (static_cast<uint32_t>(endUsec) - static_cast<uint32_t>(startUsec));
  // A long cycle, or a clock that went backwards, still yields briefly.
  return elapsed <= 99999u ? 100000u - elapsed : 1000u;
}

namespace {

void s_logReport(const char* fmt, const SensorReport& r) {
  DaemonLog(ANDROID_LOG_ERROR, fmt, r.x, r.y, r.z, r.status);
}

// What one cycle reads from the drivers and writes back.
struct CycleData {
  DriverInput in;
  DriverOutput out;
  int32_t accRaw[3];  // the accelerometer's words before averaging
};

// The steps of a cycle, in order; a step that returns false ends the cycle.
using CycleStep = bool (*)(DaemonState& d, CycleData& c);

// Both enable flags of the magnetic-sensor driver read and non-zero.
bool s_driverEnabled(DaemonState& d, CycleData&) {
  if (d.msensorFd < 0) return false;
  int16_t flag = 0;
  if (ioctl(d.msensorFd, MSENSOR_IOCTL_GET_ENABLE_A, &flag) < 0 || flag == 0) return false;
  flag = 0;
  return ioctl(d.msensorFd, MSENSOR_IOCTL_GET_ENABLE_B, &flag) >= 0 && flag != 0;
}

// The driver's request bits, period and samples.
bool s_readInput(DaemonState& d, CycleData& c) {
  if (ioctl(d.msensorFd, CORLANIO_AD_GET_DATA, &c.in) < 0) {
    DaemonLog(ANDROID_LOG_ERROR, "ioctl(cmd = CORLANIO_AD_GET_DATA) error (%s)", strerror(errno));
    return false;
  }
  DaemonLog(ANDROID_LOG_ERROR, "MAG1: %d, %d, %d; activate:%d\n", c.in.mx, c.in.my, c.in.mz,
            c.in.activate);
  d.activate = c.in.activate;
  c.accRaw[0] = c.in.ax;
  c.accRaw[1] = c.in.ay;
  c.accRaw[2] = c.in.az;
  return true;
}

// A new sensor period, while the field or the orientation is wanted: its
// parameter set goes to the library. The period is kept first, so that an
// invalid one is reported once.
bool s_followPeriod(DaemonState& d, CycleData& c) {
  if (c.in.delay == d.period || (d.activate & (ACTIVATE_MAG | ACTIVATE_ORI)) == 0) return true;
  d.period = c.in.delay;
  if (ApplyPeriodSet(d.period, &d.orvapi_prm_cal, &d.orvapi_prm) != 0)
    DaemonLog(ANDROID_LOG_ERROR, "invalid delay time (%d msec)", d.period);
  DaemonLog(ANDROID_LOG_ERROR, "setting %d(msec) parameter for TRVQ lib.", d.period);
  if (OrvSetParam(&d.orvapi_prm) != 0) DaemonLog(ANDROID_LOG_ERROR, "Error OrvSetParam");
  return true;
}

// The direction module runs exactly while the orientation is wanted.
bool s_followOrientationRequest(DaemonState& d, CycleData&) {
  OrvGetStatus(&d.status);
  const bool dirRunning = (d.status & ORV_MODULE_DIR3D) != 0;
  if ((d.activate & ACTIVATE_ORI) && !dirRunning) {
    DaemonLog(ANDROID_LOG_ERROR, "Start calculation azimuth");
    DaemonLog(ANDROID_LOG_ERROR, "[START_DIR3D]");
    OrvControlDir3(ORV_CTRL_START);
  } else if (!(d.activate & ACTIVATE_ORI) && dirRunning) {
    DaemonLog(ANDROID_LOG_ERROR, "Stop calculation azimuth");
    OrvControlDir3(ORV_CTRL_STOP);
  }
  return true;
}

// The accelerometer's text, averaged with the history, replaces the driver's
// accelerometer words; a failed read leaves them as the driver sent them.
bool s_readAccelerometer(DaemonState& d, CycleData& c) {
  if ((d.activate & (ACTIVATE_ACC | ACTIVATE_ORI)) == 0) return true;
  char text[ACC_TEXT_LEN];
  std::memset(text, 0, sizeof text);
  if (ioctl(d.gsensorFd, GSENSOR_IOCTL_READ_SENSORDATA, text) < 0) {
    DaemonLog(ANDROID_LOG_ERROR, "ioctl(cmd = GSENSOR_IOCTL_READ_SENSORDATA) error (%s)", strerror(errno));
    return true;
  }
  DriverInput& in = c.in;
  in.accValid = 1;
  int32_t raw[3] = {in.ax, in.ay, in.az};
  ParseAccText(text, sizeof text, raw);
  std::memcpy(c.accRaw, raw, sizeof c.accRaw);
  int32_t avg[3];
  AverageAcc(d.accHistory, raw, avg);
  in.ax = avg[0];
  in.ay = avg[1];
  in.az = avg[2];
  DaemonLog(ANDROID_LOG_ERROR, "ACC data after ioctl: %d, %d, %d\n", in.ax, in.ay, in.az);
  return true;
}

// The samples of this cycle go to the library: the accelerometer as it is,
// the magnetometer turned from its mounting into the device frame.
bool s_feedLibrary(DaemonState& d, CycleData& c) {
  DriverInput& in = c.in;
  if (in.accValid != 0) {
    DaemonLog(ANDROID_LOG_ERROR, "ACC2: %d, %d, %d\n", in.ax, in.ay, in.az);
    OrvSetAccData(in.ax, in.ay, in.az);
    d.accFresh = 1;
  }
  if (in.magValid != 0) {
    int32_t code = d.axisCode;
    if (ioctl(d.msensorFd, MSENSOR_IOCTL_GET_AXIS_MAP, &code) >= 0) d.axisCode = code;
    DaemonLog(ANDROID_LOG_ERROR, "MAG2: %d, %d, %d\n", in.mx, in.my, in.mz);
    RemapAxes(d.axisCode, &in.mx, &in.my, &in.mz);
    // A word of all zeros is no reading: the library does not take it, and
    // the orientation goes out as it stood.
    const int32_t word[3] = {in.mx, in.my, in.mz};
    if (FieldCheckTakesMagWord(word)) OrvSetMagData(in.mx, in.my, in.mz);
    d.magFresh = 1;
  }
  const int32_t mag[3] = {in.mx, in.my, in.mz};
  FieldCheckCycle(in.accValid != 0, c.accRaw, in.magValid != 0, mag);
  return true;
}

// The groups the platform wants and that have fresh data.
bool s_fillOutput(DaemonState& d, CycleData& c) {
  const DriverInput& in = c.in;
  DriverOutput& out = c.out;
  if ((d.activate & ACTIVATE_ACC) && in.accValid == 1) out.acc = SensorReport{1, in.ax, in.ay, in.az, 3};
  if ((d.activate & ACTIVATE_MAG) && d.magVectorFresh) {
    out.mag = SensorReport{1, d.magVector[0], d.magVector[1], d.magVector[2], 3};
    d.magVectorFresh = 0;
  }
  if ((d.activate & ACTIVATE_ORI) && d.magFresh && d.accFresh) {
    out.ori = SensorReport{1, d.azimuth, d.pitch, d.roll, FieldCheckAccuracy(d.accuracy)};
    d.magFresh = 0;
    d.accFresh = 0;
  }
  return out.acc.valid || out.mag.valid || out.ori.valid;
}

// The record back to the magnetic-sensor driver.
bool s_sendOutput(DaemonState& d, CycleData& c) {
  const DriverOutput& out = c.out;
  DaemonLog(ANDROID_LOG_ERROR, "ioctl(cmd = CORLANIO_SET_DATA), acc[0] = %d, mag[0] = %d, ori[0] = %d",
            out.acc.valid, out.mag.valid, out.ori.valid);
  if (out.acc.valid) s_logReport("acc, %d, %d, %d, (lvl:%d)", out.acc);
  if (out.mag.valid) s_logReport("mag, %d, %d, %d, (lvl:%d)", out.mag);
  if (out.ori.valid) s_logReport("ori, %d, %d, %d, (lvl:%d)", out.ori);
  if (ioctl(d.msensorFd, CORLANIO_AD_SET_DATA, &out) < 0)
    DaemonLog(ANDROID_LOG_ERROR, "ioctl(cmd = CORLANIO_AD_SET_DATA) error (%s)", strerror(errno));
  return true;
}

constexpr CycleStep kCycleSteps[] = {
    s_driverEnabled,     s_readInput,   s_followPeriod, s_followOrientationRequest,
    s_readAccelerometer, s_feedLibrary, s_fillOutput,   s_sendOutput,
};

// One cycle's work between its two clock readings.
void s_cycleBody() {
  CycleData c;
  std::memset(&c, 0, sizeof c);
  for (const CycleStep step : kCycleSteps)
    if (!step(g_daemon, c)) return;
}

}  // namespace

uint32_t RunCycle(void) {
  struct timeval start, end;
  gettimeofday(&start, nullptr);
  g_daemon.field.now = static_cast<double>(start.tv_sec) + start.tv_usec / 1e6;
  s_cycleBody();
  ServiceCalibFile();
  gettimeofday(&end, nullptr);
  return CycleSleepMicros(start.tv_sec, start.tv_usec, end.tv_sec, end.tv_usec);
}

int DaemonMain(void) {
  ResetDaemonState();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) std::exit(0);
  setsid();
  umask(0);
  DaemonLog(ANDROID_LOG_ERROR, "CORLAN_ksq4412m OrvApiDaemon, pid =[%d].", static_cast<int>(getpid()));

  g_daemon.msensorFd = open("/dev/msensor", O_RDONLY);
  if (g_daemon.msensorFd < 0) {
    DaemonLog(ANDROID_LOG_ERROR, "Open msensor err!\n");
    return -1;
  }
  g_daemon.gsensorFd = open("/dev/gsensor", O_RDONLY);
  if (g_daemon.gsensorFd < 0) {
    DaemonLog(ANDROID_LOG_ERROR, "Open gsensor err!\n");
    return -1;
  }
  InitAzimuthModule();
  for (;;) usleep(RunCycle());
}
