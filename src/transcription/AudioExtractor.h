#pragma once

#include "transcription/AudioExtractionResult.h"

#include <QString>

namespace vellumark {

// Decodes the sound of a media file, mixes all of its audio streams into one
// channel, converts it to 16 kHz 16-bit PCM and writes it as a WAVE file in a
// private temporary folder. Runs synchronously on the calling thread, from
// the first sample to the last; TranscriptionService runs it on a worker.
// A file whose header or timestamps ask for implausible sound (AudioReader's
// bounds) fails fast with "Audio read error." and leaves no file.
class AudioExtractor
{
public:
    static constexpr int sampleRateHertz = 16000;

    static AudioExtractionResult extract(const QString& mediaPath);
};

} // namespace vellumark
