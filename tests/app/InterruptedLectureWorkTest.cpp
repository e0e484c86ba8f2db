// Work on a complete lecture cut short in a child process, by a kill
// (SIGKILL: nothing of the program runs after it) or by a quit (the last save,
// then the end), and the start after it as the application makes it. A
// re-export, a removal of the notes and notes made alone leave the lecture
// complete with its page whole, the page showing the notes the lecture holds
// or the lecture showing as modified since export with Re-export offered; a
// run that makes the lecture anew leaves it pending; a deletion is finished.

#include "app/InterruptedRunRecovery.h"
#include "app/LibraryDeletion.h"
#include "consolidation/ConsolidationService.h"
#include "detail/LectureDetailModel.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "import/URLDownloadService.h"
#include "library/AppPaths.h"
#include "library/JsonCoding.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/ScreenshotTimesCodec.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include "ChildProcess.h"
#include "FolderTree.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// What the child does, and where and how it is cut short.
const char* workVariable = "VELLUMARK_CUT_WORK";
const char* pointVariable = "VELLUMARK_CUT_AT";
const char* endVariable = "VELLUMARK_CUT_BY";
const char* lectureVariable = "VELLUMARK_CUT_LECTURE";
const QByteArray cutMarker = "CUT SHORT AT: ";

QString libraryPath()
{
    return QDir::homePath() + QStringLiteral("/Library/library.sqlite");
}

QString exportRoot()
{
    return QDir::homePath() + QStringLiteral("/Exports");
}

void useExportRoot()
{
    UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(exportRoot()));
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
}

QList<TranscriptSegment> transcript()
{
    return {{QUuid::createUuid(), QStringLiteral("Cells are small."), 0.0, 0.9, {}},
            {QUuid::createUuid(), QStringLiteral("They divide."), 1.0, 1.9, {}}};
}

QList<CapturedScreenshot> screenshots()
{
    QList<CapturedScreenshot> made;
    for (const auto& [seconds, colour] : {std::pair{0.5, QColor(Qt::red)}, std::pair{1.5, QColor(Qt::blue)}}) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        made.append(CapturedScreenshot{QUuid::createUuid(), image, image, seconds});
    }
    return made;
}

// A turn of the event loop, as a service that waits for its answer gives.
QCoro::Task<void> turnOfTheEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
}

// The application's services, with a transcript, screenshots and notes made
// up at once, and a call at each point a run can be cut short at.
class CuttableServices : public LecturePipelineServices
{
public:
    CuttableServices()
        : LecturePipelineServices(WhisperModelManager::shared(), ScreenshotCaptureService::shared(),
                                  ConsolidationService::shared())
    {
    }

    std::function<void(const QString& point)> reached = [](const QString&) {};

    QString selectedModelID() const override { return QStringLiteral("openai_whisper-tiny"); }
    bool isModelOnDisk(const QString&) override { return true; }
    bool hasLocalConsolidationModels() const override { return true; }

    QCoro::Task<QList<TranscriptSegment>> transcribe(QString, QString, TranscriptionCallbacks, std::stop_token) override
    {
        co_await turnOfTheEventLoop();
        reached(QStringLiteral("transcribing"));
        co_return transcript();
    }
    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString, CaptureOptions, ProgressHandler,
                                                              std::stop_token) override
    {
        co_await turnOfTheEventLoop();
        co_return screenshots();
    }
    QCoro::Task<QString> consolidate(QList<TranscriptSegment>, QString, StatusHandler, std::stop_token) override
    {
        co_await turnOfTheEventLoop();
        reached(QStringLiteral("consolidating"));
        // Each run's notes are its own, so that a page tells whose it shows.
        co_return QStringLiteral("# Notes\n\nCells divide, pass %1.")
            .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    }
    QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot> list, QUuid lectureID) override
    {
        reached(QStringLiteral("saving screenshots"));
        QCoro::Task<void> saving = LecturePipelineServices::saveScreenshots(list, lectureID);
        co_await std::move(saving);
        reached(QStringLiteral("screenshots saved"));
    }
    QCoro::Task<void> exportLecture(ExportRequest request, ProgressHandler onProgress, std::stop_token stop) override
    {
        const auto report = [this, onProgress](const QString& text, double fraction) {
            reached(text);
            onProgress(text, fraction);
        };
        QCoro::Task<void> exporting = LecturePipelineServices::exportLecture(request, report, stop);
        co_await std::move(exporting);
        reached(QStringLiteral("exported"));
    }
};

