#include "detail/LatestVideoFrame.h"

#include <QMutexLocker>
#include <QVideoSink>

#include <utility>

namespace vellumark {

LatestVideoFrame::LatestVideoFrame(QObject* parent)
    : QObject(parent)
{
}

void LatestVideoFrame::follow(QVideoSink* sink)
{
    // Direct: the frame is taken on the thread that delivers it, and only a
    // note that one waits crosses to this object's thread.
    connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) { offer(frame); },
            Qt::DirectConnection);
}

void LatestVideoFrame::offer(const QVideoFrame& frame)
{
    QMutexLocker locker(&m_mutex);
    m_latest = frame;
    if (m_deliveryPending)
        return;
    m_deliveryPending = true;
    QMetaObject::invokeMethod(this, &LatestVideoFrame::deliver, Qt::QueuedConnection);
}

void LatestVideoFrame::dropWaiting()
{
    QMutexLocker locker(&m_mutex);
    m_latest.reset();
}

void LatestVideoFrame::deliver()
{
    std::optional<QVideoFrame> frame;
    {
        QMutexLocker locker(&m_mutex);
        frame = std::exchange(m_latest, std::nullopt);
        m_deliveryPending = false;
    }
    if (frame)
        Q_EMIT frameChanged(*frame);
}

} // namespace vellumark
