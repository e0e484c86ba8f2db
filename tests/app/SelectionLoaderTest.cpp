/*
 * Tests the loader that fills a ProcessingState with a selected lecture's transcript, screenshots,
 * annotation lists and log lines. The work runs on the shared background pool, and the loader
 * announces the outcome with selectionApplied or annotationsReloaded. Most tests swap in a
 * screenshot reader that blocks on a semaphore. This holds a load in flight while the test selects
 * again, resets the state, edits notes or marks a write, and then checks which result is shown.
 * The helpers build segment and note JSON, placeholder screenshots, and waits for signals and for
 * queued worker results. Tests that block or resize the pool undo this in scope guards, so no
 * worker stays stuck after a failed assertion.
 */
#include "app/SelectionLoader.h"
#include "library/AnnotationCoding.h"
#include "library/AppPaths.h"
#include "library/ProcessingState.h"

#include "FreeingThreads.h"
#include "HeldWorkers.h"
#include "TestPrinters.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

using namespace vellumark;
using vellumark::test::FreeingThreads;
using vellumark::test::HeldWorkers;

namespace {

// Builds a JSON array with one segment object per text, in order. Each object gets a fresh
// uppercase UUID, startTime equal to its index, endTime one more, and no words. For example,
// {"a","b"} gives two segments timed 0–1 and 1–2.
QByteArray segmentsJson(const QStringList& texts)
{
    QByteArray json = "[";
    for (int index = 0; index < texts.size(); ++index) {
        // Puts a comma between objects but not before the first one.
        if (index > 0)
            json += ",";
        // The two-argument arg fills %1 and %2 at once. Each later single arg then fills the
        // lowest marker still left, first %3 and then %4.
        json += QStringLiteral(R"({"id":"%1","text":"%2","startTime":%3,"endTime":%4,"words":[]})")
                    .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), texts[index])
                    .arg(index)
                    .arg(index + 1)
                    .toUtf8();
    }
    return json + "]";
}

// A one-element notes array for the given text, with afterTimestamp 1 and createdAt 0.
QByteArray noteJson(const QString& text)
{
    return QStringLiteral(R"([{"id":"%1","afterTimestamp":1,"text":"%2","createdAt":0}])")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text)
        .toUtf8();
}

// Reduces the log to its texts so that a test can compare it with a plain QStringList.
QStringList messageTexts(const ProcessingState& state)
{
    QStringList texts;
    for (const ProcessingMessage& message : state.messages())
        texts.append(message.text);
    return texts;
}

// Placeholder screenshots with fresh ids, null images and a timestamp equal to the index. Only
// their count and ids matter to the tests.
QList<CapturedScreenshot> screenshots(int count)
{
    QList<CapturedScreenshot> list;
    for (int index = 0; index < count; ++index)
        list.append({QUuid::createUuid(), QImage(), QImage(), double(index)});
    return list;
}

// Runs the event loop for up to 30 seconds until the spy has at least count emissions. It returns
// false on timeout, so the ASSERT_TRUE around it fails the test instead of hanging it.
bool waitForApplied(QSignalSpy& spy, int count = 1)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, 30000);
}