std::unique_ptr<LibraryStore> openLibrary()
{
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(libraryPath(), &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

// The start as main() makes it, before the window: what the last session's
// runs and deletions left is set right.
void startAsTheApplicationDoes(LibraryStore& store)
{
    const QTemporaryDir temporary;
    InterruptedRunRecovery::recover(store, temporary.path());
    LibraryDeletion::Hooks hooks;
    hooks.downloadsFolder = URLDownloadService::shared().downloadsFolder();
    hooks.deleteExport = [](const Lecture& lecture, const std::optional<QString>& folderName) {
        ExportManager::deleteExportFolder(lecture, folderName);
    };
    LibraryDeletion(store, hooks).finishInterruptedDeletions();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page, and every file it names, whole.
testing::AssertionResult pageIsWhole(const QString& folder)
{
    const QString page = QString::fromUtf8(readAll(folder + QStringLiteral("/index.html")));
    if (!page.trimmed().endsWith(QStringLiteral("</html>")))
        return testing::AssertionFailure() << "no whole page in " << folder.toStdString();
    static const QRegularExpression picture(QStringLiteral("images/[0-9_.]+\\.jpg"));
    int pictures = 0;
    for (QRegularExpressionMatchIterator found = picture.globalMatch(page); found.hasNext(); ++pictures) {
        const QString name = found.next().captured();
        if (QImage(folder + u'/' + name).isNull())
            return testing::AssertionFailure() << "the page names " << name.toStdString() << ", which is missing";
    }
    if (pictures < 2)
        return testing::AssertionFailure() << "the page shows " << pictures << " pictures";
    if (page.contains(QStringLiteral("audio.m4a")) && QFileInfo(folder + QStringLiteral("/audio.m4a")).size() == 0)
        return testing::AssertionFailure() << "the page's sound is missing";
    if (!QFileInfo(folder + QStringLiteral("/styles.css")).isFile())
        return testing::AssertionFailure() << "the stylesheet is missing";
    return testing::AssertionSuccess();
}

// Which run's notes a text holds (see CuttableServices::consolidate); none
// for a text without notes.
std::optional<QString> notesPass(const QString& text)
{
    static const QRegularExpression pass(QStringLiteral("Cells divide, pass ([0-9a-f]{12})"));
    const QRegularExpressionMatch found = pass.match(text);
    return found.hasMatch() ? std::optional<QString>(found.captured(1)) : std::nullopt;
}

// The notes the lecture holds, as its Notes tab reads them: the record's,
// else its notes file's.
std::optional<QString> heldNotesPass(const Lecture& lecture)
{
    std::optional<QByteArray> notes = lecture.consolidatedData();
    if (!notes)
        notes = LectureFileCache::read(QDir(AppPaths::consolidatedDirectory())
                                           .filePath(LectureFileCache::fileName(lecture.id(), QStringLiteral(".md"))));
    return notesPass(QString::fromUtf8(notes.value_or(QByteArray())));
}

// Every file or folder under the home named after the lecture.
QStringList filesNamedAfter(const QUuid& lectureID)
{
    return test::entriesNamedAfter(QDir::homePath(), JsonCoding::uuidText(lectureID));
}

class InterruptedLectureWorkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
            GTEST_SKIP() << "ffmpeg is not installed";
        if (qEnvironmentVariableIsSet(workVariable))
            return;
        ASSERT_TRUE(QDir().mkpath(exportRoot()));
        useExportRoot();
        media = QDir::homePath() + QStringLiteral("/lecture.mkv");
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=5:duration=2", "-f", "lavfi",
                                              "-i", "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "mpeg4",
                                              "-c:a", "libopus", "-shortest", media}));
    }

    // A lecture processed from start to end, its notes made, as the user
    // finds it in the library: complete, with its page. Its id.
    QUuid completeLecture(const QString& title, const QString& mediaPath, const std::optional<QString>& folderName)
    {
        std::unique_ptr<LibraryStore> store = openLibrary();
        if (!store)
            return {};
        auto* lecture = new Lecture(title, mediaPath, std::nullopt);
        lecture->setConsolidationOverride(false);
        if (folderName) {
            auto* folder = new LectureFolder(*folderName, 0);
            store->insert(folder);
            lecture->setFolderID(folder->id());
        }
        store->insert(lecture);
        const QUuid id = lecture->id();
        CuttableServices services;
        PipelineController pipeline(services);
        pipeline.startPipeline(*lecture);
        EXPECT_TRUE(waitUntil([&] { return !pipeline.isActive(id); }, 120000));
        pipeline.runConsolidation(*lecture);
        EXPECT_TRUE(waitUntil([&] { return !pipeline.isActive(id); }, 120000));
        EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"))
            << pipeline.run(id)->pipelineError().value_or(QString()).toStdString();
        EXPECT_TRUE(lecture->consolidatedData().has_value());
        EXPECT_TRUE(store->save());
        return id;
    }

    QString media;
};

