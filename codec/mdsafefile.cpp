// Files written in place of another: the bytes go to a new file beside the
// target, made with O_EXCL, which is renamed over the target only once it
// is complete, so a failed write (full disk, file-size limit, encoder
// error) leaves the file that was there as it was.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "codec/mdbitmapsave.h"

namespace {

// Unique enough between processes and calls; O_EXCL settles collisions.
uint32_t nextSuffix() {
  static uint32_t counter = 0;
  uint32_t c = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)getpid() * 2654435761u ^ (uint32_t)t.tv_nsec ^ (c << 20) ^ c;
}

// True when the open file grants nothing that `mode` does not.
bool noWiderThan(int fd, mode_t mode) {
  struct stat now;
  return fstat(fd, &now) == 0 && (now.st_mode & 07777 & ~(mode & 07777)) == 0;
}

// Closes and removes the new file of a Begin that cannot go on.
// The process's file-creation mask, read without setting it: setting it to
// learn it would leave other threads' creates unmasked for that moment.
mode_t processUmask() {
  if (FILE* st = fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned int mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, st)) found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(st);
    if (found) return (mode_t)(mask & 0777);
  }
  const mode_t mask = umask(0);  // no /proc: the only other way to learn it
  umask(mask);
  return mask;
}

MRESULT abandon(MD_SAFE_FILE* f) {
  close(f->fd);
  unlink(f->temp);
  f->fd = -1;
  return MRC_WRITE_FAILED;
}

}  // namespace

MRESULT MdUtilsSafeFileBegin(const char* path, MD_SAFE_FILE* f) {
  if (!path || !f) return MRC_INVALID_PARAM;
  memset(f, 0, sizeof *f);
  f->fd = -1;
  if (strlen(path) >= sizeof f->target) return MRC_OPEN_FAILED;
  strcpy(f->target, path);
  struct stat st;
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link names, not the link.
    char real[PATH_MAX];
    if (realpath(path, real) && strlen(real) < sizeof f->target) {
      strcpy(f->target, real);
      exists = lstat(real, &st) == 0;
    } else {
      exists = false;  // a dangling link: written through, as a plain open would
      f->direct = 1;
    }
  }
  if (exists && !S_ISREG(st.st_mode)) f->direct = 1;  // a device or pipe: written in place
  if (f->direct) {
    f->stream = MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
    return f->stream ? MRC_OK : MRC_WRITE_FAILED;
  }
  for (int attempt = 0; attempt < 16 && f->fd < 0; ++attempt) {
    int n = snprintf(f->temp, sizeof f->temp, "%s.%08x.part", f->target, nextSuffix());
    if (n < 0 || (size_t)n >= sizeof f->temp) return MRC_OPEN_FAILED;
    // Only the owner can read the partial file.
    f->fd = open(f->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f->fd < 0 && errno != EEXIST) return MRC_WRITE_FAILED;
  }
  if (f->fd < 0) return MRC_WRITE_FAILED;
  f->fresh = !exists;
  // The replacement keeps the permissions of the file it replaces. Where
  // they cannot be set (a file system without modes) the new file's own
  // mode (0600) does, unless it lets in someone the old file kept out.
  if (exists && fchmod(f->fd, st.st_mode & 07777) != 0 && !noWiderThan(f->fd, st.st_mode)) return abandon(f);
  // The stream opens the file made above through its descriptor, never by
  // name: a link put at the name meanwhile would be followed. Without /proc
  // the name is used, and End still refuses to rename what is not ours.
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", (int)f->fd);
  f->stream = MStreamOpenFromFileS(self, MSTREAM_MODE_WRITE);
  if (!f->stream) f->stream = MStreamOpenFromFileS(f->temp, MSTREAM_MODE_WRITE);
  return f->stream ? MRC_OK : abandon(f);
}

MRESULT MdUtilsSafeFileEnd(MD_SAFE_FILE* f, MRESULT rc) {
  if (!f || !f->stream) return rc ? rc : MRC_WRITE_FAILED;
  if (MStreamClose(f->stream) != 1 && rc == MRC_OK) rc = MRC_WRITE_FAILED;
  f->stream = nullptr;
  if (f->direct) return rc;
  if (rc == MRC_OK && fsync(f->fd) != 0) rc = MRC_WRITE_FAILED;
  // Only our own file goes over the target: something else put at its name
  // is neither renamed nor removed.
  struct stat mine, named;
  const bool ours = fstat(f->fd, &mine) == 0 && lstat(f->temp, &named) == 0 && mine.st_dev == named.st_dev &&
                    mine.st_ino == named.st_ino;
  if (ours && rc == MRC_OK && f->fresh) {
    // A new file gets the mode a plain create would give it, once whole
    // (it stays the owner's alone where modes cannot be set).
    fchmod(f->fd, 0666 & ~processUmask());
  }
  close(f->fd);
  f->fd = -1;
  if (!ours) return rc == MRC_OK ? MRC_WRITE_FAILED : rc;
  if (rc == MRC_OK && rename(f->temp, f->target) != 0) rc = MRC_WRITE_FAILED;
  if (rc != MRC_OK) unlink(f->temp);
  return rc;
}
