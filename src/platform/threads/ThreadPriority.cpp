#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vellumark {

#ifdef __linux__

namespace {

int niceValueOf(id_t thread)
{
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, thread);
    return errno == 0 ? value : 0;
}

id_t currentThread()
{
    return static_cast<id_t>(syscall(SYS_gettid));
}

} // namespace

bool ThreadPriority::moveCurrentThreadToBackground()
{
    // The main thread's id is the process id.
    const int target = std::min(19, niceValueOf(static_cast<id_t>(getpid())) + backgroundNiceIncrement);
    const id_t self = currentThread();
    if (niceValueOf(self) >= target)
        return true;
    return setpriority(PRIO_PROCESS, self, target) == 0;
}

int ThreadPriority::currentThreadNiceValue()
{
    return niceValueOf(currentThread());
}

#else

bool ThreadPriority::moveCurrentThreadToBackground()
{
    return false;
}

int ThreadPriority::currentThreadNiceValue()
{
    return 0;
}

#endif

} // namespace vellumark
