// The import sheet's state and rules, without a window and without running
// a download.
#include "import/ImportDialog.h"
#include "import/ImportSheetDisplay.h"
#include "import/ImportSheetModel.h"
#include "import/ImportTab.h"

#include "ImportSheetHarness.h"
#include "TestPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

using Display = ImportSheetDisplay;

QStringList keysOf(const QList<ImportDialog::Button>& buttons)
{
    QStringList keys;
    for (const ImportDialog::Button& button : buttons)
        keys.append(button.key);
    return keys;
}

// Appends " (disabled)" to disabled keys, so one list checks both the key and the enabled state.
QStringList keysOf(const QList<Display::FooterButton>& buttons)
{
    QStringList keys;
    for (const Display::FooterButton& button : buttons)
        keys.append(button.key + (button.enabled ? QString() : QStringLiteral(" (disabled)")));
    return keys;
}

} // namespace

// Raw values are the display strings and must match exactly, so "url" gives no tab. A tab hashes
// like its raw value with the same seed, and the file tab comes first in allCases.
TEST(ImportTab, RawValuesLabelsAndOrder)
{
    EXPECT_EQ(ImportTabText::allCases(), (QList<ImportTab>{ImportTab::file, ImportTab::url}));
    EXPECT_EQ(ImportTabText::fromRawValue(QStringLiteral("Video File")), ImportTab::file);
    EXPECT_EQ(ImportTabText::fromRawValue(QStringLiteral("URL")), ImportTab::url);
    EXPECT_EQ(ImportTabText::fromRawValue(QStringLiteral("url")), std::nullopt);
    EXPECT_EQ(ImportTabText::labelKey(ImportTab::url), QStringLiteral("import.tab.url"));
    EXPECT_EQ(qHash(ImportTab::file, 7), qHash(QStringLiteral("Video File"), 7));
}

// A non-empty initial address, valid or not, selects the address tab and fills in the text; an
// empty or absent one keeps the file tab. The phase returns to idle except during a running
// download. The status is emptied only in the rows with no address and no running download.
TEST(ImportSheet, HandleAppear)
{
    struct Case
    {
        const char* name;
        std::optional<QString> initialURL;
        DownloadPhase phaseBefore;
        ImportTab expectedTab;
        QString expectedText;
        bool expectedValid;
        DownloadPhase expectedPhase;
        QString expectedStatus;
    };
    const QString https = QStringLiteral("https://videos.example/watch?v=abc");
    const QString status = QStringLiteral("Downloading 40%");
    const Case cases[] = {
        {"secure web address", https, DownloadPhase::idle, ImportTab::url, https, true, DownloadPhase::idle, status},
        {"another scheme", QStringLiteral("ftp://videos.example/a.mp4"), DownloadPhase::idle, ImportTab::url,
         QStringLiteral("ftp://videos.example/a.mp4"), false, DownloadPhase::idle, status},
        {"not an address", QStringLiteral("lecture notes"), DownloadPhase::failed, ImportTab::url,
         QStringLiteral("lecture notes"), false, DownloadPhase::idle, status},
        {"empty address, after a failure", QString(), DownloadPhase::failed, ImportTab::file, QString(), false,
         DownloadPhase::idle, QString()},
        {"no address, after a download", std::nullopt, DownloadPhase::complete, ImportTab::file, QString(), false,
         DownloadPhase::idle, QString()},
        {"no address during a download", std::nullopt, DownloadPhase::downloading, ImportTab::file, QString(), false,
         DownloadPhase::downloading, status},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SheetHarness harness;
        // Phase, 0.4 progress and status are set before the sheet exists, so handleAppear finds
        // them already there.
        harness.downloader->setPhase(row.phaseBefore);
        harness.downloader->setProgress(0.4);
        harness.downloader->setStatusText(status);
        auto sheet = harness.present(ImportTab::file, row.initialURL);
        // A sign-in choice left from before the sheet appeared.
        sheet->setRequiresSignIn(true);
        sheet->setProactiveBrowser(QStringLiteral("firefox"));

        sheet->handleAppear();
        EXPECT_EQ(sheet->selectedTab(), row.expectedTab);
        EXPECT_EQ(sheet->urlText(), row.expectedText);
        EXPECT_EQ(sheet->isValidURL(), row.expectedValid);
        EXPECT_EQ(harness.downloader->phase(), row.expectedPhase);
        EXPECT_EQ(harness.downloader->statusText(), row.expectedStatus);
        // formReset is true when a non-empty initial address arrived or a download is running;
        // then progress and the sign-in choice are kept. Otherwise progress drops to 0 and sign-in
        // is turned off with its browser. For example, "empty address, after a failure" gives
        // false, so progress is 0.0, there is no sign-in and no browser.
        const bool formReset = !row.initialURL.value_or(QString()).isEmpty() || row.phaseBefore == DownloadPhase::downloading;
        EXPECT_EQ(harness.downloader->progress(), formReset ? 0.4 : 0.0);
        EXPECT_EQ(sheet->requiresSignIn(), formReset);
        EXPECT_EQ(sheet->proactiveBrowser(), formReset ? QStringLiteral("firefox") : QString());
        EXPECT_EQ(harness.flowsEnded->count(), 0) << "appearing never starts a download";
    }
}

