// The calibration file: eleven "key:value" lines. Read strictly (a record
// with any doubtful line or value is refused as a whole) under a shared lock,
// and replaced atomically under the exclusive lock of the file it replaces
// (the first save has none to lock, and creates nothing before the rename).
// The file is world-readable, so any process may hold its lock: the daemon
// never waits for a lock longer than a few milliseconds, and reports a busy
// file instead.
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Values the calibration stages can produce: centres within the sensor's
// 16-bit counts, gains within the widest window the stages accept, at most
// 768 points (the stage-0 ring), spreads up to three times the largest
// cl3MaxSgm, 32 collector cells, levels 1..7 and the no-level values 4 and 8.
// Radii inside the sensor's range go on to the library, which takes only
// 16..1024 and says so.
struct CalibKey {
  const char* name;
  int32_t OrvCalibInfo::*field;
  int32_t lo, hi;
};

// File order.
constexpr CalibKey kKeys[] = {
    {"xc3d", &OrvCalibInfo::xc3d, INT16_MIN, INT16_MAX}, {"yc3d", &OrvCalibInfo::yc3d, INT16_MIN, INT16_MAX},
    {"zc3d", &OrvCalibInfo::zc3d, INT16_MIN, INT16_MAX}, {"r3d", &OrvCalibInfo::r3d, 1, INT16_MAX},
    {"ax", &OrvCalibInfo::ax, 500, 2000},                {"ay", &OrvCalibInfo::ay, 500, 2000},
    {"az", &OrvCalibInfo::az, 500, 2000},                {"n", &OrvCalibInfo::n, 0, 768},
    {"sgm", &OrvCalibInfo::sgm, 0, 150000},              {"Acnt", &OrvCalibInfo::Acnt, 0, 32},
    {"lvl", &OrvCalibInfo::lvl, 1, 8},
};
constexpr unsigned kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
constexpr uint32_t kAllKeys = (1u << kKeyCount) - 1;

// A valid file is under 200 bytes; more than this is not ours.
constexpr size_t kMaxFileBytes = 64 * 1024;
// Longest line the format allows: the reader takes 127 characters per line.
constexpr size_t kMaxLine = 127;

bool s_blank(char c) { return c == ' ' || c == '\t'; }

const char* s_skipBlanks(const char* p) {
  while (s_blank(*p)) ++p;
  return p;
}

// Line-by-line parser fed with arbitrary chunks; needs no allocation. A line
// is "key:value" with blanks allowed around the colon and the value, ended
// by LF, CR LF or the end of the text.
class CalibParser {
 public:
  void feed(const char* p, size_t n) {
    total_ += n;
    if (total_ > kMaxFileBytes) bad_ = true;
    for (size_t i = 0; i < n && !bad_; ++i) {
      const char c = p[i];
      if (c == '\n') {
        endLine();
      } else if (c == '\0' || len_ == kMaxLine) {
        bad_ = true;
      } else {
        line_[len_++] = c;
      }
    }
  }

  // True when every key had exactly one well-formed line with a value the
  // calibration could have produced.
  bool finish(OrvCalibInfo* out) {
    if (len_ != 0 && !bad_) endLine();
    if (bad_ || seen_ != kAllKeys) return false;
    for (const CalibKey& k : kKeys)
      if (rec_.*k.field < k.lo || rec_.*k.field > k.hi) return false;
    *out = rec_;
    return true;
  }

 private:
  void endLine() {
    if (len_ > 0 && line_[len_ - 1] == '\r') --len_;
    line_[len_] = '\0';
    takeLine();
    len_ = 0;
  }

  void takeLine() {
    for (unsigned k = 0; k < kKeyCount; ++k) {
      const size_t kl = std::strlen(kKeys[k].name);
      if (std::strncmp(line_, kKeys[k].name, kl) != 0) continue;
      const char* p = s_skipBlanks(line_ + kl);
      if (*p != ':') continue;
      int32_t v;
      if ((seen_ & (1u << k)) || !parseValue(s_skipBlanks(p + 1), &v)) {
        bad_ = true;
        return;
      }
      rec_.*kKeys[k].field = v;
      seen_ |= 1u << k;
      return;
    }
    // Lines without a key of ours at their start are ignored.
  }

