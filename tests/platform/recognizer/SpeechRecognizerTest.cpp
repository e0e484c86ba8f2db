// The recognizer end to end on a small random-weight model served by a
// loopback hub: download, create, transcribe, cancel.

#include "ModelHubTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include "platform/modelhub/ModelHubError.h"
#include "platform/recognizer/RecognizerError.h"
#include "platform/recognizer/SpeechRecognizer.h"
#include "platform/recognizer/WhisperModelLocator.h"
#include "platform/whisper/ModelFileWriter.h"
#include "platform/whisper/WaveFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// modelId names the folder the model lands in, and modelFileName is the file inside it and the
// name the hub serves.
const QString modelId = QStringLiteral("openai_whisper-tiny");
const QString modelFileName = QStringLiteral("ggml-tiny.bin");

// Writes a small test-shape model to the folder and returns its bytes. A write failure is recorded
// as a test failure, and a file that can't be opened gives an empty array.
QByteArray makeModelFile(const QString& folder)
{
    whisper::ModelFileWriterParams params = whisper::ModelFileWriter::defaultParams(whisper::ModelShape::Test);
    // The fixed seed gives the same weights, and so the same served bytes, in every run.
    params.seed = 5;
    const QString path = folder + QStringLiteral("/model.bin");
    std::string error;
    if (!whisper::ModelFileWriter::write(path.toStdString(), params, &error))
        ADD_FAILURE() << error;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two tones under a slow envelope with a little noise.
QString makeAudioFile(const QString& folder, double seconds)
{
    // At 16 kHz, 4 seconds gives 64000 samples.
    std::vector<float> samples(size_t(seconds * 16000));
    quint32 state = 1;
    for (size_t index = 0; index < samples.size(); ++index) {
        const double time = double(index) / 16000.0;
        // A 32-bit linear congruential step that wraps through unsigned overflow. Starting from 1,
        // the noise is the same in every run.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits are scaled to 0..1, centred, and scaled to the range −0.01..0.01.
        const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.02;
        // The envelope swings between 0 and 1 at 0.7 Hz over tones of 440 Hz and 1250 Hz with
        // amplitudes 0.3 and 0.2, so each sample stays within ±0.51.
        samples[index] = float((0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * time))
                                   * (0.3 * std::sin(2 * M_PI * 440 * time) + 0.2 * std::sin(2 * M_PI * 1250 * time))
                               + noise);
    }
    const QString path = folder + QStringLiteral("/speech.wav");
    // EXPECT is used because gtest's ASSERT macros need a void function; the path is returned even
    // when writing fails.
    EXPECT_TRUE(whisper::WaveFile::write(path.toStdString(), samples));
    return path;
}

// One thread: the run stays quick even when the machine is busy.
DecodingOptions testOptions()
{
    DecodingOptions options;
    // A single decoding thread.
    options.threadCount = 1;
    return options;
}

// Fixes the error type to RecognizerError for create and transcribe tasks, while downloads call
// runTask with ModelHubError directly.
template<typename T>
TaskOutcome<T, RecognizerError> runRecognizer(QCoro::Task<T> task)
{
    return runTask<RecognizerError>(std::move(task));
}

class SpeechRecognizerTest : public ::testing::Test
{
protected:
    // Each test gets its own folder, server and model. The served bytes equal the published ones,
    // so the hashes the hub advertises match.
    void SetUp() override
    {
        modelBytes = makeModelFile(folder.path());
        repository.serve(server, modelFileName, modelBytes, modelBytes);
        // The hub address goes into the environment before any download or create call in the
        // tests.
        qputenv("VELLUMARK_MODEL_HUB_URL", server.baseAddress());
    }

    // Downloads, then creates with downloading forbidden, so creation has to find the downloaded
    // file. Either failure is recorded, and the result is then null.
    std::shared_ptr<SpeechRecognizer> downloadAndCreate()
    {
        const auto downloaded = runTask<ModelHubError>(SpeechRecognizer::downloadModel(modelId));
        EXPECT_TRUE(downloaded.value) << (downloaded.error ? downloaded.error->what() : "");
        const auto created = runRecognizer(SpeechRecognizer::create(modelId, ModelDownloadPolicy::Forbidden));
        EXPECT_TRUE(created.value) << (created.error ? created.error->what() : "");
        return created.value.value_or(nullptr);
    }

