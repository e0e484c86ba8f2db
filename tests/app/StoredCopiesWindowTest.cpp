// The lecture's own files in the data folder are input: the window, over the
// application's real services, reads a mirror file or a saved screenshot that
// is a pipe, a link to an endless device or a file over the size limit as
// absent, logs it once, never waits for it, and quits at once.

#include "app/LectureThumbnailLoader.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "app/SelectionLoader.h"
#include "app/StatisticsFooterView.h"
#include "consolidation/ConsolidationService.h"
#include "detail/FrameCapture.h"
#include "detail/LectureDetailView.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "detail/PipelineRun.h"
#include "export/ExportError.h"
#include "export/ExportManager.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "library/SettingsAccessors.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include "FolderTree.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace vellumark;

namespace {

// Its presence marks a run as the child: the kind travels in it as its integer value, and the test
// body then runs the window instead of starting children.
const char kindVariable[] = "VELLUMARK_STORED_COPY_KIND";
// The child prints this just before its quit; the parent starts timing the quit when the line
// shows up in the output.
const char quittingLine[] = "quitting now";

// The application's memory, as the fault run limited it: an endless read
// ends the program here instead of taking the machine's memory.
constexpr rlim_t addressSpaceBytes = rlim_t(4) << 30;

// The enumerators' order matters, as each kind reaches the child as its integer value.
enum class Kind { pipe, endlessDevice, oversized };

const std::pair<Kind, const char*> kinds[] = {
    {Kind::pipe, "a pipe no one writes to"},
    {Kind::endlessDevice, "a link to /dev/zero"},
    {Kind::oversized, "a file over the size limit"},
};

// The parent folder is made first; an ASSERT here returns only from this helper, so its caller
// goes on after a failure.
void makeHostile(Kind kind, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case Kind::pipe:
        // A FIFO with no writer, so a plain open or read of it would block.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
        break;
    case Kind::endlessDevice:
        // A read through this link never reaches an end of file.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)) << path.toStdString();
        break;
    case Kind::oversized: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(LibraryStore::maximumDataFileBytes + 1)); // sparse: no disk space taken
        break;
    }
    }
}

// The warnings the program logs, passed on as they come.
class Warnings
{
public:
    // Captures the program's messages for this object's lifetime and puts the earlier handler back
    // when it is destroyed.
    Warnings() { s_previous = qInstallMessageHandler(&Warnings::record); }
    ~Warnings() { qInstallMessageHandler(s_previous); }

    // Counts the captured lines containing the text, under the mutex, since messages can arrive
    // from worker threads while it counts.
    qsizetype mentioning(const QString& text) const
    {
        QMutexLocker lock(&s_mutex);
        return std::count_if(s_lines.cbegin(), s_lines.cend(), [&](const QString& line) { return line.contains(text); });
    }

private:
    // Each line is stored and then handed on to the earlier handler, so the messages still reach
    // the process output the parent reads.
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& line)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(line);
        }
        if (s_previous)
            s_previous(type, context, line);
    }

    // Static because qInstallMessageHandler takes a plain function, which cannot carry an object.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

QPushButton* actionButton(LectureDetailView& detail, int action)
{
    // The detail view's action buttons are named "action" followed by the action's integer value.
    return detail.findChild<QPushButton*>(QStringLiteral("action%1").arg(action));
}

