#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace vellumark {

// What the detail view reads of a lecture's media file before it plays it:
// whether it is there, its size, duration and upright picture size, and
// whether the player takes its video codec as it is. Reads the file; call it
// on a worker thread.
class MediaProbe
{
public:
    MediaProbe() = delete;

    struct Result
    {
        bool fileExists = false;
        std::optional<qint64> fileSizeBytes;
        // 0 when the duration cannot be read.
        double durationSeconds = 0;
        // Whether the file has a moving picture (an audio file has none, a
        // cover picture is none); unknown when the file could not be read.
        enum class VideoTrack { unknown, absent, present };
        VideoTrack videoTrack = VideoTrack::unknown;
        // The picture as shown: rotation applied. Nothing without a video stream.
        std::optional<QSize> resolution;
        // The four-character tag of the first video stream's codec ("avc1").
        std::optional<QString> codecTag;
        // The time of the last frame of the picture, when the file tells it.
        std::optional<double> lastFrameSeconds;
        // The time of the picture's first frame that decodes; none when not
        // one does (the picture's data is damaged): no player shows such a
        // picture, and the player may read the file and stay black.
        std::optional<double> firstFrameSeconds;
        // False when a playable copy must be made first.
        bool playsDirectly = true;
        // How a file whose codec the player takes is given to it: as it is,
        // or rewrapped into an MP4 when its container is MPEG-TS, whose
        // times no media backend keeps as the application reads them, AVI
        // whose H.264 has B-frames, whose packets carry no presentation
        // times (PlayerRewrap), or one the backend's seeks land elsewhere
        // in (MediaBackend::seeksWhereAskedIn).
        enum class PlayerContainer { asItIs, rewrappedAsMP4 };
        PlayerContainer playerContainer = PlayerContainer::asItIs;
    };

    static Result probe(const QString& filePath);
    // The last frame of the file's picture, upright within the size, and its
    // time; nothing when the file tells no time or no frame is there.
    struct LastFrame
    {
        double seconds = 0;
        QImage picture;
    };
    static std::optional<LastFrame> lastFrame(const QString& filePath, QSize maximumSize);

    // "1280 × 720".
    static QString resolutionText(QSize size);
    // The frame at 5 % of the duration (at least 1 s in), within 900 × 506;
    // nothing for a file without a readable picture or duration.
    static std::optional<QImage> titleFrame(const QString& filePath, double durationSeconds);
};

} // namespace vellumark
