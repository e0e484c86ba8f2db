/*
 * Adapts the application's speech model manager, screenshot capture service and consolidation
 * service to the PipelineServices calls the pipeline makes. Most methods hand the work to one
 * service and co_await its task, so its result or thrown error reaches the caller unchanged. Work
 * that reads or writes files, such as looking for model files, saving and loading screenshots and
 * reading a frame, runs on the shared background pool through QtConcurrent and is awaited on the
 * calling thread. The three services are held by reference and not owned, so they must outlive
 * this object and every task it has started.
 */
#include "detail/LecturePipelineServices.h"

#include "consolidation/ConsolidationService.h"
#include "export/ExportError.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "platform/errors/ServiceError.h"
#include "platform/media/VideoFrameReader.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/TranscriptionService.h"
#include "transcription/WhisperModelManager.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vellumark {

LecturePipelineServices::LecturePipelineServices(WhisperModelManager& models, ScreenshotCaptureService& capture,
                                                 ConsolidationService& consolidation)
    : m_models(models)
    , m_capture(capture)
    , m_consolidation(consolidation)
{
}

QString LecturePipelineServices::selectedModelID() const
{
    // The manager's current choice is passed on without checking whether that model is on disk.
    return m_models.selectedModelID();
}

QString LecturePipelineServices::modelDisplayName(const QString& modelID) const
{
    // A linear search of the manager's catalogue by id.
    for (const WhisperModelManager::Model& model : m_models.models()) {
        if (model.id == modelID)
            return model.displayName;
    }
    // An id missing from the catalogue names itself, so an unknown id "x" is shown as "x".
    return modelID;
}

bool LecturePipelineServices::isModelOnDisk(const QString& modelID)
{
    return WhisperModelManager::isModelOnDisk(modelID);
}

QCoro::Task<QStringList> LecturePipelineServices::downloadedModelIDs()
{
    // The ids are copied on the calling thread so that the worker reads only its own list and
    // never touches the manager.
    QStringList catalogue;
    for (const WhisperModelManager::Model& model : m_models.models())
        catalogue.append(model.id);
    // Each id is checked on disk in catalogue order, so the result keeps that order and leaves out
    // the models that are missing.
    QFuture<QStringList> looking = QtConcurrent::run(&BackgroundWorkPool::shared(), [catalogue] {
        QStringList found;
        for (const QString& id : catalogue) {
            if (WhisperModelManager::isModelOnDisk(id))
                found.append(id);
        }
        return found;
    });
    QStringList found = co_await looking;
    co_return found;
}

bool LecturePipelineServices::hasLocalConsolidationModels() const
{
    // True as soon as the consolidation service lists at least one Ollama model.
    return !m_consolidation.availableOllamaModels().isEmpty();
}

QCoro::Task<void> LecturePipelineServices::extractAudio(QString mediaPath, QString destinationPath, std::stop_token stop)
{
    // The empty braces pass no export options, and the stop token lets the caller end the
    // extraction early.
    QCoro::Task<void> exporting = ExportManager::exportAudio(mediaPath, destinationPath, {}, stop);
    co_await std::move(exporting);
}

QCoro::Task<QList<TranscriptSegment>> LecturePipelineServices::transcribe(QString mediaPath, QString modelID,
                                                                          TranscriptionCallbacks callbacks,
                                                                          std::stop_token stop)
{
    // Aggregate initialisation matches the callbacks by position, so the four handlers must stay
    // in the same order in both structs.
    TranscriptionService::Callbacks serviceCallbacks{callbacks.onStatus, callbacks.onLiveText, callbacks.onTime,
                                                     callbacks.onProgress};
    // A new service object is made for each call, and the model manager is passed to it with the
    // request.
    const TranscriptionService service;
    QCoro::Task<QList<TranscriptSegment>> transcription =
        service.transcribe(mediaPath, modelID, serviceCallbacks, m_models, stop);
    QList<TranscriptSegment> segments = co_await std::move(transcription);
    co_return segments;
}

QCoro::Task<QList<CapturedScreenshot>> LecturePipelineServices::captureScreenshots(QString mediaPath,
                                                                                   CaptureOptions options,
                                                                                   ProgressHandler onProgress,
                                                                                   std::stop_token stop)
{
    // The pixel threshold is narrowed to eight bits here, so it is expected to lie between 0 and
    // 255.
    QCoro::Task<QList<CapturedScreenshot>> capture = m_capture.captureScreenshots(
        mediaPath, uint8_t(options.pixelThreshold), onProgress, options.maxIntervalSeconds, options.sensitivity, stop);
    QList<CapturedScreenshot> screenshots = co_await std::move(capture);
    co_return screenshots;
}

QCoro::Task<void> LecturePipelineServices::saveScreenshots(QList<CapturedScreenshot> screenshots, QUuid lectureID)
{
    // Encoding and writing the pictures runs on a worker.
    ScreenshotCaptureService* capture = &m_capture;
    // The lambda copies the list and the id and captures only a pointer to the service, so this
    // object must outlive the save.
    QFuture<void> saving = QtConcurrent::run(&BackgroundWorkPool::shared(), [capture, screenshots, lectureID] {
        capture->saveScreenshots(screenshots, lectureID);
    });
    co_await saving;
    saving.waitForFinished(); // passes a thrown ScreenshotCaptureError on
}

