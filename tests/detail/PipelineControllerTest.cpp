/*
 * Drives PipelineController over FakePipelineServices. The fake service calls stay pending until a
 * test resolves or fails them, so each step of a lecture's run can be observed in between. Tests
 * check the lecture's status sequence, the live ProcessingState a window shows, and the stored
 * transcript, screenshot times, title image and notes. They also check the arguments handed to
 * export, the detail row's error, and the status stored for a restart. Most tests use the
 * fixture's single lecture, controller and fakes. Tables that need isolation build their own
 * controller and fakes per case. Settings go to UserDefaults::standard(), where a later test can
 * still see them.
 */
#include "FakePipelineServices.h"

#include "detail/LectureDetailModel.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "library/AppPaths.h"
#include "library/ErrorReporting.h"
#include "library/JsonCoding.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"

#include "TaskRunner.h"
#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// A ServiceError with a chosen domain, code and message, used to make any fake call fail. The code
// can change how the controller words a failure: for consolidation, code 61 gets a warning to
// start the local server, while 500 gets the generic text with the message.
class ExportFailure : public ServiceError
{
public:
    ExportFailure(QString domain, int code, QString text)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_text(std::move(text))
    {
        // The English text is given the same message as the localized description, so expectations
        // can quote the message whichever text the controller reads.
        setEnglishText(m_text);
    }
    QString domain() const override { return m_domain; }
    int code() const override { return m_code; }
    QString localizedDescription() const override { return m_text; }

private:
    QString m_domain;
    int m_code;
    QString m_text;
};

// Wraps an error in an exception_ptr, the form the fakes' fail calls take.
template<typename E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// Runs the event loop until the condition holds; generous, for a loaded machine.
TranscriptSegment segment(const QString& text, double start, double end)
{
    // Builds a transcript segment with a fresh id and one word entry spanning the whole segment.
    // That word is the first space-separated token of text, with empty sections skipped, so "
    // Heat   flows " gives the word "Heat" from start to end.
    TranscriptSegment made;
    made.id = QUuid::createUuid();
    made.text = text;
    made.startTime = start;
    made.endTime = end;
    made.words = {{text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty), start, end}};
    return made;
}

CapturedScreenshot shot(double seconds, QColor colour = Qt::darkBlue)
{
    // Makes a solid 640 × 360 screenshot at the given time. The same image serves as both images
    // of the capture; the default dark blue lets a test recognise the title image by its blue
    // channel.
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(colour);
    return CapturedScreenshot{QUuid::createUuid(), image, image, seconds};
}

void setSetting(const QString& key, const QVariant& value)
{
    // Writes straight to the shared user defaults; nothing resets the value when a test ends.
    UserDefaults::standard()->setValue(key, value);
}

// Members are declared with services before lecture and pipeline, so the fakes exist when the
// controller is built over them and the lecture exists when the constructor connects to it.
class PipelineControllerTest : public ::testing::Test
{
protected:
    PipelineControllerTest()
        : lecture(QStringLiteral("Thermodynamics"), QStringLiteral("/media/lecture.mp4"), std::nullopt)
        , pipeline(services)
    {
        // The lecture is shown, as the window shows the lecture it runs.
        pipeline.states().show(lecture.id());
        // Collects every status the fixture lecture takes, so a test can compare the full
        // sequence, e.g. transcribing, generating_page, complete.
        QObject::connect(&lecture, &Lecture::changed, [this](LectureField field) {
            if (field == LectureField::statusRaw)
                statuses.append(lecture.statusRaw());
        });
    }

    // run() and state() dereference without checking. run() needs a run slot for the lecture.
    // state() needs its live state, which SwitchingLecturesMidRunNeverMixesTheirStates shows is
    // dropped once a run ends while another lecture is shown.
    PipelineRun& run() { return *pipeline.run(lecture.id()); }
    ProcessingState& state() { return *pipeline.states().find(lecture.id()); }
    // An empty string stands for no message, so a comparison against an expected text fails rather
    // than crashing.
    QString lastMessage() { return state().messages().isEmpty() ? QString() : state().messages().last().text; }
    bool finished() { return !pipeline.isActive(lecture.id()); }

    // Drives a consolidation-off run from its start to its last await.
    void runUntilExport(const QList<TranscriptSegment>& segments, const QList<CapturedScreenshot>& screenshots)
    {
        // Starting requests transcription, audio and capture at once. Capture is waited for, then
        // the screenshots are saved, and audio is resolved after saving, which the export waits
        // on.
        pipeline.startPipeline(lecture);
        ASSERT_TRUE(services.transcription.isOpen());
        services.transcription.succeed(segments);
        ASSERT_TRUE(waitUntil([&] { return services.capture.wasCalled(); }));
        services.capture.succeed(screenshots);
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        services.save.succeed();
        services.audio.succeed();
        // Consolidation is resolved only when the run asked for it, which depends on the lecture's
        // override and the settings an earlier test left.
        if (services.consolidation.wasCalled())
            services.consolidation.succeed(QStringLiteral("notes"));
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    }

    // Each case of a re-run table starts from new services, one saved
    // screenshot and a complete lecture with notes.
    void completeWithNotes()
    {
        // Assigning new fakes clears every pending call and recorded argument. The tests rely on
        // the controller, built over this member, seeing the replacements.
        services = FakePipelineServices();
        services.saved.screenshots = {shot(1)};
        lecture.setStatusRaw(QStringLiteral("complete"));
        lecture.setConsolidatedData(QByteArray("# Old notes"));
    }

    FakePipelineServices services;
    Lecture lecture;
    PipelineController pipeline;
    QStringList statuses;
};

} // namespace

