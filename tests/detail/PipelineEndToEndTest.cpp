// A spoken lecture video with three slide changes goes through the real
// services: the recognizer with a random-weight model of the tiny shape from
// a loopback hub, the screenshot capture, the HTML export and, once, notes
// from a loopback stand-in of the local notes service.

#include "ConsolidationTestSupport.h"
#include "MediaFixtures.h"
#include "RandomModelHub.h"
#include "TaskRunner.h"

#include "consolidation/ConsolidationService.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"
#include "platform/settings/UserDefaults.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Real media and a real model: slow on a loaded machine.
constexpr int longWaitMilliseconds = 600000;

// Model id the fixture downloads, sets as each lecture's desired model, and expects back from
// transcribedWithModelID.
const QString tinyID = QStringLiteral("openai_whisper-tiny");

// Writes through the shared user defaults, and nothing in this file resets them, so a value set by
// one case is still in place for the cases that follow.
void setSetting(const QString& key, const QVariant& value)
{
    UserDefaults::standard()->setValue(key, value);
}

// Gives each test a tiny model fetched from a loopback hub, a spoken slide video, and a private
// folder that TMPDIR points at, so leftovers() can check that runs clean up after themselves.
class PipelineEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TMPDIR is saved and redirected before anything else runs, so files made through the
        // temporary location land where leftovers() looks; TearDown puts the saved value back.
        previousTemporaryFolder = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));

        // The model, downloaded from a loopback hub.
        const QString served = serveRandomTinyModel(hub, folder.path());
        // An empty text means the hub is serving; otherwise the text carries the reason and is
        // printed with the failed assertion.
        ASSERT_TRUE(served.isEmpty()) << served.toStdString();
        // Made once the hub's address is in place: the manager keeps the address it was made with.
        models = std::make_unique<WhisperModelManager>();
        // The download is awaited through runOrThrow, and the disk check that follows stops SetUp
        // if the model did not arrive.
        runOrThrow(models->download(tinyID));
        ASSERT_TRUE(WhisperModelManager::isModelOnDisk(tinyID));
        // Consolidation is switched off globally, so the first case runs without notes and the
        // second turns notes on only through its lecture's override.
        setSetting(QStringLiteral("consolidationEnabled"), false);

        // 20 s of speech over four slides.
        video = folder.filePath(QStringLiteral("lecture.mp4"));
        // A failed encode stops the test in SetUp, before any pipeline runs.
        ASSERT_TRUE(MediaFixtures::makeSpokenSlideVideo(
            QStringLiteral("Welcome to the lecture on thermodynamics. Today we look at entropy."), video));
    }

    void TearDown() override { qputenv("TMPDIR", previousTemporaryFolder); }

    // Temporary files the runs left behind.
    QStringList leftovers() const
    {
        QStringList found;
        QDirIterator iterator(temporary.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (iterator.hasNext())
            found.append(iterator.next());
        return found;
    }

    std::unique_ptr<Lecture> newLecture(const QString& title)
    {
        // Every lecture uses the same fixture video and asks for the tiny model, so the
        // transcribing model can be compared against tinyID.
        auto lecture = std::make_unique<Lecture>(title, video, std::nullopt);
        lecture->setDesiredModelID(tinyID);
        return lecture;
    }

    // Holds the served model files and the video, and is removed together with the fixture.
    QTemporaryDir folder;
    // The folder TMPDIR points at for the whole test.
    QTemporaryDir temporary;
    QByteArray previousTemporaryFolder;
    TestHttpServer hub;
    // Created in SetUp only after the hub is serving, as the comment there requires.
    std::unique_ptr<WhisperModelManager> models;
    QString video;
};

} // namespace

