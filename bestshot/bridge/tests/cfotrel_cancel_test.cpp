// The wrapper's cancel request between a cancelling thread and the run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bestshot/bridge/cfotrel.h"

namespace {

// Round after round another thread cancels while this one polls for the
// cancel, as the bridge and the engine's progress reports do. Once a cancel
// is taken and the canceller is done, nothing may be left pending: a stale
// request would cancel the next burst the app hands over.
TEST(FotrelCancel, ATakenCancelLeavesNothingForTheNextRun) {
  CFotrel::setInteruptFlag(0);
  constexpr int kRounds = 5000;
  std::atomic<int> issued{0}, settled{0};
  std::thread canceller([&] {
    for (int i = 1; i <= kRounds; ++i) {
      while (settled.load() != i - 1) {
      }
      CFotrel::setInteruptFlag(1);
      issued.store(i);
    }
  });
  int stale = 0;
  for (int i = 1; i <= kRounds; ++i) {
    while (!CFotrel::takeInterupt()) {
    }
    while (issued.load() != i) {
    }
    // The canceller has finished this round: nothing must be pending.
    if (CFotrel::fotrel_callback(0, nullptr) != 0) ++stale;
    settled.store(i);
  }
  canceller.join();
  EXPECT_EQ(stale, 0);
  // A pending cancel becomes 31 once.
  CFotrel::setInteruptFlag(1);
  EXPECT_EQ(CFotrel::fotrel_callback(5, nullptr), FOTREL_CANCELLED);
  EXPECT_EQ(CFotrel::fotrel_callback(6, nullptr), 0);
  EXPECT_FALSE(CFotrel::takeInterupt());
}

}  // namespace
