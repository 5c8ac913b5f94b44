#include "platform/mmem.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

constexpr uint32_t kMaxRequest = UINT32_MAX - 47;  // size + 47 must fit

std::atomic<int32_t> s_failureAhead{-1};
std::atomic<int32_t> s_heapFailureAhead{-1};

// Whether this allocation is the one a test asked to fail (counter: the
// pools' or the heap's).
bool s_Countdown(std::atomic<int32_t>& counter) {
  int32_t ahead = counter.load(std::memory_order_relaxed);
  while (ahead >= 0)
    if (counter.compare_exchange_weak(ahead, ahead - 1)) return ahead == 0;
  return false;
}

// Bytes of the heap blocks live through these functions (as the allocator
// sizes them) and the most since the last reset.
std::atomic<int64_t> s_heapLive{0}, s_heapPeak{0};

void* s_Counted(void* block) {
  if (!block) return nullptr;
  const int64_t size = (int64_t)malloc_usable_size(block);
  const int64_t live = s_heapLive.fetch_add(size) + size;
  int64_t peak = s_heapPeak.load(std::memory_order_relaxed);
  while (live > peak && !s_heapPeak.compare_exchange_weak(peak, live)) {
  }
  return block;
}

void s_Uncount(void* block) {
  if (block) s_heapLive.fetch_sub((int64_t)malloc_usable_size(block));
}

bool s_InjectedFailure() { return s_Countdown(s_failureAhead); }
bool s_InjectedHeapFailure() { return s_Countdown(s_heapFailureAhead); }

inline MMEMPOOL* s_Pool(MHandle pool) { return static_cast<MMEMPOOL*>(pool); }

inline MMEMBLOCKHDR* s_Block(MMEMPOOL* pool, uint32_t index) {
  return reinterpret_cast<MMEMBLOCKHDR*>(reinterpret_cast<uint8_t*>(pool) + MMEM_HEADER_BYTES +
                                         static_cast<size_t>(index) * MMEM_UNIT_BYTES);
}

inline MMEMBLOCKHDR* s_BlockOf(void* payload) {
  return reinterpret_cast<MMEMBLOCKHDR*>(static_cast<uint8_t*>(payload) - MMEM_HEADER_BYTES);
}

inline void* s_Payload(MMEMBLOCKHDR* block) {
  return reinterpret_cast<uint8_t*>(block) + MMEM_HEADER_BYTES;
}

inline uint32_t s_UnitsFor(uint32_t size) { return (size + 47) >> 5; }

inline void s_Clear(MMEMBLOCKHDR* b) { *b = MMEMBLOCKHDR{0, 0, 0, 0}; }

// Cheap checks that the payload is a live block of this pool: it sits on a
// unit boundary below the tail and its header names its own place. A block
// that was freed and merged has a cleared header and fails here.
MMEMBLOCKHDR* s_LiveBlock(MMEMPOOL* p, void* payload) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(p) + MMEM_HEADER_BYTES + MMEM_HEADER_BYTES;
  const uintptr_t at = reinterpret_cast<uintptr_t>(payload);
  if (at < base || (at - base) % MMEM_UNIT_BYTES != 0) return nullptr;
  const uintptr_t index = (at - base) / MMEM_UNIT_BYTES;
  if (index >= p->bumpStart) return nullptr;
  MMEMBLOCKHDR* b = s_BlockOf(payload);
  if (b->index != index || b->units == 0 || b->units > p->bumpStart - b->index || b->nextFreeUnits != 0)
    return nullptr;
  return b;
}

// Whether a free block starts at unit x (the list runs downwards).
bool s_IsFree(MMEMPOOL* p, uint32_t x) {
  uint32_t idx = p->freeHeadIndex, units = p->freeHeadUnits;
  while (units != 0 && idx >= x) {
    if (idx == x) return true;
    const MMEMBLOCKHDR* f = s_Block(p, idx);
    idx = f->nextFreeIndex;
    units = f->nextFreeUnits;
  }
  return false;
}

// A link is the (index, units) pair that describes the next free block; it
// lives in the pool header or in the previous free block's header.
struct Link {
  uint32_t* index;
  uint32_t* units;
  bool present() const { return *units != 0; }
  void set(uint32_t i, uint32_t u) const { *index = i; *units = u; }
};

inline Link s_HeadLink(MMEMPOOL* p) { return Link{&p->freeHeadIndex, &p->freeHeadUnits}; }
inline Link s_NextLink(MMEMBLOCKHDR* b) { return Link{&b->nextFreeIndex, &b->nextFreeUnits}; }

}  // namespace

void* MMemAlloc(MHandle context, uint32_t size) {
  if (!context) return s_InjectedHeapFailure() ? nullptr : s_Counted(malloc(size));
  return MMemAllocStatic(context, size);
}

