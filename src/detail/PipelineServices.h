#pragma once

#include "detail/PlayerRefusal.h"
#include "export/ExportManager.h"
#include "library/TranscriptSegment.h"
#include "platform/media/DecodedVideoFrame.h"
#include "screenshots/CapturedScreenshot.h"

#include <QList>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace vellumark {

class Lecture;

// What the pipeline needs of the other subsystems. The controller drives a
// run only through this interface, so a run can be played against fakes.
//
// Every call is made and every callback runs on the GUI thread; heavy work is
// the implementation's to move to workers. A call that sees its stop token
// triggered ends with CancellationError; every other failure is thrown as a
// ServiceError.
class PipelineServices
{
public:
    virtual ~PipelineServices() = default;

    using StatusHandler = std::function<void(const QString& line)>;
    using ProgressHandler = std::function<void(const QString& statusText, double fraction)>;

    struct TranscriptionCallbacks
    {
        StatusHandler onStatus;
        std::function<void(const QString& liveText)> onLiveText;
        std::function<void(double positionSeconds)> onTime;
        std::function<void(double fraction)> onProgress;
    };

    struct CaptureOptions
    {
        int pixelThreshold = 20;
        double maxIntervalSeconds = 30.0;
        double sensitivity = 0.2;
    };

    struct ExportRequest
    {
        QPointer<Lecture> lecture;
        QList<TranscriptSegment> segments;
        QList<CapturedScreenshot> screenshots;
        std::optional<QString> notes;
        std::optional<QString> audioPath;
        std::optional<QString> folderName;
        // The lecture's first export writes its audio and images afresh,
        // also over files already in the folder; later ones keep them.
        ExportManager::ExistingMedia existingMedia = ExportManager::ExistingMedia::keep;
    };

    // The speech models.
    virtual QString selectedModelID() const = 0;
    // The catalogue's display name, or the id itself when it lists none.
    virtual QString modelDisplayName(const QString& modelID) const = 0;
    virtual bool isModelOnDisk(const QString& modelID) = 0;
    // The catalogue's models that are on disk, in catalogue order. The
    // folders are looked at on a worker; a folder found by discovery is
    // recorded as isModelOnDisk() does.
    virtual QCoro::Task<QStringList> downloadedModelIDs() = 0;

    // Whether the local consolidation service lists any model.
    virtual bool hasLocalConsolidationModels() const = 0;

    // Writes the media's sound as an M4A file at the destination.
    virtual QCoro::Task<void> extractAudio(QString mediaPath, QString destinationPath, std::stop_token stop) = 0;
    virtual QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, QString modelID,
                                                             TranscriptionCallbacks callbacks,
                                                             std::stop_token stop) = 0;
    virtual QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString mediaPath, CaptureOptions options,
                                                                      ProgressHandler onProgress,
                                                                      std::stop_token stop) = 0;
    // Replaces the lecture's screenshot files with the list.
    virtual QCoro::Task<void> saveScreenshots(QList<CapturedScreenshot> screenshots, QUuid lectureID) = 0;
    // The lecture's saved screenshots, together with how many files its
    // folder holds (a file that cannot be read is left out of the list).
    struct LoadedScreenshots
    {
        QList<CapturedScreenshot> screenshots;
        int fileCount = 0;
    };
    virtual QCoro::Task<LoadedScreenshots> loadScreenshots(QUuid lectureID) = 0;
    // The notes text.
    virtual QCoro::Task<QString> consolidate(QList<TranscriptSegment> segments, QString title,
                                             StatusHandler onStatus, std::stop_token stop) = 0;
    // Writes the lecture's export folder.
    virtual QCoro::Task<void> exportLecture(ExportRequest request, ProgressHandler onProgress,
                                            std::stop_token stop) = 0;

    // One picture of the media file near a time (which frame the tolerance
    // says), upright and scaled down to fit the maximum size, with the time
    // of the frame that was decoded.
    struct Frame
    {
        QImage image;
        double timeSeconds = 0;
    };
    virtual QCoro::Task<Frame> frameNear(QString mediaPath, double seconds, FrameTolerance tolerance, QSize maximumSize) = 0;
    // The whole-frame blur test of the screenshot capture.
    virtual bool isBlurry(const QImage& frame) = 0;
    // A file the player can play: the media itself, or a copy in H.264
    // beside it when its codec is not played directly. Never throws.
    virtual QCoro::Task<QString> ensurePlayableFile(QString mediaPath) = 0;
    // The player's H.264 copy of a file the player could not play, whatever
    // its codec; the original is kept. Its path, or why it could not be made.
    struct PlayableCopy
    {
        std::optional<QString> path;
        // Why none was made: for the log, and for the reader.
        QString failure;
        PlayerRefusalReason reason = PlayerRefusalReason::damagedOrNotConvertible;
    };
    virtual QCoro::Task<PlayableCopy> copyForPlayer(QString mediaPath) = 0;
};

} // namespace vellumark
