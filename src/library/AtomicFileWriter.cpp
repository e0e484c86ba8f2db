#include "library/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// ".<name>.<six random characters>" beside the file.
QByteArray temporaryPath(const QFileInfo& target)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int index = 0; index < 6; ++index)
        suffix.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]));
    return QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') + suffix);
}

} // namespace

std::optional<QString> AtomicFileWriter::write(const QString& path, QByteArrayView bytes)
{
    const QFileInfo target(path);
    const QByteArray targetPath = QFile::encodeName(target.absoluteFilePath());
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        temporary = temporaryPath(target);
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return qt_error_string(errno);

    struct stat earlier {};
    if (::lstat(targetPath.constData(), &earlier) == 0 && S_ISREG(earlier.st_mode))
        ::fchmod(descriptor, earlier.st_mode & 07777);
    if (const int failure = finishWrite(descriptor, temporary, targetPath, bytes); failure != 0)
        return qt_error_string(failure);
    return std::nullopt;
}

int AtomicFileWriter::finishWrite(int descriptor, const QByteArray& temporaryPath, const QByteArray& targetPath,
                                  QByteArrayView bytes)
{
    int failure = 0;
    for (qsizetype written = 0; written < bytes.size() && failure == 0;) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, std::size_t(bytes.size() - written));
        if (count > 0)
            written += count;
        else if (count < 0 && errno != EINTR)
            failure = errno;
        else if (count == 0)
            failure = EIO;
    }
    // A file system that cannot sync says so with EINVAL; any other failure
    // of the sync is a write that did not reach the disk.
    if (failure == 0 && ::fsync(descriptor) != 0 && errno != EINVAL)
        failure = errno;
    if (::close(descriptor) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0 && ::rename(temporaryPath.constData(), targetPath.constData()) != 0)
        failure = errno;
    if (failure != 0)
        ::unlink(temporaryPath.constData());
    return failure;
}

} // namespace vellumark