// Lets the event loop deliver what the workers finished.
void settle()
{
    // Waits for the pool to empty first, so that every result a worker posts is already queued.
    // The repeated event turns then deliver those results, along with events queued while earlier
    // ones were handled.
    BackgroundWorkPool::shared().waitForDone(30000);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

// Each case loads a lecture, waits for the selection to be applied, and checks the log, the
// transcript and screenshot counts, and the single note. The note loads even in the case with no
// transcript and no screenshots.
TEST(SelectionLoader, LoadsTheRecordsListsAndLogsTheirCounts)
{
    ProcessingState state;
    SelectionLoader loader(state);
    struct Case
    {
        QStringList segments;
        int screenshotCount;
        QStringList expectedLog;
    };
    // The segment line does not pluralise ("1 segments"), while the image line does. The empty
    // case expects no log line at all rather than lines with zero counts.
    const Case cases[] = {
        {{"one"}, 1, {"Transcript loaded — 1 segments.", "Screenshots loaded — 1 image."}},
        {{"a", "b"}, 3, {"Transcript loaded — 2 segments.", "Screenshots loaded — 3 images."}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        Lecture lecture(QStringLiteral("L"), std::nullopt, std::nullopt);
        // The empty case leaves the transcript unset instead of storing an empty array.
        if (!c.segments.isEmpty())
            lecture.setTranscriptData(segmentsJson(c.segments));
        lecture.setNotesData(noteJson(QStringLiteral("remember")));
        // The count is captured by value because the loader keeps the reader after this
        // iteration's case goes out of scope.
        loader.setScreenshotLoader([count = c.screenshotCount](const QUuid&) { return screenshots(count); });
        // A fresh spy per case makes the wait count only this load's emission.
        QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
        loader.loadSelectedLecture(&lecture);
        ASSERT_TRUE(waitForApplied(applied));
        EXPECT_EQ(messageTexts(state), c.expectedLog);
        EXPECT_EQ(state.transcriptSegments().size(), c.segments.size());
        EXPECT_EQ(state.screenshots().size(), c.screenshotCount);
        ASSERT_EQ(state.notes().size(), 1);
        EXPECT_EQ(state.notes().first().text, QStringLiteral("remember"));
        // Deselecting between cases means each case's log and lists are judged on their own.
        loader.loadSelectedLecture(nullptr);
    }
}

// The loader may find a transcript in the record bytes or in a cache file named after the
// lecture's uppercase id in the transcripts directory.
TEST(SelectionLoader, TheRecordWinsOverTheCacheFileAndUndecodableRecordBytesDoNotFallBack)
{
    ProcessingState state;
    SelectionLoader loader(state);
    struct Case
    {
        std::optional<QByteArray> record;
        bool cacheFile;
        int expectedSegments;
    };
    // Expected outcomes: record and file give the record's 1 segment; a file alone gives its 2;
    // neither gives 0; undecodable record bytes give 0 even though the file exists.
    const Case cases[] = {
        {segmentsJson({"record"}), true, 1},
        {std::nullopt, true, 2},
        {std::nullopt, false, 0},
        {QByteArray("{not a list"), true, 0},
    };
    for (const Case& c : cases) {
        Lecture lecture(QStringLiteral("L"), std::nullopt, std::nullopt);
        lecture.setTranscriptData(c.record);
        const QString cache = QDir(AppPaths::transcriptsDirectory())
                                  .filePath(lecture.id().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json"));
        if (c.cacheFile) {
            QDir().mkpath(AppPaths::transcriptsDirectory());
            QFile file(cache);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The QFile closes at the end of this block, so the bytes are on disk before the load
            // starts.
            file.write(segmentsJson({"cache", "file"}));
        }
        QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
        loader.loadSelectedLecture(&lecture);
        ASSERT_TRUE(waitForApplied(applied));
        EXPECT_EQ(state.transcriptSegments().size(), c.expectedSegments);
        // An empty result must also leave the log empty, so a failed decode is not reported as a
        // load.
        if (c.expectedSegments == 0) {
            EXPECT_TRUE(state.messages().isEmpty());
        }
        loader.loadSelectedLecture(nullptr);
    }
}

// A transcript long enough to be decoded in parts on several workers.
TEST(SelectionLoader, ALongTranscriptKeepsItsOrderAndOneBadSegmentLoadsNone)
{
    // Builds 4000 segments. The bad copy damages one key in the second half, and the test expects
    // an empty transcript rather than the good parts.
    ProcessingState state;
    SelectionLoader loader(state);
    QStringList texts;
    for (int index = 0; index < 4000; ++index)
        texts.append(QStringLiteral("segment %1, said at length so that the document grows").arg(index));
    const QByteArray good = segmentsJson(texts);
    // Fails early if the generated document does not exceed 512 KiB, the size this case is built
    // to pass.
    ASSERT_GT(good.size(), 512 * 1024);
    QByteArray bad = good;
    // The search starts past the middle, so the damaged segment is far from the first one. 11 is
    // the length of the quoted key "startTime", and the replacement drops its final letter so that
    // the key no longer matches.
    const qsizetype middle = bad.indexOf("\"startTime\"", bad.size() / 2 + 100);
    bad.replace(middle, 11, "\"startTim\"");
    for (const bool intact : {true, false}) {
        Lecture lecture(QStringLiteral("L"), std::nullopt, std::nullopt);
        lecture.setTranscriptData(intact ? good : bad);
        QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
        loader.loadSelectedLecture(&lecture);
        ASSERT_TRUE(waitForApplied(applied));
        if (intact) {
            ASSERT_EQ(state.transcriptSegments().size(), texts.size());
            // Checks every position, so parts joined out of order would fail at the printed index.
            for (int index = 0; index < texts.size(); ++index)
                ASSERT_EQ(state.transcriptSegments().at(index).text, texts[index]) << index;
        } else {
            EXPECT_TRUE(state.transcriptSegments().isEmpty());
        }
        loader.loadSelectedLecture(nullptr);
    }
}

// The first lecture's reader blocks until released. The second selection is applied meanwhile, and
// the first load's late result must change nothing.
TEST(SelectionLoader, OnlyTheLastSelectionIsAppliedWhenAnEarlierLoadEndsLater)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture first(QStringLiteral("A"), std::nullopt, std::nullopt);
    first.setTranscriptData(segmentsJson({"a1", "a2", "a3"}));
    first.setNotesData(noteJson(QStringLiteral("from A")));
    Lecture second(QStringLiteral("B"), std::nullopt, std::nullopt);
    second.setTranscriptData(segmentsJson({"b1"}));
    second.setNotesData(noteJson(QStringLiteral("from B")));

    // The held load keeps two workers (its own and its screenshots'); the
    // next selection needs a third, which the pool of a two-core machine lacks.
    QThreadPool* pool = &BackgroundWorkPool::shared();
    const int workers = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(workers, 3));
    // The semaphore starts with no permits, so the first lecture's reader blocks on acquire until
    // a release.
    QSemaphore releaseFirst;
    // Also when the case fails: a worker held for good would stop the program's exit.
    const auto restore = qScopeGuard([&] {
        releaseFirst.release();
        pool->waitForDone();
        pool->setMaxThreadCount(workers);
    });
    const QUuid firstID = first.id();
    // Only the first lecture blocks, and it returns 2 screenshots against the second's 1. The
    // final count then shows whose screenshots were applied.
    loader.setScreenshotLoader([&releaseFirst, firstID](const QUuid& id) {
        if (id == firstID)
            releaseFirst.acquire();
        return screenshots(id == firstID ? 2 : 1);
    });
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&first);
    loader.loadSelectedLecture(&second);
    // The second load is applied while the first is still blocked. Releasing the first and
    // settling afterwards gives its result every chance to arrive before the checks.
    ASSERT_TRUE(waitForApplied(applied));
    releaseFirst.release();
    settle();

    ASSERT_EQ(applied.count(), 1);
    // The signal's first argument is the applied lecture's id.
    EXPECT_EQ(applied.first().at(0).value<QUuid>(), second.id());
    EXPECT_EQ(state.transcriptSegments().size(), 1);
    EXPECT_EQ(state.screenshots().size(), 1);
    EXPECT_EQ(state.notes().first().text, QStringLiteral("from B"));
    EXPECT_EQ(messageTexts(state), QStringList({"Transcript loaded — 1 segments.", "Screenshots loaded — 1 image."}));
}

