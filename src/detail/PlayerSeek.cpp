#include "detail/PlayerSeek.h"

#include "detail/LatestVideoFrame.h"

#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

// Long enough for a frame on its way to be drawn: a video output waits for
// the window for up to 0.3 s before it drops a frame.
constexpr int frameDueMilliseconds = 700;
constexpr int frameAsksAtMost = 3;

// Where a paused player lands for a position inside a frame's time. The
// GStreamer backend (the one used unless QT_MEDIA_BACKEND names another)
// shows the frame shown at that time; the FFmpeg backend shows the first
// frame from that time on, and past the last frame's start it ends the
// media instead.
enum class SeekLanding { frameShownAtTheTime, firstFrameFromTheTime };

SeekLanding seekLanding()
{
    static const SeekLanding landing = qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg")
        ? SeekLanding::firstFrameFromTheTime
        : SeekLanding::frameShownAtTheTime;
    return landing;
}

} // namespace

PlayerSeek::PlayerSeek(QObject* parent)
    : QObject(parent)
{
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(frameDueMilliseconds);
    connect(&m_frameTimer, &QTimer::timeout, this, &PlayerSeek::askForMissingFrame);
}

void PlayerSeek::setPlayer(QMediaPlayer* player, LatestVideoFrame* frames)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_frameDue.reset();
    m_frameTimer.stop();
    m_player = player;
    if (!player)
        return;
    // Queued: the player reports it in the middle of its own handling of the
    // loaded media, which a seek should not enter.
    m_connections.append(connect(
        player, &QMediaPlayer::seekableChanged, this,
        [this](bool seekable) {
            if (seekable)
                seekWaiting();
        },
        Qt::QueuedConnection));
    if (frames) {
        m_connections.append(connect(frames, &LatestVideoFrame::frameChanged, this, [this](const QVideoFrame& frame) {
            if (frame.isValid()) {
                m_frameDue.reset();
                m_frameTimer.stop();
            }
        }));
    }
    // The loaded media's first frame.
    expectFrame(0);
    seekWaiting();
}

void PlayerSeek::setLastFrameSeconds(std::optional<double> seconds)
{
    m_lastFrameSeconds = seconds && std::isfinite(*seconds) && *seconds >= 0 ? seconds : std::nullopt;
}

qint64 PlayerSeek::landing(qint64 positionMilliseconds) const
{
    if (!m_lastFrameSeconds)
        return positionMilliseconds;
    // Positions are whole milliseconds and a frame's time need not be: the
    // last frame is reached from the millisecond its backend takes to it.
    const double lastMilliseconds = *m_lastFrameSeconds * 1000;
    const qint64 lastFrame = seekLanding() == SeekLanding::frameShownAtTheTime ? qint64(std::ceil(lastMilliseconds - 1e-6))
                                                                               : qint64(std::floor(lastMilliseconds + 1e-6));
    return std::min(positionMilliseconds, lastFrame);
}

void PlayerSeek::seekTo(qint64 positionMilliseconds)
{
    m_waiting = std::max<qint64>(0, positionMilliseconds);
    seekWaiting();
}

qint64 PlayerSeek::shownPositionMilliseconds() const
{
    if (m_waiting)
        return landing(*m_waiting);
    return m_player ? m_player->position() : 0;
}

void PlayerSeek::seekWaiting()
{
    if (!m_waiting || !m_player || !m_player->isSeekable())
        return;
    const qint64 position = landing(*m_waiting);
    m_waiting.reset();
    m_player->setPosition(position);
    expectFrame(position);
}

void PlayerSeek::expectFrame(qint64 positionMilliseconds)
{
    m_frameDue = positionMilliseconds;
    m_frameAsks = 0;
    m_frameTimer.start();
}

void PlayerSeek::askForMissingFrame()
{
    if (!m_player || !m_frameDue)
        return;
    // A player that plays draws the next frame anyway; media without a
    // picture has none to draw.
    if (m_player->playbackState() == QMediaPlayer::PlayingState || !m_player->hasVideo()) {
        if (m_player->mediaStatus() == QMediaPlayer::LoadingMedia)
            m_frameTimer.start();
        else
            m_frameDue.reset();
        return;
    }
    if (!m_player->isSeekable() || m_waiting) {
        m_frameTimer.start();
        return;
    }
    if (m_frameAsks >= frameAsksAtMost) {
        m_frameDue.reset();
        return;
    }
    ++m_frameAsks;
    // A player passes over a seek to where it stands: it goes a millisecond
    // back (on, at the start) and returns, and draws the frame there again;
    // past the last frame's start one backend would end the media.
    if (m_frameAsks < frameAsksAtMost) {
        m_player->setPosition(*m_frameDue > 0 ? *m_frameDue - 1 : *m_frameDue + 1);
        m_player->setPosition(*m_frameDue);
    } else {
        // A player that ended its media may draw nothing more while paused
        // (seen with the FFmpeg backend on a busy machine): started afresh
        // in pause, it draws the frame at the position.
        m_player->stop();
        m_player->pause();
        m_player->setPosition(*m_frameDue);
    }
    m_frameTimer.start();
}

} // namespace vellumark
