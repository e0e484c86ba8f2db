/*
 * Runs URLDownloadService end to end against a fake yt-dlp: a shell script written into the
 * sandbox's system folder, so command lines, state changes, error kinds and process handling are
 * checked without a network. fakeYtDlp puts a prologue in front of each script that picks out the
 * report files named in the arguments, and reportFile makes the script create a file and report
 * its path the way "--print-to-file" does. Each run's outcome is read through finish. The static
 * naming helpers (reportedTitle, titleOfDownload, addressVideoID, addressKey, nameArguments) are
 * tested directly, without a run.
 */
#include "import/URLDownloadService.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestPrinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

using namespace vellumark;
using namespace vellumark::test;
using namespace std::chrono_literals;

namespace {

// The single address used by the runs. Its "watch?v=abc" tail reappears, regex-escaped, in the
// expected name arguments.
const QString address = QStringLiteral("https://videos.example/watch?v=abc");

// Shell lines for a fake yt-dlp: $report is the file named after
// "--print-to-file after_move:filepath", $titlereport the one after
// "after_move:%(title)j", $downloads the downloads folder.
QByteArray fakePrologue(const ImportSandbox& sandbox)
{
    // The loop remembers the previous argument so it can catch the one that follows each print
    // option. The downloads path is pasted inside single quotes.
    return "report=''; titlereport=''; previous=''\n"
           "for argument in \"$@\"; do\n"
           "  if [ \"$previous\" = 'after_move:filepath' ]; then report=\"$argument\"; fi\n"
           "  if [ \"$previous\" = 'after_move:%(title)j' ]; then titlereport=\"$argument\"; fi\n"
           "  previous=\"$argument\"\n"
           "done\n"
           "downloads='" + sandbox.downloadsFolder().toUtf8() + "'\n";
}

QByteArray reportFile(const QByteArray& pathExpression)
{
    // Writes "video" into the file named by the shell expression, then writes that path and a
    // newline into $report. The expression is pasted unquoted, so callers pass it already in
    // double quotes, since the names contain spaces.
    return "printf 'video' > " + pathExpression + "\nprintf '%s\\n' " + pathExpression + " > \"$report\"\n";
}

class DownloadRunTest : public ::testing::Test
{
protected:
    // Writes an executable named yt-dlp whose body is the prologue plus the given script. Later
    // calls write to the same path, which is how one test switches scripts between cases.
    FakeExecutable fakeYtDlp(const QByteArray& script)
    {
        FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
        fake.script(fakePrologue(sandbox) + script).write();
        return fake;
    }

    // A fresh sandbox for each test, holding the system folder, the downloads folder and the
    // configuration.
    ImportSandbox sandbox;
};

} // namespace

TEST_F(DownloadRunTest, RefusesBadAddressesAndMissingToolsWithoutTouchingTheState)
{
    // No yt-dlp has been written yet, so even an ftp address fails as notInstalled rather than
    // invalidURL.
    URLDownloadService service(sandbox.configuration());
    service.setStatusText(QStringLiteral("untouched"));
    auto missing = finish(service.download(QStringLiteral("ftp://x"), URLDownloadService::RefreshMode::keepExisting,
                                           std::nullopt));
    EXPECT_EQ(missing.error().kind(), DownloadError::Kind::notInstalled) << "the tool is looked for first";

    FakeExecutable fake = fakeYtDlp("");
    // Each is refused as invalidURL: another scheme, no scheme, an option-like string, an empty
    // host, a space, a file address, and an empty string.
    for (const char* bad : {"ftp://videos.example/a.mp4", "videos.example/a.mp4", "--exec=rm -rf ~", "http:///a.mp4",
                            "https://videos.example/a b.mp4", "file:///etc/passwd", ""}) {
        auto outcome = finish(service.download(QString::fromUtf8(bad), URLDownloadService::RefreshMode::keepExisting,
                                               std::nullopt));
        ASSERT_FALSE(outcome.succeeded()) << bad;
        EXPECT_EQ(outcome.error().kind(), DownloadError::Kind::invalidURL) << bad;
    }
    // None of these runs reached the tool, and phase and status stayed as they were.
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(service.phase(), DownloadPhase::idle);
    EXPECT_EQ(service.statusText(), QStringLiteral("untouched"));
}

