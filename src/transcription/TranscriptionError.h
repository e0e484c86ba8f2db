#pragma once

#include "platform/errors/ServiceError.h"
#include "platform/media/MediaError.h"

#include <QString>

namespace vellumark {

// An error value of the transcription: its domain ("TranscriptionService"
// for its own errors, the media layer's domain for errors that come from
// opening the media), its code, the localisation key of its description and
// a technical detail for the console log.
class TranscriptionError : public ServiceError
{
public:
    // The codes of the domain "TranscriptionService".
    enum class Code {
        noAudioTrack = 1,
        couldNotStartReading = 2,
        audioReadError = 3,
        audioWriteFailed = 4,
    };

    TranscriptionError();
    TranscriptionError(Code code, QString detail);
    // An error of the media layer, passed on unchanged.
    explicit TranscriptionError(const MediaError& mediaError);

    static QString serviceDomain();

    QString domain() const override { return m_domain; }
    int code() const override { return m_code; }
    QString localizedDescription() const override;
    QString descriptionKey() const { return m_descriptionKey; }
    QString detail() const { return m_detail; }

private:
    QString m_domain;
    int m_code = 0;
    QString m_descriptionKey;
    QString m_detail;
};

} // namespace vellumark
