/*
 * Broadcasts named notifications through one signal of an object on the application's main thread;
 * post() emits at once there and otherwise queues the emission onto it.
 */
#include "library/NotificationCenter.h"

#include "platform/lifetime/SharedInstances.h"

#include <QCoreApplication>
#include <QThread>

namespace vellumark {

NotificationCenter::NotificationCenter()
{
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

NotificationCenter& NotificationCenter::shared()
{
    return SharedInstances::get<NotificationCenter>([] { return new NotificationCenter(); });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT posted(name, userInfo);
        return;
    }
    // Name and userInfo are captured by value, as the caller's references may be gone when the
    // queued call runs.
    QMetaObject::invokeMethod(this, [this, name, userInfo] { Q_EMIT posted(name, userInfo); }, Qt::QueuedConnection);
}

} // namespace vellumark
