// Temporary room of the region routines: from the best-shot scratch arena
// when one is given, else from a memory context; given back at scope end.
#pragma once

#include "imaging/regionlabel.h"
#include "platform/mmem.h"

class ScratchRoom {
 public:
  ScratchRoom(MHandle context, TRegionScratch* scratch)
      : context_(context), scratch_(scratch) {}
  ScratchRoom(const ScratchRoom&) = delete;
  ScratchRoom& operator=(const ScratchRoom&) = delete;
  ~ScratchRoom() {
    if (scratch_) {
      if (taken_) scratch_->used = savedUsed_;
    } else if (block_) {
      MMemFree(context_, block_);
    }
  }

  // One block per room; NULL when it cannot be had. Arena offsets stay
  // 8-byte aligned.
  uint8_t* take(uint32_t bytes) {
    if (taken_ || bytes > 0x7FFFFFF0u) return nullptr;
    if (bytes == 0) bytes = 4;
    if (scratch_) {
      if (!scratch_->base || scratch_->used < 0) return nullptr;
      const uint32_t at = (static_cast<uint32_t>(scratch_->used) + 7u) & ~7u;
      const uint64_t end = static_cast<uint64_t>(at) + bytes;
      if (end > static_cast<uint64_t>(scratch_->size < 0 ? 0 : scratch_->size)) return nullptr;
      savedUsed_ = scratch_->used;
      scratch_->used = static_cast<int32_t>(end);
      taken_ = true;
      return scratch_->base + at;
    }
    block_ = static_cast<uint8_t*>(MMemAlloc(context_, bytes));
    taken_ = block_ != nullptr;
    return block_;
  }

 private:
  MHandle context_;
  TRegionScratch* scratch_;
  uint8_t* block_ = nullptr;
  int32_t savedUsed_ = 0;
  bool taken_ = false;
};
