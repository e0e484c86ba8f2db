#pragma once

#include "platform/ocr/RecognizedTextLine.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>

namespace vellumark {

// The text lines the layout analysis found in a picture, in the engine's
// reading order, none of them read yet. Reading is the costly part of text
// recognition, so a caller that decides on the lines reads only those it
// needs, one at a time (see TextRecognizer::readLine).
class DetectedTextLines
{
public:
    DetectedTextLines() = default;
    // The grey picture and the lines' boxes in its pixels.
    DetectedTextLines(QImage grey, QList<QRect> pixelBoxes);

    qsizetype size() const { return m_pixelBoxes.size(); }
    bool isEmpty() const { return m_pixelBoxes.isEmpty(); }
    // The line's box normalised to the picture (0 to 1), origin at the
    // bottom left, as in RecognizedTextLine.
    QRectF boundingBox(qsizetype index) const;
    QRect pixelBox(qsizetype index) const { return m_pixelBoxes.at(index); }
    // Reads the line on the calling thread: the box above, the calibrated
    // confidence and the text of the part read.
    RecognizedTextLine read(qsizetype index) const;

private:
    QImage m_grey;
    QList<QRect> m_pixelBoxes;
};

} // namespace vellumark
