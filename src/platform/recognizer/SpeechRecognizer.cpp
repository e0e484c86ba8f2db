#include "SpeechRecognizer.h"

#include "RecognizerError.h"
#include "WhisperModelLocator.h"
#include "WhisperVariantCatalogue.h"

#include "platform/modelhub/ModelHubClient.h"
#include "platform/whisper/Model.h"
#include "platform/whisper/Transcriber.h"
#include "platform/whisper/WaveFile.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <optional>

namespace vellumark {

namespace {

struct LoadOutcome
{
    std::shared_ptr<const whisper::Model> model;
    whisper::LoadError error = whisper::LoadError::None;
    std::string detail;
};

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
    bool stoppedByHandler = false;
};

void reportProgress(const whisper::ProgressReport& report, void* userData)
{
    auto* control = static_cast<RunControl*>(userData);
    if (!*control->progress || control->stoppedByHandler)
        return;
    const RecognitionProgress progress{
        QString::fromUtf8(report.windowText.data(), qsizetype(report.windowText.size())), report.windowIndex};
    if (!(*control->progress)(progress))
        control->stoppedByHandler = true;
}

bool shouldAbort(void* userData)
{
    const auto* control = static_cast<const RunControl*>(userData);
    return control->stoppedByHandler || control->stop.stop_requested();
}

RecognitionResult convert(const whisper::TranscriptionResult& result)
{
    RecognitionResult converted;
    converted.language = QString::fromStdString(result.language);
    for (const whisper::Segment& segment : result.segments) {
        RecognizedSegment convertedSegment;
        convertedSegment.text = QString::fromStdString(segment.text);
        convertedSegment.start = segment.startSeconds;
        convertedSegment.end = segment.endSeconds;
        for (const whisper::Word& word : segment.words)
            convertedSegment.words.append(RecognizedWord{QString::fromStdString(word.text), word.startSeconds, word.endSeconds});
        converted.segments.append(convertedSegment);
    }
    return converted;
}

RecognitionOutcome recognize(std::shared_ptr<const whisper::Model> model, const QString& wavePath,
                             const whisper::TranscribeParams& baseParameters, const RecognitionProgressHandler& progress,
                             std::stop_token stop)
{
    RecognitionOutcome outcome;
    std::vector<float> samples;
    const whisper::WaveError waveError = whisper::WaveFile::read(wavePath.toStdString(), samples);
    if (waveError != whisper::WaveError::None) {
        outcome.error = RecognizerError(RecognizerErrorKind::InvalidAudio,
                                        {wavePath, QString::fromUtf8(whisper::describeWaveError(waveError))});
        return outcome;
    }
    RunControl control{&progress, stop};
    whisper::TranscribeParams parameters = baseParameters;
    parameters.progressCallback = &reportProgress;
    parameters.progressUserData = &control;
    parameters.abortCallback = &shouldAbort;
    parameters.abortUserData = &control;
    whisper::TranscriptionResult result;
    const whisper::TranscribeStatus status =
        whisper::Transcriber::transcribe(*model, samples.data(), samples.size(), parameters, result);
    if (status == whisper::TranscribeStatus::Aborted || shouldAbort(&control)) {
        outcome.error = RecognizerError(RecognizerErrorKind::Cancelled);
        return outcome;
    }
    if (status != whisper::TranscribeStatus::Ok) {
        outcome.error = RecognizerError(RecognizerErrorKind::RecognitionFailed,
                                        {QString::fromUtf8(whisper::describeTranscribeStatus(status))});
        return outcome;
    }
    outcome.results.append(convert(result));
    return outcome;
}

} // namespace

SpeechRecognizer::SpeechRecognizer(QString modelId, QString modelPath, std::shared_ptr<const whisper::Model> model)
    : m_modelId(std::move(modelId))
    , m_modelPath(std::move(modelPath))
    , m_model(std::move(model))
{
}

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
    if (!path && policy == ModelDownloadPolicy::Allowed) {
        co_await downloadModel(modelId, {}, stop);
        path = WhisperModelLocator::findModelFile(modelId);
    }
    if (!path)
        throw RecognizerError(RecognizerErrorKind::NotDownloaded, {modelId});
    if (stop.stop_requested())
        throw RecognizerError(RecognizerErrorKind::Cancelled);

    const std::string filePath = path->toStdString();
    QFuture<LoadOutcome> loading = QtConcurrent::run([filePath]() {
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
    QFuture<RecognitionOutcome> running = QtConcurrent::run(
        [model = m_model, wavePath, parameters = options.engineParameters(), progress = std::move(progress), stop]() {
            return recognize(model, wavePath, parameters, progress, stop);
        });
    RecognitionOutcome outcome = co_await running;
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.results;
}

} // namespace vellumark