TEST_F(DownloadRunTest, SystemFailuresBeforeAndAtTheLaunchAreReported)
{
    FakeExecutable fake = fakeYtDlp("");
    // A regular file where the downloads folder should be makes the run fail before launch:
    // systemError, the phase stays idle, and the tool is never called.
    writeFile(sandbox.downloadsFolder(), "a file where the folder belongs");
    URLDownloadService service(sandbox.configuration());
    auto noFolder = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(noFolder.succeeded());
    EXPECT_EQ(noFolder.error().kind(), DownloadError::Kind::systemError);
    EXPECT_EQ(service.phase(), DownloadPhase::idle);
    EXPECT_TRUE(fake.calls().isEmpty());

    QFile::remove(sandbox.downloadsFolder());
    writeFile(fake.path(), "not a program", 0644); // found in a system folder, which is never altered
    // With the folder gone and the fake replaced by a non-executable file, the tool is still found
    // but cannot start. This gives systemError again, but the phase now becomes failed, the error
    // message carries the description, and no process is left.
    auto noLaunch = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(noLaunch.succeeded());
    EXPECT_EQ(noLaunch.error().kind(), DownloadError::Kind::systemError);
    EXPECT_EQ(service.phase(), DownloadPhase::failed);
    EXPECT_EQ(service.errorMessage(), noLaunch.error().errorDescription());
    EXPECT_FALSE(service.hasRunningProcess());
}

