// Calibration file: strict reading, atomic replacement under the file's lock,
// and the daemon's reaction to calibration events.
#include "compassd/daemon/daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <time.h>
#include <vector>
#include <unistd.h>

// The file code's fsync, unlink and clock_nanosleep reach these definitions
// first (the test program's own symbols come before the C library's), so a
// test can act at the moment of the call: as another process racing the
// save would, or by looking at the directory as a crash would leave it.
struct FileHooks {
  std::function<void(int fd)> beforeFsync;
  std::function<void(const char* path)> afterUnlink;
  std::function<void(long ns)> beforePause;
};
static FileHooks g_hooks;

template <typename F>
static F s_real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" int fsync(int fd) {
  static const auto real = s_real<int (*)(int)>("fsync");
  if (g_hooks.beforeFsync) g_hooks.beforeFsync(fd);
  return real(fd);
}

extern "C" int unlink(const char* path) {
  static const auto real = s_real<int (*)(const char*)>("unlink");
  const int r = real(path);
  if (g_hooks.afterUnlink) g_hooks.afterUnlink(path);
  return r;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
  static const auto real = s_real<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>(
      "clock_nanosleep");
  if (g_hooks.beforePause && req) g_hooks.beforePause(req->tv_sec * 1000000000L + req->tv_nsec);
  return real(clock, flags, req, rem);
}

namespace {

// Sets the hooks for one test and clears them at its end.
class HookScope {
 public:
  explicit HookScope(const FileHooks& h) { g_hooks = h; }
  ~HookScope() { g_hooks = FileHooks(); }
};

std::string s_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void s_spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool s_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Permission bits of the file at `path`; ~0u when it cannot be stat'ed.
unsigned s_mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : ~0u;
}

int s_removeOne(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Removes the folder and everything in it, deepest first, without following
// symbolic links.
void s_removeTree(const std::string& path) { nftw(path.c_str(), s_removeOne, 16, FTW_DEPTH | FTW_PHYS); }

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/compassd_calib_XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    path_ = d ? d : "/tmp";
    file_ = path_ + "/calib.dat";
    base_ = path_ + "/calib.dat.tmp";
    temp_ = base_ + "." + std::to_string(getpid());  // the name this process saves through
    paths_ = CalibPaths{path_.c_str(), file_.c_str(), base_.c_str()};
  }
  // Removed in this process: a shell started from a test that has run
  // threads can hang in the child under the emulator before it reaches exec.
  ~TempDir() {
    if (path_ != "/tmp") s_removeTree(path_);
  }
  const CalibPaths& paths() const { return paths_; }
  const std::string& file() const { return file_; }
  const std::string& temp() const { return temp_; }
  const std::string& dir() const { return path_; }

 private:
  std::string path_, file_, base_, temp_;
  CalibPaths paths_;
};

constexpr OrvCalibInfo kSample = {-120, 345, 4096, 300, 1010, 990, 1005, 87, 1234, 14, 2};

// The file format: "%s:%d\n" per key, keys in record order.
std::string s_format(const OrvCalibInfo& c) {
  std::ostringstream o;
  o << "xc3d:" << c.xc3d << "\nyc3d:" << c.yc3d << "\nzc3d:" << c.zc3d << "\nr3d:" << c.r3d
    << "\nax:" << c.ax << "\nay:" << c.ay << "\naz:" << c.az << "\nn:" << c.n << "\nsgm:" << c.sgm
    << "\nAcnt:" << c.Acnt << "\nlvl:" << c.lvl << "\n";
  return o.str();
}

bool s_same(const OrvCalibInfo& a, const OrvCalibInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The record a save replaces, put at the file's name.
OrvCalibInfo s_putOld(const TempDir& t) {
  OrvCalibInfo old = kSample;
  old.r3d = 250;
  s_spit(t.file(), s_format(old));
  return old;
}

// Runs a call on a thread of its own, so that a call that blocks fails the
// test instead of hanging it.
class Background {
 public:
  template <typename F>
  explicit Background(F f) : thread_([this, f] {
                              result_ = f();
                              done_ = true;
                            }) {}
  ~Background() { wait(); }
  // True when the call returned within the time given.
  bool doneWithin(std::chrono::milliseconds ms) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (!done_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
  }
  int wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  int result_ = -99;
  std::thread thread_;
};

// Far above the few milliseconds a busy lock is tried for, even under qemu.
constexpr std::chrono::milliseconds kPrompt(3000);

// A save that must return promptly although a FIFO lies on its way: one that
// blocks fails the test (instead of hanging it) and is let go on by opening
// the FIFO for reading.
int s_savePromptly(const TempDir& t, const std::string& fifo) {
  Background save([&] { return WriteCalibFile(&t.paths(), &kSample); });
  if (!save.doneWithin(kPrompt)) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    save.wait();
    if (fd >= 0) close(fd);
    ADD_FAILURE() << "the save waited on the FIFO at " << fifo;
  }
  return save.wait();
}