QCoro::Task<PipelineServices::LoadedScreenshots> LecturePipelineServices::loadScreenshots(QUuid lectureID)
{
    ScreenshotCaptureService* capture = &m_capture;
    // Both the pictures and the file count are read in one worker call, one after the other.
    QFuture<LoadedScreenshots> loading = QtConcurrent::run(&BackgroundWorkPool::shared(), [capture, lectureID] {
        LoadedScreenshots loaded;
        loaded.screenshots = capture->loadScreenshots(lectureID);
        loaded.fileCount = ScreenshotCaptureService::savedFileCount(lectureID);
        return loaded;
    });
    (void)co_await loading; // passes a thrown ScreenshotCaptureError on
    // Taken out of the future: the copy it keeps would otherwise be the
    // pictures' last, freed on this thread when the future goes.
    LoadedScreenshots loaded = loading.takeResult();
    co_return loaded;
}

QCoro::Task<QString> LecturePipelineServices::consolidate(QList<TranscriptSegment> segments, QString title,
                                                          StatusHandler onStatus, std::stop_token stop)
{
    // Notes, status updates, cancellation and errors all come straight from the consolidation
    // service.
    QCoro::Task<QString> consolidation = m_consolidation.consolidate(segments, title, onStatus, stop);
    QString notes = co_await std::move(consolidation);
    co_return notes;
}

QCoro::Task<void> LecturePipelineServices::exportLecture(ExportRequest request, ProgressHandler onProgress,
                                                         std::stop_token stop)
{
    // A request without a lecture ends as a cancellation and not as an error.
    if (!request.lecture)
        throw CancellationError();
    // This runs before the export task is made, so if it throws, no export is started.
    ExportManager::refuseExportFolderBehindLink(*request.lecture, request.folderName);
    // The folder path that the export task yields is not used.
    QCoro::Task<QString> exporting =
        ExportManager::exportLecture(*request.lecture, request.segments, request.screenshots, request.notes,
                                     request.audioPath, request.folderName, onProgress, stop, request.existingMedia);
    co_await std::move(exporting);
}

QCoro::Task<PipelineServices::Frame> LecturePipelineServices::frameNear(QString mediaPath, double seconds, FrameTolerance tolerance,
                                                                        QSize maximumSize)
{
    // A frame or a failure is carried back from the worker as a value, and the failure is turned
    // into an exception only after the result is back on the awaiting thread.
    struct Outcome
    {
        std::optional<Frame> frame;
        MediaError failure;
    };
    // Everything is captured by copy, and a reader is opened for this one call and closed when the
    // worker returns.
    QFuture<Outcome> reading = QtConcurrent::run(&BackgroundWorkPool::shared(), [=] {
        Outcome outcome;
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(mediaPath);
        if (!reader) {
            outcome.failure = reader.error();
            return outcome;
        }
        auto frame = reader.value().frameNear(seconds, tolerance, maximumSize);
        if (!frame) {
            outcome.failure = frame.error();
            return outcome;
        }
        outcome.frame = Frame{frame.value().image, frame.value().timeSeconds};
        return outcome;
    });
    const Outcome outcome = co_await reading;
    // Any failure, whether in opening the file or in finding a frame, is thrown as a
    // ScreenshotCaptureError made from the media error.
    if (!outcome.frame)
        throw ScreenshotCaptureError::fromMedia(outcome.failure);
    co_return *outcome.frame;
}

QCoro::Task<QString> LecturePipelineServices::ensurePlayableFile(QString mediaPath)
{
    QCoro::Task<QString> copying = m_capture.ensurePlayableFile(mediaPath);
    QString playable = co_await std::move(copying);
    co_return playable;
}

QCoro::Task<PipelineServices::PlayableCopy> LecturePipelineServices::copyForPlayer(QString mediaPath)
{
    QCoro::Task<ScreenshotCaptureService::PlayerCopyOutcome> copying = m_capture.copyForPlayer(mediaPath);
    const ScreenshotCaptureService::PlayerCopyOutcome outcome = co_await std::move(copying);
    using Failure = ScreenshotCaptureService::PlayerCopyOutcome::Failure;
    // converterMissing maps to converterMissing and notSaved to copyNotSaved. Every other kind
    // maps to damagedOrNotConvertible, and the reason is filled in whatever the outcome.
    const PlayerRefusalReason reason = outcome.failureKind == Failure::converterMissing ? PlayerRefusalReason::converterMissing
        : outcome.failureKind == Failure::notSaved                                     ? PlayerRefusalReason::copyNotSaved
                                                                                       : PlayerRefusalReason::damagedOrNotConvertible;
    co_return PlayableCopy{outcome.copyPath, outcome.failure, reason};
}

bool LecturePipelineServices::isBlurry(const QImage& frame)
{
    // Hands the image to the capture service's static check with its second argument set to false.
    return ScreenshotCaptureService::isBlurry(frame, false);
}

} // namespace vellumark
