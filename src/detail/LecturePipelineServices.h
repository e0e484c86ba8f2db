/*
 * Declares the PipelineServices implementation that the application builds from its speech model
 * manager, screenshot capture service and consolidation service. Each override forwards to one of
 * these or to a static helper such as the export manager or the frame reader. Callers see only the
 * PipelineServices interface, so the pipeline can run against other implementations of it.
 */
#pragma once

#include "detail/PipelineServices.h"

namespace vellumark {

class ConsolidationService;
class ScreenshotCaptureService;
class WhisperModelManager;

// The pipeline's services as the application provides them: the speech
// model manager and the transcription, the screenshot capture and its
// files, consolidation, the frame reader and the HTML export.
class LecturePipelineServices : public PipelineServices
{
public:
    // Keeps the three references without owning them, so they must stay alive for as long as this
    // object does.
    LecturePipelineServices(WhisperModelManager& models, ScreenshotCaptureService& capture,
                            ConsolidationService& consolidation);

    QString selectedModelID() const override;
    QString modelDisplayName(const QString& modelID) const override;
    bool isModelOnDisk(const QString& modelID) override;
    // Resolves on the calling thread once a background check of every catalogue id has finished.
    QCoro::Task<QStringList> downloadedModelIDs() override;
    bool hasLocalConsolidationModels() const override;

    QCoro::Task<void> extractAudio(QString mediaPath, QString destinationPath, std::stop_token stop) override;
    QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, QString modelID,
                                                     TranscriptionCallbacks callbacks, std::stop_token stop) override;
    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString mediaPath, CaptureOptions options,
                                                              ProgressHandler onProgress,
                                                              std::stop_token stop) override;
    QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot> screenshots, QUuid lectureID) override;
    QCoro::Task<LoadedScreenshots> loadScreenshots(QUuid lectureID) override;
    QCoro::Task<QString> consolidate(QList<TranscriptSegment> segments, QString title, StatusHandler onStatus,
                                     std::stop_token stop) override;
    QCoro::Task<void> exportLecture(ExportRequest request, ProgressHandler onProgress, std::stop_token stop) override;
    QCoro::Task<Frame> frameNear(QString mediaPath, double seconds, FrameTolerance tolerance, QSize maximumSize) override;
    bool isBlurry(const QImage& frame) override;
    QCoro::Task<QString> ensurePlayableFile(QString mediaPath) override;
    QCoro::Task<PlayableCopy> copyForPlayer(QString mediaPath) override;

private:
    // References, so this class cannot be copy-assigned.
    WhisperModelManager& m_models;
    ScreenshotCaptureService& m_capture;
    ConsolidationService& m_consolidation;
};

} // namespace vellumark
