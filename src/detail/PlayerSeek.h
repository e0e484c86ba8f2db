#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "detail/GStreamerSoundSinks.h"
#include "detail/MediaBackend.h"

#include <optional>

class QMediaPlayer;

namespace vellumark {

class LatestVideoFrame;

// Moves the shown media's player to the positions asked of it, so that each
// lands and the paused picture shows the frame there.
//
// A player drops a seek asked before it reports its media seekable, which
// it does some time after the first frame and the duration while the media
// loads; and while the media is read there is no player yet. The last
// position asked meanwhile is sought once the player can seek.
//
// A paused player draws the frame at its position once, when it reaches it;
// a video output that does not get to that frame in time (a busy machine)
// drops it, and the picture stays on what it showed before. When no frame
// comes a while after the load or a seek, the position is asked again, a
// few times at most.
//
// A seek lands where it was asked, up to the media's end, also where the
// sound runs on after the picture. Past the last frame a player draws
// nothing: the last frame is what the picture shows there, which the one
// who shows the picture is told. The position shown is the player's, except
// where a player without a sound output is held on the last frame for a
// seek past it: there it is the position asked.
class PlayerSeek : public QObject
{
    Q_OBJECT

public:
    explicit PlayerSeek(QObject* parent = nullptr);

    // The player of the shown media, with the frames of its video output
    // (none for media without a picture), or none; a position still waiting
    // is sought on it once it can seek.
    void setPlayer(QMediaPlayer* player, LatestVideoFrame* frames);
    // Other media: no position waits any more.
    void forget() { m_waiting.reset(); }

    // The time of the picture's first frame, when known. Before it a player
    // has no frame to draw, and is never asked again for one there: a
    // picture that begins after the sound breaks on GStreamer when it is.
    void setFirstFrameSeconds(std::optional<double> seconds);

    // The sink of the GStreamer player's sound, or none. A GStreamer player
    // tells the furthest of its outputs' positions, and an output whose
    // media begins later than where the player is tells where its media
    // begins: before a picture that begins after the sound (an MP4 edit
    // list's empty start, as a rewrap of such a .ts has too), the player
    // tells the picture's first frame while it plays the sound before it,
    // and while it stands paused there. Where the sound is before that
    // frame, the sound's position is the player's.
    void setSoundSink(const GStreamerSoundSinks::Sink* sink) { m_soundSink = sink; }

    // The time of the media's last frame, when known. A seek past it lands
    // where asked while the picture stays on that frame.
    void setLastFrameSeconds(std::optional<double> seconds);
    std::optional<double> lastFrameSeconds() const { return m_lastFrameSeconds; }

    // Seeks to the position, now or once a player can seek.
    void seekTo(qint64 positionMilliseconds);

    // Whether seeks go no further than the duration the player tells: for
    // a file whose player is sure of it (a rewrap the application made),
    // not for one whose player may guess it short (Matroska without a
    // duration).
    void setEndsAtPlayersDuration(bool ends) { m_endsAtPlayersDuration = ends; }

    // The player was paused while it played: its picture becomes the frame
    // shown at its position. A GStreamer player shows the frame after it
    // (its picture runs ahead of the position it tells), which a paused
    // seek to where it stands puts right. The FFmpeg backend's picture may
    // lag the position on a busy machine, by a quarter of a second and
    // more, and a paused player draws nothing more: where the frame it drew
    // last is not the one at its position, it is sought to where it stands,
    // and shows (and Add to Transcript takes) the frame a paused seek there
    // draws.
    void settleAfterPause();

    // The frame the paused player's picture shows at its position: the time
    // to read it at, and which frame of that time. Where a seek while
    // paused put the player, the backend's frame for a paused seek at the
    // position; where it played to, the frame shown at that time. The
    // FFmpeg backend's picture and the position it tells may stand some
    // milliseconds apart where it paused (a dozen on a busy machine): the
    // frame it drew is the one at the position when it is shown within
    // 50 ms of it.
    struct ShownFrame
    {
        double seconds = 0;
        MediaBackend::FrameAtPosition frame = MediaBackend::FrameAtPosition::shownAtTheTime;
    };
    ShownFrame shownFrame() const;

    // The position to show: the one asked while it waits or while the
    // player is held on the last frame for it, else the player's.
    qint64 shownPositionMilliseconds() const;
    bool isWaiting() const { return m_waiting.has_value(); }
    // Whether the last seek went to the last frame or past it: the picture
    // shows that frame, and nothing else the player draws belongs there.
    bool isPastThePicture() const { return m_pastThePicture; }
    // Whether the player plays on past the last frame.
    bool playsPastThePicture() const;
    // Whether the player ended its media at a seek past the picture, as a
    // backend does that plays the picture alone: the position asked stays
    // the one shown.
    bool endedPastThePicture() const;

Q_SIGNALS:
    // A seek went past the last frame (or the last frame's time came in
    // while the player stood past it).
    void wentPastThePicture();

private:
    // Where the player is (see setSoundSink).
    qint64 playerPositionMilliseconds() const;
    void seekWaiting();
    // Moves the player, which plays on when it played.
    void moveTo(qint64 positionMilliseconds);
    // Sets the player's position; a frame of the position left that still
    // waits to be shown is not shown.
    void setPlayerPosition(qint64 positionMilliseconds);
    // The latest position whose frame a paused player draws: the last
    // frame's time as the backend reaches it in whole milliseconds.
    std::optional<qint64> lastFrameMilliseconds() const;
    bool isPastThePicture(qint64 positionMilliseconds) const;
    bool isAtTheLastFrameOrPast(qint64 positionMilliseconds) const;
    void expectFrame(qint64 positionMilliseconds);
    // A paused FFmpeg player whose picture is not the frame at the position
    // it was paused at is sought there, unless it was sought or played
    // meanwhile.
    void settleLaggingPicture(const QPointer<QMediaPlayer>& player);
    // Whether the frame the player drew last is the one at the position: it
    // is shown within 50 ms of it.
    bool drawnFrameIsAt(qint64 positionMilliseconds) const;
    void askForMissingFrame();

    QPointer<QMediaPlayer> m_player;
    QPointer<LatestVideoFrame> m_frames;
    const GStreamerSoundSinks::Sink* m_soundSink = nullptr;
    QList<QMetaObject::Connection> m_connections;
    std::optional<qint64> m_waiting;
    std::optional<double> m_firstFrameSeconds;
    std::optional<double> m_lastFrameSeconds;
    bool m_endsAtPlayersDuration = false;
    bool m_pastThePicture = false;
    // The position sought last, and whether the player was held on the last
    // frame for it.
    qint64 m_soughtMilliseconds = 0;
    enum class Landing { asked, heldOnTheLastFrame };
    Landing m_landing = Landing::asked;
    // How the player came to its position.
    enum class Arrival { sought, played };
    Arrival m_arrival = Arrival::sought;
    // The time span of the frame the player drew last, in microseconds;
    // none when the player does not tell it.
    std::optional<std::pair<qint64, qint64>> m_drawnMicroseconds;
    // The position whose frame has not been drawn yet, and how often it was
    // asked again.
    std::optional<qint64> m_frameDue;
    int m_frameAsks = 0;
    QTimer m_frameTimer;
};

} // namespace vellumark
