#pragma once

#include "platform/media/DecodedVideoFrame.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaResult.h"

#include <QList>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace vellumark {

// Reads pictures of the first video stream of a media file: one frame near a
// time, or a forward scan that answers a rising list of times in one
// decoding pass. Frames come out as RGB images within a maximum size, aspect
// ratio kept (pixel aspect included), with the stream's display rotation
// applied. A reader is used by one thread at a time; readers of the same
// file are independent. A reader opened on a thread that holds a claim of
// processors (ComputeThreadBudget) decodes on as many threads as the claim
// holds, elsewhere on as many as the machine has.
class VideoFrameReader
{
public:
    // Fails with notMedia when the file has no moving picture and with
    // decodingFailed when its video cannot be decoded.
    static MediaResult<VideoFrameReader> open(MediaAsset asset);
    static MediaResult<VideoFrameReader> open(const QString& filePath);

    // The codec of the first video stream as a 32-bit subtype whose highest
    // byte holds the tag's first character ("avc1" is 0x61766331): the
    // file's own tag where it is one the MP4 family gives that codec
    // ("avc3", "hev1"); else, whatever the container tags the stream with
    // (MPEG-TS, AVI) or without tags (WebM, Matroska), the usual tag of its
    // codec ("avc1", "hvc1", "vp09", "av01"...). None when there is no video
    // stream or its codec has no tag.
    static std::optional<uint32_t> codecSubtype(const MediaAsset& asset);

    VideoFrameReader(VideoFrameReader&&) noexcept;
    VideoFrameReader& operator=(VideoFrameReader&&) noexcept;
    ~VideoFrameReader();

    const MediaAsset& asset() const;
    // Size of the upright picture as shown (pixel aspect and rotation applied).
    QSize displaySize() const;
    // Clockwise rotation, in degrees (0, 90, 180 or 270), that turns the
    // coded picture upright.
    int rotationDegrees() const;

    // The time of the stream's last frame, read from the stream's own
    // packets from a keyframe before its end (nothing is decoded), whatever
    // the container's duration and the sound's length (in AVI, whose
    // packets carry only decoding times, the latest of those); none when
    // they carry no times. The next read starts with a seek of its own.
    std::optional<double> lastFrameSeconds();

    // The frame shown at the time, or the nearest one the tolerance allows.
    // Reading starts at the keyframe before the time, also in a container
    // without an index of keyframes (MPEG-TS).
    // Fails with decodingFailed when no frame can be found there (past the
    // end of the video, damaged data).
    MediaResult<DecodedVideoFrame> frameNear(double seconds, FrameTolerance tolerance, QSize maximumSize);

    // Called once per requested time, in order, with the index of the time,
    // the time, and its frame or none when no frame answers it. Returning
    // false ends the scan.
    using FrameHandler = std::function<bool(int index, double requestedSeconds, std::optional<DecodedVideoFrame> frame)>;
    enum class ScanEnd {
        completed, // every time was answered
        stopped,   // the handler or the stop token ended the scan
    };
    // Answers the times (rising; equal neighbours allowed) in one pass from
    // the keyframe before the first. Frames that answer no time are neither
    // converted nor scaled; those well before the next time that no other
    // frame refers to are not even decoded. The stop token is looked at between
    // frames. Fails only when the file cannot be read from the first time on.
    MediaResult<ScanEnd> scan(const QList<double>& times, FrameTolerance tolerance, QSize maximumSize,
                              const FrameHandler& handler, std::stop_token stopToken = {});

    // The size a frame of the display size gets within the maximum size:
    // scaled down (never up) to fit, aspect ratio kept, at least 1 × 1.
    static QSize fittedSize(QSize displaySize, QSize maximumSize);

private:
    struct State;
    explicit VideoFrameReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vellumark
