#include "library/PlayerCopy.h"

#include <QFileInfo>

namespace vellumark {

namespace {

QString besideVideo(const QString& videoPath, const QString& ending)
{
    const QFileInfo info(videoPath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + ending;
}

} // namespace

QString PlayerCopy::pathFor(const QString& videoPath)
{
    return besideVideo(videoPath, QStringLiteral("_h264.mp4"));
}

QString PlayerCopy::partialPathFor(const QString& videoPath)
{
    return besideVideo(videoPath, QStringLiteral("_h264.partial.mp4"));
}

} // namespace vellumark
