#include "import/URLDownloadService.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestPrinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

using namespace vellumark;
using namespace vellumark::test;
using namespace std::chrono_literals;

namespace {

const QString address = QStringLiteral("https://videos.example/watch?v=abc");

// Shell lines for a fake yt-dlp: $report is the file named after
// "--print-to-file after_move:filepath", $idreport the one after
// "after_move:id", $downloads the downloads folder.
QByteArray fakePrologue(const ImportSandbox& sandbox)
{
    return "report=''; idreport=''; previous=''\n"
           "for argument in \"$@\"; do\n"
           "  if [ \"$previous\" = 'after_move:filepath' ]; then report=\"$argument\"; fi\n"
           "  if [ \"$previous\" = 'after_move:id' ]; then idreport=\"$argument\"; fi\n"
           "  previous=\"$argument\"\n"
           "done\n"
           "downloads='" + sandbox.downloadsFolder().toUtf8() + "'\n";
}

QByteArray reportFile(const QByteArray& pathExpression)
{
    return "printf 'video' > " + pathExpression + "\nprintf '%s\\n' " + pathExpression + " > \"$report\"\n";
}

class DownloadRunTest : public ::testing::Test
{
protected:
    FakeExecutable fakeYtDlp(const QByteArray& script)
    {
        FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
        fake.script(fakePrologue(sandbox) + script).write();
        return fake;
    }

    ImportSandbox sandbox;
};

} // namespace

TEST_F(DownloadRunTest, RefusesBadAddressesAndMissingToolsWithoutTouchingTheState)
{
    URLDownloadService service(sandbox.configuration());
    service.setStatusText(QStringLiteral("untouched"));
    auto missing = finish(service.download(QStringLiteral("ftp://x"), URLDownloadService::RefreshMode::keepExisting,
                                           std::nullopt));
    EXPECT_EQ(missing.error().kind(), DownloadError::Kind::notInstalled) << "the tool is looked for first";

    FakeExecutable fake = fakeYtDlp("");
    for (const char* bad : {"ftp://videos.example/a.mp4", "videos.example/a.mp4", "--exec=rm -rf ~", "http:///a.mp4",
                            "https://videos.example/a b.mp4", "file:///etc/passwd", ""}) {
        auto outcome = finish(service.download(QString::fromUtf8(bad), URLDownloadService::RefreshMode::keepExisting,
                                               std::nullopt));
        ASSERT_FALSE(outcome.succeeded()) << bad;
        EXPECT_EQ(outcome.error().kind(), DownloadError::Kind::invalidURL) << bad;
    }
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(service.phase(), DownloadPhase::idle);
    EXPECT_EQ(service.statusText(), QStringLiteral("untouched"));
}

TEST_F(DownloadRunTest, SystemFailuresBeforeAndAtTheLaunchAreReported)
{
    FakeExecutable fake = fakeYtDlp("");
    writeFile(sandbox.downloadsFolder(), "a file where the folder belongs");
    URLDownloadService service(sandbox.configuration());
    auto noFolder = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(noFolder.succeeded());
    EXPECT_EQ(noFolder.error().kind(), DownloadError::Kind::systemError);
    EXPECT_EQ(service.phase(), DownloadPhase::idle);
    EXPECT_TRUE(fake.calls().isEmpty());

    QFile::remove(sandbox.downloadsFolder());
    writeFile(fake.path(), "not a program", 0644); // found in a system folder, which is never altered
    auto noLaunch = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(noLaunch.succeeded());
    EXPECT_EQ(noLaunch.error().kind(), DownloadError::Kind::systemError);
    EXPECT_EQ(service.phase(), DownloadPhase::failed);
    EXPECT_EQ(service.errorMessage(), noLaunch.error().errorDescription());
    EXPECT_FALSE(service.hasRunningProcess());
}