// The window over two lectures whose own files are of the kind: one whose
// record holds none of its transcript, title image and notes (read from its
// mirror files), one with its transcript and a saved screenshot, and a
// second saved screenshot and its notes' mirror file of the kind.
void runWindowOverHostileFiles(Kind kind)
{
    // Made first so it is destroyed last and records every message from the store, the window and
    // the workers below.
    Warnings warnings;
    QTemporaryDir folder;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // This lecture's record has no transcript data, so its transcript, title image and notes can
    // only come from the hostile mirror files.
    auto* mirrored = new Lecture(QStringLiteral("Mirrored"), std::nullopt, std::nullopt);
    mirrored->setStatusRaw(QStringLiteral("complete"));
    mirrored->setDuration(60);
    auto* recorded = new Lecture(QStringLiteral("Recorded"), std::nullopt, std::nullopt);
    recorded->setStatusRaw(QStringLiteral("complete"));
    recorded->setDuration(60);
    // One segment of three words, which is the footer's whole word count once the mirrored
    // transcript reads as absent.
    recorded->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6E","text":"heat flows down","startTime":0,"endTime":2,"words":[]}])"));
    store->insert(mirrored);
    store->insert(recorded);
    ASSERT_TRUE(store->save(&error)) << error.toStdString();
    QImage slide(320, 180, QImage::Format_RGB32);
    slide.fill(Qt::darkCyan);
    // One real screenshot is saved for the recorded lecture; the hostile one is added beside it
    // under a file name of its own.
    ScreenshotCaptureService::shared().saveScreenshots({CapturedScreenshot{QUuid::createUuid(), slide, slide, 1.0}}, recorded->id());

    // Five paths: the mirrored lecture's transcript, title image and notes mirror files, the
    // recorded lecture's notes, and a second screenshot.
    const QStringList hostile{
        QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(mirrored->id(), QStringLiteral(".json"))),
        QDir(AppPaths::keyframesDirectory()).filePath(LectureFileCache::fileName(mirrored->id(), QStringLiteral(".jpg"))),
        QDir(AppPaths::consolidatedDirectory()).filePath(LectureFileCache::fileName(mirrored->id(), QStringLiteral(".md"))),
        QDir(AppPaths::consolidatedDirectory()).filePath(LectureFileCache::fileName(recorded->id(), QStringLiteral(".md"))),
        ScreenshotCaptureService::screenshotFolder(recorded->id()) + QStringLiteral("/0002_005.00.jpg"),
    };
    for (const QString& path : hostile)
        makeHostile(kind, path);

    // As the application makes it.
    LecturePipelineServices services(WhisperModelManager::shared(), ScreenshotCaptureService::shared(), ConsolidationService::shared());
    PipelineController pipeline(services);
    QStringList revealed;
    // The Markdown export reports its file through this static hook, here into a list; the hook
    // captures that local list, so it is cleared before the function returns.
    PipelineController::revealFile = [&](const QString& path) { revealed.append(path); };
    MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &services;
    hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    // Launch maintenance and the splash are skipped, so only the work this test triggers runs.
    auto window = std::make_unique<MainWindow>(*store, MainWindow::LaunchMaintenance::skip, hooks);
    auto* thumbnails = window->findChild<LectureThumbnailLoader*>();
    ASSERT_NE(thumbnails, nullptr);
    // Attached before the window is shown so a thumbnail delivered during startup is not missed.
    QSignalSpy thumbnailReady(thumbnails, &LectureThumbnailLoader::thumbnailReady);
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The footer counts the lectures and the words it could read.
    StatisticsFooterView* footer = window->sidebar()->footer();
    auto* lectures = footer->findChild<QLabel*>(QStringLiteral("lecturesValue"));
    auto* words = footer->findChild<QLabel*>(QStringLiteral("wordsValue"));
    ASSERT_TRUE(lectures && words);
    // The footer's figures arrive after startup, so the test waits until it shows both lectures.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lectures->isVisible() && lectures->text() == QLatin1String("2"); }, 15000))
        << "the footer's figures never came: " << lectures->text().toStdString();
    // Only the recorded lecture's three words count; the mirrored transcript is read as absent.
    EXPECT_EQ(words->text(), QStringLiteral("3"));
    // The row of the lecture without a title image gets its picture.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Any thumbnail signal for the mirrored lecture passes, though its title image mirror
            // file is hostile.
            return std::any_of(thumbnailReady.cbegin(), thumbnailReady.cend(),
                               [&](const QList<QVariant>& signal) { return signal.at(0).toUuid() == mirrored->id(); });
        },
        15000))
        << "the mirrored lecture's picture never came";

    // Shown: no transcript, no notes.
    QSignalSpy applied(&window->selectionLoader(), &SelectionLoader::selectionApplied);
    window->setSelectedLecture(mirrored);
    // The load must end even though the mirror files it reads are hostile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !applied.isEmpty(); }, 15000)) << "the mirrored lecture's load never ended";
    EXPECT_TRUE(window->processingState().transcriptSegments().isEmpty());

    // Re-exported and exported as Markdown without notes.
    window->setSelectedLecture(recorded);
    LectureDetailView* detail = window->detailView();
    auto shown = [&](PipelinePresentation::Action action) {
        QPushButton* button = actionButton(*detail, int(action));
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    };
    // An edit since the last export offers the re-export.
    window->processingState().setIsModifiedSinceExport(true);
    // The re-export button only shows once the processing state marks an edit since the last
    // export.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(PipelinePresentation::Action::reexport); }, 15000));
    QTest::mouseClick(shown(PipelinePresentation::Action::reexport), Qt::LeftButton);
    // The run ends when the controller no longer reports the lecture active; it must end without
    // an error despite the hostile notes and screenshot.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pipeline.isActive(recorded->id()); }, 30000)) << "the re-export never ended";
    ASSERT_NE(pipeline.run(recorded->id()), nullptr);
    EXPECT_EQ(pipeline.run(recorded->id())->pipelineError(), std::nullopt);
    // No folder name is passed, as the recorded lecture is in no folder.
    const std::optional<QString> exportFolder = ExportManager::exportDirectory(*recorded, std::nullopt);
    ASSERT_TRUE(exportFolder);
    EXPECT_TRUE(QFile::exists(*exportFolder + QStringLiteral("/index.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(PipelinePresentation::Action::exportMarkdown); }, 15000));
    QTest::mouseClick(shown(PipelinePresentation::Action::exportMarkdown), Qt::LeftButton);
    // The Markdown export counts as done once it has revealed its file through the hook.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }, 30000)) << "the Markdown export never ended";

    // Each hostile path is to appear in exactly one captured line across the startup, the load and
    // both exports.
    for (const QString& path : hostile)
        EXPECT_EQ(warnings.mentioning(path), 1) << path.toStdString() << " is to be logged once as read as absent";

    // Ctrl+Q: the window's quit, then what the program does as it ends.
    QAction* quit = nullptr;
    // The quit action is found by the standard Quit shortcut; with several matches the last one
    // wins.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->shortcut() == QKeySequence(QKeySequence::Quit))
            quit = action;
    }
    ASSERT_NE(quit, nullptr);
    // Flushed so the parent sees the line before the quit starts, and times the quit from it.
    std::printf("%s\n", quittingLine);
    std::fflush(stdout);
    QElapsedTimer quitting;
    quitting.start();
    quit->trigger();
    // Destroying the window and the store follows the quit, before the wait on the worker pools.
    window.reset();
    store.reset();
    // A read blocked on a pipe never ends; the bound only leaves room for a busy machine.
    const bool idle = BackgroundWorkPool::shared().waitForDone(20000) && QThreadPool::globalInstance()->waitForDone(20000);
    EXPECT_TRUE(idle) << "the quit waited for a worker";
    PipelineController::revealFile = nullptr;
}

} // namespace

