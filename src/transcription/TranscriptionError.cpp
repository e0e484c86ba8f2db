/*
 * Builds transcription error values in one of two domains. Its own codes map to fixed English
 * description keys, while media errors keep the media layer's domain, code, key and detail. Every
 * constructor sets the English text from the key, and localizedDescription translates that same
 * key when asked.
 */
#include "TranscriptionError.h"

#include "library/LocalizationManager.h"

namespace vellumark {

namespace {
// The returned strings serve both as localisation keys and as English text. A code outside the
// enumeration falls back to the read-error key.
QString descriptionKeyFor(TranscriptionError::Code code)
{
    switch (code) {
    case TranscriptionError::Code::noAudioTrack:
        return QStringLiteral("The file has no audio track.");
    case TranscriptionError::Code::couldNotStartReading:
        return QStringLiteral("Could not start reading audio from file.");
    case TranscriptionError::Code::audioReadError:
        return QStringLiteral("Audio read error.");
    case TranscriptionError::Code::audioWriteFailed:
        return QStringLiteral("Audio write failed.");
    }
    return QStringLiteral("Audio read error.");
}
} // namespace

// A default error is an audio read error with no detail. This default is what
// AudioExtractionResult's error member holds when it contains audio.
TranscriptionError::TranscriptionError()
    : TranscriptionError(Code::audioReadError, QString())
{
}

TranscriptionError::TranscriptionError(Code code, QString detail)
    : m_domain(serviceDomain())
    , m_code(static_cast<int>(code))
    , m_descriptionKey(descriptionKeyFor(code))
    , m_detail(std::move(detail))
{
    // The English texts of these keys are the keys themselves.
    setEnglishText(m_descriptionKey);
}

TranscriptionError::TranscriptionError(const MediaError& mediaError)
    : m_domain(MediaError::domain())
    , m_code(mediaError.code())
    , m_descriptionKey(mediaError.descriptionKey())
    , m_detail(mediaError.detail())
{
    setEnglishText(m_descriptionKey);
}

QString TranscriptionError::localizedDescription() const
{
    return localized(m_descriptionKey);
}

QString TranscriptionError::serviceDomain()
{
    return QStringLiteral("TranscriptionService");
}

} // namespace vellumark
