// The lecture window's live state as the user meets it: a frame added after
// a run, or while the lecture's saved screenshots are still read, stays
// through the re-export, a note typed while a re-run writes the page leaves
// the lecture modified since its export, the re-runs keep what the panel shows
// (and a failed re-export or notes removal its button), a reprocess request and a playable
// copy stay with their lecture when another is selected, a press on the
// action row survives progress reports, the Markdown export shows its run
// and its failure, and a model download finished in the Settings window
// shows in the detail view by itself. The window runs over fake pipeline
// services, as the application hands it its own.

#include "app/MainWindow.h"
#include "app/SelectionLoader.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "export/ExportManager.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"
#include "panel/KeyedRowContainer.h"
#include "panel/NoteInsertEditor.h"
#include "panel/NoteInsertZone.h"
#include "panel/PanelContentModel.h"
#include "panel/PanelContentView.h"
#include "panel/ScreenshotRow.h"
#include "panel/TranscriptPanelView.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "platform/ui/AlertPresenter.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include "FakePipelineServices.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "WaitUntil.h"
#include "RecordingAlerts.h"
#include "ShownMainWindow.h"

#include <QDir>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stop_token>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// The indexes of the action row's buttons (their object names).
enum class Button { reexport = 0, runConsolidation = 2, exportMarkdown = 5, abortProcessing = 7, beginProcessing = 8 };

// A service error whose text is chosen by the test. The fake export and consolidation gates are
// failed with it, and the tests compare the badge with that text ("Disk full") to see that the
// window shows the failure as reported.
class Failure : public ServiceError
{
public:
    // The text is kept and also set as the English form, so the description and the English text
    // are one string whatever the interface language.
    explicit Failure(QString text)
        : m_text(std::move(text))
    {
        setEnglishText(m_text);
    }
    // The domain and code are fixed; the assertions look only at the shown text, never at these
    // two values.
    QString domain() const override { return QStringLiteral("ExportManager"); }
    int code() const override { return 4; }
    // The window's badge is expected to equal this string exactly, as in the re-run test where it
    // must read "Disk full".
    QString localizedDescription() const override { return m_text; }

private:
    QString m_text;
};

// Answers the window's alerts in the test's place while it lives.
TranscriptSegment segment(const QString& text, double start, double end)
{
    // A segment with a fresh id and the given text and times; every other field keeps its default,
    // so two calls with the same text still make distinct segments.
    TranscriptSegment made;
    made.id = QUuid::createUuid();
    made.text = text;
    made.startTime = start;
    made.endTime = end;
    return made;
}

// The same small dark-blue image fills both picture fields. Each call gets a new id, so two shots
// at one time still differ, and only the timestamp tells screenshots apart in the assertions.
CapturedScreenshot shot(double seconds)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    return CapturedScreenshot{QUuid::createUuid(), image, image, seconds};
}

// Keeps the list's order, so a comparison such as {0.5, 1.5} checks the order of the screenshots
// as well as their times.
QList<double> timesOf(const QList<CapturedScreenshot>& shots)
{
    QList<double> times;
    for (const CapturedScreenshot& screenshot : shots)
        times.append(screenshot.timestamp);
    return times;
}

// One shown main window over a fresh library and fake pipeline services; each test builds its own
// and drives the window through it. Members are declared so that the store and services exist
// before the pipeline and window that use them.
struct WindowFixture
{
    // Temporary folder holding the SQLite library and the downloads folder; it goes away with the
    // fixture.
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;
    FakePipelineServices services;
    std::unique_ptr<PipelineController> pipeline;
    std::unique_ptr<MainWindow> window;

    WindowFixture()
    {
        QString error;
        // The store lives in the fixture's folder, so no two fixtures share a library; the error
        // text is not looked at.
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        // The pipeline runs over the fakes, and the hooks hand both it and the services to the
        // window, so every run the window starts answers to the gates the tests open and close.
        pipeline = std::make_unique<PipelineController>(services);
        MainWindow::Hooks hooks;
        hooks.pipeline = pipeline.get();
        hooks.pipelineServices = &services;
        // Shown at its default size; the language test passes an explicit size instead.
        window = showMainWindow(*store, folder.filePath(QStringLiteral("downloads")), hooks);
    }
    // The window goes first, then the pipeline it was handed, both before the services and store
    // they read.
    ~WindowFixture()
    {
        window.reset();
        pipeline.reset();
    }

    // The lecture has no source address; a null media path makes a lecture without any file.
    Lecture* addLecture(const QString& title, const std::optional<QString>& mediaPath)
    {
        auto* lecture = new Lecture(title, mediaPath, std::nullopt);
        // Whatever an earlier case left in the settings, no notes unless asked for.
        lecture->setConsolidationOverride(false);
        store->insert(lecture);
        return lecture;
    }

    // A lecture processed before the application started: complete, with a
    // one-segment transcript.
    Lecture* addCompleteLecture(const QString& mediaPath)
    {
        // The title is fixed; the tests tell lectures apart by the pointer, not by the title.
        Lecture* lecture = addLecture(QStringLiteral("Optics"), mediaPath);
        lecture->setStatusRaw(QStringLiteral("complete"));
        // A single segment from 0 to 2 s, so the panel shows exactly one transcript row once the
        // selection is loaded.
        lecture->setTranscriptData(
            std::get<QByteArray>(TranscriptSegment::encodeList({segment(QStringLiteral("Light bends"), 0, 2)})));
        return lecture;
    }

    // The detail view's "Add to Transcript" button once it can be pressed,
    // the player giving a white frame at the time.
    QPushButton* addFrameButton(double frameSeconds)
    {
        // The button depends on the player, so the player's presence is awaited first; nullptr on
        // a timeout lets the caller fail with ASSERT_NE.
        LectureDetailView* detail = window->detailView();
        if (!waitUntil([&] { return detail->hasPlayer(); }))
            return nullptr;
        // Replaces the fake's frame source: the requested time and size are ignored, and every
        // frame is white and stamped with frameSeconds. A click at any player position therefore
        // adds a screenshot at exactly that time, for example 0.5 s.
        services.frames = [frameSeconds](double, QSize) {
            QImage image(64, 36, QImage::Format_RGB32);
            image.fill(Qt::white);
            return PipelineServices::Frame{image, frameSeconds};
        };
        auto* button = detail->findChild<QPushButton*>(QStringLiteral("addToTranscriptButton"));
        // Returns the button only once it is enabled, so a click is never lost on a disabled
        // button.
        return button && waitUntil([&] { return button->isEnabled(); }) ? button : nullptr;
    }

    // The action row's button while it is in the row.
    QPushButton* action(Button which) const
    {
        // The object name is "action" plus the enum's value, for example Button::exportMarkdown
        // gives "action5".
        auto* found = window->detailView()->findChild<QPushButton*>(QStringLiteral("action%1").arg(int(which)));
        // A hidden button counts as absent, so a nullptr result means the row does not offer that
        // action; the tests use this to check whether Re-export is offered.
        return found && !found->isHidden() ? found : nullptr;
    }

