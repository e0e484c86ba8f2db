#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace vellumark {

// The file the player plays for a lecture's video in MPEG-TS, in AVI with
// H.264 B-frames (MP4Rewrapper::playsOnlyRewrapped), or in a container the
// media backend cannot seek in (MediaBackend::seeksWhereAskedIn): an MP4 rewrap of
// it (MP4Rewrapper) in the application's cache (PlayerRewrapCache), its
// picture and sound as they are. In AVI the packets carry no presentation
// times, and the FFmpeg backend shows each picture at the time a decoder
// guesses for it, two frames early. Neither media backend keeps the times of
// MPEG-TS as the application reads them, from the media's start: GStreamer
// counts from the stream's clock reference (0.7 s before the media in what
// ffmpeg writes) and lands a paused seek on a keyframe before the time, or
// not at all in a short file; the FFmpeg backend shows the pictures at the
// stream's own times while the sound plays from the start (1.4 s late, or
// the first frame throughout when the stream begins at 101 s). In the MP4
// both land where asked and show the frame there. The lecture keeps naming
// its video, which every other reader of the application reads with the
// same times.
class PlayerRewrap
{
public:
    PlayerRewrap() = delete;

    struct Outcome
    {
        // The rewrap to play; none when it was not made.
        std::optional<QString> path;
        enum class Failure { none, stopped, notMade };
        Failure failure = Failure::none;
        // Why it was not made, for the log.
        QString detail;
    };

    // The lecture's rewrap of the video, made unless one that opens is
    // there already. Earlier rewraps of the lecture (of a video since
    // replaced) go, and so do the temporaries that a process ended in the
    // middle of a rewrap left; a rewrap under way in another process stays.
    // Blocking: call it on a worker. The stop token is looked at between
    // packets.
    static Outcome prepare(const QUuid& lectureID, const QString& videoPath, std::stop_token stopToken = {});
};

} // namespace vellumark
