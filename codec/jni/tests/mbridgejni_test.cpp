// The library lock and the run state of the Java bridges, without a JVM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/jni/mbridgejni.h"

namespace {

// Until done() holds, for the given seconds at most (bounded: a test that
// never gets there fails instead of hanging).
template <class Done>
bool waitUntil(Done done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done())
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// Until n calls wait in the lock's queue.
bool waitForQueue(const MBridgeLock& lock, int32_t n) {
  return waitUntil([&] { return lock.waiting() == n; }, 20);
}

TEST(MBridgeRun, ACancelStopsTheCallsEnteredBeforeItAndNoLaterOne) {
  MBridgeLock lock;
  MBridgeRun run(&lock);
  run.cancel();  // nothing entered: dropped
  const uint64_t a = run.enter();
  EXPECT_FALSE(run.cancelled(a));
  const uint64_t b = run.enter();  // a second call, waiting behind a
  run.start(a);
  EXPECT_FALSE(run.stopRequested());
  run.cancel();
  EXPECT_TRUE(run.cancelled(a) && run.cancelled(b));
  EXPECT_TRUE(run.stopRequested() && run.stopFlag()->load());
  const uint64_t c = run.enter();  // made after the cancel
  EXPECT_FALSE(run.cancelled(c));
  run.finish();
  EXPECT_FALSE(run.stopRequested());
  run.start(b);  // b's turn: it starts stopped
  EXPECT_TRUE(run.stopRequested());
  run.finish();
  run.start(c);
  EXPECT_FALSE(run.stopRequested());
  run.finish();
  run.cancel();  // a late tap after every call ended
  const uint64_t d = run.enter();
  run.start(d);
  EXPECT_FALSE(run.stopRequested());
  run.finish();
}

// Round after round another thread cancels at any moment while calls come
// and go: once the canceller is done no call starts stopped.
TEST(MBridgeRun, NoCancelOutlivesItsCall) {
  MBridgeLock lock;
  MBridgeRun run(&lock);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load()) run.cancel();
  });
  int stopped = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; (i < 20000 || stopped < 10) && std::chrono::steady_clock::now() < until; ++i) {
    MBridgeHold hold(&lock, &run);
    std::this_thread::yield();
    if (hold.stopped() || run.stopRequested()) ++stopped;
  }
  done.store(true);
  canceller.join();
  for (int i = 0; i < 100; ++i) {
    MBridgeHold hold(&lock, &run);
    EXPECT_TRUE(hold.held());
    EXPECT_FALSE(run.stopRequested());
  }
  EXPECT_GT(stopped, 0);  // the canceller did reach calls
}

TEST(MBridgeLock, SerialisesThreadsAndRefusesANestedCall) {
  MBridgeLock lock;
  long counter = 0;  // not atomic: the lock alone keeps it exact
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        MBridgeHold hold(&lock);
        ASSERT_TRUE(hold.held());
        counter = counter + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  ASSERT_EQ(lock.enter(), MBridgeLock::Entry::held);
  EXPECT_TRUE(lock.heldByThisThread());
  {
    MBridgeHold inner(&lock);  // a call from inside a call
    EXPECT_FALSE(inner.held());
  }
  // The outer hold is intact: another thread waits for it.
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_FALSE(lock.heldByThisThread());
    MBridgeHold h(&lock);
    got.store(h.held());
  });
  ASSERT_TRUE(waitForQueue(lock, 1));
  EXPECT_FALSE(got.load());
  lock.leave();
  other.join();
  EXPECT_TRUE(got.load());
}

// A thread that calls again as soon as it returns (runs back to back) does
// not take the lock back ahead of a reader that waits: the reader runs
// after the call in progress, round after round.
TEST(MBridgeLock, AWaitingCallRunsAfterTheCallInProgress) {
  MBridgeLock lock;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenReaderRan{-1};
    std::atomic<bool> go{false};
    ASSERT_EQ(lock.enter(), MBridgeLock::Entry::held);  // the runner's first call
    std::thread runner([&] {
      while (!go.load()) std::this_thread::yield();
      calls.store(1);
      lock.leave();
      for (int i = 1; i < 200; ++i) {
        MBridgeHold hold(&lock);
        calls.store(i + 1);
      }
    });
    std::thread reader([&] {
      MBridgeHold hold(&lock);
      callsWhenReaderRan.store(calls.load());
    });
    ASSERT_TRUE(waitForQueue(lock, 1));
    go.store(true);
    runner.join();
    reader.join();
    EXPECT_EQ(callsWhenReaderRan.load(), 1) << "round " << round;
  }
}

// Waiting calls are served in the order they came.
TEST(MBridgeLock, ServesWaitingCallsInOrder) {
  MBridgeLock lock;
  ASSERT_EQ(lock.enter(), MBridgeLock::Entry::held);
  std::vector<int> order;  // written under the lock only
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&, i] {
      MBridgeHold hold(&lock);
      order.push_back(i);
    });
    ASSERT_TRUE(waitForQueue(lock, i + 1));
  }
  lock.leave();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A cancel reaches a call that waits: it leaves the queue at once, while the
