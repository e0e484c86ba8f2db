/*
 * Keeps a grey picture with the pixel boxes of its detected lines, turns each box into normalised
 * bottom-left coordinates, and reads one line at a time on request.
 */
#include "DetectedTextLines.h"

#include "platform/ocr/TextRecognizer.h"

#include <utility>

namespace vellumark {

DetectedTextLines::DetectedTextLines(QImage grey, QList<QRect> pixelBoxes)
    : m_grey(std::move(grey))
    , m_pixelBoxes(std::move(pixelBoxes))
{
}

QRectF DetectedTextLines::boundingBox(qsizetype index) const
{
    const QRect box = m_pixelBoxes.at(index);
    const double width = m_grey.width();
    const double height = m_grey.height();
    // The y axis flips: a box with top 20 and height 10 in a picture 100 pixels high gives y = 1 −
    // 30/100 = 0.7.
    return QRectF(box.x() / width, 1.0 - (box.y() + box.height()) / height, box.width() / width, box.height() / height);
}

RecognizedTextLine DetectedTextLines::read(qsizetype index) const
{
    RecognizedTextLine line = TextRecognizer::readLine(m_grey, m_pixelBoxes.at(index));
    // readLine leaves the box unset, so the detected line's normalised box is filled in here.
    line.boundingBox = boundingBox(index);
    return line;
}

} // namespace vellumark