TEST(DaemonCalibFile, WritesElevenLinesReadableByAllAndReadsThemBack) {
  TempDir t;
  umask(0);  // as the daemon runs
  ASSERT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
  EXPECT_EQ(s_mode(t.file()), 0644u);
  EXPECT_FALSE(s_exists(t.temp()));
  OrvCalibInfo got = {};
  ASSERT_EQ(ReadCalibFile(t.file().c_str(), &got), 0);
  EXPECT_TRUE(s_same(got, kSample));
}

TEST(DaemonCalibFile, ReplacingKeepsOldFileWhenTheNewOneCannotBeWritten) {
  TempDir t;
  ASSERT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  // A directory where the temporary file should go: the write fails early.
  ASSERT_EQ(mkdir(t.temp().c_str(), 0700), 0);
  OrvCalibInfo other = kSample;
  other.r3d = 500;
  EXPECT_EQ(WriteCalibFile(&t.paths(), &other), -1);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
}

TEST(DaemonCalibFile, FailedRenameLeavesNoTemporaryFile) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file().c_str(), 0700), 0);  // rename onto a directory fails
  EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), -1);
  EXPECT_FALSE(s_exists(t.temp()));
}

TEST(DaemonCalibFile, ReplacesAnExistingFileAndAStaleTemporary) {
  TempDir t;
  s_spit(t.file(), "r3d:7\n");
  s_spit(t.temp(), std::string(5000, 'x'));
  chmod(t.temp().c_str(), 0666);
  ASSERT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
  EXPECT_EQ(s_mode(t.file()), 0644u);
}

TEST(DaemonCalibFile, PlantedFifoOrSymlinkNeitherBlocksNorRedirects) {
  TempDir t;
  ASSERT_EQ(mkfifo(t.file().c_str(), 0600), 0);
  OrvCalibInfo got = kSample;
  EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), -2);  // returns instead of waiting
  ASSERT_EQ(unlink(t.file().c_str()), 0);

  ASSERT_EQ(mkfifo(t.temp().c_str(), 0600), 0);
  ASSERT_EQ(s_savePromptly(t, t.temp()), 0);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));

  const std::string victim = t.dir() + "/victim";
  s_spit(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), t.temp().c_str()), 0);
  ASSERT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  EXPECT_EQ(s_slurp(victim), "keep");
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));

  // A link or a FIFO in place of the file itself is replaced, not followed.
  ASSERT_EQ(unlink(t.file().c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), t.file().c_str()), 0);
  ASSERT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  EXPECT_EQ(s_slurp(victim), "keep");
  struct stat st;
  ASSERT_EQ(lstat(t.file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(unlink(t.file().c_str()), 0);
  ASSERT_EQ(mkfifo(t.file().c_str(), 0600), 0);
  ASSERT_EQ(s_savePromptly(t, t.file()), 0);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
}

TEST(DaemonCalibFile, HardLinkAtTheTemporaryNameIsLeftUntouched) {
  TempDir t;
  umask(0);
  // Someone else's file, linked in at the temporary name before each save.
  const std::string victim = t.dir() + "/victim";
  s_spit(victim, "someone else's data\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  for (int round = 0; round < 2; ++round) {  // with and without an old file
    ASSERT_EQ(link(victim.c_str(), t.temp().c_str()), 0);
    OrvCalibInfo c = kSample;
    c.r3d += round;
    ASSERT_EQ(WriteCalibFile(&t.paths(), &c), 0);
    EXPECT_EQ(s_slurp(t.file()), s_format(c));
    EXPECT_EQ(s_slurp(victim), "someone else's data\n");
    struct stat v, f;
    ASSERT_EQ(stat(victim.c_str(), &v), 0);
    EXPECT_EQ(v.st_mode & 0777, 0600u);
    EXPECT_EQ(v.st_nlink, 1u);  // only the link at the temporary name went
    ASSERT_EQ(stat(t.file().c_str(), &f), 0);
    EXPECT_NE(f.st_ino, v.st_ino);
    EXPECT_EQ(f.st_mode & 0777, 0644u);
    EXPECT_FALSE(s_exists(t.temp()));
  }
}

// Holds the flock of the file its path names at construction, as another
// process that reads (LOCK_SH) or writes (LOCK_EX) the file would: a lock on
// an open file description of its own conflicts like another process's.
class OtherHolder {
 public:
  OtherHolder(const std::string& path, int op) : fd_(open(path.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, op), 0);
  }
  ~OtherHolder() { release(); }
  void release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};


struct HeldLock {
  int op;
  const char* who;
};
constexpr HeldLock kHeldLocks[] = {{LOCK_SH, "a reader"}, {LOCK_EX, "a writer"}};

TEST(DaemonCalibFile, SaveGivesUpPromptlyWhileAnotherProcessHoldsTheLock) {
  for (const HeldLock& h : kHeldLocks) {
    SCOPED_TRACE(h.who);
    TempDir t;
    umask(0);
    const OrvCalibInfo old = s_putOld(t);
    OtherHolder other(t.file(), h.op);
    Background save([&] { return WriteCalibFile(&t.paths(), &kSample); });
    const bool returned = save.doneWithin(kPrompt);
    if (!returned) other.release();  // let the blocked save finish
    ASSERT_TRUE(returned);
    EXPECT_EQ(save.wait(), kCalibBusy);
    EXPECT_EQ(s_slurp(t.file()), s_format(old));  // not replaced under the lock
    EXPECT_FALSE(s_exists(t.temp()));
    other.release();
    EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
    EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
    EXPECT_EQ(s_mode(t.file()), 0644u);
  }
}

