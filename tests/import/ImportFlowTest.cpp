// The import sheet's download flows against fake yt-dlp programs.
#include "import/ImportSheetModel.h"
#include "library/ErrorReporting.h"

#include "ImportSheetHarness.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

using Display = ImportSheetDisplay;

// The address most flow tests start from; when a test needs a different address on the same sheet,
// it appends a query parameter such as "&x" to it.
const QString address = QStringLiteral("https://videos.example/watch?v=abc&t=1");
// yt-dlp lines for a site that wants a login: the uploader query answers NA, then the download
// prints a sign-in error to stderr and exits 1. The sheet turns this into its sign-in dialog
// instead of a plain failure.
const QByteArray loginFailure = "if [ $query = 1 ]; then echo NA; exit 0; fi\n"
                                "echo \"ERROR: [youtube] abc: Sign in to confirm you're not a bot\" >&2\n"
                                "exit 1\n";
// yt-dlp lines for an ordinary failure: the download leaves a Talk.mp4.part file in the output
// folder and then fails with an HTTP 500 line. Tests use this to check that leftovers are cleared
// and that the stderr line reaches the failure text.
const QByteArray plainFailure = "if [ $query = 1 ]; then echo NA; exit 0; fi\n"
                                "printf 'part' > \"$folder/Talk.mp4.part\"\n"
                                "echo 'ERROR: unable to download video data: HTTP Error 500: Internal Server Error' >&2\n"
                                "exit 1\n";

// Keeps only real download attempts from the recorded argument lists. Uploader queries carry
// --skip-download and are dropped, so a flow with one query and one download counts as 1.
QList<QStringList> downloadCalls(const FakeExecutable& ytDlp)
{
    QList<QStringList> calls;
    for (const QStringList& call : ytDlp.calls()) {
        if (!call.contains(QStringLiteral("--skip-download")))
            calls.append(call);
    }
    return calls;
}

// Returns the argument after --cookies-from-browser, or an empty string when the flag is absent or
// last. The empty result is what a row without sign-in expects.
QString cookieBrowserOf(const QStringList& call)
{
    const qsizetype position = call.indexOf(QStringLiteral("--cookies-from-browser"));
    return position < 0 ? QString() : call.value(position + 1);
}

// Footer keys in display order, so a whole footer can be compared in one assertion.
QStringList buttonKeys(const ImportSheetModel& sheet)
{
    QStringList keys;
    for (const Display::FooterButton& button : sheet.footerButtons())
        keys.append(button.key);
    return keys;
}

// Reduces each report to its stage tag, adding "/<browser>" when a browser tag exists, as in
// "url-download-cookie-retry/<browser>". A report without a stage still adds an empty entry, so
// the list stays as long as the reports.
QStringList stagesOf(const QList<QJsonObject>& reports)
{
    QStringList stages;
    for (const QJsonObject& report : reports) {
        const QJsonObject tags = report.value(QStringLiteral("tags")).toObject();
        QString stage = tags.value(QStringLiteral("stage")).toString();
        if (tags.contains(QStringLiteral("browser")))
            stage += QLatin1Char('/') + tags.value(QStringLiteral("browser")).toString();
        stages.append(stage);
    }
    return stages;
}

// Each test gets a fresh fixture, so its harness brings a new sandbox, library and downloader.
// Error reporting starts with consent granted, so every reported failure reaches the events file
// that writtenErrorReports() reads.
class ImportFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Consent is set before reporting starts; a test that wants failures to go unreported
        // turns it off later with the same call.
        setErrorReportingConsent(true);
        startErrorReporting();
    }

    // Types the address and presses "Download & Import".
    void startImport(ImportSheetModel& sheet, const QString& text)
    {
        sheet.setUrlText(text);
        sheet.triggerFooterAction(Display::FooterAction::downloadAndImport);
    }

    SheetHarness harness;
};

} // namespace

