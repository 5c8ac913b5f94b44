// Aligned blocks, the bump manager, block storage, sequences and partition.
#include "facedetect/duqmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "facedetect/duqseq.h"

namespace {

// A pool over a heap block; pristine() once everything went back.
struct Pool {
  // Declared before ctx, because members are built in this order and the context is created inside
  // this block.
  std::vector<uint8_t> mem;
  MHandle ctx;
  explicit Pool(uint32_t bytes) : mem(bytes), ctx(MMemMgrCreate(mem.data(), bytes)) {}
  const MMEMPOOL* hdr() const { return static_cast<const MMEMPOOL*>(ctx); }
  uint32_t used() const { return hdr()->bumpStart; }
  // Asks for one block of nearly the whole pool. A block still held in the middle would split the
  // free run and make the request fail, so the tests call this last to find leaks. The pool must
  // be larger than 1024 bytes for the size to make sense.
  bool pristine() const {
    // Everything freed: the free list covers the whole bump area again.
    void* probe = MMemAlloc(ctx, uint32_t(mem.size() - 1024));
    if (!probe) return false;
    MMemFree(ctx, probe);
    return true;
  }
};

TEST(DuqAlloc, AlignsTo32AndKeepsTheContextBlock) {
  Pool pool(1 << 20);
  // Size 0 must give a real, aligned block as well.
  for (int32_t size : {0, 1, 31, 4095, 4096, 70000}) {
    void* p = lomu_duqAlloc(size, pool.ctx);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    uint8_t* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - 4, 4);
    const ptrdiff_t lead = static_cast<uint8_t*>(p) - raw;
    // The 32 values from 9 to 40 are 8 bytes plus 1 to 32 bytes of alignment, so the address kept
    // in front of the block has room wherever the raw block starts.
    EXPECT_GE(lead, 9);
    EXPECT_LE(lead, 40);
    // Fills the whole requested size, so a block handed out too short would damage the pool's
    // bookkeeping and could show up in the check at the end.
    std::memset(p, 0x5A, size_t(size));
    lomu_duqFree(&p, pool.ctx);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_TRUE(pool.pristine());
  // Refused requests: one byte over 2^30, a negative size, and twice the size of the pool.
  EXPECT_EQ(lomu_duqAlloc(0x40000001, pool.ctx), nullptr);
  EXPECT_EQ(lomu_duqAlloc(-1, pool.ctx), nullptr);
  EXPECT_EQ(lomu_duqAlloc(2 << 20, pool.ctx), nullptr);
}

TEST(DuqAlloc, FreeIgnoresUnalignedAndNullAddresses) {
  Pool pool(4096);
  void* p = lomu_duqAlloc(64, pool.ctx);
  // Four bytes past a 32-byte boundary, so this cannot be an address the allocator returned. The
  // free must leave the pointer as it is, where a real free sets it to null, and the block itself
  // must still be freeable afterwards.
  void* odd = static_cast<uint8_t*>(p) + 4;
  void* keep = odd;
  lomu_duqFree(&odd, pool.ctx);
  EXPECT_EQ(odd, keep);
  void* none = nullptr;
  lomu_duqFree(&none, pool.ctx);
  lomu_duqFree(nullptr, pool.ctx);
  lomu_duqFree(&p, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

TEST(DuqAlloc, ManySmallAndAFewLargeBlocksOnTheHeap) {
  // A fixed seed gives the same sizes on each run.
  std::mt19937 rng(7);
  std::vector<std::pair<void*, int32_t>> blocks;
  for (int i = 0; i < 3000; ++i) {
    // Six of the 3000 blocks, one in 500, are about 300000 bytes, and the rest are below 200, with
    // 0 possible.
    const int32_t size = i % 500 == 0 ? 300000 + int32_t(rng() % 1000) : int32_t(rng() % 200);
    void* p = lomu_duqAlloc(size, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    // Each block carries its own number as a pattern. It is checked after the last allocation, so
    // two overlapping blocks would show up as a wrong byte.
    std::memset(p, i & 0xFF, size_t(size));
    blocks.push_back({p, size});
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto* b = static_cast<const uint8_t*>(blocks[i].first);
    // Every 37th byte is enough to notice an overwritten block and keeps the large ones cheap to
    // check.
    for (int32_t k = 0; k < blocks[i].second; k += 37) ASSERT_EQ(b[k], i & 0xFF);
    lomu_duqFree(&blocks[i].first, nullptr);
  }
}

TEST(DuqMemManager, BumpsInFourByteStepsAndTracksOverflow) {
  Pool pool(1 << 20);
  duqMemManager* m = lomu_duqCreateMemManager(64, pool.ctx);
  ASSERT_NE(m, nullptr);
  uint8_t* a = static_cast<uint8_t*>(lomu_duqAllocMem(5, m));
  EXPECT_EQ(a, m->arena);
  // 5 bytes round up to 8, and the 56 that follow fill the 64-byte arena exactly.
  EXPECT_EQ(m->used, 8);
  uint8_t* b = static_cast<uint8_t*>(lomu_duqAllocMem(56, m));
  EXPECT_EQ(b, m->arena + 8);
  EXPECT_EQ(m->used, 64);
  // Beyond the arena: served from the context, released with the manager.
  std::vector<void*> big;
  for (int i = 0; i < 5; ++i) {
    void* p = lomu_duqAllocMem(10000 + i, m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0x33, size_t(10000 + i));
    big.push_back(p);
  }
  // Requests served from the context do not count towards the arena's use.
  EXPECT_EQ(m->used, 64);
  // Rewinding empties the arena for reuse. The five large blocks go back with the manager, which
  // the pristine check after the destroy confirms.
  EXPECT_EQ(lomu_duqRewindMemManager(m)->used, 0);
  lomu_duqDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(pool.pristine());
  // A size of 0 and one the pool cannot hold both give no manager, and destroying null does
  // nothing.
  EXPECT_EQ(lomu_duqCreateMemManager(0, pool.ctx), nullptr);
  EXPECT_EQ(lomu_duqCreateMemManager(2 << 20, pool.ctx), nullptr);
  lomu_duqDestroyMemManager(nullptr);
}

TEST(DuqStorage, BlockSizesAndAlignment) {
  struct Case { int32_t asked, size; };
  // Zero and negative sizes select the default of 8064, and other sizes round up to a multiple of
  // 8, so 1001 becomes 1008.
  for (const Case c : {Case{0, 8064}, Case{-3, 8064}, Case{1000, 1000}, Case{1001, 1008}}) {
    duqMemStorage* s = lomu_duqCreateMemStorage(c.asked, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->signature, DUQ_STORAGE_MAGIC);
    EXPECT_EQ(s->blockSize, c.size);
    EXPECT_EQ(s->bottom, nullptr);
    lomu_duqReleaseMemStorage(&s, nullptr);
    EXPECT_EQ(s, nullptr);
  }
  Pool pool(1 << 16);
  duqMemStorage* s = lomu_duqCreateMemStorage(1000, pool.ctx);
  // What one block can serve: its size less the header, cut to a multiple of 8. A request is not
  // spread over blocks, so one byte more must fail even in an empty storage.
  const int32_t usable = (1000 - int32_t(sizeof(duqMemBlock))) & ~7;
  EXPECT_EQ(duqMemStorageAlloc(s, usable + 1, pool.ctx), nullptr);
  // The last size, 991, depends on the block header: 8 bytes leave 992 usable and it is served, 16
  // bytes leave 984 and it is refused. The branch below accepts either.
  for (int32_t size : {1, 3, 17, 100, usable, 8, 999 - 8}) {
    uint8_t* p = static_cast<uint8_t*>(duqMemStorageAlloc(s, size, pool.ctx));
    if (size > usable) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 1, size_t(size));
    EXPECT_EQ(s->freeSpace % 8, 0);
  }
  lomu_duqReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

TEST(DuqSeq, GrowthSteps) {
  duqMemStorage* s = lomu_duqCreateMemStorage(0, nullptr);
  struct Case { int32_t elem, delta; };
  // The growth step is as many elements as fit in 1024 bytes, and at least one: 1024 / 12 = 85,
  // 1024 / 28 = 36, 1024 / 4 = 256, and a 2000-byte element still gets 1.
  for (const Case c : {Case{12, 85}, Case{28, 36}, Case{4, 256}, Case{2000, 1}}) {
    duqSeq* q = lomu_duqCreateSeq(0, sizeof(duqSeq), c.elem, s, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->deltaElems, c.delta) << c.elem;
    EXPECT_EQ(q->flags, DUQ_SEQ_MAGIC);
  }
  duqMemStorage* small = lomu_duqCreateMemStorage(256, nullptr);
  duqSeq* q = lomu_duqCreateSeq(3, sizeof(duqSeq), 100, small, nullptr);
  ASSERT_NE(q, nullptr);
  // The small block limits the step here: two elements of 100 bytes fit in 224.
  EXPECT_EQ(q->deltaElems, 2);  // (256 - 8 - 24) & ~7 = 224 bytes of data
  EXPECT_EQ(q->flags, DUQ_SEQ_MAGIC | 3);
  // Refused in turn: a header smaller than duqSeq, an element size of 0, a missing storage, and an
  // element of 300 bytes that does not fit a 256-byte block.
  EXPECT_EQ(lomu_duqCreateSeq(0, sizeof(duqSeq) - 4, 4, s, nullptr), nullptr);
  EXPECT_EQ(lomu_duqCreateSeq(0, sizeof(duqSeq), 0, s, nullptr), nullptr);
  EXPECT_EQ(lomu_duqCreateSeq(0, sizeof(duqSeq), 4, nullptr, nullptr), nullptr);
  EXPECT_EQ(lomu_duqCreateSeq(0, sizeof(duqSeq), 300, small, nullptr), nullptr);
  lomu_duqReleaseMemStorage(&small, nullptr);
  lomu_duqReleaseMemStorage(&s, nullptr);
}

// Interleaved pushes into several sequences, read back three ways.
TEST(DuqSeq, PushGetReadAndWrite) {
  Pool pool(1 << 20);
  duqMemStorage* s = lomu_duqCreateMemStorage(512, pool.ctx);
  const int32_t sizes[3] = {4, 12, 28};
  duqSeq* seqs[3];
  for (int k = 0; k < 3; ++k) seqs[k] = lomu_duqCreateSeq(0, sizeof(duqSeq), sizes[k], s, pool.ctx);
  const int n = 700;
  for (int i = 0; i < n; ++i) {
    // Pushing in turn makes the sequences draw on the same storage alternately, so their blocks
    // end up mixed and the links between them are put to use.
    for (int k = 0; k < 3; ++k) {
      uint8_t e[28];
      std::memset(e, (i * 7 + k) & 0xFF, sizeof(e));
      // The first 4 bytes hold the index and the rest the pattern, so the last byte shows whether
      // the whole element was stored.
      std::memcpy(e, &i, 4);
      uint8_t* slot = static_cast<uint8_t*>(lomu_duqSeqPush(seqs[k], e, pool.ctx));
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(slot) % 4, 0u);
    }
  }
  for (int k = 0; k < 3; ++k) {
    duqSeq* q = seqs[k];
    ASSERT_EQ(q->total, n);
    duqSeqReader r;
    duqStartReadSeq(q, &r);
    // A reader placed at the start has the last element as its predecessor, since the blocks form
    // a ring.
    int32_t last;
    std::memcpy(&last, r.prevElem, 4);
    EXPECT_EQ(last, n - 1);
    for (int i = 0; i < n; ++i) {
      int32_t v;
      std::memcpy(&v, lomu_duqGetSeqElem(q, i, nullptr), 4);
      ASSERT_EQ(v, i);
      std::memcpy(&v, r.ptr, 4);
      ASSERT_EQ(v, i);
      // A 4-byte element is filled by the index alone and has no pattern byte to check.
      if (sizes[k] > 4) {
        ASSERT_EQ(r.ptr[sizes[k] - 1], (i * 7 + k) & 0xFF);
      }
      duqNextSeqElem(&r);
    }
    int32_t v;
    std::memcpy(&v, r.ptr, 4);
    EXPECT_EQ(v, 0);  // wrapped to the first element
    // One wrap in either direction is accepted: -1 is the last element and n the first. 2 * n and
    // -n - 1 lie beyond that and give null.
    std::memcpy(&v, lomu_duqGetSeqElem(q, -1, nullptr), 4);
    EXPECT_EQ(v, n - 1);
    std::memcpy(&v, lomu_duqGetSeqElem(q, n, nullptr), 4);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(lomu_duqGetSeqElem(q, 2 * n, nullptr), nullptr);
    EXPECT_EQ(lomu_duqGetSeqElem(q, -n - 1, nullptr), nullptr);
    duqSeqBlock* b = nullptr;
    lomu_duqGetSeqElem(q, n - 1, &b);
    // The optional argument returns the block that holds the element. For the last one that is the
    // block before the first in the ring.
    EXPECT_EQ(b, q->first->prev);
  }
  // The writer appends to a sequence that already holds elements.
  duqSeqWriter w;
  duqStartAppendToSeq(seqs[0], &w);
  for (int32_t i = n; i < 3 * n; ++i) ASSERT_TRUE(duqWriteSeqElem(&w, &i, pool.ctx));
  // The total is checked after the writer has ended, which also clears its pointer. The sequence
  // must then still take ordinary pushes.
  EXPECT_EQ(duqEndWriteSeq(&w), seqs[0]);
  EXPECT_EQ(w.ptr, nullptr);
  ASSERT_EQ(seqs[0]->total, 3 * n);
  for (int32_t i = 0; i < 3 * n; i += 13) {
    int32_t v;
    std::memcpy(&v, lomu_duqGetSeqElem(seqs[0], i, nullptr), 4);
    ASSERT_EQ(v, i);
  }
  int32_t extra = 99;
  ASSERT_NE(lomu_duqSeqPush(seqs[0], &extra, pool.ctx), nullptr);
  EXPECT_EQ(seqs[0]->total, 3 * n + 1);
  lomu_duqReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

TEST(DuqSeq, ClearedSequenceReusesItsBlocks) {
  Pool pool(1 << 20);
  duqMemStorage* s = lomu_duqCreateMemStorage(1024, pool.ctx);
  duqSeq* a = lomu_duqCreateSeq(0, sizeof(duqSeq), 28, s, pool.ctx);
  duqSeq* b = lomu_duqCreateSeq(0, sizeof(duqSeq), 12, s, pool.ctx);
  for (int round = 0; round < 5; ++round) {
    for (int32_t i = 0; i < 400; ++i) {
      // Sequence a stores all 28 bytes, while b takes the first 12 of the same array.
      int32_t e[7] = {i, round};
      ASSERT_NE(lomu_duqSeqPush(a, e, pool.ctx), nullptr);
      if (i % 3 == 0) {
        ASSERT_NE(lomu_duqSeqPush(b, e, pool.ctx), nullptr);
      }
    }
    // Snapshot of the storage before the clear. The refill has the same 400 elements, so the top
    // block, the free space and the pool's use must not move.
    const duqMemBlock* top = s->top;
    const int32_t freeSpace = s->freeSpace;
    const uint32_t used = pool.used();
    lomu_duqClearSeq(a);
    EXPECT_EQ(a->total, 0);
    EXPECT_EQ(a->first, nullptr);
    // The cleared sequence keeps its blocks in its own free list instead of returning them to the
    // storage.
    ASSERT_NE(a->freeBlocks, nullptr);
    for (int32_t i = 0; i < 400; ++i) {
      // The negated round tells new elements from stale ones in the reused blocks, from round 1
      // on.
      int32_t e[7] = {i, -round};
      ASSERT_NE(lomu_duqSeqPush(a, e, pool.ctx), nullptr);
    }
    EXPECT_EQ(s->top, top);
    EXPECT_EQ(s->freeSpace, freeSpace);
    EXPECT_EQ(pool.used(), used);
    for (int32_t i = 0; i < 400; i += 7) {
      const auto* e = static_cast<const int32_t*>(lomu_duqGetSeqElem(a, i, nullptr));
      ASSERT_EQ(e[0], i);
      ASSERT_EQ(e[1], -round);
    }
    // Sequence a starts the next round empty, while b goes on growing by 134 elements per round,
    // so the reuse is tested beside a neighbour that needs new space.
    lomu_duqClearSeq(a);
  }
  lomu_duqReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

TEST(DuqSeq, OutOfMemoryLeavesTheSequenceIntact) {
  // Small enough that the pushes run out of memory long before the loop ends.
  Pool pool(6000);
  duqMemStorage* s = lomu_duqCreateMemStorage(1024, pool.ctx);
  duqSeq* q = lomu_duqCreateSeq(0, sizeof(duqSeq), 16, s, pool.ctx);
  ASSERT_NE(q, nullptr);
  int32_t pushed = 0;
  for (int32_t i = 0; i < 10000; ++i) {
    int32_t e[4] = {i, i, i, i};
    if (!lomu_duqSeqPush(q, e, pool.ctx)) break;
    ++pushed;
  }
  EXPECT_GT(pushed, 100);
  // Shows that the loop stopped at a failed push. The failure must not have touched the count or
  // the elements already stored.
  EXPECT_LT(pushed, 10000);
  EXPECT_EQ(q->total, pushed);
  for (int32_t i = 0; i < pushed; ++i)
    ASSERT_EQ(static_cast<const int32_t*>(lomu_duqGetSeqElem(q, i, nullptr))[3], i);
  // Releasing must also work after a failed allocation, without leaking a block.
  lomu_duqReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

// Counts its calls through the user pointer, so a test can check how often the partition asks as
// well as what it answers.
int32_t sameTens(const void* a, const void* b, void* calls) {
  ++*static_cast<int32_t*>(calls);
  return *static_cast<const int32_t*>(a) / 10 == *static_cast<const int32_t*>(b) / 10;
}
int32_t never(const void*, const void*, void* calls) {
  ++*static_cast<int32_t*>(calls);
  return 0;
}
int32_t bAndC(const void* a, const void* b, void*) {
  // Related in either order, as the partition may ask about a pair both ways.
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return (x == 2 && y == 3) || (x == 3 && y == 2);
}
// Undirected edges of a random graph, by element value.
struct Graph {
  std::vector<std::vector<bool>> edge;
};
int32_t linked(const void* a, const void* b, void* g) {
  // The element values index the matrix, so the sequence must hold numbers below the node count.
  const auto& e = static_cast<Graph*>(g)->edge;
  return e[size_t(*static_cast<const int32_t*>(a))][size_t(*static_cast<const int32_t*>(b))];
}

std::vector<int32_t> labelsOf(const duqSeq* labels) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < labels->total; ++i)
    out.push_back(*static_cast<const int32_t*>(lomu_duqGetSeqElem(labels, i, nullptr)));
  return out;
}

duqSeq* seqOf(duqMemStorage* s, const std::vector<int32_t>& values) {
  duqSeq* q = lomu_duqCreateSeq(0, sizeof(duqSeq), 4, s, nullptr);
  for (int32_t v : values) lomu_duqSeqPush(q, &v, nullptr);
  return q;
}

TEST(DuqPartition, WorkedCases) {
  duqMemStorage* s = lomu_duqCreateMemStorage(0, nullptr);
  duqSeq* labels = nullptr;
  int32_t calls = 0;
  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {}), nullptr, &labels, never, &calls, 0), 0);
  // An empty sequence has 0 classes but still gets a label sequence, unlike the refused calls at
  // the end of this test.
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->total, 0);

  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {5, 6, 7, 8}), nullptr, &labels, never, &calls,
                                 0), 4);
  EXPECT_EQ(labelsOf(labels), (std::vector<int32_t>{0, 1, 2, 3}));
  // Four elements make 4 * 3 = 12 ordered pairs, each asked once. The empty sequence before added
  // no call.
  EXPECT_EQ(calls, 12);

  // With the last argument set to 1, negative elements get the label -1 and use up no class
  // number, so 7 is class 1.
  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {5, -1, 7, -8}), nullptr, &labels, never,
                                 &calls, 1), 2);
  EXPECT_EQ(labelsOf(labels), (std::vector<int32_t>{0, -1, 1, -1}));

  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {1, 2, 3}), nullptr, &labels, bAndC, nullptr,
                                 0), 2);
  EXPECT_EQ(labelsOf(labels), (std::vector<int32_t>{0, 1, 1}));

  calls = 0;
  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {31, 12, 35, 17, 40, 11}), nullptr, &labels,
                                 sameTens, &calls, 0), 3);
  // Classes are numbered by first appearance: 31 opens class 0, 12 class 1 and 40 class 2, while
  // 35, 17 and 11 join earlier ones.
  EXPECT_EQ(labelsOf(labels), (std::vector<int32_t>{0, 1, 0, 1, 2, 1}));
  // 6 * 5 = 30: pairs already joined through others are asked about as well.
  EXPECT_EQ(calls, 30);

  // A recognizable non-null value. A call without a sequence or without a predicate must return 0
  // and leave the pointer unchanged.
  labels = reinterpret_cast<duqSeq*>(&calls);
  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, nullptr, s, &labels, never, nullptr, 0), 0);
  EXPECT_EQ(lomu_duqPartitionSeq(nullptr, seqOf(s, {1}), s, &labels, nullptr, nullptr, 0), 0);
  EXPECT_EQ(labels, reinterpret_cast<duqSeq*>(&calls));
  lomu_duqReleaseMemStorage(&s, nullptr);
}