// Resetting the state while the screenshot read is blocked must void the whole load: no signal, no
// transcript, no log.
TEST(SelectionLoader, APipelineResetDuringTheLoadVoidsIt)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    lecture.setTranscriptData(segmentsJson({"a"}));
    QSemaphore release;
    loader.setScreenshotLoader([&release](const QUuid&) {
        release.acquire();
        return screenshots(1);
    });
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&lecture);
    state.reset();
    release.release();
    settle();
    EXPECT_EQ(applied.count(), 0);
    EXPECT_TRUE(state.transcriptSegments().isEmpty());
    EXPECT_TRUE(state.messages().isEmpty());
}

// The files are read before a frame is added from the player: the list read
// is older than the one shown, which stays; the transcript still loads.
TEST(SelectionLoader, AFrameAddedWhileTheScreenshotsAreReadKeepsTheShownList)
{
    // The test sets a three-item list while the reader is blocked on two. The transcript still
    // loads, but only its log line appears.
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    lecture.setTranscriptData(segmentsJson({"a"}));
    QSemaphore release;
    // This guard is declared after the semaphore, so it runs first on exit. A worker blocked on
    // acquire is then released before the semaphore is destroyed.
    const auto releaseAtEnd = qScopeGuard([&release] { release.release(); });
    loader.setScreenshotLoader([&release](const QUuid&) {
        release.acquire();
        return screenshots(2);
    });
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&lecture);
    const QList<CapturedScreenshot> withFrame = screenshots(3);
    state.setScreenshots(withFrame);
    release.release();
    ASSERT_TRUE(waitForApplied(applied));
    ASSERT_EQ(state.screenshots().size(), 3);
    // Matching the third id shows that the shown list is the one the test set, not some other
    // three-item list.
    EXPECT_EQ(state.screenshots().at(2).id, withFrame.at(2).id);
    EXPECT_EQ(state.transcriptSegments().size(), 1);
    EXPECT_EQ(messageTexts(state), QStringList({"Transcript loaded — 1 segments."}));
}