TEST_F(ImportFlowTest, AnAddressBecomesALectureWithItsChannel)
{
    struct Case
    {
        const char* name;
        QByteArray uploaderAnswer;
        QString browser;
        std::optional<QString> channel;
    };
    // In the first row the uploader answer becomes the channel and no cookies are used. In the
    // second, NA leaves the channel unset and the chosen browser is passed with
    // --cookies-from-browser.
    const Case cases[] = {
        {"channel, no sign-in", "Lecture Channel", QString(), QStringLiteral("Lecture Channel")},
        {"no uploader, Chromium's sign-in", "NA", QStringLiteral("chromium"), std::nullopt},
    };
    // No download starts without ffmpeg (see the ffmpeg test below); one install serves every row.
    harness.installFakeFFmpeg();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row clears the downloaded file, the library and the imported list. Otherwise the
        // second row's Talk.mp4 would land on the first row's lecture file and be turned away as a
        // duplicate by file.
        QDir(harness.sandbox.downloadsFolder()).removeRecursively();
        for (Lecture* earlier : harness.library->lectures())
            harness.library->remove(earlier);
        harness.imported.clear();
        // Installing again rewrites the script and drops earlier recorded calls, so the counts
        // below cover this row only.
        FakeExecutable& ytDlp = harness.installFakeYtDlp(SheetHarness::succeedingYtDlp(row.uploaderAnswer, "Talk.mp4", "video"));
        auto sheet = harness.present(ImportTab::url);
        // handleAppear must run before the sign-in settings: on a sheet opened without an address
        // it clears any sign-in choice, which would drop the browser if it were set first.
        sheet->handleAppear();
        sheet->setRequiresSignIn(!row.browser.isEmpty());
        sheet->setProactiveBrowser(row.browser);
        startImport(*sheet, address);
        ASSERT_TRUE(harness.waitForFlow());

        ASSERT_EQ(harness.imported.size(), 1);
        Lecture* lecture = harness.imported[0];
        EXPECT_EQ(lecture->title(), QStringLiteral("Talk"));
        EXPECT_EQ(lecture->localFilePath(), harness.sandbox.downloadsFolder() + QStringLiteral("/Talk.mp4"));
        EXPECT_EQ(lecture->sourceURL(), address);
        EXPECT_EQ(lecture->channelName(), row.channel);
        EXPECT_EQ(harness.library->lectures(), QList<Lecture*>{lecture});
        EXPECT_EQ(harness.dismissals->count(), 1);
        // There must be exactly one download call, and its cookie browser must match the row; with
        // no sign-in the flag is absent, which gives the empty browser of the first row.
        ASSERT_EQ(downloadCalls(ytDlp).size(), 1);
        EXPECT_EQ(cookieBrowserOf(downloadCalls(ytDlp)[0]), row.browser);
    }
    EXPECT_TRUE(writtenErrorReports().isEmpty());
}

TEST_F(ImportFlowTest, DuplicatesByAddressStartNothingAndByFileMakeNothing)
{
    harness.installFakeFFmpeg();
    FakeExecutable& ytDlp = harness.installFakeYtDlp(SheetHarness::succeedingYtDlp("Channel", "Talk.mp4", "video"));
    // A lecture imported from a file has no address, so it must not be the one the address check
    // finds.
    harness.addLecture(QStringLiteral("From a file"), harness.sandbox.root() + QStringLiteral("/own.mp4"), std::nullopt);
    Lecture* byAddress = harness.addLecture(QStringLiteral("Talk"), std::nullopt, address);

    auto sheet = harness.present(ImportTab::url);
    // The address check runs before any yt-dlp call, so not even the uploader query starts, and
    // the dialog carries the address message.
    startImport(*sheet, address);
    EXPECT_TRUE(ytDlp.calls().isEmpty()) << "a known address never reaches yt-dlp";
    EXPECT_EQ(sheet->duplicateLecture(), byAddress);
    ASSERT_EQ(harness.presenter.shown.size(), 1);
    EXPECT_EQ(harness.presenter.shown[0].messageKey, QStringLiteral("import.duplicate.message.url"));
    harness.presenter.press(QStringLiteral("import.duplicate.cancel"));
    EXPECT_EQ(sheet->selectedTab(), ImportTab::url);

    // The downloaded file turns out to be an existing lecture's file.
    const QString downloaded = harness.sandbox.downloadsFolder() + QStringLiteral("/Talk.mp4");
    // This lecture's file sits where the download will land, under another address, so the
    // duplicate is only found after the download, by its file path.
    Lecture* byFile = harness.addLecture(QStringLiteral("Talk"), downloaded, QStringLiteral("https://elsewhere.example/t"));
    // Differs from the known address only in letter case inside the query, so the address check
    // lets it through to yt-dlp.
    startImport(*sheet, QStringLiteral("https://videos.example/watch?v=ABC&t=1"));
    ASSERT_TRUE(harness.waitForFlow());
    EXPECT_EQ(downloadCalls(ytDlp).size(), 1) << "an address that differs in letter case is downloaded";
    EXPECT_EQ(sheet->duplicateLecture(), byFile);
    // Still three lectures: the finished download matched byFile, so nothing is imported, the file
    // stays because that lecture uses it, and the sheet is not dismissed.
    EXPECT_EQ(harness.library->lectures().size(), 3);
    EXPECT_TRUE(harness.imported.isEmpty());
    EXPECT_TRUE(QFile::exists(downloaded));
    EXPECT_EQ(harness.dismissals->count(), 0);
}

