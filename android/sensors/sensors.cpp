// Stand-in for the phone's magnetic-sensor and accelerometer drivers, loaded
// into an unchanged daemon with LD_PRELOAD. It plays a scenario file, one
// line per 100 ms cycle, records what the daemon writes back, redirects the
// calibration directory, runs a virtual clock and ends the process when the
// scenario is over. The formats are in docs/compassd.md ("Scenario format",
// "Stand-in environment").
//
// Environment:
//   SENSOR_SCRIPT  scenario file (required for the devices to answer)
//   SENSOR_RECORD  file that receives one line per CORLANIO_AD_SET_DATA
//   SENSOR_ROOT    directory standing in for /data/misc/orvapi
//   SENSOR_TRACE   optional file with every request and sleep, one per line
//   SENSOR_FAIL    comma list of start-up failures: fork, msensor, gsensor
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Requests as the drivers compare them.
constexpr uint32_t kGetEnableA = 0x8002831eu;
constexpr uint32_t kGetEnableB = 0x8002831fu;
constexpr uint32_t kGetAxisMap = 0x80048322u;
constexpr uint32_t kGetData = 0x80288329u;
constexpr uint32_t kSetData = 0x403c832au;
constexpr uint32_t kReadAcc = 0x80048503u;
constexpr size_t kAccTextLen = 32;

constexpr const char* kCalibDir = "/data/misc/orvapi";

enum FailBit : unsigned {
  kFailEnableA = 1, kFailEnableB = 2, kFailAxisMap = 4, kFailGetData = 8,
  kFailSetData = 16, kFailAcc = 32
};

struct Cycle {
  int32_t input[10];
  bool accOk = true;
  int32_t acc[3] = {0, 0, 0};
  unsigned fail = 0;
  bool hasRaw = false;
  char raw[kAccTextLen] = {};
  size_t rawLen = 0;
  int64_t busyUs = 0;
  // Sticky driver settings; -1 keeps the previous value.
  int32_t enableA = -1, enableB = -1, axis = -1;
  bool setEnableA = false, setEnableB = false, setAxis = false;
  // The calibration file's flock held by the stand-in from this cycle on:
  // 0 none, LOCK_SH or LOCK_EX; -1 keeps the previous state.
  int lock = -1;
  // The calibration directory read-only (1) or writable (0) from this cycle
  // on; -1 keeps the previous state.
  int readOnly = -1;
};

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);
using RenameFn = int (*)(const char*, const char*);
using UnlinkFn = int (*)(const char*);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

struct Real {
  OpenFn open, open64;
  OpenatFn openat, openat64;
  FopenFn fopen, fopen64;
  RenameFn rename;
  UnlinkFn unlink;
  IoctlFn ioctl;
  CloseFn close;
};

struct Sim {
  bool ready = false;
  Real real{};
  std::vector<Cycle> cycles;
  size_t cycle = 0;
  int msensorFd = -1, gsensorFd = -1;
  int recordFd = -1, traceFd = -1;
  std::string root;
  bool haveRoot = false;
  unsigned startFail = 0;  // 1 fork, 2 msensor, 4 gsensor
  int16_t enableA = 1, enableB = 1;
  int32_t axis = 0;
  int lockFd = -1;  // the stand-in's own descriptor of calib.dat, locked
  int lockOp = 0;
  bool readOnly = false;  // creating, renaming and unlinking under the root fail (EROFS)
  int64_t clockUs = 1700000000LL * 1000000;  // virtual time of day
};

Sim g;

template <typename F>
F s_next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

[[noreturn]] void s_die(const char* what, size_t line) {
  char msg[256];
  int n = snprintf(msg, sizeof msg, "sensor stand-in: %s (scenario line %zu)\n", what, line);
  if (n > 0) { ssize_t w = write(2, msg, static_cast<size_t>(n)); (void)w; }
  _exit(3);
}

