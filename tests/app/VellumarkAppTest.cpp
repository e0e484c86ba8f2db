#include "app/VellumarkApp.h"
#include "library/AppPaths.h"
#include "library/NotificationCenter.h"
#include "platform/reporting/ErrorReporter.h"
#include "platform/settings/UserDefaults.h"

#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace vellumark;
using namespace std::chrono_literals;
using vellumark::test::HttpRequest;
using vellumark::test::HttpResponse;
using vellumark::test::TestHttpServer;

TEST(VellumarkApp, StartsTheUpdaterLateAndResolvesStorageInTheBackground)
{
    // When the feed is first asked for, in ms since the application was made.
    QElapsedTimer sinceStart;
    std::atomic<qint64> feedAskedAtMilliseconds{-1};
    TestHttpServer server;
    server.route("GET", "/feed.json", [&](const HttpRequest&) {
        qint64 unset = -1;
        feedAskedAtMilliseconds.compare_exchange_strong(unset, sinceStart.elapsed());
        return HttpResponse::json(R"({"version":"1.0.0","url":"https://example.org/get"})");
    });
    int resolvedNotifications = 0;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &NotificationCenter::shared(),
                     [&](const QString& name) {
                         if (name == QLatin1String(AppPaths::cloudContainerResolvedNotification))
                             ++resolvedNotifications;
                     });

    VellumarkApp::Options options;
    options.updaterStartDelay = 800ms;
    options.updateFeedAddress = server.url("/feed.json");
    testing::internal::CaptureStdout();
    sinceStart.start();
    VellumarkApp app(QVersionNumber(1, 0, 0), options);
    QSignalSpy checked(&app.updaterController(), &UpdaterController::updateCheckFinished);

    EXPECT_FALSE(app.updaterController().isStarted());
    app.cloudResolution().waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolvedNotifications > 0; }, 15000));
    EXPECT_TRUE(AppPaths::isCloudResolutionComplete());

    EXPECT_TRUE(checked.count() > 0 || checked.wait(15000));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(app.updaterController().isStarted());
    EXPECT_EQ(server.requestCount("/feed.json"), 1);
    // The check waited for its delay, whenever the storage was resolved (a
    // timer may fire a little early).
    EXPECT_GE(feedAskedAtMilliseconds.load(), 750);
    EXPECT_EQ(resolvedNotifications, 1);
    EXPECT_NE(output.find("[AppPaths] ubiquityIdentityToken nil — iCloud not available. Using local storage."),
              std::string::npos);
}

TEST(VellumarkApp, StartsErrorReportingOnlyWithConsent)
{
    const struct {
        const char* name;
        std::optional<bool> storedConsent;
        bool started;
    } cases[] = {
        {"nothing stored: the default is on", std::nullopt, true},
        {"stored on", true, true},
        {"stored off", false, false},
    };
    for (const auto& item : cases) {
        // Each case asks in a process of its own: the reporter starts at most once per process.
        if (!qEnvironmentVariableIsSet("VELLUMARK_STARTUP_CASE")) {
            QProcess child;
            QStringList arguments{QStringLiteral("--gtest_filter=VellumarkApp.StartsErrorReportingOnlyWithConsent")};
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VELLUMARK_STARTUP_CASE"), QString::fromLatin1(item.name));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), arguments);
            ASSERT_TRUE(child.waitForFinished(30000));
            EXPECT_EQ(child.exitCode(), 0) << item.name << "\n" << child.readAll().toStdString();
            continue;
        }
        if (qEnvironmentVariable("VELLUMARK_STARTUP_CASE") != QLatin1String(item.name))
            continue;
        if (item.storedConsent)
            UserDefaults::standard()->setValue(QStringLiteral("errorReportingEnabled"), *item.storedConsent);
        VellumarkApp::Options options;
        options.updaterStartDelay = std::chrono::hours(1);
        VellumarkApp app(QVersionNumber(1, 0, 0), options);
        app.cloudResolution().waitForFinished();
        EXPECT_EQ(ErrorReporter::isStarted(), item.started) << item.name;
    }
}
