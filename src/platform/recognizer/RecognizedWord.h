#pragma once

#include <QString>

namespace vellumark {

struct RecognizedWord
{
    QString text;  // as decoded, with its leading space
    float start = 0.0f;  // seconds from the start of the audio
    float end = 0.0f;
};

} // namespace vellumark