// What a reader (or the next start-up, after a crash) finds at the file's
// name at every step of a save: nothing, or a whole record.
void s_expectWholeOrNone(const TempDir& t, const std::vector<std::string>& whole, const char* when) {
  struct stat st;
  if (lstat(t.file().c_str(), &st) != 0) return;
  const std::string now = s_slurp(t.file());
  bool ok = false;
  for (const std::string& w : whole) ok = ok || now == w;
  EXPECT_TRUE(ok) << when << ": the file holds \"" << now << "\"";
}

TEST(DaemonCalibFile, ASaveNeverShowsAnEmptyOrPartialFile) {
  OrvCalibInfo old = kSample;
  old.r3d = 250;
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first save" : "replacing save");
    TempDir t;
    if (!first) s_spit(t.file(), s_format(old));
    const std::vector<std::string> whole = {s_format(old), s_format(kSample)};
    int steps = 0;
    HookScope hooks({[&](int) {
                       ++steps;
                       s_expectWholeOrNone(t, whole, "at an fsync");
                     },
                     nullptr, nullptr});
    // A reader polling the name meanwhile, as another program would.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
      while (!stop) {
        const int fd = open(t.file().c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        ++reads;
        const std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (got != whole[0] && got != whole[1]) ++bad;
      }
    });
    for (int k = 0; k < 20; ++k) {
      if (first) unlink(t.file().c_str());
      EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
    }
    stop = true;
    reader.join();
    EXPECT_GE(steps, 20);  // the hook saw the temporary file on its way to disk
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
  }
}

TEST(DaemonCalibFile, FirstSaveThatFailsLeavesNoFile) {
  TempDir t;
  ASSERT_EQ(mkdir(t.temp().c_str(), 0700), 0);  // the temporary cannot be made
  EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), -1);
  struct stat st;
  EXPECT_NE(lstat(t.file().c_str(), &st), 0);
}

// Another process puts something at the temporary name right after the save
// cleared it: the save must neither write into it nor follow it, and gives
// up (the old record stays) instead of waiting on it.
enum class Planted { kHardLink, kFifo, kSymlink };

