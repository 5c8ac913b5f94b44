// An app runs the engines many times in one process, each run taking a
// block of tens of megabytes and giving it back. Over gigabytes of such
// turnover every block must stay inside the 3 GiB user space of a 32-bit
// phone, and the allocator (the sanitizer's too) must keep working.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

constexpr size_t kBlock = 48u << 20;
constexpr uint64_t kUserTop = 0xC0000000u;

bool takeAndGiveBack(int round)
{
    auto* p = static_cast<unsigned char*>(std::malloc(kBlock));
    if (p == nullptr) {
        ADD_FAILURE() << "no block in round " << round;
        return false;
    }
    const uint64_t end = reinterpret_cast<uintptr_t>(p) + uint64_t{kBlock};
    EXPECT_LE(end, kUserTop) << "round " << round;
    p[0] = 1;
    p[kBlock - 1] = 2;
    const bool kept = p[0] == 1 && p[kBlock - 1] == 2;
    std::free(p);
    return kept;
}

}  // namespace

TEST(BigBlocks, GigabytesOfTurnoverStayBelowTheKernelSplit)
{
    for (int round = 0; round < 64; ++round)
        ASSERT_TRUE(takeAndGiveBack(round));
}

TEST(BigBlocks, TurnoverOnWorkerThreadsStaysBelowTheKernelSplit)
{
    for (int round = 0; round < 32; ++round) {
        bool kept = false;
        std::thread worker([&] { kept = takeAndGiveBack(round); });
        worker.join();
        ASSERT_TRUE(kept);
    }
}