    // Clicks the button once it is in the row and laid out, as the user sees it.
    bool click(Button which) const
    {
        // Both existing and laid out are awaited, because QTest::mouseClick aims at the widget's
        // centre and a button of zero width would not take the click.
        if (!waitUntil([&] { return action(which) && action(which)->width() > 0; }))
            return false;
        // The button is looked up again, since the row may have rebuilt it while the wait ran.
        QTest::mouseClick(action(which), Qt::LeftButton);
        return true;
    }

    // The status badge's current text; the failure tests expect an error's description here, and
    // the frame test expects "Modified since export" after a good capture.
    QString badge() const { return window->detailView()->findChild<QLabel*>(QStringLiteral("statusBadge"))->text(); }

    // Idle means the pipeline holds no active run for this lecture's id; other lectures' runs do
    // not count.
    bool idle(const Lecture& lecture) const { return !pipeline->isActive(lecture.id()); }
};

// Types an inline note into the notes tab of the window's panel, as the user does.
bool typeNote(MainWindow& window, const QString& text)
{
    // Switches the panel to the notes tab, opens the first insert zone, types into its editor and
    // submits it. Any step that times out returns false.
    TranscriptPanelView* panel = window.panel();
    panel->model()->setPanelTab(PanelTab::notes);
    // The count before typing, so success is exactly one more inline note in the live state.
    const qsizetype before = window.processingState().notesInlineNotes().size();
    // Re-queried on every call, as the notes rows may not exist yet right after the tab switch.
    auto zones = [&] { return panel->content()->notesRows()->findChildren<NoteInsertZone*>(); };
    if (!waitUntil([&] { return !zones().isEmpty(); }))
        return false;
    // The first zone takes the note; which zone is used does not matter to the callers.
    QTest::mouseClick(zones().first(), Qt::LeftButton);
    if (!waitUntil([&] { return panel->findChild<NoteInsertEditor*>() != nullptr; }))
        return false;
    auto* editor = panel->findChild<NoteInsertEditor*>();
    // Keys are typed into the editor's field one by one, as the user types them.
    QTest::keyClicks(editor->textField(), text);
    QTest::mouseClick(editor->submitButton(), Qt::LeftButton);
    // Waits for exactly one new note, so a doubled submission would also fail here.
    return waitUntil([&] { return window.processingState().notesInlineNotes().size() == before + 1; });
}

// Two seconds of H.264 video, which the player plays without a copy, or
// of VP9, for which a playable copy is made first.
QString makeVideo(const QTemporaryDir& folder, bool playsDirectly = true)
{
    // The extension follows the codec: .mp4 for H.264 and .webm for VP9.
    const QString path = folder.filePath(playsDirectly ? QStringLiteral("optics.mp4") : QStringLiteral("talk.webm"));
    // A synthetic two-second 160×90 test pattern at 10 frames per second from ffmpeg's lavfi
    // source; -y overwrites a file already there.
    QStringList arguments{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=160x90:rate=10:duration=2"};
    if (playsDirectly)
        arguments << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p";
    else
        arguments << "-c:v" << "libvpx-vp9";
    // QProcess::execute returns ffmpeg's exit code, or a negative value when ffmpeg cannot be
    // started or crashes, so without ffmpeg on the path the callers see an empty path and stop.
    const int exitCode = QProcess::execute(QStringLiteral("ffmpeg"), arguments << path);
    return exitCode == 0 ? path : QString();
}

} // namespace

TEST(LectureWindowState, AFrameAddedAfterARunIsKeptByTheReexport)
{
    // A full run is driven gate by gate; then a frame is added by hand and a re-export must keep
    // both screenshots.
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    const QString video = makeVideo(fixture.folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture* lecture = fixture.addLecture(QStringLiteral("Optics"), video);
    fixture.window->setSelectedLecture(lecture);

    // Processed: one screenshot at 1.5 s.
    ASSERT_TRUE(fixture.click(Button::beginProcessing));
    // The transcription gate is open right after the click, without any waiting.
    ASSERT_TRUE(services.transcription.isOpen());
    // The transcript and the one screenshot at 1.5 s are answered together.
    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("Light bends"), 0, 2)});
    services.capture.succeed(QList<CapturedScreenshot>{shot(1.5)});
    // The save gate opens only some time after those results, so it is awaited before it is
    // answered.
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    services.audio.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    // Both idle and "complete" are required, so the hand-added frame comes after the run has fully
    // ended.
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture) && lecture->statusRaw() == QLatin1String("complete"); }));

    // A frame from the player at 0.5 s joins the transcript.
    QPushButton* addFrame = fixture.addFrameButton(0.5);
    ASSERT_NE(addFrame, nullptr);
    QTest::mouseClick(addFrame, Qt::LeftButton);
    // Two screenshots in the live state show that the frame joined the one from the run.
    ASSERT_TRUE(waitUntil([&] { return fixture.window->processingState().screenshots().size() == 2; }));
    ASSERT_TRUE(fixture.click(Button::reexport));
    // Screenshots in the last export's record show that the re-export wrote its page.
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture) && services.lastExport.screenshots.size() > 0; }));
    // The frame at 0.5 s comes first although it was added last: screenshots are kept in time
    // order.
    EXPECT_EQ(timesOf(services.lastExport.screenshots), (QList<double>{0.5, 1.5})) << "the page shows the new frame";
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{0.5, 1.5})) << "its file is written, not deleted";
    // The record's stored times agree with the page and the saved files.
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture->screenshotTimestamps()), (QList<double>{0.5, 1.5}));
    EXPECT_EQ(timesOf(fixture.window->processingState().screenshots()), (QList<double>{0.5, 1.5}));
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
}

TEST(LectureWindowState, AFrameThatCannotBeSavedIsToldWithTheLecturesStatus)
{
    // The log shows only while a run goes on: a completed lecture's failed
    // capture is told in its status line until a capture succeeds.
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    const QString video = makeVideo(fixture.folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture* lecture = fixture.addCompleteLecture(video);
    services.saved.screenshots = {shot(1.5)};
    services.saved.fileCount = 1;
    fixture.window->setSelectedLecture(lecture);
    QPushButton* addFrame = fixture.addFrameButton(0.5);
    ASSERT_NE(addFrame, nullptr);

    QTest::mouseClick(addFrame, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    // The save fails with ENOSPC; the badge and the log must give the disk-full reason.
    services.save.fail(std::make_exception_ptr(ScreenshotCaptureError::writeFailure(ENOSPC, QStringLiteral("/s"))));
    // The button turning enabled again marks the end of the failed capture.
    ASSERT_TRUE(waitUntil([&] { return addFrame->isEnabled(); }));
    EXPECT_EQ(fixture.badge(), QStringLiteral("The screenshots could not be saved because the disk is full."));
    // The log line is the badge's text with the "Frame capture failed: " prefix in front.
    EXPECT_EQ(fixture.window->processingState().messages().last().text,
              QStringLiteral("Frame capture failed: The screenshots could not be saved because the disk is full."));
    // The frame whose save failed is not kept: the live list still holds only 1.5 s.
    EXPECT_EQ(timesOf(fixture.window->processingState().screenshots()), QList<double>{1.5});
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));

    // A fresh gate replaces the failed one; with saveAtOnce set the test never answers it, so the
    // next save ends by itself.
    services.save = {};
    services.saveAtOnce = true;
    QTest::mouseClick(addFrame, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return fixture.window->processingState().screenshots().size() == 2; }));
    // After a good capture the failure text gives way to "Modified since export", since a frame
    // was added after the export.
    EXPECT_TRUE(waitUntil([&] { return fixture.badge() == QStringLiteral("Modified since export"); }))
        << fixture.badge().toStdString();
}