TEST(DaemonCalibFile, TemporaryNameTakenDuringTheSaveIsLeftAlone) {
  const struct {
    Planted what;
    const char* name;
  } cases[] = {{Planted::kHardLink, "hard link"}, {Planted::kFifo, "FIFO"}, {Planted::kSymlink, "symbolic link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    umask(0);
    const OrvCalibInfo old = s_putOld(t);
    const std::string victim = t.dir() + "/victim";
    s_spit(victim, "someone else's data\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    bool planted = false;
    HookScope hooks({nullptr,
                     [&](const char* path) {
                       if (planted || t.temp() != path) return;
                       planted = true;
                       if (c.what == Planted::kHardLink) link(victim.c_str(), path);
                       if (c.what == Planted::kFifo) mkfifo(path, 0600);
                       if (c.what == Planted::kSymlink) symlink(victim.c_str(), path);
                     },
                     nullptr});
    EXPECT_EQ(s_savePromptly(t, t.temp()), -1);
    EXPECT_TRUE(planted);
    EXPECT_EQ(s_slurp(t.file()), s_format(old));
    EXPECT_EQ(s_slurp(victim), "someone else's data\n");
    EXPECT_EQ(s_mode(victim), 0600u);
  }
}

// A forked child gets an alarm of its own right after the fork, and the parent
// waits for it a bounded time and then kills it: under the emulator a child
// can hang on a lock (where its alarm may never be delivered), and a test that
// waits for ever hangs the whole run.
constexpr unsigned kChildSeconds = 90;

bool s_reapWithin(pid_t child, unsigned seconds, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const pid_t r = waitpid(child, status, WNOHANG);
    if (r == child) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

// Two processes save again and again into one directory, each removing the
// file after reading it back, so that most saves find no file and so no lock
// to take. Every save succeeds (or is deferred by a lock), no read ever finds
// a partial record, and no temporary file is left behind.
TEST(DaemonCalibFile, TwoProcessesSavingIntoAnEmptyDirectoryNeverLoseARecord) {
  TempDir t;
  constexpr int kSaves = 150;
  auto hammer = [&](int who) {
    int lost = 0, partial = 0;
    for (int i = 0; i < kSaves; ++i) {
      OrvCalibInfo rec = kSample;
      rec.n = i;
      rec.Acnt = who;
      lost += WriteCalibFile(&t.paths(), &rec) == -1;
      OrvCalibInfo got = {};
      partial += ReadCalibFile(t.file().c_str(), &got) == -2;
      unlink(t.file().c_str());
    }
    return std::make_pair(lost, partial);
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(kChildSeconds);
    const auto r = hammer(1);
    _exit(std::min(r.first, 15) * 16 + std::min(r.second, 15));
  }
  const auto mine = hammer(0);
  int status = 0;
  ASSERT_TRUE(s_reapWithin(child, kChildSeconds + 30, &status)) << "the other process did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "the other process ended by signal " << WTERMSIG(status);
  const int theirs = WEXITSTATUS(status);
  EXPECT_EQ(mine.first, 0) << "saves lost by this process";
  EXPECT_EQ(mine.second, 0) << "partial records read by this process";
  EXPECT_EQ(theirs / 16, 0) << "saves lost by the other process (at most 15 counted)";
  EXPECT_EQ(theirs % 16, 0) << "partial records read by the other process (at most 15 counted)";
  std::vector<std::string> left;
  // readdir64: a 32-bit readdir fails at once where the file system's
  // offsets need 64 bits, and would find nothing left.
  if (DIR* d = opendir(t.dir().c_str())) {
    while (const dirent64* e = readdir64(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_TRUE(left.empty() || (left.size() == 1 && left[0] == "calib.dat")) << left.size() << " names left";
}

// The lock is tried for a short while, not once and not for long: another
// process that holds it for a few milliseconds (a reader reading the file,
// another writer replacing it) does not defer the daemon, and one that keeps
// it costs the daemon at most 12 ms of the cycle.
constexpr long kLockWaitNs = 12L * 1000 * 1000;

struct LockCase {
  int held;
  bool save;
  const char* what;
};
constexpr LockCase kLockCases[] = {
    {LOCK_SH, true, "save while a reader reads"},
    {LOCK_EX, true, "save while a writer writes"},
    {LOCK_EX, false, "load while a writer writes"},
};

int s_saveOrLoad(const TempDir& t, bool save, OrvCalibInfo* got) {
  return save ? WriteCalibFile(&t.paths(), &kSample) : ReadCalibFile(t.file().c_str(), got);
}

TEST(DaemonCalibFile, LockHeldBrieflyIsWaitedForAndOneKeptLongerDefers) {
  for (const bool brief : {true, false}) {
    for (const LockCase& c : kLockCases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(brief ? "released within 12 ms" : "kept");
      TempDir t;
      const OrvCalibInfo old = s_putOld(t);
      OtherHolder other(t.file(), c.held);
      long waited = 0;
      HookScope hooks({nullptr, nullptr, [&](long ns) {
                         waited += ns;
                         if (brief && waited >= kLockWaitNs) other.release();
                       }});
      OrvCalibInfo got = {};
      const int r = s_saveOrLoad(t, c.save, &got);
      if (brief) {
        EXPECT_EQ(r, 0);
        if (c.save) {
          EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
        } else {
          EXPECT_TRUE(s_same(got, old));
        }
      } else {
        EXPECT_EQ(r, kCalibBusy);
        EXPECT_LE(waited, kLockWaitNs);
        EXPECT_EQ(s_slurp(t.file()), s_format(old));
        EXPECT_EQ(got.r3d, 0);
      }
    }
  }
}

TEST(DaemonCalibFile, LoadSharesTheLockWithReadersAndGivesUpOnAWriter) {
  for (const HeldLock& h : kHeldLocks) {
    SCOPED_TRACE(h.who);
    TempDir t;
    s_spit(t.file(), s_format(kSample));
    OtherHolder other(t.file(), h.op);
    OrvCalibInfo got = {};
    Background load([&] { return ReadCalibFile(t.file().c_str(), &got); });
    const bool returned = load.doneWithin(kPrompt);
    if (!returned) other.release();
    ASSERT_TRUE(returned);
    if (h.op == LOCK_SH) {
      EXPECT_EQ(load.wait(), 0);
      EXPECT_TRUE(s_same(got, kSample));
    } else {
      EXPECT_EQ(load.wait(), kCalibBusy);
      EXPECT_EQ(got.r3d, 0);  // untouched
      other.release();
      EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), 0);
      EXPECT_TRUE(s_same(got, kSample));
    }
  }
}

TEST(DaemonCalibFile, SaveAfterAnotherWriterReplacedTheFileReplacesTheNewOne) {
  TempDir t;
  OrvCalibInfo first = kSample, second = kSample;
  first.r3d = 250;
  second.r3d = 260;
  s_spit(t.file(), s_format(first));
  OtherHolder old(t.file(), LOCK_EX);
  EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), kCalibBusy);
  // The other writer puts a new file in place and holds its lock too.
  const std::string side = t.dir() + "/other.tmp";
  s_spit(side, s_format(second));
  ASSERT_EQ(rename(side.c_str(), t.file().c_str()), 0);
  OtherHolder now(t.file(), LOCK_EX);
  old.release();
  EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), kCalibBusy);
  EXPECT_EQ(s_slurp(t.file()), s_format(second));
  now.release();
  EXPECT_EQ(WriteCalibFile(&t.paths(), &kSample), 0);
  EXPECT_EQ(s_slurp(t.file()), s_format(kSample));
}

TEST(DaemonCalibFile, MissingFileIsReportedAsUnopenable) {
  TempDir t;
  OrvCalibInfo got = kSample;
  EXPECT_EQ(ReadCalibFile((t.dir() + "/none.dat").c_str(), &got), -1);
  EXPECT_TRUE(s_same(got, kSample));
}

