#include "library/PlayerCopy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace vellumark {

namespace {

// The longest name a folder entry may have, in bytes.
constexpr qsizetype maximumNameBytes = 255;

// The longest start of the text, in whole characters as a reader sees them
// (a flag or a joined emoji is one), whose encoded name has at most the
// bytes given.
QString startWithin(const QString& text, qsizetype bytes)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        if (QFile::encodeName(text.left(next)).size() > bytes)
            break;
        kept = next;
    }
    return text.left(kept);
}

// The video's name without its extension, followed by the ending. A name
// too long for the whole to fit in a folder entry is cut short, between
// two characters, and followed by "~" and the start of a hash of the
// video's whole name before the ending: two long names that differ only
// past the cut have copies of their own.
QString besideVideo(const QString& videoPath, const QString& ending)
{
    const QFileInfo info(videoPath);
    const QString stem = info.completeBaseName();
    const QString folder = info.absolutePath() + QLatin1Char('/');
    const QByteArray end = QFile::encodeName(ending);
    if (QFile::encodeName(stem).size() + end.size() <= maximumNameBytes)
        return folder + stem + ending;
    const QByteArray videoName = QFile::encodeName(info.fileName());
    for (int attempt = 0;; ++attempt) {
        QByteArray hashed = videoName;
        if (attempt > 0)
            hashed += '/' + QByteArray::number(attempt);
        const QString mark = QLatin1Char('~') + QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex().left(10));
        const QString name = startWithin(stem, maximumNameBytes - end.size() - mark.size()) + mark + ending;
        // Never the video's own name, which a copy would overwrite or remove.
        if (name != info.fileName())
            return folder + name;
    }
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