TEST(StoredCopiesWindow, LectureFilesThatAreNoPlainFilesReadAsAbsentAndTheQuitEndsAtOnce)
{
    // In the child the environment names the kind, and only that kind's run happens.
    if (qEnvironmentVariableIsSet(kindVariable)) {
        runWindowOverHostileFiles(Kind(qEnvironmentVariableIntValue(kindVariable)));
        return;
    }
    // Each kind runs in its own child process, so a read that never ends or exhausts memory cannot
    // hang or end the parent.
    for (const auto& [kind, name] : kinds) {
        SCOPED_TRACE(name);
        // The program runs in a process of its own with the limited memory.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kindVariable), QString::number(int(kind)));
        program.setProcessEnvironment(environment);
        // Runs in the child before the test binary starts there, limiting its address space so an
        // endless read fails instead of using the machine's memory.
        program.setChildProcessModifier([] {
            const rlimit limit{addressSpaceBytes, addressSpaceBytes};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        // The same test executable, filtered to this one test.
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=StoredCopiesWindow.LectureFilesThatAreNoPlainFilesReadAsAbsentAndTheQuitEndsAtOnce")});
        ASSERT_TRUE(program.waitForStarted(30000));
        QByteArray output;
        QElapsedTimer sinceQuit;
        QElapsedTimer running;
        running.start();
        // Polls the output every 20 ms for up to two minutes and starts the quit timer the first
        // time the quitting line appears.
        while (program.state() != QProcess::NotRunning && running.elapsed() < 120000) {
            program.waitForReadyRead(20);
            output += program.readAllStandardOutput();
            if (!sinceQuit.isValid() && output.contains(quittingLine))
                sinceQuit.start();
        }
        const bool ended = program.state() == QProcess::NotRunning;
        // -1 when the child never reached its quit.
        const qint64 quitMilliseconds = sinceQuit.isValid() ? sinceQuit.elapsed() : -1;
        // A child still running after two minutes is killed, so its output can be collected and
        // the next kind can run.
        if (!ended) {
            program.kill();
            program.waitForFinished(30000);
        }
        output += program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();
        // The program's own failures, and the end of what it logged.
        std::string report;
        // Lines starting with '[' are dropped, which removes Google Test's own progress lines and
        // keeps whatever else the child printed.
        for (const QByteArray& line : output.split('\n')) {
            if (!line.startsWith('['))
                report += line.toStdString() + "\n";
        }
        // Only the last 3000 bytes of standard error, to keep the report short.
        report += errors.right(3000).toStdString();
        // Without an end or a quit there is no quit time to check, so the kind fails and the loop
        // moves on.
        if (!ended || quitMilliseconds < 0) {
            ADD_FAILURE() << (ended ? "the program never came to its quit\n" : "the program never ended\n") << report;
            continue;
        }
        // A crash, such as an allocation failing under the address-space limit, shows as an
        // abnormal exit.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the program aborted\n" << report;
        EXPECT_EQ(program.exitCode(), 0) << report;
        // A quit that waits on a blocked read never ends (the loop above gives up after two minutes);
        // one that does not wait ends within a few seconds also on a busy machine.
        EXPECT_LT(quitMilliseconds, 30000) << "the quit took " << quitMilliseconds << " ms";
    }
}

namespace {

// Where the link is placed, from the whole data folder down to one picture in the lecture's
// screenshot folder.
enum class LinkLevel { dataFolder, storageFolder, lectureFolder, lectureFile };

// A JPEG of one colour.
QByteArray jpeg(Qt::GlobalColor color)
{
    // Encoded in memory through a buffer, so no file is written.
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

qsizetype occurrences(const QString& text, const QString& part)
{
    return text.count(part);
}

QString fileText(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty text, so any count in it is zero.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The window over the application's real services, a lecture with one saved
// screenshot, and a link at the level: where the user made the data folder
// or its screenshots folder a link to another disk, everything works
// through it; a link in place of the lecture's screenshot folder, or of a
// picture in it, to pictures outside reads as absent, logged once. Shown,
// re-exported, exported as Markdown and given a frame (Add to Transcript),
// the lecture has only its own pictures, and nothing outside changes.
void runWindowOverLink(LinkLevel level)
{
    Warnings warnings;
    QTemporaryDir disk; // another disk, and the folder outside the data folder
    // The real data folder; it is cleared first so a previous level's link or files do not carry
    // over.
    const QString dataFolder = AppPaths::localBase();
    // A link is removed as a link; recursing into it would delete what it points at on the other
    // disk.
    auto removeDataFolder = [&] {
        if (QFileInfo(dataFolder).isSymLink())
            QFile::remove(dataFolder);
        else
            QDir(dataFolder).removeRecursively();
    };
    removeDataFolder();
    const QString outside = disk.filePath(QStringLiteral("outside"));
    // Two pictures outside, named like the lecture's screenshot files, that a followed link would
    // present as the lecture's own.
    ASSERT_TRUE(test::writeFiles(outside, {{QStringLiteral("0000_001.00.jpg"), jpeg(Qt::red)},
                                           {QStringLiteral("0001_002.00.jpg"), jpeg(Qt::green)}}));
    // The outside tree before anything runs, compared after every step that could write through a
    // link.
    const QStringList outsideTree = test::folderTree(outside);
    // Links at the data folder or at its screenshots folder are expected to be followed, with
    // everything working through them.
    if (level == LinkLevel::dataFolder) {
        ASSERT_TRUE(QDir().mkpath(disk.filePath(QStringLiteral("data"))));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dataFolder).absolutePath()));
        ASSERT_TRUE(QFile::link(disk.filePath(QStringLiteral("data")), dataFolder));
    } else if (level == LinkLevel::storageFolder) {
        ASSERT_TRUE(QDir().mkpath(disk.filePath(QStringLiteral("screenshots"))));
        ASSERT_TRUE(QDir().mkpath(dataFolder));
        ASSERT_TRUE(QFile::link(disk.filePath(QStringLiteral("screenshots")), AppPaths::screenshotsDirectory()));
    }

    QTemporaryDir folder;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
    // ffmpeg renders a two-second 160x90 test pattern at 5 frames a second; the lecture needs a
    // real clip for the frame capture.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x90:rate=5"), QStringLiteral("-t"),
                                            QStringLiteral("2"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    auto* recorded = new Lecture(QStringLiteral("Recorded"), clip, std::nullopt);
    recorded->setStatusRaw(QStringLiteral("complete"));
    recorded->setDuration(2);
    recorded->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6E","text":"heat flows down","startTime":0,"endTime":2,"words":[]}])"));
    store->insert(recorded);
    ASSERT_TRUE(store->save(&error)) << error.toStdString();
    const QString lectureFolder = ScreenshotCaptureService::screenshotFolder(recorded->id());
    QString linked;
    // The lecture's folder itself becomes a link to the outside pictures, and no screenshot of its
    // own is saved.
    if (level == LinkLevel::lectureFolder) {
        ASSERT_TRUE(QDir().mkpath(AppPaths::screenshotsDirectory()));
        ASSERT_TRUE(QFile::link(outside, lectureFolder));
        linked = lectureFolder;
    } else {
        QImage slide(320, 180, QImage::Format_RGB32);
        slide.fill(Qt::darkCyan);
        ScreenshotCaptureService::shared().saveScreenshots({CapturedScreenshot{QUuid::createUuid(), slide, slide, 1.0}},
                                                           recorded->id());
        // A link named like a second picture is put beside the one saved, pointing at a picture
        // outside.
        if (level == LinkLevel::lectureFile) {
            linked = lectureFolder + QStringLiteral("/0001_002.00.jpg");
            ASSERT_TRUE(QFile::link(outside + QStringLiteral("/0001_002.00.jpg"), linked));
        }
    }
    // The lecture's own pictures: none when its folder is a link, otherwise the one saved.
    const int own = level == LinkLevel::lectureFolder ? 0 : 1;

    LecturePipelineServices services(WhisperModelManager::shared(), ScreenshotCaptureService::shared(), ConsolidationService::shared());
    PipelineController pipeline(services);
    QStringList revealed;
    PipelineController::revealFile = [&](const QString& path) { revealed.append(path); };
    MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &services;
    hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    auto window = std::make_unique<MainWindow>(*store, MainWindow::LaunchMaintenance::skip, hooks);
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // Shown.
    QSignalSpy applied(&window->selectionLoader(), &SelectionLoader::selectionApplied);
    window->setSelectedLecture(recorded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !applied.isEmpty(); }, 15000)) << "the lecture's load never ended";
    // The loaded lecture shows only its own pictures.
    EXPECT_EQ(window->processingState().screenshots().size(), own) << "shown";

    // Re-exported.
    LectureDetailView* detail = window->detailView();
    auto shown = [&](PipelinePresentation::Action action) {
        QPushButton* button = actionButton(*detail, int(action));
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    };
    window->processingState().setIsModifiedSinceExport(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(PipelinePresentation::Action::reexport); }, 15000));
    QTest::mouseClick(shown(PipelinePresentation::Action::reexport), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pipeline.isActive(recorded->id()); }, 30000)) << "the re-export never ended";
    ASSERT_NE(pipeline.run(recorded->id()), nullptr);
    EXPECT_EQ(pipeline.run(recorded->id())->pipelineError(), std::nullopt);
    const std::optional<QString> exportFolder = ExportManager::exportDirectory(*recorded, std::nullopt);
    ASSERT_TRUE(exportFolder);
    // Each picture in the exported page has an alt text starting "Screenshot at", so counting it
    // and the files in images gives the pictures exported.
    EXPECT_EQ(occurrences(fileText(*exportFolder + QStringLiteral("/index.html")), QStringLiteral("alt=\"Screenshot at")), own)
        << "re-exported";
    EXPECT_EQ(QDir(*exportFolder + QStringLiteral("/images")).entryList(QDir::Files).size(), own) << "re-exported";

    // Exported as Markdown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(PipelinePresentation::Action::exportMarkdown); }, 15000));
    QTest::mouseClick(shown(PipelinePresentation::Action::exportMarkdown), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }, 30000)) << "the Markdown export never ended";
    // The Markdown file refers to each picture under images/, once per picture.
    EXPECT_EQ(occurrences(fileText(revealed.first()), QStringLiteral("images/")), own) << "exported as Markdown";

    // Add to Transcript: the frame joins the lecture's own pictures, in a
    // folder of the lecture's own.
    FrameCapture capture(services);
    // Takes a frame at time 0.5 of the clip and expects no error back.
    EXPECT_EQ(test::runOrThrow(capture.captureFrame(recorded, pipeline.states(), 0.5)), std::nullopt);
    // The frame must land in a real folder of the lecture's own; at the lectureFolder level that
    // means the link no longer stands there.
    EXPECT_FALSE(QFileInfo(lectureFolder).isSymLink());
    // NoSymLinks leaves out a linked picture, so only real files in the folder are counted.
    QStringList pictures = QDir(lectureFolder).entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::NoSymLinks);
    // The lecture's own pictures plus the captured frame.
    EXPECT_EQ(pictures.size(), own + 1) << "after Add to Transcript: " << pictures.join(u' ').toStdString();

    // Only levels with a link inside the lecture's folder check the log; the other two work
    // through their links.
    if (!linked.isEmpty()) {
        EXPECT_EQ(warnings.mentioning(linked), 1) << linked.toStdString() << " is to be logged once as read as absent";
    }
    EXPECT_EQ(test::folderTree(outside), outsideTree) << "the folder outside changed";

    // The window goes before the hook is cleared, so nothing can call the hook after its list is
    // gone.
    window.reset();
    PipelineController::revealFile = nullptr;
    // The lecture's files go with it; a link in place of its folder goes,
    // never what the link points at.
    if (level == LinkLevel::lectureFolder) {
        QDir(lectureFolder).removeRecursively();
        ASSERT_TRUE(QFile::link(outside, lectureFolder));
    }
    LectureFileCache::removeFiles(recorded->id());
    // Neither a folder nor a dangling link may remain at the lecture's folder path.
    EXPECT_FALSE(QFileInfo::exists(lectureFolder) || QFileInfo(lectureFolder).isSymLink());
    EXPECT_EQ(test::folderTree(outside), outsideTree) << "the folder outside changed";
    store.reset();
    // The data folder and the export root are cleared so the next level starts from nothing.
    removeDataFolder();
    QDir(SettingsAccessors::exportRootURL()).removeRecursively();
}

} // namespace