TEST(DaemonCalibFile, OrderAndExtraLinesDoNotMatter) {
  const std::string text =
      "# written by hand\nlvl:2\nAcnt:14\nsgm:1234\nn:87\naz:1005\nay:990\nax:1010\n"
      "r3d:300\nzc3d:4096\nyc3d:345\nxc3d:-120\nversion:3\n\n";
  OrvCalibInfo got = {};
  ASSERT_EQ(ParseCalibText(text.data(), text.size(), &got), 0);
  EXPECT_TRUE(s_same(got, kSample));
  EXPECT_EQ(got.r3d, 300);
  EXPECT_EQ(got.lvl, 2);
}

TEST(DaemonCalibFile, AcceptsEveryValueTheCalibrationCanProduce) {
  const OrvCalibInfo lows = {-32768, -32768, -32768, 1, 500, 500, 500, 0, 0, 0, 1};
  const OrvCalibInfo highs = {32767, 32767, 32767, 32767, 2000, 2000, 2000, 768, 150000, 32, 8};
  for (const OrvCalibInfo& c : {lows, highs}) {
    const std::string text = s_format(c);
    OrvCalibInfo got = {};
    ASSERT_EQ(ParseCalibText(text.data(), text.size(), &got), 0) << text;
    EXPECT_TRUE(s_same(got, c)) << text;
  }
}

TEST(DaemonCalibFile, AcceptsOtherLineEndsAndBlanks) {
  const std::string good = s_format(kSample);
  auto crlf = [](std::string s) {
    for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 2)) s.insert(i, "\r");
    return s;
  };
  const std::string tail = good.substr(good.find("yc3d"));
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR LF", crlf(good)},
      {"no final newline", good.substr(0, good.size() - 1)},
      {"CR LF without the final one", crlf(good).substr(0, crlf(good).size() - 2)},
      {"CR ending the last line", crlf(good).substr(0, crlf(good).size() - 1)},
      {"blanks around the colon", "xc3d : -120\n" + tail},
      {"blank before the value", "xc3d: -120\n" + tail},
      {"tabs and a trailing blank", "xc3d\t:\t-120 \t\n" + tail},
      {"blanks and CR LF", "xc3d :  -120  \r\n" + crlf(tail)},
      {"blanks after the last value, no newline", good.substr(0, good.size() - 1) + "  "},
      {"plus sign", "xc3d:-120\nyc3d: +345\n" + good.substr(good.find("zc3d"))},
  };
  for (const auto& c : cases) {
    OrvCalibInfo got = {};
    EXPECT_EQ(ParseCalibText(c.text.data(), c.text.size(), &got), 0) << c.what;
    EXPECT_TRUE(s_same(got, kSample)) << c.what;
  }
}

// Values no calibration of the library produces: the record is refused as a
// whole, as a damaged file is.
TEST(DaemonCalibFile, RefusesImplausibleValues) {
  const struct {
    int32_t OrvCalibInfo::*field;
    int32_t value;
  } cases[] = {
      {&OrvCalibInfo::ax, 0},          {&OrvCalibInfo::ay, -1000},      {&OrvCalibInfo::az, 499},
      {&OrvCalibInfo::ax, 2001},       {&OrvCalibInfo::ay, INT32_MAX},  {&OrvCalibInfo::xc3d, 32768},
      {&OrvCalibInfo::yc3d, -32769},   {&OrvCalibInfo::zc3d, INT32_MIN}, {&OrvCalibInfo::xc3d, INT32_MAX},
      {&OrvCalibInfo::r3d, 0},         {&OrvCalibInfo::r3d, -300},      {&OrvCalibInfo::r3d, 32768},
      {&OrvCalibInfo::n, -1},          {&OrvCalibInfo::n, 769},         {&OrvCalibInfo::sgm, -1},
      {&OrvCalibInfo::sgm, 150001},    {&OrvCalibInfo::Acnt, -1},       {&OrvCalibInfo::Acnt, 33},
      {&OrvCalibInfo::lvl, 0},         {&OrvCalibInfo::lvl, 9},         {&OrvCalibInfo::lvl, -2},
  };
  for (const auto& c : cases) {
    OrvCalibInfo bad = kSample;
    bad.*c.field = c.value;
    const std::string text = s_format(bad);
    OrvCalibInfo got = kSample;
    got.r3d = 77;
    const OrvCalibInfo before = got;
    EXPECT_EQ(ParseCalibText(text.data(), text.size(), &got), -2) << text;
    EXPECT_TRUE(s_same(got, before)) << text;
  }
}

