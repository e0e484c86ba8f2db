#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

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
class PlayerSeek : public QObject
{
    Q_OBJECT

public:
    explicit PlayerSeek(QObject* parent = nullptr);

    // The player of the shown media, with the frames of its video output,
    // or none; a position still waiting is sought on it once it can seek.
    void setPlayer(QMediaPlayer* player, LatestVideoFrame* frames);
    // Other media: no position waits any more.
    void forget() { m_waiting.reset(); }

    // The time of the media's last frame, when known. A seek at or past it
    // lands on that frame, which stays shown: at the very end of the media
    // there is no frame to draw.
    void setLastFrameSeconds(std::optional<double> seconds);
    std::optional<double> lastFrameSeconds() const { return m_lastFrameSeconds; }

    // Seeks to the position, now or once a player can seek.
    void seekTo(qint64 positionMilliseconds);

    // The position to show: the one asked while it waits, else the player's.
    qint64 shownPositionMilliseconds() const;
    bool isWaiting() const { return m_waiting.has_value(); }

private:
    void seekWaiting();
    // The position a seek to the one asked goes to: no later than the last frame.
    qint64 landing(qint64 positionMilliseconds) const;
    void expectFrame(qint64 positionMilliseconds);
    void askForMissingFrame();

    QPointer<QMediaPlayer> m_player;
    QList<QMetaObject::Connection> m_connections;
    std::optional<qint64> m_waiting;
    std::optional<double> m_lastFrameSeconds;
    // The position whose frame has not been drawn yet, and how often it was
    // asked again.
    std::optional<qint64> m_frameDue;
    int m_frameAsks = 0;
    QTimer m_frameTimer;
};

} // namespace vellumark
