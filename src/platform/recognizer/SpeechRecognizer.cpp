/*
 * Loads a Whisper model, first downloading it when allowed, and transcribes a WAV file with it on
 * the shared background pool. The sound is read in stretches of 300 seconds, each run through the
 * engine with one RunState, and the segments are merged on the time of the whole file. A window
 * cut short by a stretch's end is dropped and decoded again at the start of the next stretch.
 * Failures travel back from the worker as values and are thrown as RecognizerError in the awaiting
 * coroutine.
 */
#include "SpeechRecognizer.h"

#include "RecognizerError.h"
#include "WaveWindowReader.h"
#include "WhisperModelLocator.h"
#include "WhisperVariantCatalogue.h"

#include "platform/modelhub/ModelHubClient.h"
#include "platform/whisper/Model.h"
#include "platform/whisper/RunState.h"
#include "platform/whisper/Transcriber.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <limits>
#include <map>
#include <optional>

namespace vellumark {

namespace {

// The sound is recognised a stretch at a time, so that memory stays the same
// for a lecture of three hours as for one of three minutes. A stretch ends
// with a window that the cut shortens; that window is decoded again as the
// first of the next stretch, which therefore starts exactly where the
// engine would have gone on without the cut.
constexpr int64_t stretchSampleCount = int64_t(300) * WaveWindowReader::sampleRateHertz;
// Length of one engine window: within a stretch of L seconds, a window starting at s is cut when s
// + 30 > L.
constexpr float windowSeconds = 30.0f;
// More than the engine ever takes from the earlier text (half the text context).
constexpr size_t promptTokenLimit = 448;

// Carries the model, or on failure the engine's error code and detail, from the pool thread back
// to create, which builds the message from them.
struct LoadOutcome
{
    std::shared_ptr<const whisper::Model> model;
    whisper::LoadError error = whisper::LoadError::None;
    std::string detail;
};

// Holds either the error or the results; a sound with no samples leaves both empty, so transcribe
// then returns an empty list.
struct RecognitionOutcome
{
    std::optional<RecognizerError> error;
    QList<RecognitionResult> results;
};

// Shared by the engine's progress and abort callbacks of one run.
struct RunControl
{
    const RecognitionProgressHandler* progress = nullptr;
    std::stop_token stop;
    // Set when the handler returns false; from then on no window is reported and shouldAbort
    // answers true.
    bool stoppedByHandler = false;
    // Windows of the stretches before the current one.
    int windowOffset = 0;
    // Start of each window of the current stretch, in seconds from its start.
    std::map<int, float> windowStartSeconds;
    // Windows that start later than this are decoded again in the next
    // stretch, and are reported only there.
    float lastReportedWindowStartSeconds = std::numeric_limits<float>::infinity();
};

void reportProgress(const whisper::ProgressReport& report, void* userData)
{
    auto* control = static_cast<RunControl*>(userData);
    // Records each window's start the first time its index is seen, even with no handler, because
    // the search for the cut window needs every start.
    control->windowStartSeconds.try_emplace(report.windowIndex, report.windowStartSeconds);
    // Example: a stretch of 300 s that is not the last has a limit of 270 s, so a window starting
    // at 275 s is skipped here and reported only when it is decoded again in the next stretch.
    if (!*control->progress || control->stoppedByHandler
        || report.windowStartSeconds > control->lastReportedWindowStartSeconds)
        return;
    const RecognitionProgress progress{
        QString::fromUtf8(report.windowText.data(), qsizetype(report.windowText.size())),
        control->windowOffset + report.windowIndex};
    if (!(*control->progress)(progress))
        control->stoppedByHandler = true;
}

bool shouldAbort(void* userData)
{
    const auto* control = static_cast<const RunControl*>(userData);
    return control->stoppedByHandler || control->stop.stop_requested();
}

// Appends the segments of one stretch, moved to the time of the whole sound.
void appendSegments(const std::vector<whisper::Segment>& segments, float offsetSeconds, RecognitionResult& target)
{
    for (const whisper::Segment& segment : segments) {
        RecognizedSegment convertedSegment;
        convertedSegment.text = QString::fromStdString(segment.text);
        convertedSegment.start = segment.startSeconds + offsetSeconds;
        convertedSegment.end = segment.endSeconds + offsetSeconds;
        for (const whisper::Word& word : segment.words)
            convertedSegment.words.append(RecognizedWord{QString::fromStdString(word.text), word.startSeconds + offsetSeconds,
                                                         word.endSeconds + offsetSeconds});
        target.segments.append(convertedSegment);
    }
}

RecognitionOutcome recognize(std::shared_ptr<const whisper::Model> model, const QString& wavePath,
                             const whisper::TranscribeParams& baseParameters, const RecognitionProgressHandler& progress,
                             std::stop_token stop)
{
    RecognitionOutcome outcome;
    WaveWindowReader reader;
    if (!reader.open(wavePath)) {
        outcome.error = RecognizerError(RecognizerErrorKind::InvalidAudio, {wavePath, reader.errorString()});
        return outcome;
    }
    // Sound that holds no samples is no error: there is nothing to recognise.
    if (reader.sampleCount() == 0)
        return outcome;

    // The callbacks get the address of control, which lives on this frame for the whole loop, so
    // its state carries from one stretch to the next.
    RunControl control{&progress, stop};
    whisper::TranscribeParams parameters = baseParameters;
    parameters.progressCallback = &reportProgress;
    parameters.progressUserData = &control;
    parameters.abortCallback = &shouldAbort;
    parameters.abortUserData = &control;
    const int32_t endOfText = model->vocabulary().special().endOfText;
    const float clipSeconds = std::max(0.0f, baseParameters.windowClipTimeSeconds);

    whisper::RunState state(*model, parameters.threadCount);
    RecognitionResult merged;
    std::vector<float> samples;
    int64_t first = 0;
    while (first < reader.sampleCount()) {
        const int64_t count = std::min(stretchSampleCount, reader.sampleCount() - first);
        const bool lastStretch = first + count == reader.sampleCount();
        if (!reader.read(first, count, samples)) {
            outcome.error = RecognizerError(RecognizerErrorKind::InvalidAudio, {wavePath, reader.errorString()});
            return outcome;
        }
        const float stretchSeconds = float(double(count) / WaveWindowReader::sampleRateHertz);
        control.windowStartSeconds.clear();
        // Windows starting after stretchSeconds − 30 run past the stretch and will be decoded
        // again, so their progress is withheld; the last stretch reports every window.
        control.lastReportedWindowStartSeconds =
            lastStretch ? std::numeric_limits<float>::infinity() : stretchSeconds - windowSeconds;
        whisper::TranscriptionResult result;
        const whisper::TranscribeStatus status =
            whisper::Transcriber::transcribe(state, samples.data(), samples.size(), parameters, result);
        // A stop that arrives after the engine returns Ok still cancels, so a finished stretch is
        // not merged once a stop has been requested.
        if (status == whisper::TranscribeStatus::Aborted || shouldAbort(&control)) {
            outcome.error = RecognizerError(RecognizerErrorKind::Cancelled);
            return outcome;
        }
        if (status != whisper::TranscribeStatus::Ok) {
            outcome.error = RecognizerError(RecognizerErrorKind::RecognitionFailed,
                                            {QString::fromUtf8(whisper::describeTranscribeStatus(status))});
            return outcome;
        }
        const float offsetSeconds = float(double(first) / WaveWindowReader::sampleRateHertz);
        if (merged.language.isEmpty())
            merged.language = QString::fromStdString(result.language);
        // Later stretches keep the language of the first.
        if (parameters.language.empty())
            parameters.language = result.language;
        if (lastStretch) {
            appendSegments(result.segments, offsetSeconds, merged);
            break;
        }

        // The first window that the cut shortened, and where it starts.
        int firstCutWindow = result.windowCount;
        // If no window reaches past the end, nothing is dropped and the next stretch starts
        // clipSeconds before this one's end, for example at 299 s of a 300 s stretch with a clip
        // of 1 s.
        float resumeSeconds = stretchSeconds - clipSeconds;
        // The map is ordered by window index, so the first match is the earliest cut window.
        for (const auto& [window, startSeconds] : control.windowStartSeconds) {
            if (startSeconds + windowSeconds > stretchSeconds) {
                firstCutWindow = window;
                resumeSeconds = startSeconds;
                break;
            }
        }
        // Segments of the cut window and of every window after it are left out, to be decoded
        // again from resumeSeconds.
        std::vector<whisper::Segment> kept;
        for (const whisper::Segment& segment : result.segments) {
            if (segment.windowIndex < firstCutWindow)
                kept.push_back(segment);
        }
        appendSegments(kept, offsetSeconds, merged);

        // The text so far conditions the next stretch as it would the next
        // window (only text tokens can be passed in).
        if (parameters.previousText == whisper::PreviousTextMode::Condition) {
            // Built from the caller's prompt tokens plus the text tokens of this stretch only;
            // text from earlier stretches is not carried.
            std::vector<int32_t> prompt = baseParameters.promptTokens;
            for (const whisper::Segment& segment : kept) {
                for (int32_t token : segment.tokens) {
                    if (token < endOfText)
                        prompt.push_back(token);
                }
                // A segment decoded at a temperature above 0.5 resets the prompt to the caller's
                // tokens, discarding its own tokens and all before it.
                if (segment.temperature > 0.5f)
                    prompt = baseParameters.promptTokens;
            }
            // Only the newest tokens are kept: of 600 collected tokens, the last 448 are passed
            // on.
            const size_t keptTokenCount = std::min(prompt.size(), promptTokenLimit);
            parameters.promptTokens.assign(prompt.end() - long(keptTokenCount), prompt.end());
        }
        // The cut window becomes window 0 of the next stretch, so numbering continues with no gap
        // and no repeat.
        control.windowOffset += firstCutWindow;
        // The resume point is rounded to whole hundredths of a second at 160 samples each, so
        // 287.34 s gives 28734 × 160 = 4,597,440 samples. The minimum of one sample keeps the loop
        // moving when the resume point rounds to 0.
        first += std::max<int64_t>(1, int64_t(std::lround(double(resumeSeconds) * 100.0)) * 160);
    }
    outcome.results.append(merged);
    return outcome;
}

} // namespace

SpeechRecognizer::SpeechRecognizer(QString modelId, QString modelPath, std::shared_ptr<const whisper::Model> model)
    : m_modelId(std::move(modelId))
    , m_modelPath(std::move(modelPath))
    , m_model(std::move(model))
{
}

// An unknown id fails with UnknownModel before any request is made; otherwise the catalogue's file
// for the id is fetched from its repository.
QCoro::Task<QString> SpeechRecognizer::downloadModel(QString modelId, DownloadProgressHandler progress, std::stop_token stop)
{
    const std::optional<QString> fileName = WhisperVariantCatalogue::fileName(modelId);
    if (!fileName)
        throw RecognizerError(RecognizerErrorKind::UnknownModel, {modelId});
    ModelHubClient hub;
    co_return co_await hub.downloadVariant(QString::fromLatin1(WhisperVariantCatalogue::repository), modelId, *fileName,
                                           std::move(progress), stop);
}

QCoro::Task<std::shared_ptr<SpeechRecognizer>> SpeechRecognizer::create(QString modelId, ModelDownloadPolicy policy,
                                                                        std::stop_token stop)
{
    if (!WhisperVariantCatalogue::fileName(modelId))
        throw RecognizerError(RecognizerErrorKind::UnknownModel, {modelId});
    std::optional<QString> path = WhisperModelLocator::findModelFile(modelId);
    // The file is found by asking the locator again after the download, not from the download's
    // result; without permission, a missing file ends in NotDownloaded.
    if (!path && policy == ModelDownloadPolicy::Allowed) {
        co_await downloadModel(modelId, {}, stop);
        path = WhisperModelLocator::findModelFile(modelId);
    }
    if (!path)
        throw RecognizerError(RecognizerErrorKind::NotDownloaded, {modelId});
    // Stop is checked before the costly load and again after it, where a model that has already
    // loaded is dropped.
    if (stop.stop_requested())
        throw RecognizerError(RecognizerErrorKind::Cancelled);

    const std::string filePath = path->toStdString();
    // The path is copied into the lambda as a standard string, so the pool thread needs nothing
    // from this coroutine frame.
    QFuture<LoadOutcome> loading = QtConcurrent::run(&BackgroundWorkPool::shared(), [filePath]() {
        LoadOutcome outcome;
        outcome.model = whisper::Model::load(filePath, &outcome.error, &outcome.detail);
        return outcome;
    });
    const LoadOutcome loaded = co_await loading;
    if (!loaded.model) {
        QString reason = QString::fromUtf8(whisper::describeLoadError(loaded.error));
        if (!loaded.detail.empty())
            reason += QStringLiteral(": ") + QString::fromStdString(loaded.detail);
        throw RecognizerError(RecognizerErrorKind::ModelUnreadable, {*path, reason});
    }
    if (stop.stop_requested())
        throw RecognizerError(RecognizerErrorKind::Cancelled);
    co_return std::make_shared<SpeechRecognizer>(modelId, *path, loaded.model);
}

QCoro::Task<QList<RecognitionResult>> SpeechRecognizer::transcribe(QString wavePath, DecodingOptions options,
                                                                   RecognitionProgressHandler progress,
                                                                   std::stop_token stop) const
{
    if (stop.stop_requested())
        throw RecognizerError(RecognizerErrorKind::Cancelled);
    // The model pointer is copied into the lambda, which keeps the model alive for the run, and
    // the engine parameters are built here before the work starts.
    QFuture<RecognitionOutcome> running = QtConcurrent::run(
        &BackgroundWorkPool::shared(),
        [model = m_model, wavePath, parameters = options.engineParameters(), progress = std::move(progress), stop]() {
            return recognize(model, wavePath, parameters, progress, stop);
        });
    RecognitionOutcome outcome = co_await running;
    // Errors come back from the worker as values and are thrown here, on the awaiting side.
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.results;
}

} // namespace vellumark