void* MMemAllocZeroed(MHandle context, uint32_t size) {
  if (!context) return s_InjectedHeapFailure() ? nullptr : s_Counted(calloc(1, size));
  void* block = MMemAllocStatic(context, size);
  if (block) memset(block, 0, size);
  return block;
}

void MMemFree(MHandle context, void* block) {
  if (!context) {
    s_Uncount(block);
    free(block);
    return;
  }
  MMemFreeStatic(context, block);
}

// A pool block never reaches the heap: it is resized inside its pool (or,
// null, allocated there); on failure the old block stays as it was.
void* MMemRealloc(MHandle context, void* block, uint32_t size) {
  if (!context) {
    if (s_InjectedHeapFailure()) return nullptr;
    const int64_t before = block ? (int64_t)malloc_usable_size(block) : 0;
    void* moved = realloc(block, size);
    if (!moved) return nullptr;  // the block stays, counted as it was
    s_heapLive.fetch_sub(before);
    return s_Counted(moved);
  }
  if (!block) return MMemAllocStatic(context, size);
  return MMemReallocStatic(context, block, size);
}

MHandle MMemMgrCreate(void* buffer, uint32_t size) {
  if (!buffer) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t aligned = (start + 3) & ~static_cast<uintptr_t>(3);
  const uint32_t pad = static_cast<uint32_t>(aligned - start);
  if (size < pad) return nullptr;
  const uint32_t whole = (size - pad) & ~3u;
  if (whole <= MMEM_HEADER_BYTES) return nullptr;
  const uint32_t usable = whole - MMEM_HEADER_BYTES;
  MMEMPOOL* p = reinterpret_cast<MMEMPOOL*>(aligned);
  p->bumpStart = 0;
  p->bumpUnits = usable / MMEM_UNIT_BYTES;
  p->freeHeadIndex = 0;
  p->freeHeadUnits = 0;
  return p;
}

MHandle MMemMgrDestroy(MHandle pool) { return pool; }

void MMemFailPoolAllocation(int32_t n) { s_failureAhead = n < 0 ? -1 : n; }

int32_t MMemPoolFailureAhead() { return s_failureAhead.load(); }

void MMemFailHeapAllocation(int32_t n) { s_heapFailureAhead = n < 0 ? -1 : n; }

int32_t MMemHeapFailureAhead() { return s_heapFailureAhead.load(); }

int64_t MMemHeapPeak() { return s_heapPeak.load(); }

void MMemHeapPeakReset() { s_heapPeak = s_heapLive.load(); }

void* MMemAllocStatic(MHandle pool, uint32_t size) {
  MMEMPOOL* p = s_Pool(pool);
  if (!p || size == 0 || size > kMaxRequest) return nullptr;
  if (s_InjectedFailure()) return nullptr;
  const uint32_t n = s_UnitsFor(size);

  // The untouched tail is always tried first.
  if (p->bumpUnits >= n) {
    MMEMBLOCKHDR* b = s_Block(p, p->bumpStart);
    *b = MMEMBLOCKHDR{p->bumpStart, n, 0, 0};
    p->bumpStart += n;
    p->bumpUnits -= n;
    return s_Payload(b);
  }

  // First fit from the highest free block down.
  for (Link link = s_HeadLink(p); link.present();) {
    const uint32_t idx = *link.index;
    const uint32_t units = *link.units;
    MMEMBLOCKHDR* f = s_Block(p, idx);
    if (units >= n) {
      if (units == n) {
        link.set(f->nextFreeIndex, f->nextFreeUnits);
      } else {
        // The caller gets the low part; the rest keeps f's place in the list.
        MMEMBLOCKHDR* rest = s_Block(p, idx + n);
        *rest = MMEMBLOCKHDR{idx + n, units - n, f->nextFreeIndex, f->nextFreeUnits};
        link.set(idx + n, units - n);
      }
      *f = MMEMBLOCKHDR{idx, n, 0, 0};
      return s_Payload(f);
    }
    link = s_NextLink(f);
  }
  return nullptr;
}

