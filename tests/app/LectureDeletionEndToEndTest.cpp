// Deleting a lecture from the main window while its pipeline runs, with the
// window's own services: the recognizer with a random-weight model of the tiny
// shape from a loopback hub, the screenshot capture and the HTML export, a
// lecture downloaded through the window's import sheet by the system's yt-dlp
// from a loopback server, and a lecture made from the user's own file.

#include "FolderTree.h"
#include "MediaFixtures.h"
#include "MenuItems.h"
#include "RandomModelHub.h"
#include "TaskRunner.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"
#include "WaitUntil.h"

#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "app/SidebarMenu.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "import/ImportSheetModel.h"
#include "import/ImportView.h"
#include "import/URLDownloadService.h"
#include "library/JsonCoding.h"
#include "library/LectureLiveStates.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"
#include "transcription/WhisperModelManager.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Real media and a real model: slow on a loaded machine.
constexpr int longWaitMilliseconds = 600000;

const QString tinyID = QStringLiteral("openai_whisper-tiny");

// Every file or folder under the home named after the lecture.
QStringList filesNamedAfter(const QUuid& lectureID)
{
    return test::entriesNamedAfter(TestEnvironment::homePath(), JsonCoding::uuidText(lectureID));
}

class LectureDeletionEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
            GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";

        // The model, downloaded from a loopback hub into the application's folders.
        const QString served = serveRandomTinyModel(hub, folder.path());
        ASSERT_TRUE(served.isEmpty()) << served.toStdString();
        runOrThrow(WhisperModelManager::shared().download(tinyID));
        ASSERT_TRUE(WhisperModelManager::isModelOnDisk(tinyID));
        WhisperModelManager::shared().selectModel(tinyID);
        UserDefaults::standard()->setValue(QStringLiteral("consolidationEnabled"), false);

        // 20 s of speech over four slides.
        video = folder.filePath(QStringLiteral("Entropy.mp4"));
        ASSERT_TRUE(MediaFixtures::makeSpokenSlideVideo(
            QStringLiteral("Welcome to the lecture on thermodynamics. Today we look at entropy."), video));
        QFile videoFile(video);
        ASSERT_TRUE(videoFile.open(QIODevice::ReadOnly));
        videoBytes = videoFile.readAll();

        QString storeError;
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &storeError);
        ASSERT_TRUE(store) << storeError.toStdString();
        MainWindow::Hooks hooks; // the window's own pipeline, export removal and downloads folder
        hooks.deleteExport = [](const Lecture& lecture, const std::optional<QString>& folderName) {
            ExportManager::deleteExportFolder(lecture, folderName);
        };
        hooks.downloadsFolder = URLDownloadService::shared().downloadsFolder();
        hooks.startupSplash = MainWindow::StartupSplash::skip;
        window = std::make_unique<MainWindow>(*store, MainWindow::LaunchMaintenance::skip, hooks);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }

    void TearDown() override
    {
        if (window && window->importSheet())
            window->importSheet()->close();
        window.reset();
        BackgroundWorkPool::shared().waitForDone();
    }

    // Starts the lecture's run and waits for its first transcription progress.
    void startRunAndWaitForProgress(Lecture& lecture)
    {
        window->pipeline().startPipeline(lecture);
        PipelineRun* run = window->pipeline().run(lecture.id());
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(waitUntil(
            [&] {
                const ProcessingState* live = window->pipeline().states().find(lecture.id());
                return (live && live->transcriptionProgress() > 0) || !run->isActive();
            },
            longWaitMilliseconds));
        ASSERT_TRUE(run->isActive()) << "the run must still be going when its lecture is deleted";
    }

    // After a deletion: no run, no record, and nothing of the lecture comes
    // back once every worker has ended.
    void expectGone(const QUuid& lectureID, const std::optional<QString>& exportFolder)
    {
        EXPECT_FALSE(window->pipeline().isActive(lectureID));
        EXPECT_EQ(store->lecture(lectureID), nullptr);
        BackgroundWorkPool::shared().waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(filesNamedAfter(lectureID), QStringList());
        if (exportFolder) {
            EXPECT_FALSE(QFileInfo::exists(*exportFolder)) << exportFolder->toStdString();
        }
    }

    QTemporaryDir folder;
    TestHttpServer hub;
    TestHttpServer videoServer;
    QString video;
    QByteArray videoBytes;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(LectureDeletionEndToEndTest, ADownloadedLectureDeletedMidRunLosesItsRunMediaExportAndCacheFiles)
{
    videoServer.route("GET", "/talks/Entropy.mp4",
                      [&](const HttpRequest& request) { return HttpResponse::file(request, videoBytes, "video/mp4"); });
    const QString address = QString::fromLatin1(videoServer.baseAddress()) + QStringLiteral("/talks/Entropy.mp4");

    // Downloaded through the window's import sheet: the new lecture is selected.
    window->showImportSheet();
    ASSERT_NE(window->importSheet(), nullptr);
    ImportSheetModel& sheet = window->importSheet()->model();
    sheet.setSelectedTab(ImportTab::url);
    sheet.setUrlText(address);
    sheet.triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    ASSERT_TRUE(waitUntil([&] { return window->selectedLecture() != nullptr; }, 300000))
        << URLDownloadService::shared().errorMessage().toStdString();
    QPointer<Lecture> lecture = window->selectedLecture();
    const QUuid lectureID = lecture->id();
    ASSERT_TRUE(lecture->localFilePath().has_value());
    const QString media = *lecture->localFilePath();
    EXPECT_TRUE(media.startsWith(URLDownloadService::shared().downloadsFolder() + QLatin1Char('/')))
        << media.toStdString();
    ASSERT_TRUE(QFileInfo::exists(media));

    // A first run leaves the export folder and the cache files.
    window->pipeline().startPipeline(*lecture);
    ASSERT_TRUE(waitUntil([&] { return !window->pipeline().isActive(lectureID); }, longWaitMilliseconds));
    ASSERT_EQ(lecture->statusRaw(), QStringLiteral("complete"))
        << window->pipeline().run(lectureID)->pipelineError().value_or(QString()).toStdString();
    const std::optional<QString> exportFolder = ExportManager::exportDirectory(*lecture, std::nullopt);
    ASSERT_TRUE(exportFolder);
    ASSERT_TRUE(QFileInfo::exists(QDir(*exportFolder).filePath(QStringLiteral("index.html"))));
    const QStringList cacheFiles = filesNamedAfter(lectureID);
    EXPECT_GE(cacheFiles.size(), 3) << cacheFiles.join(QLatin1String(", ")).toStdString()
                                    << ": transcript, title image and screenshots";

    // A second run, deleted with the Delete command while it transcribes.
    ASSERT_NO_FATAL_FAILURE(startRunAndWaitForProgress(*lecture));
    window->sidebar()->deleteSelectedLecture();
    ASSERT_TRUE(waitUntil([&] { return store->lecture(lectureID) == nullptr; }, 120000));
    EXPECT_EQ(window->selectedLecture(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(media)) << "a downloaded video goes with its lecture";
    expectGone(lectureID, exportFolder);
}

TEST_F(LectureDeletionEndToEndTest, AUsersOwnFileStaysWhenItsLectureIsDeletedMidRun)
{
    const QString ownFile = folder.filePath(QStringLiteral("My Lectures/Entropy.mp4"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ownFile).path()));
    ASSERT_TRUE(QFile::copy(video, ownFile));
    auto* created = new Lecture(QStringLiteral("Entropy"), ownFile, std::nullopt);
    store->insert(created);
    window->sidebarModel().fetchData();
    QPointer<Lecture> lecture = created;
    const QUuid lectureID = lecture->id();
    const std::optional<QString> exportFolder = ExportManager::exportDirectory(*lecture, std::nullopt);

    // Deleted from its row's menu while its run transcribes.
    ASSERT_NO_FATAL_FAILURE(startRunAndWaitForProgress(*lecture));
    const auto remove = menuItem(window->sidebar()->lectureMenu(*lecture), SidebarMenu::Command::deleteLecture);
    ASSERT_TRUE(remove.has_value());
    window->sidebar()->runLectureMenuItem(*lecture, *remove);
    ASSERT_TRUE(waitUntil([&] { return store->lecture(lectureID) == nullptr; }, 120000));
    EXPECT_TRUE(QFileInfo::exists(ownFile)) << "the user's own video is never removed";
    QFile kept(ownFile);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), videoBytes);
    expectGone(lectureID, exportFolder);
}
