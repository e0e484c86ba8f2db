#pragma once

// Runs a program that makes a benchmark's fixture (ffmpeg, espeak-ng) and
// waits for it; false, with the program's error output on stderr, when it
// cannot start, times out or fails.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A test-pattern video of the size ("1920x1080") and length with a tone
// under it, made once with ffmpeg beside the benchmark program and kept
// there; its path, or an empty one when ffmpeg failed.
inline QString testPatternVideo(const QString& fileName, const QString& size, int seconds, int framesPerSecond)
{
    const QString video = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    if (QFileInfo::exists(video))
        return video;
    const QString partial = video + QStringLiteral(".partial.mp4");
    const bool made = runProgram(
        QStringLiteral("ffmpeg"),
        {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(framesPerSecond).arg(seconds), "-f", "lavfi",
         "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "libx264", "-preset", "veryfast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", partial});
    return made && QFile::rename(partial, video) ? video : QString();
}

} // namespace vellumark::bench