TEST(LectureWindowState, AFrameAddedWhileTheLectureLoadsIsKeptByThePanelAndTheReexport)
{
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    // Saves end by themselves here; only the selection's read of the screenshots is held.
    services.saveAtOnce = true;
    const QString video = makeVideo(fixture.folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture* lecture = fixture.addCompleteLecture(video);
    // Two screenshots are saved; the selection's read of them takes until released.
    const QList<CapturedScreenshot> saved{shot(0.5), shot(1.5)};
    services.saved.screenshots = saved;
    services.saved.fileCount = 2;
    // The read after the frame's write waits too, until the case ends: the
    // worker holds the semaphore, which it may still touch as it wakes.
    const auto release = std::make_shared<QSemaphore>();
    // At the end the guard adds enough permits for both held reads, so no worker stays blocked
    // after the case.
    auto releaseAtEnd = qScopeGuard([release] { release->release(2); });
    // Each read of this lecture's screenshots waits for a permit and then returns the two saved
    // shots {0.5, 1.5}.
    fixture.window->selectionLoader().setScreenshotLoader([release, saved](const QUuid&) {
        release->acquire();
        return saved;
    });
    // Counts completed selection loads; zero means the held read has not been applied.
    QSignalSpy applied(&fixture.window->selectionLoader(), &SelectionLoader::selectionApplied);
    fixture.window->setSelectedLecture(lecture);

    // A frame from the player at 1 s is added before the read ends.
    QPushButton* addFrame = fixture.addFrameButton(1.0);
    ASSERT_NE(addFrame, nullptr);
    // The frame is added while the window has not yet applied the lecture's screenshots.
    QTest::mouseClick(addFrame, Qt::LeftButton);
    ProcessingState& shown = fixture.window->processingState();
    const QList<double> withFrame{0.5, 1.0, 1.5};
    // The save already holds the two saved shots and the frame, in time order.
    ASSERT_TRUE(waitUntil([&] { return timesOf(services.lastSaved) == withFrame; }));
    ASSERT_EQ(applied.count(), 0) << "the read is still held";

    // The read ends: what it brought is older than the panel's list.
    release->release();
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    // One more turn of the event loop lets whatever the applied selection queued run before the
    // checks.
    QCoreApplication::processEvents();
    // The older list from the read, {0.5, 1.5}, must not replace the live list that holds the
    // frame.
    EXPECT_EQ(timesOf(shown.screenshots()), withFrame);
    // Counts only the screenshot rows visible within the panel; hidden rows do not count.
    auto rows = [&] {
        int visible = 0;
        for (const ScreenshotRow* row : fixture.window->panel()->findChildren<ScreenshotRow*>())
            visible += row->isVisibleTo(fixture.window->panel()) ? 1 : 0;
        return visible;
    };
    EXPECT_TRUE(waitUntil([&] { return rows() == 3; })) << rows() << " screenshot rows in the panel";

    // The re-export writes the page, the times and the files with the frame.
    ASSERT_TRUE(fixture.click(Button::reexport));
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); }));
    EXPECT_EQ(timesOf(services.lastExport.screenshots), withFrame);
    EXPECT_EQ(timesOf(services.lastSaved), withFrame) << "the frame's file is written, not deleted";
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture->screenshotTimestamps()), withFrame);
    EXPECT_EQ(timesOf(shown.screenshots()), withFrame);
    EXPECT_EQ(rows(), 3);
}

// Reads of one lecture's screenshot folder by the selection load: each
// returns what the folder holds when it ends, and the first read after arm()
// waits until the case releases it. Other lectures have no screenshots.
class HeldFolderReads
{
public:
    // Keeps the one lecture whose reads are served and the files they return until setFiles
    // changes them.
    HeldFolderReads(const QUuid& lectureID, QList<CapturedScreenshot> files)
        : m_lectureID(lectureID)
        , m_files(std::move(files))
    {
    }
    // Wakes any read still waiting, so it can return before the object it points to is gone.
    ~HeldFolderReads() { m_release.release(1000); }

    // The reader captures this object, so the object must outlive every read the selection loader
    // makes.
    SelectionLoader::ScreenshotLoader loader()
    {
        return [this](const QUuid& lectureID) {
            // Any other lecture, like the one selected in between, reads an empty folder at once.
            if (lectureID != m_lectureID)
                return QList<CapturedScreenshot>{};
            // The swap reads the flag and clears it in one step, so only the first read after
            // arm() waits: with two reads after one arm(), the first waits for release() and the
            // second returns at once.
            if (m_armed.fetchAndStoreOrdered(0) == 1)
                m_release.acquire();
            // Counted after any wait, so reads() counts only reads that got past the hold.
            m_reads.fetchAndAddOrdered(1);
            // The mutex guards the files, since setFiles runs on the test's thread while reads run
            // on a worker.
            QMutexLocker locker(&m_mutex);
            return m_files;
        };
    }
    // Holds the next read of this lecture, which then waits for one release().
    void arm() { m_armed.storeRelease(1); }
    // Frees exactly one held read; the destructor frees any that are left.
    void release() { m_release.release(); }
    // The files a save just wrote.
    void setFiles(const QList<CapturedScreenshot>& files)
    {
        QMutexLocker locker(&m_mutex);
        m_files = files;
    }
    // The reads that got past the hold so far, read with acquire ordering.
    int reads() const { return m_reads.loadAcquire(); }

private:
    const QUuid m_lectureID;
    QMutex m_mutex;
    QList<CapturedScreenshot> m_files;
    QSemaphore m_release;
    QAtomicInt m_armed;
    QAtomicInt m_reads;
};

// The screenshot times stored in the record.
QList<double> storedTimes(const Lecture& lecture)
{
    // A record without stored times counts as an empty list, and so do times that cannot be
    // decoded, so a comparison fails instead of crashing.
    return ScreenshotTimesCodec::decode(lecture.screenshotTimestamps().value_or(QByteArray("[]"))).value_or(QList<double>{});
}

// The times of the panel's screenshot rows, in the timeline's order, each
// row made as scrolling to it would.
QList<double> panelTimes(MainWindow& window)
{
    // ensureRow makes rows not yet built; rows that are not screenshot rows, such as passages, are
    // skipped, so only screenshot times are listed, in timeline order.
    KeyedRowContainer* rows = window.panel()->content()->timelineRows();
    QList<double> times;
    for (const QString& key : rows->keys()) {
        if (const auto* row = qobject_cast<ScreenshotRow*>(rows->ensureRow(key)))
            times.append(row->shot().timestamp);
    }
    return times;
}

