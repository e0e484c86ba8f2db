// The settings window and the start-up panels as the user meets them:
// offscreen, in the test's private home folder, against a loopback model hub
// and a fake downloader.

#include "import/URLDownloadService.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "library/StoredSettings.h"
#include "settings/CacheSettingsModel.h"
#include "settings/CacheSettingsView.h"
#include "settings/SettingsView.h"
#include "settings/SplashView.h"
#include "settings/WelcomeSheet.h"
#include "settings/WelcomeSheetModel.h"
#include "transcription/WhisperModelManager.h"
#include "FakeExecutable.h"
#include "ImportTestSupport.h"
#include "TestHttpServer.h"
#include "Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Wraps QTest::qWaitFor, which keeps processing events while it polls the condition and returns
// false if the condition still fails after the limit (20 seconds by default), so queued signals
// and timers in the code under test keep running during the wait.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// The model repository on the loopback hub: its information, and its file
// behind a redirect, as the public hub serves large files.
const QByteArray repository = "ggerganov/whisper.cpp";
// One fixed revision is used in the model information, the resolve path and the X-Repo-Commit
// header, so all three agree on the commit.
const QByteArray revision = "5359861c739e955e79d9a303bcbc70fb988958b1";

// Builds the hub's JSON by concatenation: the repository id, the revision and one sibling whose
// size and lfs sha256 come from the content itself. For the 600,000-byte model, "size":600000
// appears twice, next to the hex SHA-256 of exactly the bytes served later.
QByteArray modelInformation(const QByteArray& fileName, const QByteArray& content)
{
    const QByteArray hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    return "{\"id\":\"" + repository + "\",\"sha\":\"" + revision + "\",\"siblings\":[{\"rfilename\":\"" + fileName
        + "\",\"size\":" + QByteArray::number(content.size()) + ",\"lfs\":{\"sha256\":\"" + hash
        + "\",\"size\":" + QByteArray::number(content.size()) + "}}]}";
}

} // namespace

