#pragma once

#include <QMutex>
#include <QObject>
#include <QVideoFrame>

#include <optional>

class QVideoSink;

namespace vellumark {

// Hands the frames of a video sink to this object's thread one at a time,
// keeping only the latest. A media backend may deliver frames on a thread of
// its own (the FFmpeg backend does, without waiting): each would otherwise
// wait in the window thread's queue with its decoded picture, and while that
// thread is busy they pile up (three megabytes a frame at 1080p, thirty a
// second). Frames that arrive while one waits replace it.
class LatestVideoFrame : public QObject
{
    Q_OBJECT

public:
    explicit LatestVideoFrame(QObject* parent = nullptr);

    // Follows the sink's frames until the sink or this object goes.
    void follow(QVideoSink* sink);
    // The frame waiting to be handed over, if any, is never handed over:
    // it shows a position the player has left (a seek).
    void dropWaiting();

Q_SIGNALS:
    // The latest frame, on this object's thread.
    void frameChanged(const QVideoFrame& frame);

private:
    // Any thread.
    void offer(const QVideoFrame& frame);
    void deliver();

    QMutex m_mutex;
    std::optional<QVideoFrame> m_latest;
    bool m_deliveryPending = false;
};

} // namespace vellumark
