// End to end on a random-weight model: 70 s of audio, three windows,
// progress for every window, reproducible output and a prompt cancel.

#include "WhisperTestSupport.h"

#include "platform/whisper/Model.h"
#include "platform/whisper/RunState.h"
#include "platform/whisper/Transcriber.h"
#include "platform/whisper/WaveFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include <sched.h>

using namespace vellumark::whisper;
using namespace vellumark::whisper::testing;

namespace {

// Records each progress report's window index and a copy of its text. It also acts as the abort
// source: shouldAbort turns true as soon as the number of reports recorded reaches
// abortAfterReports.
struct ProgressLog {
    std::vector<int> windowIndexes;
    std::vector<std::string> texts;
    // A negative value never aborts. For example, 7 aborts once the seventh report is in, because
    // 7 >= 7.
    int abortAfterReports = -1;

    // Used as a plain function-pointer callback, so userData must point at a live ProgressLog.
    static void record(const ProgressReport& report, void* userData)
    {
        auto* log = static_cast<ProgressLog*>(userData);
        log->windowIndexes.push_back(report.windowIndex);
        log->texts.emplace_back(report.windowText);
    }
    // Takes the same userData as record, so abort decisions follow directly from how many reports
    // have arrived.
    static bool shouldAbort(void* userData)
    {
        auto* log = static_cast<ProgressLog*>(userData);
        return log->abortAfterReports >= 0 && static_cast<int>(log->windowIndexes.size()) >= log->abortAfterReports;
    }
};

// One model and one stretch of audio are built once for the whole suite and shared by every test
// in it. The members are static raw pointers because SetUpTestSuite and TearDownTestSuite are
// static.
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TemporaryFolder();
        // The test shape with F16 weights and a fixed seed gives the same random weights on every
        // run, which the reproducibility checks depend on.
        ModelFileWriterParams params = ModelFileWriter::defaultParams(ModelShape::Test, TensorType::F16);
        params.seed = 11;
        ASSERT_TRUE(ModelFileWriter::write(folder_->file("model.bin"), params));
        // release() moves ownership from the returned smart pointer into the static raw pointer;
        // TearDownTestSuite deletes it.
        model_ = Model::load(folder_->file("model.bin")).release();
        ASSERT_NE(model_, nullptr);
        // 70 s at 16000 samples a second is 1,120,000 samples, long enough for three 30 s windows.
        audio_ = new std::vector<float>(makeTestAudio(70.0));
    }
    // The model and audio are freed before the folder, whose destructor removes the model file.
    static void TearDownTestSuite()
    {
        delete model_;
        delete audio_;
        delete folder_;
    }

    static TemporaryFolder* folder_;
    static Model* model_;
    static std::vector<float>* audio_;
};

// Static members stay null until SetUpTestSuite fills them.
TemporaryFolder* EndToEnd::folder_ = nullptr;
Model* EndToEnd::model_ = nullptr;
std::vector<float>* EndToEnd::audio_ = nullptr;

}  // namespace