// What the child runs; the end of the case when it is cut short.
void runAndCutShort()
{
    useExportRoot();
    std::unique_ptr<LibraryStore> store = openLibrary();
    ASSERT_TRUE(store);
    Lecture* lecture = store->lecture(QUuid(qEnvironmentVariable(lectureVariable)));
    ASSERT_NE(lecture, nullptr);
    const QUuid id = lecture->id();
    const QString work = qEnvironmentVariable(workVariable);
    const QString point = qEnvironmentVariable(pointVariable);
    const bool quit = qEnvironmentVariable(endVariable) == QLatin1String("quit");

    bool cut = false;
    const auto cutShort = [&](const QString& at) {
        cut = true;
        std::printf("%s%s\n", cutMarker.constData(), qPrintable(at));
        std::fflush(stdout);
        if (!quit)
            std::raise(SIGKILL);
    };
    CuttableServices services;
    services.reached = [&](const QString& at) {
        if (!cut && at.startsWith(point))
            cutShort(at);
    };
    PipelineController pipeline(services);
    if (work == QLatin1String("reexport"))
        pipeline.reexport(*lecture);
    else if (work == QLatin1String("remove notes"))
        pipeline.removeConsolidatedNotes(*lecture);
    else if (work == QLatin1String("notes alone"))
        pipeline.runConsolidation(*lecture);
    else if (work == QLatin1String("reprocess"))
        pipeline.startPipeline(*lecture);
    else if (work == QLatin1String("retranscribe"))
        pipeline.retranscribe(*lecture);
    // A re-transcription begins once it has read the saved screenshots.
    bool began = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            began = began || pipeline.isActive(id);
            return cut || (began && !pipeline.isActive(id));
        },
        120000));
    if (!cut && point == QLatin1String("ended"))
        cutShort(QStringLiteral("the end of the run, before it is saved"));
    ASSERT_TRUE(cut) << "the run ended without reaching " << point.toStdString() << ": "
                     << pipeline.run(id)->pipelineError().value_or(QString()).toStdString();
    // The quit: the window goes, the library is saved, and the process ends
    // without running anything more.
    std::fflush(stdout);
    QString reason;
    std::_Exit(store->save(&reason) ? 0 : 3);
}

} // namespace

