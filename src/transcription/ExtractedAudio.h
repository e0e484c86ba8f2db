#pragma once

#include "transcription/TemporaryAudioFile.h"

#include <QString>

#include <memory>

namespace vellumark {

// The outcome of an audio extraction: the 16 kHz mono 16-bit WAVE file and
// the media's duration. The file lives as long as some copy of this value
// does (or until remove()); the holder never has to clean up by hand.
class ExtractedAudio
{
public:
    ExtractedAudio() = default;
    ExtractedAudio(std::shared_ptr<TemporaryAudioFile> file, double durationSeconds);

    QString wavePath() const;
    // 0 when the media does not tell its duration.
    double durationSeconds() const { return m_durationSeconds; }
    // Deletes the file and its private folder now.
    void remove();

private:
    std::shared_ptr<TemporaryAudioFile> m_file;
    double m_durationSeconds = 0;
};

} // namespace vellumark
