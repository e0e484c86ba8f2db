/*
 * Turns a lecture's screenshot times into compact JSON array bytes and back, refusing any
 * non-finite time on both sides, so that bytes this code writes decode to the same list of
 * numbers.
 */
#include "library/ScreenshotTimesCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace vellumark {

std::variant<QByteArray, EncodingError> ScreenshotTimesCodec::encode(const QList<double>& timesSeconds)
{
    QJsonArray array;
    for (double time : timesSeconds) {
        // JSON has no form for NaN or infinity, so one such time fails the whole encode rather
        // than writing part of the array.
        if (!std::isfinite(time))
            return EncodingError{QStringLiteral("A screenshot time is not a finite number.")};
        array.append(time);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<double>> ScreenshotTimesCodec::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<double> times;
    const QJsonArray array = document.array();
    times.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return std::nullopt;
        times.append(value.toDouble());
    }
    return times;
}

} // namespace vellumark
