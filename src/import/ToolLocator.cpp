/*
 * Resolves the paths of yt-dlp and ffmpeg from the configured tool folder, the shipped yt-dlp and
 * the system search folders, looking at the disk on every call. For yt-dlp it also judges from a
 * file's first 64 bytes whether the program can start on this machine, and may copy the shipped
 * yt-dlp into the tool folder, where performYtDlpUpdate later puts its download. Execute bits are
 * added to an own or shipped copy before it is returned; system copies are returned as found.
 */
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

// The ELF class, byte order and machine of a program header; empty when the
// bytes are no ELF header.
QByteArray elfIdentity(const QByteArray& header)
{
    // Byte 4 of an ELF header is its class, byte 5 its byte order and bytes 18 and 19 its machine,
    // so at least 20 bytes are needed; the four bytes are compared as one value.
    if (header.size() < 20 || !header.startsWith("\x7f" "ELF"))
        return {};
    return header.mid(4, 2) + header.mid(18, 2);
}

QByteArray leadingBytes(const QString& path)
{
    QFile file(path);
    // 64 bytes cover both checks; an unreadable file gives no bytes, and canStart then refuses it.
    return file.open(QIODevice::ReadOnly) ? file.read(64) : QByteArray();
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
    // An own copy that cannot start is passed over and, when the shipped copy can start,
    // overwritten by it below.
    if (isFile(ownCopy)) {
        if (canStart(ownCopy)) {
            ensureExecutable(ownCopy);
            log(QStringLiteral("[yt-dlp] ytDlpPath: using app-support copy at ") + ownCopy);
            return ownCopy;
        }
        log(QStringLiteral("[yt-dlp] ytDlpPath: app-support copy at ") + ownCopy
            + QStringLiteral(" cannot start on this machine, passing it over"));
    }
    const QString bundled = m_configuration.bundledYtDlpPath;
    if (!bundled.isEmpty() && isFile(bundled) && canStart(bundled)) {
        QFile source(bundled);
        if (source.open(QIODevice::ReadOnly)) {
            const QByteArray contents = source.readAll();
            source.close();
            QDir().mkpath(m_configuration.toolFolder);
            QSaveFile target(ownCopy);
            // QSaveFile writes beside the target and renames on commit, so a half-written copy
            // never takes the own copy's place.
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
    // System copies are returned without the canStart test.
    return firstInSystemFolders(QStringLiteral("yt-dlp"));
}

std::optional<QString> ToolLocator::ffmpegPath() const
{
    const QString ownCopy = ownFFmpegPath();
    // The own ffmpeg is taken without the canStart test.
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
    // Any one execute bit leaves the mode alone: 0700 stays as it is, 0644 becomes 0755.
    if (info.permissions() & executeBits)
        return;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther);
}

bool ToolLocator::canStart(const QString& path)
{
    const QByteArray header = leadingBytes(path);
    if (header.startsWith("#!"))
        return true;
    const QByteArray identity = elfIdentity(header);
    if (identity.isEmpty())
        return false;
    // Read once per process, on the first call, from Linux's link to the running program.
    static const QByteArray ownIdentity = elfIdentity(leadingBytes(QStringLiteral("/proc/self/exe")));
    // Without a readable own program to compare with, any ELF program may do.
    return ownIdentity.isEmpty() || identity == ownIdentity;
}

} // namespace vellumark
