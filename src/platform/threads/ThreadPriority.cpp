/*
 * On Linux, puts the calling thread in the background scheduling class and raises its nice value
 * to the main thread's plus the increment, addressing threads by their kernel ids. On other
 * platforms each call changes nothing and reports the normal level.
 */
#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vellumark {

#ifdef __linux__

namespace {

int niceValueOf(id_t thread)
{
    // getpriority can return -1 as a real value, so errno is cleared first and read after to tell
    // an error apart; on error the value is taken as 0.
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
    bool moved = true;
    // Changing the class keeps the nice value.
    const int policy = backgroundClass == SchedulingClass::Batch ? SCHED_BATCH : SCHED_OTHER;
    if (sched_getscheduler(static_cast<pid_t>(self)) != policy) {
        const sched_param parameters{};
        moved = sched_setscheduler(static_cast<pid_t>(self), policy, &parameters) == 0;
    }
    // Only ever raises the nice value, never lowers it; a failure here or in the class change
    // makes the result false.
    if (niceValueOf(self) < target)
        moved = setpriority(PRIO_PROCESS, self, target) == 0 && moved;
    return moved;
}

int ThreadPriority::currentThreadNiceValue()
{
    return niceValueOf(currentThread());
}

ThreadPriority::SchedulingClass ThreadPriority::currentThreadClass()
{
    return sched_getscheduler(0) == SCHED_BATCH ? SchedulingClass::Batch : SchedulingClass::Normal;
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

ThreadPriority::SchedulingClass ThreadPriority::currentThreadClass()
{
    return SchedulingClass::Normal;
}

#endif

} // namespace vellumark
