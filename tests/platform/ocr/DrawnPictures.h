#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QStringList>

namespace vellumark::test {

// Pictures drawn at test time for the text and frame tests.
class DrawnPictures
{
public:
    // A slide: a title and bullet lines in dark text on a light background.
    static QImage slide(QSize size, const QString& title, const QStringList& lines, int titlePixels = 36, int linePixels = 24);
    // A picture without text: gradients, discs, stripes and noise.
    static QImage photograph(QSize size, int seed = 1);
    // A test pattern without text: colour bars and a checkerboard.
    static QImage testPattern(QSize size);
    // One flat colour.
    static QImage flat(QSize size, QColor colour);
};

} // namespace vellumark::test