bool s_int32(const std::string& t, int32_t* v) {
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long x = strtoll(t.c_str(), &end, 10);
  if (errno || *end || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

unsigned s_failBit(const std::string& n) {
  if (n == "ENABLE_A") return kFailEnableA;
  if (n == "ENABLE_B") return kFailEnableB;
  if (n == "AXIS_MAP") return kFailAxisMap;
  if (n == "GET_DATA") return kFailGetData;
  if (n == "SET_DATA") return kFailSetData;
  if (n == "GSENSOR" || n == "READ_SENSORDATA") return kFailAcc;
  return 0;
}

void s_parseLine(const std::string& text, size_t lineNo) {
  std::vector<std::string> tok;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
    if (j > i) tok.push_back(text.substr(i, j - i));
    i = j;
  }
  if (tok.empty() || tok[0][0] == '#') return;
  Cycle c;
  if (tok.size() < 11) s_die("need ten input words and the accelerometer", lineNo);
  for (int k = 0; k < 10; ++k)
    if (!s_int32(tok[k], &c.input[k])) s_die("bad input word", lineNo);
  size_t next;
  if (tok[10] == "-") {
    c.accOk = false;
    next = 11;
  } else {
    if (tok.size() < 13) s_die("need three accelerometer values", lineNo);
    for (int k = 0; k < 3; ++k)
      if (!s_int32(tok[10 + k], &c.acc[k])) s_die("bad accelerometer value", lineNo);
    next = 13;
  }
  for (; next < tok.size(); ++next) {
    const std::string& kw = tok[next];
    size_t eq = kw.find('=');
    if (eq == std::string::npos) s_die("keyword without '='", lineNo);
    std::string key = kw.substr(0, eq), val = kw.substr(eq + 1);
    int32_t v = 0;
    if (key == "fail") {
      size_t s = 0;
      while (s <= val.size()) {
        size_t e = val.find(',', s);
        if (e == std::string::npos) e = val.size();
        unsigned b = s_failBit(val.substr(s, e - s));
        if (!b) s_die("unknown request in fail=", lineNo);
        c.fail |= b;
        s = e + 1;
      }
    } else if (key == "enable_a" && s_int32(val, &v)) {
      c.enableA = v; c.setEnableA = true;
    } else if (key == "enable_b" && s_int32(val, &v)) {
      c.enableB = v; c.setEnableB = true;
    } else if (key == "axis" && s_int32(val, &v)) {
      c.axis = v; c.setAxis = true;
    } else if (key == "busy" && s_int32(val, &v)) {
      c.busyUs = static_cast<int64_t>(v) * 1000;
    } else if (key == "lock") {
      if (val == "sh") c.lock = LOCK_SH;
      else if (val == "ex") c.lock = LOCK_EX;
      else if (val == "0") c.lock = 0;
      else s_die("lock= wants sh, ex or 0", lineNo);
    } else if (key == "dir") {
      if (val == "ro") c.readOnly = 1;
      else if (val == "rw") c.readOnly = 0;
      else s_die("dir= wants ro or rw", lineNo);
    } else if (key == "raw") {
      // Bytes of the accelerometer text as given ('_' is a blank); 32 or
      // more leave no terminator in the buffer.
      c.hasRaw = true;
      c.rawLen = val.size() < kAccTextLen ? val.size() : kAccTextLen;
      for (size_t k = 0; k < c.rawLen; ++k) c.raw[k] = val[k] == '_' ? ' ' : val[k];
    } else {
      s_die("unknown keyword", lineNo);
    }
  }
  g.cycles.push_back(c);
}

void s_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void s_trace(const char* fmt, ...) {
  if (g.traceFd < 0) return;
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buf - 1 ? static_cast<size_t>(n) : sizeof buf - 2;
  buf[len++] = '\n';
  ssize_t w = write(g.traceFd, buf, len);
  (void)w;
}

// Takes (or drops) the flock of the calibration file as another process
// would: on a descriptor of the stand-in's own, which conflicts with the
// daemon's locks like another process's. The file must exist.
void s_applyLock(int op, size_t lineNo) {
  if (op < 0 || op == g.lockOp) return;
  if (g.lockFd >= 0) {
    flock(g.lockFd, LOCK_UN);
    g.real.close(g.lockFd);
    g.lockFd = -1;
  }
  g.lockOp = 0;
  if (op == 0) {
    s_trace("lock released");
    return;
  }
  const std::string path = g.root + "/calib.dat";
  g.lockFd = g.haveRoot ? g.real.open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (g.lockFd < 0 || flock(g.lockFd, op | LOCK_NB) != 0) s_die("cannot lock calib.dat", lineNo);
  g.lockOp = op;
  s_trace("lock %s", op == LOCK_EX ? "ex" : "sh");
}

void s_init() {
  if (g.ready) return;
  g.ready = true;
  Real& r = g.real;
  r.open = s_next<OpenFn>("open");
  r.open64 = s_next<OpenFn>("open64");
  r.openat = s_next<OpenatFn>("openat");
  r.openat64 = s_next<OpenatFn>("openat64");
  r.fopen = s_next<FopenFn>("fopen");
  r.fopen64 = s_next<FopenFn>("fopen64");
  r.rename = s_next<RenameFn>("rename");
  r.unlink = s_next<UnlinkFn>("unlink");
  r.ioctl = s_next<IoctlFn>("ioctl");
  r.close = s_next<CloseFn>("close");

  if (const char* root = getenv("SENSOR_ROOT")) {
    g.root = root;
    g.haveRoot = *root != '\0';
  }
  if (const char* f = getenv("SENSOR_FAIL")) {
    std::string s(f);
    if (s.find("fork") != std::string::npos) g.startFail |= 1;
    if (s.find("msensor") != std::string::npos) g.startFail |= 2;
    if (s.find("gsensor") != std::string::npos) g.startFail |= 4;
  }
  if (const char* rec = getenv("SENSOR_RECORD"))
    g.recordFd = r.open(rec, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (const char* tr = getenv("SENSOR_TRACE"))
    g.traceFd = r.open(tr, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (const char* script = getenv("SENSOR_SCRIPT")) {
    FILE* f = r.fopen(script, "r");
    if (!f) s_die("cannot open the scenario", 0);
    std::string line;
    size_t lineNo = 0;
    int ch;
    while ((ch = fgetc(f)) != EOF) {
      if (ch == '\n') {
        s_parseLine(line, ++lineNo);
        line.clear();
      } else {
        line.push_back(static_cast<char>(ch));
      }
    }
    if (!line.empty()) s_parseLine(line, ++lineNo);
    fclose(f);
    // The first line's lock is held from start-up on, so that the daemon's
    // first load meets it.
    if (!g.cycles.empty()) s_applyLock(g.cycles[0].lock, 1);
    // So is the first line's directory state.
    if (!g.cycles.empty() && g.cycles[0].readOnly >= 0) g.readOnly = g.cycles[0].readOnly == 1;
  }
}

// The scenario is over: end the process as a finished run.
[[noreturn]] void s_finish() {
  s_trace("end");
  exit(0);
}

const Cycle& s_current() {
  if (g.cycle >= g.cycles.size()) s_finish();
  return g.cycles[g.cycle];
}

// Paths under the calibration directory move to SENSOR_ROOT.
bool s_redirect(const char* path, std::string* out) {
  if (!path) return false;
  const size_t n = strlen(kCalibDir);
  if (strncmp(path, kCalibDir, n) != 0 || (path[n] != '\0' && path[n] != '/')) return false;
  *out = g.haveRoot ? g.root + (path + n) : std::string("/nonexistent-sensor-root") + (path + n);
  return true;
}

// 0: not a device; otherwise the descriptor or -1.
int s_openDevice(const char* path, bool* handled) {
  *handled = false;
  if (!path) return 0;
  const bool ms = strcmp(path, "/dev/msensor") == 0;
  const bool gs = strcmp(path, "/dev/gsensor") == 0;
  if (!ms && !gs) return 0;
  *handled = true;
  if ((ms && (g.startFail & 2)) || (gs && (g.startFail & 4))) {
    s_trace("open %s failed", path);
    errno = ENOENT;
    return -1;
  }
  int fd = g.real.open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  (ms ? g.msensorFd : g.gsensorFd) = fd;
  s_trace("open %s", path);
  return fd;
}

// A read-only calibration directory refuses what would change it.
bool s_refusedWrite(int flags) {
  return g.readOnly && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0);
}

int s_erofs() {
  errno = EROFS;
  return -1;
}

int s_openCommon(OpenFn fn, const char* path, int flags, mode_t mode) {
  s_init();
  bool dev;
  int fd = s_openDevice(path, &dev);
  if (dev) return fd;
  std::string p;
  if (s_redirect(path, &p)) return s_refusedWrite(flags) ? s_erofs() : fn(p.c_str(), flags, mode);
  return fn(path, flags, mode);
}

int s_openatCommon(OpenatFn fn, int dirfd, const char* path, int flags, mode_t mode) {
  s_init();
  bool dev;
  int fd = s_openDevice(path, &dev);
  if (dev) return fd;
  std::string p;
  if (s_redirect(path, &p)) return s_refusedWrite(flags) ? s_erofs() : fn(dirfd, p.c_str(), flags, mode);
  return fn(dirfd, path, flags, mode);
}

mode_t s_mode(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int))
                                                               : 0;
}