TEST_F(PipelineControllerTest, ARunStoresTranscriptScreenshotsAndTitleImageAndEndsComplete)
{
    // A negative maximum interval is not passed through: capture must receive 30 s, with a
    // 20-pixel threshold and a 0.2 sensitivity.
    setSetting(QStringLiteral("screenshotMaxInterval"), -5);
    // With no desired model, the run is expected to transcribe with the base model id and, at the
    // end, record that id as both transcribed-with and desired.
    lecture.setDesiredModelID(std::nullopt);
    pipeline.startPipeline(lecture);

    // All three requests are made by startPipeline itself, in this order, before any of them
    // resolves.
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("extractAudio"), QStringLiteral("transcribe openai_whisper-base"),
                                           QStringLiteral("captureScreenshots")}));
    EXPECT_EQ(services.lastCaptureOptions.pixelThreshold, 20);
    EXPECT_DOUBLE_EQ(services.lastCaptureOptions.maxIntervalSeconds, 30.0);
    EXPECT_DOUBLE_EQ(services.lastCaptureOptions.sensitivity, 0.2);
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("transcribing"));
    EXPECT_TRUE(state().isParallelCapturing());
    EXPECT_EQ(lastMessage(), QStringLiteral("Starting transcription and screenshot capture…"));

    // Progress and live text from either service land on the shown lecture's live state while both
    // run in parallel.
    services.transcriptionCallbacks.onProgress(0.4);
    services.transcriptionCallbacks.onLiveText(QStringLiteral("so the entropy"));
    services.captureProgress(QStringLiteral("Scanning"), 0.3);
    EXPECT_DOUBLE_EQ(state().transcriptionProgress(), 0.4);
    EXPECT_EQ(state().liveText(), QStringLiteral("so the entropy"));
    EXPECT_DOUBLE_EQ(state().screenshotProgress(), 0.3);

    // Capture ends first; nothing moves on until the transcript is in.
    services.capture.succeed(QList<CapturedScreenshot>{shot(4.0), shot(12.5, Qt::red)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.save.wasCalled());

    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("  Heat   flows "), 0, 4),
                                                            segment(QStringLiteral("downhill"), 4, 6)});
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    // Live text is cleared once the final transcript arrives, and parallel capturing ends.
    EXPECT_EQ(state().liveText(), QString());
    EXPECT_EQ(state().transcriptSegments().size(), 2);
    EXPECT_FALSE(state().isParallelCapturing());
    // Words are counted from the segment texts split on whitespace, not from the word entries. "
    // Heat   flows " gives 2 and "downhill" 1, so ~3 words, though there are only two word
    // entries.
    EXPECT_EQ(state().messages().at(1).text, QStringLiteral("Transcription done — 2 segments, ~3 words."));
    const std::optional<QList<TranscriptSegment>> stored = TranscriptSegment::decodeList(*lecture.transcriptData());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(1).text, QStringLiteral("downhill"));
    // The transcript is also written to a cache file named from the lecture id with a .json
    // suffix, byte for byte equal to the record.
    QFile cacheFile(QDir(AppPaths::transcriptsDirectory())
                        .filePath(LectureFileCache::fileName(lecture.id(), QStringLiteral(".json"))));
    ASSERT_TRUE(cacheFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(cacheFile.readAll(), *lecture.transcriptData());
    // Screenshot times are stored in capture order.
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture.screenshotTimestamps()), (QList<double>{4.0, 12.5}));
    EXPECT_EQ(services.lastSaved.size(), 2);

    services.save.succeed();
    // After the screenshots are saved, the status moves to generating_page, but export still waits
    // for the audio.
    ASSERT_TRUE(waitUntil([&] { return lecture.statusRaw() == QLatin1String("generating_page"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.exporting.wasCalled()) << "the export waits for the audio";
    // The title image comes from the first screenshot, the dark blue one at 4 s rather than the
    // red one at 12.5 s. It is scaled from 640 × 360 to 480 × 270, keeping 16:9, so its centre
    // pixel at 240, 135 must be blue.
    const QImage titleImage = QImage::fromData(*lecture.keyframeData(), "JPEG");
    EXPECT_EQ(titleImage.size(), QSize(480, 270));
    EXPECT_EQ(QColor(titleImage.pixel(240, 135)).blue() > 100, true) << "the first screenshot is the title image";

    services.audio.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    // No consolidation runs here, so the export carries no notes.
    EXPECT_EQ(services.lastExport.notes, std::nullopt);
    EXPECT_EQ(services.lastExport.folderName, std::nullopt) << "the lecture is in no library folder";
    ASSERT_TRUE(services.lastExport.audioPath);
    // The extracted audio is handed to export under a name built from the lecture id; the final
    // check shows the run's temporary folder holding it is removed at the end.
    EXPECT_TRUE(services.lastExport.audioPath->endsWith(JsonCoding::uuidText(lecture.id()) + "_audio.m4a"));
    services.exportProgress(QStringLiteral("Writing page…"), 0.5);
    services.exportProgress(QStringLiteral("Export complete"), 1.0);
    // The latest export progress text becomes both the export status and the last log message.
    EXPECT_EQ(state().exportStatus(), QStringLiteral("Export complete"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Export complete"));

    // The spy is attached before the export resolves, so it counts exactly the one runFinished of
    // this run.
    QSignalSpy finishedSpy(&pipeline, &PipelineController::runFinished);
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(finishedSpy.size(), 1);
    EXPECT_EQ(statuses, (QStringList{"transcribing", "generating_page", "complete"}));
    EXPECT_EQ(lecture.transcribedWithModelID(), QStringLiteral("openai_whisper-base"));
    EXPECT_EQ(lecture.desiredModelID(), QStringLiteral("openai_whisper-base"));
    EXPECT_FALSE(run().isAborting());
    EXPECT_EQ(run().pipelineError(), std::nullopt);
    EXPECT_FALSE(QFile::exists(*services.lastExport.audioPath)) << "the run's temporary folder is removed";
}

TEST_F(PipelineControllerTest, OneSegmentCountsWordsAndAnEmptyTranscriptSkipsConsolidation)
{
    // The override forces consolidation for this lecture whatever the settings say.
    lecture.setConsolidationOverride(true);
    runUntilExport({segment(QStringLiteral("  one    two  "), 0, 2)}, {shot(1)});
    // One segment gives the singular "segment"; "  one    two  " gives 2 words.
    EXPECT_EQ(state().messages().at(1).text, QStringLiteral("Transcription done — 1 segment, ~2 words."));
    EXPECT_TRUE(services.calls.contains(QStringLiteral("consolidate")));
    EXPECT_EQ(services.lastExport.notes, QStringLiteral("notes"));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));

    // A separate controller and fakes keep this run apart from the fixture's finished one.
    FakePipelineServices emptyServices;
    PipelineController emptyPipeline(emptyServices);
    Lecture silent(QStringLiteral("Silence"), QStringLiteral("/media/silence.mp4"), std::nullopt);
    emptyPipeline.states().show(silent.id());
    silent.setConsolidationOverride(true);
    QStringList silentStatuses;
    QObject::connect(&silent, &Lecture::changed, [&](LectureField field) {
        if (field == LectureField::statusRaw)
            silentStatuses.append(silent.statusRaw());
    });
    emptyPipeline.startPipeline(silent);
    // An empty transcript and an empty capture still carry the run through saving, audio and
    // export to complete.
    emptyServices.transcription.succeed(QList<TranscriptSegment>{});
    emptyServices.capture.succeed(QList<CapturedScreenshot>{});
    ASSERT_TRUE(waitUntil([&] { return emptyServices.save.isOpen(); }));
    emptyServices.save.succeed();
    emptyServices.audio.succeed();
    ASSERT_TRUE(waitUntil([&] { return emptyServices.exporting.isOpen(); }));
    emptyServices.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return !emptyPipeline.isActive(silent.id()); }));
    // An empty transcript is stored as an empty JSON array, not left unset.
    EXPECT_EQ(silent.transcriptData(), QByteArray("[]"));
    // Consolidation is skipped despite the override, as there is no text to consolidate.
    EXPECT_FALSE(emptyServices.calls.contains(QStringLiteral("consolidate")));
    EXPECT_EQ(silentStatuses, (QStringList{"transcribing", "generating_page", "complete"}));
    EXPECT_EQ(emptyPipeline.states().shown().messages().at(1).text,
              QStringLiteral("Transcription returned no text — the video may contain no speech."));
    // With no screenshots there is no title image.
    EXPECT_EQ(silent.keyframeData(), std::nullopt);
}