// Each text is damaged in one way; none may change the record.
TEST(DaemonCalibFile, RefusesDamagedOrHostileRecords) {
  const std::string good = s_format(kSample);
  const std::string noLvl = good.substr(0, good.find("lvl:"));
  std::string replaced = good;
  replaced.replace(replaced.find("r3d:300"), 7, "r3d:99999999999");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated before the last key", noLvl},
      {"truncated inside the last line", good.substr(0, good.size() - 2)},
      {"cut in the middle of a value", good.substr(0, good.find("sgm:") + 6)},
      {"value beyond int32", replaced},
      {"value below int32", "xc3d:-2147483649\n" + good.substr(good.find("yc3d"))},
      {"key in the middle of a line", "junk xc3d:-120\n" + good.substr(good.find("yc3d"))},
      {"blank before the key", " " + good},
      {"blank inside the value", "xc3d:-1 20\n" + good.substr(good.find("yc3d"))},
      {"CR inside the value", "xc3d:-12\r0\n" + good.substr(good.find("yc3d"))},
      {"CR alone ending the lines", "xc3d:-120\ryc3d:345\r" + good.substr(good.find("zc3d"))},
      {"two colons", "xc3d::-120\n" + good.substr(good.find("yc3d"))},
      {"blank inside the key", "xc 3d:-120\n" + good.substr(good.find("yc3d"))},
      {"trailing text", "xc3d:-120abc\n" + good.substr(good.find("yc3d"))},
      {"empty value", "xc3d:\n" + good.substr(good.find("yc3d"))},
      {"sign only", "xc3d:-\n" + good.substr(good.find("yc3d"))},
      {"hexadecimal", "xc3d:0x10\n" + good.substr(good.find("yc3d"))},
      {"duplicated key", good + "r3d:500\n"},
      {"huge line", std::string(100000, '7') + "\n" + good},
      {"long line hiding a key", std::string(127, 'x') + "r3d:500\n" + good},
      {"128-character comment", std::string(128, '#') + "\n" + good},
      {"NUL inside a line", std::string("xc3d:-120\0\n", 11) + good.substr(good.find("yc3d"))},
      {"oversized file", good + std::string(70000, '\n')},
      {"binary noise", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const auto& c : cases) {
    OrvCalibInfo got = kSample;
    got.r3d = 77;
    OrvCalibInfo before = got;
    EXPECT_EQ(ParseCalibText(c.text.data(), c.text.size(), &got), -2) << c.what;
    EXPECT_TRUE(s_same(got, before)) << c.what;
  }
}

TEST(DaemonCalibFile, ReaderRefusesDamagedFileOnDisk) {
  TempDir t;
  const std::string good = s_format(kSample);
  s_spit(t.file(), std::string(300, 'z') + "\n" + good.substr(0, 40));
  OrvCalibInfo got = {};
  EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), -2);
  EXPECT_EQ(got.r3d, 0);
}

// Bytes this process has read so far (the rchar line of /proc/self/io).
long long s_bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v = -1;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}

TEST(DaemonCalibFile, ReaderRefusesALinkAndAnOversizedFile) {
  TempDir t;
  const std::string good = s_format(kSample);
  // A symbolic link to a valid record is not followed.
  const std::string elsewhere = t.dir() + "/elsewhere";
  s_spit(elsewhere, good);
  ASSERT_EQ(symlink(elsewhere.c_str(), t.file().c_str()), 0);
  OrvCalibInfo got = {};
  EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), -2);
  EXPECT_EQ(got.r3d, 0);
  ASSERT_EQ(unlink(t.file().c_str()), 0);
  // A valid record followed by lines no key starts, up to 8 MiB: refused,
  // and not read whole.
  got = {};
  std::ofstream(t.file()) << good << std::string(8 << 20, '\n');
  const long long before = s_bytesRead();
  EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), -2);
  const long long read = s_bytesRead() - before;
  EXPECT_EQ(got.r3d, 0);
  ASSERT_GE(before, 0) << "no /proc/self/io";
  EXPECT_LE(read, 128 * 1024);
  // Just under the limit the same record is taken.
  std::ofstream(t.file()) << good << std::string(64 * 1024 - good.size(), '\n');
  EXPECT_EQ(ReadCalibFile(t.file().c_str(), &got), 0);
  EXPECT_TRUE(s_same(got, kSample));
}

// Daemon callbacks around the file.
class DaemonCalibEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDaemonState();
    g_daemon.paths = dir_.paths();
  }
  TempDir dir_;
};

TEST_F(DaemonCalibEvents, ComputedCalibrationIsSavedAndSetsTheAccuracy) {
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE1, &kSample, nullptr);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, kSample));
  EXPECT_EQ(g_daemon.accuracy, 2);  // lvl 2
  EXPECT_EQ(s_slurp(dir_.file()), s_format(kSample));
}

TEST_F(DaemonCalibEvents, OutsideCalibrationIsTakenButNotSaved) {
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_EXTERNAL, &kSample, nullptr);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, kSample));
  EXPECT_EQ(g_daemon.accuracy, 2);
  EXPECT_FALSE(s_exists(dir_.file()));
}

