/*
 * Paints the test pictures at the scan's 640 × 360 size and imitates a camera filming them. Slides
 * and pages share one painter, which draws dark text lines and optional coloured bars and records
 * each fully visible line as a recognised text line with a normalised box. The camera imitation
 * shifts the picture, scales and offsets its levels and adds seeded noise. Pictures then go
 * through the scan's own grey conversion and smoothing, so tests compare what the scan compares.
 */
#include "ScanPictures.h"

#include "screenshots/RenderingComparison.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <random>

namespace vellumark::test {

const QSize ScanPictures::size(640, 360);

namespace {

ScanPictures::Slide paint(const QStringList& lines, const QList<double>& bars, int scrolledPixels)
{
    const QSize size = ScanPictures::size;
    ScanPictures::Slide result;
    result.picture = QImage(size, QImage::Format_RGB32);
    result.picture.fill(QColor(248, 248, 244));
    QPainter painter(&result.picture);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Scrolling only lifts the first baseline; the title's baseline steps 44 pixels and the others
    // 28, so unscrolled baselines run 50, 94, 122 and so on.
    int baseline = 50 - scrolledPixels;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(index == 0 ? 28 : 17);
        font.setBold(index == 0);
        painter.setFont(font);
        painter.setPen(QColor(25, 25, 35));
        painter.drawText(40, baseline, lines[index]);
        const QFontMetrics metrics(font);
        const QRect box(40, baseline - metrics.ascent(), metrics.horizontalAdvance(lines[index]), metrics.ascent() + metrics.descent());
        // Normalised, origin at the bottom left.
        const QRectF normalised(double(box.left()) / size.width(), 1.0 - double(box.bottom() + 1) / size.height(), double(box.width()) / size.width(),
                                double(box.height()) / size.height());
        // A line cut off by the picture's edge is painted but not read, which is what makes a
        // scrolled page lose its lines.
        if (QRect(QPoint(0, 0), size).contains(box))
            result.lines.append(RecognizedTextLine{normalised, 0.9f, 95, lines[index]});
        baseline += index == 0 ? 44 : 28;
    }
    for (qsizetype index = 0; index < bars.size(); ++index) {
        // For example, bar 1 at 0.5 is 120 pixels tall, starts at x 412, spans y 220 to 340 and
        // has hue 240.
        const int height = int(bars[index] * 240);
        painter.fillRect(360 + int(index) * 52, 340 - height, 44, height, QColor::fromHsv(int(200 + 40 * index) % 360, 160, 150));
    }
    return result;
}

} // namespace

ScanPictures::Slide ScanPictures::slide(const QStringList& lines, const QList<double>& bars)
{
    return paint(lines, bars, 0);
}

ScanPictures::Slide ScanPictures::page(const QStringList& lines, int scrolledPixels)
{
    return paint(lines, {}, scrolledPixels);
}

QList<RecognizedTextLine> ScanPictures::readAs(const QList<RecognizedTextLine>& lines, int line, const QString& text)
{
    QList<RecognizedTextLine> result = lines;
    result[line].text = text;
    return result;
}

QImage ScanPictures::filmed(const QImage& picture, QPointF shift, double gain, double offset, int noise, int seed)
{
    QImage result(picture.size(), QImage::Format_RGB32);
    // Filling with the corner pixel keeps the strip uncovered by the shift at the background
    // colour.
    result.fill(picture.pixel(0, 0));
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(shift);
        painter.drawImage(0, 0, picture);
    }
    std::mt19937 random{uint32_t(seed)};
    // The spread is at least 1 because a normal distribution needs a positive deviation; with
    // noise 0 no value is drawn from it.
    std::normal_distribution<double> spread(0, std::max(1, noise));
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            // One jitter per pixel shared by all three channels, so the noise stays grey.
            const double jitter = noise > 0 ? spread(random) : 0.0;
            // For example, 200 at gain 0.92 with no offset or jitter gives 184.
            auto level = [&](int value) { return std::clamp(int(std::lround(value * gain + offset + jitter)), 0, 255); };
            row[x] = qRgb(level(qRed(row[x])), level(qGreen(row[x])), level(qBlue(row[x])));
        }
    }
    return result;
}

QImage ScanPictures::withBlock(const QImage& picture, const QRect& block, QColor colour)
{
    QImage result = picture.copy();
    QPainter painter(&result);
    painter.fillRect(block, colour);
    return result;
}

std::vector<uint8_t> ScanPictures::rendering(const QImage& picture)
{
    return RenderingComparison::smoothed(ScreenshotCaptureService::grayscalePixels(picture, size.width(), size.height()), size);
}

} // namespace vellumark::test