    QTemporaryDir folder;
    TestHttpServer server;
    HubRepository repository;
    QByteArray modelBytes;
};

TEST_F(SpeechRecognizerTest, DownloadsCreatesAndTranscribesReproducibly)
{
    QList<DownloadProgress> downloadReports;
    const auto downloaded = runTask<ModelHubError>(SpeechRecognizer::downloadModel(
        modelId, [&](const DownloadProgress& progress) { downloadReports.append(progress); }));
    ASSERT_TRUE(downloaded.value) << downloaded.error->what();
    // The download lands in the hub cache layout under the generic cache location: the repository
    // with '/' turned into '--', then the commit sha, then the model id as a folder.
    EXPECT_EQ(*downloaded.value, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                                     + QStringLiteral("/huggingface/hub/models--ggerganov--whisper.cpp/snapshots/")
                                     + repository.sha + QLatin1Char('/') + modelId);
    ASSERT_FALSE(downloadReports.isEmpty());
    // The last progress report must count every byte of the model.
    EXPECT_EQ(downloadReports.last().completedUnitCount, modelBytes.size());

    const auto created = runRecognizer(SpeechRecognizer::create(modelId, ModelDownloadPolicy::Forbidden));
    ASSERT_TRUE(created.value) << created.error->what();
    // The recognizer's model file sits directly inside the folder the download returned.
    EXPECT_EQ((*created.value)->modelPath(), *downloaded.value + QLatin1Char('/') + modelFileName);

    const QString audio = makeAudioFile(folder.path(), 4.0);
    std::mutex mutex;
    QList<RecognitionProgress> reports;
    // Reports are appended under a mutex, so recording stays consistent even if the handler is
    // called from another thread.
    auto record = [&](const RecognitionProgress& progress) {
        std::lock_guard lock(mutex);
        reports.append(progress);
        // Answering true lets recognition continue; StopEndsRecognitionWithinOneStep shows that
        // false cancels.
        return true;
    };
    const auto first = runRecognizer((*created.value)->transcribe(audio, testOptions(), record));
    // The second run has no handler. Matching it against the first checks that the same audio
    // gives the same segments, with or without a handler.
    const auto second = runRecognizer((*created.value)->transcribe(audio, testOptions()));

    ASSERT_TRUE(first.value) << first.error->what();
    ASSERT_TRUE(second.value) << second.error->what();
    ASSERT_EQ(first.value->size(), 1);
    ASSERT_EQ(second.value->size(), 1);
    const QList<RecognizedSegment>& segments = first.value->first().segments;
    const QList<RecognizedSegment>& again = second.value->first().segments;
    ASSERT_EQ(segments.size(), again.size());
    for (qsizetype index = 0; index < segments.size(); ++index) {
        EXPECT_EQ(segments[index].text, again[index].text);
        EXPECT_EQ(segments[index].start, again[index].start);
        EXPECT_EQ(segments[index].end, again[index].end);
        EXPECT_EQ(segments[index].words.size(), again[index].words.size());
        // With random weights, segment texts are expected to begin with the special-token marker
        // "<|".
        EXPECT_TRUE(segments[index].text.startsWith(QLatin1String("<|"))) << segments[index].text.toStdString();
        EXPECT_LE(segments[index].start, segments[index].end);
        for (const RecognizedWord& word : segments[index].words)
            EXPECT_LE(word.start, word.end);
    }
    ASSERT_FALSE(reports.isEmpty());
    // The first report comes from window 0.
    EXPECT_EQ(reports.first().windowIndex, 0);
    EXPECT_TRUE(reports.first().text.startsWith(QLatin1String("<|"))) << reports.first().text.toStdString();
}

