/*
 * Reads what the detail view needs from a media file: whether it exists and its size, duration,
 * whether it has a picture, its codec tag, whether the player takes it directly or as an MP4
 * rewrap, its display size, and its first and last frame times. A probe stops at the first step
 * that fails and leaves the remaining fields at their defaults instead of failing. The helpers for
 * the last frame and the title frame each open their own reader.
 */
#include "detail/MediaProbe.h"

#include "detail/MediaBackend.h"
#include "platform/media/MP4Rewrapper.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/VideoFrameReader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

// Turns the four bytes of a 32-bit code into four Latin-1 characters, starting with the most
// significant byte.
QString tagText(uint32_t subtype)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar::fromLatin1(char((subtype >> shift) & 0xff));
    return text;
}

} // namespace

MediaProbe::Result MediaProbe::probe(const QString& filePath)
{
    Result result;
    const QFileInfo file(filePath);
    // A missing path or a directory returns all defaults, with fileExists false.
    if (!file.isFile())
        return result;
    result.fileExists = true;
    result.fileSizeBytes = file.size();

    MediaResult<MediaAsset> asset = MediaAsset::open(filePath);
    // When the file cannot be opened as media, only its existence and size are known.
    if (!asset)
        return result;
    const double duration = asset.value().durationSeconds();
    // A NaN, infinite, zero or negative duration becomes 0, and may be filled in below from the
    // last frame's time.
    result.durationSeconds = std::isfinite(duration) && duration > 0 ? duration : 0;
    if (asset.value().videoStreams().isEmpty()) {
        result.videoTrack = Result::VideoTrack::absent;
        return result;
    }
    result.videoTrack = Result::VideoTrack::present;
    if (const std::optional<uint32_t> subtype = VideoFrameReader::codecSubtype(asset.value()))
        result.codecTag = tagText(*subtype);
    static const QStringList directTags{QStringLiteral("hvc1"), QStringLiteral("hev1"), QStringLiteral("avc1"),
                                        QStringLiteral("avc3")};
    // Only these four tags play directly, and a file whose codec has no tag never does.
    result.playsDirectly = result.codecTag && directTags.contains(*result.codecTag);
    // Where the player's seeks would land elsewhere than asked, it is given
    // an MP4 rewrap too: a seek to where a paused player stands, or to the
    // end, would take it back to the start.
    if (result.playsDirectly
        && (MP4Rewrapper::playsOnlyRewrapped(asset.value()) || !MediaBackend::seeksWhereAskedIn(asset.value().formatName())))
        result.playerContainer = Result::PlayerContainer::rewrappedAsMP4;
    // The asset is moved into the reader and is not used after this.
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(std::move(asset.value()));
    if (reader) {
        result.resolution = reader.value().displaySize();
        result.lastFrameSeconds = reader.value().lastFrameSeconds();
        // A tiny 16×16 frame near time 0 is decoded only to learn when the first frame starts.
        MediaResult<DecodedVideoFrame> first = reader.value().frameNear(0, FrameTolerance{}, QSize(16, 16));
        if (first)
            result.firstFrameSeconds = first.value().timeSeconds;
        // A file written as a stream may tell no duration: its picture
        // lasts at least to its last frame.
        if (result.durationSeconds == 0 && result.lastFrameSeconds)
            result.durationSeconds = *result.lastFrameSeconds;
    }
    return result;
}

std::optional<MediaProbe::LastFrame> MediaProbe::lastFrame(const QString& filePath, QSize maximumSize)
{
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(filePath);
    if (!reader)
        return std::nullopt;
    const std::optional<double> seconds = reader.value().lastFrameSeconds();
    if (!seconds)
        return std::nullopt;
    // If the frame at the known time cannot be decoded, the whole result is none.
    MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(*seconds, FrameTolerance{0, 0.1}, maximumSize);
    if (!frame)
        return std::nullopt;
    return LastFrame{*seconds, std::move(frame.value().image)};
}

QString MediaProbe::resolutionText(QSize size)
{
    // Negative sizes are shown unsigned, so -1920 by 1080 becomes "1920 × 1080".
    return QStringLiteral("%1 × %2").arg(std::abs(size.width())).arg(std::abs(size.height()));
}

std::optional<QImage> MediaProbe::titleFrame(const QString& filePath, double durationSeconds)
{
    // The negated test also rejects NaN, along with zero and negative durations.
    if (!(durationSeconds > 0))
        return std::nullopt;
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(filePath);
    if (!reader)
        return std::nullopt;
    // Five percent of the duration but never before one second: 60 s gives 3 s, and 10 s gives 1
    // s.
    const double time = std::max(durationSeconds * 0.05, 1.0);
    // The frame is scaled to fit within 900×506.
    auto frame = reader.value().frameNear(time, FrameTolerance{0.5, 0.5}, QSize(900, 506));
    if (!frame)
        return std::nullopt;
    return frame.value().image;
}

} // namespace vellumark
