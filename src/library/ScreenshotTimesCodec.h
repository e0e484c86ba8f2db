#pragma once

#include "library/JsonCoding.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <variant>

namespace vellumark {

// The stored screenshot times of a lecture (Lecture::screenshotTimestamps):
// one compact JSON array of numbers, seconds from the start of the media, in
// the order of the screenshot list. Every reader and writer goes through here.
class ScreenshotTimesCodec
{
public:
    ScreenshotTimesCodec() = delete;

    // Fails when a time is not a finite number; nothing is written then.
    static std::variant<QByteArray, EncodingError> encode(const QList<double>& timesSeconds);
    // Nothing unless the bytes are a JSON array whose every item is a number.
    static std::optional<QList<double>> decode(const QByteArray& bytes);
};

} // namespace vellumark
