#include "CaseIsolation.h"
#include "LoopbackTrap.h"
#include "TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