TEST_F(EndToEnd, TranscribesSeventySecondsReproducibly)
{
    // One RunState serves both transcriptions below, so the second run starts from the state the
    // first one left behind.
    RunState state(*model_, 2);
    TranscribeParams params = defaultTranscribeParams();
    ProgressLog progress;
    params.progressCallback = &ProgressLog::record;
    params.progressUserData = &progress;
    TranscriptionResult first;
    ASSERT_EQ(Transcriber::transcribe(state, audio_->data(), audio_->size(), params, first), TranscribeStatus::Ok);

    EXPECT_FALSE(first.language.empty());
    // Covering 70 s in 30 s windows takes at least three of them.
    EXPECT_GE(first.windowCount, 3);
    // Every window reports progress, in order, counted from 0.
    ASSERT_FALSE(progress.windowIndexes.empty());
    EXPECT_EQ(progress.windowIndexes.front(), 0);
    for (size_t i = 1; i < progress.windowIndexes.size(); ++i) {
        // An index may repeat, because a window can report more than once, but it never goes back
        // or skips a window.
        ASSERT_TRUE(progress.windowIndexes[i] == progress.windowIndexes[i - 1] ||
                    progress.windowIndexes[i] == progress.windowIndexes[i - 1] + 1);
    }
    // Together with the first index being 0, this proves every window from 0 to windowCount - 1
    // reported.
    EXPECT_EQ(progress.windowIndexes.back(), first.windowCount - 1);
    // Progress text starts with the window's first timestamp.
    EXPECT_TRUE(std::regex_search(progress.texts.front(), std::regex(R"(^<\|\d+\.\d\d\|>)"))) << progress.texts.front();

    ASSERT_FALSE(first.segments.empty());
    const std::regex segmentText(R"(^<\|\d+\.\d\d\|>.*)");
    // Segment starts must never decrease across the whole result.
    float previousStart = 0.0f;
    for (const Segment& segment : first.segments) {
        EXPECT_TRUE(std::regex_match(segment.text, segmentText)) << segment.text;
        EXPECT_GE(segment.startSeconds, previousStart);
        EXPECT_LT(segment.startSeconds, segment.endSeconds);
        // The 1e-3 allows for float rounding at the 70 s end of the audio.
        EXPECT_LE(segment.endSeconds, 70.0f + 1e-3f);
        previousStart = segment.startSeconds;
        for (const Word& word : segment.words) {
            EXPECT_FALSE(word.text.empty());
            EXPECT_GE(word.startSeconds, segment.startSeconds);
            EXPECT_LE(word.startSeconds, word.endSeconds);
            EXPECT_LE(word.endSeconds, segment.endSeconds);
        }
    }

    // The same input gives the same output, fallback sampling included.
    TranscriptionResult second;
    // The second run has no progress callback, so progress holds only the first run's reports.
    params.progressCallback = nullptr;
    ASSERT_EQ(Transcriber::transcribe(state, audio_->data(), audio_->size(), params, second), TranscribeStatus::Ok);
    ASSERT_EQ(second.segments.size(), first.segments.size());
    for (size_t i = 0; i < first.segments.size(); ++i) {
        EXPECT_EQ(second.segments[i].text, first.segments[i].text);
        // The times are compared exactly, not with a tolerance, so the run must be reproducible
        // bit for bit.
        EXPECT_EQ(second.segments[i].startSeconds, first.segments[i].startSeconds);
        EXPECT_EQ(second.segments[i].words.size(), first.segments[i].words.size());
    }
}

TEST_F(EndToEnd, WithoutTimestampsEveryWindowIsThirtySeconds)
{
    TranscribeParams params = defaultTranscribeParams();
    // Without timestamps, each segment starts at its window's offset, 30 s times the window index;
    // window 2, for example, starts at 60 s.
    params.timestamps = TimestampMode::WithoutTimestamps;
    params.wordTimestamps = WordTimestampMode::Off;
    params.temperatureFallbackCount = 0;
    params.sampleLength = 20;
    // Forcing the language means result.language must come back as "en" rather than a detected
    // one.
    params.language = "en";
    params.threadCount = 2;
    ProgressLog progress;
    params.progressCallback = &ProgressLog::record;
    params.progressUserData = &progress;
    TranscriptionResult result;
    // This overload takes the model itself and uses params.threadCount instead of a caller-owned
    // RunState.
    ASSERT_EQ(Transcriber::transcribe(*model_, audio_->data(), audio_->size(), params, result), TranscribeStatus::Ok);
    // Windows at 0, 30 and 60 s cover the 70 s of audio.
    EXPECT_EQ(result.windowCount, 3);
    // Compared as a set because a window may report more than once.
    EXPECT_EQ(std::set<int>(progress.windowIndexes.begin(), progress.windowIndexes.end()), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(result.language, "en");
    for (const Segment& segment : result.segments) {
        // Exact equality holds because 30 times a small whole number is exact in float.
        EXPECT_EQ(segment.startSeconds, 30.0f * static_cast<float>(segment.windowIndex));
    }

    // Clipped: 10-20 s and 40 s to the end, one window each.
    params.clipTimestampsSeconds = {10.0f, 20.0f, 40.0f};
    params.progressCallback = nullptr;
    // Clip times pair up as start and end; the unpaired 40 runs to the end of the audio, so the
    // windows are 10–20 s and 40–70 s.
    ASSERT_EQ(Transcriber::transcribe(*model_, audio_->data(), audio_->size(), params, result), TranscribeStatus::Ok);
    EXPECT_EQ(result.windowCount, 2);
    // One segment per clipped window, each spanning its window exactly.
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].startSeconds, 10.0f);
    EXPECT_EQ(result.segments[0].endSeconds, 20.0f);
    EXPECT_EQ(result.segments[1].startSeconds, 40.0f);
    EXPECT_EQ(result.segments[1].endSeconds, 70.0f);
}