TEST_F(DownloadRunTest, CommandLinesKeepTheAddressOutOfTheOptions)
{
    FakeExecutable fake = fakeYtDlp("exit 1");
    const QString outputTemplate = sandbox.downloadsFolder() + QStringLiteral("/%(title).180B [%(id)s].%(ext)s");
    URLDownloadService service(sandbox.configuration());

    FakeExecutable ffmpeg(sandbox.systemFolder(), QStringLiteral("ffmpeg"));
    ffmpeg.write();
    finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    QStringList arguments = fake.lastArguments();
    ASSERT_EQ(arguments.size(), 23);
    const QString reportPath = arguments.at(17);
    const QString idReportPath = arguments.at(20);
    EXPECT_NE(reportPath, idReportPath);
    EXPECT_EQ(arguments,
              (QStringList{QStringLiteral("--output"), outputTemplate, QStringLiteral("--newline"),
                           QStringLiteral("--no-warnings"), QStringLiteral("--socket-timeout"), QStringLiteral("30"),
                           QStringLiteral("--retries"), QStringLiteral("3"), QStringLiteral("--no-playlist"),
                           QStringLiteral("--ffmpeg-location"), ffmpeg.path(), QStringLiteral("--format"),
                           QStringLiteral("bestvideo[height<=1080][vcodec^=avc]+bestaudio[ext=m4a]/"
                                          "bestvideo[height<=1080][vcodec^=avc]+bestaudio/"
                                          "bestvideo[height<=1080]+bestaudio[ext=m4a]/"
                                          "bestvideo[height<=1080]+bestaudio/bestvideo+bestaudio/best"),
                           QStringLiteral("--merge-output-format"), QStringLiteral("mp4"),
                           QStringLiteral("--print-to-file"), QStringLiteral("after_move:filepath"), reportPath,
                           QStringLiteral("--print-to-file"), QStringLiteral("after_move:id"), idReportPath,
                           QStringLiteral("--"), address}));

    QFile::remove(ffmpeg.path());
    finish(service.download(address, URLDownloadService::RefreshMode::forceRefresh, QStringLiteral("firefox")));
    arguments = fake.lastArguments();
    ASSERT_EQ(arguments.size(), 22);
    EXPECT_EQ(arguments.mid(8, 6),
              (QStringList{QStringLiteral("--no-playlist"), QStringLiteral("--force-overwrites"),
                           QStringLiteral("--cookies-from-browser"), QStringLiteral("firefox"),
                           QStringLiteral("--format"), QStringLiteral("best[ext=mp4]/best[ext=webm]/best")}));
    EXPECT_EQ(arguments.mid(20), (QStringList{QStringLiteral("--"), address}));

    auto unknownBrowser = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting,
                                                  QStringLiteral("firefox:/home/someone/profile")));
    EXPECT_FALSE(unknownBrowser.succeeded());
    EXPECT_EQ(fake.calls().size(), 2);
}

TEST_F(DownloadRunTest, ASuccessfulRunFollowsTheStreamsAndReturnsTheReportedFile)
{
    fakeYtDlp("echo '[youtube] abc: Downloading webpage'\n"
              "echo \"[download] Destination: $downloads/Lecture 3 - Entropy [abc].f137.mp4\"\n"
              "echo '[download]  45.3% of 120.50MiB at    2.31MiB/s ETA 00:41'\n"
              "echo '[download] 100% of 120.50MiB in 00:00:52 at 2.31MiB/s'\n"
              "echo \"[download] Destination: $downloads/Lecture 3 - Entropy [abc].f140.m4a\"\n"
              "echo '[download]  50.0% of 3.00MiB at 1.00MiB/s ETA 00:01'\n"
              "echo \"[Merger] Merging formats into \\\"$downloads/Lecture 3 - Entropy [abc].mp4\\\"\"\n"
              + reportFile("\"$downloads/Lecture 3 - Entropy [abc].mp4\"") + "printf 'abc\\n' > \"$idreport\"\n");
    URLDownloadService service(sandbox.configuration());
    QSignalSpy phases(&service, &URLDownloadService::phaseChanged);
    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));

    ASSERT_TRUE(outcome.succeeded()) << outcome.error().errorDescription().toStdString();
    const QString expectedPath = sandbox.downloadsFolder() + QStringLiteral("/Lecture 3 - Entropy [abc].mp4");
    EXPECT_EQ(outcome.value().filePath, expectedPath);
    EXPECT_EQ(outcome.value().title, QStringLiteral("Lecture 3 - Entropy"));
    EXPECT_EQ(service.phase(), DownloadPhase::complete);
    EXPECT_EQ(service.progress(), 1.0);
    EXPECT_EQ(service.statusText(), QStringLiteral("Download complete."));
    EXPECT_EQ(service.currentDownloadPath(), expectedPath);
    EXPECT_EQ(service.downloadStreamIndex(), 2);
    EXPECT_FALSE(service.hasRunningProcess());
    EXPECT_EQ(phases.count(), 2); // downloading, complete
}