// Pictures read but not kept (a frame was added meanwhile, the session
// ended, a write of the files overlapped the read) are freed on a worker:
// the window would stand still while a long lecture's go.
TEST(SelectionLoader, PicturesReadButNotKeptAreFreedOffTheWindowsThread)
{
    // In each case the first read's pictures are dropped. The test waits for freeing to report
    // three threads and expects none to be the calling thread.
    const struct
    {
        const char* name;
        std::function<void(ProcessingState&, LectureLiveStates&, const QUuid& lectureID)> meanwhile;
    } cases[] = {
        {"a frame added", [](ProcessingState& state, LectureLiveStates&, const QUuid&) { state.setScreenshots(screenshots(1)); }},
        {"the session ended", [](ProcessingState& state, LectureLiveStates&, const QUuid&) { state.reset(); }},
        {"a write of the files",
         [](ProcessingState&, LectureLiveStates& states, const QUuid& lectureID) {
             // A begin and end pair marks a screenshot write that overlapped the read.
             states.beginScreenshotWrite(lectureID);
             states.endScreenshotWrite(lectureID);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreeingThreads freeing;
        ProcessingState state;
        LectureLiveStates states;
        SelectionLoader loader(state);
        // The live states must be set for the write case to reach the loader.
        loader.setLiveStates(&states);
        Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
        // Shared with the worker, which may still hold them as a failed case ends.
        const auto release = std::make_shared<QSemaphore>();
        const auto releaseAtEnd = qScopeGuard([release] { release->release(); });
        // Shared through a shared_ptr so that every copy of the reader counts into the same value.
        // The first call sees 0 and blocks, and later calls return plain screenshots.
        const auto reads = std::make_shared<std::atomic<int>>(0);
        loader.setScreenshotLoader([release, reads, &freeing](const QUuid&) {
            // The first read waits for what happens meanwhile; a read made
            // again gives pictures that are kept.
            if ((*reads)++ > 0)
                return screenshots(3);
            release->acquire();
            QList<CapturedScreenshot> read;
            for (int index = 0; index < 3; ++index) {
                const QImage picture = freeing.picture();
                // The same image fills both picture fields, so each of the three pictures is
                // referenced twice by one screenshot.
                read.append(CapturedScreenshot{QUuid::createUuid(), picture, picture, index + 1.0});
            }
            return read;
        });
        loader.loadSelectedLecture(&lecture);
        c.meanwhile(state, states, lecture.id());
        release->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return freeing.threads().size() == 3; }, 30000));
        EXPECT_FALSE(freeing.threads().contains(QThread::currentThread())) << "freed on the window's thread";
        // Lets the loader's remaining work finish before the case's locals are destroyed.
        settle();
    }
}