// A restart of the calibration (a new sensor period, or the daemon's own
// when the field stopped fitting) leaves the record in force: the accuracy
// stays what the live field allows it, neither raised nor saved.
TEST_F(DaemonCalibEvents, RestartReasonKeepsTheAccuracyTheLiveFieldAllows) {
  OrvCalibInfo restart = kSample;
  restart.lvl = 4;
  restart.r3d = 123;
  // A computed record (trusted: made from the field all around) at level 1.
  OrvCalibInfo good = kSample;
  good.lvl = 1;
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &good, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 3);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_RESTART, &restart, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 3);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, good));
  EXPECT_EQ(s_slurp(dir_.file()), s_format(good));
  // The same record read from the file: 2 until the field is seen to fit it.
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_EXTERNAL, &good, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 2);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_RESTART, &restart, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 2);
  // A record the field no longer fits: the restart that follows does not
  // bring the accuracy back.
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &good, nullptr);
  g_daemon.field.trust = FIELD_MISMATCH;
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 0);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_RESTART, &restart, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 0);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, good));
  EXPECT_EQ(s_slurp(dir_.file()), s_format(good));
}

// A field out of the library's range is the field check's to judge: the
// reported accuracy drops to 0 while the level stays what the record earned,
// and a calibration restart does not bring it back (the field fitting again
// does, fieldcheck_test).
TEST_F(DaemonCalibEvents, OverrangeDropsTheReportedAccuracyNotTheLevel) {
  OrvCalibInfo c = kSample;
  c.lvl = 1;
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &c, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 3);
  OnOrvEvent(EORVEVT_D3_OVERRRANGE, 900, nullptr, nullptr);
  EXPECT_EQ(g_daemon.accuracy, 3);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 0);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_RESTART, &kSample, nullptr);
  EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 0);
}

TEST_F(DaemonCalibEvents, UnsavableCalibrationStaysInForceAndIsSavedOnceTheDirectoryTakesIt) {
  // A directory where the temporary file cannot be made (a directory in its
  // place: as a read-only or full file system refuses it).
  ASSERT_EQ(mkdir(dir_.temp().c_str(), 0700), 0);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE0, &kSample, nullptr);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, kSample));
  EXPECT_EQ(g_daemon.accuracy, 2);
  EXPECT_FALSE(s_exists(dir_.file()));
  EXPECT_EQ(g_daemon.calibSavePending, 1);
  // Still refused: tried again now and then, nothing written.
  for (int i = 0; i < 3 * CALIB_SAVE_RETRY; ++i) ServiceCalibFile();
  EXPECT_EQ(g_daemon.calibSavePending, 1);
  EXPECT_FALSE(s_exists(dir_.file()));
  // The directory takes files again: saved within the retry's cycles.
  ASSERT_EQ(rmdir(dir_.temp().c_str()), 0);
  int cycles = 0;
  while (g_daemon.calibSavePending && cycles <= CALIB_SAVE_RETRY) {
    ServiceCalibFile();
    ++cycles;
  }
  EXPECT_EQ(g_daemon.calibSavePending, 0);
  EXPECT_EQ(s_slurp(dir_.file()), s_format(kSample));
  EXPECT_FALSE(s_exists(dir_.temp()));
}

TEST_F(DaemonCalibEvents, TemporaryFilesOfEndedProcessesAreRemovedAtStart) {
  // A save killed after its temporary file was complete, by a process that
  // has ended; one of a process that still runs (this one's parent) may be
  // in the middle of a save and stays, as do other names.
  const std::string base = dir_.dir() + "/calib.dat.tmp.";
  pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string dead = base + std::to_string(ended), mine = base + std::to_string(getpid()),
                    alive = base + std::to_string(getppid());
  for (const std::string& f : {dead, mine, alive, base + "x12", dir_.dir() + "/other.7", base})
    s_spit(f, s_format(kSample));
  EXPECT_EQ(RemoveStaleTemps(&g_daemon.paths), 2);
  EXPECT_FALSE(s_exists(dead));
  EXPECT_FALSE(s_exists(mine));
  EXPECT_TRUE(s_exists(alive));
  EXPECT_TRUE(s_exists(base + "x12"));
  EXPECT_TRUE(s_exists(dir_.dir() + "/other.7"));
  EXPECT_TRUE(s_exists(base));
  // A directory that does not exist: nothing to do.
  CalibPaths none = {"/nonexistent-compassd-dir", "/nonexistent-compassd-dir/calib.dat",
                     "/nonexistent-compassd-dir/calib.dat.tmp"};
  EXPECT_EQ(RemoveStaleTemps(&none), 0);
}

}  // namespace

namespace {

TEST_F(DaemonCalibEvents, SaveFindingTheFileLockedIsRetriedInTheNextCycles) {
  OrvCalibInfo old = kSample;
  old.r3d = 250;
  s_spit(dir_.file(), s_format(old));
  OtherHolder reader(dir_.file(), LOCK_SH);
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE1, &kSample, nullptr);
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, kSample));  // in force all the same
  EXPECT_EQ(g_daemon.accuracy, 2);
  EXPECT_EQ(g_daemon.calibSavePending, 1);
  EXPECT_EQ(s_slurp(dir_.file()), s_format(old));
  ServiceCalibFile();  // still locked
  EXPECT_EQ(g_daemon.calibSavePending, 1);
  EXPECT_EQ(s_slurp(dir_.file()), s_format(old));
  // A newer calibration meanwhile is the one saved.
  OrvCalibInfo newer = kSample;
  newer.lvl = 1;
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &newer, nullptr);
  EXPECT_EQ(g_daemon.accuracy, 3);
  reader.release();
  ServiceCalibFile();
  EXPECT_EQ(g_daemon.calibSavePending, 0);
  EXPECT_EQ(s_slurp(dir_.file()), s_format(newer));
}