TEST_F(DownloadRunTest, CommandLinesKeepTheAddressOutOfTheOptions)
{
    // The script exits 1 at once, so each run fails quickly but its arguments are still recorded.
    FakeExecutable fake = fakeYtDlp("exit 1");
    // The B fields limit the title to 132 bytes, the key to 52 and the optional entry to 12,
    // keeping file names short.
    const QString outputTemplate =
        sandbox.downloadsFolder()
        + QStringLiteral("/%(vellumark_title).132B [%(vellumark_key).52B%(vellumark_entry|).12B].%(ext)s");
    URLDownloadService service(sandbox.configuration());
    // The names' fields: the title and id as yt-dlp writes them in file
    // names; where yt-dlp makes the id from the address ("watch?v=abc"), the
    // address's hash and the video's number on the page.
    const QStringList nameArguments{
        QStringLiteral("--parse-metadata"), QStringLiteral("%(title)S:(?s)(?P<vellumark_title>.+)"),
        QStringLiteral("--parse-metadata"), QStringLiteral("%(id)S:(?s)(?P<vellumark_key>.+)"),
        QStringLiteral("--parse-metadata"),
        URLDownloadService::addressKey(address)
            + QStringLiteral(" %(extractor_key)s %(id)s:^(?P<vellumark_key>[0-9a-f]+) (?:Generic|HTML5MediaEmbed) "
                             "watch\\?v=abc(?P<vellumark_entry>-[0-9]+)?\\Z"),
        // Where yt-dlp landed on another address than the one given (a
        // redirect), the given address's hash as well.
        QStringLiteral("--parse-metadata"),
        URLDownloadService::addressKey(address)
            + QStringLiteral(" %(extractor_key)s %(original_url)s %(webpage_url)s %(id)s:(?s)^(?P<vellumark_key>[0-9a-f]+) "
                             "(?:Generic|HTML5MediaEmbed) (\\S+) (?!\\2 ).*?(?P<vellumark_entry>-[0-9]+)?\\Z")};

    // An ffmpeg in the system folder makes the service pass its location and ask for separate
    // video and audio streams merged into mp4.
    FakeExecutable ffmpeg(sandbox.systemFolder(), QStringLiteral("ffmpeg"));
    ffmpeg.write();
    finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    QStringList arguments = fake.lastArguments();
    // The count is 9 fixed options + 8 name arguments + 2 for the ffmpeg location + 2 for the
    // format + 2 for the merge format + 6 for the print options + 2 for "--" and the address = 31.
    ASSERT_EQ(arguments.size(), 31);
    // The two report paths are made for each run, so they are read from their places in the
    // arguments rather than predicted.
    const QString reportPath = arguments.at(25);
    const QString titleReportPath = arguments.at(28);
    EXPECT_NE(reportPath, titleReportPath);
    EXPECT_EQ(arguments,
              (QStringList{QStringLiteral("--output"), outputTemplate, QStringLiteral("--newline"),
                           QStringLiteral("--no-warnings"), QStringLiteral("--socket-timeout"), QStringLiteral("30"),
                           QStringLiteral("--retries"), QStringLiteral("3"), QStringLiteral("--no-playlist")}
               + nameArguments
               + QStringList{QStringLiteral("--ffmpeg-location"), ffmpeg.path(), QStringLiteral("--format"),
                             QStringLiteral("bestvideo[height<=1080][vcodec^=avc]+bestaudio[ext=m4a]/"
                                            "bestvideo[height<=1080][vcodec^=avc]+bestaudio/"
                                            "bestvideo[height<=1080]+bestaudio[ext=m4a]/"
                                            "bestvideo[height<=1080]+bestaudio/bestvideo+bestaudio/best"),
                             QStringLiteral("--merge-output-format"), QStringLiteral("mp4"),
                             QStringLiteral("--print-to-file"), QStringLiteral("after_move:filepath"), reportPath,
                             QStringLiteral("--print-to-file"), QStringLiteral("after_move:%(title)j"), titleReportPath,
                             QStringLiteral("--"), address}));

    QFile::remove(ffmpeg.path());
    // Without ffmpeg, and with forceRefresh and a browser, the run adds "--force-overwrites" and
    // the cookie options and asks for a single-file format with no merge option. That gives 9 + 8
    // + 3 + 2 + 6 + 2 = 30 arguments.
    finish(service.download(address, URLDownloadService::RefreshMode::forceRefresh, QStringLiteral("firefox")));
    arguments = fake.lastArguments();
    ASSERT_EQ(arguments.size(), 30);
    // mid(8, 14) covers "--no-playlist", the 8 name arguments and the 5 options that follow them.
    EXPECT_EQ(arguments.mid(8, 14), (QStringList{QStringLiteral("--no-playlist")} + nameArguments
                                     + QStringList{QStringLiteral("--force-overwrites"),
                                                   QStringLiteral("--cookies-from-browser"), QStringLiteral("firefox"),
                                                   QStringLiteral("--format"),
                                                   QStringLiteral("best[ext=mp4]/best[ext=webm]/best")}));
    EXPECT_EQ(arguments.mid(28), (QStringList{QStringLiteral("--"), address}));

    // A browser name carrying a profile path is refused before launch, so the tool's call count
    // stays at the two earlier runs.
    auto unknownBrowser = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting,
                                                  QStringLiteral("firefox:/home/someone/profile")));
    EXPECT_FALSE(unknownBrowser.succeeded());
    EXPECT_EQ(fake.calls().size(), 2);
}

TEST_F(DownloadRunTest, ASuccessfulRunFollowsTheStreamsAndReturnsTheReportedFile)
{
    // The script walks the usual path: webpage, video destination and progress, audio destination,
    // merger line, then the reported merged file and its title as a JSON string.
    fakeYtDlp("echo '[youtube] abc: Downloading webpage'\n"
              "echo \"[download] Destination: $downloads/Lecture 3 - Entropy [abc].f137.mp4\"\n"
              "echo '[download]  45.3% of 120.50MiB at    2.31MiB/s ETA 00:41'\n"
              "echo '[download] 100% of 120.50MiB in 00:00:52 at 2.31MiB/s'\n"
              "echo \"[download] Destination: $downloads/Lecture 3 - Entropy [abc].f140.m4a\"\n"
              "echo '[download]  50.0% of 3.00MiB at 1.00MiB/s ETA 00:01'\n"
              "echo \"[Merger] Merging formats into \\\"$downloads/Lecture 3 - Entropy [abc].mp4\\\"\"\n"
              + reportFile("\"$downloads/Lecture 3 - Entropy [abc].mp4\"")
              + "printf '%s\\n' '\"Lecture 3: Entropy\"' > \"$titlereport\"\n");
    URLDownloadService service(sandbox.configuration());
    // Counts phase changes. Only downloading and complete are expected, with no extra transitions
    // in between.
    QSignalSpy phases(&service, &URLDownloadService::phaseChanged);
    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));

    ASSERT_TRUE(outcome.succeeded()) << outcome.error().errorDescription().toStdString();
    const QString expectedPath = sandbox.downloadsFolder() + QStringLiteral("/Lecture 3 - Entropy [abc].mp4");
    // The result path comes from the report file, which matches the merged file named in the
    // merger line.
    EXPECT_EQ(outcome.value().filePath, expectedPath);
    EXPECT_EQ(outcome.value().title, QStringLiteral("Lecture 3: Entropy")) << "the reported title, not the file's name";
    EXPECT_EQ(service.phase(), DownloadPhase::complete);
    EXPECT_EQ(service.progress(), 1.0);
    EXPECT_EQ(service.statusText(), QStringLiteral("Download complete."));
    EXPECT_EQ(service.currentDownloadPath(), expectedPath);
    // The second destination line left the stream index at 2, and completion does not reset it.
    EXPECT_EQ(service.downloadStreamIndex(), 2);
    EXPECT_FALSE(service.hasRunningProcess());
    EXPECT_EQ(phases.count(), 2); // downloading, complete
}