// The pending run fills the transcript, the screenshots and the log; the
// annotation lists are read all the same, as an edit made before the run
// starts is stored over them.
TEST(SelectionLoader, APendingReprocessReadsOnlyTheAnnotationsAndNoSelectionLoadsNothing)
{
    // With a reprocess pending, a selection reads only the annotations. It starts one new session,
    // clears the old log line, and ignores a synced transcript. Deselecting later starts another
    // session and empties the notes.
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    lecture.setTranscriptData(segmentsJson({"a"}));
    lecture.setNotesData(noteJson(QStringLiteral("n")));
    // A log line from before the selection, which the load is expected to remove.
    state.addMessage(QStringLiteral("old"));

    loader.setReprocessPending(true);
    // The session number shows that the load and the reload inside the held block start exactly
    // one session together.
    const int before = state.sessionID();
    {
        // With the workers held, the load and the reload are both still running when the checks
        // inside this block are made.
        HeldWorkers held;
        loader.loadSelectedLecture(&lecture);
        EXPECT_TRUE(state.isLoadingAnnotations());
        loader.reloadAnnotations();
        loader.receiveSyncedTranscript(segmentsJson({"x"}));
    }
    // The loading flag drops only once both the read and the reload have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isLoadingAnnotations(); }, 30000)) << "the read and the reload end";
    settle();
    EXPECT_EQ(state.sessionID(), before + 1);
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_TRUE(state.transcriptSegments().isEmpty());
    ASSERT_EQ(state.notes().size(), 1);
    EXPECT_EQ(state.notes().first().text, QStringLiteral("n"));

    loader.setReprocessPending(false);
    loader.loadSelectedLecture(nullptr);
    loader.reloadAnnotations();
    settle();
    // Deselecting starts a new session and clears the notes. A reload with nothing selected leaves
    // the loading flag down.
    EXPECT_EQ(state.sessionID(), before + 2);
    EXPECT_TRUE(state.notes().isEmpty());
    EXPECT_FALSE(state.isLoadingAnnotations());
}

// Once a transcript is shown, a later synced one is ignored. A synced transcript decoded for one
// selection must not appear after another.
TEST(SelectionLoader, ASyncedTranscriptIsShownOnlyWhileNoneIsAndOnlyForItsLecture)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    Lecture other(QStringLiteral("B"), std::nullopt, std::nullopt);
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&lecture);
    ASSERT_TRUE(waitForApplied(applied));

    // The record's bytes arrive: decoded, shown and logged.
    lecture.setTranscriptData(segmentsJson({"synced", "twice"}));
    // Setting the bytes on the selected lecture alone is enough for them to be decoded and shown;
    // the test makes no loader call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.transcriptSegments().size() == 2; }, 30000));
    EXPECT_EQ(messageTexts(state), QStringList({"Transcript received via iCloud — 2 segments."}));

    // A transcript on show is never replaced.
    lecture.setTranscriptData(segmentsJson({"replacement"}));
    // The second set of bytes is given time to be handled, and the two-segment transcript must
    // remain.
    settle();
    EXPECT_EQ(state.transcriptSegments().size(), 2);

    // A result that ends after another lecture was selected is dropped (the
    // result reaches the GUI thread only after the new selection).
    loader.loadSelectedLecture(&other);
    ASSERT_TRUE(waitForApplied(applied, 2));
    // The late bytes arrive while the other lecture is selected. The first lecture is then
    // reselected before they can be delivered, so they must not show even though a lecture is
    // selected again.
    loader.receiveSyncedTranscript(segmentsJson({"late"}));
    loader.loadSelectedLecture(&lecture);
    settle();
    for (const TranscriptSegment& segment : state.transcriptSegments())
        EXPECT_NE(segment.text, QStringLiteral("late"));
}

