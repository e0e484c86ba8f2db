#pragma once

#include "transcription/AudioExtractionResult.h"

#include <QCoroTask>
#include <QString>

namespace vellumark {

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
};

} // namespace vellumark