TEST_F(PipelineControllerTest, NotesAreStoredWithTheirModelTag)
{
    // The stored model tag is the provider setting and the model setting joined by a slash.
    setSetting(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
    setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3"));
    lecture.setConsolidationOverride(true);
    pipeline.startPipeline(lecture);
    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("entropy"), 0, 1)});
    // Consolidation starts once the transcript is in, while capture is still pending, and the
    // status becomes consolidating.
    ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("consolidating"));
    // Consolidation status text goes straight to the log.
    services.consolidationStatus(QStringLiteral("Streaming notes…"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Streaming notes…"));
    services.capture.succeed(QList<CapturedScreenshot>{shot(1)});
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    services.audio.succeed();
    QCoreApplication::processEvents();
    // Screenshots and audio are done, but export still waits for the notes.
    EXPECT_FALSE(services.exporting.wasCalled()) << "the export waits for the notes";
    services.consolidation.succeed(QStringLiteral("# Entropy"));
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    EXPECT_EQ(services.lastExport.notes, QStringLiteral("# Entropy"));
    EXPECT_EQ(lecture.consolidatedData(), QByteArray("# Entropy"));
    // Notes reach both the export and the record, together with the model tag they were made with.
    EXPECT_EQ(lecture.consolidatedWithModelID(), QStringLiteral("ollama/llama3"));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(statuses, (QStringList{"transcribing", "consolidating", "generating_page", "complete"}));
}

TEST_F(PipelineControllerTest, AFailedConsolidationWarnsAndTheLectureStillCompletes)
{
    // Each case pairs a failure code with the warning the slot must hold afterwards.
    struct Case
    {
        const char* name;
        int code;
        QString warning;
    };
    const Case cases[] = {
        {"refused connection", 61,
         QStringLiteral("Ollama is not running — start Ollama and re-export to add consolidated notes.")},
        {"other failure", 500, QStringLiteral("Consolidation failed: Connection refused. Re-export to retry.")},
    };
    for (const Case& c : cases) {
        FakePipelineServices fake;
        PipelineController controller(fake);
        Lecture talk(QStringLiteral("Talk"), QStringLiteral("/media/talk.mp4"), std::nullopt);
        controller.states().show(talk.id());
        talk.setConsolidationOverride(true);
        controller.startPipeline(talk);
        fake.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("hello"), 0, 1)});
        ASSERT_TRUE(waitUntil([&] { return fake.consolidation.isOpen(); })) << c.name;
        // Consolidation fails while capture is still pending; the run goes on to save, audio and
        // export.
        fake.consolidation.fail(
            errorOf(ExportFailure(QStringLiteral("Consolidation"), c.code, QStringLiteral("Connection refused"))));
        fake.capture.succeed(QList<CapturedScreenshot>{shot(1)});
        ASSERT_TRUE(waitUntil([&] { return fake.save.isOpen(); })) << c.name;
        fake.save.succeed();
        fake.audio.succeed();
        ASSERT_TRUE(waitUntil([&] { return fake.exporting.isOpen(); })) << c.name;
        fake.exporting.succeed();
        ASSERT_TRUE(waitUntil([&] { return !controller.isActive(talk.id()); })) << c.name;

        PipelineRun& slot = *controller.run(talk.id());
        // The warning sits on the run slot and depends on the code, while the log line below is
        // the same for both codes.
        EXPECT_EQ(slot.consolidationWarning(), c.warning) << c.name;
        bool logged = false;
        for (const ProcessingMessage& message : controller.states().shown().messages())
            logged = logged || message.text == QLatin1String("Consolidation failed: Connection refused");
        EXPECT_TRUE(logged) << c.name;
        // A failed consolidation leaves no notes, neither in the export nor in the record, yet the
        // lecture completes.
        EXPECT_EQ(fake.lastExport.notes, std::nullopt) << c.name;
        EXPECT_EQ(talk.consolidatedData(), std::nullopt) << c.name;
        EXPECT_EQ(talk.statusRaw(), QStringLiteral("complete")) << c.name;
    }
}

TEST_F(PipelineControllerTest, CaptureFailingEarlyLetsTranscriptionFinishThenFailsAndStopsConsolidation)
{
    lecture.setConsolidationOverride(true);
    pipeline.startPipeline(lecture);
    // Capture fails before the transcript arrives.
    services.capture.fail(errorOf(ExportFailure(QStringLiteral("ScreenshotCapture"), 2,
                                                QStringLiteral("The video track could not be read."))));
    QCoreApplication::processEvents();
    // processEvents gives the failure time to act; transcription must still be pending.
    EXPECT_TRUE(services.transcription.isOpen()) << "a capture failure does not stop the transcription";
    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("hello"), 0, 1)});
    // The run ends only after the transcription is delivered, and the consolidation that the
    // transcript started is then stopped.
    ASSERT_TRUE(waitUntil([&] { return finished(); }));

    EXPECT_TRUE(services.consolidation.wasCalled());
    EXPECT_FALSE(services.consolidation.isOpen()) << "the failure stops the consolidation";
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("failed"));
    EXPECT_EQ(run().pipelineError(), QStringLiteral("The video track could not be read."));
    EXPECT_EQ(lastMessage(), QStringLiteral("Error: The video track could not be read."));
    // The transcript stored before the failure is kept.
    EXPECT_TRUE(lecture.transcriptData()) << "what was stored before the failure stays";
    EXPECT_FALSE(state().isParallelCapturing());
    // A consolidation stopped by another step's failure sets no warning.
    EXPECT_EQ(run().consolidationWarning(), std::nullopt) << "a stopped consolidation warns of nothing";
    EXPECT_FALSE(services.exporting.wasCalled());
}

TEST_F(PipelineControllerTest, ACancellationErrorWithoutAnAbortIsAFailure)
{
    pipeline.startPipeline(lecture);
    // A cancellation error arrives while no abort was requested, so it counts as a failure, not an
    // abort.
    services.transcription.fail(errorOf(CancellationError()));
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("failed"));
    // Leaving the run early also ends the pending capture.
    EXPECT_FALSE(services.capture.isOpen()) << "leaving early stops the capture";
    EXPECT_TRUE(run().pipelineError().has_value());
}

TEST_F(PipelineControllerTest, WithoutConsentAFailedRunLeavesTheReporterUntouched)
{
    QTemporaryDir reports;
    // The reporter runs for the rest of the process; it records only while
    // this test lets it.
    static bool reporterListens = true;
    // The reporter writes its events to a file in the temporary folder, and consent is checked on
    // each event through the closure.
    ErrorReporter::start([&](ErrorReporterOptions& options) {
        options.projectAddress = QUrl::fromLocalFile(reports.path());
        options.tracesSampleRate = 1.0;
        options.consent = [] { return reporterListens && isErrorReportingEnabled(); };
    });
    ASSERT_TRUE(ErrorReporter::isStarted());
    QFile events(QDir(reports.path()).filePath(QStringLiteral("events.jsonl")));
    // What the start itself records.
    const qint64 sizeAtStart = events.size();
    // Each failing run gets fresh audio, transcription and capture calls so it can run twice.
    // Capture fails and an empty transcript follows, so the run must end failed.
    auto failingRun = [&] {
        services.audio = {};
        services.transcription = {};
        services.capture = {};
        pipeline.startPipeline(lecture);
        services.capture.fail(errorOf(ExportFailure(QStringLiteral("ScreenshotCapture"), 2,
                                                    QStringLiteral("The video track could not be read."))));
        services.transcription.succeed(QList<TranscriptSegment>{});
        return waitUntil([&] { return finished(); }) && lecture.statusRaw() == QLatin1String("failed");
    };

    setSetting(errorReportingEnabledKey(), false);
    ASSERT_TRUE(failingRun());
    // With the setting off, the file must not grow at all.
    EXPECT_EQ(events.size(), sizeAtStart) << "no breadcrumb, transaction or error without consent";

    // The same run with consent is recorded, so the silence above is the consent's.
    setSetting(errorReportingEnabledKey(), true);
    // The same run with consent must record the error message and the run's name, which shows the
    // silence above came from the missing consent.
    ASSERT_TRUE(failingRun());
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    const QByteArray recorded = events.readAll();
    EXPECT_TRUE(recorded.contains("The video track could not be read.")) << recorded.constData();
    EXPECT_TRUE(recorded.contains("lecture-pipeline")) << recorded.constData();
    reporterListens = false;
}

