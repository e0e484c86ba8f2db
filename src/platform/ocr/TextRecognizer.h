#pragma once

#include "platform/ocr/DetectedTextLines.h"
#include "platform/ocr/RecognizedTextLine.h"

#include <QImage>
#include <QList>
#include <QRect>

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

    // Text detection: the layout analysis alone, whose lines are then read
    // one by one as the caller needs them. Much cheaper than recognizeLines
    // when a decision needs only a few of the lines. With a layout scale
    // below 1 the layout analysis runs on the grey picture scaled down by
    // it, cheaper again but blind to small text; the boxes are given, and
    // the lines read, at the picture's own size.
    static DetectedTextLines detectLines(const QImage& image, double layoutScale = 1.0);

    // Reads one line of an 8-bit grey picture given its box in pixels: the
    // text and confidence of the line's start, at most
    // readWidthPerHeight times the line's height (cut in a gap between
    // letters), so that a long line costs no more than a short one. Light
    // text on a dark ground is turned dark on light first. The box of the
    // result is left empty.
    static RecognizedTextLine readLine(const QImage& grey, const QRect& pixelBox);
    static constexpr int readWidthPerHeight = 6;

    // Maps Tesseract's line confidence (0 to 100) onto the 0 to 1 scale the
    // text tests use; monotone, see the table in the source.
    static float calibratedConfidence(float engineConfidence);
};

} // namespace vellumark
