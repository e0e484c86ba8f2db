/*
 * Exercises the update checker. evaluateFeed judges feed JSON against a given running version with
 * no network, while checkForUpdates and startUpdater fetch a feed from a local TestHttpServer.
 * Manual checks come back tagged as user-triggered and leave the updater unstarted, while the
 * first startUpdater call makes one automatic check that reports through updateCheckFinished. Each
 * finished check prints one stdout line, which the tests capture, and an environment variable can
 * redirect the feed address.
 */
#include "platform/updater/UpdaterController.h"

#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <qcorotask.h>

#include <gtest/gtest.h>

using namespace vellumark;
using vellumark::test::HttpResponse;
using vellumark::test::TestHttpServer;

namespace {

// Runs the asynchronous check to completion from plain test code. The coroutine lambda starts at
// once and writes into result, then the event loop is pumped in 10 ms turns for at most 500 turns,
// about 5 s. On timeout the failure is recorded and a default-constructed result is returned, so
// the caller's expectations fail instead of reading an empty optional.
UpdateCheckResult runCheck(UpdaterController& updater)
{
    std::optional<UpdateCheckResult> result;
    [](UpdaterController& controller, std::optional<UpdateCheckResult>& out) -> QCoro::Task<void> {
        out = co_await controller.checkForUpdates();
    }(updater, result);
    for (int turn = 0; turn < 500 && !result; ++turn)
        QTest::qWait(10);
    EXPECT_TRUE(result) << "the check did not finish";
    return result.value_or(UpdateCheckResult{});
}

} // namespace

TEST(UpdaterController, ReadsTheFeedAgainstTheRunningVersion)
{
    using Outcome = UpdateCheckResult::Outcome;
    const struct {
        const char* name;
        QByteArray feed;
        Outcome outcome;
    } cases[] = {
        {"newer", R"({"version":"1.2.0","url":"https://example.org/get"})", Outcome::updateAvailable},
        {"newer patch of a shorter number", R"({"version":"1.0.9.1","url":"https://example.org/get"})",
         Outcome::updateAvailable},
        {"same", R"({"version":"1.0.9","url":"https://example.org/get"})", Outcome::upToDate},
        {"older", R"({"version":"0.9.9","url":"https://example.org/get"})", Outcome::upToDate},
        {"numbers compare as numbers", R"({"version":"1.0.10","url":"https://example.org/get"})",
         Outcome::updateAvailable},
        {"no version", R"({"url":"https://example.org/get"})", Outcome::failed},
        {"version with junk", R"({"version":"2.0-beta","url":"https://example.org/get"})", Outcome::failed},
        {"page that is no web page", R"({"version":"2.0","url":"file:///etc/passwd"})", Outcome::failed},
        {"page missing", R"({"version":"2.0"})", Outcome::failed},
        {"not JSON", "<html>", Outcome::failed},
    };
    for (const auto& item : cases) {
        const UpdateCheckResult result = UpdaterController::evaluateFeed(item.feed, QVersionNumber(1, 0, 9));
        EXPECT_EQ(result.outcome, item.outcome) << item.name;
    }
}

TEST(UpdaterController, ChecksOnTheUsersBehalfBeforeAndAfterTheStart)
{
    TestHttpServer server;
    server.route("GET", "/feed.json",
                 HttpResponse::json(R"({"version":"1.3.0","url":"https://example.org/get","notes":"Faster."})"));
    UpdaterController updater(QVersionNumber(1, 0, 0), server.url("/feed.json"));
    EXPECT_FALSE(updater.isStarted());

    testing::internal::CaptureStdout();
    const UpdateCheckResult result = runCheck(updater);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Vellumark] Update available: 1.3.0 (https://example.org/get)\n");
    EXPECT_EQ(result.outcome, UpdateCheckResult::Outcome::updateAvailable);
    EXPECT_EQ(result.trigger, UpdateCheckResult::Trigger::user);
    EXPECT_EQ(result.latestVersion, QStringLiteral("1.3.0"));
    EXPECT_EQ(result.releaseNotes, QStringLiteral("Faster."));
    EXPECT_FALSE(updater.isStarted());
    ASSERT_EQ(server.requests().size(), 1u);
    // The user agent carries the version passed to the constructor, here 1.0.0.
    EXPECT_EQ(server.requests().front().headers.value("user-agent"), QByteArray("Vellumark/1.0.0"));

    // The start makes one automatic check, and a second start none.
    QSignalSpy finished(&updater, &UpdaterController::updateCheckFinished);
    testing::internal::CaptureStdout();
    updater.startUpdater();
    updater.startUpdater();
    EXPECT_TRUE(finished.wait(5000));
    // The extra 100 ms leaves room for a second, unwanted check to arrive before the count is
    // read. Two feed requests in all means the manual check plus one automatic one.
    QTest::qWait(100);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(updater.isStarted());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().value<UpdateCheckResult>().trigger, UpdateCheckResult::Trigger::automatic);
    EXPECT_EQ(server.requestCount("/feed.json"), 2);
}

TEST(UpdaterController, AFailingFeedIsAFailedCheck)
{
    TestHttpServer server;
    server.route("GET", "/broken", HttpResponse::text(500, "oops"));
    server.route("GET", "/garbage", HttpResponse::text(200, "not json"));
    // No route is registered for /missing, /broken answers 500, and /garbage answers 200 with a
    // non-JSON body. Each must end failed with a message and print a line that starts with the
    // failure prefix, which rfind at position 0 tests.
    for (const char* path : {"/broken", "/garbage", "/missing"}) {
        UpdaterController updater(QVersionNumber(1, 0, 0), server.url(QString::fromLatin1(path)));
        testing::internal::CaptureStdout();
        const UpdateCheckResult result = runCheck(updater);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.outcome, UpdateCheckResult::Outcome::failed) << path;
        EXPECT_FALSE(result.errorMessage.isEmpty()) << path;
        EXPECT_EQ(output.rfind("[Vellumark] Update check failed: ", 0), 0u) << output;
    }
}

TEST(UpdaterController, TheFeedAddressCanBeOverridden)
{
    // The override is only read back, never fetched. Once it is unset, the default address is an
    // https one.
    qputenv(UpdaterController::feedAddressEnvironmentVariable, "http://127.0.0.1:9/feed.json");
    EXPECT_EQ(UpdaterController::defaultFeedAddress(), QUrl("http://127.0.0.1:9/feed.json"));
    qunsetenv(UpdaterController::feedAddressEnvironmentVariable);
    EXPECT_EQ(UpdaterController::defaultFeedAddress().scheme(), QStringLiteral("https"));
}
