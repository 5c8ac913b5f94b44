// Time stamps, mutexes and events.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/msync.h"
#include "platform/msync_internal.h"

namespace {

// Checks time stamps, deadline arithmetic, mutexes and events, using real threads and clocks where
// needed. Elapsed time is taken from the monotonic clock, which setting the wall clock does not
// move. The cross-thread event tests start threads in WaitOnce, hold back until MEventWaiters
// counts them as waiting, and only then signal, because a signal without a waiter is lost. Each
// thread leaves its result in its Waiter, which is read after the join.
int64_t MonoMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(Time, StampIsRoundedTimeOfDay) {
  for (int i = 0; i < 20; ++i) {
    timeval before, after;
    gettimeofday(&before, nullptr);
    const uint32_t stamp = MGetCurTimeStamp();
    gettimeofday(&after, nullptr);
    // floor of the earlier reading .. ceiling of the later one, in 32 bits
    const uint64_t lo = static_cast<uint64_t>(before.tv_sec) * 1000 + before.tv_usec / 1000;
    // Adding 999 rounds up: 1500 microseconds count as 2 ms here but as 1 in lo.
    const uint64_t hi = static_cast<uint64_t>(after.tv_sec) * 1000 + (after.tv_usec + 999) / 1000;
    // Unsigned subtraction stays right when the 32-bit stamp wraps: a low bound of 0xFFFFFFFF and
    // a stamp of 1 give 2.
    const uint32_t offset = stamp - static_cast<uint32_t>(lo);
    EXPECT_LE(offset, hi - lo);
  }
}

// The first case adds 1 s and 500000000 ns to 10.6 s; the nanoseconds reach 1100000000, so one
// second is carried and 12 s with 100000000 ns remain. A sum of exactly 1000000000 must carry too,
// as in the 600 ms case.
TEST(Time, DeadlineCarriesNanoseconds) {
  struct {
    time_t sec;
    long nsec;
    uint32_t ms;
    time_t wantSec;
    long wantNsec;
  } cases[] = {
      {10, 600000000, 1500, 12, 100000000},
      {10, 0, 0, 10, 0},
      {10, 999999999, 1, 11, 999999},
      {10, 400000000, 600, 11, 0},
      {5, 123000, 999, 5, 999123000},
      {0, 0, 0xFFFFFFFEu, 4294967, 294000000},
  };
  for (auto& c : cases) {
    timespec now{c.sec, c.nsec};
    timespec d = MSyncDeadline(now, c.ms);
    EXPECT_EQ(d.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.wantNsec) << c.ms;
  }
}

// The mutex guards value while the threads run; the final read needs no lock because it follows
// the joins.
struct Counter {
  MHandle mutex;
  int value;
};

void* AddMany(void* arg) {
  Counter* c = static_cast<Counter*>(arg);
  for (int i = 0; i < 20000; ++i) {
    MMutexLock(c->mutex);
    // Reading and writing back are separate steps, so two threads inside at once would lose an
    // increment and end below 60000.
    const int v = c->value;
    if (i % 1000 == 0) sched_yield();  // widen the window a race would need
    c->value = v + 1;
    MMutexUnlock(c->mutex);
  }
  return nullptr;
}

TEST(Mutex, ExcludesOtherThreads) {
  Counter c{MMutexCreate(), 0};
  ASSERT_NE(c.mutex, nullptr);
  pthread_t t[3];
  for (auto& th : t) pthread_create(&th, nullptr, AddMany, &c);
  for (auto& th : t) pthread_join(th, nullptr);
  EXPECT_EQ(c.value, 60000);
  EXPECT_EQ(MMutexDestroy(c.mutex), 0);
  EXPECT_EQ(MMutexLock(nullptr), 2);
  EXPECT_EQ(MMutexUnlock(nullptr), 2);
  EXPECT_EQ(MMutexDestroy(nullptr), 0);
}

// Destroying a null event returns 2, while destroying a null mutex returns 0.
TEST(Event, NullHandles) {
  EXPECT_EQ(MEventSignal(nullptr), 2);
  EXPECT_EQ(MEventWait(nullptr, 10), 2);
  EXPECT_EQ(MEventDestroy(nullptr), 2);
  MHandle e = MEventCreate(12345);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(MEventReset(e), 0);
  EXPECT_EQ(MEventDestroy(e), 0);
}

TEST(Event, TimedWaitTimesOutNotEarly) {
  MHandle e = MEventCreate(0);
  // 0 times out without a minimum wait, and 1100 takes the deadline past a full second. Only the
  // lower bound is checked, as a busy machine may wake the thread late.
  for (uint32_t ms : {0u, 150u, 1100u}) {
    const int64_t t0 = MonoMs();
    EXPECT_EQ(MEventWait(e, ms), 1) << ms;
    EXPECT_GE(MonoMs() - t0, static_cast<int64_t>(ms)) << ms;
  }
  MEventDestroy(e);
}

TEST(Event, SignalWithoutWaiterIsNotRemembered) {
  MHandle e = MEventCreate(0);
  EXPECT_EQ(MEventSignal(e), 0);
  EXPECT_EQ(MEventSignal(e), 0);
  const int64_t t0 = MonoMs();
  EXPECT_EQ(MEventWait(e, 100), 1);
  EXPECT_GE(MonoMs() - t0, 100);
  MEventDestroy(e);
}

// The result starts at -1, which is neither a wake-up (0) nor a timeout (1).
struct Waiter {
  MHandle event;
  uint32_t timeout;
  MRESULT result;
};

void* WaitOnce(void* arg) {
  Waiter* w = static_cast<Waiter*>(arg);
  w->result = MEventWait(w->event, w->timeout);
  return nullptr;
}

// Returns once `n` threads are inside MEventWait.
void AwaitWaiters(MHandle e, int32_t n) {
  while (MEventWaiters(e) < n) usleep(200);
}

TEST(Event, SignalFromAnotherThreadWakesTheWaiter) {
  for (uint32_t timeout : {MEVENT_INFINITE, 60000u}) {
    MHandle e = MEventCreate(0);
    Waiter w{e, timeout, -1};
    pthread_t t;
    const int64_t t0 = MonoMs();
    pthread_create(&t, nullptr, WaitOnce, &w);
    AwaitWaiters(e, 1);
    // One signal, given once the waiter is inside the wait, is enough:
    // it is delivered even if the waiter has not blocked yet.
    EXPECT_EQ(MEventSignal(e), 0);
    pthread_join(t, nullptr);
    EXPECT_EQ(w.result, 0);
    // Half the finite timeout: a wait that ran to its deadline would fail, while a slow machine
    // still passes.
    EXPECT_LT(MonoMs() - t0, 30000);
    EXPECT_EQ(MEventWaiters(e), 0);
    MEventDestroy(e);
  }
}

TEST(Event, EachSignalWakesOneWaiter) {
  MHandle e = MEventCreate(0);
  Waiter w[3] = {{e, 60000, -1}, {e, 60000, -1}, {e, 60000, -1}};
  pthread_t t[3];
  for (int i = 0; i < 3; ++i) pthread_create(&t[i], nullptr, WaitOnce, &w[i]);
  AwaitWaiters(e, 3);
  EXPECT_EQ(MEventSignal(e), 0);
  // Sent back to back, the two signals must release two waiters even if the first has not left
  // yet.
  EXPECT_EQ(MEventSignal(e), 0);
  while (MEventWaiters(e) > 1) usleep(200);
  // Exactly one is still waiting; it only returns on a third signal.
  usleep(50000);
  EXPECT_EQ(MEventWaiters(e), 1);
  EXPECT_EQ(MEventSignal(e), 0);
  for (auto& th : t) pthread_join(th, nullptr);
  for (auto& x : w) EXPECT_EQ(x.result, 0);
  MEventDestroy(e);
}

}  // namespace
