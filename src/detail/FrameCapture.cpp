#include "detail/FrameCapture.h"

#include "detail/PipelineFailure.h"
#include "detail/PlayerTimeline.h"
#include "detail/SavedScreenshots.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"


#include <algorithm>

namespace vellumark {

FrameCapture::FrameCapture(PipelineServices& services)
    : m_services(services)
{
}

QCoro::Task<FrameCapture::Restored> FrameCapture::restoreSaved(QPointer<Lecture> lecture,
                                                               QPointer<LectureLiveStates> states)
{
    const QUuid lectureID = lecture->id();
    QCoro::Task<SavedScreenshots::Result> reading =
        SavedScreenshots::liveOrSaved(m_services, states, lectureID, SavedScreenshots::Need::all);
    const SavedScreenshots::Result saved = co_await std::move(reading);
    ProcessingState* state = states ? states->find(lectureID) : nullptr;
    if (saved.failure)
        co_return Restored{std::nullopt, *saved.failure};
    if (!lecture)
        co_return Restored{};
    // What was restored shows with its transcript.
    if (saved.becameLive && state && state->transcriptSegments().isEmpty()) {
        std::optional<QByteArray> transcript = lecture->transcriptData();
        if (!transcript)
            transcript = LectureFileCache::read(LectureFileCache::filePath(AppPaths::transcriptsDirectory(), lectureID, QStringLiteral(".json")));
        if (transcript) {
            if (const auto segments = TranscriptSegment::decodeList(*transcript))
                state->setTranscriptSegments(*segments);
        }
    }
    co_return Restored{saved.screenshots, std::nullopt};
}

QCoro::Task<std::optional<QString>> FrameCapture::captureFrame(QPointer<Lecture> lecture, LectureLiveStates& states,
                                                               double positionSeconds, MediaBackend::FrameAtPosition frameShown)
{
    if (!lecture || !lecture->localFilePath())
        co_return std::nullopt;
    const QUuid lectureID = lecture->id();
    const QString mediaPath = *lecture->localFilePath();
    QPointer<LectureLiveStates> owner = &states;
    // Under way until the frame is in or the capture ended without it: the
    // runs take the lecture's screenshots for a page once it is.
    struct UnderWay
    {
        QPointer<LectureLiveStates> states;
        QUuid lectureID;
        ~UnderWay()
        {
            if (states)
                states->endFrameCapture(lectureID);
        }
    };
    states.beginFrameCapture(lectureID);
    const UnderWay underWay{owner, lectureID};
    // Found again after each wait: the state moves when another lecture is shown.
    auto live = [&]() -> ProcessingState* { return owner ? owner->find(lectureID) : nullptr; };
    auto shownScreenshots = [&]() {
        const ProcessingState* state = live();
        return state ? state->screenshots() : QList<CapturedScreenshot>();
    };
    auto fail = [&](const QString& description) {
        if (ProcessingState* state = live())
            state->addMessage(QStringLiteral("Frame capture failed: ") + description);
        return description;
    };
    // The new list holds every saved screenshot: when the lecture shows none,
    // they are read (all of them, or the capture ends) before anything is written.
    std::optional<QList<CapturedScreenshot>> saved;
    if (shownScreenshots().isEmpty()) {
        QCoro::Task<Restored> reading = restoreSaved(lecture, owner);
        const Restored restored = co_await std::move(reading);
        if (restored.failure)
            co_return fail(*restored.failure);
        saved = restored.screenshots;
        if (!saved || !lecture)
            co_return std::nullopt;
    }

    PipelineServices::Frame frame;
    try {
        // The frame the paused player shows at the position: the one shown
        // at that time, or the first from that time on.
        const FrameTolerance tolerance{0, 0.1,
                                       frameShown == MediaBackend::FrameAtPosition::shownAtTheTime
                                           ? FrameTolerance::Choice::lastShown
                                           : FrameTolerance::Choice::firstFromTheTime};
        QCoro::Task<PipelineServices::Frame> request =
            m_services.frameNear(mediaPath, positionSeconds, tolerance, QSize(captureWidthPixels, captureHeightPixels));
        frame = co_await std::move(request);
    } catch (...) {
        co_return fail(PipelineFailure::from(std::current_exception()).localizedDescription);
    }
    if (!lecture)
        co_return std::nullopt;

    // The list the lecture has now: its live one, else the saved one.
    QList<CapturedScreenshot> shots = shownScreenshots();
    if (shots.isEmpty()) {
        if (!saved) {
            QCoro::Task<Restored> reading = restoreSaved(lecture, owner);
            const Restored restored = co_await std::move(reading);
            if (restored.failure)
                co_return fail(*restored.failure);
            saved = restored.screenshots;
            if (!saved || !lecture)
                co_return std::nullopt;
        }
        shots = shownScreenshots().isEmpty() ? *saved : shownScreenshots();
    }
    const CapturedScreenshot added{QUuid::createUuid(), frame.image, frame.image, frame.timeSeconds};
    auto withAdded = [&added](QList<CapturedScreenshot> list) {
        list.append(added);
        std::stable_sort(list.begin(), list.end(), [](const CapturedScreenshot& a, const CapturedScreenshot& b) {
            return a.timestamp < b.timestamp;
        });
        return list;
    };
    shots = withAdded(shots);
    // The files first: the frame is added to the record and the list only
    // once it is on disk. A failed write leaves the folder as it was. A list
    // that was edited while the files were written (a screenshot removed,
    // another frame added) is written again with the frame, so that nothing
    // the user did meanwhile is undone. A list started anew meanwhile (the
    // lecture shown again, its saved screenshots not read yet) is no edit:
    // the files just written are the lecture's screenshots then. No read of
    // the files is taken while they are written (SavedScreenshots).
    const ProcessingState* shown = live();
    std::optional<quint64> revisionAtWrite = shown ? std::optional<quint64>(shown->screenshotsRevision()) : std::nullopt;
    const std::optional<quint64> basisAtWrite = shown ? std::optional<quint64>(shown->screenshotsBasis()) : std::nullopt;
    auto startedAnew = [&](const ProcessingState& state) { return state.screenshotsBasis() != basisAtWrite; };
    for (;;) {
        std::optional<QList<CapturedScreenshot>> written;
        try {
            QCoro::Task<std::optional<QList<CapturedScreenshot>>> saving =
                SavedScreenshots::save(m_services, owner, lectureID, [&]() -> std::optional<QList<CapturedScreenshot>> {
                    if (!lecture || lecture->isDeleted())
                        return std::nullopt;
                    return shots;
                });
            written = co_await std::move(saving);
        } catch (...) {
            co_return fail(PipelineFailure::from(std::current_exception()).localizedDescription);
        }
        if (!lecture || !written)
            co_return std::nullopt;
        const ProcessingState* now = live();
        if (!now || !revisionAtWrite || startedAnew(*now) || now->screenshotsRevision() == *revisionAtWrite)
            break;
        revisionAtWrite = now->screenshotsRevision();
        shots = withAdded(now->screenshots());
    }
    QList<double> times;
    for (const CapturedScreenshot& shot : std::as_const(shots))
        times.append(shot.timestamp);
    const auto encoded = ScreenshotTimesCodec::encode(times);
    lecture->setScreenshotTimestamps(std::holds_alternative<QByteArray>(encoded)
                                         ? std::optional<QByteArray>(std::get<QByteArray>(encoded))
                                         : std::nullopt);
    if (ProcessingState* state = live()) {
        // A list a run started anew meanwhile is the run's to fill.
        if (!startedAnew(*state) || state->screenshots().isEmpty())
            state->setScreenshots(shots);
        state->setIsModifiedSinceExport(true);
        state->addMessage(QStringLiteral("Frame captured at ") + PlayerTimeline::formatPlayerTime(frame.timeSeconds)
                          + QStringLiteral(" — added to transcript."));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<double>> FrameCapture::findClearFrame(QString mediaPath, double positionSeconds,
                                                                int direction, double durationSeconds)
{
    const QList<double> candidates = PlayerTimeline::seekToClearCandidates(positionSeconds, direction, durationSeconds);
    for (double candidate : candidates) {
        PipelineServices::Frame frame;
        try {
            QCoro::Task<PipelineServices::Frame> request = m_services.frameNear(
                mediaPath, std::clamp(candidate, 0.0, durationSeconds), FrameTolerance{0.1, 0.1},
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