TEST_F(PipelineControllerTest, AnAbortAtEachAwaitEndsPending)
{
    struct Case
    {
        const char* name;
        // Drives the run of the given fake up to the await to abort at.
        std::function<void(FakePipelineServices&)> reach;
    };
    // Each case resolves steps up to the await to abort at; the transcription case aborts straight
    // after the start.
    const Case cases[] = {
        {"transcription", [](FakePipelineServices&) {}},
        {"capture", [](FakePipelineServices& f) {
             f.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("a"), 0, 1)});
             // Waiting until consolidation is pending means the transcript has been handled while
             // capture is still pending.
             waitUntil([&] { return f.consolidation.isOpen(); });
         }},
        {"screenshot saving", [](FakePipelineServices& f) {
             f.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("a"), 0, 1)});
             f.capture.succeed(QList<CapturedScreenshot>{shot(1)});
             waitUntil([&] { return f.save.isOpen(); });
         }},
        {"notes", [](FakePipelineServices& f) {
             f.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("a"), 0, 1)});
             f.capture.succeed(QList<CapturedScreenshot>{shot(1)});
             waitUntil([&] { return f.save.isOpen(); });
             f.save.succeed();
             // The screenshots are saved, so the run waits on the notes; processEvents lets the
             // continuation reach that await.
             QCoreApplication::processEvents();
         }},
        {"audio", [](FakePipelineServices& f) {
             f.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("a"), 0, 1)});
             f.capture.succeed(QList<CapturedScreenshot>{shot(1)});
             waitUntil([&] { return f.save.isOpen(); });
             f.save.succeed();
             f.consolidation.succeed(QStringLiteral("notes"));
             // Notes and screenshots are done, so the run waits on the audio.
             QCoreApplication::processEvents();
         }},
        {"export", [](FakePipelineServices& f) {
             f.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("a"), 0, 1)});
             f.capture.succeed(QList<CapturedScreenshot>{shot(1)});
             waitUntil([&] { return f.save.isOpen(); });
             f.save.succeed();
             f.consolidation.succeed(QStringLiteral("notes"));
             f.audio.succeed();
             waitUntil([&] { return f.exporting.isOpen(); });
         }},
    };
    for (const Case& c : cases) {
        FakePipelineServices fake;
        PipelineController controller(fake);
        Lecture talk(QStringLiteral("Talk"), QStringLiteral("/media/talk.mp4"), std::nullopt);
        controller.states().show(talk.id());
        talk.setConsolidationOverride(true);
        controller.startPipeline(talk);
        c.reach(fake);
        // Every case must still have an active run before the abort.
        ASSERT_TRUE(controller.isActive(talk.id())) << c.name;

        // The abort sets the status back to pending at once. The slot may still be aborting while
        // a call that ignores the stop is pending, or may already be inactive.
        controller.abortProcessing(talk);
        PipelineRun& slot = *controller.run(talk.id());
        EXPECT_EQ(talk.statusRaw(), QStringLiteral("pending")) << c.name;
        EXPECT_TRUE(slot.isAborting() || !slot.isActive()) << c.name;
        // Calls that do not watch a stop token end on their own.
        fake.save.succeed();
        ASSERT_TRUE(waitUntil([&] { return !controller.isActive(talk.id()); })) << c.name;
        // Late completions change nothing any more.
        fake.audio.succeed();
        fake.exporting.succeed();
        fake.consolidation.succeed(QStringLiteral("late"));
        QCoreApplication::processEvents();

        EXPECT_EQ(talk.statusRaw(), QStringLiteral("pending")) << c.name;
        EXPECT_FALSE(slot.isAborting()) << c.name;
        EXPECT_EQ(slot.pipelineError(), std::nullopt) << c.name;
        // The last log line of the shown state is the abort message.
        EXPECT_EQ(controller.states().shown().messages().last().text, QStringLiteral("Processing aborted.")) << c.name;
        EXPECT_FALSE(controller.states().shown().isParallelCapturing()) << c.name;
        // An aborted run must not record a transcription model.
        EXPECT_NE(talk.transcribedWithModelID(), QStringLiteral("openai_whisper-base")) << c.name;
    }
}

TEST_F(PipelineControllerTest, ASecondRunAfterAnAbortCompletes)
{
    pipeline.startPipeline(lecture);
    // Aborting after the first progress report must end the run with the lecture pending.
    services.transcriptionCallbacks.onProgress(0.01);
    pipeline.abortProcessing(lecture);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("pending"));

    // Fresh fakes for the second run, since the aborted run's calls were used.
    services = FakePipelineServices();
    runUntilExport({segment(QStringLiteral("again"), 0, 1)}, {shot(2)});
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    // The earlier abort must not carry over into the new run.
    EXPECT_FALSE(run().isAborting());
}

TEST_F(PipelineControllerTest, StartWithoutMediaOrModel)
{
    Lecture noMedia(QStringLiteral("Web"), std::nullopt, QStringLiteral("https://example.org/v"));
    // Without a local media path no run slot is created, and the status stays pending.
    pipeline.startPipeline(noMedia);
    EXPECT_EQ(pipeline.run(noMedia.id()), nullptr);
    EXPECT_EQ(noMedia.statusRaw(), QStringLiteral("pending"));

    // Consolidation is enabled with a provider the fakes report as having no models, so a
    // consolidation warning is expected beside the model error.
    setSetting(QStringLiteral("consolidationEnabled"), true);
    setSetting(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
    services.localConsolidationModels = false;
    // A known model id is shown by its display name Base; an unknown id is shown as is.
    for (const auto& [desired, name] : {std::pair<QString, QString>{QStringLiteral("openai_whisper-base"), "Base"},
                                        {QStringLiteral("custom-model"), "custom-model"}}) {
        // With no model on disk, the run fails at the start with exactly one log message and no
        // service call.
        services.modelsOnDisk.clear();
        lecture.setDesiredModelID(desired);
        pipeline.startPipeline(lecture);
        EXPECT_EQ(lecture.statusRaw(), QStringLiteral("failed"));
        EXPECT_EQ(run().pipelineError(),
                  "Whisper " + name + " model is not downloaded. Open ⚙ Settings and tap Download.");
        ASSERT_EQ(state().messages().size(), 1);
        EXPECT_EQ(lastMessage(), "No model on disk — open ⚙ Settings to download Whisper " + name + " first.");
        EXPECT_TRUE(run().consolidationWarning()->startsWith(QStringLiteral("Ollama is not running or has no models")));
        EXPECT_FALSE(pipeline.isActive(lecture.id()));
    }
    // Neither start reached any service.
    EXPECT_TRUE(services.calls.isEmpty());
}

TEST_F(PipelineControllerTest, SwitchingLecturesMidRunNeverMixesTheirStates)
{
    Lecture other(QStringLiteral("Other"), QStringLiteral("/media/other.mp4"), std::nullopt);
    other.setStatusRaw(QStringLiteral("complete"));
    other.setTranscriptData(QByteArray("[]"));
    // Whatever the settings an earlier case left, no notes are made here.
    lecture.setConsolidationOverride(false);
    LectureLiveStates& states = pipeline.states();
    // The test keeps one reference to the shown state and expects it to show whichever lecture is
    // shown.
    ProcessingState& window = states.shown();
    pipeline.startPipeline(lecture);
    services.transcriptionCallbacks.onProgress(0.3);
    EXPECT_DOUBLE_EQ(window.transcriptionProgress(), 0.3);
    EXPECT_EQ(window.messages().size(), 1);

    // The window now shows the other lecture, loaded by its own loader; the
    // run goes on writing its own lecture's state.
    states.show(other.id());
    // A message logged while the other lecture is shown must stay on the other lecture only.
    window.addMessage(QStringLiteral("other's log"));
    services.transcriptionCallbacks.onProgress(0.6);
    // Progress of the running lecture goes to its own state, not to the window.
    EXPECT_DOUBLE_EQ(window.transcriptionProgress(), 0);
    ASSERT_NE(states.find(lecture.id()), nullptr);
    EXPECT_DOUBLE_EQ(states.find(lecture.id())->transcriptionProgress(), 0.6);

    // Shown again while it runs: the window holds the run's state, which goes on there.
    states.show(lecture.id());
    // Shown again, the window holds exactly the run's state: its progress and its one message,
    // without the other lecture's log.
    EXPECT_DOUBLE_EQ(window.transcriptionProgress(), 0.6);
    ASSERT_EQ(window.messages().size(), 1);
    EXPECT_EQ(window.messages().first().text, QStringLiteral("Starting transcription and screenshot capture…"));
    services.transcriptionCallbacks.onProgress(0.7);
    EXPECT_DOUBLE_EQ(window.transcriptionProgress(), 0.7);

    states.show(other.id());
    window.addMessage(QStringLiteral("other's log"));
    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("first"), 0, 1)});
    services.capture.succeed(QList<CapturedScreenshot>{shot(3)});
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    services.audio.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));

    // The run ended while the other lecture was shown, so the window keeps the other lecture's
    // state untouched.
    EXPECT_DOUBLE_EQ(window.transcriptionProgress(), 0);
    EXPECT_EQ(window.transcriptSegments().size(), 0);
    ASSERT_EQ(window.messages().size(), 1);
    EXPECT_EQ(window.messages().first().text, QStringLiteral("other's log"));
    EXPECT_EQ(other.statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(other.transcriptData(), QByteArray("[]"));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(TranscriptSegment::decodeList(*lecture.transcriptData())->first().text, QStringLiteral("first"));
    // The running lecture's live state is dropped when the run ends while it is not shown.
    EXPECT_EQ(states.find(lecture.id()), nullptr) << "once the run ends, the record holds what it made";
}

