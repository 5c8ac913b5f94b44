/*
 * Checks how work is split over four workers, run on threads and reported when a thread cannot
 * start, and how the thread and event handles behave. The stage tests fill four Job records with
 * ranges, pass them to a runner that calls squareRange on each, and then read from the records and
 * the output who ran what. FailAfter sets how many thread starts succeed before one is refused,
 * and starts counts the attempts, the refused one included. Each new FailAfter begins a new count,
 * so it has to stand before the code whose starts are counted.
 */
#include "imaging/lithread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "imaging/tests/threadstarts.h"

namespace {

using threadstarts::FailAfter;
using threadstarts::starts;

// Each worker gets n / 4 items and the first n % 4 workers one more: 7 items give 2, 2, 2 and 1.
// Entry k + 1 of bounds is both the end of piece k and the start of the next, so gaps and overlaps
// fail.
TEST(LiThread, RangesCoverTheItemsInFourContiguousPieces) {
  struct Case { int32_t n; int32_t bounds[5]; };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0}}, {2, {0, 1, 2, 2, 2}}, {3, {0, 1, 2, 3, 3}},
      {4, {0, 1, 2, 3, 4}}, {5, {0, 2, 3, 4, 5}}, {7, {0, 2, 4, 6, 7}},
      {15, {0, 4, 8, 12, 15}}, {480, {0, 120, 240, 360, 480}},
  };
  for (const Case& c : cases) {
    for (int32_t k = 0; k < 4; ++k) {
      // Zero is a valid bound, so -1 makes a bound that was never written show up.
      int32_t b = -1, e = -1;
      ZELKWorkerRange(c.n, k, &b, &e);
      EXPECT_EQ(b, c.bounds[k]) << "n=" << c.n << " k=" << k;
      EXPECT_EQ(e, c.bounds[k + 1]) << "n=" << c.n << " k=" << k;
    }
  }
}

// All four records share in and out, while begin and end mark a half-open range of their own. The
// worker writes ran and ranOn without a lock, so they are read only after the runner has returned.
struct Job {
  const std::vector<uint32_t>* in;
  std::vector<uint32_t>* out;
  int32_t begin, end;
  pthread_t ranOn;
  int ran;
};

// No two workers write the same index, so out needs no lock. The unsigned square wraps modulo
// 2^32, which is well defined and gives the tests the same value when they recompute it.
void* squareRange(void* p) {
  Job* j = static_cast<Job*>(p);
  j->ran = 1;
  j->ranOn = pthread_self();
  for (int32_t i = j->begin; i < j->end; ++i) (*j->out)[i] = (*j->in)[i] * (*j->in)[i] + 7u;
  return nullptr;
}

MRESULT runSquares(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, Job jobs[4]) {
  for (int32_t k = 0; k < 4; ++k) {
    jobs[k] = Job{&in, &out, 0, 0, pthread_t(), 0};
    ZELKWorkerRange(static_cast<int32_t>(in.size()), k, &jobs[k].begin, &jobs[k].end);
  }
  // The runner gets untyped memory, so the record size tells it where the next Job starts.
  return ZELKRunWorkerRecords(squareRange, jobs, sizeof(Job));
}

TEST(LiThread, FourWorkersFillDisjointRangesIdenticallyOnEveryRun) {
  // 10007 is not a multiple of four, so the pieces are uneven: three of 2502 items and one of
  // 2501.
  std::vector<uint32_t> in(10007);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint32_t> first;
  for (int run = 0; run < 5; ++run) {
    // The fill makes a skipped item visible, as it is no possible result: less 7 it ends in three
    // zero bits, and a square ends in an even number of them.
    std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
    Job jobs[4];
    FailAfter never(-1);
    ASSERT_EQ(runSquares(in, out, jobs), 0);
    EXPECT_EQ(starts.load(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(jobs[k].ran, 1);
      EXPECT_FALSE(pthread_equal(jobs[k].ranOn, pthread_self()));
    }
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * in[i] + 7u) << i;
    if (run == 0) first = out;
    EXPECT_EQ(out, first);
  }
}