TEST(StoredCopiesWindow, LinksBelowTheStorageFoldersAreNeverFollowed)
{
    // All four levels run in this one process, each undoing what it made before the next.
    const std::pair<LinkLevel, const char*> levels[] = {
        {LinkLevel::dataFolder, "the data folder a link to another disk"},
        {LinkLevel::storageFolder, "the screenshots folder a link to another disk"},
        {LinkLevel::lectureFolder, "the lecture's screenshot folder a link to pictures outside"},
        {LinkLevel::lectureFile, "a picture in the lecture's screenshot folder a link to one outside"},
    };
    for (const auto& [level, name] : levels) {
        SCOPED_TRACE(name);
        runWindowOverLink(level);
    }
}

// Below the export root (which may be a link to another disk), a library
// folder's directory, a lecture's export folder or its pictures' folder that
// is a link to a folder outside is never written, read, moved or removed
// through: the export and the Markdown export fail with the reason, moving
// and deleting the lecture leave the folder outside as it was.
TEST(ExportFolderLinks, FoldersBehindLinksBelowTheExportRootAreNeverWrittenThrough)
{
    // Where the link is placed, from the export root down to the lecture's pictures' folder.
    enum class Level { exportRoot, libraryFolder, exportFolder, picturesFolder };
    const std::pair<Level, const char*> levels[] = {
        {Level::exportRoot, "the export root a link to another disk"},
        {Level::libraryFolder, "the library folder's directory a link to a folder outside"},
        {Level::exportFolder, "the lecture's export folder a link to a folder outside"},
        {Level::picturesFolder, "its pictures' folder a link to a folder outside"},
    };
    for (const auto& [level, name] : levels) {
        SCOPED_TRACE(name);
        QTemporaryDir disk;
        // The export root comes from settings; removing it both ways clears a real folder or a
        // link left by an earlier level.
        const QString root = SettingsAccessors::exportRootURL();
        QDir(root).removeRecursively();
        QFile::remove(root);
        const QString outside = disk.filePath(QStringLiteral("outside"));
        // The outside folder holds a page, a sound and a picture under names an export would
        // write.
        ASSERT_TRUE(test::writeFiles(outside, {{QStringLiteral("index.html"), "someone's page"},
                                               {QStringLiteral("audio.m4a"), "someone's sound"},
                                               {QStringLiteral("0000_001.00.jpg"), jpeg(Qt::red)}}));

        QTemporaryDir folder;
        QString error;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        ASSERT_TRUE(store) << error.toStdString();
        auto* math = new LectureFolder(QStringLiteral("Math"), 0);
        store->insert(math);
        auto* lecture = new Lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        lecture->setStatusRaw(QStringLiteral("complete"));
        lecture->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6E","text":"light bends","startTime":0,"endTime":2,"words":[]}])"));
        lecture->setFolderID(math->id());
        store->insert(lecture);
        // A folder outside under the lecture's name, as behind a library folder's link.
        ASSERT_TRUE(test::writeFiles(outside, {{ExportManager::exportDirectoryName(*lecture) + QStringLiteral("/index.html"),
                                                "someone's other page"}}));
        // Taken after the lecture-named folder is added, so only later writes count as changes.
        const QStringList outsideTree = test::folderTree(outside);
        const std::optional<QString> folderName = QStringLiteral("Math");
        // The lecture's export folder under the Math folder's directory, as the export would use
        // it.
        const QString exportFolder = root + QStringLiteral("/Math/") + ExportManager::exportDirectoryName(*lecture);
        switch (level) {
        // The root link is made before its target exists, then the target is created, so the
        // export writes onto the other disk.
        case Level::exportRoot:
            ASSERT_TRUE(QDir().mkpath(QFileInfo(root).absolutePath()));
            ASSERT_TRUE(QFile::link(disk.filePath(QStringLiteral("root")), root));
            ASSERT_TRUE(QDir().mkpath(disk.filePath(QStringLiteral("root"))));
            break;
        case Level::libraryFolder:
            ASSERT_TRUE(QDir().mkpath(root));
            ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/Math")));
            break;
        case Level::exportFolder:
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Math")));
            ASSERT_TRUE(QFile::link(outside, exportFolder));
            break;
        case Level::picturesFolder:
            ASSERT_TRUE(QDir().mkpath(exportFolder));
            ASSERT_TRUE(QFile::link(outside, exportFolder + QStringLiteral("/images")));
            break;
        }
        // Only the root link is expected to work; a link at any lower level must make both exports
        // fail.
        const bool works = level == Level::exportRoot;

        LecturePipelineServices services(WhisperModelManager::shared(), ScreenshotCaptureService::shared(), ConsolidationService::shared());
        PipelineController pipeline(services);
        QStringList revealed;
        PipelineController::revealFile = [&](const QString& path) { revealed.append(path); };
        QImage slide(320, 180, QImage::Format_RGB32);
        slide.fill(Qt::darkCyan);
        // The export request is built directly with one segment and one screenshot, and replace
        // for media already there.
        PipelineServices::ExportRequest request;
        request.lecture = lecture;
        request.segments = {{QUuid::createUuid(), QStringLiteral("light bends"), 0.0, 2.0, {}}};
        request.screenshots = {CapturedScreenshot{QUuid::createUuid(), slide, slide, 1.0}};
        request.folderName = folderName;
        request.existingMedia = ExportManager::ExistingMedia::replace;
        std::optional<QString> exportFailure;
        // A failed export arrives as an ExportError thrown by runOrThrow; its localized
        // description is kept to check the reason.
        try {
            test::runOrThrow(services.exportLecture(request, {}, {}));
        } catch (const ExportError& failure) {
            exportFailure = failure.localizedDescription();
        }
        // The Markdown export gives no value on failure; its reason is kept on the lecture's run.
        const std::optional<QString> markdown = test::runOrThrow(pipeline.exportMarkdown(*lecture));
        if (works) {
            EXPECT_EQ(exportFailure, std::nullopt);
            // The page is found through the disk's own path, showing it was written behind the
            // root link.
            EXPECT_TRUE(QFile::exists(disk.filePath(QStringLiteral("root/Math/")) + ExportManager::exportDirectoryName(*lecture)
                                      + QStringLiteral("/index.html")));
            EXPECT_TRUE(markdown.has_value());
        } else {
            // The reason must mention the link, not only that the export failed.
            EXPECT_TRUE(exportFailure.value_or(QString()).contains(QStringLiteral("link")))
                << "the export went through the link: " << exportFailure.value_or(QStringLiteral("no failure")).toStdString();
            EXPECT_EQ(markdown, std::nullopt);
            const PipelineRun* run = pipeline.run(lecture->id());
            EXPECT_TRUE(run && run->markdownExportError().value_or(QString()).contains(QStringLiteral("link")))
                << "the Markdown export went through the link";
        }
        // Whether the export worked or failed, the outside folder must be unchanged.
        EXPECT_EQ(test::folderTree(outside), outsideTree) << "exported";

        // Moved to the root and back, then deleted.
        ExportManager::moveExport(*lecture, folderName, std::nullopt);
        EXPECT_EQ(test::folderTree(outside), outsideTree) << "moved";
        // Moved back into Math and then deleted there; neither step may touch the outside folder.
        ExportManager::moveExport(*lecture, std::nullopt, folderName);
        ExportManager::deleteExport(*lecture, folderName);
        EXPECT_EQ(test::folderTree(outside), outsideTree) << "deleted";
        PipelineController::revealFile = nullptr;
        store.reset();
        // A root link is removed as a link, so the other disk's folder is not recursed through.
        if (QFileInfo(root).isSymLink())
            QFile::remove(root);
        else
            QDir(root).removeRecursively();
    }
}
