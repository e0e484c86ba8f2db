#include "TranscriptionError.h"

namespace vellumark {

namespace {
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

TranscriptionError::TranscriptionError(Code code, QString detail)
    : m_domain(serviceDomain())
    , m_code(static_cast<int>(code))
    , m_descriptionKey(descriptionKeyFor(code))
    , m_detail(std::move(detail))
{
}

TranscriptionError::TranscriptionError(const MediaError& mediaError)
    : m_domain(MediaError::domain())
    , m_code(mediaError.code())
    , m_descriptionKey(mediaError.descriptionKey())
    , m_detail(mediaError.detail())
{
}

QString TranscriptionError::serviceDomain()
{
    return QStringLiteral("TranscriptionService");
}

} // namespace vellumark
