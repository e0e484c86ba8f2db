#include "TranscriptionService.h"

#include "platform/errors/ServiceError.h"
#include "platform/threads/ComputeThreadBudget.h"
#include "platform/threads/ThreadPriority.h"
#include "transcription/AudioExtractor.h"
#include "transcription/WhisperModelManager.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QRegularExpression>

#include <QCoroFuture>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>

namespace vellumark {

QString TranscriptionService::audioExtractionThreadName()
{
    return QStringLiteral("io.tessolin.vellumark.audioextract");
}

QCoro::Task<AudioExtractionResult> TranscriptionService::extractAudio(QString mediaPath) const
{
    using SharedResult = std::shared_ptr<AudioExtractionResult>;
    auto promise = std::make_shared<QPromise<SharedResult>>();
    QFuture<SharedResult> future = promise->future();
    promise->start();
    // One new worker per extraction. The worker lets go of its promise as
    // soon as it is done: when nobody awaits the result any more, that drops
    // the last reference and the WAVE file is removed there and then.
    QThread* worker = QThread::create([promise, mediaPath]() mutable {
        ThreadPriority::moveCurrentThreadToBackground();
        std::shared_ptr<AudioExtractionResult> result;
        {
            const ComputeThreadBudget::Claim processor(1);
            result = std::make_shared<AudioExtractionResult>(AudioExtractor::extract(mediaPath));
        }
        promise->addResult(std::move(result));
        promise->finish();
        promise.reset();
    });
    worker->setObjectName(audioExtractionThreadName());
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    const SharedResult shared = co_await future;
    // Take the file over, so that it does not live on in the future's copy.
    co_return std::move(*shared);
}

QString TranscriptionService::cleanText(const QString& text)
{
    static const QRegularExpression specialToken(QStringLiteral("<\\|[^|>]+\\|>"));
    QString cleaned = text;
    cleaned.remove(specialToken);
    qsizetype first = 0;
    qsizetype last = cleaned.size();
    auto isBlank = [](QChar character) { return character == u' ' || character == u'\t'; };
    while (first < last && isBlank(cleaned.at(first)))
        ++first;
    while (last > first && isBlank(cleaned.at(last - 1)))
        --last;
    return cleaned.mid(first, last - first);
}

QList<TranscriptSegment> TranscriptionService::segments(const QList<RecognitionResult>& results)
{
    // A time that is not a finite number falls back to the nearest known one,
    // so it never reaches the stored transcript (which cannot hold it).
    auto finiteOr = [](float value, double fallback) { return std::isfinite(value) ? double(value) : fallback; };
    QList<TranscriptSegment> converted;
    for (const RecognitionResult& result : results) {
        for (const RecognizedSegment& segment : result.segments) {
            const QString text = cleanText(segment.text);
            if (text.isEmpty())
                continue;
            const double start = finiteOr(segment.start, 0.0);
            const double end = finiteOr(segment.end, start);
            QList<WordTimestamp> words;
            for (const RecognizedWord& word : segment.words) {
                const QString wordText = cleanText(word.text);
                if (wordText.isEmpty())
                    continue;
                const double wordStart = finiteOr(word.start, start);
                words.append(WordTimestamp{wordText, wordStart, finiteOr(word.end, wordStart)});
            }
            converted.append(TranscriptSegment{QUuid::createUuid(), text, start, end, words});
        }
    }
    return converted;
}

QCoro::Task<QList<TranscriptSegment>> TranscriptionService::transcribe(QString mediaPath,
                                                                       std::optional<QString> modelID,
                                                                       Callbacks callbacks, std::stop_token stop) const
{
    co_return co_await transcribe(mediaPath, modelID, callbacks, WhisperModelManager::shared(), stop);
}

QCoro::Task<QList<TranscriptSegment>> TranscriptionService::transcribe(QString mediaPath,
                                                                       std::optional<QString> modelID,
                                                                       Callbacks callbacks,
                                                                       WhisperModelManager& manager,
                                                                       std::stop_token stop) const
{
    if (stop.stop_requested())
        throw CancellationError();
    const QString model = modelID.value_or(manager.selectedModelID());
    QString displayName = model;
    for (const WhisperModelManager::Model& entry : manager.models()) {
        if (entry.id == model) {
            displayName = entry.displayName;
            break;
        }
    }
    auto status = [&callbacks](const QString& line) {
        if (callbacks.onStatus)
            callbacks.onStatus(line);
    };
    status(QStringLiteral("Extracting audio and loading Whisper ") + displayName + QStringLiteral(" model…"));

    // Both start now and run side by side: the extraction on its worker, the
    // model load on this thread while it waits.
    QCoro::Task<AudioExtractionResult> extraction = extractAudio(mediaPath);
    QCoro::Task<std::shared_ptr<SpeechRecognizer>> loading = manager.loadKit(model, stop);

    // The extraction is not stopped once started; a stop takes effect when it
    // has returned.
    AudioExtractionResult extracted = co_await std::move(extraction);
    if (!extracted) {
        try {
            co_await std::move(loading);
        } catch (...) {
            // The extraction's error is the one reported.
        }
        if (stop.stop_requested())
            throw CancellationError();
        throw extracted.error();
    }
    ExtractedAudio audio = extracted.audio();
    bool cancelled = false;
    try {
        co_await std::move(loading);
    } catch (...) {
        audio.remove();
        if (!stop.stop_requested())
            throw;
        cancelled = true;
    }
    if (cancelled || stop.stop_requested()) {
        audio.remove();
        throw CancellationError();
    }

    status(QStringLiteral("Audio extracted — transcribing with Whisper ") + displayName + QStringLiteral("…"));
    const double duration = audio.durationSeconds();
    auto onProgress = [callbacks, duration](const QString& text, double position) {
        if (callbacks.onLiveText)
            callbacks.onLiveText(cleanText(text));
        if (callbacks.onTime)
            callbacks.onTime(position);
        if (duration > 0 && callbacks.onProgress)
            callbacks.onProgress(std::min(position / duration, 1.0));
    };
    QList<RecognitionResult> results;
    try {
        results = co_await manager.transcribe(audio.wavePath(), model, onProgress, stop);
    } catch (...) {
        audio.remove();
        if (!stop.stop_requested())
            throw;
        cancelled = true;
    }
    if (cancelled)
        throw CancellationError();
    QList<TranscriptSegment> converted = segments(results);
    // On a worker: with discards on, removing the file waits for the disk.
    QFuture<void> removing = QtConcurrent::run(&BackgroundWorkPool::shared(), [audio]() mutable { audio.remove(); });
    co_await removing;
    co_return converted;
}

} // namespace vellumark