TEST(LectureWindowState, AFrameWrittenWhileTheLectureIsShownAgainKeepsEverySavedScreenshotOnce)
{
    // Three ways the lecture changes while the frame's save is held at its gate.
    enum class Meanwhile {
        // Another lecture and this one again; the selection's read of the
        // folder ends after the frame's files are written.
        showAgainReadEndsAfterTheWrite,
        // The same, but the read sees the files written and ends before the
        // write is told done.
        showAgainReadSeesTheWrittenFiles,
        // The screenshot at 30 s is removed in the panel.
        removeAScreenshot,
    };
    struct Case
    {
        const char* name;
        Meanwhile meanwhile;
        QList<double> expected;
    };
    // After a re-selection all four times stay once each; after the removal, 30 s is gone and the
    // frame at 20 s stays.
    const Case cases[] = {
        {"shown again, the read ends after the write", Meanwhile::showAgainReadEndsAfterTheWrite, {10, 20, 30, 50}},
        {"shown again, the read sees the written files", Meanwhile::showAgainReadSeesTheWrittenFiles, {10, 20, 30, 50}},
        {"a screenshot removed", Meanwhile::removeAScreenshot, {10, 20, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture fixture;
        FakePipelineServices& services = fixture.services;
        const QString video = makeVideo(fixture.folder);
        ASSERT_FALSE(video.isEmpty());
        Lecture* lecture = fixture.addCompleteLecture(video);
        Lecture* other = fixture.addLecture(QStringLiteral("Other"), std::nullopt);
        const QList<CapturedScreenshot> saved{shot(10), shot(30), shot(50)};
        services.saved.screenshots = saved;
        services.saved.fileCount = 3;
        // Reads of this lecture return the three saved shots; they are held only after arm().
        HeldFolderReads folder(lecture->id(), saved);
        fixture.window->selectionLoader().setScreenshotLoader(folder.loader());
        QSignalSpy applied(&fixture.window->selectionLoader(), &SelectionLoader::selectionApplied);
        ProcessingState& shown = fixture.window->processingState();
        fixture.window->setSelectedLecture(lecture);
        // The first selection loads the three saved screenshots without any hold.
        ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 3; }));

        // Add to Transcript at 20 s: the four files are written until released.
        QPushButton* addFrame = fixture.addFrameButton(20);
        ASSERT_NE(addFrame, nullptr);
        QTest::mouseClick(addFrame, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        // The held save already carries the frame among the saved shots, so a read that ends now
        // can only be as old as this list or older.
        ASSERT_EQ(timesOf(services.lastSaved), (QList<double>{10, 20, 30, 50}));
        // The reads so far, so the repeated read can be counted afterwards.
        const int readsBefore = folder.reads();
        switch (c.meanwhile) {
        case Meanwhile::showAgainReadEndsAfterTheWrite:
            // The read of the coming re-selection is held.
            folder.arm();
            // Earlier signals are cleared so only the re-selection's completion can be looked for.
            applied.clear();
            // Selecting another lecture and this one again starts a new load; the other lecture
            // reads an empty folder at once.
            fixture.window->setSelectedLecture(other);
            fixture.window->setSelectedLecture(lecture);
            services.save.succeed();
            // The folder now holds the four files the save wrote, and the held read will return
            // them once released.
            folder.setFiles(services.lastSaved);
            // More than three stored times show that the frame's save reached the record before
            // the read is let go.
            ASSERT_TRUE(waitUntil([&] { return storedTimes(*lecture).size() > 3; }));
            folder.release();
            break;
        case Meanwhile::showAgainReadSeesTheWrittenFiles:
            folder.arm();
            applied.clear();
            fixture.window->setSelectedLecture(other);
            fixture.window->setSelectedLecture(lecture);
            // Here the read returns the written files before the save is told done.
            folder.setFiles(services.lastSaved);
            folder.release();
            ASSERT_TRUE(waitUntil([&] {
                // Waits for the signal carrying this lecture's id, the re-selection's load having
                // ended.
                return std::any_of(applied.cbegin(), applied.cend(),
                                   [&](const QList<QVariant>& signal) { return signal.at(0).toUuid() == lecture->id(); });
            }));
            services.save.succeed();
            break;
        case Meanwhile::removeAScreenshot: {
            // The panel builds its rows as they come into view: the row is
            // asked for, as scrolling to it would.
            ScreenshotRow* atThirty = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                KeyedRowContainer* rows = fixture.window->panel()->content()->timelineRows();
                for (const QString& key : rows->keys()) {
                    // Each row is asked for, so the row at 30 s exists even if it was never
                    // scrolled to.
                    if (auto* row = qobject_cast<ScreenshotRow*>(rows->ensureRow(key)); row && row->shot().timestamp == 30)
                        atThirty = row;
                }
                return atThirty != nullptr;
            })) << "no row for the screenshot at 30 s";
            // The removal happens while the frame's save is still held.
            atThirty->removeButton()->click();
            ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 2; }));
            services.save.succeed();
            break;
        }
        }
        // The record and the live list must both reach the expected times, whichever finished
        // last.
        ASSERT_TRUE(waitUntil([&] { return storedTimes(*lecture) == c.expected && timesOf(shown.screenshots()) == c.expected; }))
            << "record " << storedTimes(*lecture).size() << ", live list " << shown.screenshots().size();
        if (c.meanwhile != Meanwhile::removeAScreenshot) {
            // The selection's read that overlapped the write is made again,
            // and is older than the list the frame left.
            ASSERT_TRUE(waitUntil([&] { return folder.reads() >= readsBefore + 2; }));
            // Waits up to 30 s for the background pool, then runs the event loop, so any late
            // read's result is applied before the final checks.
            BackgroundWorkPool::shared().waitForDone(30000);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(timesOf(services.lastSaved), c.expected) << "the folder";
        EXPECT_EQ(storedTimes(*lecture), c.expected) << "the record";
        EXPECT_EQ(timesOf(shown.screenshots()), c.expected) << "the live list";
        // The panel rows must show the same times as the record.
        EXPECT_TRUE(waitUntil([&] { return panelTimes(*fixture.window) == c.expected; }))
            << panelTimes(*fixture.window).size() << " rows in the panel";
        // A frame added after the export leaves the lecture modified in every case.
        EXPECT_TRUE(shown.isModifiedSinceExport());
    }
}

