/*
 * Tests the update checks of URLDownloadService against a local HTTP server, with fake tools
 * placed in the sandbox system folder. For yt-dlp, the printed version is compared as text with
 * the latest release tag. For ffmpeg, the version the application says it installed is compared
 * with a build-info reply, while up-to-date statuses report the version ffmpeg printed. Each check
 * records the running version even on failure, but stores the time of the check only when it
 * succeeds. A second call during a check starts nothing, and a tool that hangs past
 * versionQueryTimeLimit fails the check.
 */
#include "import/URLDownloadService.h"
#include "platform/settings/UserDefaults.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;
using namespace std::chrono_literals;

namespace {

// Paths the service is expected to request under the configured base addresses.
const QByteArray releasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
const QByteArray buildInfoPath = "/ffmpeg/info/ffmpeg/release";

// Builds a build-info reply naming a version and a zip download address; for example,
// buildInfo("7.1") gives version 7.1 with the default address.
QByteArray buildInfo(const QByteArray& version, const QByteArray& address = "https://builds.example/ffmpeg.zip")
{
    return R"({"version":")" + version + R"(","download":{"zip":{"url":")" + address + R"("}}})";
}

class ToolUpdateCheckTest : public ::testing::Test
{
protected:
    // Points both the release and the build-info addresses at the shared test server; the FFmpeg
    // test overrides the latter in each case.
    DownloadServiceConfiguration configuration()
    {
        DownloadServiceConfiguration result = sandbox.configuration();
        result.releasesServiceAddress = QString::fromLatin1(server.baseAddress());
        result.ffmpegBuildInfoAddress = QString::fromLatin1(server.baseAddress());
        return result;
    }
    // Writes a fake executable of the given name into the system folder that prints the given
    // output, so the locator finds it there.
    FakeExecutable tool(const QString& name, const QByteArray& output)
    {
        FakeExecutable fake(sandbox.systemFolder(), name);
        fake.standardOutput(output).write();
        return fake;
    }

    ImportSandbox sandbox;
    TestHttpServer server;
};

} // namespace