TEST(ImportSheet, AddressValidity)
{
    struct Case
    {
        QString text;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("https://videos.example/watch?v=abc"), true},
        {QStringLiteral("http://127.0.0.1:8080/talk.mp4"), true},
        {QStringLiteral(" https://videos.example/watch?v=abc"), false},
        {QStringLiteral("videos.example/watch?v=abc"), false},
        {QString(), false},
        {QStringLiteral("ftp://videos.example/talk.mp4"), false},
        // A scheme that merely begins with "http" is not a web address: the downloader would refuse it.
        {QStringLiteral("httpx://videos.example/talk.mp4"), false},
        {QStringLiteral("https://"), false},
    };
    SheetHarness harness;
    auto sheet = harness.present(ImportTab::url);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        // Setting another text first makes each row's text a real edit, the empty row included.
        sheet->setUrlText(QStringLiteral("placeholder"));
        sheet->setUrlText(row.text);
        EXPECT_EQ(sheet->isValidURL(), row.valid);
    }
}

TEST(ImportSheet, EditingTheAddressClearsAFailureAndTheSignInToggleDropsTheBrowser)
{
    SheetHarness harness;
    auto sheet = harness.present(ImportTab::url);
    harness.downloader->setPhase(DownloadPhase::failed);
    harness.downloader->setErrorMessage(QStringLiteral("ERROR: Unsupported URL"));
    EXPECT_EQ(Display::failureLine(sheet->downloaderValues()), QStringLiteral("ERROR: Unsupported URL"));
    // Any edit, even a single letter, moves a failed download back to idle and clears the failure
    // line.
    sheet->setUrlText(QStringLiteral("h"));
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::idle);
    EXPECT_EQ(Display::failureLine(sheet->downloaderValues()), std::nullopt);

    harness.downloader->setPhase(DownloadPhase::failed);
    harness.downloader->setErrorMessage(QString());
    // A failure with no message still shows a line: the generic text.
    EXPECT_EQ(Display::failureLine(sheet->downloaderValues()), QStringLiteral("Download failed."));

    sheet->setRequiresSignIn(true);
    sheet->setProactiveBrowser(QStringLiteral("firefox"));
    // Turning sign-in off clears the chosen browser, and turning it on again does not bring it
    // back.
    sheet->setRequiresSignIn(false);
    EXPECT_EQ(sheet->proactiveBrowser(), QString());
    sheet->setRequiresSignIn(true);
    EXPECT_EQ(sheet->proactiveBrowser(), QString());
}

