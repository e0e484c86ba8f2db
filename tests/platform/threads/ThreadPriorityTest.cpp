// Background threads run nicer than the main thread, by one fixed step that
// does not add up when a pool's thread moves itself there before every task.

#include "platform/threads/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vellumark;

TEST(ThreadPriority, ABackgroundThreadRunsOneStepBelowTheMainThreadAndItsOwnThreadsFollow)
{
    const int mainNice = ThreadPriority::currentThreadNiceValue();
    const int expected = std::min(19, mainNice + ThreadPriority::backgroundNiceIncrement);
    int afterFirstMove = -100;
    int afterSecondMove = -100;
    int startedFromBackground = -100;
    std::thread background([&] {
        ASSERT_TRUE(ThreadPriority::moveCurrentThreadToBackground());
        afterFirstMove = ThreadPriority::currentThreadNiceValue();
        ASSERT_TRUE(ThreadPriority::moveCurrentThreadToBackground());
        afterSecondMove = ThreadPriority::currentThreadNiceValue();
        std::thread child([&] { startedFromBackground = ThreadPriority::currentThreadNiceValue(); });
        child.join();
    });
    background.join();
    EXPECT_EQ(afterFirstMove, expected);
    EXPECT_EQ(afterSecondMove, expected);
    EXPECT_EQ(startedFromBackground, expected);
    EXPECT_EQ(ThreadPriority::currentThreadNiceValue(), mainNice);
}
