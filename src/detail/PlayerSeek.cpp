#include "detail/PlayerSeek.h"

#include "detail/LatestVideoFrame.h"
#include "detail/MediaBackend.h"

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
    m_pastThePicture = false;
    m_soughtMilliseconds = 0;
    m_landing = Landing::asked;
    m_arrival = Arrival::sought;
    m_drawnMicroseconds.reset();
    m_soundSink = nullptr;
    m_player = player;
    m_frames = frames;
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
    m_connections.append(connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState)
            m_arrival = Arrival::played;
    }));
    if (frames) {
        m_connections.append(connect(frames, &LatestVideoFrame::frameChanged, this, [this](const QVideoFrame& frame) {
            if (frame.isValid()) {
                m_drawnMicroseconds.reset();
                if (frame.startTime() >= 0)
                    m_drawnMicroseconds = std::pair(frame.startTime(), std::max(frame.startTime(), frame.endTime()));
                m_frameDue.reset();
                m_frameTimer.stop();
            }
        }));
        // The loaded media's first frame.
        expectFrame(0);
    }
    seekWaiting();
}

void PlayerSeek::setFirstFrameSeconds(std::optional<double> seconds)
{
    m_firstFrameSeconds = seconds && std::isfinite(*seconds) && *seconds > 0 ? seconds : std::nullopt;
}

qint64 PlayerSeek::playerPositionMilliseconds() const
{
    const qint64 position = m_player->position();
    if (!m_soundSink || !m_firstFrameSeconds)
        return position;
    const std::optional<qint64> sound = m_soundSink->positionMilliseconds();
    return sound && *sound < position && *sound < qint64(std::floor(*m_firstFrameSeconds * 1000)) ? *sound : position;
}

void PlayerSeek::setLastFrameSeconds(std::optional<double> seconds)
{
    m_lastFrameSeconds = seconds && std::isfinite(*seconds) && *seconds >= 0 ? seconds : std::nullopt;
    // Learnt while a paused player stands past it.
    if (m_player && !m_waiting && !m_pastThePicture && m_player->playbackState() != QMediaPlayer::PlayingState
        && isAtTheLastFrameOrPast(playerPositionMilliseconds())) {
        m_pastThePicture = true;
        m_frameDue.reset();
        m_frameTimer.stop();
        Q_EMIT wentPastThePicture();
    }
}

std::optional<qint64> PlayerSeek::lastFrameMilliseconds() const
{
    if (!m_lastFrameSeconds)
        return std::nullopt;
    // Positions are whole milliseconds and a frame's time need not be: the
    // last frame is reached from the millisecond its backend takes to it.
    const double lastMilliseconds = *m_lastFrameSeconds * 1000;
    return MediaBackend::frameAtPosition() == MediaBackend::FrameAtPosition::shownAtTheTime
        ? qint64(std::ceil(lastMilliseconds - 1e-6))
        : qint64(std::floor(lastMilliseconds + 1e-6));
}

bool PlayerSeek::isPastThePicture(qint64 positionMilliseconds) const
{
    const std::optional<qint64> last = lastFrameMilliseconds();
    return last && positionMilliseconds > *last;
}

bool PlayerSeek::isAtTheLastFrameOrPast(qint64 positionMilliseconds) const
{
    // At the last frame itself too: a player that cannot seek exactly (a
    // file without an index) may fail to draw it.
    const std::optional<qint64> last = lastFrameMilliseconds();
    return last && positionMilliseconds >= *last;
}

void PlayerSeek::seekTo(qint64 positionMilliseconds)
{
    m_waiting = std::max<qint64>(0, positionMilliseconds);
    seekWaiting();
}

void PlayerSeek::settleAfterPause()
{
    if (!m_player || !m_frames || m_waiting)
        return;
    if (MediaBackend::frameAtPosition() == MediaBackend::FrameAtPosition::firstFromTheTime) {
        // Frames the backend drew before the pause may still be on their way
        // to this thread: they are in before the picture is judged.
        QMetaObject::invokeMethod(this, [this, player = m_player] { settleLaggingPicture(player); }, Qt::QueuedConnection);
        return;
    }
    const qint64 position = playerPositionMilliseconds();
    // Past the picture the last frame shows anyway; before it there is no
    // frame to show.
    if (isAtTheLastFrameOrPast(position)
        || (m_firstFrameSeconds && position < qint64(std::floor(*m_firstFrameSeconds * 1000))))
        return;
    // A player passes over a seek to where it stands: it goes a millisecond
    // back (on, at the start) first.
    setPlayerPosition(position > 0 ? position - 1 : position + 1);
    seekTo(position);
}

void PlayerSeek::settleLaggingPicture(const QPointer<QMediaPlayer>& player)
{
    // Only while the player stands where it was paused, and no seek moved
    // it since.
    if (!m_player || m_player != player || m_waiting || m_arrival != Arrival::played
        || m_player->playbackState() == QMediaPlayer::PlayingState)
        return;
    const qint64 positionMilliseconds = playerPositionMilliseconds();
    if (drawnFrameIsAt(positionMilliseconds))
        return;
    // Before the picture there is no frame to show.
    if (m_firstFrameSeconds && positionMilliseconds < qint64(std::floor(*m_firstFrameSeconds * 1000)))
        return;
    // On a busy machine the picture stands off the position, a quarter of a
    // second and more, and a paused player draws nothing more: sought where it stands, it draws the frame there (the
    // first from the position on; past the last frame's start, that frame
    // shows), which is then the frame shown at the position. A player
    // passes over a seek to where it stands: it goes a millisecond back (on,
    // at the start) first.
    setPlayerPosition(positionMilliseconds > 0 ? positionMilliseconds - 1 : positionMilliseconds + 1);
    seekTo(positionMilliseconds);
}