TEST(LectureWindowState, AFrameAddedWhileAReRunWritesThePageIsOnThePageAndInFolderRecordAndPanel)
{
    enum class Run { reexport, retranscribe, consolidation };
    struct Case
    {
        const char* name;
        Run run;
    };
    const Case cases[] = {{"Re-export", Run::reexport},
                          {"Re-transcribe", Run::retranscribe},
                          {"Run Consolidation", Run::consolidation}};
    // The frame at 0 s comes before the two saved shots at 0.5 and 1.5 s.
    const QList<double> withFrame{0, 0.5, 1.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture fixture;
        FakePipelineServices& services = fixture.services;
        const QString video = makeVideo(fixture.folder);
        ASSERT_FALSE(video.isEmpty());
        Lecture* lecture = fixture.addCompleteLecture(video);
        // The lecture records the fake's selected model as its transcription model.
        lecture->setTranscribedWithModelID(services.selected);
        if (c.run == Run::consolidation) {
            // The consolidation case turns on notes through the user settings and the lecture's
            // own override; addLecture sets the override back to false for other cases.
            UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
            lecture->setConsolidationOverride(true);
        }
        const QList<CapturedScreenshot> saved{shot(0.5), shot(1.5)};
        services.saved.screenshots = saved;
        services.saved.fileCount = 2;
        // Reads of the screenshots return at once, so the selection's load is not what is being
        // tested here.
        fixture.window->selectionLoader().setScreenshotLoader([saved](const QUuid&) { return saved; });
        ProcessingState& shown = fixture.window->processingState();
        fixture.window->setSelectedLecture(lecture);
        ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 2 && shown.transcriptSegments().size() == 1; }));

        // Add to Transcript at 0 s; while its files are written the run starts.
        QPushButton* addFrame = fixture.addFrameButton(0);
        ASSERT_NE(addFrame, nullptr);
        // The frame's save is held at its gate while the run starts.
        QTest::mouseClick(addFrame, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        switch (c.run) {
        case Run::reexport:
            // An edit made earlier offers Re-export, which stays pressable.
            shown.setIsModifiedSinceExport(true);
            ASSERT_TRUE(fixture.click(Button::reexport));
            // The save ends after the re-export has started.
            services.save.succeed();
            break;
        case Run::retranscribe:
            fixture.pipeline->retranscribe(*lecture);
            ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
            services.save.succeed();
            // The frame reaches the live list before the new transcript is answered.
            ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 3; }));
            services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("Light bends"), 0, 2)});
            break;
        case Run::consolidation:
            ASSERT_TRUE(fixture.click(Button::runConsolidation));
            ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
            services.save.succeed();
            // Likewise, the frame is in the live list before the notes are answered.
            ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 3; }));
            services.consolidation.succeed(QStringLiteral("# Optics\n\nLight bends."));
            break;
        }
        // Every run ends with an export, whichever of the three started it.
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        services.exporting.succeed();
        // Idle alone is not enough: the button must be enabled again before the checks.
        ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture) && addFrame->isEnabled(); }));
        EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
        EXPECT_EQ(timesOf(services.lastExport.screenshots), withFrame) << "the page";
        EXPECT_EQ(timesOf(services.lastSaved), withFrame) << "the folder";
        EXPECT_EQ(storedTimes(*lecture), withFrame) << "the record";
        EXPECT_EQ(timesOf(shown.screenshots()), withFrame) << "the live list";
        EXPECT_TRUE(waitUntil([&] { return panelTimes(*fixture.window) == withFrame; }))
            << panelTimes(*fixture.window).size() << " rows in the panel";
        // The export that followed the frame's save holds the frame too, so nothing is left for a
        // re-export.
        EXPECT_FALSE(shown.isModifiedSinceExport()) << "the page holds every edit";
    }
}

TEST(LectureWindowState, ANoteTypedWhileTheLectureLoadsIsOnTheReexportedPageOrReexportIsOfferedAgain)
{
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    // Saves end by themselves, so only the selection's held read delays the load.
    services.saveAtOnce = true;
    services.saved.screenshots = {shot(3)};
    services.saved.fileCount = 1;
    // The media file is never made; only the notes and the export matter here.
    Lecture* lecture = fixture.addCompleteLecture(fixture.folder.filePath(QStringLiteral("optics.mp4")));
    lecture->setConsolidatedData(QByteArray("# Optics\n\nLight bends."));
    // The selection's load takes until released.
    HeldFolderReads folder(lecture->id(), {shot(3)});
    // Armed before the selection, so the selection's own read is the one held.
    folder.arm();
    fixture.window->selectionLoader().setScreenshotLoader(folder.loader());
    ProcessingState& shown = fixture.window->processingState();
    fixture.window->setSelectedLecture(lecture);
    // The annotations are still loading while the read is held.
    ASSERT_TRUE(shown.isLoadingAnnotations());

    const QString note = QStringLiteral("typed while the lecture loads");
    // The note is typed while the load is held.
    ASSERT_TRUE(typeNote(*fixture.window, note));
    ASSERT_TRUE(shown.isLoadingAnnotations()) << "the load is still held";
    // Re-export is pressed with the load still held.
    ASSERT_TRUE(fixture.click(Button::reexport));
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    // The page is written from the record.
    const bool noteOnPage = lecture->notesInlineNotesData() && lecture->notesInlineNotesData()->contains(note.toUtf8());
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); }));
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
    // Both outcomes are allowed, but a page without the note must leave the lecture modified and
    // Re-export offered.
    if (!noteOnPage) {
        EXPECT_TRUE(shown.isModifiedSinceExport()) << "the page lacks the note";
        EXPECT_TRUE(waitUntil([&] { return fixture.action(Button::reexport) != nullptr; })) << "Re-export is offered";
    }

    // The load ends: the note is stored.
    folder.release();
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoadingAnnotations(); }));
    ASSERT_TRUE(lecture->notesInlineNotesData());
    EXPECT_TRUE(lecture->notesInlineNotesData()->contains(note.toUtf8()));
}

