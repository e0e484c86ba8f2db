#pragma once

#include "platform/ocr/RecognizedTextLine.h"

#include <QImage>
#include <QList>

namespace vellumark {

// Finds and reads the lines of text of a picture with Tesseract and its
// English data. Each thread that asks gets an engine of its own, made on its
// first call and kept for the thread's life, so calls from several threads
// run side by side. A picture in which the layout analysis finds no text
// line is not recognised at all.
class TextRecognizer
{
public:
    TextRecognizer() = delete;

    // An engine with the English data can be made.
    static bool isAvailable();

    // The text lines of the picture, top to bottom, with their boxes, their
    // calibrated confidences and their text. Empty when there is no text
    // line or no engine. Colour pictures are read through their grey
    // rendering (GreyImage).
    static QList<RecognizedTextLine> recognizeLines(const QImage& image);

    // Maps Tesseract's line confidence (0 to 100) onto the 0 to 1 scale the
    // text tests use; monotone, see the table in the source.
    static float calibratedConfidence(float engineConfidence);
};

} // namespace vellumark