bool PlayerSeek::drawnFrameIsAt(qint64 positionMilliseconds) const
{
    // Seen up to a dozen milliseconds apart on a busy machine.
    constexpr qint64 apartMicroseconds = 50000;
    const qint64 positionMicroseconds = positionMilliseconds * 1000;
    return m_drawnMicroseconds && m_drawnMicroseconds->first <= positionMicroseconds + apartMicroseconds
        && m_drawnMicroseconds->second >= positionMicroseconds - apartMicroseconds;
}

PlayerSeek::ShownFrame PlayerSeek::shownFrame() const
{
    const double seconds = shownPositionMilliseconds() / 1000.0;
    if (m_arrival == Arrival::sought || m_waiting)
        return {seconds, MediaBackend::frameAtPosition()};
    if (MediaBackend::current() == MediaBackend::Kind::ffmpeg && drawnFrameIsAt(shownPositionMilliseconds()))
        return {m_drawnMicroseconds->first / 1e6, MediaBackend::FrameAtPosition::shownAtTheTime};
    return {seconds, MediaBackend::FrameAtPosition::shownAtTheTime};
}

qint64 PlayerSeek::shownPositionMilliseconds() const
{
    if (m_waiting)
        return *m_waiting;
    // A player stands where it played to, also in the sound after the
    // picture; one held on the last frame for a seek stands elsewhere.
    if (m_player && m_landing == Landing::heldOnTheLastFrame && m_player->playbackState() != QMediaPlayer::PlayingState)
        return m_soughtMilliseconds;
    return m_player ? playerPositionMilliseconds() : 0;
}

bool PlayerSeek::playsPastThePicture() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState && isPastThePicture(playerPositionMilliseconds());
}

bool PlayerSeek::endedPastThePicture() const
{
    return m_player && m_pastThePicture && m_player->mediaStatus() == QMediaPlayer::EndOfMedia
        && m_player->playbackState() != QMediaPlayer::PlayingState;
}

void PlayerSeek::seekWaiting()
{
    if (!m_waiting || !m_player || !m_player->isSeekable())
        return;
    // A rewrap ends where its player says (its sound may be a little
    // shorter than the source's): GStreamer refuses a seek past it and
    // stays where it was.
    const qint64 duration = m_player->duration();
    const qint64 position = m_endsAtPlayersDuration && duration > 0 ? std::min(*m_waiting, duration) : *m_waiting;
    m_waiting.reset();
    m_soughtMilliseconds = position;
    m_pastThePicture = isAtTheLastFrameOrPast(position);
    m_landing = Landing::asked;
    if (m_player->playbackState() != QMediaPlayer::PlayingState)
        m_arrival = Arrival::sought;
    if (!m_pastThePicture) {
        moveTo(position);
        expectFrame(position);
        return;
    }
    // Past the last frame there is only sound. A player without a sound
    // output plays the picture alone, and one backend ends such media at a
    // seek past its picture: it stays on the last frame, while the position
    // shown is the one asked.
    if (!m_player->audioOutput() && position > *lastFrameMilliseconds())
        m_landing = Landing::heldOnTheLastFrame;
    moveTo(m_landing == Landing::asked ? position : *lastFrameMilliseconds());
    m_frameDue.reset();
    m_frameTimer.stop();
    Q_EMIT wentPastThePicture();
}

void PlayerSeek::moveTo(qint64 positionMilliseconds)
{
    // The FFmpeg backend moved while it plays may stand at the new place
    // for good while it says it plays, in media whose frames are far apart
    // (a slide video at a frame a second); moved while paused, it plays on.
    const bool pausedForTheMove = MediaBackend::current() == MediaBackend::Kind::ffmpeg
        && m_player->playbackState() == QMediaPlayer::PlayingState;
    if (pausedForTheMove)
        m_player->pause();
    setPlayerPosition(positionMilliseconds);
    if (pausedForTheMove)
        m_player->play();
}

void PlayerSeek::setPlayerPosition(qint64 positionMilliseconds)
{
    // GStreamer hands its frames over on the window's thread, and none from
    // before a seek once it sought: a frame still waiting to be shown then
    // is one of the position left, often the one before the position sought
    // (the picture lags the position while it plays on a busy machine). It
    // would show instead of the frame the seek draws, or stand for it when
    // that one is dropped, and the picture would stay a frame or more off
    // the position.
    if (m_frames && MediaBackend::current() == MediaBackend::Kind::gstreamer)
        m_frames->dropWaiting();
    m_player->setPosition(positionMilliseconds);
}

void PlayerSeek::expectFrame(qint64 positionMilliseconds)
{
    // Media without a picture draws no frame, nor a picture before its
    // first frame.
    if (!m_frames || (m_firstFrameSeconds && positionMilliseconds < qint64(std::floor(*m_firstFrameSeconds * 1000))))
        return;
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
        setPlayerPosition(*m_frameDue > 0 ? *m_frameDue - 1 : *m_frameDue + 1);
        setPlayerPosition(*m_frameDue);
    } else {
        // A player that ended its media may draw nothing more while paused
        // (seen with the FFmpeg backend on a busy machine): started afresh
        // in pause, it draws the frame at the position.
        m_player->stop();
        m_player->pause();
        setPlayerPosition(*m_frameDue);
    }
    m_frameTimer.start();
}

} // namespace vellumark
