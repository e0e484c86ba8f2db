#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

namespace vellumark {

// Grey renderings of pictures, with one luma formula for every user (frame
// tests, text recognition): Rec. 601 weights, rounded.
class GreyImage
{
public:
    GreyImage() = delete;

    static uint8_t luma(int red, int green, int blue)
    {
        return uint8_t((77 * red + 150 * green + 29 * blue + 128) >> 8);
    }

    // The picture stretched to exactly size (aspect ratio not kept) as
    // packed rows of one byte per pixel: pixel (x, y) is byte y * width + x.
    // An empty picture or size gives all zero bytes of the size (none for
    // an empty size).
    static std::vector<uint8_t> packedPixels(const QImage& image, QSize size);
    // The picture at its own size as an 8-bit grey image.
    static QImage toGrey(const QImage& image);
};

} // namespace vellumark