  // Optional sign, decimal digits, trailing blanks; within int32.
  static bool parseValue(const char* s, int32_t* v) {
    const char* d = (*s == '-' || *s == '+') ? s + 1 : s;
    if (*d < '0' || *d > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long x = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *s_skipBlanks(end) != '\0' || x < INT32_MIN || x > INT32_MAX) return false;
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

// Lock attempts and the pause between them: at most 12 ms of a 100 ms cycle.
constexpr int kLockTries = 4;
constexpr long kLockPauseNs = 4 * 1000 * 1000;

// flock without blocking, tried a few times. 0 locked, -1 with errno
// EWOULDBLOCK when another process keeps it, -1 on any other error.
int s_lockBounded(int fd, int op) {
  for (int attempt = 0;; ++attempt) {
    if (flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt + 1 == kLockTries) return -1;
    const struct timespec pause = {0, kLockPauseNs};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
  }
}

}  // namespace

int ParseCalibText(const char* text, size_t len, OrvCalibInfo* clb) {
  CalibParser p;
  p.feed(text, len);
  return p.finish(clb) ? 0 : -2;
}

int ReadCalibFile(const char* path, OrvCalibInfo* clb) {
  // Non-blocking open: a FIFO planted at the path must not stall start-up.
  // A symbolic link is not followed: the writer replaces one, never writes
  // through it, so whatever it names is not a calibration of ours.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return errno == ELOOP ? -2 : -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    close(fd);
    return -2;
  }
  // Readers share the lock and honour a writer's; a file whose lock some
  // process keeps is left for a later attempt. Another lock error (a file
  // system without locks) does not stop the read.
  if (s_lockBounded(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return kCalibBusy;
  }
  CalibParser p;
  char chunk[256];
  bool readError = false;
  // A file that grew past the limit since fstat is read no further either.
  for (size_t total = 0; total <= kMaxFileBytes;) {
    const ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) readError = true;
    if (r <= 0) break;
    p.feed(chunk, static_cast<size_t>(r));
    total += static_cast<size_t>(r);
  }
  flock(fd, LOCK_UN);
  close(fd);
  OrvCalibInfo rec;
  if (readError || !p.finish(&rec)) return -2;
  *clb = rec;
  s_logRecord(rec);
  return 0;
}

namespace {

constexpr mode_t kFileMode = 0644;  // other programs read the calibration
constexpr int kNoLock = -2;

bool s_sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the file that the path names now and takes its lock, so that a
// reader or writer holding it finishes first. Returns the locked descriptor,
// kNoLock when the path holds no regular file (nothing there: nothing a
// reader could see half-replaced; a planted link or FIFO is replaced without
// a lock), kCalibBusy when another process keeps the lock, or -1.
int s_lockCurrent(const char* path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Another writer may replace the file meanwhile: then lock the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path, kFlags);
    if (fd < 0) return errno == ELOOP || errno == ENOENT ? kNoLock : -1;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return kNoLock;
    }
    if (s_lockBounded(fd, LOCK_EX) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      close(fd);
      return busy ? kCalibBusy : -1;
    }
    const int now = open(path, kFlags);
    struct stat cur;
    const bool same = now >= 0 && fstat(now, &cur) == 0 && s_sameFile(held, cur);
    if (now >= 0) close(now);
    if (same) return fd;
    flock(fd, LOCK_UN);
    close(fd);
  }
  return -1;
}

// The temporary file's name: the given one and this process's id, so that
// two daemons saving into one directory never remove, write or rename each
// other's file. False when the name does not fit.
bool s_tempName(const char* base, char (&out)[PATH_MAX]) {
  const int n = std::snprintf(out, sizeof out, "%s.%ld", base, static_cast<long>(getpid()));
  return n > 0 && static_cast<size_t>(n) < sizeof out;
}

