/*
 * Picks the media backend once per process and derives from it how a paused player shows frames
 * and where seeks land.
 */
#include "detail/MediaBackend.h"

#include <QString>
#include <QStringList>

namespace vellumark {

MediaBackend::Kind MediaBackend::current()
{
    // Only the exact value "ffmpeg" selects FFmpeg. Any other value, unset included, selects
    // GStreamer.
    static const Kind kind = qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg") ? Kind::ffmpeg : Kind::gstreamer;
    return kind;
}

MediaBackend::FrameAtPosition MediaBackend::frameAtPosition()
{
    return current() == Kind::ffmpeg ? FrameAtPosition::firstFromTheTime : FrameAtPosition::shownAtTheTime;
}

bool MediaBackend::seeksWhereAskedIn(const QString& containerFormatName)
{
    if (current() != Kind::ffmpeg)
        return true;
    const QStringList names = containerFormatName.split(QLatin1Char(','));
    // "matroska,webm" splits into two names and fails on "matroska".
    return !names.contains(QLatin1String("matroska")) && !names.contains(QLatin1String("flv"));
}

} // namespace vellumark