void s_advance(int64_t us) { g.clockUs += us; }

// A sleep ends the cycle.
void s_endCycle(int64_t us) {
  s_init();
  s_trace("sleep %lld", static_cast<long long>(us));
  s_advance(us);
  ++g.cycle;
  if (g.cycle >= g.cycles.size()) s_finish();
}

int s_fail() {
  errno = EIO;
  return -1;
}

int s_msensorIoctl(uint32_t req, void* arg) {
  const Cycle& c = s_current();
  switch (req) {
    case kGetEnableA: {
      // The first request of a cycle: the time the cycle spends.
      s_advance(c.busyUs);
      if (c.setEnableA) g.enableA = static_cast<int16_t>(c.enableA);
      if (c.setEnableB) g.enableB = static_cast<int16_t>(c.enableB);
      if (c.setAxis) g.axis = c.axis;
      s_applyLock(c.lock, g.cycle + 1);
      if (c.readOnly >= 0) g.readOnly = c.readOnly == 1;
      s_trace("ioctl GET_ENABLE_A%s", (c.fail & kFailEnableA) ? " failed" : "");
      if (c.fail & kFailEnableA) return s_fail();
      memcpy(arg, &g.enableA, sizeof g.enableA);
      return 0;
    }
    case kGetEnableB:
      s_trace("ioctl GET_ENABLE_B%s", (c.fail & kFailEnableB) ? " failed" : "");
      if (c.fail & kFailEnableB) return s_fail();
      memcpy(arg, &g.enableB, sizeof g.enableB);
      return 0;
    case kGetAxisMap:
      s_trace("ioctl GET_AXIS_MAP%s", (c.fail & kFailAxisMap) ? " failed" : "");
      if (c.fail & kFailAxisMap) return s_fail();
      memcpy(arg, &g.axis, sizeof g.axis);
      return 0;
    case kGetData:
      s_trace("ioctl GET_DATA%s", (c.fail & kFailGetData) ? " failed" : "");
      if (c.fail & kFailGetData) return s_fail();
      memcpy(arg, c.input, sizeof c.input);
      return 0;
    case kSetData: {
      s_trace("ioctl SET_DATA%s", (c.fail & kFailSetData) ? " failed" : "");
      if (c.fail & kFailSetData) return s_fail();
      int32_t w[15];
      memcpy(w, arg, sizeof w);
      if (g.recordFd >= 0) {
        char buf[15 * 12 + 2];
        size_t len = 0;
        for (int k = 0; k < 15; ++k)
          len += static_cast<size_t>(snprintf(buf + len, sizeof buf - len, k ? " %d" : "%d", w[k]));
        buf[len++] = '\n';
        ssize_t wr = write(g.recordFd, buf, len);
        (void)wr;
      }
      return 0;
    }
    default:
      s_trace("ioctl msensor unknown 0x%08x", static_cast<unsigned>(req));
      errno = ENOTTY;
      return -1;
  }
}