TEST(DownloadTitleTest, TheTitleIsTheFileNameWithoutTheIdTheNamingAdded)
{
    struct Case
    {
        const char* fileName;
        const char* videoID;
        const char* title;
    };
    const Case cases[] = {
        {"Lecture 1 [dQw4w9WgXcQ].mp4", "dQw4w9WgXcQ", "Lecture 1"},
        {"Lecture 1 [HD] [dQw4w9WgXcQ].mp4", "dQw4w9WgXcQ", "Lecture 1 [HD]"},
        {"Thermodynamics 2.1 [824188].webm", "824188", "Thermodynamics 2.1"},
        {"Lecture 3 [Lecture 3].mp4", "Lecture 3", "Lecture 3"},
        // yt-dlp writes "/" and ":" of an id as look-alikes in the name.
        {"Talk [a\u29F8b\uFF1Ac].mp4", "a/b:c", "Talk"},
        // Named before the id was part of the name.
        {"Lecture 3 - Entropy.mp4", "abc", "Lecture 3 - Entropy"},
        {"Lecture 3 - Entropy [abc].mp4", "", "Lecture 3 - Entropy [abc]"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.fileName);
        EXPECT_EQ(URLDownloadService::titleOfDownload(QString::fromUtf8(row.fileName), QString::fromUtf8(row.videoID)),
                  QString::fromUtf8(row.title));
    }
}

