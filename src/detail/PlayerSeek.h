#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class QMediaPlayer;

namespace vellumark {

class LatestVideoFrame;

// Moves the shown media's player to the positions asked of it, so that each
// lands and the paused picture shows the frame there, and tells when a
// picture that should show does not.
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
// who shows the picture is told.
//
// Media with a picture that shows no frame within a while after the load or
// a seek, or does not move on within a while after Play, is media the
// player cannot show (a backend may read a file's header and then decode
// nothing, without a word): that is reported. A frame that comes late, but
// within the wait, ends it.
class PlayerSeek : public QObject
{
    Q_OBJECT

public:
    // How long a picture may take to show its first frame after the load, a
    // Play or a seek. Longer than the asks for a missing frame and the
    // restart in pause that ends them.
    static constexpr std::chrono::milliseconds pictureWait{8000};

    explicit PlayerSeek(QObject* parent = nullptr);

    // The player of the shown media, with the frames of its video output,
    // or none; a position still waiting is sought on it once it can seek.
    // Whether the media has a picture decides whether frames are waited for.
    enum class Picture { none, moving };
    void setPlayer(QMediaPlayer* player, LatestVideoFrame* frames, Picture picture = Picture::moving);
    // Other media: no position waits any more.
    void forget() { m_waiting.reset(); }

    // The time of the media's last frame, when known. A seek past it lands
    // where asked while the picture stays on that frame.
    void setLastFrameSeconds(std::optional<double> seconds);
    std::optional<double> lastFrameSeconds() const { return m_lastFrameSeconds; }

    // Seeks to the position, now or once a player can seek.
    void seekTo(qint64 positionMilliseconds);
    // The player was told to play: a frame is due, unless it plays on past
    // the picture.
    void played();

    // The position to show: the one asked while it waits, else the player's.
    qint64 shownPositionMilliseconds() const;
    bool isWaiting() const { return m_waiting.has_value(); }
    // Whether the last seek went to the last frame or past it: the picture
    // shows that frame, and nothing else the player draws belongs there.
    bool isPastThePicture() const { return m_pastThePicture; }
    // Whether the player ended its media at a seek past the picture, as a
    // backend does that plays the picture alone: the position asked stays
    // the one shown.
    bool endedPastThePicture() const;

Q_SIGNALS:
    // A seek went past the last frame (or the last frame's time came in
    // while the player stood past it).
    void wentPastThePicture();
    // The picture showed no frame within the wait.
    void noPictureShown();

private:
    void seekWaiting();
    // The latest position whose frame a paused player draws: the last
    // frame's time as the backend reaches it in whole milliseconds.
    std::optional<qint64> lastFrameMilliseconds() const;
    bool isPastThePicture(qint64 positionMilliseconds) const;
    bool isAtTheLastFrameOrPast(qint64 positionMilliseconds) const;
    void expectFrame(qint64 positionMilliseconds);
    void askForMissingFrame();
    void watchForPicture();

    QPointer<QMediaPlayer> m_player;
    QList<QMetaObject::Connection> m_connections;
    std::optional<qint64> m_waiting;
    std::optional<double> m_lastFrameSeconds;
    Picture m_picture = Picture::moving;
    bool m_pastThePicture = false;
    // The position sought last.
    qint64 m_soughtMilliseconds = 0;
    // The position whose frame has not been drawn yet, and how often it was
    // asked again.
    std::optional<qint64> m_frameDue;
    int m_frameAsks = 0;
    QTimer m_frameTimer;
    // Runs from the load, a Play or a seek until a paused player shows a
    // frame; a playing one must have moved on from where it was.
    QTimer m_pictureTimer;
    qint64 m_watchedFromMilliseconds = 0;
    // Whether the player showed any frame of its media.
    bool m_shownAFrame = false;
};

} // namespace vellumark