TEST(DownloadTitleTest, TheTitleIsTheReportedOneElseTheFileNameWithoutItsKey)
{
    struct Case
    {
        const char* reportLine;
        const char* fileName;
        const char* title;
    };
    const Case cases[] = {
        {R"("Lecture 1: Waves | Part 2")", "Lecture 1\uFF1A Waves \uFF5C Part 2 [dQw4w9WgXcQ].mp4", "Lecture 1: Waves | Part 2"},
        {R"("Caf\u00e9 \"talk\" [HD]")", "Caf\u00e9 \uFF02talk\uFF02 [HD] [abc].mp4", "Caf\u00e9 \"talk\" [HD]"},
        // Line breaks and tabs as spaces, other control characters left out.
        {R"("Two\nlines\tand\u0007 a bell ")", "Two lines [abc].mp4", "Two lines and a bell"},
        // No title reported: the name without the key the naming adds.
        {"", "Lecture 1 [HD] [dQw4w9WgXcQ].mp4", "Lecture 1 [HD]"},
        {"not json", "Talk [0a1b2c3d4e5f].mp4", "Talk"},
        {R"("")", "Talk [0a1b2c3d4e5f].mp4", "Talk"},
        {R"(["a list"])", "Talk [0a1b2c3d4e5f].mp4", "Talk"},
        // Named before the key was part of the name.
        {"", "Lecture 3 - Entropy.mp4", "Lecture 3 - Entropy"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.fileName);
        const std::optional<QString> reported = URLDownloadService::reportedTitle(QString::fromUtf8(row.reportLine));
        EXPECT_EQ(URLDownloadService::titleOfDownload(QString::fromUtf8(row.fileName), reported), QString::fromUtf8(row.title));
    }
}

