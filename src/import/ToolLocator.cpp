#include "import/ToolLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vellumark {

namespace {

bool isFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

QString ToolLocator::ownYtDlpPath() const
{
    return QDir(m_configuration.toolFolder).filePath(QStringLiteral("yt-dlp"));
}

QString ToolLocator::ownFFmpegPath() const
{
    return QDir(m_configuration.toolFolder).filePath(QStringLiteral("ffmpeg"));
}

std::optional<QString> ToolLocator::ytDlpPath(const LogFunction& log) const
{
    const QString ownCopy = ownYtDlpPath();
    if (isFile(ownCopy)) {
        ensureExecutable(ownCopy);
        log(QStringLiteral("[yt-dlp] ytDlpPath: using app-support copy at ") + ownCopy);
        return ownCopy;
    }
    const QString bundled = m_configuration.bundledYtDlpPath;
    if (!bundled.isEmpty() && isFile(bundled)) {
        QFile source(bundled);
        if (source.open(QIODevice::ReadOnly)) {
            const QByteArray contents = source.readAll();
            source.close();
            QDir().mkpath(m_configuration.toolFolder);
            QSaveFile target(ownCopy);
            const bool written = target.open(QIODevice::WriteOnly) && target.write(contents) == contents.size()
                && target.commit();
            if (written) {
                ensureExecutable(ownCopy);
                log(QStringLiteral("[yt-dlp] ytDlpPath: staged bundle copy to ") + ownCopy);
                return ownCopy;
            }
            log(QStringLiteral("[yt-dlp] ytDlpPath: write to app-support failed, falling back to bundle at ") + bundled);
            ensureExecutable(bundled);
            return bundled;
        }
    }
    return firstInSystemFolders(QStringLiteral("yt-dlp"));
}

std::optional<QString> ToolLocator::ffmpegPath() const
{
    const QString ownCopy = ownFFmpegPath();
    if (isFile(ownCopy)) {
        ensureExecutable(ownCopy);
        return ownCopy;
    }
    return firstInSystemFolders(QStringLiteral("ffmpeg"));
}

std::optional<QString> ToolLocator::firstInSystemFolders(const QString& name) const
{
    for (const QString& folder : m_configuration.systemSearchFolders) {
        const QString candidate = QDir(folder).filePath(name);
        if (isFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void ToolLocator::ensureExecutable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QFileDevice::Permissions executeBits =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (info.permissions() & executeBits)
        return;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther);
}

} // namespace vellumark
