// The processors are shared out by count: claims get what is left and at
// least one, adaptive pools get what the claims leave, and a claim tells the
// thread that holds it how many threads it has.

#include "platform/threads/ComputeThreadBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

using namespace vellumark;

TEST(ComputeThreadBudget, ClaimsGetWhatIsLeftAndAtLeastOne)
{
    const int processors = ComputeThreadBudget::processorCount();
    ASSERT_GE(processors, 1);
    ASSERT_EQ(ComputeThreadBudget::claimedCount(), 0);
    {
        const ComputeThreadBudget::Claim first(2);
        EXPECT_EQ(first.threadCount(), std::min(2, processors));
        const ComputeThreadBudget::Claim rest(1000);
        EXPECT_EQ(rest.threadCount(), std::max(1, processors - first.threadCount()));
        // Nothing is left: work still gets a thread.
        const ComputeThreadBudget::Claim late(3);
        EXPECT_EQ(late.threadCount(), 1);
        EXPECT_EQ(ComputeThreadBudget::claimedCount(), first.threadCount() + rest.threadCount() + 1);
    }
    EXPECT_EQ(ComputeThreadBudget::claimedCount(), 0);
    const ComputeThreadBudget::Claim all(1000);
    EXPECT_EQ(all.threadCount(), processors) << "released claims are free again";
}

TEST(ComputeThreadBudget, AdaptivePoolsShareWhatTheClaimsLeaveAndKeepTheirCallingThread)
{
    const int processors = ComputeThreadBudget::processorCount();
    if (processors < 4)
        GTEST_SKIP() << "needs 4 processors, has " << processors;
    std::optional<ComputeThreadBudget::AdaptivePool> first(std::in_place);
    EXPECT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), processors);
    {
        // One processor stays with the pool's calling thread.
        const unsigned before = ComputeThreadBudget::changes().load();
        const ComputeThreadBudget::Claim greedy(1000);
        EXPECT_EQ(greedy.threadCount(), processors - 1);
        EXPECT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), 1);
        EXPECT_NE(ComputeThreadBudget::changes().load(), before) << "sitting-out threads are told";
    }
    EXPECT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), processors);
    {
        const ComputeThreadBudget::Claim two(2);
        const ComputeThreadBudget::AdaptivePool second;
        EXPECT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), (processors - 2) / 2);
        // A claim leaves one processor for each pool.
        const ComputeThreadBudget::Claim greedy(1000);
        EXPECT_EQ(greedy.threadCount(), processors - 2 - 2);
        EXPECT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), 1);
    }
    first.reset();
    const ComputeThreadBudget::Claim all(1000);
    EXPECT_EQ(all.threadCount(), processors) << "a pool gone leaves nothing held";
}

TEST(ComputeThreadBudget, TheThreadHoldingAClaimSeesItsInnermostClaim)
{
    const int processors = ComputeThreadBudget::processorCount();
    EXPECT_EQ(ComputeThreadBudget::currentClaimThreadCount(), 0);
    {
        const ComputeThreadBudget::Claim outer(3);
        EXPECT_EQ(ComputeThreadBudget::currentClaimThreadCount(), std::min(3, processors));
        {
            const ComputeThreadBudget::Claim inner(1);
            EXPECT_EQ(ComputeThreadBudget::currentClaimThreadCount(), 1);
        }
        EXPECT_EQ(ComputeThreadBudget::currentClaimThreadCount(), std::min(3, processors));
        int seenElsewhere = -1;
        std::thread other([&] { seenElsewhere = ComputeThreadBudget::currentClaimThreadCount(); });
        other.join();
        EXPECT_EQ(seenElsewhere, 0);
    }
    EXPECT_EQ(ComputeThreadBudget::currentClaimThreadCount(), 0);
}
