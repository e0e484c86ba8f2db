#include "detail/MediaBackend.h"

#include <QString>

namespace vellumark {

MediaBackend::Kind MediaBackend::current()
{
    static const Kind kind = qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg") ? Kind::ffmpeg : Kind::gstreamer;
    return kind;
}

MediaBackend::FrameAtPosition MediaBackend::frameAtPosition()
{
    return current() == Kind::ffmpeg ? FrameAtPosition::firstFromTheTime : FrameAtPosition::shownAtTheTime;
}

} // namespace vellumark
