#pragma once

#include <QString>

namespace vellumark {

// The lasting copy that the player plays when a lecture's video is in a
// codec it cannot play: "<name>_h264.mp4" beside the video. It belongs to
// the lecture as long as the lecture names that video. A name too long for
// the ending to fit in a folder entry is cut short between two characters
// and marked with a short hash of the video's whole name before the ending
// ("<start>~<10 hex digits>_h264.mp4"), so that each video has its own copy;
// a copy's path is never the video's own.
class PlayerCopy
{
public:
    PlayerCopy() = delete;

    // "/a/Talk.webm" -> "/a/Talk_h264.mp4"
    static QString pathFor(const QString& videoPath);
    // Where the copy is written until it is complete, beside it and still
    // ending in ".mp4" (the encoder picks the container from the name):
    // "/a/Talk.webm" -> "/a/Talk_h264.partial.mp4"
    static QString partialPathFor(const QString& videoPath);
};

} // namespace vellumark