TEST_F(PipelineControllerTest, ThePlayerFollowsTheTranscriptionInThreeSecondStepsWhilePaused)
{
    QList<double> seeks;
    QObject::connect(&pipeline, &PipelineController::playerSeekRequested,
                     [&](const QUuid&, double seconds) { seeks.append(seconds); });
    pipeline.startPipeline(lecture);
    // While paused, a seek is requested when the time is at least 3 s past the last seek. From
    // 0.0, 1.0 and 2.9 are skipped, 3.0 seeks, 5.9 is skipped and 6.5 seeks. That gives 0, 3 and
    // 6.5.
    for (double time : {0.0, 1.0, 2.9, 3.0, 5.9, 6.5})
        services.transcriptionCallbacks.onTime(time);
    // While playing, transcription times request no seek; after pausing, 21.0 seeks again.
    pipeline.setPlayerPlaying(lecture.id(), true);
    services.transcriptionCallbacks.onTime(20.0);
    pipeline.setPlayerPlaying(lecture.id(), false);
    services.transcriptionCallbacks.onTime(21.0);
    EXPECT_EQ(seeks, (QList<double>{0.0, 3.0, 6.5, 21.0}));
    // Aborting ends the run, which is still waiting for the transcript.
    pipeline.abortProcessing(lecture);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
}

TEST_F(PipelineControllerTest, ReexportTakesNotesFromTheCacheFileAndRemovingNotesDeletesIt)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("stored", 0, 1)})));
    // The notes come from the cache file, since the record holds none.
    LectureFileCache::writeConsolidated(QByteArray("# Cached notes"), lecture.id());
    // The saved screenshots are loaded in the order 8, 2, and the stored times keep that order.
    services.saved.screenshots = {shot(8), shot(2)};
    services.saved.fileCount = 2;

    pipeline.reexport(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("generating_page"));
    EXPECT_EQ(services.lastExport.notes, QStringLiteral("# Cached notes"));
    EXPECT_EQ(services.lastExport.segments.first().text, QStringLiteral("stored"));
    EXPECT_EQ(services.lastExport.screenshots.size(), 2);
    services.exporting.succeed();
    // After the page is written, the screenshots are saved again before the re-export ends.
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture.screenshotTimestamps()), (QList<double>{8, 2}));

    services = FakePipelineServices();
    lecture.setConsolidatedData(QByteArray("# Record notes"));
    lecture.setConsolidatedWithModelID(QStringLiteral("claude/claude-sonnet-4-5"));
    // Removing notes clears the record, its model tag and the .md cache file before returning,
    // then re-exports without notes.
    pipeline.removeConsolidatedNotes(lecture);
    EXPECT_EQ(lecture.consolidatedData(), std::nullopt);
    EXPECT_EQ(lecture.consolidatedWithModelID(), std::nullopt);
    EXPECT_FALSE(QFile::exists(QDir(AppPaths::consolidatedDirectory())
                                   .filePath(LectureFileCache::fileName(lecture.id(), QStringLiteral(".md")))));
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    EXPECT_EQ(services.lastExport.notes, std::nullopt);
    // A failed page on re-export leaves the lecture complete, with the error on the slot and a
    // "Re-export failed:" log line.
    services.exporting.fail(errorOf(ExportFailure(QStringLiteral("ExportManager"), 4, QStringLiteral("Disk full"))));
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(run().pipelineError(), QStringLiteral("Disk full"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Re-export failed: Disk full"));
}

TEST_F(PipelineControllerTest, MarkdownExportWritesTheFileAndShowsItWithoutTouchingTheStatus)
{
    QStringList revealed;
    // revealFile is a static hook, so it is reset at the end of the test to keep later tests from
    // using this closure.
    PipelineController::revealFile = [&](const QString& path) { revealed.append(path); };
    lecture.setStatusRaw(QStringLiteral("complete"));
    QSignalSpy exportingChanges(&pipeline, &PipelineController::isExportingMarkdownChanged);

    // Without a readable transcript nothing is written (the failure is told,
    // see ActionsThatNeedTheStoredTranscriptSayWhyWhenItCannotBeRead).
    std::optional<QString> written = test::runOrThrow(pipeline.exportMarkdown(lecture));
    EXPECT_EQ(written, std::nullopt);
    EXPECT_EQ(exportingChanges.count(), 0);

    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("Entropy grows", 0, 4)})));
    LectureFileCache::writeConsolidated(QByteArray("# Cached notes"), lecture.id());
    services.saved.screenshots = {};
    written = test::runOrThrow(pipeline.exportMarkdown(lecture));
    ASSERT_TRUE(written.has_value());
    QFile file(*written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString markdown = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(markdown.contains(QStringLiteral("Entropy grows")));
    EXPECT_TRUE(markdown.contains(QStringLiteral("# Cached notes")));
    EXPECT_EQ(revealed, QStringList{*written});
    // The flag goes on and off once around a successful export, giving two change signals.
    EXPECT_EQ(exportingChanges.count(), 2);
    EXPECT_FALSE(pipeline.isExportingMarkdown());
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    // The Markdown export never touches the status: the only status change seen is the one set
    // above.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("complete")});
    PipelineController::revealFile = nullptr;
}