// Components of random graphs, numbered by first appearance, against a
// breadth-first search; the child storage's blocks go back to the parent.
TEST(DuqPartition, MatchesConnectedComponents) {
  Pool pool(4 << 20);
  duqMemStorage* s = lomu_duqCreateMemStorage(1024, pool.ctx);
  std::mt19937 rng(11);
  uint32_t steady = 0;
  for (int round = 0; round < 12; ++round) {
    // Sizes run from 20 to 185 elements.
    const int32_t n = 20 + round * 15;
    Graph g{std::vector<std::vector<bool>>(size_t(n), std::vector<bool>(size_t(n)))};
    // Fewer edges than nodes, so a graph cannot be connected as a whole and has several classes.
    // An edge may repeat or join a node to itself, which does no harm.
    for (int32_t e = 0; e < n * 2 / 3; ++e) {
      const size_t a = rng() % size_t(n), b = rng() % size_t(n);
      g.edge[a][b] = g.edge[b][a] = true;
    }
    std::vector<int32_t> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) values[size_t(i)] = i;
    // -1 marks a node not yet reached. Starting the searches in index order numbers the components
    // by first appearance, so the labels can be compared without renumbering.
    std::vector<int32_t> want(size_t(n), -1);
    int32_t classes = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (want[size_t(i)] >= 0) continue;
      std::vector<int32_t> queue{i};
      want[size_t(i)] = classes;
      // Walked by index because push_back may move the queue's memory while the loop runs.
      for (size_t q = 0; q < queue.size(); ++q)
        for (int32_t j = 0; j < n; ++j)
          if (g.edge[size_t(queue[q])][size_t(j)] && want[size_t(j)] < 0) {
            want[size_t(j)] = classes;
            queue.push_back(j);
          }
      ++classes;
    }
    duqSeq* q = lomu_duqCreateSeq(0, sizeof(duqSeq), 4, s, pool.ctx);
    for (int32_t v : values) lomu_duqSeqPush(q, &v, pool.ctx);
    duqSeq* labels = nullptr;
    // No storage is passed, so the labels are built without the caller supplying one.
    ASSERT_EQ(lomu_duqPartitionSeq(pool.ctx, q, nullptr, &labels, linked, &g, 0), classes);
    EXPECT_EQ(labelsOf(labels), want);
    if (round == 10) steady = pool.used();
  }
  lomu_duqClearMemStorage(s, pool.ctx);
  // Clearing keeps the blocks and moves the top back to the first one, so they can be used again.
  EXPECT_EQ(s->top, s->bottom);
  EXPECT_GT(steady, 0u);
  lomu_duqReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

