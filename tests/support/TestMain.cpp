#include "CaseIsolation.h"
#include "LoopbackTrap.h"
#include "TestEnvironment.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QApplication>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    vellumark::test::TestEnvironment::isolate();
    // Before the application object, so that every child process inherits it.
    vellumark::test::LoopbackTrap::install();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Views jump to the end of their animations.
    qputenv("VELLUMARK_ANIMATIONS", "0");
    QApplication application(argc, argv);
    vellumark::test::LoopbackTrap::useAsApplicationProxy();
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new vellumark::test::CaseIsolation);
    const int result = RUN_ALL_TESTS();
    // The application waits for the pools' workers as it goes; one that a
    // failed case left waiting for good would hold the exit until the run's
    // time limit.
    const bool ended = vellumark::BackgroundWorkPool::shared().waitForDone(60000)
        && QThreadPool::globalInstance()->waitForDone(60000);
    if (!ended) {
        std::fprintf(stderr, "A worker of a shared thread pool was still busy a minute after the last case; "
                             "the program ends without waiting for it.\n");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(result == 0 ? 1 : result);
    }
    return result;
}
