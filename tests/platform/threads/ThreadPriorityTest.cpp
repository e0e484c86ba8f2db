// Background threads run as normal threads at the main thread's nice value
// (a normal thread's share against other programs), also when a pool's
// thread moves itself there before every task; threads they start follow
// them.

#include "platform/threads/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using namespace vellumark;

TEST(ThreadPriority, ABackgroundThreadRunsAsANormalThreadAndItsOwnThreadsFollow)
{
    using Level = std::pair<int, ThreadPriority::SchedulingClass>;
    auto currentLevel = [] { return Level{ThreadPriority::currentThreadNiceValue(), ThreadPriority::currentThreadClass()}; };
    const Level main = currentLevel();
    const Level expected{main.first, ThreadPriority::SchedulingClass::Normal};
    Level afterFirstMove;
    Level afterSecondMove;
    Level startedFromBackground;
    std::thread background([&] {
        ASSERT_TRUE(ThreadPriority::moveCurrentThreadToBackground());
        afterFirstMove = currentLevel();
        ASSERT_TRUE(ThreadPriority::moveCurrentThreadToBackground());
        afterSecondMove = currentLevel();
        std::thread child([&] { startedFromBackground = currentLevel(); });
        child.join();
    });
    background.join();
    EXPECT_EQ(afterFirstMove, expected);
    EXPECT_EQ(afterSecondMove, expected);
    EXPECT_EQ(startedFromBackground, expected);
    EXPECT_EQ(currentLevel(), main);
}