TEST(DuqStorage, ChildBorrowsAndHandsBackBlocks) {
  Pool pool(1 << 20);
  duqMemStorage* parent = lomu_duqCreateMemStorage(512, pool.ctx);
  duqMemStorage* child = lomu_duqCreateChildMemStorage(parent, pool.ctx);
  ASSERT_NE(child, nullptr);
  // The child takes its block size from the parent.
  EXPECT_EQ(child->blockSize, 512);
  EXPECT_EQ(lomu_duqCreateChildMemStorage(nullptr, pool.ctx), nullptr);
  // One request of 400 fills most of a 512-byte block, so a second does not fit and ten requests
  // use ten blocks.
  for (int i = 0; i < 10; ++i) ASSERT_NE(duqMemStorageAlloc(child, 400, pool.ctx), nullptr);
  EXPECT_EQ(parent->bottom, nullptr);  // the only block each time went to the child
  lomu_duqReleaseMemStorage(&child, pool.ctx);
  int32_t blocks = 0;
  for (duqMemBlock* b = parent->bottom; b; b = b->next) ++blocks;
  EXPECT_EQ(blocks, 10);
  // The returned blocks lie above the top and are free for the next taker.
  EXPECT_EQ(parent->top, parent->bottom);
  // A second child takes the parent's kept blocks; no new memory is used.
  child = lomu_duqCreateChildMemStorage(parent, pool.ctx);
  // Read after the child is created, since the child's own header takes memory from the pool.
  const uint32_t used = pool.used();
  for (int i = 0; i < 9; ++i) ASSERT_NE(duqMemStorageAlloc(child, 400, pool.ctx), nullptr);
  EXPECT_EQ(pool.used(), used);
  lomu_duqReleaseMemStorage(&child, pool.ctx);
  blocks = 0;
  for (duqMemBlock* b = parent->bottom; b; b = b->next) ++blocks;
  // Still ten: the nine borrowed blocks came back and the unused one had stayed with the parent.
  EXPECT_EQ(blocks, 10);
  lomu_duqReleaseMemStorage(&parent, pool.ctx);
  EXPECT_TRUE(pool.pristine());
}

}  // namespace
