/*
 * Wraps the shared temporary file so that a default-constructed value, which has no file, gives an
 * empty path and a remove that does nothing.
 */
#include "ExtractedAudio.h"

namespace vellumark {

ExtractedAudio::ExtractedAudio(std::shared_ptr<TemporaryAudioFile> file, double durationSeconds)
    : m_file(std::move(file))
    , m_durationSeconds(durationSeconds)
{
}

QString ExtractedAudio::wavePath() const
{
    return m_file ? m_file->filePath() : QString();
}

void ExtractedAudio::remove()
{
    if (m_file)
        m_file->remove();
}

} // namespace vellumark
