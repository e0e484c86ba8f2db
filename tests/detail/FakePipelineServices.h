#pragma once

#include "detail/PipelineServices.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace vellumark::test {

// A call of a fake service that the test ends: with a value, with an error,
// or by the call's stop token, which ends it with CancellationError.
template<typename T>
class Gate
{
public:
    Gate() { m_state->promise.start(); }

    bool isOpen() const { return m_state->started && !m_state->finished; }
    bool wasCalled() const { return m_state->started; }

    template<typename... V>
    void succeed(V&&... value)
    {
        if (m_state->finished)
            return;
        m_state->finished = true;
        if constexpr (sizeof...(V) > 0)
            m_state->promise.addResult(std::forward<V>(value)...);
        m_state->promise.finish();
    }
    void fail(std::exception_ptr error) { m_state->fail(error); }

    // The awaited side, used by the fake service.
    QCoro::Task<T> wait(std::stop_token stop);

private:
    struct State
    {
        QPromise<T> promise;
        bool started = false;
        bool finished = false;
        void fail(std::exception_ptr error)
        {
            if (finished)
                return;
            finished = true;
            promise.setException(error);
            promise.finish();
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The pipeline's services, each call held open until the test ends it.
// Calls are recorded by name in the order they were made.
class FakePipelineServices : public PipelineServices
{
public:
    QString selected = QStringLiteral("openai_whisper-base");
    QStringList modelsOnDisk{QStringLiteral("openai_whisper-base")};
    bool localConsolidationModels = true;

    QStringList calls;
    Gate<void> audio;
    Gate<QList<TranscriptSegment>> transcription;
    Gate<QList<CapturedScreenshot>> capture;
    Gate<void> save;
    Gate<QString> consolidation;
    Gate<void> exporting;
    LoadedScreenshots saved;
    bool failLoading = false;
    // Runs while the saved screenshots are read, before they are handed over.
    std::function<void()> whileLoading;
    // When set, the read of the saved screenshots lasts until the test ends it.
    std::optional<Gate<void>> heldLoading;
    bool saveAtOnce = false;
    // Frames by requested time; throwing fails the request.
    std::function<Frame(double seconds, QSize maximumSize)> frames;
    std::function<bool(const QImage&)> blurry = [](const QImage&) { return false; };
    QList<double> frameRequests;
    QList<FrameTolerance> frameTolerances;

    TranscriptionCallbacks transcriptionCallbacks;
    ProgressHandler captureProgress;
    ProgressHandler exportProgress;
    StatusHandler consolidationStatus;
    std::stop_token captureStop;
    ExportRequest lastExport;
    QList<CapturedScreenshot> lastSaved;
    CaptureOptions lastCaptureOptions;

    QString selectedModelID() const override { return selected; }
    QString modelDisplayName(const QString& modelID) const override;
    bool isModelOnDisk(const QString& modelID) override { return modelsOnDisk.contains(modelID); }
    QCoro::Task<QStringList> downloadedModelIDs() override;
    bool hasLocalConsolidationModels() const override { return localConsolidationModels; }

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
    bool isBlurry(const QImage& frame) override { return blurry(frame); }
    QCoro::Task<QString> ensurePlayableFile(QString mediaPath) override;
    // Held until the test gives the playable file's path.
    Gate<QString> playableCopy;
    QCoro::Task<PlayableCopy> copyForPlayer(QString mediaPath) override;
    // The copy of a file the player refused; none by default.
    std::function<PlayableCopy(const QString& mediaPath)> copiesForPlayer = [](const QString&) {
        return PlayableCopy{std::nullopt, QStringLiteral("no copy in this test")};
    };
};

} // namespace vellumark::test