void MMemFreeStatic(MHandle pool, void* block) {
  MMEMPOOL* p = s_Pool(pool);
  if (!p || !block) return;
  MMEMBLOCKHDR* b = s_LiveBlock(p, block);
  if (!b) return;
  const uint32_t x = b->index;
  const uint32_t u = b->units;

  // Touches the tail: give it back, with the first free block if that one
  // now touches the tail too.
  if (x + u == p->bumpStart) {
    p->bumpStart = x;
    p->bumpUnits += u;
    if (x != 0 && p->freeHeadUnits != 0 && p->freeHeadIndex + p->freeHeadUnits == x) {
      MMEMBLOCKHDR* f = s_Block(p, p->freeHeadIndex);
      p->bumpStart = p->freeHeadIndex;
      p->bumpUnits += p->freeHeadUnits;
      p->freeHeadIndex = f->nextFreeIndex;
      p->freeHeadUnits = f->nextFreeUnits;
      s_Clear(f);
    }
    s_Clear(b);
    return;
  }

  if (p->freeHeadUnits == 0) {
    *b = MMEMBLOCKHDR{x, u, 0, 0};
    p->freeHeadIndex = x;
    p->freeHeadUnits = u;
    return;
  }

  if (x == p->freeHeadIndex) return;  // already free
  if (x > p->freeHeadIndex) {
    MMEMBLOCKHDR* f = s_Block(p, p->freeHeadIndex);
    if (p->freeHeadIndex + p->freeHeadUnits == x) {
      f->units += u;
      p->freeHeadUnits = f->units;
      s_Clear(b);
    } else {
      *b = MMEMBLOCKHDR{x, u, p->freeHeadIndex, p->freeHeadUnits};
      p->freeHeadIndex = x;
      p->freeHeadUnits = u;
    }
    return;
  }

  // Walk down to the pair of free blocks F > B > G (G may be absent).
  for (Link h = s_HeadLink(p); h.present();) {
    const uint32_t fIdx = *h.index;
    const uint32_t fUnits = *h.units;
    MMEMBLOCKHDR* f = s_Block(p, fIdx);
    const bool gPresent = f->nextFreeUnits != 0;
    const uint32_t gIdx = f->nextFreeIndex;
    const uint32_t gUnits = f->nextFreeUnits;
    if (x == fIdx || (gPresent && x == gIdx)) return;  // already free
    if (!gPresent || x > gIdx) {
      if (gPresent && gIdx + gUnits == x) {
        MMEMBLOCKHDR* g = s_Block(p, gIdx);
        if (x + u == fIdx) {
          g->units = gUnits + u + fUnits;
          h.set(gIdx, g->units);
          s_Clear(f);
        } else {
          g->units = gUnits + u;
          f->nextFreeUnits = g->units;
        }
        s_Clear(b);
      } else if (x + u == fIdx) {
        *b = MMEMBLOCKHDR{x, u + fUnits, f->nextFreeIndex, f->nextFreeUnits};
        h.set(x, u + fUnits);
        s_Clear(f);
      } else {
        *b = MMEMBLOCKHDR{x, u, f->nextFreeIndex, f->nextFreeUnits};
        f->nextFreeIndex = x;
        f->nextFreeUnits = u;
      }
      return;
    }
    h = s_NextLink(f);
  }
}

void* MMemReallocStatic(MHandle pool, void* block, uint32_t size) {
  MMEMPOOL* p = s_Pool(pool);
  if (!p || !block || size == 0 || size > kMaxRequest) return nullptr;
  MMEMBLOCKHDR* b = s_LiveBlock(p, block);
  if (!b || s_IsFree(p, b->index)) return nullptr;
  const uint32_t n = s_UnitsFor(size);
  const uint32_t u = b->units;
  if (n == u) return block;
  if (n < u) {
    // Shrink in place; the tail is freed as a block of its own.
    b->units = n;
    MMEMBLOCKHDR* tail = s_Block(p, b->index + n);
    *tail = MMEMBLOCKHDR{b->index + n, u - n, 0, 0};
    MMemFreeStatic(p, s_Payload(tail));
    return block;
  }
  // Moving asks for n * 32 bytes, which takes n + 1 units.
  if (static_cast<uint64_t>(n) * MMEM_UNIT_BYTES > kMaxRequest) return nullptr;
  void* moved = MMemAllocStatic(p, n * MMEM_UNIT_BYTES);
  if (!moved) return nullptr;
  memcpy(moved, block, u * MMEM_UNIT_BYTES - MMEM_HEADER_BYTES);
  MMemFreeStatic(p, block);
  return moved;
}

// A length of 0 never touches the pointers (they may be null then).
void* MMemCpy(void* dst, const void* src, uint32_t length) {
  return length ? memcpy(dst, src, length) : dst;
}
void* MMemMove(void* dst, const void* src, uint32_t length) {
  return length ? memmove(dst, src, length) : dst;
}
void* MMemSet(void* block, int32_t value, uint32_t length) {
  return length ? memset(block, value, length) : block;
}
int32_t MMemCmp(const void* a, const void* b, uint32_t length) {
  return length ? memcmp(a, b, length) : 0;
}

void* MHugeMemAlloc(MHandle /*context*/, uint32_t size) { return s_Counted(malloc(size)); }
void MHugeMemFree(MHandle /*context*/, void* block) {
  s_Uncount(block);
  free(block);
}
void* MHugeMemReAlloc(MHandle /*context*/, void* block, uint32_t size) {
  const int64_t before = block ? (int64_t)malloc_usable_size(block) : 0;
  void* moved = realloc(block, size);
  if (!moved) return nullptr;
  s_heapLive.fetch_sub(before);
  return s_Counted(moved);
}
void* MHugeMemLock(MHandle /*context*/, void* block) { return block; }
void MHugeMemUnlock(MHandle /*context*/, void* /*block*/) {}