TEST_F(SpeechRecognizerTest, CreatingAMissingModelDownloadsItOnlyWhenAllowed)
{
    // With Forbidden, creation must fail as NotDownloaded without any request for the content
    // path.
    const auto forbidden = runRecognizer(SpeechRecognizer::create(modelId, ModelDownloadPolicy::Forbidden));
    ASSERT_TRUE(forbidden.error);
    EXPECT_EQ(forbidden.error->kind(), RecognizerErrorKind::NotDownloaded);
    EXPECT_EQ(server.requestCount(repository.contentPath(modelFileName)), 0);

    const auto allowed = runRecognizer(SpeechRecognizer::create(modelId, ModelDownloadPolicy::Allowed));
    ASSERT_TRUE(allowed.value) << allowed.error->what();
    // Allowed fetches the content exactly once.
    EXPECT_EQ(server.requestCount(repository.contentPath(modelFileName)), 1);
}

TEST_F(SpeechRecognizerTest, StopEndsRecognitionWithinOneStep)
{
    const std::shared_ptr<SpeechRecognizer> recognizer = downloadAndCreate();
    ASSERT_TRUE(recognizer);
    // Forty seconds of audio leaves room for more reports after the stop, so any report that
    // leaked through would be counted.
    const QString audio = makeAudioFile(folder.path(), 40.0);

    struct Case {
        const char* name;
        bool stopThroughToken;  // otherwise the handler answers false
    };
    for (const Case& testCase : {Case{"stop token", true}, Case{"handler declines", false}}) {
        SCOPED_TRACE(testCase.name);
        std::stop_source stop;
        // Both flags are atomic, so the handler's writes and the checks after transcribe don't
        // race.
        std::atomic<int> reportsAfterStop = 0;
        std::atomic<bool> stopped = false;
        // The first report stops recognition, either through the stop source while answering true
        // or by answering false. Any later report is only counted.
        auto handler = [&](const RecognitionProgress&) {
            if (stopped) {
                ++reportsAfterStop;
                return true;
            }
            stopped = true;
            if (testCase.stopThroughToken) {
                stop.request_stop();
                return true;
            }
            return false;
        };

        // The handler and the stop token go to the same call, so each case exercises one of the
        // two ways to stop.
        const auto outcome = runRecognizer(recognizer->transcribe(audio, testOptions(), handler, stop.get_token()));

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), RecognizerErrorKind::Cancelled);
        // No report may follow the one that stopped recognition.
        EXPECT_EQ(reportsAfterStop, 0);
    }
}

// A sound longer than the stretch the recognizer reads at a time: window
// numbers go on counting across the stretches and the times of the later
// stretches are those of the whole sound.
TEST_F(SpeechRecognizerTest, SoundLongerThanAStretchKeepsItsTimesAndWindowNumbers)
{
    const std::shared_ptr<SpeechRecognizer> recognizer = downloadAndCreate();
    ASSERT_TRUE(recognizer);
    // 400 seconds in 30-second windows is about 13 windows, so the last window number must be at
    // least 12.
    const double seconds = 400.0;
    const QString audio = makeAudioFile(folder.path(), seconds);
    DecodingOptions options = testOptions();
    options.sampleLength = 16;
    // No temperature fallbacks.
    options.temperatureFallbackCount = 0;
    std::mutex mutex;
    QList<int> windows;
    auto record = [&](const RecognitionProgress& progress) {
        std::lock_guard lock(mutex);
        // Window numbers are recorded in the order the reports arrive, so the sorted check below
        // tests that they never go back.
        windows.append(progress.windowIndex);
        return true;
    };

    const auto outcome = runRecognizer(recognizer->transcribe(audio, options, record));

    ASSERT_TRUE(outcome.value) << outcome.error->what();
    ASSERT_EQ(outcome.value->size(), 1);
    ASSERT_FALSE(windows.isEmpty());
    EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end()));
    EXPECT_GE(windows.last(), int(seconds / 30.0) - 1);
    const QList<RecognizedSegment>& segments = outcome.value->first().segments;
    ASSERT_FALSE(segments.isEmpty());
    for (qsizetype index = 1; index < segments.size(); ++index)
        EXPECT_GE(segments[index].start, segments[index - 1].start) << index;
    // The last segment must end after 300 s, which shows that later stretches carry times from the
    // start of the whole sound. It must also end no later than the 400 s length.
    EXPECT_GT(segments.last().end, 300.0f);
    EXPECT_LE(segments.last().end, float(seconds) + 0.01f);
}