TEST(LiThread, EmptyRangesStillStartAllFourWorkers) {
  std::vector<uint32_t> in = {3, 4};
  std::vector<uint32_t> out(2, 0);
  Job jobs[4];
  FailAfter never(-1);
  ASSERT_EQ(runSquares(in, out, jobs), 0);
  EXPECT_EQ(starts.load(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(jobs[k].ran, 1);
  // Two items give the ranges 0-1, 1-2, 2-2 and 2-2, so the last two workers start with nothing to
  // do.
  EXPECT_EQ(jobs[2].begin, jobs[2].end);
  EXPECT_EQ(out, (std::vector<uint32_t>{16, 23}));
}

TEST(LiThread, AWorkerThatCannotStartFailsTheStage) {
  for (int failAt = 0; failAt < 4; ++failAt) {
    std::vector<uint32_t> in(103, 5);
    std::vector<uint32_t> out(in.size(), 0);
    Job jobs[4];
    FailAfter fail(failAt);
    EXPECT_EQ(runSquares(in, out, jobs), 4) << failAt;
    // No start is tried after the refused one; the started ones were joined.
    EXPECT_EQ(starts.load(), failAt + 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(jobs[k].ran, k < failAt ? 1 : 0) << k;
    // Only the ranges before the refused worker are sure to be filled, with 5 * 5 + 7 = 32. For
    // failAt 2 these are items 0 to 51.
    for (int32_t i = 0; i < jobs[failAt].begin; ++i) EXPECT_EQ(out[i], 32u);
  }
}

// In-place stages: a refused start runs that worker and the later ones on
// the calling thread, so every range is done, the result the same.
TEST(LiThread, EveryWorkerRecordRunsEvenWhenAStartIsRefused) {
  std::vector<uint32_t> in(103);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint32_t>(i * 7);
  for (int failAt = 0; failAt <= 4; ++failAt) {
    std::vector<uint32_t> out(in.size(), 0);
    Job jobs[4];
    for (int32_t k = 0; k < 4; ++k) {
      jobs[k] = Job{&in, &out, 0, 0, pthread_t(), 0};
      ZELKWorkerRange(static_cast<int32_t>(in.size()), k, &jobs[k].begin, &jobs[k].end);
    }
    // The extra round with failAt 4 refuses nothing, so all four records must run off the calling
    // thread.
    FailAfter fail(failAt == 4 ? -1 : failAt);
    ASSERT_EQ(ZELKRunEveryWorkerRecord(squareRange, jobs, sizeof(Job)), 0) << failAt;
    EXPECT_EQ(starts.load(), failAt == 4 ? 4 : failAt + 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(jobs[k].ran, 1) << k;
      EXPECT_EQ(pthread_equal(jobs[k].ranOn, pthread_self()) != 0, k >= failAt) << failAt << " " << k;
    }
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * in[i] + 7u) << failAt << " " << i;
  }
  EXPECT_EQ(ZELKRunEveryWorkerRecord(nullptr, nullptr, 4), 2);
}

// Inside a crew scope every stage runs on the same four workers: four
// starts for a hundred stages, the same ranges and results, none of them on
// the calling thread. Behind the scope the stages start their own again.
TEST(LiThread, ACrewRunsManyStagesOnFourWorkers) {
  std::vector<uint32_t> in(1031);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint32_t>(i * 40503u);
  // Declared outside the crew's block so that one count covers both the crew's starts and those of
  // the stage after it.
  FailAfter never(-1);
  pthread_t seen[4] = {};
  {
    ZELKWorkerCrewScope crew;
    ASSERT_TRUE(crew.running());
    ZELKWorkerCrewScope inner;  // nested: idle, the outer crew serves
    EXPECT_FALSE(inner.running());
    for (int stage = 0; stage < 100; ++stage) {
      std::vector<uint32_t> out(in.size(), 0);
      Job jobs[4];
      // Alternating the two runners shows that both hand their records to the crew.
      if (stage % 2) {
        ASSERT_EQ(runSquares(in, out, jobs), 0) << stage;
      } else {
        for (int32_t k = 0; k < 4; ++k) {
          jobs[k] = Job{&in, &out, 0, 0, pthread_t(), 0};
          ZELKWorkerRange(static_cast<int32_t>(in.size()), k, &jobs[k].begin, &jobs[k].end);
        }
        ASSERT_EQ(ZELKRunEveryWorkerRecord(squareRange, jobs, sizeof(Job)), 0) << stage;
      }
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(jobs[k].ran, 1);
        EXPECT_FALSE(pthread_equal(jobs[k].ranOn, pthread_self()));
        if (stage == 0) seen[k] = jobs[k].ranOn;
        // Record k must land on the same thread in every stage, not just on one of the four.
        EXPECT_TRUE(pthread_equal(jobs[k].ranOn, seen[k])) << stage << " " << k;
      }
      for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * in[i] + 7u) << stage << " " << i;
    }
    EXPECT_EQ(starts.load(), 4);
  }
  std::vector<uint32_t> out(in.size(), 0);
  Job jobs[4];
  ASSERT_EQ(runSquares(in, out, jobs), 0);
  // Four starts by the crew and four by the stage that ran after the scope had ended.
  EXPECT_EQ(starts.load(), 8);
}

