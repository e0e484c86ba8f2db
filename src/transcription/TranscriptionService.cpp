#include "TranscriptionService.h"

#include "transcription/AudioExtractor.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThread>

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
        promise->addResult(std::make_shared<AudioExtractionResult>(AudioExtractor::extract(mediaPath)));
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

} // namespace vellumark
