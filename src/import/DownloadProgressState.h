#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

// The part of a download's observable state that the downloader's output
// drives. The service copies its properties in, lets the parser change the
// copy, and assigns the result back.
struct DownloadProgressState
{
    double progress = 0;
    QString statusText;
    QString downloadSpeed;
    QString downloadETA;
    QString currentDownloadPath; // empty while no file is known
    int downloadStreamIndex = 0;
    QStringList stderrAccum;

    bool operator==(const DownloadProgressState&) const = default;
};

} // namespace vellumark
