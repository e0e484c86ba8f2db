#include "library/PlayerCopy.h"

#include <QFileInfo>

namespace vellumark {

QString PlayerCopy::pathFor(const QString& videoPath)
{
    const QFileInfo info(videoPath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_h264.mp4");
}

} // namespace vellumark
