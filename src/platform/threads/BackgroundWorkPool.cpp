#include "platform/threads/BackgroundWorkPool.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace vellumark {

namespace {

// As the application object goes, right where it waits for Qt's own pool:
// work still running then ends before the process does.
void waitForBackgroundWork()
{
    BackgroundWorkPool::shared().waitForDone();
}

} // namespace

int BackgroundWorkPool::maximumThreadCount()
{
    return std::max(8, 2 * QThread::idealThreadCount());
}

QThreadPool& BackgroundWorkPool::shared()
{
    // Never destroyed: the application object waits for its work as it goes
    // (above); an idle worker may still be ending as the process exits.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("BackgroundWorkPool"));
        made->setMaxThreadCount(maximumThreadCount());
        qAddPostRoutine(waitForBackgroundWork);
        return made;
    }();
    return *pool;
}

} // namespace vellumark