// Creates the temporary file afresh: whatever the name holds (a stale file
// of a process that had this id before, a link to someone else's file, a
// FIFO) is unlinked, never opened, and the new file is ours alone. Another
// process that puts a name back in between loses the race to O_EXCL, and the
// save is given up.
int s_createTemp(const char* temp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (unlink(temp) != 0 && errno != ENOENT) return -1;
  return open(temp, kFlags, kFileMode);
}

// Writes the record to the temporary file, complete and on disk.
bool s_writeTemp(const char* temp, const OrvCalibInfo* clb) {
  const int fd = s_createTemp(temp);
  if (fd < 0) return false;
  // The creation mode passed through the umask; the file is ours, so set it.
  bool ok = fchmod(fd, kFileMode) == 0;
  for (unsigned k = 0; ok && k < kKeyCount; ++k) {
    char line[129];
    const int32_t v = clb->*kKeys[k].field;
    const int n = std::snprintf(line, sizeof line, "%s:%d\n", kKeys[k].name, v);
    ok = n > 0 && static_cast<size_t>(n) < sizeof line && s_writeAll(fd, line, static_cast<size_t>(n));
    if (ok) DaemonLog(ANDROID_LOG_DEBUG, "orvapi_clb.%s = %d\n", kKeys[k].name, v);
  }
  ok = ok && fsync(fd) == 0;
  close(fd);
  if (!ok) unlink(temp);  // our own half-written file
  return ok;
}

}  // namespace

int WriteCalibFile(const CalibPaths* paths, const OrvCalibInfo* clb) {
  DaemonLog(ANDROID_LOG_ERROR, "save calibration file.");
  // The new record goes to a temporary file that replaces the old one only
  // once it is complete and on disk, while the old one's lock is held.
  const int lockFd = s_lockCurrent(paths->file);
  if (lockFd == kCalibBusy) {
    DaemonLog(ANDROID_LOG_ERROR, "Calibration file locked by another process, save deferred.");
    return kCalibBusy;
  }
  char temp[PATH_MAX];
  const bool written = lockFd != -1 && s_tempName(paths->temp, temp) && s_writeTemp(temp, clb);
  const bool ok = written && rename(temp, paths->file) == 0;
  if (written && !ok) unlink(temp);
  if (lockFd >= 0) {
    flock(lockFd, LOCK_UN);
    close(lockFd);
  }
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

namespace {

// The process id a temporary name of ours ends in ("<temp>.<digits>"), or
// -1 for any other name.
long s_tempOwner(const char* name, const char* base) {
  const size_t n = std::strlen(base);
  if (std::strncmp(name, base, n) != 0 || name[n] != '.' || name[n + 1] == '\0') return -1;
  long pid = 0;
  for (const char* p = name + n + 1; *p; ++p) {
    if (*p < '0' || *p > '9' || pid > 99999999) return -1;
    pid = pid * 10 + (*p - '0');
  }
  return pid > 0 ? pid : -1;
}

}  // namespace

int RemoveStaleTemps(const CalibPaths* paths) {
  const char* slash = std::strrchr(paths->temp, '/');
  const char* base = slash ? slash + 1 : paths->temp;
  const int dfd = open(paths->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return 0;
  }
  int removed = 0;
  // readdir64: a 32-bit readdir fails at once where the file system's
  // directory offsets need 64 bits.
  while (const struct dirent64* e = readdir64(d)) {
    const long pid = s_tempOwner(e->d_name, base);
    if (pid < 0) continue;
    // This process's own name was left by an earlier one with this id; a
    // process that still runs may be writing its file.
    const bool dead = pid == static_cast<long>(getpid()) ||
                      (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (dead && unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  closedir(d);
  if (removed > 0) DaemonLog(ANDROID_LOG_ERROR, "Removed %d temporary calibration file(s) of ended processes.", removed);
  return removed;
}