TEST(ImportSheet, DialogsWithAndWithoutASourceAddress)
{
    struct Case
    {
        const char* name;
        std::optional<QString> sourceURL;
        QString message;
        QStringList buttons;
    };
    // Only std::nullopt gives the file message and the plain reprocess button; an empty address
    // still counts as an address. In every row the second button is destructive and the third
    // cancels.
    const Case cases[] = {
        {"no source address", std::nullopt, QStringLiteral("import.duplicate.message.file"),
         {QStringLiteral("import.duplicate.open.existing"), QStringLiteral("import.duplicate.reprocess"),
          QStringLiteral("import.duplicate.cancel")}},
        {"a source address", QStringLiteral("https://videos.example/a"), QStringLiteral("import.duplicate.message.url"),
         {QStringLiteral("import.duplicate.open.existing"), QStringLiteral("import.duplicate.redownload.reprocess"),
          QStringLiteral("import.duplicate.cancel")}},
        {"an empty source address", QString(), QStringLiteral("import.duplicate.message.url"),
         {QStringLiteral("import.duplicate.open.existing"), QStringLiteral("import.duplicate.redownload.reprocess"),
          QStringLiteral("import.duplicate.cancel")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Lecture lecture(QStringLiteral("Talk"), QStringLiteral("/videos/talk.mp4"), row.sourceURL);
        const ImportDialog dialog = ImportDialog::duplicate(lecture);
        EXPECT_EQ(dialog.titleKey, QStringLiteral("import.duplicate.title"));
        EXPECT_EQ(dialog.messageKey, row.message);
        EXPECT_EQ(keysOf(dialog.buttons), row.buttons);
        EXPECT_EQ(dialog.buttons[1].role, ImportDialog::ButtonRole::destructive);
        EXPECT_EQ(dialog.buttons[2].role, ImportDialog::ButtonRole::cancel);
    }

    // Five browser buttons come before the cancel button, which uses the duplicate dialog's cancel
    // key. A browser button carries its browser value, checked here on the third.
    const ImportDialog signIn = ImportDialog::signInRequired();
    EXPECT_EQ(signIn.titleKey, QStringLiteral("import.signin.required.title"));
    EXPECT_EQ(signIn.messageKey, QStringLiteral("import.signin.required.message"));
    EXPECT_EQ(keysOf(signIn.buttons),
              (QStringList{QStringLiteral("import.signin.use.chromium"), QStringLiteral("import.signin.use.chrome"),
                           QStringLiteral("import.signin.use.firefox"), QStringLiteral("import.signin.use.brave"),
                           QStringLiteral("import.signin.use.edge"), QStringLiteral("import.duplicate.cancel")}));
    EXPECT_EQ(signIn.buttons[2].browser, QStringLiteral("firefox"));
    EXPECT_EQ(signIn.buttons.last().role, ImportDialog::ButtonRole::cancel);
}

TEST(ImportSheet, AddressTabShowsTheFFmpegInstallationFirst)
{
    struct Case
    {
        const char* name;
        bool ffmpegInstalling;
        double ffmpegProgress;
        DownloadPhase phase;
        bool ytDlpInstalled;
        Display::AddressTabContent content;
        Display::Progress progress;
    };
    const QString status = QStringLiteral("Downloading video 12%");
    const QString downloading = QStringLiteral("settings.tools.ffmpeg.downloading");
    const QString installing = QStringLiteral("settings.tools.ffmpeg.installing");
    using Content = Display::AddressTabContent;
    // While ffmpeg installs, its progress takes precedence over any download phase and over a
    // missing yt-dlp. Below 0.86 it shows the downloading key, from 0.86 on the installing key,
    // and a negative fraction shows as 0. Otherwise the status text and download progress show,
    // and the tab shows the form after a failure and the missing-downloader notice when idle
    // without yt-dlp.
    const Case cases[] = {
        {"ffmpeg at 0.5", true, 0.5, DownloadPhase::idle, true, Content::progress, {downloading, true, 0.5}},
        {"ffmpeg just below 0.86", true, 0.859, DownloadPhase::failed, true, Content::progress, {downloading, true, 0.859}},
        {"ffmpeg at 0.86", true, 0.86, DownloadPhase::idle, true, Content::progress, {installing, true, 0.86}},
        {"ffmpeg wins over a download", true, 0.93, DownloadPhase::downloading, true, Content::progress, {installing, true, 0.93}},
        {"ffmpeg below 0", true, -0.2, DownloadPhase::idle, false, Content::progress, {downloading, true, 0}},
        {"downloading", false, 0, DownloadPhase::downloading, true, Content::progress, {status, false, 0.12}},
        {"complete", false, 0, DownloadPhase::complete, true, Content::progress, {status, false, 0.12}},
        {"failed", false, 0, DownloadPhase::failed, true, Content::form, {status, false, 0.12}},
        {"idle without yt-dlp", false, 0, DownloadPhase::idle, false, Content::downloaderMissing, {status, false, 0.12}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Display::DownloaderValues values;
        values.phase = row.phase;
        values.progress = 0.12;
        values.statusText = status;
        values.ffmpegInstalling = row.ffmpegInstalling;
        values.ffmpegProgress = row.ffmpegProgress;
        EXPECT_EQ(Display::addressTabContent(values, row.ytDlpInstalled), row.content);
        const Display::Progress progress = Display::progress(values);
        EXPECT_EQ(progress.text, row.progress.text);
        EXPECT_EQ(progress.textIsKey, row.progress.textIsKey);
        EXPECT_DOUBLE_EQ(progress.fraction, row.progress.fraction);
    }
}

TEST(ImportSheet, StatisticsRow)
{
    struct Case
    {
        const char* name;
        double fraction;
        QString speed;
        QString eta;
        std::optional<Display::Statistics> row;
    };
    const QString speed = QStringLiteral("2.31MiB/s");
    const QString eta = QStringLiteral("00:41");
    // No row appears at progress 0, or when neither figure is known. The time reads "<eta>
    // remaining", and the middle flag is set only when both speed and time are shown.
    const Case cases[] = {
        {"nothing yet", 0, speed, eta, std::nullopt},
        {"no figures", 0.4, QString(), QString(), std::nullopt},
        {"only the time", 0.4, QString(), eta, Display::Statistics{QString(), false, QStringLiteral("00:41 remaining")}},
        {"only the speed", 0.4, speed, QString(), Display::Statistics{speed, false, QString()}},
        {"both", 0.4, speed, eta, Display::Statistics{speed, true, QStringLiteral("00:41 remaining")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Display::statistics(row.fraction, row.speed, row.eta), row.row);
    }
}

TEST(ImportSheet, FooterButtons)
{
    struct Case
    {
        const char* name;
        ImportTab tab;
        DownloadPhase phase;
        bool valid;
        bool ytDlp;
        bool signIn;
        QString browser;
        QStringList buttons;
    };
    const QString cancel = QStringLiteral("import.footer.cancel");
    const QString download = QStringLiteral("import.footer.download.import");
    const QString disabled = download + QStringLiteral(" (disabled)");
    // The file tab shows Cancel and Choose File even during a download. On the address tab a
    // running download leaves only Stop. Otherwise Download is disabled for an invalid address, a
    // missing yt-dlp, or sign-in without a browser, while the failed and complete phases still
    // allow it.
    const Case cases[] = {
        {"file tab", ImportTab::file, DownloadPhase::downloading, false, false, false, {},
         {cancel, QStringLiteral("import.footer.choose.file")}},
        {"downloading", ImportTab::url, DownloadPhase::downloading, true, true, false, {},
         {QStringLiteral("import.footer.stop.download")}},
        {"ready", ImportTab::url, DownloadPhase::failed, true, true, false, {}, {cancel, download}},
        {"invalid address", ImportTab::url, DownloadPhase::idle, false, true, false, {}, {cancel, disabled}},
        {"no yt-dlp", ImportTab::url, DownloadPhase::idle, true, false, false, {}, {cancel, disabled}},
        {"sign-in without a browser", ImportTab::url, DownloadPhase::idle, true, true, true, {}, {cancel, disabled}},
        {"sign-in with a browser", ImportTab::url, DownloadPhase::complete, true, true, true, QStringLiteral("brave"),
         {cancel, download}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The input takes tab, phase, address validity, yt-dlp presence, sign-in and browser, in
        // that order.
        const auto buttons = Display::footerButtons({row.tab, row.phase, row.valid, row.ytDlp, row.signIn, row.browser});
        EXPECT_EQ(keysOf(buttons), row.buttons);
        // Escape always reaches the first button, Return only the last one of two.
        EXPECT_EQ(buttons.first().shortcut, Display::Shortcut::cancelAction);
        if (buttons.size() == 2) {
            EXPECT_EQ(buttons.last().shortcut, Display::Shortcut::defaultAction);
        }
    }
}

TEST(ImportSheet, FileImportMakesALectureOrFindsTheDuplicate)
{
    SheetHarness harness;
    auto sheet = harness.present(ImportTab::file);
    sheet->handleAppear();

    // An empty list, as a cancelled chooser gives, creates no lecture and no dismissal.
    sheet->handleFileImport({});
    EXPECT_TRUE(harness.library->lectures().isEmpty()) << "a cancelled chooser changes nothing";
    EXPECT_EQ(harness.dismissals->count(), 0);

    const QString path = harness.sandbox.root() + QStringLiteral("/My Talks/lecture.final.mp4");
    // Only the first chosen path is imported. The title is the file name without its last
    // extension ("lecture.final.mp4" gives "lecture.final"), and a name without an extension stays
    // whole.
    sheet->handleFileImport({path, QStringLiteral("/ignored/second.mp4")});
    ASSERT_EQ(harness.imported.size(), 1);
    Lecture* lecture = harness.imported[0];
    EXPECT_EQ(lecture->title(), QStringLiteral("lecture.final"));
    EXPECT_EQ(lecture->localFilePath(), path);
    EXPECT_EQ(lecture->sourceURL(), std::nullopt);
    EXPECT_EQ(lecture->status(), LectureStatus::pending);
    EXPECT_EQ(harness.library->lectures(), QList<Lecture*>{lecture});
    EXPECT_EQ(harness.dismissals->count(), 1);

    EXPECT_EQ(ImportSheetModel::lectureTitle(QStringLiteral("/a/README")), QStringLiteral("README"));

    // The same path again: nothing new, the duplicate dialog for that lecture.
    auto again = harness.present(ImportTab::file);
    again->handleFileImport({path});
    EXPECT_EQ(harness.library->lectures().size(), 1);
    EXPECT_EQ(again->duplicateLecture(), lecture);
    ASSERT_EQ(harness.presenter.shown.size(), 1);
    EXPECT_EQ(harness.presenter.shown[0].messageKey, QStringLiteral("import.duplicate.message.file"));
    EXPECT_EQ(harness.dismissals->count(), 0);
}

TEST(ImportSheet, DuplicateDialogButtons)
{
    struct Case
    {
        std::optional<QString> button;
        int imported;
        int reprocessed;
        bool dismissed;
    };
    // Open existing hands the existing lecture to onImport and dismisses, and reprocess hands it
    // to onReprocess and dismisses. Cancel, and closing without a button (std::nullopt), do
    // neither. Each row has its own harness, so every count starts at zero.
    const Case cases[] = {
        {QStringLiteral("import.duplicate.open.existing"), 1, 0, true},
        {QStringLiteral("import.duplicate.reprocess"), 0, 1, true},
        {QStringLiteral("import.duplicate.cancel"), 0, 0, false},
        {std::nullopt, 0, 0, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.button.value_or(QStringLiteral("closed")).toStdString());
        SheetHarness harness;
        const QString path = harness.sandbox.root() + QStringLiteral("/talk.mp4");
        Lecture* existing = harness.addLecture(QStringLiteral("Talk"), path, std::nullopt);
        auto sheet = harness.present(ImportTab::file);
        sheet->handleFileImport({path});
        harness.presenter.press(row.button);
        // Every answer clears the pending duplicate and leaves the sheet on the file tab with its
        // single lecture.
        EXPECT_EQ(sheet->duplicateLecture(), nullptr);
        EXPECT_EQ(harness.imported.size(), row.imported);
        EXPECT_EQ(harness.reprocessed.size(), row.reprocessed);
        if (row.imported + row.reprocessed > 0) {
            EXPECT_EQ((row.imported ? harness.imported : harness.reprocessed)[0], existing);
        }
        EXPECT_EQ(harness.dismissals->count(), row.dismissed ? 1 : 0);
        EXPECT_EQ(sheet->selectedTab(), ImportTab::file);
        EXPECT_EQ(harness.library->lectures().size(), 1);
    }
}

// The sandbox has no yt-dlp when the sheet opens. After one is installed, recheckDownloader makes
// the sheet report it and switches the address tab from the missing-downloader notice to the form.
TEST(ImportSheet, RecheckFindsADownloaderInstalledLater)
{
    SheetHarness harness;
    auto sheet = harness.present(ImportTab::url);
    EXPECT_FALSE(sheet->ytDlpInstalled());
    EXPECT_EQ(Display::addressTabContent(sheet->downloaderValues(), sheet->ytDlpInstalled()),
              Display::AddressTabContent::downloaderMissing);
    // A script that only exits is enough for the downloader to be found.
    harness.installFakeYtDlp("exit 0\n");
    sheet->recheckDownloader();
    EXPECT_TRUE(sheet->ytDlpInstalled());
    EXPECT_EQ(Display::addressTabContent(sheet->downloaderValues(), sheet->ytDlpInstalled()),
              Display::AddressTabContent::form);
}
