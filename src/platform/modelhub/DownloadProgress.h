#pragma once

#include <QtGlobal>

#include <functional>

namespace vellumark {

// Progress of a download in bytes. totalUnitCount is -1 while the size is
// unknown; fractionCompleted is then 0.
struct DownloadProgress
{
    double fractionCompleted = 0.0;
    qint64 completedUnitCount = 0;
    qint64 totalUnitCount = -1;
};

using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

} // namespace vellumark
