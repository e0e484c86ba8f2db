#pragma once

#include "DecodingOptions.h"
#include "RecognitionProgress.h"
#include "RecognitionResult.h"

#include "platform/modelhub/DownloadProgress.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace vellumark {

namespace whisper {
class Model;
}

enum class ModelDownloadPolicy {
    Allowed,    // a model missing from disk is fetched from the hub
    Forbidden,
};

// The on-device Whisper recognizer for one catalogue model. The loaded model
// is read-only and shared, so one recognizer serves any number of
// transcriptions, also at the same time. Model loading and recognition run on
// worker threads; the coroutines resume on the calling thread.
class SpeechRecognizer
{
public:
    // Finds the model's file on disk (WhisperModelLocator), downloads it from
    // the default hub into the default store when allowed and missing, and
    // loads it. Throws RecognizerError, or ModelHubError when a download fails.
    static QCoro::Task<std::shared_ptr<SpeechRecognizer>> create(QString modelId,
                                                                ModelDownloadPolicy policy = ModelDownloadPolicy::Allowed,
                                                                std::stop_token stop = {});

    // Downloads a catalogue model from the default hub into the hub cache
    // layout; returns the folder holding it (snapshots/<sha>/<model id>).
    // Throws RecognizerError (unknown model) or ModelHubError.
    static QCoro::Task<QString> downloadModel(QString modelId, DownloadProgressHandler progress = {},
                                              std::stop_token stop = {});

    // Recognises a 16 kHz mono 16-bit WAVE file, reading it five minutes at a
    // time so that memory does not grow with its length; a file without
    // samples gives no results. The progress handler runs on the worker
    // thread; a stop request or a handler answering false ends the
    // recognition within one decoding step with RecognizerError (Cancelled),
    // and no worker goes on once the call has ended.
    QCoro::Task<QList<RecognitionResult>> transcribe(QString wavePath, DecodingOptions options = {},
                                                     RecognitionProgressHandler progress = {},
                                                     std::stop_token stop = {}) const;

    const QString& modelId() const { return m_modelId; }
    const QString& modelPath() const { return m_modelPath; }

    SpeechRecognizer(QString modelId, QString modelPath, std::shared_ptr<const whisper::Model> model);

private:
    QString m_modelId;
    QString m_modelPath;
    std::shared_ptr<const whisper::Model> m_model;
};

} // namespace vellumark
