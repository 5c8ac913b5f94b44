// The library lock and the run state of the Java bridges, without a JVM.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "codec/jni/mbridgejni.h"

namespace {

TEST(MBridgeRun, ACancelCountsOnlyWhileARunIsInProgress) {
  MBridgeRun run;
  run.cancel();  // nothing runs: dropped
  EXPECT_FALSE(run.stopRequested());
  run.begin();
  EXPECT_FALSE(run.stopRequested());
  run.cancel();
  EXPECT_TRUE(run.stopRequested());
  EXPECT_TRUE(run.stopFlag()->load());
  run.end();  // a run that ended leaves nothing for the next
  EXPECT_FALSE(run.stopRequested());
  run.cancel();  // a late tap after the run
  run.begin();
  EXPECT_FALSE(run.stopRequested());
  run.end();
}

// Round after round another thread cancels at any moment while runs begin
// and end: whatever lands between two runs is dropped, so once the
// canceller is done no run starts stopped.
TEST(MBridgeRun, NoCancelOutlivesItsRun) {
  MBridgeRun run;
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load()) run.cancel();
  });
  int stoppedAtEnd = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; (i < 20000 || stoppedAtEnd < 10) && std::chrono::steady_clock::now() < until; ++i) {
    MBridgeRunScope scope(&run);
    std::this_thread::yield();
    if (run.stopRequested()) ++stoppedAtEnd;
  }
  done.store(true);
  canceller.join();
  for (int i = 0; i < 100; ++i) {
    MBridgeRunScope scope(&run);
    EXPECT_FALSE(run.stopRequested());
  }
  EXPECT_GT(stoppedAtEnd, 0);  // the canceller did reach runs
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
  ASSERT_TRUE(lock.enter());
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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  lock.leave();
  other.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
