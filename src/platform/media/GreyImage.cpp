/*
 * Turns pictures into one byte of grey per pixel with GreyImage::luma. packedPixels scales to a
 * requested size and returns rows with no padding, while toGrey keeps the size and returns a
 * Grayscale8 QImage. Both send non-grey input through a 32-bit RGB form and then convertRows,
 * which writes each output row at a given stride.
 */
#include "GreyImage.h"

#include <cstring>

namespace vellumark {

namespace {

// The picture as 32-bit RGB at its own size (no copy when it is already).
QImage asRgb32(const QImage& image)
{
    // ARGB32 stores pixels as RGB32 does, and qRed, qGreen and qBlue ignore the alpha byte.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

void convertRows(const QImage& rgb, uint8_t* destination, qsizetype destinationStride)
{
    const int width = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // The stride lets one loop fill a packed vector (stride = width) or a QImage with padded
        // rows.
        uint8_t* row = destination + y * destinationStride;
        for (int x = 0; x < width; ++x)
            row[x] = GreyImage::luma(qRed(source[x]), qGreen(source[x]), qBlue(source[x]));
    }
}

} // namespace

std::vector<uint8_t> GreyImage::packedPixels(const QImage& image, QSize size)
{
    if (size.isEmpty())
        return {};
    std::vector<uint8_t> pixels(size_t(size.width()) * size_t(size.height()), 0);
    if (image.isNull())
        return pixels;
    QImage source = image;
    // Aspect is not kept: a 640×480 picture asked at 64×64 becomes 64×64, so each row is exactly
    // width bytes.
    if (source.size() != size)
        source = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (source.format() == QImage::Format_Grayscale8) {
        // Rows of a QImage are padded to four bytes: copy them one by one.
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(pixels.data() + size_t(y) * size_t(size.width()), source.constScanLine(y), size_t(size.width()));
        return pixels;
    }
    // The packed vector has no row padding, so its stride is the width.
    convertRows(asRgb32(source), pixels.data(), size.width());
    return pixels;
}

QImage GreyImage::toGrey(const QImage& image)
{
    // A grey or null picture is returned unchanged.
    if (image.isNull() || image.format() == QImage::Format_Grayscale8)
        return image;
    const QImage rgb = asRgb32(image);
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    convertRows(rgb, grey.bits(), grey.bytesPerLine());
    return grey;
}

} // namespace vellumark