TEST_F(PipelineEndToEndTest, ALectureGoesFromItsVideoToItsExport)
{
    // Both cases share this service and the controller below, so the second case also shows that a
    // finished run leaves them usable again.
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    ScreenshotCaptureService capture;
    LecturePipelineServices services(*models, capture, consolidation);
    PipelineController pipeline(services);

    struct Case
    {
        const char* name;
        bool withNotes;
    };
    for (const Case& c : {Case{"consolidation off", false}, Case{"the lecture's override on", true}}) {
        TestHttpServer ollama;
        std::unique_ptr<Lecture> lecture = newLecture(QStringLiteral("Entropy ") + c.name);
        if (c.withNotes) {
            ollama.route("POST", "/api/chat", HttpResponse::text(200, ollamaChatLines({"# Entropy\n", "Heat flows."}),
                                                                 "application/x-ndjson"));
            ollama.route("GET", "/api/tags", HttpResponse::json(R"({"models":[{"name":"llama3:latest"}]})"));
            setSetting(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
            setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));
            setSetting(QStringLiteral("consolidationOllamaEndpoint"), ollama.url().toString());
            lecture->setConsolidationOverride(true);
            runOrThrow(consolidation.fetchOllamaModels());
            ASSERT_FALSE(consolidation.availableOllamaModels().isEmpty());
        }
        pipeline.startPipeline(*lecture);
        // The wait ends as soon as the controller no longer reports the run as active, whatever
        // the outcome; the status check below then tells success from failure.
        ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(lecture->id()); }, longWaitMilliseconds)) << c.name;

        // The controller keeps the finished run for the lecture's id, which is what gives access
        // to its error and warning here.
        PipelineRun& run = *pipeline.run(lecture->id());
        ASSERT_EQ(lecture->statusRaw(), QStringLiteral("complete"))
            << c.name << ": " << run.pipelineError().value_or(QString()).toStdString();
        EXPECT_TRUE(TranscriptSegment::decodeList(*lecture->transcriptData())) << c.name;
        const std::optional<QList<double>> times = ScreenshotTimesCodec::decode(*lecture->screenshotTimestamps());
        ASSERT_TRUE(times) << c.name;
        // Four slides give three changes, so at least three timestamps are expected.
        EXPECT_GE(times->size(), 3) << c.name << ": one screenshot per slide";
        EXPECT_TRUE(lecture->keyframeData()) << c.name;
        EXPECT_EQ(lecture->transcribedWithModelID(), tinyID) << c.name;
        const std::optional<QString> exportFolder = ExportManager::exportDirectory(*lecture, std::nullopt);
        ASSERT_TRUE(exportFolder) << c.name;
        EXPECT_TRUE(QFile::exists(QDir(*exportFolder).filePath("index.html"))) << c.name;
        EXPECT_TRUE(QFile::exists(QDir(*exportFolder).filePath("audio.m4a"))) << c.name;
        if (c.withNotes) {
            // The stored notes are the streamed chunks joined in order: "# Entropy\n" followed by
            // "Heat flows.".
            EXPECT_EQ(lecture->consolidatedData(), QByteArray("# Entropy\nHeat flows.")) << c.name;
            // The tag is the provider prefix, a slash, and the model set in the settings above.
            EXPECT_EQ(lecture->consolidatedWithModelID(), QStringLiteral("ollama/llama3:latest")) << c.name;
        } else {
            EXPECT_EQ(lecture->consolidatedData(), std::nullopt) << c.name;
        }
        EXPECT_EQ(run.consolidationWarning(), std::nullopt) << c.name;
        // Checked after each case, so a file that a run leaves in the private folder is reported
        // together with the case that made it.
        EXPECT_TRUE(leftovers().isEmpty()) << c.name << ": " << leftovers().join(", ").toStdString();
    }
}

TEST_F(PipelineEndToEndTest, AnAbortAtTheFirstTranscriptionProgressEndsPendingAndASecondRunCompletes)
{
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    ScreenshotCaptureService capture;
    LecturePipelineServices services(*models, capture, consolidation);
    PipelineController pipeline(services);
    std::unique_ptr<Lecture> lecture = newLecture(QStringLiteral("Aborted"));

    // The abort is meant to land while transcription is running, and the lecture is then started a
    // second time to show it is still usable.
    pipeline.startPipeline(*lecture);
    PipelineRun& run = *pipeline.run(lecture->id());
    ASSERT_TRUE(waitUntil(
        [&] {
            const ProcessingState* live = pipeline.states().find(lecture->id());
            // Also ending on an inactive run keeps the wait from hanging; the assertion that
            // follows fails the test if the run finished before any progress appeared.
            return (live && live->transcriptionProgress() > 0) || !run.isActive();
        },
        longWaitMilliseconds));
    ASSERT_TRUE(run.isActive());
    pipeline.abortProcessing(*lecture);
    // The status is already back to pending right after the call, before the run has stopped its
    // children.
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("pending"));
    ASSERT_TRUE(waitUntil([&] { return !run.isActive(); }, 60000)) << "the stop reaches every child";
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("pending"));
    // Once the stop has finished, the run no longer reports itself as aborting, and the stop that
    // was asked for is not recorded as a pipeline error.
    EXPECT_FALSE(run.isAborting());
    EXPECT_EQ(run.pipelineError(), std::nullopt);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

    pipeline.startPipeline(*lecture);
    // This waits on the object taken at the first start, so it expects the controller to use that
    // same object for the lecture's second run.
    ASSERT_TRUE(waitUntil([&] { return !run.isActive(); }, longWaitMilliseconds));
    EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete")) << run.pipelineError().value_or(QString()).toStdString();
}
