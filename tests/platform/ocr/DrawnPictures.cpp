/*
 * Draws synthetic images with QPainter for the recognition tests. slide lays out a bold title and
 * plain lines at fixed pixel sizes. photograph paints a sky gradient and twelve random
 * radial-gradient discs, then adds per-pixel Gaussian noise, all from one seeded mt19937.
 * testPattern draws seven colour bars over a checkerboard, and flat fills a single colour. Each
 * result is Format_RGB32 and comes only from its arguments, so a test can rebuild the same
 * picture.
 */
#include "DrawnPictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <random>

namespace vellumark::test {

QImage DrawnPictures::slide(QSize size, const QString& title, const QStringList& lines, int titlePixels, int linePixels)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 246));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(20, 24, 40));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(titlePixels);
    font.setBold(true);
    painter.setFont(font);
    // The margin is a sixteenth of the width: 40 pixels for a width of 640.
    const int margin = size.width() / 16;
    // drawText takes y as the baseline. For a height of 360 and a 36-pixel title, the title
    // baseline lands at 45 + 36 = 81.
    int y = size.height() / 8 + titlePixels;
    painter.drawText(margin, y, title);
    font.setBold(false);
    font.setPixelSize(linePixels);
    painter.setFont(font);
    // The title is followed by a gap of one title height, and each line then moves down 1.5 line
    // heights. With 24-pixel lines the baselines fall at 153, 189 and 225.
    y += titlePixels;
    for (const QString& line : lines) {
        y += linePixels * 3 / 2;
        painter.drawText(margin, y, line);
    }
    return image;
}

QImage DrawnPictures::photograph(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(70, 120, 200));
    sky.setColorAt(0.6, QColor(180, 200, 220));
    sky.setColorAt(1, QColor(60, 110, 40));
    painter.fillRect(image.rect(), sky);
    std::mt19937 random(seed);
    // Draws range up to the longer side and are reduced modulo each side below. For 640×360, a y
    // draw in 0..640 becomes 0..359.
    std::uniform_int_distribution<int> coordinate(0, std::max(size.width(), size.height()));
    std::uniform_int_distribution<int> channel(0, 255);
    painter.setPen(Qt::NoPen);
    for (int disc = 0; disc < 12; ++disc) {
        const int x = coordinate(random) % size.width();
        const int y = coordinate(random) % size.height();
        // The radius is 10 plus up to a quarter of the height: 10..100 for a height of 360.
        const int radius = 10 + coordinate(random) % (size.height() / 4 + 1);
        QRadialGradient shade(x, y, radius);
        shade.setColorAt(0, QColor(channel(random), channel(random), channel(random)));
        // The outer stop has alpha 0, so each disc fades into what lies beneath it.
        shade.setColorAt(1, QColor(channel(random), channel(random), channel(random), 0));
        painter.setBrush(shade);
        painter.drawEllipse(QPoint(x, y), radius, radius);
    }
    // The painter is ended before the loop writes raw pixels, so no painter is still active on the
    // image during those writes.
    painter.end();
    // The noise draws from the same generator after the discs, so the seed also fixes the noise.
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < size.height(); ++y) {
        // In Format_RGB32 each pixel is one QRgb, so a scan line can be treated as an array of
        // width QRgb values.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // One offset per pixel is added to all three channels, which gives grey noise with
            // standard deviation 6, clamped to 0..255.
            const int offset = int(noise(random));
            row[x] = qRgb(std::clamp(qRed(row[x]) + offset, 0, 255), std::clamp(qGreen(row[x]) + offset, 0, 255),
                          std::clamp(qBlue(row[x]) + offset, 0, 255));
        }
    }
    return image;
}

QImage DrawnPictures::testPattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // The +1 makes the seven bars cover the full width. For 640 each bar is 92 pixels, 644 in
    // total, and the last bar is clipped.
    const int barWidth = size.width() / 7 + 1;
    for (int bar = 0; bar < 7; ++bar)
        painter.fillRect(bar * barWidth, 0, barWidth, size.height() * 2 / 3, bars[bar]);
    // A square side is an eighteenth of the height with a floor of 4, so 20 pixels for a height of
    // 360.
    const int square = std::max(4, size.height() / 18);
    for (int y = size.height() * 2 / 3; y < size.height(); y += square) {
        for (int x = 0; x < size.width(); x += square)
            painter.fillRect(x, y, square, square, ((x / square + y / square) % 2) ? Qt::black : Qt::white);
    }
    return image;
}

QImage DrawnPictures::flat(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace vellumark::test