TEST_F(DownloadRunTest, FailuresAreClassifiedAndExplained)
{
    struct Case
    {
        const char* name;
        QByteArray script;
        DownloadError::Kind kind;
        QString errorMessage;
    };
    const Case cases[] = {
        {"sign-in wall", "echo 'ERROR: [youtube] abc: Sign in to confirm you are not a bot' >&2; exit 1",
         DownloadError::Kind::loginRequired, QStringLiteral("ERROR: [youtube] abc: Sign in to confirm you are not a bot")},
        {"plain failure", "echo 'ERROR: Unable to download webpage: HTTP Error 404: Not Found' >&2; exit 1",
         DownloadError::Kind::processFailed, QStringLiteral("ERROR: Unable to download webpage: HTTP Error 404: Not Found")},
        {"wrapper lines only", "echo '[PYI-4242:ERROR] Failed to load Python' >&2; exit 1",
         DownloadError::Kind::processFailed, QStringLiteral("Download failed.")},
        {"success without a file", "exit 0", DownloadError::Kind::processFailed,
         QStringLiteral("yt-dlp finished without reporting a downloaded file.")},
        {"a file outside the downloads folder", reportFile("\"$downloads/../escaped.mp4\""),
         DownloadError::Kind::processFailed, QString()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fakeYtDlp(item.script);
        URLDownloadService service(sandbox.configuration());
        service.setErrorMessage(QStringLiteral("left over from an earlier run"));
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
        ASSERT_FALSE(outcome.succeeded());
        EXPECT_EQ(outcome.error().kind(), item.kind);
        EXPECT_EQ(service.phase(), DownloadPhase::failed);
        if (!item.errorMessage.isEmpty()) {
            EXPECT_EQ(service.errorMessage(), item.errorMessage);
        } else {
            EXPECT_TRUE(service.errorMessage().contains(QStringLiteral("outside the downloads folder")));
        }
    }
}

TEST_F(DownloadRunTest, TheWatchdogStopsASilentRunButNotOneThatProgresses)
{
    DownloadServiceConfiguration configuration = sandbox.configuration();
    configuration.watchdogDelay = 300ms;
    fakeYtDlp("sleep 30");
    {
        URLDownloadService service(configuration);
        QElapsedTimer timer;
        timer.start();
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
        EXPECT_LT(timer.elapsed(), 5000);
        ASSERT_FALSE(outcome.succeeded());
        EXPECT_EQ(outcome.error().kind(), DownloadError::Kind::processFailed);
        EXPECT_TRUE(outcome.error().errorDescription().startsWith(QStringLiteral("No response after 90 seconds.")));
        EXPECT_EQ(service.errorMessage(), outcome.error().errorDescription());
    }
    fakeYtDlp("echo '[download]  12.0% of 1.00MiB at 1.00KiB/s ETA 10:00'\nsleep 1\n"
              + reportFile("\"$downloads/slow.mp4\""));
    URLDownloadService service(configuration);
    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    EXPECT_TRUE(outcome.succeeded());
}

TEST_F(DownloadRunTest, CancellingStopsTheDownloaderAndEverythingItStarted)
{
    const QString childFile = sandbox.root() + QStringLiteral("/child.pid");
    fakeYtDlp("sleep 30 &\necho $! > '" + childFile.toUtf8() + "'\necho '[download]  1.0% of 1MiB'\nwait\n");
    URLDownloadService service(sandbox.configuration());

    for (bool throughStopToken : {true, false}) {
        SCOPED_TRACE(throughStopToken ? "stop token" : "cancel()");
        std::stop_source stopSource;
        DownloadPhase phaseRightAfterCancel = DownloadPhase::downloading;
        QTimer::singleShot(400ms, &service, [&] {
            if (throughStopToken) {
                stopSource.request_stop();
            } else {
                service.cancel();
                phaseRightAfterCancel = service.phase();
            }
        });
        QElapsedTimer timer;
        timer.start();
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt,
                                               stopSource.get_token()));
        EXPECT_LT(timer.elapsed(), 5000);
        ASSERT_FALSE(outcome.succeeded());
        EXPECT_EQ(service.phase(), DownloadPhase::failed);
        if (!throughStopToken) {
            EXPECT_EQ(phaseRightAfterCancel, DownloadPhase::idle);
        }
        const qint64 child = readFile(childFile).trimmed().toLongLong();
        ASSERT_GT(child, 0);
        EXPECT_TRUE(processIsGone(child)) << "the downloader's child survived the cancel";
    }
}

TEST_F(DownloadRunTest, OneDownloadAtATime)
{
    fakeYtDlp("sleep 0.5\n" + reportFile("\"$downloads/first.mp4\""));
    URLDownloadService service(sandbox.configuration());
    auto first = service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt);
    auto second = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(second.succeeded());
    EXPECT_EQ(second.error().kind(), DownloadError::Kind::alreadyRunning);
    EXPECT_EQ(service.phase(), DownloadPhase::downloading);
    EXPECT_TRUE(finish(std::move(first)).succeeded());
}

TEST_F(DownloadRunTest, UploaderQueryAsksForTheChannelAndNeverFails)
{
    URLDownloadService service(sandbox.configuration());
    EXPECT_EQ(finish(service.fetchUploaderName(address)), std::nullopt) << "no yt-dlp";

    FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    fake.standardOutput("MIT OpenCourseWare\n").exitCode(1).write();
    EXPECT_EQ(finish(service.fetchUploaderName(address)), QStringLiteral("MIT OpenCourseWare"));
    EXPECT_EQ(fake.lastArguments(),
              (QStringList{QStringLiteral("--skip-download"), QStringLiteral("--print"),
                           QStringLiteral("%(channel,uploader)s"), QStringLiteral("--no-playlist"),
                           QStringLiteral("--"), address}));
    EXPECT_EQ(finish(service.fetchUploaderName(QStringLiteral("--version"))), std::nullopt);
    EXPECT_EQ(fake.calls().size(), 1);
}