// A kill and a quit at each step of a re-export, a notes removal and notes
// made alone (other notes than the lecture's) of a complete lecture; the
// start after it gives back the complete lecture with its transcript,
// screenshots and a whole page, and with the notes the user asked for. Its
// page shows those notes, or the lecture shows as modified since export and
// offers Re-export, which brings them onto the page. A run that makes the
// lecture anew is left pending.
TEST_F(InterruptedLectureWorkTest, RunsCutShortLeaveACompleteLectureCompleteAndOthersPending)
{
    if (qEnvironmentVariableIsSet(workVariable)) {
        runAndCutShort();
        // Not cut short: told, and nothing of the run left to go on.
        std::fflush(stdout);
        std::_Exit(2);
    }
    // The notes the lecture holds after the start: those it had, none, or
    // the ones the cut-short run made (made as it was cut: kept by a quit).
    enum class Notes { earlier, none, made, madeWhenQuit };
    struct Case
    {
        const char* work;
        const char* point;
        const char* after;
        Notes notes;
    };
    const Case cases[] = {
        {"reexport", "Exporting images… 1/2", "complete", Notes::earlier},
        {"reexport", "Writing stylesheet…", "complete", Notes::earlier},
        {"reexport", "Writing HTML…", "complete", Notes::earlier},
        {"reexport", "Writing Markdown…", "complete", Notes::earlier},
        {"reexport", "Export saved to ", "complete", Notes::earlier},
        {"reexport", "saving screenshots", "complete", Notes::earlier},
        {"reexport", "screenshots saved", "complete", Notes::earlier},
        {"reexport", "ended", "complete", Notes::earlier},
        {"remove notes", "Exporting images… 1/2", "complete", Notes::none},
        {"remove notes", "Writing HTML…", "complete", Notes::none},
        {"remove notes", "Writing Markdown…", "complete", Notes::none},
        {"remove notes", "saving screenshots", "complete", Notes::none},
        {"remove notes", "screenshots saved", "complete", Notes::none},
        {"remove notes", "ended", "complete", Notes::none},
        {"notes alone", "consolidating", "complete", Notes::madeWhenQuit},
        {"notes alone", "Exporting images… 1/2", "complete", Notes::made},
        {"notes alone", "Writing HTML…", "complete", Notes::made},
        {"notes alone", "Writing Markdown…", "complete", Notes::made},
        {"notes alone", "Export saved to ", "complete", Notes::made},
        {"notes alone", "ended", "complete", Notes::made},
        {"reprocess", "transcribing", "pending", Notes::earlier},
        {"reprocess", "Writing HTML…", "pending", Notes::earlier},
        {"retranscribe", "transcribing", "pending", Notes::earlier},
        {"retranscribe", "Writing Markdown…", "pending", Notes::earlier},
    };
    int foundRunning = 0;
    int pagesShowingTheNotes = 0;
    int pagesToldOutOfDate = 0;
    int index = 0;
    for (const Case& c : cases) {
        for (const char* end : {"kill", "quit"}) {
            const std::string trace = std::string(c.work) + " " + end + " at " + c.point;
            SCOPED_TRACE(trace);
            const QString title = QStringLiteral("Cells %1").arg(++index);
            const QUuid id = completeLecture(title, media, std::nullopt);
            ASSERT_FALSE(id.isNull());
            QString folder;
            QByteArray transcriptBefore;
            QByteArray timesBefore;
            std::optional<QString> notesBefore;
            {
                std::unique_ptr<LibraryStore> store = openLibrary();
                ASSERT_TRUE(store);
                const Lecture* lecture = store->lecture(id);
                ASSERT_NE(lecture, nullptr);
                folder = ExportManager::exportDirectory(*lecture, std::nullopt).value_or(QString());
                transcriptBefore = lecture->transcriptData().value_or(QByteArray());
                timesBefore = lecture->screenshotTimestamps().value_or(QByteArray());
                notesBefore = heldNotesPass(*lecture);
            }
            ASSERT_TRUE(pageIsWhole(folder));
            ASSERT_NE(notesBefore, std::nullopt);
            ASSERT_EQ(notesPass(QString::fromUtf8(readAll(folder + QStringLiteral("/index.html")))), notesBefore);

            const ChildEnd child = runCaseInChild(
                QStringLiteral("InterruptedLectureWorkTest.RunsCutShortLeaveACompleteLectureCompleteAndOthersPending"),
                {{workVariable, QString::fromUtf8(c.work)}, {pointVariable, QString::fromUtf8(c.point)},
                 {endVariable, QString::fromLatin1(end)}, {lectureVariable, id.toString()}});
            ASSERT_TRUE(child.output.contains(cutMarker))
                << "ended " << (child.status == QProcess::CrashExit ? "by a signal" : "with ") << child.exitCode << ":\n"
                << child.output.toStdString();
            if (QLatin1String(end) == QLatin1String("kill"))
                ASSERT_EQ(child.status, QProcess::CrashExit) << child.output.toStdString();
            else
                ASSERT_EQ(child.exitCode, 0) << child.output.toStdString();

            std::unique_ptr<LibraryStore> store = openLibrary();
            ASSERT_TRUE(store);
            Lecture* lecture = store->lecture(id);
            ASSERT_NE(lecture, nullptr);
            const LectureStatus found = lecture->status();
            if (found != LectureStatus::complete && found != LectureStatus::pending)
                ++foundRunning;
            startAsTheApplicationDoes(*store);

            EXPECT_EQ(lecture->statusRaw(), QString::fromLatin1(c.after)) << "found " << lecture->statusRaw().toStdString();
            EXPECT_EQ(lecture->statusBeforeRun(), std::nullopt);
            EXPECT_TRUE(pageIsWhole(folder));
            EXPECT_EQ(lecture->transcriptData().value_or(QByteArray()).isEmpty(), false);
            if (QLatin1String(c.work) != QLatin1String("reprocess") && QLatin1String(c.work) != QLatin1String("retranscribe"))
                EXPECT_EQ(lecture->transcriptData(), transcriptBefore);
            EXPECT_EQ(lecture->screenshotTimestamps(), timesBefore);
            EXPECT_EQ(ScreenshotCaptureService::shared().loadScreenshots(id).size(), 2) << "the screenshots shown";

            const std::optional<QString> held = heldNotesPass(*lecture);
            const bool quit = QLatin1String(end) == QLatin1String("quit");
            switch (c.notes != Notes::madeWhenQuit ? c.notes : quit ? Notes::made : Notes::earlier) {
            case Notes::earlier:
            case Notes::madeWhenQuit: // told apart above
                EXPECT_EQ(held, notesBefore);
                break;
            case Notes::none:
                EXPECT_EQ(held, std::nullopt) << "the removal asked for is kept";
                break;
            case Notes::made:
                EXPECT_TRUE(held && held != notesBefore) << "the notes made are kept";
                break;
            }
            if (lecture->status() != LectureStatus::complete)
                continue;
            // The page shows the notes the lecture holds, or the lecture
            // shows that it does not and offers the step that mends it.
            const auto shownOnThePage = [&] {
                return notesPass(QString::fromUtf8(readAll(folder + QStringLiteral("/index.html"))));
            };
            if (shownOnThePage() == held) {
                ++pagesShowingTheNotes;
                continue;
            }
            ++pagesToldOutOfDate;
            EXPECT_TRUE(lecture->notesChangedSinceExport());
            CuttableServices services;
            PipelineController pipeline(services);
            LectureDetailModel model(pipeline, services);
            const LectureDetailDisplay::RowValues row = model.rowValues(*lecture, false);
            EXPECT_EQ(LectureDetailDisplay::badge(row).badge, PipelinePresentation::Badge::modified);
            ASSERT_TRUE(PipelinePresentation::actionButtons(row.input).contains(PipelinePresentation::Action::reexport));
            model.perform(PipelinePresentation::Action::reexport, *lecture);
            ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(id); }, 120000));
            EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
            EXPECT_EQ(shownOnThePage(), held) << "the re-export shows the notes the lecture holds";
            EXPECT_TRUE(pageIsWhole(folder));
            EXPECT_FALSE(lecture->notesChangedSinceExport());
            EXPECT_EQ(LectureDetailDisplay::badge(model.rowValues(*lecture, false)).badge,
                      PipelinePresentation::Badge::completed);
        }
    }
    // The kills and quits found the lectures in their runs, not before them.
    EXPECT_GE(foundRunning, int(std::size(cases)));
    // Cut short before their pages were written, removals and notes runs
    // leave pages that lack what their lectures hold.
    EXPECT_GT(pagesToldOutOfDate, 0);
    std::printf("Complete lectures after the start: %d pages show the lecture's notes, %d lectures tell that theirs "
                "do not\n",
                pagesShowingTheNotes, pagesToldOutOfDate);
}

