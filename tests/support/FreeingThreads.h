#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>

namespace vellumark::test {

// Makes pictures that tell the thread that freed each of them: a case checks
// that pictures are let go off the window's thread. Outlives its pictures.
class FreeingThreads
{
public:
    // A 16 × 9 picture of its own bytes.
    QImage picture()
    {
        auto* bytes = new Bytes{this, {}};
        return QImage(bytes->pixels, 16, 9, 16 * 4, QImage::Format_RGB32, &FreeingThreads::free, bytes);
    }

    // The threads that freed pictures so far, one for each.
    QList<QThread*> threads() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    struct Bytes
    {
        FreeingThreads* owner;
        uchar pixels[16 * 9 * 4];
    };

    static void free(void* info)
    {
        auto* bytes = static_cast<Bytes*>(info);
        FreeingThreads* owner = bytes->owner;
        delete bytes;
        const QMutexLocker lock(&owner->m_mutex);
        owner->m_threads.append(QThread::currentThread());
    }

    mutable QMutex m_mutex;
    QList<QThread*> m_threads;
};

} // namespace vellumark::test
