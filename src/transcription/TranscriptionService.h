#pragma once

#include "library/TranscriptSegment.h"
#include "platform/recognizer/RecognitionResult.h"
#include "transcription/AudioExtractionResult.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace vellumark {

class WhisperModelManager;

// Turns a lecture's media file into transcript segments. Holds no state
// between calls: any instance serves every call.
class TranscriptionService
{
public:
    // Label of the worker thread that pumps the samples of one extraction.
    static QString audioExtractionThreadName();

    // Writes the sound of the media file as a 16 kHz mono 16-bit WAVE file
    // on a worker thread of its own and reports the media's duration. Once
    // started, the extraction runs to its end even when the awaiting
    // coroutine goes away; its file is then removed as soon as it is done.
    QCoro::Task<AudioExtractionResult> extractAudio(QString mediaPath) const;

    struct Callbacks
    {
        std::function<void(const QString& statusLine)> onStatus;
        std::function<void(const QString& liveText)> onLiveText;
        std::function<void(double positionSeconds)> onTime;
        std::function<void(double fraction)> onProgress;
    };

    // Extracts the sound while the model loads, recognises it and returns
    // the cleaned segments with their words, each with a new identifier.
    // Without a model id the manager's selected model is used. Every error
    // is a ServiceError: the extraction's TranscriptionError, the manager's
    // WhisperModelError, the recognizer's RecognizerError or the hub's
    // ModelHubError. The WAVE file never outlives the call. The callbacks
    // run on the GUI thread.
    //
    // Triggering `stop` ends the call with CancellationError: at once while
    // the model loads or downloads, within one decoding step during the
    // recognition, and as soon as the extraction returns when it is under
    // way (an extraction that has started runs to its end). Its WAVE file is
    // removed and no worker of the call goes on afterwards.
    QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, std::optional<QString> modelID,
                                                     Callbacks callbacks, std::stop_token stop = {}) const;
    QCoro::Task<QList<TranscriptSegment>> transcribe(QString mediaPath, std::optional<QString> modelID,
                                                     Callbacks callbacks, WhisperModelManager& manager,
                                                     std::stop_token stop = {}) const;

    // Removes the recognizer's special tokens ("<|0.00|>", "<|en|>") and the
    // spaces and tabs around the text; line breaks stay.
    static QString cleanText(const QString& text);
    // Turns the recognizer's results into transcript segments: empty texts
    // are dropped, times that are not finite numbers are clamped.
    static QList<TranscriptSegment> segments(const QList<RecognitionResult>& results);
};

} // namespace vellumark