// Re-export and the Markdown export read the stored transcript first; when
// it cannot be read they say so as they say their other failures, and write
// nothing.
TEST_F(PipelineControllerTest, ActionsThatNeedTheStoredTranscriptSayWhyWhenItCannotBeRead)
{
    const QString why = QStringLiteral("The lecture's stored transcript could not be read.");
    // Both cases leave the transcript unreadable: one has none in the record or the cache file,
    // the other has a record that is not valid JSON.
    const struct
    {
        const char* stored;
        std::optional<QByteArray> record;
    } cases[] = {
        {"no transcript in the record or its file", std::nullopt},
        {"a record that does not decode", QByteArray("[{\"text\": 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        FakePipelineServices fresh;
        PipelineController controller(fresh);
        Lecture shown(QStringLiteral("Optics"), QStringLiteral("/media/optics.mp4"), std::nullopt);
        controller.states().show(shown.id());
        shown.setStatusRaw(QStringLiteral("complete"));
        shown.setTranscriptData(c.record);
        fresh.saved.screenshots = {shot(2)};
        fresh.saved.fileCount = 1;
        // The live state exists because the lecture is shown.
        ProcessingState& live = *controller.states().find(shown.id());

        controller.reexport(shown);
        ASSERT_TRUE(waitUntil([&] { return !controller.isActive(shown.id()); }));
        // The re-export stops before the page is written, with the read error on the slot and in
        // the log.
        EXPECT_FALSE(fresh.exporting.wasCalled());
        EXPECT_EQ(controller.run(shown.id())->pipelineError(), why);
        ASSERT_FALSE(live.messages().isEmpty());
        EXPECT_EQ(live.messages().last().text, QStringLiteral("Re-export failed: ") + why);
        EXPECT_EQ(shown.statusRaw(), QStringLiteral("complete")) << "the lecture keeps its page";

        const std::optional<QString> written = test::runOrThrow(controller.exportMarkdown(shown));
        EXPECT_EQ(written, std::nullopt);
        // The Markdown export keeps its own error on the slot, separate from the pipeline error.
        EXPECT_EQ(controller.run(shown.id())->markdownExportError(), why);
        EXPECT_EQ(live.messages().last().text, QStringLiteral("Markdown export failed: ") + why);
        EXPECT_EQ(shown.statusRaw(), QStringLiteral("complete"));
    }
}

// The row shows the failure that came last, whichever action it was, and a
// success of an action clears its own failure only.
TEST_F(PipelineControllerTest, TheLatestFailureIsShownAndASuccessClearsItsOwn)
{
    // The detail model reads the row's error text from the controller for this lecture.
    LectureDetailModel model(pipeline, services);
    const auto shownError = [&] { return model.rowValues(lecture, false).errorText; };
    // A no-op hook keeps a successful Markdown export from revealing anything.
    PipelineController::revealFile = [](const QString&) {};
    lecture.setStatusRaw(QStringLiteral("complete"));
    // The re-export takes the live transcript; the Markdown export reads the
    // record, which does not decode at first.
    state().setTranscriptSegments({segment("Entropy grows", 0, 4)});
    lecture.setTranscriptData(QByteArray("not a transcript"));
    services.saved.screenshots = {shot(2)};
    services.saved.fileCount = 1;

    pipeline.reexport(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.fail(errorOf(ExportFailure(QStringLiteral("ExportManager"), 4, QStringLiteral("Disk full"))));
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    // The re-export fails with its own error, which the row shows.
    EXPECT_EQ(shownError(), QStringLiteral("Disk full"));

    std::optional<QString> written = test::runOrThrow(pipeline.exportMarkdown(lecture));
    ASSERT_EQ(written, std::nullopt);
    // The later Markdown failure replaces what the row shows.
    EXPECT_EQ(shownError(), QStringLiteral("The lecture's stored transcript could not be read."))
        << "the later failure is shown";

    // The Markdown export succeeds: its failure goes, the re-export's stands.
    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("Entropy grows", 0, 4)})));
    // The Markdown success clears only its own failure, so the row falls back to the re-export's
    // error.
    written = test::runOrThrow(pipeline.exportMarkdown(lecture));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(shownError(), QStringLiteral("Disk full"));

    // The same failure again is the latest again.
    lecture.setTranscriptData(QByteArray("not a transcript"));
    // A Markdown failure comes first, then a re-export failure, so the re-export's error is the
    // latest.
    written = test::runOrThrow(pipeline.exportMarkdown(lecture));
    // A new gate for each re-export, since the previous export call is used up.
    services.exporting = Gate<void>();
    pipeline.reexport(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.fail(errorOf(ExportFailure(QStringLiteral("ExportManager"), 4, QStringLiteral("Disk full"))));
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(shownError(), QStringLiteral("Disk full"));

    services.exporting = Gate<void>();
    pipeline.reexport(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    // A successful re-export clears its own error and also the standing Markdown failure.
    EXPECT_EQ(shownError(), std::nullopt) << "a run starts with no Markdown failure standing";
    PipelineController::revealFile = nullptr;
}

// The re-runs hold the lecture's slot. An abort stops a re-transcription,
// which is left pending; a re-export, a notes removal and notes made alone go
// on to their end, which is theirs whatever the abort: complete, also after a
// failed page, or failed for notes that could not be made.
TEST_F(PipelineControllerTest, ReRunsAreHeldInTheSlotAndAbortStopsOnlyARetranscription)
{
    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("stored", 0, 1)})));
    lecture.setConsolidationOverride(true);
    // Helpers resolving the page, or the notes, the way the cases need.
    const auto pageFails = [&] {
        services.exporting.fail(errorOf(ExportFailure(QStringLiteral("ExportManager"), 4, QStringLiteral("Disk full"))));
    };
    const auto pageWritten = [&] {
        services.exporting.succeed();
        // A written re-export page is followed by a screenshot save the run waits on.
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        services.save.succeed();
    };
    const auto notesMade = [&] {
        services.consolidation.succeed(QStringLiteral("# New notes"));
        // Once notes are made, the run goes on to write a page.
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    };
    // Each case says what the run waits for first, what happens before the abort and after it, and
    // the expected running status, end status, notes and error.
    struct Case
    {
        const char* name;
        std::function<void()> start;
        // What the run waits for first; then the steps before the abort and after it.
        enum class Wait { page, notes } wait;
        std::function<void()> before;
        std::function<void()> after;
        const char* runningStatus;
        const char* endStatus;
        std::optional<QString> notesAfter;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"re-export", [&] { pipeline.reexport(lecture); }, Case::Wait::page, [] {}, pageWritten,
         "generating_page", "complete", QStringLiteral("# Old notes"), std::nullopt},
        {"re-export whose page fails", [&] { pipeline.reexport(lecture); }, Case::Wait::page, [] {}, pageFails,
         "generating_page", "complete", QStringLiteral("# Old notes"), QStringLiteral("Disk full")},
        {"notes removal", [&] { pipeline.removeConsolidatedNotes(lecture); }, Case::Wait::page, [] {}, pageWritten,
         "generating_page", "complete", std::nullopt, std::nullopt},
        {"notes removal whose page fails", [&] { pipeline.removeConsolidatedNotes(lecture); }, Case::Wait::page,
         [] {}, pageFails, "generating_page", "complete", std::nullopt, QStringLiteral("Disk full")},
        {"notes made alone, aborted while they are made", [&] { pipeline.runConsolidation(lecture); },
         Case::Wait::notes, [] {},
         [&] {
             notesMade();
             services.exporting.succeed();
         },
         "consolidating", "complete", QStringLiteral("# New notes"), std::nullopt},
        {"notes made alone, aborted while the page is written", [&] { pipeline.runConsolidation(lecture); },
         Case::Wait::notes, notesMade, [&] { services.exporting.succeed(); }, "generating_page", "complete",
         QStringLiteral("# New notes"), std::nullopt},
        {"notes that cannot be made", [&] { pipeline.runConsolidation(lecture); }, Case::Wait::notes,
         [] {},
         [&] {
             services.consolidation.fail(errorOf(ExportFailure(QStringLiteral("Claude"), 529, QStringLiteral("Overloaded"))));
         },
         "consolidating", "failed", QStringLiteral("# Old notes"), QStringLiteral("Overloaded")},
        {"notes whose page fails", [&] { pipeline.runConsolidation(lecture); }, Case::Wait::notes,
         notesMade, pageFails, "generating_page", "failed", QStringLiteral("# New notes"), QStringLiteral("Disk full")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from new fakes and a complete lecture holding old notes.
        completeWithNotes();
        c.start();
        if (c.wait == Case::Wait::notes)
            ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
        else
            ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        c.before();

        // These runs cannot be stopped. The abort leaves the running status, keeps the run active,
        // shows the abort as under way and logs that the run ends on its own.
        pipeline.abortProcessing(lecture);
        EXPECT_EQ(lecture.statusRaw(), QString::fromLatin1(c.runningStatus));
        EXPECT_TRUE(pipeline.isActive(lecture.id()));
        EXPECT_TRUE(run().isAborting()) << "the abort shows as under way";
        EXPECT_EQ(lastMessage(), QStringLiteral("Abort requested — this run cannot be stopped and ends on its own."));
        c.after();
        ASSERT_TRUE(waitUntil([&] { return finished(); }));
        // Once done, the run ends with its own outcome whatever the abort. A failed page is still
        // complete after a re-export or a notes removal, but failed after notes made alone.
        EXPECT_EQ(lecture.statusRaw(), QString::fromLatin1(c.endStatus));
        EXPECT_FALSE(run().isAborting());
        EXPECT_EQ(run().pipelineError(), c.error);
        // Notes are the old ones unless new ones were made, and none after a removal.
        EXPECT_EQ(lecture.consolidatedData(), c.notesAfter ? std::optional<QByteArray>(c.notesAfter->toUtf8()) : std::nullopt);
    }

    services = FakePipelineServices();
    // Saved screenshots are present, so the re-transcription keeps them and does not capture.
    services.saved.screenshots = {shot(1)};
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setDesiredModelID(QStringLiteral("openai_whisper-base"));
    pipeline.retranscribe(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("transcribing"));
    EXPECT_FALSE(services.capture.wasCalled()) << "the screenshots are kept";
    // Aborting a re-transcription stops it and leaves the lecture pending without an error.
    pipeline.abortProcessing(lecture);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("pending"));
    EXPECT_EQ(run().pipelineError(), std::nullopt);
}