// A first reload is applied normally. A second is held until the selection has moved to a lecture
// with no notes, and that reload must be dropped.
TEST(SelectionLoader, AnAnnotationReloadEndingAfterASelectionChangeIsDropped)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture first(QStringLiteral("A"), std::nullopt, std::nullopt);
    first.setNotesData(noteJson(QStringLiteral("first")));
    Lecture second(QStringLiteral("B"), std::nullopt, std::nullopt);
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    QSignalSpy reloaded(&loader, &SelectionLoader::annotationsReloaded);
    loader.loadSelectedLecture(&first);
    ASSERT_TRUE(waitForApplied(applied));

    // Changes the stored notes as if from elsewhere, which the reload then picks up.
    first.setNotesData(noteJson(QStringLiteral("edited elsewhere")));
    loader.reloadAnnotations();
    ASSERT_TRUE(waitForApplied(reloaded));
    EXPECT_EQ(state.notes().first().text, QStringLiteral("edited elsewhere"));

    // Every worker is held until both calls are made, so the reload cannot
    // finish before the selection moves on.
    {
        // No worker can run until both calls are made, so the reload's result always comes after
        // the selection change.
        HeldWorkers held;
        loader.reloadAnnotations();
        loader.loadSelectedLecture(&second);
    }
    settle();
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_TRUE(state.notes().isEmpty());
}

// Undecodable annotation fields arrive as a set in selectionApplied's third argument, and
// decodable fields still load.
TEST(SelectionLoader, UndecodableAnnotationFieldsAreReported)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    lecture.setNotesData(noteJson(QStringLiteral("kept")));
    // One value is valid JSON of the wrong shape and the other is not JSON at all. Both count as
    // undecodable.
    lecture.setHighlightsData(QByteArray("[{\"broken\":true}]"));
    lecture.setNotesMarginNotesData(QByteArray("garbage"));
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&lecture);
    ASSERT_TRUE(waitForApplied(applied));
    EXPECT_EQ(applied.first().at(2).value<QSet<LectureField>>(),
              QSet<LectureField>({LectureField::highlightsData, LectureField::notesMarginNotesData}));
    EXPECT_EQ(state.notes().size(), 1);
}

// When the session-start callback reports a live run for the lecture, the run's transcript and log
// stay. Only the annotations come from the record, so the stored transcript and four screenshots
// are not applied.
TEST(SelectionLoader, ALectureWithALiveRunKeepsTheRunsResultsAndLoadsOnlyItsAnnotations)
{
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture lecture(QStringLiteral("A"), std::nullopt, std::nullopt);
    lecture.setTranscriptData(segmentsJson({"stored", "old"}));
    lecture.setNotesData(noteJson(QStringLiteral("note")));
    const QList<TranscriptSegment> live = TranscriptSegment::decodeList(segmentsJson({"live"})).value();
    // The callback resets the state itself and returns whether a run owns the lecture. For this
    // lecture it puts in the run's own transcript and log line.
    loader.setSessionStart([&](const QUuid& id) {
        state.reset();
        if (id != lecture.id())
            return false;
        state.setTranscriptSegments(live);
        state.addMessage(QStringLiteral("Transcribing…"));
        return true;
    });
    loader.setScreenshotLoader([](const QUuid&) { return screenshots(4); });
    QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
    loader.loadSelectedLecture(&lecture);
    ASSERT_TRUE(waitForApplied(applied));
    settle();
    ASSERT_EQ(state.transcriptSegments().size(), 1);
    EXPECT_EQ(state.transcriptSegments().first().text, QStringLiteral("live"));
    EXPECT_TRUE(state.screenshots().isEmpty());
    EXPECT_EQ(messageTexts(state), QStringList({"Transcribing…"}));
    EXPECT_EQ(state.notes().size(), 1);
}

