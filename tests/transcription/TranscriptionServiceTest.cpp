/*
 * Tests of TranscriptionService at two levels: the pure conversions cleanText and segments, and
 * transcribe run end to end through a WhisperModelManager. The end-to-end cases build their media
 * with ffmpeg and speech synthesis, and the tiny model is random weights served by a loopback hub
 * and downloaded first. PrivateTemporaryFolder points TMPDIR at a private folder for the test's
 * lifetime, so each case can check that no extracted WAVE file outlives the call. Stops are driven
 * by a std::stop_source whose token goes to transcribe, and by callbacks that record status, live
 * text and progress.
 */
#include "transcription/TranscriptionService.h"
#include "transcription/WhisperModelError.h"
#include "transcription/WhisperModelManager.h"

#include "platform/errors/ServiceError.h"
#include "platform/media/WaveFileWriter.h"
#include "platform/recognizer/RecognizerError.h"
#include "platform/whisper/ModelFileWriter.h"

#include "MediaFixtures.h"
#include "ModelHubTestSupport.h"
#include "ProcessCpuTime.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// WAVE files of the runs in this process land in a folder of its own.
class PrivateTemporaryFolder
{
public:
    // m_folder is a member, so it already exists when the body runs. Any QTemporaryDir made later
    // in the test, such as the media folder, is created inside it as well.
    PrivateTemporaryFolder()
    {
        m_previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_folder.path()));
    }
    // The environment is restored before m_folder is destroyed, and destroying m_folder removes
    // everything made under it.
    ~PrivateTemporaryFolder() { qputenv("TMPDIR", m_previous); }
    QStringList waveFiles() const
    {
        QStringList found;
        // The extraction's own folders, not the fixtures made beside them.
        QDirIterator iterator(m_folder.path(), {"*.wav"}, QDir::Files, QDirIterator::Subdirectories);
        while (iterator.hasNext()) {
            const QString path = iterator.next();
            // The media fixtures live in this folder too, because they were made after TMPDIR
            // changed. Only files under an extraction folder with this prefix count, so speech.wav
            // and similar fixtures are never reported as leftovers.
            if (path.contains("/vellumark-audio-"))
                found.append(path);
        }
        return found;
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

// Fills the fields in aggregate order: text, start, end, words. Words default to none.
RecognizedSegment recognized(const QString& text, float start, float end, QList<RecognizedWord> words = {})
{
    return RecognizedSegment{text, start, end, words};
}

const QString tinyID = QStringLiteral("openai_whisper-tiny");

// A random-weight model with the shapes of the tiny model, served by a
// loopback hub. The hub's address is in place before the manager is made,
// since the manager keeps the address it was made with.
struct TinyModelHub
{
    // The server is a member, so it keeps answering for as long as the TinyModelHub object lives,
    // which covers the later download.
    TestHttpServer hub;

    explicit TinyModelHub(const QTemporaryDir& folder)
    {
        const QString modelPath = folder.filePath("ggml-tiny.bin");
        // The parameters of the tiny shape give a file the loader accepts, even though the weights
        // carry no trained content.
        auto parameters = whisper::ModelFileWriter::defaultParams(whisper::ModelShape::Tiny);
        std::string error;
        EXPECT_TRUE(whisper::ModelFileWriter::write(modelPath.toStdString(), parameters, &error)) << error;
        QFile modelFile(modelPath);
        EXPECT_TRUE(modelFile.open(QIODevice::ReadOnly));
        const QByteArray model = modelFile.readAll();
        HubRepository repository;
        // The same bytes are passed for both arguments of serve.
        repository.serve(hub, "ggml-tiny.bin", model, model);
        // This must come before any WhisperModelManager is constructed in the test, because the
        // manager reads the hub address when it is made.
        qputenv("VELLUMARK_MODEL_HUB_URL", hub.baseAddress());
    }

    void downloadInto(WhisperModelManager& manager) const
    {
        runOrThrow(manager.download(tinyID));
        // gtest evaluates the streamed message only when the expectation fails, which is exactly
        // when lastError holds a value to dereference.
        EXPECT_FALSE(manager.lastError().has_value()) << manager.lastError()->toStdString();
        EXPECT_TRUE(WhisperModelManager::isModelOnDisk(tinyID));
    }
};

// Speech repeated into a video of about the given length.
QString spokenVideo(const QTemporaryDir& folder, int seconds)
{
    const QString speech = folder.filePath("speech.wav");
    EXPECT_TRUE(MediaFixtures::speak("Welcome to the lecture on thermodynamics. Today we look at entropy.", speech));
    const QString video = folder.filePath("lecture.mp4");
    // A blue colour source at 10 frames per second is the video. The speech loops endlessly
    // (stream_loop -1) and -t cuts both streams to the requested length.
    EXPECT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "color=c=blue:size=160x120:rate=10", "-stream_loop", "-1",
                                          "-i", speech, "-t", QString::number(seconds), "-c:v", "libx264", "-pix_fmt",
                                          "yuv420p", "-c:a", "aac", video}));
    return video;
}

} // namespace

