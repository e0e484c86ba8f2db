/*
 * Fake pipeline services that record every call by name in `calls`, keep the callbacks, stop token
 * or arguments the test later inspects, and then await a Gate that the test ends with succeed or
 * fail. Gate::wait shares the gate's State with the awaiting coroutine and a stop callback, marks
 * the gate started, and turns a stop request into CancellationError. Services without a gate of
 * their own answer from fields the test sets: frameNear from `frames`, copyForPlayer from
 * `copiesForPlayer`, and loadScreenshots from `saved`, unless `failLoading` or `heldLoading` is
 * set.
 */
#include "FakePipelineServices.h"

#include "platform/errors/ServiceError.h"

#include <qcoro/qcorofuture.h>

namespace vellumark::test {

template<typename T>
QCoro::Task<T> Gate<T>::wait(std::stop_token stop)
{
    // Holding the shared State here keeps the promise alive for the coroutine and the stop
    // callback even if the Gate object is reassigned or destroyed before the call ends.
    std::shared_ptr<State> state = m_state;
    state->started = true;
    // A token already stopped runs the callback at once; after succeed or fail, State::fail
    // returns early, so a late stop changes nothing.
    std::stop_callback onStop(stop, [state] { state->fail(std::make_exception_ptr(CancellationError())); });
    QFuture<T> future = state->promise.future();
    if constexpr (std::is_void_v<T>) {
        co_await future;
        future.waitForFinished(); // rethrows a stored error
    } else {
        co_return co_await future;
    }
}

// The template body lives in this file, so only these four result types can be awaited through a
// Gate from other files.
template class Gate<void>;
template class Gate<QList<TranscriptSegment>>;
template class Gate<QList<CapturedScreenshot>>;
template class Gate<QString>;

QString FakePipelineServices::modelDisplayName(const QString& modelID) const
{
    // Only "openai_whisper-base" has a display name, "Base"; any other ID is shown as it stands.
    return modelID == QLatin1String("openai_whisper-base") ? QStringLiteral("Base") : modelID;
}

QCoro::Task<QStringList> FakePipelineServices::downloadedModelIDs()
{
    // A copy: g++ 12 moves from a member named in co_return.
    QStringList ids = modelsOnDisk;
    co_return ids;
}

QCoro::Task<void> FakePipelineServices::extractAudio(QString, QString, std::stop_token stop)
{
    calls.append(QStringLiteral("extractAudio"));
    // Not a coroutine: the call is recorded the moment it is made, and the gate's task is returned
    // as it is.
    return audio.wait(stop);
}

QCoro::Task<QList<TranscriptSegment>> FakePipelineServices::transcribe(QString, QString modelID,
                                                                       TranscriptionCallbacks callbacks,
                                                                       std::stop_token stop)
{
    calls.append(QStringLiteral("transcribe ") + modelID);
    // Kept so the test can report transcription progress through the pipeline's own callbacks
    // while the gate is still open.
    transcriptionCallbacks = std::move(callbacks);
    return transcription.wait(stop);
}

QCoro::Task<QList<CapturedScreenshot>> FakePipelineServices::captureScreenshots(QString, CaptureOptions options,
                                                                                ProgressHandler onProgress,
                                                                                std::stop_token stop)
{
    calls.append(QStringLiteral("captureScreenshots"));
    captureProgress = std::move(onProgress);
    captureStop = stop;
    lastCaptureOptions = options;
    return capture.wait(stop);
}

QCoro::Task<void> FakePipelineServices::saveScreenshots(QList<CapturedScreenshot> screenshots, QUuid)
{
    calls.append(QStringLiteral("saveScreenshots"));
    lastSaved = screenshots;
    // Finishing the gate first lets the wait below complete without the test stepping in; a gate
    // the test already failed stays failed, because succeed ignores a finished gate.
    if (saveAtOnce)
        save.succeed();
    // An empty stop token: a save cannot be cancelled, it ends only through its gate.
    return save.wait({});
}

QCoro::Task<PipelineServices::LoadedScreenshots> FakePipelineServices::loadScreenshots(QUuid)
{
    calls.append(QStringLiteral("loadScreenshots"));
    // Thrown inside the coroutine, so the error is stored in the task and raised where the caller
    // awaits it, after the call has been recorded.
    if (failLoading)
        throw std::runtime_error("The screenshot folder cannot be read.");
    if (heldLoading) {
        // A copy of the gate shares its State, so the test ending `heldLoading` ends this wait.
        Gate<void> held = *heldLoading;
        QCoro::Task<void> waiting = held.wait({});
        co_await std::move(waiting);
    }
    // Runs before `saved` is copied, so changes it makes to `saved` are part of what is handed
    // over.
    if (whileLoading)
        whileLoading();
    // A copy: g++ 12 moves from a member named in co_return.
    LoadedScreenshots loaded = saved;
    co_return loaded;
}

QCoro::Task<QString> FakePipelineServices::consolidate(QList<TranscriptSegment>, QString, StatusHandler onStatus,
                                                       std::stop_token stop)
{
    calls.append(QStringLiteral("consolidate"));
    consolidationStatus = std::move(onStatus);
    return consolidation.wait(stop);
}

QCoro::Task<void> FakePipelineServices::exportLecture(ExportRequest request, ProgressHandler onProgress,
                                                      std::stop_token stop)
{
    calls.append(QStringLiteral("exportLecture"));
    lastExport = std::move(request);
    exportProgress = std::move(onProgress);
    return exporting.wait(stop);
}

QCoro::Task<PipelineServices::Frame> FakePipelineServices::frameNear(QString, double seconds, FrameTolerance tolerance,
                                                                     QSize maximumSize)
{
    calls.append(QStringLiteral("frameNear"));
    frameRequests.append(seconds);
    frameTolerances.append(tolerance);
    // If `frames` throws, the exception fails this task, which is how a test makes a frame request
    // fail.
    co_return frames(seconds, maximumSize);
}

QCoro::Task<QString> FakePipelineServices::ensurePlayableFile(QString mediaPath)
{
    calls.append(QStringLiteral("ensurePlayableFile"));
    QCoro::Task<QString> copying = playableCopy.wait({});
    QString playable = co_await std::move(copying);
    co_return playable;
}

QCoro::Task<PipelineServices::PlayableCopy> FakePipelineServices::copyForPlayer(QString mediaPath)
{
    calls.append(QStringLiteral("copyForPlayer"));
    // By default this yields no copy, only the reason text set in the header.
    co_return copiesForPlayer(mediaPath);
}

} // namespace vellumark::test
