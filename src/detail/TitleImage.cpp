/*
 * Encodes a frame in memory as the lecture's title JPEG, stretched to the fixed title size.
 */
#include "detail/TitleImage.h"

#include <QBuffer>
#include <QImageWriter>

namespace vellumark {

std::optional<QByteArray> TitleImage::jpegData(const QImage& frame)
{
    if (frame.isNull())
        return std::nullopt;
    // IgnoreAspectRatio stretches any frame to 480 × 270. The final RGB888 format carries no alpha
    // channel into the JPEG.
    const QImage scaled = frame.convertToFormat(QImage::Format_RGB32)
                              .scaled(widthPixels, heightPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // An empty buffer after a reported success is also taken as failure.
    if (!writer.write(scaled) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace vellumark