TEST(LectureWindowState, ASavedScreenshotThatCannotBeReadIsToldShownAndKeptUntilTheUserRemovesIt)
{
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    services.saveAtOnce = true;
    const QString video = makeVideo(fixture.folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture* lecture = fixture.addCompleteLecture(video);
    // Saved at 10, 30 and 50 s; the file at 30 s is damaged. The selection
    // reads the files on disk.
    ScreenshotCaptureService::shared().saveScreenshots({shot(10), shot(30), shot(50)}, lecture->id());
    // The file of the screenshot at 30 s, named by the capture service.
    const QString damagedPath = ScreenshotCaptureService::screenshotFolder(lecture->id()) + QStringLiteral("/0001_30.00.jpg");
    QByteArray damaged;
    {
        QFile file(damagedPath);
        // The file is opened for reading and writing, its first 100 bytes are kept and it is cut
        // to them, so its picture can no longer be read.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        damaged = file.read(100);
        file.resize(100);
    }
    ProcessingState& shown = fixture.window->processingState();
    fixture.window->setSelectedLecture(lecture);
    // The damaged screenshot still counts in the live list: three entries, not two.
    ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 3; }));
    QStringList lines;
    for (const ProcessingMessage& message : shown.messages())
        lines.append(message.text);
    EXPECT_TRUE(lines.contains(QStringLiteral("Screenshot 0001_30.00.jpg could not be read: its picture is damaged.")))
        << lines.join(QLatin1Char('\n')).toStdString();
    // The loaded message counts only the readable images: two out of three.
    EXPECT_TRUE(lines.contains(QStringLiteral("Screenshots loaded — 2 images.")));
    // The panel keeps a row at 30 s for the unreadable screenshot.
    EXPECT_TRUE(waitUntil([&] { return panelTimes(*fixture.window) == QList<double>{10, 30, 50}; }))
        << "its row is in the panel";
    ScreenshotRow* unreadableRow = nullptr;
    for (ScreenshotRow* row : fixture.window->panel()->findChildren<ScreenshotRow*>()) {
        if (row->shot().timestamp == 30)
            unreadableRow = row;
    }
    ASSERT_NE(unreadableRow, nullptr);
    auto* notice = unreadableRow->findChild<QLabel*>(QStringLiteral("unreadableScreenshot"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("This screenshot could not be read."));
    // The notice is shown within the row, not only present as a child.
    EXPECT_TRUE(notice->isVisibleTo(unreadableRow));

    // Add to Transcript at 20 s: the damaged file is written back as it was.
    QPushButton* addFrame = fixture.addFrameButton(20);
    ASSERT_NE(addFrame, nullptr);
    QTest::mouseClick(addFrame, Qt::LeftButton);
    // The frame at 20 s joins the three, making four.
    ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 4; }));
    ASSERT_EQ(timesOf(services.lastSaved), (QList<double>{10, 20, 30, 50}));
    // Index 2 is the shot at 30 s once 20 s is inserted; it carries the damaged file's bytes.
    ASSERT_TRUE(services.lastSaved.at(2).unreadableFile);
    // The same 100 bytes are written back, not a new picture.
    EXPECT_EQ(services.lastSaved.at(2).unreadableFile->bytes, damaged);
    EXPECT_EQ(storedTimes(*lecture), (QList<double>{10, 20, 30, 50}));

    // Removed by the user, it is gone with the next re-export.
    unreadableRow = nullptr;
    for (ScreenshotRow* row : fixture.window->panel()->findChildren<ScreenshotRow*>()) {
        if (row->shot().timestamp == 30)
            unreadableRow = row;
    }
    ASSERT_NE(unreadableRow, nullptr);
    unreadableRow->removeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown.screenshots().size() == 3; }));
    ASSERT_TRUE(fixture.click(Button::reexport));
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); }));
    // After the removal and the re-export, 30 s is gone from the folder and the record.
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{10, 20, 50}));
    EXPECT_EQ(storedTimes(*lecture), (QList<double>{10, 20, 50}));
}

TEST(LectureWindowState, ReRunsKeepThePanelsTranscriptAndAFailedReexportKeepsItsButton)
{
    enum class Start { reexport, runConsolidation, removeNotes };
    struct Case
    {
        const char* name;
        Start start;
    };
    const Case cases[] = {{"Re-export", Start::reexport},
                          {"Run Consolidation", Start::runConsolidation},
                          {"Remove from HTML", Start::removeNotes}};
    for (const Case& c : cases) {
        // Created before the fixture, so it outlives the window whose alerts it answers.
        RecordingAlerts alerts;
        WindowFixture fixture;
        FakePipelineServices& services = fixture.services;
        services.saved.screenshots = {shot(3)};
        services.saved.fileCount = 1;
        // The media file is never made; the runs here need only the transcript and the record.
        Lecture* lecture = fixture.addLecture(QStringLiteral("Acoustics"), fixture.folder.filePath("acoustics.mp4"));
        lecture->setStatusRaw(QStringLiteral("complete"));
        lecture->setTranscriptData(
            std::get<QByteArray>(TranscriptSegment::encodeList({segment(QStringLiteral("Sound travels"), 0, 3)})));
        // Both the consolidation and the removal cases need notes turned on.
        if (c.start != Start::reexport) {
            UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
            lecture->setConsolidationOverride(true);
        }
        if (c.start == Start::removeNotes)
            lecture->setConsolidatedData(QByteArray("# Notes"));
        ProcessingState& shown = fixture.window->processingState();
        fixture.window->setSelectedLecture(lecture);
        ASSERT_TRUE(waitUntil([&] { return shown.transcriptSegments().size() == 1; })) << c.name;

        switch (c.start) {
        case Start::reexport:
            // An edit in the panel marks the lecture modified.
            shown.setIsModifiedSinceExport(true);
            ASSERT_TRUE(fixture.click(Button::reexport)) << c.name;
            break;
        case Start::runConsolidation:
            ASSERT_TRUE(fixture.click(Button::runConsolidation)) << c.name;
            break;
        case Start::removeNotes: {
            auto* picker = fixture.window->detailView()->findChild<QWidget*>(QStringLiteral("consolidationPicker"));
            // Invoking the signal by name emits it with index 0, as if the user had picked that
            // entry, without changing the picker.
            QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
            // The pick asks for a choice through the alerts; the case answers with the first
            // option.
            ASSERT_TRUE(alerts.choice) << c.name;
            alerts.choice(0);
            break;
        }
        }
        Gate<void>& exporting = services.exporting;
        Gate<QString>& consolidation = services.consolidation;
        // The run is under way once either gate opens; the panel must still show its one segment.
        ASSERT_TRUE(waitUntil([&] { return exporting.isOpen() || consolidation.isOpen(); })) << c.name;
        EXPECT_EQ(shown.transcriptSegments().size(), 1) << c.name << ": the panel keeps its transcript";

        // Whichever gate is open is failed with "Disk full".
        const auto failure = std::make_exception_ptr(Failure(QStringLiteral("Disk full")));
        if (consolidation.isOpen())
            consolidation.fail(failure);
        else
            exporting.fail(failure);
        ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); })) << c.name;
        EXPECT_EQ(shown.transcriptSegments().size(), 1) << c.name;
        // The failure's description shows in the badge.
        EXPECT_EQ(fixture.badge(), QStringLiteral("Disk full")) << c.name;
        if (c.start != Start::runConsolidation) {
            // An edit, or notes removed from the record, that the page lacks.
            EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
            EXPECT_NE(fixture.action(Button::reexport), nullptr) << "the lecture is still modified since its export";
            // Any matching notice not hidden counts, since more than one widget may carry this
            // name.
            const QList<QWidget*> notices = fixture.window->findChildren<QWidget*>(QStringLiteral("reexportNotice"));
            EXPECT_TRUE(std::any_of(notices.cbegin(), notices.cend(),
                                    [](const QWidget* notice) { return !notice->isHidden(); }))
                << c.name << ": the panel tells that a re-export is needed";
        }
    }
}

