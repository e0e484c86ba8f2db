#pragma once

#include "platform/ocr/RecognizedTextLine.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vellumark::test {

// Pictures painted for the scan's rules at the scan's own size (640 × 360),
// with their text lines as the recognition would read them, and what a
// camera filming a projection does to them.
class ScanPictures
{
public:
    static const QSize size;

    struct Slide
    {
        QImage picture;
        QList<RecognizedTextLine> lines;
    };

    // Lines of text in dark ink on a light ground, the first as a bold
    // title, one under the other; optional bars of the given heights (0 to
    // 1) in the right half, as a chart.
    static Slide slide(const QStringList& lines, const QList<double>& bars = {});
    // Lines of text on a page scrolled up by the given pixels: only the
    // lines wholly in the picture are read.
    static Slide page(const QStringList& lines, int scrolledPixels);
    // The same lines read differently (the picture stays).
    static QList<RecognizedTextLine> readAs(const QList<RecognizedTextLine>& lines, int line, const QString& text);

    // The picture moved by the shift (parts of a pixel too), its grey levels
    // times gain plus offset, and noise of the given strength (a fixed seed).
    static QImage filmed(const QImage& picture, QPointF shift, double gain = 1.0, double offset = 0.0, int noise = 0, int seed = 1);
    // A block of the colour over the picture.
    static QImage withBlock(const QImage& picture, const QRect& block, QColor colour);

    // The grey rendering the scan compares (RenderingComparison::smoothed).
    static std::vector<uint8_t> rendering(const QImage& picture);
};

} // namespace vellumark::test
