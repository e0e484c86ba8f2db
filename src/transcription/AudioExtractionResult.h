/*
 * Holds the outcome of AudioExtractor::extract as one value. The converting constructors let
 * extract return either an ExtractedAudio or a TranscriptionError directly, and succeeded() tells
 * which one is held.
 */
#pragma once

#include "transcription/ExtractedAudio.h"
#include "transcription/TranscriptionError.h"

#include <optional>

namespace vellumark {

// Either the extracted audio or the error that ended the extraction.
class AudioExtractionResult
{
public:
    AudioExtractionResult() = default;
    AudioExtractionResult(ExtractedAudio audio)
        : m_audio(std::move(audio))
    {
    }
    AudioExtractionResult(TranscriptionError error)
        : m_error(std::move(error))
    {
    }

    bool succeeded() const { return m_audio.has_value(); }
    explicit operator bool() const { return succeeded(); }

    // Valid only when succeeded() is true, because the optional is dereferenced without a check.
    const ExtractedAudio& audio() const { return *m_audio; }
    ExtractedAudio& audio() { return *m_audio; }
    const TranscriptionError& error() const { return m_error; }

private:
    std::optional<ExtractedAudio> m_audio;
    TranscriptionError m_error;
};

} // namespace vellumark