TEST(LectureWindowState, ANoteTypedAfterTheExportReadTheAnnotationsLeavesTheLectureModified)
{
    enum class Run { retranscribe, reexport, consolidation };
    enum class Typed { whileThePageIsWritten, beforeTheExport };
    struct Case
    {
        const char* name;
        Run run;
        Typed typed;
    };
    const Case cases[] = {
        {"re-transcription, note while writing", Run::retranscribe, Typed::whileThePageIsWritten},
        {"re-export, note while writing", Run::reexport, Typed::whileThePageIsWritten},
        {"consolidation, note while writing", Run::consolidation, Typed::whileThePageIsWritten},
        {"consolidation, note before the export", Run::consolidation, Typed::beforeTheExport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture fixture;
        FakePipelineServices& services = fixture.services;
        services.saved.screenshots = {shot(3)};
        services.saved.fileCount = 1;
        // Saves end at once; only the consolidation and export gates are held.
        services.saveAtOnce = true;
        Lecture* lecture = fixture.addLecture(QStringLiteral("Entropy"), fixture.folder.filePath("entropy.mp4"));
        lecture->setStatusRaw(QStringLiteral("complete"));
        lecture->setTranscribedWithModelID(services.selected);
        lecture->setTranscriptData(
            std::get<QByteArray>(TranscriptSegment::encodeList({segment(QStringLiteral("Heat flows"), 0, 3)})));
        lecture->setConsolidatedData(QByteArray("# Entropy\n\nHeat flows from hot to cold."));
        if (c.run == Run::consolidation) {
            UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
            lecture->setConsolidationOverride(true);
        }
        ProcessingState& shown = fixture.window->processingState();
        fixture.window->setSelectedLecture(lecture);
        // The annotations must have finished loading, so the only notes are the ones typed later.
        ASSERT_TRUE(waitUntil([&] { return shown.transcriptSegments().size() == 1 && !shown.isLoadingAnnotations(); }));

        switch (c.run) {
        case Run::retranscribe:
            fixture.pipeline->retranscribe(*lecture);
            ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
            services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("Heat flows"), 0, 3)});
            break;
        case Run::reexport:
            // Started on the pipeline directly; it goes to the export with no gate of its own.
            fixture.pipeline->reexport(*lecture);
            break;
        case Run::consolidation:
            fixture.pipeline->runConsolidation(*lecture);
            ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
            if (c.typed == Typed::beforeTheExport) {
                // The note is typed before the export has read the annotations, so the page holds
                // it.
                ASSERT_TRUE(typeNote(*fixture.window, QStringLiteral("typed while the notes are made")));
            }
            services.consolidation.succeed(QStringLiteral("# Entropy\n\nHeat flows from hot to cold."));
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        if (c.typed == Typed::whileThePageIsWritten) {
            // A progress report at 0.75 comes in before the note, so the note is typed with the
            // export already writing.
            services.exportProgress(QStringLiteral("Writing HTML…"), 0.75);
            ASSERT_TRUE(typeNote(*fixture.window, QStringLiteral("typed while the page is written")));
        }
        services.exporting.succeed();
        ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); }));
        EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
        // In every case the note is stored in the record.
        ASSERT_TRUE(lecture->notesInlineNotesData()) << "the note is stored";
        if (c.typed == Typed::whileThePageIsWritten) {
            // The export had read the annotations before the note was typed, so the page lacks it
            // and a re-export is offered.
            EXPECT_TRUE(shown.isModifiedSinceExport()) << "the page does not hold the note";
            EXPECT_TRUE(waitUntil([&] { return fixture.action(Button::reexport) != nullptr; }))
                << "a re-export is offered";
        } else {
            EXPECT_FALSE(shown.isModifiedSinceExport()) << "the page holds the note";
            // With the note on the page, the row offers no Re-export.
            EXPECT_EQ(fixture.action(Button::reexport), nullptr);
        }
    }
}

TEST(LectureWindowState, AModelDownloadFinishedElsewhereShowsInTheDetailView)
{
    WindowFixture fixture;
    // No model on disk, so the detail view shows its no-model button.
    fixture.services.modelsOnDisk = {};
    Lecture* lecture = fixture.addLecture(QStringLiteral("Optics"), std::nullopt);
    fixture.window->setSelectedLecture(lecture);
    LectureDetailView* detail = fixture.window->detailView();
    QWidget* noModel = detail->findChild<QWidget*>(QStringLiteral("noModelButton"));
    QWidget* menu = detail->findChild<QWidget*>(QStringLiteral("modelMenuButton"));
    ASSERT_TRUE(waitUntil([&] { return noModel->isVisible(); }));

    // The Settings window's download ends: the model is on disk, and the
    // manager says the download is over (no window is activated meanwhile).
    fixture.services.modelsOnDisk = {QStringLiteral("openai_whisper-base")};
    std::stop_source stopped;
    // The token is stopped before the download starts, so the download ends at once; only its end
    // is used here.
    stopped.request_stop();
    // Kept in a local until the test ends.
    QCoro::Task<void> download =
        WhisperModelManager::shared().download(QStringLiteral("openai_whisper-base"), stopped.get_token());
    // Up to ten seconds for the model menu to replace the no-model button with no activation in
    // between.
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible() && !noModel->isVisible(); }, 10000));
}

TEST(LectureWindowState, AReprocessAndItsPlayableCopyStayWithTheirLectureWhenAnotherIsSelected)
{
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    // A VP9 file, so the reprocess needs a playable copy first.
    const QString webm = makeVideo(fixture.folder, false);
    ASSERT_FALSE(webm.isEmpty());
    Lecture* talk = fixture.addLecture(QStringLiteral("Talk"), webm);
    // The other lecture's media file never exists, so selecting it shows the missing source.
    Lecture* other = fixture.addLecture(QStringLiteral("Other"), fixture.folder.filePath(QStringLiteral("gone.mp4")));
    other->setStatusRaw(QStringLiteral("complete"));
    other->setTranscriptData(QByteArray("[]"));

    // Asked to run again while its playable copy is made; then another,
    // complete lecture is selected and its media load ends.
    fixture.window->setSelectedLecture(talk);
    fixture.window->detailView()->requestReprocess();
    // The request waits on the playable copy's gate.
    ASSERT_TRUE(waitUntil([&] { return services.playableCopy.isOpen(); }));
    fixture.window->setSelectedLecture(other);
    // The other lecture's media load has ended once its missing file is shown.
    ASSERT_TRUE(waitUntil([&] { return fixture.window->detailView()->isSourceVideoMissing(); }));
    // A short wait in which a start sent to the wrong lecture would show.
    QTest::qWait(100);
    EXPECT_FALSE(services.transcription.wasCalled()) << "the other lecture is not reprocessed";
    EXPECT_EQ(other->statusRaw(), QStringLiteral("complete"));

    // The copy ends: its lecture names it and runs, the other stays shown.
    const QString copy = fixture.folder.filePath(QStringLiteral("talk_h264.mp4"));
    // The copy is made on disk so the path the gate returns exists.
    ASSERT_TRUE(QFile::copy(webm, copy));
    services.playableCopy.succeed(copy);
    ASSERT_TRUE(waitUntil([&] { return services.transcription.wasCalled(); }));
    // The lecture that asked takes the copy's path, though it is no longer shown.
    EXPECT_EQ(talk->localFilePath(), copy);
    EXPECT_TRUE(fixture.pipeline->isActive(talk->id()));
    EXPECT_FALSE(fixture.pipeline->isActive(other->id()));
    EXPECT_EQ(other->statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(fixture.window->detailView()->lecture(), other);
    // The run is aborted and awaited, so the fixture ends with no run active.
    fixture.pipeline->abortProcessing(*talk);
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*talk); }));
}