TEST_F(PipelineControllerTest, RetranscribeWithoutSavedScreenshotsRunsTheWholePipeline)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    // Without saved screenshots, re-transcription falls back to the whole run, capturing in
    // parallel.
    pipeline.retranscribe(lecture);
    ASSERT_TRUE(waitUntil([&] { return services.capture.isOpen(); }));
    EXPECT_TRUE(state().isParallelCapturing());
    pipeline.abortProcessing(lecture);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
}

TEST_F(PipelineControllerTest, RetranscribeStopsUnchangedWhenTheSavedScreenshotsCannotBeRead)
{
    struct Case
    {
        const char* name;
        bool folderUnreadable;
        int filesRead;
        QString reason;
    };
    const Case cases[] = {
        {"the folder cannot be read", true, 0, QStringLiteral("The screenshot folder cannot be read.")},
        {"a file is missing from the read", false, 1, QStringLiteral("1 of the 2 saved screenshots could not be read.")},
        {"no file is read", false, 0, QStringLiteral("2 of the 2 saved screenshots could not be read.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePipelineServices fake;
        // Either the folder load fails outright, or fewer screenshots are read than the two files
        // counted.
        fake.failLoading = c.folderUnreadable;
        for (int index = 0; index < c.filesRead; ++index)
            fake.saved.screenshots.append(shot(index * 1.5));
        fake.saved.fileCount = 2;
        PipelineController controller(fake);
        controller.states().show(lecture.id());
        lecture.setStatusRaw(QStringLiteral("complete"));
        const std::optional<QByteArray> times = QByteArray("[0,1.5]");
        lecture.setScreenshotTimestamps(times);

        controller.retranscribe(lecture);
        // The run slot can appear before its error, so the wait checks both.
        ASSERT_TRUE(waitUntil([&] { return controller.run(lecture.id()) && controller.run(lecture.id())->pipelineError(); }));
        EXPECT_EQ(controller.run(lecture.id())->pipelineError(), c.reason);
        const ProcessingState& shown = *controller.states().find(lecture.id());
        ASSERT_FALSE(shown.messages().isEmpty());
        // The reason reaches the log with the re-transcription prefix.
        EXPECT_EQ(shown.messages().last().text, QStringLiteral("Re-transcription stopped: ") + c.reason);
        EXPECT_FALSE(controller.isActive(lecture.id()));
        // The re-transcription stops before any transcription, capture or save, and the lecture
        // keeps its status and stored times.
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("transcribe openai_whisper-base")));
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("captureScreenshots"))) << "no run captures them anew";
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("saveScreenshots")));
        EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
        EXPECT_EQ(lecture.screenshotTimestamps(), times);
    }
}

TEST_F(PipelineControllerTest, StartingARunWhileOneGoesStopsTheFirst)
{
    lecture.setConsolidationOverride(false);
    pipeline.startPipeline(lecture);
    // Keeps a handle to the first run's transcription call before the fakes are replaced.
    Gate<QList<TranscriptSegment>> first = services.transcription;
    ASSERT_TRUE(first.isOpen());
    // New calls for the second run; the other fakes are reused.
    services.transcription = {};
    services.capture = {};
    services.audio = {};

    pipeline.startPipeline(lecture);
    // Starting again stops the first run's pending transcription.
    EXPECT_FALSE(first.isOpen()) << "the first run is stopped";
    ASSERT_TRUE(services.transcription.isOpen());
    // What the first run would still deliver lands nowhere.
    first.succeed(QList<TranscriptSegment>{segment(QStringLiteral("stale"), 0, 1)});
    services.transcription.succeed(QList<TranscriptSegment>{segment(QStringLiteral("fresh"), 0, 1)});
    services.capture.succeed(QList<CapturedScreenshot>{shot(1)});
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    services.audio.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(TranscriptSegment::decodeList(*lecture.transcriptData())->first().text, QStringLiteral("fresh"));
    ASSERT_EQ(state().transcriptSegments().size(), 1);
    EXPECT_EQ(state().transcriptSegments().first().text, QStringLiteral("fresh"));
    // The log of the live state begins with the second run's start message.
    EXPECT_EQ(state().messages().first().text, QStringLiteral("Starting transcription and screenshot capture…"));
    EXPECT_EQ(run().pipelineError(), std::nullopt);
}

// While a run that keeps what a complete lecture had goes (a re-export, the
// removal of the notes, notes made alone), the lecture stores the status it
// began with beside the running one, for a start after a quit or a crash to
// give back; a run that makes the lecture anew stores none, also over one an
// earlier run left. None is left once a run has ended.
TEST_F(PipelineControllerTest, RunsThatKeepTheLectureStoreTheStatusTheyBeganWithWhileTheyGo)
{
    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("stored", 0, 1)})));
    lecture.setConsolidationOverride(true);
    lecture.setDesiredModelID(QStringLiteral("openai_whisper-base"));
    QList<std::optional<QString>> beforeWhileRunning;
    // At each change to a running status, records what the lecture stores as its status before the
    // run.
    QObject::connect(&lecture, &Lecture::changed, [&](LectureField field) {
        const LectureStatus status = lecture.status();
        if (field == LectureField::statusRaw && status != LectureStatus::complete && status != LectureStatus::pending
            && status != LectureStatus::failed)
            beforeWhileRunning.append(lecture.statusBeforeRun());
    });
    const auto finishExport = [&] {
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        services.exporting.succeed();
    };
    // A re-export writes the page, then saves the screenshots before it ends.
    const auto finishReexport = [&] {
        finishExport();
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        services.save.succeed();
    };
    struct Case
    {
        const char* name;
        std::function<void()> start;
        std::function<void()> finish;
        std::optional<QString> stored;
        // How many running statuses the run passes through, each of which must see the same stored
        // value.
        int runningStatuses;
    };
    const Case cases[] = {
        {"re-export", [&] { pipeline.reexport(lecture); }, finishReexport, QStringLiteral("complete"), 1},
        {"notes removed", [&] { pipeline.removeConsolidatedNotes(lecture); }, finishReexport,
         QStringLiteral("complete"), 1},
        {"notes made alone", [&] { pipeline.runConsolidation(lecture); },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
             services.consolidation.succeed(QStringLiteral("# Notes"));
             finishExport();
         },
         QStringLiteral("complete"), 2},
        {"re-transcription", [&] { pipeline.retranscribe(lecture); },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
             services.transcription.succeed(QList<TranscriptSegment>{segment("again", 0, 1)});
             finishExport();
         },
         std::nullopt, 2},
        {"reprocessing", [&] { pipeline.startPipeline(lecture); },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
             pipeline.abortProcessing(lecture);
         },
         std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = FakePipelineServices();
        services.saved.screenshots = {shot(1)};
        services.saved.fileCount = 1;
        // The save stays pending until the re-export helper resolves it.
        services.saveAtOnce = false;
        lecture.setStatusRaw(QStringLiteral("complete"));
        // As a run of an earlier version might have left it.
        lecture.setStatusBeforeRun(c.stored ? std::nullopt : std::optional<QString>(QStringLiteral("complete")));
        beforeWhileRunning.clear();
        c.start();
        c.finish();
        ASSERT_TRUE(waitUntil([&] { return finished(); }));
        // E.g. notes made alone pass consolidating and generating_page, giving two entries of
        // "complete"; a re-transcription gives two of none.
        EXPECT_EQ(beforeWhileRunning, QList<std::optional<QString>>(c.runningStatuses, c.stored));
        // Every kind of run ends with nothing stored.
        EXPECT_EQ(lecture.statusBeforeRun(), std::nullopt);
    }
}