TEST(TranscriptionService, CleanTextRemovesSpecialTokensAndBlanksButKeepsLineBreaks)
{
    // Timestamp and special tokens in well-formed `<|…|>` pairs are removed, and surrounding
    // spaces and tabs are trimmed. Newlines at the ends survive. An unclosed `<|`, or one whose
    // body holds another `|`, is left as plain text.
    const struct {
        const char* raw;
        const char* cleaned;
    } cases[] = {
        {"<|0.00|> Hello world.<|2.40|>", "Hello world."},
        {"<|startoftranscript|><|en|><|transcribe|>", ""},
        {"\t  spaced \t", "spaced"},
        {"\nline\n", "\nline\n"},
        {"a <|not closed", "a <|not closed"},
        {"x <|a|b|> y", "x <|a|b|> y"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(TranscriptionService::cleanText(QString::fromUtf8(entry.raw)), QString::fromUtf8(entry.cleaned))
            << entry.raw;
}

TEST(TranscriptionService, SegmentsDropEmptyTextsAndClampTimesThatAreNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    RecognitionResult result;
    // Worked case: the first segment is only tokens, so it drops out. The second loses its token
    // word, and " Kept" is trimmed to "Kept". The third has a NaN start and an infinite end, both
    // of which become 0. Its word with a NaN start gets 0, and its word with a NaN end gets 3.0,
    // the same as that word's start.
    result.segments = {
        recognized("<|0.00|> <|1.00|>", 0, 1, {RecognizedWord{"word", 0, 1}}),
        recognized("<|1.00|> Kept text.<|2.00|>", 1, 2,
                   {RecognizedWord{"<|1.00|>", 1, 1}, RecognizedWord{" Kept", 1, 1.5f}, RecognizedWord{" text.", 1.5f, 2}}),
        recognized("Broken times", nan, infinity, {RecognizedWord{"Broken", nan, 2.5f}, RecognizedWord{"times", 3, nan}}),
    };
    const QList<TranscriptSegment> first = TranscriptionService::segments({result});
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].text, QStringLiteral("Kept text."));
    ASSERT_EQ(first[0].words.size(), 2);
    EXPECT_EQ(first[0].words[0].word, QStringLiteral("Kept"));
    EXPECT_EQ(first[1].startTime, 0.0);
    EXPECT_EQ(first[1].endTime, 0.0);
    EXPECT_EQ(first[1].words[0].start, 0.0);
    EXPECT_EQ(first[1].words[1].end, 3.0);
    // encodeList returns a variant. Holding a QByteArray means the non-finite times were removed
    // and the list could be encoded.
    EXPECT_TRUE(std::holds_alternative<QByteArray>(TranscriptSegment::encodeList(first)))
        << "the converted transcript can always be stored";

    // Converting the same result again must give different segment ids, so ids are never derived
    // from the content.
    const QList<TranscriptSegment> second = TranscriptionService::segments({result});
    EXPECT_NE(first[0].id, second[0].id) << "every run makes new identifiers";
}

TEST(TranscriptionService, FailuresLeaveNoWaveFile)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    const QString silentVideo = media.filePath("silent.mp4");
    // The testsrc source produces video only, so extraction finds no audio stream to decode.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10", "-c:v",
                                          "libx264", "-pix_fmt", "yuv420p", silentVideo}));
    const QString speech = media.filePath("speech.wav");
    ASSERT_TRUE(MediaFixtures::speak("A short sentence.", speech));

    WhisperModelManager manager;
    QStringList statuses;
    TranscriptionService::Callbacks callbacks;
    callbacks.onStatus = [&](const QString& line) { statuses.append(line); };

    // No sound: the extraction's error.
    EXPECT_THROW(runOrThrow(TranscriptionService().transcribe(silentVideo, QStringLiteral("openai_whisper-tiny"),
                                                              callbacks, manager)),
                 TranscriptionError);
    // Sound but no model on disk; an id outside the catalogue shows as itself.
    EXPECT_THROW(runOrThrow(TranscriptionService().transcribe(speech, QStringLiteral("custom-model"), callbacks, manager)),
                 WhisperModelError);
    // The id is not in the catalogue, so the status line uses the raw id where a display name
    // would otherwise appear. The status is emitted before the model lookup fails.
    EXPECT_EQ(statuses.last(), QStringLiteral("Extracting audio and loading Whisper custom-model model…"));
    EXPECT_TRUE(temporary.waveFiles().isEmpty()) << temporary.waveFiles().join(", ").toStdString();
}

