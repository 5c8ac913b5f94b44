// Inaccessible pages around test buffers (pptool's, the converter tests').
// A page left accessible would let an access past a buffer pass unseen and
// every check that relies on the fault pass with it, so a page that cannot
// be made ends the run.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

inline void guardPage(void* page, size_t bytes) {
  if (mprotect(page, bytes, PROT_NONE) != 0) {
    fprintf(stderr, "%s: cannot make a guard page: %s\n", program_invocation_short_name, strerror(errno));
    abort();
  }
}

// `count` bytes between two inaccessible pages: they end at the page behind
// them, so an access past the end faults, or (front) start at the page in
// front of them, so an access before the start faults.
class GuardedBytes {
 public:
  GuardedBytes() = default;
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { release(); }
  void assign(size_t count, bool front) {
    release();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (count + page - 1) / page * page + 2 * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      fprintf(stderr, "%s: cannot map %zu bytes: %s\n", program_invocation_short_name, mapped_, strerror(errno));
      abort();
    }
    base_ = static_cast<uint8_t*>(p);
    guardPage(base_, page);
    guardPage(base_ + mapped_ - page, page);
    n_ = count;
    data_ = front ? base_ + page : base_ + (mapped_ - page - count);
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return n_; }

 private:
  void release() {
    if (base_) munmap(base_, mapped_);
    base_ = data_ = nullptr;
    mapped_ = n_ = 0;
  }
  uint8_t *base_ = nullptr, *data_ = nullptr;
  size_t mapped_ = 0, n_ = 0;
};
