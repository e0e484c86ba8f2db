#pragma once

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
};

} // namespace vellumark