TEST_F(EndToEnd, CancelStopsWithinOneDecodingStep)
{
    // The thresholds abort after the first report and at two later points of the run.
    for (int reports : {1, 7, 40}) {
        SCOPED_TRACE(reports);
        TranscribeParams params = defaultTranscribeParams();
        params.threadCount = 2;
        ProgressLog progress;
        progress.abortAfterReports = reports;
        params.progressCallback = &ProgressLog::record;
        params.progressUserData = &progress;
        params.abortCallback = &ProgressLog::shouldAbort;
        params.abortUserData = &progress;
        TranscriptionResult result;
        // Once shouldAbort turns true, the call returns Aborted instead of Ok.
        EXPECT_EQ(Transcriber::transcribe(*model_, audio_->data(), audio_->size(), params, result), TranscribeStatus::Aborted);
        // Not a single decoding step after the request.
        EXPECT_EQ(static_cast<int>(progress.windowIndexes.size()), reports);
    }
}

// Three threads transcribe on the one shared model at once, and each must match a run done alone.
TEST_F(EndToEnd, OneModelServesRunsOnSeveralThreads)
{
    TranscribeParams params = defaultTranscribeParams();
    params.temperatureFallbackCount = 1;
    params.sampleLength = 40;
    params.threadCount = 2;
    // 20 s of audio at 16 kHz is 320,000 samples.
    const size_t sampleCount = 16000 * 20;
    TranscriptionResult alone;
    ASSERT_EQ(Transcriber::transcribe(*model_, audio_->data(), sampleCount, params, alone), TranscribeStatus::Ok);
    ASSERT_FALSE(alone.segments.empty());

    TranscriptionResult results[3];
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Each thread writes to its own result through the reference loop variable and reads the
        // shared params and model.
        threads.emplace_back([&] { Transcriber::transcribe(*model_, audio_->data(), sampleCount, params, result); });
    }
    // All threads are joined before any result is read.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        // A failed or disturbed concurrent run shows up here as a size or text mismatch, since the
        // statuses are not checked.
        ASSERT_EQ(result.segments.size(), alone.segments.size());
        for (size_t i = 0; i < alone.segments.size(); ++i) {
            EXPECT_EQ(result.segments[i].text, alone.segments[i].text);
            EXPECT_EQ(result.segments[i].endSeconds, alone.segments[i].endSeconds);
        }
    }
}

TEST_F(EndToEnd, RejectsBadInput)
{
    RunState state(*model_, 1);
    TranscriptionResult result;
    TranscribeParams params = defaultTranscribeParams();
    // A count of zero is rejected as InvalidAudio, even with a valid pointer.
    EXPECT_EQ(Transcriber::transcribe(state, audio_->data(), 0, params, result), TranscribeStatus::InvalidAudio);
    // A code the vocabulary does not know yields UnknownLanguage.
    params.language = "xx";
    EXPECT_EQ(Transcriber::transcribe(state, audio_->data(), audio_->size(), params, result), TranscribeStatus::UnknownLanguage);
}

