#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace vellumark {

// A lecture's title image: a frame scaled smoothly to 480 × 270 RGB pixels
// and written as JPEG at quality 82.
class TitleImage
{
public:
    TitleImage() = delete;

    static constexpr int widthPixels = 480;
    static constexpr int heightPixels = 270;
    static constexpr int jpegQuality = 82;

    // Nothing when the frame is empty or cannot be encoded.
    static std::optional<QByteArray> jpegData(const QImage& frame);
};

} // namespace vellumark