TEST_F(ImportFlowTest, SignInIsOfferedOnceAndTheRetryEndsWithItsOwnText)
{
    harness.installFakeFFmpeg();
    FakeExecutable& ytDlp = harness.installFakeYtDlp(loginFailure);
    auto sheet = harness.present(ImportTab::url);

    startImport(*sheet, address);
    // The first flow ends at the sign-in dialog with the address marked as needing a login. The
    // counts given to waitForFlow add up over all of this sheet's flows.
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_EQ(sheet->loginRequiredURL(), address);
    ASSERT_EQ(harness.presenter.shown.size(), 1);
    EXPECT_EQ(harness.presenter.shown[0].kind, ImportDialog::Kind::signIn);

    // Cancel starts nothing and leaves the failed attempt on show.
    harness.presenter.press(QStringLiteral("import.duplicate.cancel"));
    EXPECT_EQ(sheet->loginRequiredURL(), std::nullopt);
    EXPECT_EQ(downloadCalls(ytDlp).size(), 1);
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);

    startImport(*sheet, address + QStringLiteral("&x"));
    ASSERT_TRUE(harness.waitForFlow(2));
    // Status texts are collected only from here on, so the first one is the text set when the
    // browser is chosen.
    QStringList texts;
    QObject::connect(harness.downloader.get(), &URLDownloadService::statusTextChanged,
                     [&] { texts.append(harness.downloader->statusText()); });
    // Choosing a browser closes the dialog and starts the third flow: the download retried with
    // that browser's cookies.
    harness.presenter.press(QStringLiteral("import.signin.use.firefox"));
    EXPECT_EQ(texts.value(0), QString::fromUtf8("Signing in with Firefox\u2026"));
    EXPECT_EQ(sheet->loginRequiredURL(), std::nullopt);
    ASSERT_TRUE(harness.waitForFlow(3));

    EXPECT_EQ(cookieBrowserOf(downloadCalls(ytDlp).last()), QStringLiteral("firefox"));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    // The retry fails with its own message naming the browser instead of the stderr line, and no
    // further sign-in dialog follows.
    EXPECT_EQ(harness.downloader->errorMessage(),
              QStringLiteral("Download still failed after signing in with Firefox. Make sure you're logged in to the site "
                             "in that browser."));
    EXPECT_EQ(harness.presenter.shown.size(), 2) << "a retry never offers the sign-in again";
    EXPECT_EQ(sheet->loginRequiredURL(), std::nullopt);
    EXPECT_TRUE(harness.imported.isEmpty());
    EXPECT_TRUE(writtenErrorReports().isEmpty()) << "sign-in failures are not reported";
}

TEST_F(ImportFlowTest, FailuresAreReportedWithTheirStageOnlyWithConsent)
{
    harness.installFakeFFmpeg();
    harness.installFakeYtDlp(plainFailure);
    // A lecture with its own address, so runRedownload has a source to fetch.
    Lecture* lecture = harness.addLecture(QStringLiteral("Talk"), std::nullopt, QStringLiteral("https://videos.example/b"));
    auto sheet = harness.present(ImportTab::url);

    startImport(*sheet, address);
    ASSERT_TRUE(harness.waitForFlow(1));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    EXPECT_EQ(Display::failureLine(sheet->downloaderValues()),
              QStringLiteral("ERROR: unable to download video data: HTTP Error 500: Internal Server Error"));
    // The cookie retry and the redownload run directly as this sheet's second and third flows,
    // which is why the later wait is for a fourth. Each fails with plainFailure and adds a report
    // tagged with its stage, the retry's report also with its browser.
    finish(sheet->runCookieRetry(address, QStringLiteral("brave")));
    finish(sheet->runRedownload(lecture, *lecture->sourceURL()));
    EXPECT_EQ(stagesOf(writtenErrorReports()),
              (QStringList{QStringLiteral("url-download"), QStringLiteral("url-download-cookie-retry/brave"),
                           QStringLiteral("url-redownload")}));

    // With consent withdrawn, the fourth flow still ends as failed but writes no fourth report.
    setErrorReportingConsent(false);
    startImport(*sheet, address + QStringLiteral("&again"));
    ASSERT_TRUE(harness.waitForFlow(4));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    EXPECT_EQ(writtenErrorReports().size(), 3);
    EXPECT_EQ(harness.dismissals->count(), 0);
}