namespace {

const char* deletionVariable = "VELLUMARK_CUT_DELETION_AT";

// What the child of the deletion case runs: the deletion of one lecture
// with the window's removals, killed at the point named.
void deleteAndKill()
{
    useExportRoot();
    std::unique_ptr<LibraryStore> store = openLibrary();
    ASSERT_TRUE(store);
    Lecture* lecture = store->lecture(QUuid(qEnvironmentVariable(lectureVariable)));
    ASSERT_NE(lecture, nullptr);
    const QString point = qEnvironmentVariable(deletionVariable);
    const auto reached = [&point](const QString& at) {
        if (at != point)
            return;
        std::printf("%s%s\n", cutMarker.constData(), qPrintable(at));
        std::fflush(stdout);
        std::raise(SIGKILL);
    };
    LibraryDeletion::Hooks hooks;
    hooks.downloadsFolder = URLDownloadService::shared().downloadsFolder();
    hooks.abortRunAndWait = [&](Lecture&) -> QCoro::Task<void> {
        reached(QStringLiteral("run stopped"));
        co_return;
    };
    hooks.deleteExport = [&](const Lecture& going, const std::optional<QString>& place) {
        const std::optional<QString> folder = ExportManager::exportDirectory(going, place);
        reached(place ? QStringLiteral("export in its folder") : QStringLiteral("export at the top"));
        if (place && folder) {
            // Removed file by file, as a folder removal goes: killed half way.
            const QStringList pictures = QDir(*folder + QStringLiteral("/images")).entryList(QDir::Files);
            for (qsizetype index = 0; index < pictures.size() / 2; ++index)
                QFile::remove(*folder + QStringLiteral("/images/") + pictures.at(index));
            reached(QStringLiteral("half the pictures removed"));
        }
        ExportManager::deleteExportFolder(going, place);
    };
    LibraryDeletion deletion(*store, hooks);
    runOrThrow(deletion.deleteLecture(lecture));
    reached(QStringLiteral("record removed"));
    FAIL() << "the deletion was to be killed at " << point.toStdString();
}

} // namespace