TEST(DownloadNameTest, TheIdMadeFromTheAddressAndTheAddressKey)
{
    struct Case
    {
        const char* address;
        const char* videoID;
    };
    // addressVideoID trims the address, takes the last non-empty part between slashes (query and
    // fragment included) and cuts it at its last dot, except that a part starting with a dot stays
    // whole. So "Talk.mp4?v=1.2" gives "Talk.mp4?v=1", while "Talk.mp4?dl=1" gives "Talk". With no
    // path, the host is used: "a.example" gives "a". Percent escapes are decoded: a malformed
    // escape stays as written, and an unfinished UTF-8 sequence becomes U+FFFD.
    const Case cases[] = {
        {"https://a.example/talks/Talk.mp4", "Talk"},
        {"https://a.example/talks/Lecture%203.final.mp4?t=10#x", "Lecture 3.final"},
        {"https://a.example/courses/physics/", "physics"},
        {"https://a.example/.hidden", ".hidden"},
        {"https://a.example/x/..mp4", "..mp4"},
        {"https://a.example/Caf%C3%A9%3A%20intro.webm", "Caf\u00e9: intro"},
        // The query and the fragment are part of the last part, and a dot in
        // them ends the id there.
        {"https://a.example/talks/Talk.mp4?v=1.2", "Talk.mp4?v=1"},
        {"https://a.example/talks/Talk.mp4?dl=1", "Talk"},
        {"https://a.example/get?file=talk.mp4", "get?file=talk"},
        {"https://a.example/talks/Talk.mp4#t=10", "Talk"},
        {"https://a.example/p/?x=1", "?x=1"},
        // An encoded slash is decoded after the address is cut at its slashes.
        {"https://a.example/talks/a%2FTalk.mp4", "a/Talk"},
        {" https://a.example/talks/Talk.mp4 \t", "Talk"},
        {"https://a.example", "a"},
        {"https://a.example/x/%E2%82%AC%ZZ%C3.mp4", "\u20ac%ZZ\ufffd"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(URLDownloadService::addressVideoID(QString::fromUtf8(row.address)), QString::fromUtf8(row.videoID)) << row.address;

    // Regular-expression characters of the id are matched as themselves.
    const QStringList arguments = URLDownloadService::nameArguments(QStringLiteral("https://a.example/a.b%2B(c)%25(id)s.mp4"));
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_TRUE(arguments.at(5).endsWith(QStringLiteral(" a\\.b\\+\\(c\\)\\%\\(id\\)s(?P<vellumark_entry>-[0-9]+)?\\Z")))
        << arguments.at(5).toStdString();

    // addressKey gives 12 lowercase hex digits. It is the same for the same address and different
    // when only the host differs.
    const QString key = URLDownloadService::addressKey(QStringLiteral("https://a.example/a/Talk.mp4"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(key).hasMatch()) << key.toStdString();
    EXPECT_EQ(URLDownloadService::addressKey(QStringLiteral("https://a.example/a/Talk.mp4")), key);
    EXPECT_NE(URLDownloadService::addressKey(QStringLiteral("https://b.example/a/Talk.mp4")), key);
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
    // The login case is picked by the stderr text. The other messages are the collected stderr
    // without wrapper lines, a fixed fallback when only wrapper lines came, a fixed text when the
    // tool exits 0 without reporting a file, and a refusal when the reported path climbs out of
    // the downloads folder.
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
        // The script is rewritten for each case, and each case gets a fresh service.
        fakeYtDlp(item.script);
        URLDownloadService service(sandbox.configuration());
        // A stale message set beforehand shows that each failure replaces it.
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
    // With a 300 ms watchdog, the script's 30-second sleep must be stopped well within 5 s.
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
        // The message keeps its fixed "90 seconds" wording even though watchdogDelay here is 300
        // ms.
        EXPECT_TRUE(outcome.error().errorDescription().startsWith(QStringLiteral("No response after 90 seconds.")));
        EXPECT_EQ(service.errorMessage(), outcome.error().errorDescription());
    }
    // A run that reports progress at once is left to end after the
    // watchdog's time: it ends once that time has passed. The watchdog waits
    // long enough for the downloader to print its first line on a busy machine.
    configuration.watchdogDelay = 3s;
    const QString release = sandbox.root() + QStringLiteral("/release");
    // The script prints one progress line, then waits for the release file, so the run lasts
    // longer than the 3 s watchdog.
    fakeYtDlp("echo '[download]  12.0% of 1.00MiB at 1.00KiB/s ETA 10:00'\nwhile [ ! -e '" + release.toUtf8()
              + "' ]; do sleep 0.05; done\n" + reportFile("\"$downloads/slow.mp4\""));
    URLDownloadService service(configuration);
    // The release file is written 500 ms after the watchdog's delay. The run can only succeed if
    // that early progress line kept the watchdog from stopping it.
    QTimer::singleShot(configuration.watchdogDelay + 500ms, &service, [&] { writeFile(release, "go"); });
    auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    EXPECT_TRUE(outcome.succeeded()) << service.errorMessage().toStdString();
}

TEST_F(DownloadRunTest, CancellingStopsTheDownloaderAndEverythingItStarted)
{
    const QString childFile = sandbox.root() + QStringLiteral("/child.pid");
    // The script starts a background sleep, writes that child's pid, prints progress and then
    // waits for the child. Cancelling must therefore stop a process the downloader started, not
    // only the downloader.
    fakeYtDlp("sleep 30 &\necho $! > '" + childFile.toUtf8() + "'\necho '[download]  1.0% of 1MiB'\nwait\n");
    URLDownloadService service(sandbox.configuration());

    // The same service is used for both ways of cancelling, so the second pass also shows that it
    // can run again after a cancel.
    for (bool throughStopToken : {true, false}) {
        SCOPED_TRACE(throughStopToken ? "stop token" : "cancel()");
        std::stop_source stopSource;
        DownloadPhase phaseRightAfterCancel = DownloadPhase::downloading;
        // Cancelled once the downloader has started its child and reported
        // progress.
        bool cancelled = false;
        QElapsedTimer sinceCancel;
        const QMetaObject::Connection onProgress = QObject::connect(&service, &URLDownloadService::progressChanged, &service, [&] {
            if (cancelled || service.progress() <= 0)
                return;
            cancelled = true;
            // The cancel is queued to run after the progress signal's handler returns, not from
            // inside the service's own signal.
            QMetaObject::invokeMethod(
                &service,
                [&] {
                    sinceCancel.start();
                    if (throughStopToken) {
                        stopSource.request_stop();
                    } else {
                        service.cancel();
                        phaseRightAfterCancel = service.phase();
                    }
                },
                Qt::QueuedConnection);
        });
        auto outcome = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt,
                                               stopSource.get_token()));
        QObject::disconnect(onProgress);
        ASSERT_TRUE(cancelled);
        EXPECT_LT(sinceCancel.elapsed(), 5000);
        ASSERT_FALSE(outcome.succeeded());
        EXPECT_EQ(service.phase(), DownloadPhase::failed);
        if (!throughStopToken) {
            // cancel() puts the phase at idle straight away, and it becomes failed once the run
            // has ended.
            EXPECT_EQ(phaseRightAfterCancel, DownloadPhase::idle);
        }
        // The pid file is rewritten on each pass, so this is the child of the run just cancelled.
        const qint64 child = readFile(childFile).trimmed().toLongLong();
        ASSERT_GT(child, 0);
        EXPECT_TRUE(processIsGone(child)) << "the downloader's child survived the cancel";
    }
}

