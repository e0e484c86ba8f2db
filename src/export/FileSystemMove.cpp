/*
 * Moves a file, link or folder to a destination without replacing anything already there,
 * returning an error message or nothing on success. A no-replace rename is tried first; between
 * file systems the whole item is copied beside the destination under a temporary name, renamed
 * into place with the same no-replace rule, and only then is the source removed. Copying keeps
 * links as links, permission bits and, for files, access and modification times, and a failed copy
 * is removed again.
 */
#include "export/FileSystemMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vellumark {

namespace {

// The system error text is decoded as local 8-bit text.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A rename that never replaces an existing item; 0, or -1 with errno set.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag or the call is unavailable; any other error, EEXIST
    // included, is returned.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag.
    struct stat info {};
    // lstat, so even a dangling link at the destination counts as present.
    if (::lstat(to.constData(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

// Removes a file, a link or a folder with its contents; never follows a link.
void removeItem(const QString& path)
{
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    // Nothing at the path means nothing to do; a link to a folder is not a folder under lstat and
    // is unlinked, never followed.
    if (::lstat(encoded.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(encoded.constData());
}

// Copies in 1 MiB chunks, retrying reads and writes cut off by EINTR and continuing after short
// writes. O_EXCL makes an existing target fail rather than be overwritten, and the source's
// permission bits become the new file's mode. The first failure is kept; both descriptors are
// closed either way.
std::optional<QString> copyFile(const QString& source, const QString& target, const struct stat& info)
{
    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return QStringLiteral("\"%1\" could not be read: %2").arg(source, errorText(errno));
    const int output = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              info.st_mode & 07777);
    if (output < 0) {
        const int error = errno;
        ::close(input);
        return QStringLiteral("\"%1\" could not be created: %2").arg(target, errorText(error));
    }
    std::vector<char> buffer(1 << 20);
    std::optional<QString> failure;
    while (!failure) {
        const ssize_t read = ::read(input, buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            failure = QStringLiteral("\"%1\" could not be read: %2").arg(source, errorText(errno));
            break;
        }
        if (read == 0)
            break;
        for (ssize_t written = 0; written < read && !failure;) {
            const ssize_t step = ::write(output, buffer.data() + written, size_t(read - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                failure = QStringLiteral("\"%1\" could not be written: %2").arg(target, errorText(errno));
            else
                written += step;
        }
    }
    // The source goes once the copy is whole: the copy must be on the disk by then.
    if (!failure && ::fsync(output) != 0)
        failure = QStringLiteral("\"%1\" could not be written: %2").arg(target, errorText(errno));
    // Times are set after the data, since the writes themselves change the modification time.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (!failure)
        ::futimens(output, times);
    ::close(input);
    // close can report a write error held back until then; it is kept only when no earlier failure
    // exists.
    if (::close(output) != 0 && !failure)
        failure = QStringLiteral("\"%1\" could not be written: %2").arg(target, errorText(errno));
    return failure;
}

// Copies recursively by lstat type, stopping at the first failure and leaving any partial copy for
// the caller to remove.
std::optional<QString> copyItem(const QString& source, const QString& target)
{
    struct stat info {};
    const QByteArray encodedSource = QFile::encodeName(source);
    if (::lstat(encodedSource.constData(), &info) != 0)
        return QStringLiteral("\"%1\" could not be read: %2").arg(source, errorText(errno));
    if (S_ISLNK(info.st_mode)) {
        // The link itself, pointing where it pointed.
        std::vector<char> buffer(size_t(info.st_size > 0 ? info.st_size : 4096) + 1);
        const ssize_t length = ::readlink(encodedSource.constData(), buffer.data(), buffer.size());
        if (length < 0 || size_t(length) >= buffer.size())
            return QStringLiteral("The link \"%1\" could not be read.").arg(source);
        if (::symlink(std::string(buffer.data(), size_t(length)).c_str(), QFile::encodeName(target).constData()) != 0)
            return QStringLiteral("\"%1\" could not be created: %2").arg(target, errorText(errno));
        return std::nullopt;
    }
    if (S_ISREG(info.st_mode))
        return copyFile(source, target, info);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("\"%1\" is neither a file, a folder nor a link and cannot be copied.").arg(source);
    // The owner's read, write and search bits are added so entries can be created inside a
    // read-only source folder; the chmod after the loop restores the exact bits.
    if (::mkdir(QFile::encodeName(target).constData(), (info.st_mode & 07777) | S_IRWXU) != 0)
        return QStringLiteral("\"%1\" could not be created: %2").arg(target, errorText(errno));
    const QStringList entries = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (std::optional<QString> failure = copyItem(QDir(source).filePath(entry), QDir(target).filePath(entry)))
            return failure;
    }
    ::chmod(QFile::encodeName(target).constData(), info.st_mode & 07777);
    return std::nullopt;
}

} // namespace

std::optional<QString> FileSystemMove::move(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (renameWithoutReplacing(from, to) == 0)
        return std::nullopt;
    // Only EXDEV, a different file system, leads to copying; every other failure is reported as it
    // is.
    if (errno != EXDEV)
        return QStringLiteral("\"%1\" could not be moved to \"%2\": %3").arg(source, destination, errorText(errno));

    // Another file system: a whole copy first, under a name no scan lists.
    const QString temporary = QDir(QFileInfo(destination).absolutePath())
                                  .filePath(QLatin1String(temporaryPrefix) + QUuid::createUuid().toString(QUuid::Id128));
    if (std::optional<QString> failure = copyItem(source, temporary)) {
        removeItem(temporary);
        return failure;
    }
    // Also no-replace: a destination that appeared during the copy is kept and the copy is
    // removed.
    if (renameWithoutReplacing(QFile::encodeName(temporary), to) != 0) {
        const QString failure =
            QStringLiteral("\"%1\" could not be moved to \"%2\": %3").arg(source, destination, errorText(errno));
        removeItem(temporary);
        return failure;
    }
    // The destination is already whole here, so a source that could not be fully removed only
    // causes a warning and the move still succeeds.
    removeItem(source);
    struct stat info {};
    if (::lstat(from.constData(), &info) == 0)
        qWarning("[Vellumark] \"%s\" was copied to \"%s\" but could not be removed entirely.", qPrintable(source),
                 qPrintable(destination));
    return std::nullopt;
}

} // namespace vellumark
