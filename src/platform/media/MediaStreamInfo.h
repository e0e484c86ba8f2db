#pragma once

#include <QSize>
#include <QString>

namespace vellumark {

enum class MediaStreamKind {
    audio,
    video,
    other,
};

// What the media layer tells about one stream of a media file.
struct MediaStreamInfo
{
    // Index of the stream inside its file.
    int index = -1;
    MediaStreamKind kind = MediaStreamKind::other;
    // FFmpeg's short codec name ("aac", "h264"), empty when unknown.
    QString codecName;
    // 0 when the container does not say.
    double durationSeconds = 0;

    // Audio streams.
    int sampleRateHertz = 0;
    int channelCount = 0;

    // Video streams.
    QSize frameSize;
    double framesPerSecond = 0;
    // A still image stored with the media (album cover), not a moving picture.
    bool isAttachedPicture = false;
};

} // namespace vellumark