int s_gsensorIoctl(uint32_t req, void* arg) {
  const Cycle& c = s_current();
  if (req != kReadAcc) {
    s_trace("ioctl gsensor unknown 0x%08x", static_cast<unsigned>(req));
    errno = ENOTTY;
    return -1;
  }
  const bool fails = !c.accOk || (c.fail & kFailAcc);
  s_trace("ioctl READ_SENSORDATA%s", fails ? " failed" : "");
  if (fails) return s_fail();
  char text[kAccTextLen];
  memset(text, 0, sizeof text);
  if (c.hasRaw) {
    memcpy(text, c.raw, c.rawLen);
  } else {
    snprintf(text, sizeof text, "%x %x %x", static_cast<unsigned>(c.acc[0]),
             static_cast<unsigned>(c.acc[1]), static_cast<unsigned>(c.acc[2]));
  }
  memcpy(arg, text, sizeof text);
  return 0;
}

}  // namespace

EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = s_mode(flags, ap);
  va_end(ap);
  s_init();
  return s_openCommon(g.real.open, path, flags, m);
}

EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = s_mode(flags, ap);
  va_end(ap);
  s_init();
  return s_openCommon(g.real.open64 ? g.real.open64 : g.real.open, path, flags, m);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = s_mode(flags, ap);
  va_end(ap);
  s_init();
  return s_openatCommon(g.real.openat, dirfd, path, flags, m);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = s_mode(flags, ap);
  va_end(ap);
  s_init();
  return s_openatCommon(g.real.openat64 ? g.real.openat64 : g.real.openat, dirfd, path, flags, m);
}

