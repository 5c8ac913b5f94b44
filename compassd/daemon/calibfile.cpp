// The calibration file: eleven "key:value" lines. Read strictly (a record
// with any doubtful line is refused as a whole) and replaced atomically.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CalibKey {
  const char* name;
  int32_t OrvCalibInfo::*field;
};

// File order.
constexpr CalibKey kKeys[] = {
    {"xc3d", &OrvCalibInfo::xc3d}, {"yc3d", &OrvCalibInfo::yc3d},
    {"zc3d", &OrvCalibInfo::zc3d}, {"r3d", &OrvCalibInfo::r3d},
    {"ax", &OrvCalibInfo::ax},     {"ay", &OrvCalibInfo::ay},
    {"az", &OrvCalibInfo::az},     {"n", &OrvCalibInfo::n},
    {"sgm", &OrvCalibInfo::sgm},   {"Acnt", &OrvCalibInfo::Acnt},
    {"lvl", &OrvCalibInfo::lvl},
};
constexpr unsigned kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
constexpr uint32_t kAllKeys = (1u << kKeyCount) - 1;

// A valid file is under 200 bytes; more than this is not ours.
constexpr size_t kMaxFileBytes = 64 * 1024;
// Longest line the format allows: the reader takes 127 characters per line.
constexpr size_t kMaxLine = 127;

// Line-by-line parser fed with arbitrary chunks; needs no allocation.
class CalibParser {
 public:
  void feed(const char* p, size_t n) {
    total_ += n;
    if (total_ > kMaxFileBytes) bad_ = true;
    for (size_t i = 0; i < n && !bad_; ++i) {
      const char c = p[i];
      if (c == '\n') {
        line_[len_] = '\0';
        takeLine();
        len_ = 0;
      } else if (c == '\0' || len_ == kMaxLine) {
        bad_ = true;
      } else {
        line_[len_++] = c;
      }
    }
  }

  // True when every key had exactly one well-formed line and the text ended
  // with a complete line.
  bool finish(OrvCalibInfo* out) const {
    if (bad_ || len_ != 0 || seen_ != kAllKeys) return false;
    *out = rec_;
    return true;
  }

 private:
  void takeLine() {
    for (unsigned k = 0; k < kKeyCount; ++k) {
      const size_t kl = std::strlen(kKeys[k].name);
      if (len_ <= kl || std::strncmp(line_, kKeys[k].name, kl) != 0 || line_[kl] != ':') continue;
      int32_t v;
      if ((seen_ & (1u << k)) || !parseValue(line_ + kl + 1, &v)) {
        bad_ = true;
        return;
      }
      rec_.*kKeys[k].field = v;
      seen_ |= 1u << k;
      return;
    }
    // Lines without a key of ours at their start are ignored.
  }

  // Optional sign, decimal digits, nothing after; within int32.
  static bool parseValue(const char* s, int32_t* v) {
    const char* d = (*s == '-' || *s == '+') ? s + 1 : s;
    if (*d < '0' || *d > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long x = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *end != '\0' || x < INT32_MIN || x > INT32_MAX) return false;
    *v = static_cast<int32_t>(x);
    return true;
  }

  char line_[kMaxLine + 1] = {};
  size_t len_ = 0;
  size_t total_ = 0;
  uint32_t seen_ = 0;
  bool bad_ = false;
  OrvCalibInfo rec_ = {};
};

void s_logRecord(const OrvCalibInfo& c) {
  for (const CalibKey& k : kKeys)
    DaemonLog(ANDROID_LOG_DEBUG, "orvapi_clb.%s = %d\n", k.name, c.*k.field);
}

bool s_writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int s_lockEx(int fd) {
  int r;
  do r = flock(fd, LOCK_EX); while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

int ParseCalibText(const char* text, size_t len, OrvCalibInfo* clb) {
  CalibParser p;
  p.feed(text, len);
  return p.finish(clb) ? 0 : -2;
}

int ReadCalibFile(const char* path, OrvCalibInfo* clb) {
  // Non-blocking open: a FIFO planted at the path must not stall start-up.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  s_lockEx(fd);  // readers honour the writer's lock; a lock error does not stop the read
  CalibParser p;
  char chunk[256];
  bool readError = false;
  for (;;) {
    const ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) readError = true;
    if (r <= 0) break;
    p.feed(chunk, static_cast<size_t>(r));
  }
  flock(fd, LOCK_UN);
  close(fd);
  OrvCalibInfo rec;
  if (readError || !p.finish(&rec)) return -2;
  *clb = rec;
  s_logRecord(rec);
  return 0;
}

int WriteCalibFile(const CalibPaths* paths, const OrvCalibInfo* clb) {
  DaemonLog(ANDROID_LOG_ERROR, "save calibration file.");
  // The new record goes to a private temporary file that replaces the old
  // one only once it is complete and on disk. A symlink or FIFO planted at
  // the temporary name is neither followed nor waited on, but removed.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(paths->temp, kFlags, 0600);
  if (fd < 0 && (errno == ELOOP || errno == ENXIO) && unlink(paths->temp) == 0)
    fd = open(paths->temp, kFlags, 0600);
  if (fd < 0) {
    DaemonLog(ANDROID_LOG_ERROR, "Couldn't save.");
    return -1;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && s_lockEx(fd) == 0 &&
            ftruncate(fd, 0) == 0 && fchmod(fd, 0600) == 0;
  for (unsigned k = 0; ok && k < kKeyCount; ++k) {
    char line[129];
    const int32_t v = clb->*kKeys[k].field;
    const int n = std::snprintf(line, sizeof line, "%s:%d\n", kKeys[k].name, v);
    ok = n > 0 && static_cast<size_t>(n) < sizeof line &&
         s_writeAll(fd, line, static_cast<size_t>(n));
    if (ok) DaemonLog(ANDROID_LOG_DEBUG, "orvapi_clb.%s = %d\n", kKeys[k].name, v);
  }
  ok = ok && fsync(fd) == 0 && rename(paths->temp, paths->file) == 0;
  if (!ok) unlink(paths->temp);
  flock(fd, LOCK_UN);
  close(fd);
  if (!ok) {
    DaemonLog(ANDROID_LOG_ERROR, "Couldn't save.");
    return -1;
  }
  // Make the rename itself durable.
  const int dfd = open(paths->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}
