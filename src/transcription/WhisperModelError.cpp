/*
 * A not-downloaded model error. Its description is fixed for the only kind, and it also becomes
 * the English text at construction.
 */
#include "transcription/WhisperModelError.h"

namespace vellumark {

WhisperModelError::WhisperModelError(Kind kind)
    : m_kind(kind)
{
    setEnglishText(localizedDescription());
}

QString WhisperModelError::localizedDescription() const
{
    return QStringLiteral("No Whisper model found on disk. Open Settings (⚙) and download a model first.");
}

} // namespace vellumark