TEST(TranscriptionService, SpokenVideoBecomesSegmentsThroughADownloadedModel)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    const QString video = spokenVideo(media, 5);
    const TinyModelHub model(media);
    WhisperModelManager manager;
    model.downloadInto(manager);
    const QString tiny = tinyID;

    QStringList statuses;
    QStringList liveTexts;
    QList<double> fractions;
    TranscriptionService::Callbacks callbacks;
    callbacks.onStatus = [&](const QString& line) { statuses.append(line); };
    callbacks.onLiveText = [&](const QString& text) { liveTexts.append(text); };
    callbacks.onProgress = [&](double fraction) { fractions.append(fraction); };
    const QList<TranscriptSegment> segments =
        runOrThrow(TranscriptionService().transcribe(video, tiny, callbacks, manager));
    // Progress is delivered through the event loop and can arrive after the task has returned. The
    // short wait lets those reports land before the fractions are checked.
    QTest::qWait(50); // late progress reports

    // Exactly two status lines are expected, in this order. The catalogue id is shown by its
    // display name, Tiny.
    EXPECT_EQ(statuses, (QStringList{"Extracting audio and loading Whisper Tiny model…",
                                     "Audio extracted — transcribing with Whisper Tiny…"}));
    EXPECT_FALSE(liveTexts.isEmpty());
    for (const QString& text : liveTexts)
        EXPECT_FALSE(text.contains("<|")) << text.toStdString();
    for (double fraction : fractions)
        EXPECT_TRUE(fraction >= 0 && fraction <= 1.0);
    // The random weights are seeded, so the run is the same every time.
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_FALSE(segments.first().words.isEmpty());
    for (const TranscriptSegment& segment : segments) {
        EXPECT_FALSE(segment.text.isEmpty());
        EXPECT_FALSE(segment.text.contains("<|"));
        // The small tolerance allows for float rounding when a segment's start and end are nearly
        // equal.
        EXPECT_LE(segment.startTime, segment.endTime + 1e-6);
    }
    EXPECT_TRUE(temporary.waveFiles().isEmpty()) << "the WAVE file of the run is removed";
}

// Whatever fails, the caller catches one type and reads the service, the
// code and the text for the user.
TEST(TranscriptionService, EveryFailureIsAServiceErrorWithDomainCodeAndText)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    const QString silentVideo = media.filePath("silent.mp4");
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-c:v",
                                          "libx264", "-pix_fmt", "yuv420p", silentVideo}));
    const QString speech = media.filePath("speech.wav");
    ASSERT_TRUE(MediaFixtures::speak("A short sentence.", speech));
    // Creating an empty plain-layout folder is enough for the manager to treat the tiny model as
    // on disk. No model file is needed, because recognizer creation is replaced below.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                  + "/huggingface/models/ggerganov/whisper.cpp/" + tinyID);
    WhisperModelManager::Backend backend = WhisperModelManager::defaultBackend();
    // The co_return makes the lambda a coroutine, so the exception comes out when the task is
    // awaited rather than when the lambda is called.
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        throw RecognizerError(RecognizerErrorKind::ModelUnreadable, {id, QStringLiteral("bad magic")});
        co_return std::shared_ptr<SpeechRecognizer>();
    };
    WhisperModelManager manager(backend);
    const struct {
        QString media;
        QString model;
        QString domain;
        int code;
        QString description;
    } cases[] = {
        {silentVideo, tinyID, "TranscriptionService", 1, "The file has no audio track."},
        {speech, "custom-model", "WhisperModelManager", 1,
         "No Whisper model found on disk. Open Settings (⚙) and download a model first."},
        {speech, tinyID, "SpeechRecognizer", 3,
         "The Whisper model file openai_whisper-tiny cannot be used (bad magic). Download the model again."},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.domain.toStdString());
        bool caught = false;
        try {
            // Empty callbacks are passed, so the failure path must work without any status,
            // progress or live-text handler.
            runOrThrow(TranscriptionService().transcribe(entry.media, entry.model, {}, manager));
        } catch (const ServiceError& error) {
            caught = true;
            EXPECT_EQ(error.domain(), entry.domain);
            EXPECT_EQ(error.code(), entry.code);
            EXPECT_EQ(error.localizedDescription(), entry.description);
            // what() carries the same text as localizedDescription, encoded as UTF-8.
            EXPECT_EQ(QString::fromUtf8(error.what()), entry.description);
            EXPECT_FALSE(error.isCancellation());
        }
        EXPECT_TRUE(caught);
    }
    EXPECT_TRUE(temporary.waveFiles().isEmpty());
}