TEST_F(ToolUpdateCheckTest, YtDlpIsComparedWithTheLatestReleaseTagAsPlainText)
{
    struct Case
    {
        const char* name;
        QByteArray printed;
        HttpResponse release;
        UpdateStatus expected;
        bool checkRecorded;
    };
    // Any tag that differs from the printed version offers an update, even one that sorts before
    // it, so no ordering is applied. A 403 body, or JSON without tag_name, gives checkFailed and
    // records no check time.
    const Case cases[] = {
        {"current", "2024.03.10\n", HttpResponse::json(R"({"tag_name":"2024.03.10"})"),
         UpdateStatus::upToDate(QStringLiteral("2024.03.10")), true},
        {"older", "2023.03.04\n", HttpResponse::json(R"({"tag_name":"2024.03.10"})"),
         UpdateStatus::available(QStringLiteral("2023.03.04"), QStringLiteral("2024.03.10")), true},
        {"newer than the tag", "2025.01.01", HttpResponse::json(R"({"tag_name":"2024.03.10"})"),
         UpdateStatus::available(QStringLiteral("2025.01.01"), QStringLiteral("2024.03.10")), true},
        {"rate limited", "2023.03.04\n", HttpResponse::text(403, "API rate limit exceeded"),
         UpdateStatus::checkFailed(), false},
        {"unexpected reply", "2023.03.04\n", HttpResponse::json(R"({"message":"Not Found"})"),
         UpdateStatus::checkFailed(), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Defaults are cleared on each pass so that the check time persisted by one case cannot
        // satisfy the next.
        UserDefaults::standard()->clear();
        server.route("GET", releasePath, item.release);
        tool(QStringLiteral("yt-dlp"), item.printed);
        // A fresh service is built per case, after the route and fake are in place, so no state
        // carries over.
        URLDownloadService service(configuration());
        QSignalSpy checking(&service, &URLDownloadService::isCheckingForUpdatesChanged);
        finish(service.checkForUpdates());
        EXPECT_EQ(service.updateStatus(), item.expected);
        EXPECT_FALSE(service.isCheckingForUpdates());
        // The checking flag changes twice: on when the check starts and off when it ends.
        EXPECT_EQ(checking.count(), 2);
        // Trimming drops the newline that some cases print; "2025.01.01" has none, so the recorded
        // version is the output without surrounding whitespace.
        EXPECT_EQ(service.lastKnownVersion(), QString::fromUtf8(item.printed).trimmed())
            << "the running version is recorded even when the service fails";
        EXPECT_EQ(service.lastUpdateCheck().isValid(), item.checkRecorded);
        // The check time is also persisted under ytDlpLastUpdateCheck, again only when the check
        // succeeds.
        EXPECT_EQ(UserDefaults::standard()->contains(QStringLiteral("ytDlpLastUpdateCheck")), item.checkRecorded);
    }
    // Only the last request is inspected, since every case sends the same user agent.
    EXPECT_EQ(server.requests().back().headers.value("user-agent"), QByteArray("Vellumark/1.0"));
}

TEST_F(ToolUpdateCheckTest, OneCheckAtATimeAndAHungToolIsStopped)
{
    server.route("GET", releasePath, HttpResponse::json(R"({"tag_name":"2024.03.10"})"));
    FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    fake.standardOutput("2024.03.10").sleepSeconds(0.3).write();
    URLDownloadService service(configuration());
    // The first check is held unfinished while the fake sleeps 0.3 seconds, so the second call
    // finds a check already running.
    auto first = service.checkForUpdates();
    finish(service.checkForUpdates());
    EXPECT_EQ(service.updateStatus(), UpdateStatus::checking()) << "the second call returned at once";
    finish(std::move(first));
    EXPECT_EQ(service.updateStatus(), UpdateStatus::upToDate(QStringLiteral("2024.03.10")));
    // A single version query in all shows that the second call started nothing.
    EXPECT_EQ(fake.calls().size(), 1);

    DownloadServiceConfiguration impatient = configuration();
    // With a 300 ms limit and a tool sleeping 30 seconds, the query is stopped, so the check must
    // end well within five seconds.
    impatient.versionQueryTimeLimit = 300ms;
    fake.sleepSeconds(30).write();
    URLDownloadService hung(impatient);
    QElapsedTimer timer;
    timer.start();
    finish(hung.checkForUpdates());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(hung.updateStatus(), UpdateStatus::checkFailed());
    // The one release request came from the first service; the hung check fails before contacting
    // the release service.
    EXPECT_EQ(server.requestCount(releasePath), 1);
}

TEST_F(ToolUpdateCheckTest, FFmpegIsComparedByTheVersionTheApplicationInstalled)
{
    struct Case
    {
        const char* name;
        std::optional<QString> installed;
        HttpResponse info;
        UpdateStatus expected;
        int requests;
    };
    // A nullopt install means ffmpeg came from the system: no build info is fetched and the status
    // is up to date with the printed version. Otherwise the installed version is compared with the
    // reply's version, and an unusable archive address or a 500 reply fails the check.
    const Case cases[] = {
        {"installed by the system", std::nullopt, HttpResponse::json(buildInfo("7.1")),
         UpdateStatus::upToDate(QStringLiteral("6.1")), 0},
        {"current", QStringLiteral("7.0"), HttpResponse::json(buildInfo("7.0")),
         UpdateStatus::upToDate(QStringLiteral("6.1")), 1},
        {"older", QStringLiteral("7.0"), HttpResponse::json(buildInfo("7.1")),
         UpdateStatus::available(QStringLiteral("7.0"), QStringLiteral("7.1")), 1},
        {"bad archive address", QStringLiteral("7.0"), HttpResponse::json(buildInfo("7.1", "::not an address")),
         UpdateStatus::checkFailed(), 1},
        {"server error", QStringLiteral("7.0"), HttpResponse::text(500, QByteArray(2000, 'x'), "text/html"),
         UpdateStatus::checkFailed(), 1},
    };
    // One fake ffmpeg printing 6.1 serves every case, so ffmpegLastKnownVersion and each
    // up-to-date status show 6.1 whatever version is installed.
    tool(QStringLiteral("ffmpeg"), "ffmpeg version 6.1 Copyright (c) 2000-2023 the FFmpeg developers\n");
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        UserDefaults::standard()->clear();
        // A new server per case keeps request counts from one case out of the next.
        TestHttpServer infoServer;
        infoServer.route("GET", buildInfoPath, item.info);
        DownloadServiceConfiguration settings = configuration();
        settings.ffmpegBuildInfoAddress = QString::fromLatin1(infoServer.baseAddress());
        URLDownloadService service(settings);
        service.setFFmpegInstalledVersion(item.installed);
        QStringList log;
        QObject::connect(&service, &URLDownloadService::diagnosticLine, [&](const QString& line) { log.append(line); });
        finish(service.checkFFmpegUpdates());
        EXPECT_EQ(service.ffmpegUpdateStatus(), item.expected);
        EXPECT_EQ(infoServer.requestCount(buildInfoPath), item.requests);
        EXPECT_EQ(service.ffmpegLastKnownVersion(), QStringLiteral("6.1"));
        // A check time is recorded for every outcome except checkFailed, including the
        // system-installed case that sends no request.
        EXPECT_EQ(service.ffmpegLastUpdateCheck().isValid(), item.expected != UpdateStatus::checkFailed());
        if (item.requests > 0) {
            EXPECT_EQ(infoServer.requests().back().headers.value("accept"), QByteArray("application/json"));
        }
        if (item.info.status == 500) {
            // The 2000-byte error body is cut to its first 400 characters in the diagnostic line.
            EXPECT_TRUE(log.contains(QStringLiteral("[ffmpeg] unexpected response: ") + QString(400, QLatin1Char('x'))));
        }
    }
}

TEST_F(ToolUpdateCheckTest, WithoutFFmpegOrBuildServiceTheCheckSaysSo)
{
    // No fake ffmpeg exists yet, so there is nothing to compare and the status stays unknown
    // rather than failed.
    URLDownloadService service(configuration());
    finish(service.checkFFmpegUpdates());
    EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::unknown());
    EXPECT_FALSE(service.isCheckingFFmpegUpdates());

    tool(QStringLiteral("ffmpeg"), "ffmpeg version 7.0 x");
    DownloadServiceConfiguration noService = configuration();
    // Clearing the build-info address leaves an application-installed ffmpeg with nowhere to
    // check, which fails the check without any request.
    noService.ffmpegBuildInfoAddress.clear();
    URLDownloadService linux(noService);
    linux.setFFmpegInstalledVersion(QStringLiteral("7.0"));
    finish(linux.checkFFmpegUpdates());
    EXPECT_EQ(linux.ffmpegUpdateStatus(), UpdateStatus::checkFailed());
    EXPECT_EQ(server.requestCount(buildInfoPath), 0);
}