namespace {

// Projects notes to their texts for comparison.
QStringList noteTexts(const QList<UserNote>& notes)
{
    QStringList texts;
    for (const UserNote& note : notes)
        texts.append(note.text);
    return texts;
}

// A note with a fresh id, afterTimestamp 1 and createdAt 0, matching the field order of noteJson.
UserNote note(const QString& text)
{
    return UserNote{QUuid::createUuid(), 1, text, 0};
}

// std::get throws if the encoding returned its other alternative, which fails the test.
QByteArray encodedNotes(const QList<UserNote>& notes)
{
    return std::get<QByteArray>(AnnotationCoding::encodeList(notes));
}

// Returns a copy in which the record with the given id has the new text. A list without that id
// comes back unchanged.
template<typename Record>
QList<Record> withText(QList<Record> records, const QUuid& id, const QString& text)
{
    for (Record& record : records) {
        if (record.id == id)
            record.text = text;
    }
    return records;
}

// Returns a copy with every record of that id removed.
template<typename Record>
QList<Record> without(QList<Record> records, const QUuid& id)
{
    records.removeIf([&id](const Record& record) { return record.id == id; });
    return records;
}

} // namespace

// While the lists are read (a selection's load, or a reload after a change
// of the record from elsewhere), edits go to the live lists; the read then
// brings the stored lists with those edits applied, and nothing typed or
// stored is lost.
TEST(SelectionLoader, EditsMadeWhileTheListsAreReadAreAppliedToWhatTheReadBrings)
{
    // Each case edits the live list while a read is in flight and expects the read's list with the
    // edit applied.
    const UserNote a = note(QStringLiteral("A"));
    const UserNote b = note(QStringLiteral("B"));
    const UserNote c = note(QStringLiteral("C"));
    const UserNote typed = note(QStringLiteral("typed"));
    struct Case
    {
        const char* name;
        bool reload;                  // else the selection's own load
        QList<UserNote> storedAtRead; // the record when the read starts
        std::function<QList<UserNote>(QList<UserNote>)> edit;
        QStringList expected;
    };
    // The fourth case, traced: the live list is {A, B} and the stored list at the read is {A, C}.
    // The edit changes A and adds typed. The result keeps the stored removal of B and the addition
    // of C, giving A edited, C, typed. The last case instead edits B, which the read removes, and
    // the edited B is kept at the end.
    const Case cases[] = {
        {"a note added while the lecture loads", false, {a, b},
         [&](QList<UserNote> live) { return live << typed; }, {"A", "B", "typed"}},
        {"a note added and changed while it loads", false, {a},
         [&](QList<UserNote> live) { return withText(live << typed, typed.id, QStringLiteral("typed again")); },
         {"A", "typed again"}},
        {"a note added and removed while it loads", false, {a},
         [&](QList<UserNote> live) { return without(live << typed, typed.id); }, {"A"}},
        {"a change and an addition during a reload that brings another's change", true, {a, c},
         [&](QList<UserNote> live) { return withText(live, a.id, QStringLiteral("A edited")) << typed; },
         {"A edited", "C", "typed"}},
        {"a removal during a reload", true, {a, c},
         [&](QList<UserNote> live) { return without(live, a.id); }, {"C"}},
        {"a change of a note that the reload removes keeps the change", true, {a, c},
         [&](QList<UserNote> live) { return withText(live, b.id, QStringLiteral("B edited")); },
         {"A", "C", "B edited"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingState state;
        SelectionLoader loader(state);
        Lecture lecture(QStringLiteral("L"), std::nullopt, std::nullopt);
        QSemaphore release;
        QSignalSpy applied(&loader, &SelectionLoader::selectionApplied);
        QSignalSpy reloaded(&loader, &SelectionLoader::annotationsReloaded);
        // Reload path: the stored {A, B} is loaded first, then the stored list is changed and
        // reloaded under held workers.
        if (c.reload) {
            lecture.setNotesData(encodedNotes({a, b}));
            loader.loadSelectedLecture(&lecture);
            ASSERT_TRUE(waitForApplied(applied));
            ASSERT_EQ(noteTexts(state.notes()), QStringList({"A", "B"}));
            // Every worker is held, so that the reload cannot end before the edit.
            {
                HeldWorkers held;
                lecture.setNotesData(encodedNotes(c.storedAtRead));
                loader.reloadAnnotations();
                EXPECT_TRUE(state.isLoadingAnnotations());
                state.setNotes(c.edit(state.notes()));
            }
            ASSERT_TRUE(waitForApplied(reloaded));
        } else {
            lecture.setNotesData(encodedNotes(c.storedAtRead));
            loader.setScreenshotLoader([&release](const QUuid&) {
                release.acquire();
                return QList<CapturedScreenshot>{};
            });
            loader.loadSelectedLecture(&lecture);
            EXPECT_TRUE(state.isLoadingAnnotations());
            state.setNotes(c.edit(state.notes()));
            release.release();
            ASSERT_TRUE(waitForApplied(applied));
        }
        EXPECT_EQ(noteTexts(state.notes()), c.expected);
        EXPECT_FALSE(state.isLoadingAnnotations());
        settle(); // every held worker has run before its semaphore goes
    }
}

// A selection made before the read ends first reads the edited lists of the
// lecture it leaves, so that they can be stored to it while its session lasts.
TEST(SelectionLoader, ANewSelectionBeforeTheReadEndsReadsTheEditedListsFirst)
{
    // A second selection made while the first lecture's read is blocked must first finish reading
    // that lecture's lists with the typed note applied. This happens still within its session, and
    // undecodable fields are reported through annotationsReloaded.
    ProcessingState state;
    SelectionLoader loader(state);
    Lecture first(QStringLiteral("A"), std::nullopt, std::nullopt);
    first.setNotesData(encodedNotes({note(QStringLiteral("stored"))}));
    // Undecodable margin notes, which should appear in the reload's field set.
    first.setMarginNotesData(QByteArray("[not a list"));
    Lecture second(QStringLiteral("B"), std::nullopt, std::nullopt);
    QSemaphore release;
    loader.setScreenshotLoader([&release, id = first.id()](const QUuid& lectureID) {
        if (lectureID == id)
            release.acquire();
        return QList<CapturedScreenshot>{};
    });
    QStringList seenWhenTheReadEnded;
    int sessionWhenTheReadEnded = -1;
    // Records only the first time the loading flag drops, which is the moment the first lecture's
    // read ends.
    QObject::connect(&state, &ProcessingState::isLoadingAnnotationsChanged, [&] {
        if (!state.isLoadingAnnotations() && seenWhenTheReadEnded.isEmpty()) {
            seenWhenTheReadEnded = noteTexts(state.notes());
            sessionWhenTheReadEnded = state.sessionID();
        }
    });
    QSignalSpy reloaded(&loader, &SelectionLoader::annotationsReloaded);

    loader.loadSelectedLecture(&first);
    const int firstSession = state.sessionID();
    // The copy is needed because the live list is appended to before it is set.
    state.setNotes(QList<UserNote>(state.notes()) << note(QStringLiteral("typed")));
    loader.loadSelectedLecture(&second);
    // These checks come straight after the second selection with no event-loop turn. The read of
    // the first lecture's lists must therefore end inside loadSelectedLecture.
    EXPECT_EQ(seenWhenTheReadEnded, QStringList({"stored", "typed"}));
    EXPECT_EQ(sessionWhenTheReadEnded, firstSession) << "still the first lecture's session";
    EXPECT_EQ(reloaded.count(), 1);
    if (!reloaded.isEmpty()) {
        EXPECT_EQ(reloaded.first().at(0).value<QUuid>(), first.id());
        EXPECT_EQ(reloaded.first().at(1).value<QSet<LectureField>>(), QSet<LectureField>{LectureField::marginNotesData});
    }

    // Without an edit nothing is read before the session ends.
    release.release();
    // Frees the first blocked read. Then the test reselects with no edit; the second release frees
    // that read, and no reload is expected.
    settle();
    reloaded.clear();
    loader.loadSelectedLecture(&first);
    loader.loadSelectedLecture(&second);
    release.release();
    settle();
    EXPECT_TRUE(reloaded.isEmpty());
}
