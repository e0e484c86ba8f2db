#include "detail/PlayerRewrap.h"

#include "library/AtomicFileWriter.h"
#include "library/PlayerRewrapCache.h"
#include "platform/media/MP4Rewrapper.h"
#include "platform/media/MediaAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vellumark {

namespace {

// A rewrap that a player can be given: it opens, with a picture and a length.
bool opensWithPicture(const QString& path)
{
    MediaResult<MediaAsset> asset = MediaAsset::open(path);
    return asset && !asset.value().videoStreams().isEmpty() && asset.value().durationSeconds() > 0;
}

} // namespace

PlayerRewrap::Outcome PlayerRewrap::prepare(const QUuid& lectureID, const QString& videoPath, std::stop_token stopToken)
{
    const std::optional<QString> path = PlayerRewrapCache::pathFor(lectureID, videoPath);
    if (!path)
        return {std::nullopt, Outcome::Failure::notMade, QStringLiteral("the video cannot be looked at: ") + videoPath};
    const QFileInfo rewrap(*path);
    if (rewrap.exists() && opensWithPicture(*path))
        return {path, Outcome::Failure::none, QString()};
    const QString folder = rewrap.absolutePath();
    if (!QDir().mkpath(folder))
        return {std::nullopt, Outcome::Failure::notMade, QStringLiteral("cannot make the folder ") + folder};
    // Only rewraps and their temporaries are in the lecture's folder: a
    // rewrap of another video, or a temporary no live process writes, is
    // what earlier runs left. A rewrap of this video that does not open is
    // left to the rename, which puts the new one in its place at once: a
    // process that has just made it keeps finding a whole file there.
    PlayerRewrapCache::removeLeftovers(lectureID, rewrap.fileName());
    const QString temporaryTemplate =
        QString::fromLocal8Bit(AtomicFileWriter::temporaryNameStart(QFile::encodeName(rewrap.fileName()))) + QStringLiteral("XXXXXX");
    const std::optional<MP4Rewrapper::Failure> failure = MP4Rewrapper::rewrap(videoPath, *path, temporaryTemplate, stopToken);
    if (!failure)
        return {path, Outcome::Failure::none, QString()};
    if (failure->kind == MP4Rewrapper::FailureKind::stopped)
        return {std::nullopt, Outcome::Failure::stopped, failure->detail};
    return {std::nullopt, Outcome::Failure::notMade, failure->detail};
}

} // namespace vellumark
