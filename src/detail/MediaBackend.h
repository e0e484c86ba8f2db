#pragma once

class QString;

namespace vellumark {

// The media backend that plays media in this process: GStreamer, unless
// QT_MEDIA_BACKEND names FFmpeg. A process keeps the one it started with.
class MediaBackend
{
public:
    MediaBackend() = delete;

    enum class Kind { gstreamer, ffmpeg };
    static Kind current();

    // The frame a paused player of the backend shows at a position inside a
    // frame's time: GStreamer the frame shown at that time, the FFmpeg
    // backend the first frame from that time on (past the last frame's
    // start, none).
    enum class FrameAtPosition { shownAtTheTime, firstFromTheTime };
    static FrameAtPosition frameAtPosition();

    // Whether a player of the backend lands a seek where it was asked in
    // media of the container (FFmpeg's name of it, "matroska,webm"). The
    // FFmpeg backend's seeks in Matroska and FLV land at the start, however
    // seekable it says the media is.
    static bool seeksWhereAskedIn(const QString& containerFormatName);
};

} // namespace vellumark
