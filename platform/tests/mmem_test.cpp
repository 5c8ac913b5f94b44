// Memory contexts, the static pool and the codec memory manager.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "platform/mmem.h"
#include "platform/mmgr.h"

namespace {

// A caller block for a pool, with its start placed at a chosen residue
// modulo 32 so that alignment handling is exercised.
struct Buffer {
  std::vector<uint8_t> bytes;
  uint8_t* start;
  Buffer(uint32_t size, uint32_t misalign) : bytes(size + 64) {
    uintptr_t a = (reinterpret_cast<uintptr_t>(bytes.data()) + 31) & ~uintptr_t(31);
    start = reinterpret_cast<uint8_t*>(a + misalign);
  }
};

MMEMPOOL* P(MHandle h) { return static_cast<MMEMPOOL*>(h); }

uint32_t IndexOf(MHandle pool, void* payload) {
  return static_cast<uint32_t>((static_cast<uint8_t*>(payload) - static_cast<uint8_t*>(pool)) / 32 - 1);
}

MMEMBLOCKHDR* Hdr(MHandle pool, uint32_t index) {
  return reinterpret_cast<MMEMBLOCKHDR*>(static_cast<uint8_t*>(pool) + 16 + 32 * index);
}

// Free list as (index, units) pairs from the head.
std::vector<std::pair<uint32_t, uint32_t>> FreeList(MHandle pool) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t idx = P(pool)->freeHeadIndex, units = P(pool)->freeHeadUnits;
  while (units != 0 && out.size() < 100000) {
    out.emplace_back(idx, units);
    MMEMBLOCKHDR* h = Hdr(pool, idx);
    idx = h->nextFreeIndex;
    units = h->nextFreeUnits;
  }
  return out;
}

TEST(Pool, CreateSizesAndAlignment) {
  EXPECT_EQ(MMemMgrCreate(nullptr, 1000), nullptr);
  struct Case {
    uint32_t misalign, size;
    bool made;
    uint32_t pad, units;
  } cases[] = {
      {0, 16, false, 0, 0},
      {0, 17, false, 0, 0},       // rounds down to 16
      {0, 20, true, 0, 0},        // 4 usable bytes, no unit
      {0, 47, true, 0, 0},
      {0, 48, true, 0, 1},
      {1, 3 + 16 + 64, true, 3, 2},
      {1, 3 + 16 + 63, true, 3, 1},
      {2, 2 + 16 + 32, true, 2, 1},
      {3, 1 + 16, false, 1, 0},
      {3, 0, false, 1, 0},
  };
  for (const Case& c : cases) {
    Buffer b(c.size, c.misalign);
    MHandle pool = MMemMgrCreate(b.start, c.size);
    SCOPED_TRACE(testing::Message() << "misalign " << c.misalign << " size " << c.size);
    if (!c.made) {
      EXPECT_EQ(pool, nullptr);
      continue;
    }
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(pool), b.start + c.pad);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 4, 0u);
    EXPECT_EQ(P(pool)->bumpStart, 0u);
    EXPECT_EQ(P(pool)->bumpUnits, c.units);
    EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
    if (c.units == 0) {
      EXPECT_EQ(MMemAllocStatic(pool, 1), nullptr);
    }
    EXPECT_EQ(MMemMgrDestroy(pool), pool);
  }
}

