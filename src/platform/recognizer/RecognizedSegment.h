#pragma once

#include "RecognizedWord.h"

#include <QList>
#include <QString>

namespace vellumark {

struct RecognizedSegment
{
    QString text;  // special tokens kept, e.g. "<|0.00|> Hello.<|1.20|>"
    float start = 0.0f;  // seconds from the start of the audio
    float end = 0.0f;
    QList<RecognizedWord> words;  // empty without word timestamps
};

} // namespace vellumark