// call ahead still runs, and the calls behind it keep their turn; a call
// of another run, or made after the cancel, is not stopped.
TEST(MBridgeLock, ACancelledCallLeavesTheQueue) {
  MBridgeLock lock;
  MBridgeRun mine(&lock), other(&lock);
  ASSERT_EQ(lock.enter(), MBridgeLock::Entry::held);
  std::atomic<int> cancelled{-1}, otherHeld{-1}, laterHeld{-1};
  std::thread a([&] {
    MBridgeHold hold(&lock, &mine);
    cancelled.store(hold.stopped() ? 1 : 0);
  });
  ASSERT_TRUE(waitForQueue(lock, 1));
  std::thread b([&] {
    MBridgeHold hold(&lock, &other);
    otherHeld.store(hold.held() && !other.stopRequested() ? 1 : 0);
  });
  ASSERT_TRUE(waitForQueue(lock, 2));
  mine.cancel();
  // a returns although the lock is still held (bounded: a call the cancel
  // missed waits for the lock and is seen below).
  waitUntil([&] { return cancelled.load() >= 0; }, 20);
  EXPECT_EQ(cancelled.load(), 1);
  EXPECT_EQ(lock.waiting(), 1);
  std::thread later([&] {
    MBridgeHold hold(&lock, &mine);
    laterHeld.store(hold.held() && !mine.stopRequested() ? 1 : 0);
  });
  EXPECT_TRUE(waitForQueue(lock, cancelled.load() == 1 ? 2 : 3));
  lock.leave();
  a.join();
  b.join();
  later.join();
  EXPECT_EQ(otherHeld.load(), 1);
  EXPECT_EQ(laterHeld.load(), 1);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A call that finds the lock held logs its thread and place once, before it
// waits, after it was entered in its run: a cancel sent once the line is
// there stops it. A call that finds the lock free, and a lock without a
// tag, log nothing.
TEST(MBridgeLock, ACallThatWaitsLogsItsWait) {
  const std::string path = "/tmp/tarvex_lockwait_" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  setenv("TARVEX_LOG_FILE", path.c_str(), 1);
  MBridgeLock lock("tag"), untagged;
  MBridgeRun run(&lock);
  { MBridgeHold free(&lock, &run); }
  ASSERT_EQ(untagged.enter(), MBridgeLock::Entry::held);
  std::thread quiet([&] { MBridgeHold h(&untagged); });
  ASSERT_TRUE(waitForQueue(untagged, 1));
  ASSERT_EQ(lock.enter(), MBridgeLock::Entry::held);
  std::atomic<int> tid[2] = {{-1}, {-1}}, stopped{-1};
  std::thread first([&] {
    tid[0].store(int(gettid()));
    MBridgeHold hold(&lock, &run);
    stopped.store(hold.stopped() ? 1 : 0);
  });
  const std::string line0 = "3 tag thread %d waits for the library lock (1 ahead)\n";
  auto expected = [&](int n) {
    char want[200];
    std::string all;
    for (int i = 0; i < n; ++i) {
      std::snprintf(want, sizeof want, i ? "3 tag thread %d waits for the library lock (2 ahead)\n"
                                         : line0.c_str(), tid[i].load());
      all += want;
    }
    return all;
  };
  // The line is the sign the Java tests wait for: once it is there, a cancel reaches the call.
  waitUntil([&] { return slurp(path) == expected(1); }, 60);
  EXPECT_EQ(slurp(path), expected(1));
  std::thread second([&] {
    tid[1].store(int(gettid()));
    MBridgeHold hold(&lock);
  });
  ASSERT_TRUE(waitForQueue(lock, 2));
  run.cancel();
  first.join();
  EXPECT_EQ(stopped.load(), 1);
  lock.leave();
  second.join();
  untagged.leave();
  quiet.join();
  unsetenv("TARVEX_LOG_FILE");
  EXPECT_EQ(slurp(path), expected(2));
  std::remove(path.c_str());
}

}  // namespace

// The log writes each code as the libraries' tables of codes do: small
// codes in decimal, the status and read codes from 0x1000 on in hex.
TEST(MBridgeCode, WritesCodesAsTheTablesDo) {
  const struct {
    MRESULT code;
    const char* text;
  } cases[] = {{0, "0"},          {2, "2"},          {-1, "-1"},        {-2147483647 - 1, "-2147483648"},
               {31, "31"},        {0xFFF, "4095"},   {0x1000, "0x1000"}, {0x1006, "0x1006"},
               {0x7002, "0x7002"}, {0x8003, "0x8003"}, {0x7FFFFFFF, "0x7FFFFFFF"}};
  for (const auto& c : cases) EXPECT_STREQ(MBridgeCode(c.code).text, c.text) << c.code;
}