EXPORT FILE* fopen(const char* path, const char* mode) {
  s_init();
  std::string p;
  if (s_redirect(path, &p)) {
    if (g.readOnly && mode && strpbrk(mode, "wa+")) {
      errno = EROFS;
      return nullptr;
    }
    return g.real.fopen(p.c_str(), mode);
  }
  return g.real.fopen(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
  s_init();
  FopenFn fn = g.real.fopen64 ? g.real.fopen64 : g.real.fopen;
  std::string p;
  if (s_redirect(path, &p)) {
    if (g.readOnly && mode && strpbrk(mode, "wa+")) {
      errno = EROFS;
      return nullptr;
    }
    return fn(p.c_str(), mode);
  }
  return fn(path, mode);
}

EXPORT int rename(const char* from, const char* to) {
  s_init();
  std::string a, b;
  const char* f = s_redirect(from, &a) ? a.c_str() : from;
  const char* t = s_redirect(to, &b) ? b.c_str() : to;
  if (g.readOnly && (f == a.c_str() || t == b.c_str())) return s_erofs();
  return g.real.rename(f, t);
}

EXPORT int unlink(const char* path) {
  s_init();
  std::string p;
  if (s_redirect(path, &p)) return g.readOnly ? s_erofs() : g.real.unlink(p.c_str());
  return g.real.unlink(path);
}

EXPORT int close(int fd) {
  s_init();
  if (fd >= 0 && fd == g.msensorFd) g.msensorFd = -1;
  if (fd >= 0 && fd == g.gsensorFd) g.gsensorFd = -1;
  return g.real.close(fd);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  s_init();
  const uint32_t req = static_cast<uint32_t>(request);
  if (fd >= 0 && fd == g.msensorFd) return s_msensorIoctl(req, arg);
  if (fd >= 0 && fd == g.gsensorFd) return s_gsensorIoctl(req, arg);
  return g.real.ioctl(fd, request, arg);
}

// The daemon stays in the foreground: the caller plays the child, so the
// simulator can wait for it and read its exit status.
EXPORT pid_t fork(void) {
  s_init();
  if (g.startFail & 1) {
    s_trace("fork failed");
    errno = EAGAIN;
    return -1;
  }
  s_trace("fork");
  return 0;
}

// No new session: the run stays under the simulator's control.
EXPORT pid_t setsid(void) {
  s_init();
  s_trace("setsid");
  return getpid();
}

EXPORT int gettimeofday(struct timeval* tv, void*) {
  s_init();
  tv->tv_sec = static_cast<time_t>(g.clockUs / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(g.clockUs % 1000000);
  return 0;
}

EXPORT int usleep(useconds_t us) {
  s_endCycle(us);
  return 0;
}

EXPORT int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!req) {
    errno = EFAULT;
    return -1;
  }
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  s_endCycle(static_cast<int64_t>(req->tv_sec) * 1000000 + req->tv_nsec / 1000);
  return 0;
}

// A short pause inside a cycle (the daemon's bounded lock attempts): the
// virtual clock moves on, the cycle does not end.
EXPORT int clock_nanosleep(clockid_t, int flags, const struct timespec* req, struct timespec* rem) {
  s_init();
  if (!req) return EFAULT;
  if (flags & TIMER_ABSTIME) return EINVAL;  // the daemon pauses for a length of time only
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  const int64_t us = static_cast<int64_t>(req->tv_sec) * 1000000 + req->tv_nsec / 1000;
  s_trace("pause %lld", static_cast<long long>(us));
  s_advance(us);
  return 0;
}

EXPORT unsigned sleep(unsigned s) {
  s_endCycle(static_cast<int64_t>(s) * 1000000);
  return 0;
}
