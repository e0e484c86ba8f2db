#pragma once

#include <QRectF>
#include <QString>

namespace vellumark {

// One line of text found in a picture.
struct RecognizedTextLine
{
    // The line's box in coordinates normalised to the picture (0 to 1), with
    // the origin at the bottom left: x and y are the lower left corner.
    QRectF boundingBox;
    // Certainty on the application's scale, 0 to 1 (see TextRecognizer).
    float confidence = 0;
    // The engine's own certainty, 0 to 100.
    float engineConfidence = 0;
    QString text;

    // 1 at the top of the picture, 0 at the bottom.
    double topEdge() const { return boundingBox.y() + boundingBox.height(); }
};

} // namespace vellumark
