#pragma once

#include <QString>

#include <functional>

namespace vellumark {

// One decoding step: the text decoded so far in the current 30-second window
// (special tokens included) and that window's index, counted from 0.
struct RecognitionProgress
{
    QString text;
    int windowIndex = 0;
};

// Called on the recognizer's worker thread after every decoding step; it
// must return quickly. Returning false stops the recognition.
using RecognitionProgressHandler = std::function<bool(const RecognitionProgress&)>;

} // namespace vellumark
