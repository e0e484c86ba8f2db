/*
 * Checks a guard in which the first claim on a socket path becomes primary and serves it, while
 * each later claim on that path hands over its arguments and returns secondary. Later launches run
 * on pool threads through launchAgain, and waitServing keeps this thread's events turning so the
 * running guard can answer them. A stale file at the path and bad messages are covered too.
 */
#include "app/SingleInstanceGuard.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Every guard in these tests uses this one path, so a later claim meets the server of the earlier
// one.
QString serverName()
{
    return QDir::homePath() + QStringLiteral("/instance.socket");
}

// A later launch runs in a process of its own; here it is another thread
// with a guard of its own, so the running one can serve it meanwhile.
QFuture<SingleInstanceGuard::Role> launchAgain(const QStringList& arguments)
{
    return QtConcurrent::run([arguments] {
        SingleInstanceGuard guard(serverName());
        return guard.claim(arguments);
    });
}

template<typename T>
T waitServing(QFuture<T> future)
{
    // Blocking on the result would stop this thread's events, and with them the running guard's
    // serving, so the later launch could not be answered.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

} // namespace

TEST(SingleInstanceGuard, ALaterLaunchHandsItsArgumentsToTheRunningOne)
{
    SingleInstanceGuard running(serverName());
    ASSERT_EQ(running.claim({}), SingleInstanceGuard::Role::primary);
    EXPECT_TRUE(running.isListening());
    QSignalSpy received(&running, &SingleInstanceGuard::argumentsReceived);

    // A percent-encoded URL and non-ASCII text check that the arguments arrive unchanged.
    const QStringList arguments{"vellumark://import?url=https%3A%2F%2Fexample.org%2Fv%3Fa%3D1", "ünïcode"};
    EXPECT_EQ(waitServing(launchAgain(arguments)), SingleInstanceGuard::Role::secondary);
    EXPECT_EQ(waitServing(launchAgain({})), SingleInstanceGuard::Role::secondary);
    // Arguments arrive as later signals, so the test waits for both of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() >= 2; }, 15000)) << received.count();
    ASSERT_EQ(received.count(), 2);
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList{});
}

TEST(SingleInstanceGuard, ASocketLeftByACrashedInstanceIsTakenOver)
{
    {
        QFile stale(serverName());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstanceGuard guard(serverName());
    // A plain file left at the socket path must not keep the new guard from becoming primary.
    EXPECT_EQ(guard.claim({}, std::chrono::milliseconds(500)), SingleInstanceGuard::Role::primary);
    EXPECT_TRUE(guard.isListening());
}

TEST(SingleInstanceGuard, MalformedAndOversizedMessagesAreDropped)
{
    SingleInstanceGuard running(serverName());
    ASSERT_EQ(running.claim({}), SingleInstanceGuard::Role::primary);
    QSignalSpy received(&running, &SingleInstanceGuard::argumentsReceived);

    // Not JSON, JSON whose arguments are numbers, and a message ten bytes over the maximum; none
    // may emit or stop the server.
    for (const QByteArray& message : {QByteArray("not json"), QByteArray(R"({"arguments":[1,2]})"),
                                      QByteArray(SingleInstanceGuard::maximumMessageBytes + 10, 'x')}) {
        auto sent = QtConcurrent::run([message] {
            QLocalSocket socket;
            socket.connectToServer(serverName());
            if (!socket.waitForConnected(2000))
                return false;
            socket.write(message);
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000)) {
            }
            socket.disconnectFromServer();
            return true;
        });
        EXPECT_TRUE(waitServing(sent));
    }
    QTest::qWait(300);
    EXPECT_EQ(received.count(), 0);
    EXPECT_TRUE(running.isListening());
}