// Sound that decodes to no samples is recognised as nothing, not as a failure.
TEST(TranscriptionService, AnEmptySoundGivesAnEmptyTranscript)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    const QString empty = media.filePath("empty.wav");
    // Opening and finishing the writer with no samples in between leaves a 16 kHz mono file that
    // has only a header.
    WaveFileWriter header(empty, 16000, 1);
    ASSERT_TRUE(header.open() && header.finish());
    const TinyModelHub model(media);
    WhisperModelManager manager;
    model.downloadInto(manager);

    const QList<TranscriptSegment> segments =
        runOrThrow(TranscriptionService().transcribe(empty, tinyID, TranscriptionService::Callbacks{}, manager));

    EXPECT_TRUE(segments.isEmpty());
    EXPECT_TRUE(temporary.waveFiles().isEmpty());
}

// A stop while the sound is being extracted: the extraction runs to its end,
// then the call ends with the cancellation error and its file is gone.
TEST(TranscriptionService, AStopDuringTheExtractionEndsTheCallWhenTheExtractionReturns)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    const QString audio = media.filePath("long.flac");
    // A 600-second tone makes extraction long enough for the 2 ms watch timer to catch it while it
    // is under way.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 600.0) + QStringList{audio}));
    // A model on disk whose recognizer must never be asked to recognise.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                  + "/huggingface/models/ggerganov/whisper.cpp/" + tinyID);
    WhisperModelManager::Backend backend = WhisperModelManager::defaultBackend();
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        // The recognizer has no backing model (nullptr). Recognition must never run, so creating
        // it is harmless.
        co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
    };
    WhisperModelManager manager(backend);

    std::stop_source stop;
    bool stoppedWhileExtracting = false;
    QTimer watch;
    // An extraction WAVE file appearing in the private folder marks extraction as under way. The
    // stop is requested once, at the first tick that sees it.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!stop.stop_requested() && !temporary.waveFiles().isEmpty()) {
            stoppedWhileExtracting = true;
            stop.request_stop();
        }
    });
    watch.start(2);
    QStringList statuses;
    TranscriptionService::Callbacks callbacks;
    callbacks.onStatus = [&](const QString& line) { statuses.append(line); };

    const auto outcome =
        runTask<CancellationError>(TranscriptionService().transcribe(audio, tinyID, callbacks, manager, stop.get_token()));

    ASSERT_TRUE(stoppedWhileExtracting);
    EXPECT_TRUE(outcome.error.has_value());
    // Only the first status line is expected. The second is emitted only after extraction returns
    // without a stop.
    EXPECT_EQ(statuses.size(), 1) << "recognition never started";
    EXPECT_TRUE(temporary.waveFiles().isEmpty()) << temporary.waveFiles().join(", ").toStdString();
    // The test waits half a second and measures the process's CPU time. Under 0.2 s means no
    // extraction thread kept working after the call ended.
    EXPECT_LT(cpuSecondsWhileWaiting(500), 0.2) << "the extraction's worker has ended";
}

// A stop at the first progress report of the recognition ends the call
// within one decoding step: no WAVE file stays and no core stays busy.
TEST(TranscriptionService, AStopAtTheFirstRecognitionProgressEndsTheCallWithinASecond)
{
    PrivateTemporaryFolder temporary;
    QTemporaryDir media;
    // A 120-second video gives a recognition long enough that a stop must interrupt it, not merely
    // follow its end.
    const QString video = spokenVideo(media, 120);
    const TinyModelHub model(media);
    WhisperModelManager manager;
    model.downloadInto(manager);

    std::stop_source stop;
    QElapsedTimer sinceStop;
    TranscriptionService::Callbacks callbacks;
    // Live text is the first sign that recognition is running. The stop is requested once, and the
    // clock starts at that moment.
    callbacks.onLiveText = [&](const QString&) {
        if (!stop.stop_requested()) {
            sinceStop.start();
            stop.request_stop();
        }
    };

    QString domain;
    try {
        runOrThrow(TranscriptionService().transcribe(video, tinyID, callbacks, manager, stop.get_token()));
    } catch (const ServiceError& error) {
        // Any service error can be told apart as a stop.
        if (error.isCancellation())
            domain = error.domain();
    }

    ASSERT_TRUE(sinceStop.isValid()) << "recognition reported progress";
    EXPECT_LT(sinceStop.elapsed(), 1000);
    // Only a cancellation sets the domain, so an empty domain here means the call ended some other
    // way or did not fail.
    EXPECT_EQ(domain, CancellationError::cancellationDomain());
    EXPECT_TRUE(temporary.waveFiles().isEmpty());
    EXPECT_LT(cpuSecondsWhileWaiting(500), 0.2) << "no recognition worker is left running";
}