// "Every core" means the cores this process may use: pinned to one
// processor, a run starts one thread rather than one a core of the machine.
TEST_F(EndToEnd, EveryCoreCountsOnlyTheProcessorsThisThreadMayUse)
{
    // Pid 0 means the calling thread. Its mask is saved so it can be restored once the count has
    // been read.
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    // The loop ends because the running thread's mask has at least one processor set.
    int firstProcessor = 0;
    while (!CPU_ISSET(firstProcessor, &original)) ++firstProcessor;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(firstProcessor, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // A thread count of 0 is resolved from the usable processors, here the single pinned one.
    const int pinnedCount = RunState(*model_, 0).threadCount();
    // The mask is restored before the checks, so later tests run on every allowed processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(pinnedCount, 1);
    // Unpinned, the count equals the number of processors in the saved mask.
    EXPECT_EQ(RunState(*model_, 0).threadCount(), CPU_COUNT(&original));
}

TEST(WaveFile, ReadsWhatItWritesAndRejectsOtherFormats)
{
    TemporaryFolder folder;
    const std::vector<float> samples{0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    // Samples span -1 to 1, and the read-back tolerance is one step of a 16-bit sample.
    ASSERT_TRUE(WaveFile::write(folder.file("a.wav"), samples));
    std::vector<float> read;
    ASSERT_EQ(WaveFile::read(folder.file("a.wav"), read), WaveError::None);
    ASSERT_EQ(read.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(read[i], samples[i], 1.0 / 32768.0);

    // Stereo header: the channel count at offset 22.
    {
        // Opened for both reading and writing so the header is patched in place; the scope closes
        // the stream before the next read.
        std::fstream file(folder.file("a.wav"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(22);
        // Writes the low byte of the little-endian channel count, turning the file into two
        // channels.
        file.put(2);
    }
    EXPECT_EQ(WaveFile::read(folder.file("a.wav"), read), WaveError::UnsupportedFormat);
    // A header that begins with RIFX rather than RIFF is rejected as NotWave.
    std::ofstream(folder.file("b.wav")) << "RIFX....";
    EXPECT_EQ(WaveFile::read(folder.file("b.wav"), read), WaveError::NotWave);
    EXPECT_EQ(WaveFile::read(folder.file("missing.wav"), read), WaveError::CannotOpenFile);
}

TEST(Transcriber, EveryVocabularyAndBandCount)
{
    struct Case {
        int32_t vocabularySize;
        int32_t bandCount;
        bool english;
    };
    // Each case pairs a vocabulary size and band count with whether the model is English-only.
    const Case cases[] = {{51864, 80, true}, {51865, 80, false}, {51866, 128, false}};
    TemporaryFolder folder;
    const std::vector<float> audio = makeTestAudio(5.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vocabularySize);
        // Q8_0 weights here, against F16 in the fixture, so the decoding runs on a second weight
        // type.
        ModelFileWriterParams params = ModelFileWriter::defaultParams(ModelShape::Test, TensorType::Q8_0);
        params.dimensions.vocabularySize = c.vocabularySize;
        params.dimensions.melBandCount = c.bandCount;
        ASSERT_TRUE(ModelFileWriter::write(folder.file("model.bin"), params));
        LoadError error;
        auto model = Model::load(folder.file("model.bin"), &error);
        ASSERT_TRUE(model) << describeLoadError(error);
        // The English-only vocabulary stores one token fewer than the others.
        EXPECT_EQ(model->vocabulary().storedTokenCount(), c.english ? 50256 : 50257);

        TranscribeParams transcribeParams = defaultTranscribeParams();
        transcribeParams.sampleLength = 24;
        transcribeParams.temperatureFallbackCount = 1;
        transcribeParams.threadCount = 2;
        TranscriptionResult result;
        ASSERT_EQ(Transcriber::transcribe(*model, audio.data(), audio.size(), transcribeParams, result), TranscribeStatus::Ok);
        EXPECT_EQ(result.windowCount >= 1, true);
        if (c.english) {
            EXPECT_EQ(result.language, "en");
        } else {
            // A multilingual model must report a language that has its own token in the
            // vocabulary.
            EXPECT_TRUE(model->vocabulary().languageToken(result.language).has_value()) << result.language;
        }
        const SpecialTokens& special = model->vocabulary().special();
        for (const Segment& segment : result.segments) {
            for (int32_t token : segment.tokens) {
                // Only text tokens below endOfText or timestamp tokens may appear in the output;
                // no other special token may leak into a segment.
                EXPECT_TRUE(token < special.endOfText || model->vocabulary().isTimestamp(token)) << token;
            }
        }
    }
}
