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
};

} // namespace vellumark