// A crew whose workers cannot all start stays idle: the started ones are
// ended, and the stages start their own workers (and fail as without it).
TEST(LiThread, ACrewThatCannotStartLeavesTheStagesAsBefore) {
  for (int failAt = 0; failAt < 4; ++failAt) {
    // Must come before the crew, which starts its threads on construction. The refusal stays in
    // force afterwards, so the stage's own starts fail too and it returns 4.
    FailAfter fail(failAt);
    ZELKWorkerCrewScope crew;
    EXPECT_FALSE(crew.running()) << failAt;
    EXPECT_EQ(starts.load(), failAt + 1);
    std::vector<uint32_t> in(50, 3), out(50, 0);
    Job jobs[4];
    EXPECT_EQ(runSquares(in, out, jobs), 4) << failAt;
  }
  // Earlier failed crews must not keep a later one from starting.
  FailAfter never(-1);
  ZELKWorkerCrewScope crew;
  EXPECT_TRUE(crew.running());
}

TEST(LiThread, HandlesAndNullArguments) {
  EXPECT_EQ(ZELK_MThreadCreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZELK_MWaitForSingleThread(nullptr, -1), 0);
  EXPECT_EQ(ZELK_MThreadDestory(nullptr), 0);
  EXPECT_EQ(ZELK_MThreadExit(nullptr), 0);
  EXPECT_EQ(ZELKRunWorkers(nullptr, nullptr), 2);
  EXPECT_EQ(ZELKRunWorkerRecords(squareRange, nullptr, sizeof(Job)), 2);

  int hit = 0;
  ZELK_MTHREAD t = ZELK_MThreadCreate(
      [](void* p) -> void* { *static_cast<int*>(p) = 41; return nullptr; }, &hit);
  ASSERT_NE(t, nullptr);
  // The thread writes a plain int on this stack, so the check below relies on this call having
  // waited for the thread to end. The handle is still passed to ZELK_MThreadDestory afterwards.
  EXPECT_EQ(ZELK_MThreadExit(t), 0);
  EXPECT_EQ(hit, 41);
  EXPECT_EQ(ZELK_MThreadDestory(t), 0);

  FailAfter fail(0);
  EXPECT_EQ(ZELK_MThreadCreate([](void*) -> void* { return nullptr; }, nullptr), nullptr);
}

TEST(LiThread, EventIsAutoReset) {
  EXPECT_EQ(ZELK_MEventSignal(nullptr), -2);
  EXPECT_EQ(ZELK_MEventWait(nullptr, -1), -2);
  EXPECT_EQ(ZELK_MEventDestroy(nullptr, nullptr), -2);

  ZELK_MEVENT* e = ZELK_MEventCreate();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZELK_MEventWait(e, 0), 0);  // never signalled: returns at once
  EXPECT_EQ(ZELK_MEventSignal(e), 0);
  EXPECT_EQ(ZELK_MEventWait(e, -1), 0);  // pending signal: at once

  // The flag was cleared: the next wait blocks until another thread signals.
  struct Ctx { ZELK_MEVENT* e; std::atomic<int> stage{0}; } ctx;
  ctx.e = e;
  ZELK_MTHREAD t = ZELK_MThreadCreate(
      [](void* p) -> void* {
        Ctx* c = static_cast<Ctx*>(p);
        usleep(100000);
        // Set before the signal, so a waiter woken by it must see 1.
        c->stage = 1;
        ZELK_MEventSignal(c->e);
        return nullptr;
      },
      &ctx);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ZELK_MEventWait(e, -1), 0);
  // A wait that ran out also returned 0 above, so the return value proves nothing; a stage of 1
  // shows that the wait really lasted until the signal.
  EXPECT_EQ(ctx.stage.load(), 1);
  // The thread uses ctx and the event, so it has to end before the event is destroyed and ctx goes
  // out of scope.
  ZELK_MWaitForSingleThread(t, -1);

  // A signal before a zero-timeout wait is consumed by it.
  EXPECT_EQ(ZELK_MEventSignal(e), 0);
  EXPECT_EQ(ZELK_MEventWait(e, 5), 0);
  EXPECT_EQ(ZELK_MEventDestroy(nullptr, e), 0);
}

}  // namespace