TEST(LectureWindowState, APressOnTheActionRowSurvivesProgressReportsUntilItsRelease)
{
    WindowFixture fixture;
    FakePipelineServices& services = fixture.services;
    Lecture* lecture = fixture.addLecture(QStringLiteral("Optics"), fixture.folder.filePath(QStringLiteral("optics.mp4")));
    fixture.window->setSelectedLecture(lecture);
    ASSERT_TRUE(fixture.click(Button::beginProcessing));
    ASSERT_TRUE(services.transcription.isOpen());
    // The abort button must be there and laid out before it is pressed.
    ASSERT_TRUE(waitUntil([&] { return fixture.action(Button::abortProcessing) && fixture.action(Button::abortProcessing)->width() > 0; }));

    // A guarded pointer turns null if the widget is deleted, which shows whether the reports
    // rebuilt the row.
    QPointer<QPushButton> abort = fixture.action(Button::abortProcessing);
    // Only the press; the release comes after the reports.
    QTest::mousePress(abort, Qt::LeftButton);
    for (int report = 1; report <= 5; ++report) {
        // Five rounds of reports: transcription progress 0.1 to 0.5, live text and capture
        // progress 0.05 to 0.25, each followed by a turn of the event loop.
        services.transcriptionCallbacks.onProgress(report / 10.0);
        services.transcriptionCallbacks.onLiveText(QStringLiteral("light travels %1").arg(report));
        services.captureProgress(QStringLiteral("Scanning"), report / 20.0);
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(abort.isNull()) << "the button under the pointer is the same one";
    // The button is still held down after all the reports.
    EXPECT_TRUE(abort->isDown());
    QTest::mouseRelease(abort, Qt::LeftButton);
    // Checked right after the release, with no wait: the click aborts at once.
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("pending")) << "the release aborts";
    ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); }));
}

TEST(LectureWindowState, TheMarkdownExportShowsItsRunRunsOnceAtATimeAndShowsItsFailure)
{
    WindowFixture fixture;
    QStringList revealed;
    // The reveal hook records the paths instead of opening them; it is cleared at the end.
    PipelineController::revealFile = [&](const QString& path) { revealed.append(path); };
    // Complete, and not run since the application started.
    Lecture* lecture = fixture.addCompleteLecture(fixture.folder.filePath(QStringLiteral("optics.mp4")));
    fixture.window->setSelectedLecture(lecture);

    // After the click the button reads "Exporting…" and is disabled while the export runs.
    ASSERT_TRUE(fixture.click(Button::exportMarkdown));
    auto button = [&] { return fixture.action(Button::exportMarkdown); };
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->text(), QStringLiteral("Exporting…"));
    EXPECT_FALSE(button()->isEnabled());
    // A second request while it runs starts nothing.
    const std::optional<QString> second = runOrThrow(fixture.pipeline->exportMarkdown(*lecture));
    EXPECT_EQ(second, std::nullopt);
    // The first export ends with one reveal and the button enabled again.
    ASSERT_TRUE(waitUntil([&] { return revealed.size() >= 1 && button() && button()->isEnabled(); }));
    EXPECT_EQ(button()->text(), QStringLiteral("Export Markdown"));
    // A short wait shows that the second request revealed nothing later.
    QTest::qWait(50);
    ASSERT_EQ(revealed.size(), 1);

    // Its folder cannot be made: the failure shows in the row.
    const std::optional<QString> folder = ExportManager::exportDirectory(*lecture, std::nullopt);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(QDir(*folder).removeRecursively());
    QFile blocking(*folder);
    ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    ASSERT_TRUE(fixture.click(Button::exportMarkdown));
    // The row shows the reason; the log says what failed.
    const QString logged = QStringLiteral("Markdown export failed: ");
    // An empty string when the log has no messages.
    auto lastMessage = [&] {
        const auto messages = fixture.window->processingState().messages();
        return messages.isEmpty() ? QString() : messages.last().text;
    };
    ASSERT_TRUE(waitUntil([&] { return lastMessage().startsWith(logged); })) << lastMessage().toStdString();
    // The log line carries a reason after the prefix.
    EXPECT_GT(lastMessage().size(), logged.size());
    // The badge shows the reason alone: for a log line "Markdown export failed: X" it reads "X".
    EXPECT_TRUE(waitUntil([&] { return fixture.badge() == lastMessage().mid(logged.size()); }))
        << fixture.badge().toStdString();
    // The failed export leaves the button enabled and reveals nothing more.
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(revealed.size(), 1);
    // The blocking file is removed and the hook cleared so later tests are unaffected.
    QFile::remove(*folder);
    PipelineController::revealFile = nullptr;
}

TEST(LectureWindowState, ALoadUnderWayFillsThePanelUnlessARunMakesTheTranscriptAnew)
{
    struct Case
    {
        const char* name;
        bool runMakesTranscript;
    };
    // The two cases, looped over as a braced list of Case values.
    for (const Case& c : {Case{"consolidation alone", false}, Case{"the whole pipeline", true}}) {
        WindowFixture fixture;
        FakePipelineServices& services = fixture.services;
        services.saved.screenshots = {shot(3)};
        services.saved.fileCount = 1;
        Lecture* lecture = fixture.addLecture(QStringLiteral("Acoustics"), fixture.folder.filePath("acoustics.mp4"));
        lecture->setStatusRaw(QStringLiteral("complete"));
        lecture->setTranscriptData(
            std::get<QByteArray>(TranscriptSegment::encodeList({segment(QStringLiteral("Sound travels"), 0, 3)})));
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
        lecture->setConsolidationOverride(true);
        ProcessingState& shown = fixture.window->processingState();

        // The run starts before the selection's load has ended.
        fixture.window->setSelectedLecture(lecture);
        if (c.runMakesTranscript)
            fixture.pipeline->startPipeline(*lecture);
        else
            fixture.pipeline->runConsolidation(*lecture);
        ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen() || services.transcription.isOpen(); }))
            << c.name;
        // With the whole pipeline, a wait of 200 ms shows that the load's transcript never fills
        // the panel.
        if (c.runMakesTranscript)
            QTest::qWait(200); // the load's transcript never shows
        else
            EXPECT_TRUE(waitUntil([&] { return !shown.transcriptSegments().isEmpty(); })) << c.name;
        // One segment from the load when notes run alone; none when the run makes the transcript
        // anew.
        EXPECT_EQ(shown.transcriptSegments().size(), c.runMakesTranscript ? 0 : 1) << c.name;
        // An abort stops the whole pipeline; notes made alone end on their own.
        if (c.runMakesTranscript)
            fixture.pipeline->abortProcessing(*lecture);
        else
            services.consolidation.fail(std::make_exception_ptr(Failure(QStringLiteral("Overloaded"))));
        // Both cases end idle: the whole pipeline is aborted, and the notes-only run ends when its
        // gate fails.
        ASSERT_TRUE(waitUntil([&] { return fixture.idle(*lecture); })) << c.name;
    }
}
