#include "detail/FrameCapture.h"

#include "detail/PipelineFailure.h"
#include "detail/PlayerTimeline.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace vellumark {

FrameCapture::FrameCapture(PipelineServices& services)
    : m_services(services)
{
}

QCoro::Task<void> FrameCapture::captureFrame(QPointer<Lecture> lecture, QPointer<ProcessingState> state,
                                             double positionSeconds, std::function<bool()> stillShown)
{
    if (!lecture || !state || !lecture->localFilePath())
        co_return;
    const QUuid lectureID = lecture->id();
    const QString mediaPath = *lecture->localFilePath();
    auto shown = [&] { return lecture && state && (!stillShown || stillShown()); };
    auto fail = [&](const QString& description) {
        if (shown())
            state->addMessage(QStringLiteral("Frame capture failed: ") + description);
    };

    if (state->screenshots().isEmpty()) {
        PipelineServices::LoadedScreenshots saved;
        try {
            QCoro::Task<PipelineServices::LoadedScreenshots> loading = m_services.loadScreenshots(lectureID);
            saved = co_await std::move(loading);
        } catch (...) {
            fail(PipelineFailure::from(std::current_exception()).localizedDescription);
            co_return;
        }
        if (saved.screenshots.size() < saved.fileCount) {
            fail(QStringLiteral("%1 of the %2 saved screenshots could not be read.")
                     .arg(saved.fileCount - saved.screenshots.size())
                     .arg(saved.fileCount));
            co_return;
        }
        if (!shown())
            co_return;
        state->setScreenshots(saved.screenshots);
        std::optional<QByteArray> transcript = lecture->transcriptData();
        if (!transcript) {
            QFile file(QDir(AppPaths::transcriptsDirectory())
                           .filePath(LectureFileCache::fileName(lectureID, QStringLiteral(".json"))));
            if (file.open(QIODevice::ReadOnly))
                transcript = file.readAll();
        }
        if (transcript) {
            if (const auto segments = TranscriptSegment::decodeList(*transcript))
                state->setTranscriptSegments(*segments);
        }
    }

    PipelineServices::Frame frame;
    try {
        QCoro::Task<PipelineServices::Frame> request = m_services.frameNear(
            mediaPath, positionSeconds, 0, 0.1, QSize(captureWidthPixels, captureHeightPixels));
        frame = co_await std::move(request);
    } catch (...) {
        fail(PipelineFailure::from(std::current_exception()).localizedDescription);
        co_return;
    }
    if (!shown())
        co_return;

    const CapturedScreenshot added{QUuid::createUuid(), frame.image, frame.image, frame.timeSeconds};
    QList<CapturedScreenshot> shots = state->screenshots();
    shots.append(added);
    std::stable_sort(shots.begin(), shots.end(), [](const CapturedScreenshot& a, const CapturedScreenshot& b) {
        return a.timestamp < b.timestamp;
    });
    state->setScreenshots(shots);
    QList<double> times;
    for (const CapturedScreenshot& shot : std::as_const(shots))
        times.append(shot.timestamp);
    const auto encoded = ScreenshotTimesCodec::encode(times);
    lecture->setScreenshotTimestamps(std::holds_alternative<QByteArray>(encoded)
                                         ? std::optional<QByteArray>(std::get<QByteArray>(encoded))
                                         : std::nullopt);
    try {
        QCoro::Task<void> saving = m_services.saveScreenshots(shots, lectureID);
        co_await std::move(saving);
    } catch (...) {
    }
    if (!state)
        co_return;
    state->setIsModifiedSinceExport(true);
    state->addMessage(QStringLiteral("Frame captured at ") + PlayerTimeline::formatPlayerTime(frame.timeSeconds)
                      + QStringLiteral(" — added to transcript."));
}

QCoro::Task<std::optional<double>> FrameCapture::findClearFrame(QString mediaPath, double positionSeconds,
                                                                int direction, double durationSeconds)
{
    const QList<double> candidates = PlayerTimeline::seekToClearCandidates(positionSeconds, direction, durationSeconds);
    for (double candidate : candidates) {
        PipelineServices::Frame frame;
        try {
            QCoro::Task<PipelineServices::Frame> request = m_services.frameNear(
                mediaPath, std::clamp(candidate, 0.0, durationSeconds), 0.1, 0.1,
                QSize(probeWidthPixels, probeHeightPixels));
            frame = co_await std::move(request);
        } catch (...) {
            continue;
        }
        if (!m_services.isBlurry(frame.image))
            co_return frame.timeSeconds;
    }
    co_return std::nullopt;
}

} // namespace vellumark