// A deletion of a downloaded lecture in a library folder, with a copy of its
// export at the top of the root, killed at each of its removals: the start
// after it finishes the deletion.
TEST_F(InterruptedLectureWorkTest, ADeletionKilledAtEachRemovalIsFinishedAtTheNextStart)
{
    if (qEnvironmentVariableIsSet(workVariable) && qEnvironmentVariableIsSet(deletionVariable)) {
        deleteAndKill();
        std::fflush(stdout);
        std::_Exit(2);
    }
    const QString downloads = URLDownloadService::shared().downloadsFolder();
    ASSERT_TRUE(QDir().mkpath(downloads));
    int index = 0;
    for (const char* point : {"run stopped", "export in its folder", "half the pictures removed", "export at the top",
                              "record removed"}) {
        SCOPED_TRACE(point);
        const QString downloaded = downloads + QStringLiteral("/lecture-%1.mkv").arg(++index);
        ASSERT_TRUE(QFile::copy(media, downloaded));
        const QUuid id = completeLecture(QStringLiteral("Cells %1").arg(index), downloaded, QStringLiteral("Biology %1").arg(index));
        ASSERT_FALSE(id.isNull());
        QStringList exports;
        {
            std::unique_ptr<LibraryStore> store = openLibrary();
            ASSERT_TRUE(store);
            const Lecture* lecture = store->lecture(id);
            ASSERT_NE(lecture, nullptr);
            const QString inFolder = ExportManager::exportDirectory(*lecture, QStringLiteral("Biology %1").arg(index)).value_or(QString());
            const QString atTop = ExportManager::exportDirectory(*lecture, std::nullopt).value_or(QString());
            ASSERT_TRUE(pageIsWhole(inFolder));
            // A copy at the top of the root, as an earlier version made.
            for (const QString& path : test::folderTree(inFolder)) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(atTop + u'/' + path).path()));
                if (QFileInfo(inFolder + u'/' + path).isFile())
                    ASSERT_TRUE(QFile::copy(inFolder + u'/' + path, atTop + u'/' + path));
            }
            exports = {inFolder, atTop};
        }
        ASSERT_FALSE(filesNamedAfter(id).isEmpty());

        const ChildEnd child = runCaseInChild(
            QStringLiteral("InterruptedLectureWorkTest.ADeletionKilledAtEachRemovalIsFinishedAtTheNextStart"),
            {{workVariable, QStringLiteral("delete")}, {deletionVariable, QString::fromLatin1(point)},
             {lectureVariable, id.toString()}});
        ASSERT_TRUE(child.output.contains(cutMarker)) << child.output.toStdString();
        ASSERT_EQ(child.status, QProcess::CrashExit) << child.output.toStdString();

        std::unique_ptr<LibraryStore> store = openLibrary();
        ASSERT_TRUE(store);
        ASSERT_NE(store->lecture(id), nullptr) << "the record goes last";
        startAsTheApplicationDoes(*store);
        EXPECT_EQ(store->lecture(id), nullptr);
        store.reset();
        store = openLibrary();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->lecture(id), nullptr) << "its removal is saved";
        for (const QString& folder : exports)
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
        EXPECT_FALSE(QFileInfo::exists(downloaded)) << "the downloaded media goes with its lecture";
        EXPECT_EQ(filesNamedAfter(id), QStringList());
    }
}
