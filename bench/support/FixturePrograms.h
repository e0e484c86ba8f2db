#pragma once

// Runs a program that makes a benchmark's fixture (ffmpeg, espeak-ng) and
// waits for it; false, with the program's error output on stderr, when it
// cannot start, times out or fails.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace vellumark::bench {

inline bool runProgram(const QString& program, const QStringList& arguments, int timeoutMilliseconds = -1)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMilliseconds) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace vellumark::bench
