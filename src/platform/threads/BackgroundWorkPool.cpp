#include "platform/threads/BackgroundWorkPool.h"

#include <QThread>

#include <algorithm>

namespace vellumark {

int BackgroundWorkPool::maximumThreadCount()
{
    return std::max(8, 2 * QThread::idealThreadCount());
}

QThreadPool& BackgroundWorkPool::shared()
{
    // Never destroyed: its workers may still be ending as the process exits.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("BackgroundWorkPool"));
        made->setMaxThreadCount(maximumThreadCount());
        return made;
    }();
    return *pool;
}

} // namespace vellumark