// Notes made alone or removed are stored in one change with the lecture's
// telling that they changed since its page was written, and it tells so
// until a page with the notes the record holds is written: after a failed
// page it still does, so Re-export is offered. Every page written says
// whether it differs from the record, either way: a run whose page carries
// no notes (a re-transcription, a whole run with consolidation off or whose
// notes failed) tells so while the record keeps notes, also when the page
// before showed them, and clears it when the record holds none either. Notes
// edited while a page is written are not on that page.
TEST_F(PipelineControllerTest, NotesChangedSinceThePageStayToldUntilAPageShowsThem)
{
    lecture.setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList({segment("stored", 0, 1)})));
    lecture.setConsolidationOverride(true);
    lecture.setDesiredModelID(QStringLiteral("openai_whisper-base"));
    QList<bool> toldWhenNotesChanged;
    // Each time the notes change, records whether the lecture reports them as changed since the
    // page.
    QObject::connect(&lecture, &Lecture::changed, [&](LectureField field) {
        if (field == LectureField::consolidatedData)
            toldWhenNotesChanged.append(lecture.notesChangedSinceExport());
    });
    const auto page = [&](bool fails) {
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        if (fails)
            services.exporting.fail(errorOf(ExportFailure(QStringLiteral("ExportManager"), 4, QStringLiteral("Disk full"))));
        else
            services.exporting.succeed();
    };
    // Screenshots are saved only after a page that was written.
    const auto reexportPage = [&](bool fails) {
        page(fails);
        if (!fails) {
            ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
            services.save.succeed();
        }
    };
    const auto notes = [&](bool made) {
        ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
        if (made)
            services.consolidation.succeed(QStringLiteral("# New notes"));
        else
            services.consolidation.fail(errorOf(ExportFailure(QStringLiteral("Claude"), 529, QStringLiteral("Overloaded"))));
    };
    enum class WholeRunNotes { made, failed, off };
    // A whole run with notes made, failed or off; the override is set back to true afterwards, as
    // every case expects.
    const auto wholeRun = [&](WholeRunNotes runNotes) {
        lecture.setConsolidationOverride(runNotes != WholeRunNotes::off);
        pipeline.startPipeline(lecture);
        services.transcription.succeed(QList<TranscriptSegment>{segment("again", 0, 1)});
        services.capture.succeed(QList<CapturedScreenshot>{shot(1)});
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        services.save.succeed();
        services.audio.succeed();
        if (runNotes != WholeRunNotes::off)
            notes(runNotes == WholeRunNotes::made);
        page(false);
        lecture.setConsolidationOverride(true);
    };
    const auto retranscription = [&](bool pageFails) {
        pipeline.retranscribe(lecture);
        ASSERT_TRUE(waitUntil([&] { return services.transcription.isOpen(); }));
        services.transcription.succeed(QList<TranscriptSegment>{segment("again", 0, 1)});
        page(pageFails);
    };
    // Each case gives the flag before and after the run, the end status, and whether the record
    // holds notes at the start.
    struct Case
    {
        const char* name;
        bool toldBefore;
        std::function<void()> run;
        bool toldAfter;
        const char* status;
        // Whether the record holds notes when the run begins.
        bool recordNotes = true;
    };
    // Runs that write a page with the record's notes clear the flag. Runs whose page lacks them
    // set it while the record holds notes, and clear it when the record holds none. A failed page
    // leaves it set.
    const Case cases[] = {
        {"notes removed", false, [&] { pipeline.removeConsolidatedNotes(lecture); reexportPage(false); }, false, "complete"},
        {"notes removed, the page failing", false,
         [&] { pipeline.removeConsolidatedNotes(lecture); reexportPage(true); }, true, "complete"},
        {"notes made alone", false, [&] { pipeline.runConsolidation(lecture); notes(true); page(false); }, false,
         "complete"},
        {"notes made alone, the page failing", false,
         [&] { pipeline.runConsolidation(lecture); notes(true); page(true); }, true, "failed"},
        {"notes edited while the page is written", false,
         [&] {
             pipeline.runConsolidation(lecture);
             notes(true);
             ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
             // Notes edited while the page is being written are not on that page, so the flag
             // stays set.
             lecture.setConsolidatedData(QByteArray("# Edited notes"));
             page(false);
         },
         true, "complete"},
        {"re-export", true, [&] { pipeline.reexport(lecture); reexportPage(false); }, false, "complete"},
        {"re-export, the page failing", true, [&] { pipeline.reexport(lecture); reexportPage(true); }, true,
         "complete"},
        {"re-transcription", true, [&] { retranscription(false); }, true, "complete"},
        {"whole run with notes", true, [&] { wholeRun(WholeRunNotes::made); }, false, "complete"},
        {"whole run without notes", true, [&] { wholeRun(WholeRunNotes::failed); }, true, "complete"},
        {"re-transcription, the record without notes", true, [&] { retranscription(false); }, false, "complete", false},
        {"re-transcription, the record without notes, the page failing", true, [&] { retranscription(true); }, true, "failed",
         false},
        {"whole run with consolidation off, the record without notes", true, [&] { wholeRun(WholeRunNotes::off); }, false,
         "complete", false},
        {"whole run whose notes failed, the record without notes", true, [&] { wholeRun(WholeRunNotes::failed); }, false,
         "complete", false},
        {"whole run with consolidation off, the record with notes", true, [&] { wholeRun(WholeRunNotes::off); }, true,
         "complete"},
        {"whole run with consolidation off over a page with the record's notes", false, [&] { wholeRun(WholeRunNotes::off); },
         true, "complete"},
        {"whole run whose notes failed over a page with the record's notes", false, [&] { wholeRun(WholeRunNotes::failed); },
         true, "complete"},
        {"re-transcription over a page with the record's notes", false, [&] { retranscription(false); }, true, "complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from new fakes and old notes, then drops them where the case says.
        completeWithNotes();
        if (!c.recordNotes)
            lecture.setConsolidatedData(std::nullopt);
        // The flag is seeded as the case gives it, and the notes changes seen so far are cleared.
        lecture.setNotesChangedSinceExport(c.toldBefore);
        toldWhenNotesChanged.clear();
        c.run();
        ASSERT_TRUE(waitUntil([&] { return finished(); }));
        EXPECT_EQ(lecture.statusRaw(), QString::fromLatin1(c.status));
        EXPECT_EQ(lecture.notesChangedSinceExport(), c.toldAfter);
        // Any change to the notes must already carry the flag as set.
        EXPECT_FALSE(toldWhenNotesChanged.contains(false)) << "notes changed without it";
    }
}