TEST(SettingsWindowEndToEndTest, AModelIsChosenAndDownloadedFromTheHub)
{
    TestHttpServer hub;
    const QByteArray fileName = "ggml-tiny.bin";
    // The seeded generator gives the same 600,000 bytes on every run.
    QByteArray model(600'000, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : model)
        byte = char(generator.bounded(256));
    hub.route("GET", "/api/models/" + repository, HttpResponse::json(modelInformation(fileName, model)));
    // The resolve URL answers with a 302 to a relative /content path. The quoted hash goes in
    // X-Linked-Etag and the revision in X-Repo-Commit.
    HttpResponse redirect;
    redirect.status = 302;
    redirect.headers.emplaceBack("Location", "/content/" + fileName);
    redirect.headers.emplaceBack("X-Linked-Etag",
                                 "\"" + QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex() + "\"");
    redirect.headers.emplaceBack("X-Repo-Commit", revision);
    hub.route("GET", "/" + repository + "/resolve/" + revision + "/" + fileName, redirect);
    // The body is sent in ten 60,000-byte pieces with 40 ms between them, about 360 ms of pauses
    // over nine gaps. That keeps the download running long enough for intermediate progress to
    // reach the label.
    HttpResponse slowly = HttpResponse::text(200, QByteArray(), "application/octet-stream");
    for (qsizetype offset = 0; offset < model.size(); offset += 60'000)
        slowly.pieces.append(model.mid(offset, 60'000));
    slowly.pauseBetweenPiecesMilliseconds = 40;
    hub.route("GET", "/content/" + fileName, slowly);
    // Both the model hub and the yt-dlp release lookup point at the loopback server.
    qputenv("VELLUMARK_MODEL_HUB_URL", hub.baseAddress());
    qputenv("VELLUMARK_YTDLP_RELEASES_URL", hub.baseAddress());
    // The checks are not due: nothing but the download reaches the hub.
    for (const char* key : {"whisperLastUpdateCheck", "ytDlpLastUpdateCheck", "ffmpegLastUpdateCheck"})
        StoredSettings::shared().setValue(QString::fromLatin1(key), QDateTime::currentDateTime());

    SettingsView* window = SettingsView::show(SettingsView::Tab::tools);
    // Index 1 is the tab that SettingsView::Tab::tools opens.
    ASSERT_EQ(window->tabs()->currentIndex(), 1);
    WhisperModelManager& manager = WhisperModelManager::shared();
    const QString tiny = QStringLiteral("openai_whisper-tiny");
    // Focusing and clicking the base model's row only selects it. The next two checks confirm that
    // the choice is recorded and the hub's file is not requested.
    requireInWindows<QWidget>(QStringLiteral("modelRow:openai_whisper-base"))->setFocus();
    QTest::mouseClick(requireInWindows<QWidget>(QStringLiteral("modelRow:openai_whisper-base")), Qt::LeftButton);
    EXPECT_EQ(manager.selectedModelID(), QStringLiteral("openai_whisper-base")) << "selecting downloads nothing";
    EXPECT_EQ(hub.requestCount("/content/" + fileName), 0);

    QStringList shownPercentages;
    // Each progress signal schedules a zero-delay timer, so the label is read only after the
    // signal's other receivers have run. The recorded text is what the window shows at that
    // moment.
    QObject::connect(&manager, &WhisperModelManager::downloadProgressChanged, window, [&] {
        QTimer::singleShot(0, window, [&] {
            if (auto* percent = findInWindows<QLabel>(QStringLiteral("modelDownloadPercent")))
                shownPercentages.append(percent->text());
        });
    });
    // Lets pending events run before the download button is looked up and clicked.
    QApplication::processEvents();
    requireInWindows<QPushButton>(QStringLiteral("modelDownload:") + tiny)->click();
    // Two waits: the first shows the click started a download, the second allows up to 60 seconds
    // for it to end.
    ASSERT_TRUE(waitFor([&] { return manager.isDownloading(); }));
    ASSERT_TRUE(waitFor([&] { return !manager.isDownloading(); }, 60000));
    EXPECT_FALSE(manager.lastError().has_value()) << manager.lastError().value_or(QString()).toStdString();
    EXPECT_EQ(manager.selectedModelID(), tiny);
    EXPECT_TRUE(WhisperModelManager::isModelOnDisk(tiny));
    // Progress counts as shown only if some captured text ends in '%' and is not "0%".
    const bool someProgressShown = std::any_of(shownPercentages.begin(), shownPercentages.end(), [](const QString& text) {
        return text != QStringLiteral("0%") && text.endsWith(QLatin1Char('%'));
    });
    EXPECT_TRUE(someProgressShown) << shownPercentages.join(QLatin1Char(' ')).toStdString();
    // Once finished, the tiny model's row gains its downloaded label and the progress widget is
    // removed.
    ASSERT_TRUE(waitFor([&] { return findInWindows<QLabel>(QStringLiteral("modelDownloaded:") + tiny) != nullptr; }));
    EXPECT_EQ(findInWindows<QWidget>(QStringLiteral("modelDownloadProgress")), nullptr);
    window->close();
}

TEST(SettingsWindowEndToEndTest, TheCachePaneRemovesOnlyWhatNoLectureAndNoRunningDownloadUses)
{
    ImportSandbox sandbox;
    QDir().mkpath(sandbox.downloadsFolder());
    const QString lectureFile = QDir(sandbox.downloadsFolder()).filePath(QStringLiteral("Lecture 1.mp4"));
    const QString orphan = QDir(sandbox.downloadsFolder()).filePath(QStringLiteral("Orphan.webm"));
    // Nothing writes this file yet. The fake yt-dlp creates it while the download runs.
    const QString partial = QDir(sandbox.downloadsFolder()).filePath(QStringLiteral("Talk.f137.mp4.part"));
    writeFile(lectureFile, QByteArray(5000, 'l'));
    writeFile(orphan, QByteArray(3000, 'o'));

    QTemporaryDir databaseFolder;
    QString error;
    std::unique_ptr<LibraryStore> store =
        LibraryStore::open(databaseFolder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // The stored lecture refers to lectureFile, which is what should mark that file as in use.
    store->insert(new Lecture(QStringLiteral("Lecture 1"), lectureFile, std::nullopt));
    ASSERT_TRUE(store->save(&error)) << error.toStdString();

    // The script prints a relative destination, writes the partial file and then sleeps for 60
    // seconds, so the download stays running while the pane inspects the folder.
    FakeExecutable ytDlp(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    // The output named relative to the downloads folder, as a template may.
    ytDlp.script("echo '[download] Destination: Talk.f137.mp4'\n"
                 "printf 'partial' > '" + partial.toUtf8() + "'\n"
                 "sleep 60\n")
        .write();
    URLDownloadService service(sandbox.configuration());
    auto download = service.download(QStringLiteral("https://videos.example/watch?v=1"),
                                     URLDownloadService::RefreshMode::keepExisting, std::nullopt);
    // Both the partial file and a non-empty running-download stem must exist before the pane is
    // built; otherwise the in-use check could miss the partial file.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(partial) && !service.runningDownloadStem().value_or(QString()).isEmpty(); }));

    CacheSettingsView pane(store.get(), service, sandbox.downloadsFolder());
    pane.show();
    ASSERT_TRUE(waitFor([&] { return !pane.model().isLoading(); }));
    QStringList rows;
    // Each row is the file name plus " (in use)" when flagged. The unreferenced orphan is expected
    // first, then the lecture's file, then the running download's partial file.
    for (const CachedFile& file : pane.model().cachedFiles())
        rows.append(file.fileName() + (file.isInUse ? QStringLiteral(" (in use)") : QString()));
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Orphan.webm"), QStringLiteral("Lecture 1.mp4 (in use)"),
                                 QStringLiteral("Talk.f137.mp4.part (in use)")}));
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("cacheLegend")), nullptr);

    requireChild<QPushButton>(pane, QStringLiteral("cacheRemoveAll"))->click();
    QPushButton* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] { return (confirm = findInWindows<QPushButton>(QStringLiteral("confirmRemoveAll"))) != nullptr; }));
    // Only the orphan is removable, so the confirmation counts 1 file of 3,000 bytes, shown as 3
    // KB.
    EXPECT_EQ(confirm->text(), QStringLiteral("Remove 1 (3 KB)"));
    confirm->click();
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(orphan); }));
    EXPECT_TRUE(QFile::exists(lectureFile));
    EXPECT_TRUE(QFile::exists(partial));
    // The lecture file and the partial file stay listed after removal.
    EXPECT_EQ(pane.model().cachedFiles().size(), 2);

    // Cancelling stops the sleeping fake process so finish can complete the download's future.
    service.cancel();
    finish(std::move(download));
}

