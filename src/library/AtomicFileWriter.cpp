#include "library/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// The longest name a folder entry may have, in bytes.
constexpr qsizetype maximumNameBytes = 255;
// What a temporary adds to the name it stands for: the dot before it, and
// the dot, the mark and the six letters or digits after it.
constexpr qsizetype randomLength = 6;
constexpr char mark[] = "vellumark-tmp-";
constexpr qsizetype markLength = qsizetype(sizeof mark) - 1;
constexpr qsizetype addedBytes = 2 + markLength + randomLength;

bool isRandomCharacter(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
        || (character >= '0' && character <= '9');
}

// ".<name>.vellumark-tmp-<six random characters>" beside the file.
QByteArray temporaryPath(const QFileInfo& target)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = AtomicFileWriter::temporaryNameStart(QFile::encodeName(target.fileName()));
    for (int index = 0; index < randomLength; ++index)
        name.append(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return QFile::encodeName(target.absolutePath()) + '/' + name;
}

} // namespace

QByteArray AtomicFileWriter::temporaryNameStart(const QByteArray& fileName)
{
    // A name that leaves no room for the temporary's additions stands in it
    // cut short, at the start of a character.
    qsizetype kept = std::min(fileName.size(), maximumNameBytes - addedBytes);
    if (kept < fileName.size()) {
        while (kept > 0 && (uchar(fileName.at(kept)) & 0xC0) == 0x80)
            --kept;
    }
    return '.' + fileName.left(kept) + '.' + mark;
}

QByteArray AtomicFileWriter::nameInTemporary(const QByteArray& entryName)
{
    const qsizetype ending = 1 + markLength + randomLength;
    if (entryName.size() < 2 + ending || !entryName.startsWith('.'))
        return {};
    const QByteArray stem = entryName.chopped(randomLength);
    if (!stem.endsWith(QByteArray(".") + mark))
        return {};
    return entryName.mid(1, entryName.size() - 1 - ending);
}

bool AtomicFileWriter::isTemporaryOf(const QByteArray& entryName, const QByteArray& fileName)
{
    const QByteArray start = temporaryNameStart(fileName);
    if (entryName.size() != start.size() + randomLength || !entryName.startsWith(start))
        return false;
    return std::all_of(entryName.cend() - randomLength, entryName.cend(), isRandomCharacter);
}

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