TEST_F(ImportFlowTest, AFailedRedownloadKeepsTheOldFileAndPath)
{
    harness.installFakeFFmpeg();
    FakeExecutable& ytDlp = harness.installFakeYtDlp(plainFailure);
    const QString oldFile = harness.sandbox.downloadsFolder() + QStringLiteral("/Talk.mp4");
    writeFile(oldFile, "old video");
    Lecture* lecture = harness.addLecture(QStringLiteral("Talk"), oldFile, address);

    // Opened on the file tab: the known address brings up the duplicate dialog, and its redownload
    // button switches the sheet to the address tab and starts the download.
    auto sheet = harness.present(ImportTab::file);
    startImport(*sheet, address);
    harness.presenter.press(QStringLiteral("import.duplicate.redownload.reprocess"));
    EXPECT_EQ(sheet->selectedTab(), ImportTab::url);
    EXPECT_EQ(lecture->localFilePath(), oldFile) << "the lecture keeps its media while the download runs";
    ASSERT_TRUE(harness.waitForFlow());

    ASSERT_EQ(downloadCalls(ytDlp).size(), 1);
    EXPECT_TRUE(downloadCalls(ytDlp)[0].contains(QStringLiteral("--force-overwrites")));
    EXPECT_EQ(lecture->localFilePath(), oldFile);
    EXPECT_EQ(readFile(oldFile), QByteArray("old video"));
    // Hidden entries are listed too, so neither plainFailure's .part file nor a staging folder may
    // remain.
    EXPECT_EQ(QDir(harness.sandbox.downloadsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Talk.mp4")})
        << "nothing of the failed download is left";
    EXPECT_TRUE(harness.reprocessed.isEmpty());
    EXPECT_EQ(harness.dismissals->count(), 0);
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    // Only the redownload stage is reported; finding the duplicate writes nothing.
    EXPECT_EQ(stagesOf(writtenErrorReports()), QStringList{QStringLiteral("url-redownload")});
}

TEST_F(ImportFlowTest, ASuccessfulRedownloadReplacesTheFileAndRemovesOnlyAnOldDownload)
{
    struct Case
    {
        const char* name;
        QString oldFile; // relative to the sandbox
        bool oldFileStays;
    };
    // First row: an old download with another name is removed once the new file arrives. Second
    // row: the old path is the new path, so it stays and holds the new contents. Third row: a file
    // outside the downloads folder is kept.
    const Case cases[] = {
        {"an earlier download named after the title alone", QStringLiteral("io.tessolin.Vellumark/downloads/Talk.mp4"), false},
        {"the same file name", QStringLiteral("io.tessolin.Vellumark/downloads/Talk [talk].mp4"), true},
        {"the user's own file", QStringLiteral("Videos/Talk.mp4"), true},
    };
    harness.installFakeFFmpeg();
    harness.installFakeYtDlp(SheetHarness::succeedingYtDlp("Channel", "Talk [talk].mp4", "new video"));
    const QString newFile = harness.sandbox.downloadsFolder() + QStringLiteral("/Talk [talk].mp4");
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        harness.reprocessed.clear();
        const QString oldFile = QDir(harness.sandbox.root()).filePath(row.oldFile);
        writeFile(oldFile, "old video");
        Lecture* lecture = harness.addLecture(QStringLiteral("Talk"), oldFile, QStringLiteral("https://videos.example/%1").arg(++index));
        // A redownload keeps the lecture's title and channel, even though the uploader query
        // answers with another channel.
        lecture->setChannelName(QStringLiteral("Channel kept"));
        auto sheet = harness.present(ImportTab::url);
        sheet->redownloadAndReprocess(lecture);
        ASSERT_TRUE(harness.waitForFlow());

        EXPECT_EQ(lecture->localFilePath(), newFile);
        EXPECT_EQ(readFile(newFile), QByteArray("new video"));
        EXPECT_EQ(QFile::exists(oldFile), row.oldFileStays);
        EXPECT_EQ(lecture->title(), QStringLiteral("Talk"));
        EXPECT_EQ(lecture->channelName(), QStringLiteral("Channel kept"));
        EXPECT_EQ(harness.reprocessed, QList<QPointer<Lecture>>{lecture});
        EXPECT_EQ(harness.dismissals->count(), 1);
        // The redownload stages files in a .refresh-* folder inside the downloads folder; none may
        // be left afterwards.
        EXPECT_TRUE(QDir(harness.sandbox.downloadsFolder()).entryList({QStringLiteral(".refresh-*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
            << "the staging folder is gone";
        // Removing the lecture leaves the next row's lecture as the only one in the library.
        harness.library->remove(lecture);
    }
}

TEST_F(ImportFlowTest, WithoutFFmpegTheFlowEndsOnTheFormWithTheInstallMessage)
{
    // yt-dlp fails for a login first, so the flow stops at the sign-in dialog; the retry chosen
    // there is where ffmpeg turns out to be missing.
    FakeExecutable& ytDlp = harness.installFakeYtDlp(loginFailure);
    harness.installFakeFFmpeg();
    auto sheet = harness.present(ImportTab::url);
    startImport(*sheet, address);
    ASSERT_TRUE(harness.waitForFlow(1));
    ASSERT_EQ(sheet->loginRequiredURL(), address);
    const qsizetype callsBefore = ytDlp.calls().size();

    // ffmpeg goes away and no ready-made build is offered here.
    QFile::remove(harness.sandbox.systemFolder() + QStringLiteral("/ffmpeg"));
    // The retry must end failed, with the install hint in its message and the footer back to
    // Cancel and Download.
    harness.presenter.press(QStringLiteral("import.signin.use.edge"));
    ASSERT_TRUE(harness.waitForFlow(2));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed) << "the retry does not stay in 'downloading'";
    EXPECT_TRUE(harness.downloader->errorMessage().contains(QStringLiteral("sudo apt install ffmpeg")))
        << harness.downloader->errorMessage().toStdString();
    EXPECT_EQ(buttonKeys(*sheet),
              (QStringList{QStringLiteral("import.footer.cancel"), QStringLiteral("import.footer.download.import")}));

    // A fresh start on another address fails at once, without calling yt-dlp and without a report.
    startImport(*sheet, address + QStringLiteral("&b"));
    ASSERT_TRUE(harness.waitForFlow(3));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::failed);
    EXPECT_EQ(ytDlp.calls().size(), callsBefore) << "yt-dlp is never started without ffmpeg";
    EXPECT_TRUE(writtenErrorReports().isEmpty());
}

TEST_F(ImportFlowTest, AnAddressArrivingDuringADownloadLeavesItRunning)
{
    harness.installFakeFFmpeg();
    // The download prints one progress line and then sleeps, so it keeps running until it is
    // stopped.
    harness.installFakeYtDlp("if [ $query = 1 ]; then echo NA; exit 0; fi\n"
                             "echo '[download]   5.0% of 10.00MiB at 1.00MiB/s ETA 00:09'\n"
                             "sleep 60\n");
    auto first = harness.present(ImportTab::url);
    // The spy is set up before the sheet is dropped, so it can see the first sheet's flow end
    // after that sheet is gone.
    QSignalSpy firstEnded(first.get(), &ImportSheetModel::flowEnded);
    startImport(*first, address);
    QSignalSpy running(harness.downloader.get(), &URLDownloadService::runningProcessChanged);
    // The running state is checked first, because the signal may have fired before the spy
    // existed.
    ASSERT_TRUE(harness.downloader->hasRunningProcess() || running.wait(30'000));
    const QStringList stop{QStringLiteral("import.footer.stop.download")};
    EXPECT_EQ(buttonKeys(*first), stop);

    // The sheet is closed and opened again with an address from the URL scheme.
    first.reset();
    const QString next = QStringLiteral("https://videos.example/watch?v=next");
    // Opened on the file tab with an address, as the URL scheme would open it: appearing switches
    // to the address tab and fills in the text, but leaves the running download alone.
    auto second = harness.present(ImportTab::file, next);
    second->handleAppear();
    EXPECT_EQ(second->selectedTab(), ImportTab::url);
    EXPECT_EQ(second->urlText(), next);
    EXPECT_TRUE(second->isValidURL());
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::downloading);
    EXPECT_EQ(buttonKeys(*second), stop) << "no second download can start over the first";

    // Stop on the second sheet ends the download the first sheet started; the stopped download is
    // then reported once under the plain download stage.
    second->triggerFooterAction(Display::FooterAction::stopDownload);
    EXPECT_EQ(buttonKeys(*second),
              (QStringList{QStringLiteral("import.footer.cancel"), QStringLiteral("import.footer.download.import")}));
    ASSERT_TRUE(firstEnded.count() > 0 || firstEnded.wait(30'000)) << "the closed sheet's flow still ends";
    EXPECT_EQ(stagesOf(writtenErrorReports()), QStringList{QStringLiteral("url-download")});
    EXPECT_TRUE(harness.imported.isEmpty());
}