TEST(SettingsWindowEndToEndTest, TheSplashShowsAtEveryStartAndTheWelcomeSheetUntilItIsDismissedForGood)
{
    int splashes = 0;
    // The splash's stage tool is replaced with a no-op for these starts.
    SplashView::setStageTool([] {});
    // One start of the application as the main window runs it: the splash
    // first, then the welcome sheet when it is due.
    const auto start = [&](const std::function<void(WelcomeSheet&)>& use) {
        bool dismissed = false;
        auto* splash = new SplashView(SplashView::Mode::startup, [&] { dismissed = true; },
                                      QStringLiteral("Initializing\u2026"), 1.0);
        splash->show();
        ++splashes;
        EXPECT_TRUE(waitFor([&] { return dismissed; }));
        delete splash;
        if (!WelcomeSheetModel::shouldShowAtStartup())
            return false;
        WelcomeSheet sheet;
        sheet.show();
        use(sheet);
        return true;
    };
    const auto getStarted = [](WelcomeSheet& sheet) {
        requireChild<QPushButton>(sheet, QStringLiteral("getStarted"))->click();
    };
    // Ticking dontShowAgain before getStarted is the dismissal for good that the third start
    // relies on.
    const auto getStartedForGood = [](WelcomeSheet& sheet) {
        requireChild<QCheckBox>(sheet, QStringLiteral("dontShowAgain"))->click();
        requireChild<QPushButton>(sheet, QStringLiteral("getStarted"))->click();
    };

    // The order matters: shown at first start, shown again after a plain dismissal, then not shown
    // once dismissed with the checkbox.
    EXPECT_TRUE(start(getStarted)) << "first start";
    EXPECT_TRUE(start(getStartedForGood)) << "shown again until dismissed with the checkbox";
    EXPECT_FALSE(start(getStarted));

    // "Show Welcome Screen…" asks the main window for the sheet at once...
    int asked = 0;
    // Counts posts of the welcome-sheet notification name, so the check below sees exactly one
    // request.
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, [&](const QString& name) {
        asked += name == QStringLiteral("io.tessolin.Vellumark.showWelcomeSheet");
    });
    WelcomeSheetModel::showWelcomeScreen();
    EXPECT_TRUE(waitFor([&] { return asked == 1; }));
    // ...and, dismissed without the checkbox, at the next start again.
    EXPECT_TRUE(start(getStarted));
    // Every one of the four starts showed a splash, including the one where the welcome sheet was
    // skipped.
    EXPECT_EQ(splashes, 4);
}
