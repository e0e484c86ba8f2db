#pragma once

#include <QTest>

#include <sys/resource.h>

namespace vellumark::test {

// User and system CPU time of the whole process so far, in seconds.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time the process uses while the event loop runs for the given time: a
// worker left running shows as about the wall time or more, an idle process
// as almost nothing.
inline double cpuSecondsWhileWaiting(int milliseconds)
{
    const double before = processCpuSeconds();
    QTest::qWait(milliseconds);
    return processCpuSeconds() - before;
}

} // namespace vellumark::test
