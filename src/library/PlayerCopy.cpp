#include "library/PlayerCopy.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vellumark {

namespace {

// The longest name a folder entry may have, in bytes.
constexpr qsizetype maximumNameBytes = 255;

// The video's name without its extension, followed by the ending; the name
// is cut short (at the start of a character) where the whole would not fit
// in a folder entry.
QString besideVideo(const QString& videoPath, const QString& ending)
{
    const QFileInfo info(videoPath);
    const QByteArray stem = QFile::encodeName(info.completeBaseName());
    const QByteArray end = QFile::encodeName(ending);
    qsizetype kept = stem.size();
    if (stem.size() + end.size() > maximumNameBytes) {
        kept = std::max<qsizetype>(0, maximumNameBytes - end.size());
        while (kept > 0 && (uchar(stem.at(kept)) & 0xC0) == 0x80)
            --kept;
    }
    return info.absolutePath() + QLatin1Char('/') + QFile::decodeName(stem.left(kept) + end);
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