TEST_F(DaemonCalibEvents, ATrustedRecordStaysInTheLibraryAndTheFileUntilANewOneEarnsTrust) {
  // Radii against the Earth's field anywhere (22 to 67 microtesla: 146 to
  // 446 counts at 667 counts per 100 microtesla), after a trusted record.
  const struct {
    int32_t r3d;
    bool earth;
  } cases[] = {{37, false}, {79, false}, {145, false}, {147, true}, {300, true}, {446, true}, {447, false}, {900, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r3d);
    SetUp();
    InitAzimuthModule();
    const OrvCalibInfo good = {137, -211, 89, 325, 1000, 1000, 1000, 92, 120, 20, 1};
    // The library holds the record it computed (its CL3D running on).
    ASSERT_EQ(OrvControlCl3(ORV_CTRL_STOP), 0);
    ASSERT_EQ(OrvSetCalibInfo(&good), 0);
    ASSERT_EQ(OrvControlCl3(ORV_CTRL_START), 0);
    OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &good, nullptr);
    ASSERT_EQ(g_daemon.field.trust, FIELD_TRUSTED);
    ASSERT_EQ(s_slurp(dir_.file()), s_format(good));
    FieldTrustLearnDip(154.0f, 2.0f);  // the Earth's field as this record sees it
    // The field stops fitting; the library fits a new record.
    FieldTrustMismatch(FIELD_CAUSE_STRENGTH, 280.0f, 325.0f);
    OrvCalibInfo next = good;
    next.xc3d += 40;
    next.r3d = c.r3d;
    OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE2, &next, nullptr);
    ServiceCalibFile();
    // The file keeps the trusted record either way until the new one earns
    // trust.
    EXPECT_EQ(s_slurp(dir_.file()), s_format(good));
    OrvCalibInfo lib = {};
    ASSERT_EQ(OrvGetCalibInfo(&lib), 0);
    if (!c.earth) {
      // Never installed over the trusted record: back in the library, the
      // mismatch as it was.
      EXPECT_TRUE(s_same(g_daemon.orvapi_clb, good));
      EXPECT_EQ(lib.xc3d, good.xc3d);
      EXPECT_EQ(lib.r3d, good.r3d);
      EXPECT_EQ(g_daemon.field.trust, FIELD_MISMATCH);
      EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 0);
      continue;
    }
    // An Earth's radius: in force, fitted but not verified, at most 2.
    EXPECT_TRUE(s_same(g_daemon.orvapi_clb, next));
    EXPECT_EQ(g_daemon.field.trust, FIELD_FITTED);
    EXPECT_EQ(FieldCheckAccuracy(g_daemon.accuracy), 2);
    // Once it earns trust it replaces the trusted one in the file.
    CalibRecordTrusted();
    EXPECT_EQ(s_slurp(dir_.file()), s_format(next));
  }
}

TEST_F(DaemonCalibEvents, LoadFindingTheFileLockedIsRetriedAndThenInstalled) {
  s_spit(dir_.file(), s_format(kSample));
  OtherHolder writer(dir_.file(), LOCK_EX);
  InitAzimuthModule();
  EXPECT_EQ(g_daemon.calibLoadPending, 1);
  EXPECT_EQ(g_daemon.orvapi_clb.r3d, 166);  // the library's default record
  EXPECT_EQ(g_daemon.accuracy, 0);
  ServiceCalibFile();
  EXPECT_EQ(g_daemon.calibLoadPending, 1);
  writer.release();
  ServiceCalibFile();
  EXPECT_EQ(g_daemon.calibLoadPending, 0);
  // The library took the record and reported it back (centre relative to
  // the origin added back: no sample yet, so unchanged).
  OrvCalibInfo lib = {};
  ASSERT_EQ(OrvGetCalibInfo(&lib), 0);
  EXPECT_TRUE(s_same(lib, kSample));
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, kSample));
  EXPECT_EQ(g_daemon.accuracy, 2);
  ServiceCalibFile();  // nothing more to do
  EXPECT_EQ(s_slurp(dir_.file()), s_format(kSample));
}

TEST_F(DaemonCalibEvents, ComputedCalibrationSupersedesALoadStillWaiting) {
  s_spit(dir_.file(), s_format(kSample));
  OtherHolder writer(dir_.file(), LOCK_EX);
  InitAzimuthModule();
  ASSERT_EQ(g_daemon.calibLoadPending, 1);
  OrvCalibInfo computed = kSample;
  computed.r3d = 280;
  OnOrvEvent(EORVEVT_CLB, ORV_CLB_REASON_STAGE0, &computed, nullptr);
  EXPECT_EQ(g_daemon.calibLoadPending, 0);
  EXPECT_EQ(g_daemon.calibSavePending, 1);
  writer.release();
  ServiceCalibFile();
  EXPECT_TRUE(s_same(g_daemon.orvapi_clb, computed));
  EXPECT_EQ(s_slurp(dir_.file()), s_format(computed));
}

}  // namespace