TEST_F(DownloadRunTest, OneDownloadAtATime)
{
    // The half-second sleep keeps the first run going while the second is tried.
    fakeYtDlp("sleep 0.5\n" + reportFile("\"$downloads/first.mp4\""));
    URLDownloadService service(sandbox.configuration());
    // The first run is started but not waited on yet.
    auto first = service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt);
    auto second = finish(service.download(address, URLDownloadService::RefreshMode::keepExisting, std::nullopt));
    ASSERT_FALSE(second.succeeded());
    // The refused second call leaves the first run's phase untouched, and the first run still
    // succeeds afterwards.
    EXPECT_EQ(second.error().kind(), DownloadError::Kind::alreadyRunning);
    EXPECT_EQ(service.phase(), DownloadPhase::downloading);
    EXPECT_TRUE(finish(std::move(first)).succeeded());
}

TEST_F(DownloadRunTest, UploaderQueryAsksForTheChannelAndNeverFails)
{
    URLDownloadService service(sandbox.configuration());
    // With no yt-dlp, the query gives no name instead of an error.
    EXPECT_EQ(finish(service.fetchUploaderName(address)), std::nullopt) << "no yt-dlp";

    FakeExecutable fake(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    // The fake exits 1 but prints a name, and the name is still returned, so the exit code does
    // not decide the result.
    fake.standardOutput("MIT OpenCourseWare\n").exitCode(1).write();
    EXPECT_EQ(finish(service.fetchUploaderName(address)), QStringLiteral("MIT OpenCourseWare"));
    EXPECT_EQ(fake.lastArguments(),
              (QStringList{QStringLiteral("--skip-download"), QStringLiteral("--print"),
                           QStringLiteral("%(channel,uploader)s"), QStringLiteral("--no-playlist"),
                           QStringLiteral("--"), address}));
    // An address that looks like an option is refused without running the tool, so the call count
    // stays at one.
    EXPECT_EQ(finish(service.fetchUploaderName(QStringLiteral("--version"))), std::nullopt);
    EXPECT_EQ(fake.calls().size(), 1);
}
