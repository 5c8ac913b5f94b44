// Scratch bytes of one call: from the analysis work block when the caller
// gives one (raising its used count, lowered again on release), else from
// the pool. Releases in reverse order of taking, as scopes end.
#pragma once

#include "bestshot/fotrelengine.h"
#include "platform/mmem.h"

class FotrelBorrow {
 public:
  FotrelBorrow(MHandle pool, FOTREL_MEMBLOCK* block) : pool_(pool), block_(block) {}
  FotrelBorrow(const FotrelBorrow&) = delete;
  FotrelBorrow& operator=(const FotrelBorrow&) = delete;
  ~FotrelBorrow() { release(); }

  // NULL when the room cannot be had.
  template <typename T>
  T* take(uint32_t count) {
    release();
    const uint64_t bytes = uint64_t(count) * sizeof(T);
    if (bytes > 0x7FFFFFF0u) return nullptr;
    if (block_) {
      saved_ = block_->used;
      ptr_ = FOTREL_MemBlockTake(block_, uint32_t(bytes));
    } else {
      ptr_ = MMemAlloc(pool_, uint32_t(bytes));
    }
    return static_cast<T*>(ptr_);
  }
  void release() {
    if (!ptr_) return;
    if (block_) block_->used = saved_;
    else MMemFree(pool_, ptr_);
    ptr_ = nullptr;
  }

 private:
  MHandle pool_;
  FOTREL_MEMBLOCK* block_;
  void* ptr_ = nullptr;
  int32_t saved_ = 0;
};