TEST_F(SpeechRecognizerTest, FailuresAreReportedClearly)
{
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // This is the plain layout under the cache root, models/<owner>/<repo>/<model id>, which the
    // locator also searches.
    const QString plainFolder = cacheRoot + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/") + modelId;

    // An id outside the known models must fail as UnknownModel.
    const auto unknown = runRecognizer(SpeechRecognizer::create(QStringLiteral("openai_whisper-huge")));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind(), RecognizerErrorKind::UnknownModel);

    ASSERT_TRUE(QDir().mkpath(plainFolder));
    QFile truncated(plainFolder + QLatin1Char('/') + modelFileName);
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    // Half of the model bytes make a file that exists but can't be read as a model.
    truncated.write(modelBytes.left(modelBytes.size() / 2));
    truncated.close();
    const auto damaged = runRecognizer(SpeechRecognizer::create(modelId, ModelDownloadPolicy::Forbidden));
    ASSERT_TRUE(damaged.error);
    EXPECT_EQ(damaged.error->kind(), RecognizerErrorKind::ModelUnreadable);
    // The error text must name the damaged file's path.
    EXPECT_TRUE(damaged.error->localizedDescription().contains(truncated.fileName())) << damaged.error->what();

    // After the download, creation succeeds despite the damaged plain file, since the hub layout
    // wins within one root.
    const std::shared_ptr<SpeechRecognizer> recognizer = downloadAndCreate();
    ASSERT_TRUE(recognizer);
    QFile notAudio(folder.path() + QStringLiteral("/notes.wav"));
    ASSERT_TRUE(notAudio.open(QIODevice::WriteOnly));
    // Plain text under a .wav name must be rejected as InvalidAudio.
    notAudio.write("not a wave file at all");
    notAudio.close();
    const auto invalid = runRecognizer(recognizer->transcribe(notAudio.fileName(), testOptions()));
    ASSERT_TRUE(invalid.error);
    EXPECT_EQ(invalid.error->kind(), RecognizerErrorKind::InvalidAudio);
}

// Each case clears both roots, writes the listed files and asks the locator, with the cache root
// listed first.
TEST(WhisperModelLocatorTest, PrefersCacheRootAndHubLayout)
{
    QTemporaryDir folder;
    const QString cacheRoot = folder.path() + QStringLiteral("/cache");
    const QString dataRoot = folder.path() + QStringLiteral("/data");
    const QString hubFile = QStringLiteral("/huggingface/hub/models--ggerganov--whisper.cpp/snapshots/"
                                           "1111111111111111111111111111111111111111/openai_whisper-base/ggml-base.bin");
    const QString plainFile = QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/openai_whisper-base/ggml-base.bin");
    struct Case {
        const char* name;
        QStringList present;
        QString expected;  // empty: not found
    };
    const QList<Case> cases = {
        {"nothing", {}, {}},
        {"plain layout of the data root", {dataRoot + plainFile}, dataRoot + plainFile},
        {"cache root wins", {dataRoot + hubFile, cacheRoot + plainFile}, cacheRoot + plainFile},
        {"hub layout wins within a root", {cacheRoot + plainFile, cacheRoot + hubFile}, cacheRoot + hubFile},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing the roots between cases keeps files from one case from deciding the next.
        QDir(cacheRoot).removeRecursively();
        QDir(dataRoot).removeRecursively();
        for (const QString& path : testCase.present) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("model");
        }
        const auto found = WhisperModelLocator::findModelFile(QStringLiteral("openai_whisper-base"), {cacheRoot, dataRoot});
        // value_or(QString()) turns "not found" into the empty value the nothing case expects.
        EXPECT_EQ(found.value_or(QString()), testCase.expected);
    }
}

} // namespace