TEST(Pool, RequestSizesTakeUnits) {
  const uint32_t sizes[][2] = {{1, 1}, {16, 1}, {17, 2}, {48, 2}, {49, 3}, {80, 3}, {81, 4}};
  for (auto& s : sizes) {
    Buffer b(4096, 0);
    MHandle pool = MMemMgrCreate(b.start, 4096);
    void* p = MMemAllocStatic(pool, s[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(IndexOf(pool, p), 0u);
    EXPECT_EQ(Hdr(pool, 0)->units, s[1]) << s[0];
    EXPECT_EQ(P(pool)->bumpStart, s[1]);
  }
  Buffer b(4096, 0);
  MHandle pool = MMemMgrCreate(b.start, 4096);
  EXPECT_EQ(MMemAllocStatic(pool, 0), nullptr);
  EXPECT_EQ(MMemAllocStatic(nullptr, 10), nullptr);
  // size + 47 would wrap around 32 bits into a tiny request
  EXPECT_EQ(MMemAllocStatic(pool, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(MMemAllocStatic(pool, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(P(pool)->bumpStart, 0u);
}

TEST(Pool, FreeingInReverseRestoresTheTail) {
  Buffer b(32 * 64 + 16, 0);
  MHandle pool = MMemMgrCreate(b.start, 32 * 64 + 16);
  const uint32_t total = P(pool)->bumpUnits;
  void* p = MMemAllocStatic(pool, 40);   // 2 units
  void* q = MMemAllocStatic(pool, 100);  // 4 units
  void* r = MMemAllocStatic(pool, 10);   // 1 unit
  EXPECT_EQ(P(pool)->bumpStart, 7u);
  MMemFreeStatic(pool, r);
  EXPECT_EQ(P(pool)->bumpStart, 6u);
  EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
  MMemFreeStatic(pool, q);
  EXPECT_EQ(P(pool)->bumpStart, 2u);
  MMemFreeStatic(pool, p);
  EXPECT_EQ(P(pool)->bumpStart, 0u);
  EXPECT_EQ(P(pool)->bumpUnits, total);
  EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
}

TEST(Pool, FreeingLowBlocksMergesAtUnitZero) {
  Buffer b(32 * 64 + 16, 0);
  MHandle pool = MMemMgrCreate(b.start, 32 * 64 + 16);
  void* p = MMemAllocStatic(pool, 40);
  void* q = MMemAllocStatic(pool, 100);
  void* r = MMemAllocStatic(pool, 10);
  MMemFreeStatic(pool, p);
  MMemFreeStatic(pool, q);
  auto fl = FreeList(pool);
  ASSERT_EQ(fl.size(), 1u);
  EXPECT_EQ(fl[0], std::make_pair(0u, 6u));
  EXPECT_EQ(Hdr(pool, 0)->units, 6u);
  EXPECT_EQ(Hdr(pool, 2)->units, 0u);  // q's header cleared by the merge
  EXPECT_EQ(IndexOf(pool, r), 6u);
  // Freeing r now brings the whole pool back.
  MMemFreeStatic(pool, r);
  EXPECT_EQ(P(pool)->bumpStart, 0u);
  EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
}

TEST(Pool, FirstFitTakesHighestFittingBlockLowPart) {
  // 12 units, all carved: a(2) b(1) c(3) d(1) e(4) f(1)
  Buffer b(16 + 12 * 32, 0);
  MHandle pool = MMemMgrCreate(b.start, 16 + 12 * 32);
  uint32_t units[] = {2, 1, 3, 1, 4, 1};
  void* blk[6];
  for (int i = 0; i < 6; ++i) blk[i] = MMemAllocStatic(pool, units[i] * 32 - 16);
  EXPECT_EQ(P(pool)->bumpUnits, 0u);
  MMemFreeStatic(pool, blk[0]);  // free 0..1
  MMemFreeStatic(pool, blk[2]);  // free 3..5
  MMemFreeStatic(pool, blk[4]);  // free 7..10
  auto fl = FreeList(pool);
  ASSERT_EQ(fl.size(), 3u);
  EXPECT_EQ(fl[0], std::make_pair(7u, 4u));
  EXPECT_EQ(fl[1], std::make_pair(3u, 3u));
  EXPECT_EQ(fl[2], std::make_pair(0u, 2u));
  // 2 units: the highest block (7, 4) is large enough and is split.
  void* x = MMemAllocStatic(pool, 40);
  EXPECT_EQ(IndexOf(pool, x), 7u);
  fl = FreeList(pool);
  EXPECT_EQ(fl[0], std::make_pair(9u, 2u));
  // 3 units: (9, 2) is too small, (3, 3) fits exactly.
  void* y = MMemAllocStatic(pool, 80);
  EXPECT_EQ(IndexOf(pool, y), 3u);
  fl = FreeList(pool);
  ASSERT_EQ(fl.size(), 2u);
  EXPECT_EQ(fl[1], std::make_pair(0u, 2u));
  EXPECT_EQ(MMemAllocStatic(pool, 80), nullptr);  // nothing of 3 units left
}

TEST(Pool, ReallocSameFewerMore) {
  Buffer b(4096, 4);
  MHandle pool = MMemMgrCreate(b.start, 4096);
  uint8_t* p = static_cast<uint8_t*>(MMemAllocStatic(pool, 200));  // 7 units
  for (int i = 0; i < 208; ++i) p[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(MMemReallocStatic(pool, p, 190), p);  // still 7 units
  EXPECT_EQ(P(pool)->bumpStart, 7u);
  EXPECT_EQ(MMemReallocStatic(pool, p, 60), p);  // 3 units, tail back to the bump area
  EXPECT_EQ(Hdr(pool, 0)->units, 3u);
  EXPECT_EQ(P(pool)->bumpStart, 3u);
  void* q = MMemAllocStatic(pool, 10);  // pins unit 3
  EXPECT_EQ(IndexOf(pool, q), 3u);
  uint8_t* r = static_cast<uint8_t*>(MMemReallocStatic(pool, p, 100));  // 4 units: moves
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, p);
  EXPECT_EQ(IndexOf(pool, r), 4u);
  EXPECT_EQ(Hdr(pool, 4)->units, 5u);  // asks n * 32 bytes: one unit more
  for (int i = 0; i < 80; ++i) ASSERT_EQ(r[i], static_cast<uint8_t>(i * 7));
  auto fl = FreeList(pool);
  ASSERT_EQ(fl.size(), 1u);
  EXPECT_EQ(fl[0], std::make_pair(0u, 3u));
  EXPECT_EQ(MMemReallocStatic(pool, r, 0), nullptr);
  EXPECT_EQ(MMemReallocStatic(pool, nullptr, 10), nullptr);
  EXPECT_EQ(MMemReallocStatic(nullptr, r, 10), nullptr);
  // No room: null, the block stays as it was.
  EXPECT_EQ(MMemReallocStatic(pool, r, 100000), nullptr);
  EXPECT_EQ(Hdr(pool, 4)->units, 5u);
  EXPECT_EQ(r[79], static_cast<uint8_t>(79 * 7));
}

// A pool block handed to MMemRealloc stays in its pool: grown, shrunk or
// refused there, never passed to the heap (the sanitizer build would report
// a realloc of a pointer the heap never gave out).
TEST(Pool, ReallocWithAPoolContextStaysInThePool) {
  Buffer b(4096, 0);
  MHandle pool = MMemMgrCreate(b.start, 4096);
  ASSERT_NE(pool, nullptr);
  const uint8_t* lo = b.start;
  const uint8_t* hi = b.start + 4096;
  auto inside = [&](void* p) { return p >= lo && p < hi; };

  uint8_t* p = static_cast<uint8_t*>(MMemRealloc(pool, nullptr, 40));  // allocates in the pool
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(inside(p));
  for (int i = 0; i < 40; ++i) p[i] = static_cast<uint8_t>(i + 1);
  void* pin = MMemAllocStatic(pool, 10);  // forces the next growth to move
  uint8_t* q = static_cast<uint8_t*>(MMemRealloc(pool, p, 300));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(inside(q));
  EXPECT_NE(q, p);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], i + 1);
  EXPECT_EQ(MMemRealloc(pool, q, 20), q);  // shrinks in place
  // Too large for the pool, and size 0: null, the block keeps its bytes.
  EXPECT_EQ(MMemRealloc(pool, q, 100000), nullptr);
  EXPECT_EQ(MMemRealloc(pool, q, 0), nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(q[i], i + 1);
  MMemFree(pool, q);
  MMemFree(pool, pin);
  EXPECT_EQ(P(pool)->bumpStart, 0u);  // everything came back to the pool
}

TEST(Pool, HeapContextUsesTheSystemAllocator) {
  // Blocks cross between MMemAlloc/MMemFree and malloc/free; the sanitizer
  // build would report a mismatch.
  void* a = MMemAlloc(nullptr, 100);
  ASSERT_NE(a, nullptr);
  MMemSet(a, 0x5A, 100);
  free(a);
  void* b = malloc(64);
  MMemFree(nullptr, b);
  void* c = MMemAlloc(nullptr, 10);
  c = MMemRealloc(nullptr, c, 5000);
  ASSERT_NE(c, nullptr);
  MMemFree(nullptr, c);
  MMemFree(nullptr, nullptr);
  void* h = MHugeMemAlloc(reinterpret_cast<MHandle>(0x1234), 300);  // context ignored
  EXPECT_EQ(MHugeMemLock(nullptr, h), h);
  MHugeMemUnlock(nullptr, h);
  h = MHugeMemReAlloc(nullptr, h, 600);
  free(h);
}

// The heap's test failure: the n-th heap allocation from now, of any of
// the three calls, comes back null once (a failed realloc keeps its block);
// the pools' count is not touched, and a pool allocation does not count.
TEST(Pool, HeapFailureFailsTheNthHeapAllocationOnly) {
  alignas(8) uint8_t buffer[1024];
  MHandle pool = MMemMgrCreate(buffer, sizeof buffer);
  ASSERT_NE(pool, nullptr);
  for (int32_t call = 0; call < 3; call++) {
    void* kept = MMemAlloc(nullptr, 16);
    ASSERT_NE(kept, nullptr);
    MMemSet(kept, 0x3C, 16);
    MMemFailHeapAllocation(1);
    void* first = MMemAlloc(nullptr, 8);
    void* inPool = MMemAllocStatic(pool, 8);
    EXPECT_EQ(MMemHeapFailureAhead(), 0);
    void* second = call == 0 ? MMemAlloc(nullptr, 8)
                 : call == 1 ? MMemAllocZeroed(nullptr, 8)
                             : MMemRealloc(nullptr, kept, 4000);
    EXPECT_EQ(second, nullptr) << "call " << call;
    EXPECT_EQ(MMemHeapFailureAhead(), -1);
    void* third = MMemAlloc(nullptr, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(inPool, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(MMemPoolFailureAhead(), -1);
    EXPECT_EQ(static_cast<uint8_t*>(kept)[15], 0x3C);  // the realloc's block as it was
    MMemFree(nullptr, first);
    MMemFree(nullptr, third);
    MMemFreeStatic(pool, inPool);
    MMemFree(nullptr, kept);
  }
  MMemFailHeapAllocation(5);
  MMemFailHeapAllocation(-1);  // withdrawn: nothing fails
  void* a = MMemAlloc(nullptr, 8);
  EXPECT_NE(a, nullptr);
  MMemFree(nullptr, a);
  MMemMgrDestroy(pool);
}

// The heap's peak counts every heap road (alloc, zeroed, realloc, huge
// blocks), frees lower what is live, and a reset starts from what is live.
TEST(Pool, HeapPeakCountsLiveBlocks) {
  MMemHeapPeakReset();
  const int64_t base = MMemHeapPeak();
  void* a = MMemAlloc(nullptr, 1 << 20);
  void* z = MMemAllocZeroed(nullptr, 1 << 19);
  ASSERT_TRUE(a && z);
  EXPECT_GE(MMemHeapPeak() - base, (1 << 20) + (1 << 19));
  void* grown = MMemRealloc(nullptr, a, 2 << 20);
  ASSERT_NE(grown, nullptr);
  EXPECT_GE(MMemHeapPeak() - base, (2 << 20) + (1 << 19));
  MMemFree(nullptr, grown);
  MMemFree(nullptr, z);
  MMemHeapPeakReset();
  const int64_t after = MMemHeapPeak();
  EXPECT_LT(after - base, 64 << 10);  // what is live again, not the peak
  void* huge = MHugeMemAlloc(nullptr, 3 << 20);
  ASSERT_NE(huge, nullptr);
  EXPECT_GE(MMemHeapPeak() - after, 3 << 20);
  MHugeMemFree(nullptr, huge);
  // A pool block is the caller's memory, not the heap's.
  static uint8_t buffer[64 << 10];
  MHandle pool = MMemMgrCreate(buffer, sizeof buffer);
  MMemHeapPeakReset();
  const int64_t before = MMemHeapPeak();
  void* p = MMemAlloc(pool, 32 << 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MMemHeapPeak(), before);
  MMemFree(pool, p);
}

TEST(Pool, ByteHelpersFollowTheSystemLibrary) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(MMemCpy(b, a, 16), b);
  EXPECT_EQ(MMemCmp(a, b, 16), 0);
  b[9] = 200;
  EXPECT_LT(MMemCmp(a, b, 16), 0);
  EXPECT_GT(MMemCmp(b, a, 16), 0);
  EXPECT_EQ(MMemMove(a + 2, a, 10), a + 2);  // overlapping
  const uint8_t moved[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
  EXPECT_EQ(memcmp(a, moved, sizeof moved), 0);
  EXPECT_EQ(MMemSet(a, 0x1FF, 4), a);  // only the low byte counts
  EXPECT_EQ(a[3], 0xFF);
  EXPECT_EQ(MMemCmp(nullptr, nullptr, 0), 0);
  EXPECT_EQ(MMemCpy(nullptr, nullptr, 0), nullptr);
}

// Reference placement model over a map of units: allocations come from the
// tail first, then from the highest free run that fits (its low part);
// freed runs that reach the tail join it.
class UnitModel {
 public:
  explicit UnitModel(uint32_t units) : owner_(units, kFree), bump_(0) {}
  // Returns the index the pool must give, or -1.
  int64_t alloc(uint32_t n, int id) {
    const uint32_t total = static_cast<uint32_t>(owner_.size());
    if (total - bump_ >= n) return take(bump_, n, id, true);
    // Scan free runs below the tail from the top.
    int64_t end = bump_;
    while (end > 0) {
      int64_t s = end;
      while (s > 0 && owner_[s - 1] == kFree) --s;
      if (end - s >= n) {
        ++fromRuns;
        return take(static_cast<uint32_t>(s), n, id, false);
      }
      end = s;
      while (end > 0 && owner_[end - 1] != kFree) --end;
    }
    ++refused;
    return -1;
  }
  int fromRuns = 0, refused = 0;
  void release(uint32_t index, uint32_t n) {
    for (uint32_t i = index; i < index + n; ++i) owner_[i] = kFree;
    while (bump_ > 0 && owner_[bump_ - 1] == kFree) --bump_;
  }
  uint32_t bump() const { return bump_; }
  // Free runs below the tail, highest first.
  std::vector<std::pair<uint32_t, uint32_t>> runs() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    int64_t end = bump_;
    while (end > 0) {
      while (end > 0 && owner_[end - 1] != kFree) --end;
      int64_t s = end;
      while (s > 0 && owner_[s - 1] == kFree) --s;
      if (end > s) out.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(end - s));
      end = s;
    }
    return out;
  }

 private:
  static constexpr int kFree = -1;
  int64_t take(uint32_t index, uint32_t n, int id, bool fromBump) {
    for (uint32_t i = index; i < index + n; ++i) owner_[i] = id;
    if (fromBump) bump_ = index + n;
    return index;
  }
  std::vector<int> owner_;
  uint32_t bump_;
};

struct Live {
  uint8_t* p;
  uint32_t index, units;
  uint8_t fill;
};

void CheckPool(MHandle pool, uint32_t total, const UnitModel& model, const std::map<int, Live>& live,
               bool payloads) {
  const MMEMPOOL* hp = P(pool);
  ASSERT_EQ(hp->bumpStart, model.bump());
  ASSERT_EQ(hp->bumpStart + hp->bumpUnits, total);
  auto fl = FreeList(pool);
  ASSERT_EQ(fl, model.runs());  // order, sizes and no two adjacent
  uint64_t sum = hp->bumpUnits;
  // The assertions below run where a plain comparison finds a difference:
  // made for every header field and payload byte of every step they were
  // most of the run (the same failures, with the same messages).
  for (auto& f : fl) {
    const MMEMBLOCKHDR* h = Hdr(pool, f.first);
    if (h->index != f.first || h->units != f.second) {
      ASSERT_EQ(h->index, f.first);
      ASSERT_EQ(h->units, f.second);
    }
    sum += f.second;
  }
  for (auto& kv : live) {
    const Live& l = kv.second;
    const MMEMBLOCKHDR* h = Hdr(pool, l.index);
    if (h->index != l.index || h->units != l.units || h->nextFreeUnits != 0u) {
      ASSERT_EQ(h->index, l.index);
      ASSERT_EQ(h->units, l.units);
      ASSERT_EQ(h->nextFreeUnits, 0u);
    }
    sum += l.units;
    const uint32_t payload = payloads ? l.units * 32 - 16 : 0;
    for (uint32_t i = 0; i < payload; ++i) {
      if (l.p[i] != l.fill) { ASSERT_EQ(l.p[i], l.fill) << "block " << kv.first; }
    }
  }
  ASSERT_EQ(sum, total);
}

TEST(Pool, RandomSequenceAgainstModel) {
  std::mt19937 rng(20261214);
  for (uint32_t misalign : {0u, 13u}) {
    const uint32_t size = 16 + 32 * 700 + misalign;
    Buffer b(size, misalign);
    MHandle pool = MMemMgrCreate(b.start, size);
    ASSERT_NE(pool, nullptr);
    const uint32_t total = P(pool)->bumpUnits;
    UnitModel model(total);
    std::map<int, Live> live;
    int nextId = 0;
    for (int step = 0; step < 2500; ++step) {
      // The step in any failure's message, formatted without a stream: a
      // message stream made and dropped every step took a third of the run.
      char where[48];
      snprintf(where, sizeof where, "misalign %u step %d", misalign, step);
      const testing::ScopedTrace trace(__FILE__, __LINE__, static_cast<const char*>(where));
      const int op = static_cast<int>(rng() % 10);
      const uint32_t size_req = (rng() % 4 == 0) ? 1 + rng() % 2000 : 1 + rng() % 200;
      const uint32_t n = (size_req + 47) / 32;
      if (op < 5 || live.empty()) {
        const int id = nextId++;
        const int64_t want = model.alloc(n, id);
        uint8_t* p = static_cast<uint8_t*>(MMemAlloc(pool, size_req));
        if (want < 0) {
          ASSERT_EQ(p, nullptr);
        } else {
          ASSERT_NE(p, nullptr);
          ASSERT_EQ(IndexOf(pool, p), static_cast<uint32_t>(want));
          const uint8_t fill = static_cast<uint8_t>(rng());
          memset(p, fill, n * 32 - 16);
          live[id] = Live{p, static_cast<uint32_t>(want), n, fill};
        }
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        Live l = it->second;
        if (op < 8) {
          MMemFree(pool, l.p);
          model.release(l.index, l.units);
          live.erase(it);
        } else {
          const int id = it->first;
          uint8_t* q = static_cast<uint8_t*>(MMemReallocStatic(pool, l.p, size_req));
          if (n == l.units) {
            ASSERT_EQ(q, l.p);
          } else if (n < l.units) {
            ASSERT_EQ(q, l.p);
            model.release(l.index + n, l.units - n);
            it->second.units = n;
          } else {
            // moves: n + 1 units taken while the old block is still held
            const int64_t want = model.alloc(n + 1, id);
            if (want < 0) {
              ASSERT_EQ(q, nullptr);
            } else {
              ASSERT_NE(q, nullptr);
              ASSERT_EQ(IndexOf(pool, q), static_cast<uint32_t>(want));
              for (uint32_t i = 0; i < l.units * 32 - 16; ++i) {
                if (q[i] != l.fill) { ASSERT_EQ(q[i], l.fill); }
              }
              model.release(l.index, l.units);
              const uint8_t fill = static_cast<uint8_t>(rng());
              memset(q, fill, (n + 1) * 32 - 16);
              it->second = Live{q, static_cast<uint32_t>(want), n + 1, fill};
            }
          }
        }
      }
      CheckPool(pool, total, model, live, step % 64 == 0);
      if (HasFatalFailure()) return;
    }
    CheckPool(pool, total, model, live, true);
    for (auto& kv : live) {
      MMemFree(pool, kv.second.p);
      model.release(kv.second.index, kv.second.units);
    }
    live.clear();
    CheckPool(pool, total, model, live, true);
    EXPECT_GT(model.fromRuns, 100);  // the free list was really used
    EXPECT_GT(model.refused, 10);
    EXPECT_EQ(P(pool)->bumpStart, 0u);
    EXPECT_EQ(P(pool)->bumpUnits, total);
    EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
  }
}

TEST(Pool, ForeignAndRepeatedFreesLeaveThePoolAlone) {
  Buffer b(16 + 32 * 40, 0);
  MHandle pool = MMemMgrCreate(b.start, 16 + 32 * 40);
  uint8_t* p = static_cast<uint8_t*>(MMemAlloc(pool, 40));   // units 0-1
  uint8_t* q = static_cast<uint8_t*>(MMemAlloc(pool, 40));   // units 2-3
  uint8_t* r = static_cast<uint8_t*>(MMemAlloc(pool, 100));  // units 4-7
  uint8_t* t = static_cast<uint8_t*>(MMemAlloc(pool, 10));   // unit 8
  MMemFree(pool, q);
  MMemFree(pool, r);  // merges with q: one free block (2, 6)
  std::vector<uint8_t> before(b.start, b.start + 16 + 32 * 40);
  uint8_t outside[64] = {0};
  // Already free (merged or head), inside a block, past the tail, elsewhere.
  for (void* bad : {static_cast<void*>(q), static_cast<void*>(r), static_cast<void*>(p + 32),
                    static_cast<void*>(p + 4), static_cast<void*>(t + 64), static_cast<void*>(outside + 32)}) {
    MMemFree(pool, bad);
    EXPECT_EQ(MMemReallocStatic(pool, bad, 500), nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.start));
  }
  MMemFree(pool, t);
  MMemFree(pool, p);
  EXPECT_EQ(P(pool)->bumpStart, 0u);
  EXPECT_EQ(P(pool)->freeHeadUnits, 0u);
}

TEST(Pool, NestedPoolInsideAPoolBlock) {
  Buffer b(8192, 0);
  MHandle outer = MMemMgrCreate(b.start, 8192);
  void* blk = MMemAlloc(outer, 2000);
  MHandle inner = MMemMgrCreate(blk, 2000);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(P(inner)->bumpUnits, (2000u - 16) / 32);
  void* x = MMemAlloc(inner, 1500);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(MMemAlloc(inner, 500), nullptr);  // the inner pool never grows
  MMemFree(inner, x);
  MMemMgrDestroy(inner);
  MMemFree(outer, blk);
  EXPECT_EQ(P(outer)->bumpStart, 0u);
}

TEST(Mgr, AllocatesFromItsContext) {
  Buffer b(4096, 0);
  MHandle pool = MMemMgrCreate(b.start, 4096);
  MMGR* mgr = nullptr;
  ASSERT_EQ(MMgrInit(pool, &mgr), 0);
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(IndexOf(pool, mgr), 0u);  // the record itself comes from the pool
  EXPECT_EQ(P(pool)->bumpStart, 1u);
  void* a = MMgrAlloc(mgr, 100);
  EXPECT_EQ(IndexOf(pool, a), 1u);
  void* f = MMgrAllocFast(mgr, 10);
  EXPECT_EQ(IndexOf(pool, f), 5u);
  EXPECT_EQ(MMgrAlloc(mgr, 0), nullptr);
  EXPECT_EQ(MMgrAlloc(mgr, -5), nullptr);
  EXPECT_EQ(P(pool)->bumpStart, 6u);  // untouched by the refused sizes
  MMgrFree(mgr, f);
  MMgrFree(mgr, a);
  MMgrFree(mgr, nullptr);
  EXPECT_EQ(P(pool)->bumpStart, 1u);
  MHandle ctx = reinterpret_cast<MHandle>(1);
  EXPECT_EQ(MMgrGetMemContext(mgr, &ctx), 0);
  EXPECT_EQ(ctx, pool);
  EXPECT_EQ(MMgrSetIramMgr(mgr, reinterpret_cast<MHandle>(0x40)), 0);
  MHandle iram = reinterpret_cast<MHandle>(1);
  EXPECT_EQ(MMgrGetIramMgr(mgr, &iram), 0);
  EXPECT_EQ(iram, nullptr);
  EXPECT_EQ(MMgrUninit(mgr), 0);
  EXPECT_EQ(P(pool)->bumpStart, 0u);
}

TEST(Mgr, NullAndHeapCases) {
  MHandle ctx = reinterpret_cast<MHandle>(1);
  EXPECT_EQ(MMgrGetMemContext(nullptr, &ctx), 2);
  EXPECT_EQ(ctx, nullptr);
  MHandle iram = reinterpret_cast<MHandle>(1);
  EXPECT_EQ(MMgrGetIramMgr(nullptr, &iram), 2);
  EXPECT_EQ(iram, nullptr);
  EXPECT_EQ(MMgrSetIramMgr(nullptr, nullptr), 2);
  EXPECT_EQ(MMgrUninit(nullptr), 0);
  EXPECT_EQ(MMgrAlloc(nullptr, 10), nullptr);
  EXPECT_EQ(MMgrInit(nullptr, nullptr), 2);
  // A pool too small for the record: 4.
  Buffer b(20, 0);
  MHandle tiny = MMemMgrCreate(b.start, 20);
  MMGR* m = reinterpret_cast<MMGR*>(1);
  EXPECT_EQ(MMgrInit(tiny, &m), 4);
  EXPECT_EQ(m, nullptr);
  // Heap manager: blocks are ordinary heap blocks.
  ASSERT_EQ(MMgrInit(nullptr, &m), 0);
  void* p = MMgrAlloc(m, 64);
  ASSERT_NE(p, nullptr);
  free(p);
  MMgrUninit(m);
}

}  // namespace
