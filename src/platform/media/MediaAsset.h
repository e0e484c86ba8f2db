#pragma once

#include "platform/media/MediaResult.h"
#include "platform/media/MediaStreamInfo.h"

#include <QList>
#include <QString>

#include <memory>

struct AVFormatContext;

namespace vellumark {

// A local media file opened for reading: its streams and its duration. Only
// the file itself is read: formats that pull in other files or network
// addresses (playlists, concatenation lists, image sequences, streaming
// descriptions) are refused, and every nested open is denied, so a crafted
// file cannot make the application read elsewhere.
//
// Readers of the media (AudioReader, and later frame reading and audio
// export) take an asset over and read its packets.
class MediaAsset
{
public:
    static MediaResult<MediaAsset> open(const QString& filePath);

    MediaAsset(MediaAsset&&) noexcept;
    MediaAsset& operator=(MediaAsset&&) noexcept;
    ~MediaAsset();

    QString filePath() const;
    // FFmpeg's name of the container format ("mov,mp4,m4a,3gp,3g2,mj2").
    QString formatName() const;
    // 0 when neither the container nor its streams give a duration.
    double durationSeconds() const;
    // Media time of the first sample, relative to which readers count.
    double startSeconds() const;

    QList<MediaStreamInfo> streams() const;
    QList<MediaStreamInfo> audioStreams() const;
    // Moving pictures only: attached still images are left out.
    QList<MediaStreamInfo> videoStreams() const;

    // The demuxer, for the readers of this layer.
    AVFormatContext* formatContext() const;

private:
    // How far the demuxer reads to learn the streams' parameters.
    enum class ProbeLength { usual, extended };
    static MediaResult<MediaAsset> open(const QString& filePath, ProbeLength probeLength);
    class ProbeLengths;

    struct State;
    explicit MediaAsset(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vellumark
