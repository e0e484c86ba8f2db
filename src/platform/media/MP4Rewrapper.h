#pragma once

#include "platform/media/AudioExporter.h"
#include "platform/media/MediaAsset.h"

#include <QString>

#include <optional>
#include <stop_token>

namespace vellumark {

// Writes the picture and the sound of a media file into an MP4 file without
// decoding the picture: the first video stream and every audio stream are
// copied packet for packet, their times moved so that the MP4 begins where
// the source's media begins (MediaAsset::startSeconds). A time in the MP4
// thus names the moment that the readers of this layer give that time in
// the source, whatever time the source's stream begins at (MPEG-TS begins
// where its muxer or its recorder chose: 1.4 s, 101 s, hours). Sound in a
// codec the MP4 does not take as it is (AAC in LATM, PCM or DTS of a disc)
// is written as AudioExporter writes the sound: every audio stream mixed
// into one AAC stream on the media timeline. Other streams (subtitles,
// data) are left out. H.264 from AVI, whose packets carry no presentation
// times, gets them from the order its pictures are shown in.
//
// The file is written beside the destination under a temporary name (the
// template, whose last six characters "XXXXXX" are made unique) and takes
// the destination's name once it is whole: a failed or stopped rewrap
// leaves nothing that passes for an MP4. Blocking: call it off the GUI
// thread.
class MP4Rewrapper
{
public:
    MP4Rewrapper() = delete;

    // Set up, writing or stopped, as for the sound's export, with
    // technical detail for the log.
    using FailureKind = AudioExporter::FailureKind;
    using Failure = AudioExporter::Failure;

    // Whether the players are given the media as an MP4 rewrap: MPEG-TS,
    // whose times no media backend keeps as this layer reads them, and
    // H.264 with B-frames in AVI, whose packets carry no presentation times
    // (one backend shows each picture two frames early).
    static bool playsOnlyRewrapped(const MediaAsset& asset);

    // Nothing on success. The stop token is looked at between packets.
    static std::optional<Failure> rewrap(const QString& sourcePath, const QString& destinationPath, const QString& temporaryTemplate,
                                         std::stop_token stopToken = {});
};

} // namespace vellumark
