/*
 * Reads and writes the one-line record that names an export folder's lecture. read() checks the
 * entry with lstat before opening it, accepts only a regular file, and reads at most one byte
 * beyond the limit. It then parses "lecture " followed by an identifier; anything else is
 * unreadable. write() hands the bytes from contents() to AtomicFileWriter.
 */
#include "export/ExportFolderRecord.h"

#include "library/AtomicFileWriter.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QByteArray lineStart = "lecture ";
// Far more than a record holds: a larger file is no record.
constexpr qsizetype recordLimitBytes = 256;

QString recordPath(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(ExportFolderRecord::fileName));
}

} // namespace

QByteArray ExportFolderRecord::contents(const QUuid& lectureID)
{
    return lineStart + lectureID.toByteArray(QUuid::WithoutBraces) + '\n';
}

ExportFolderRecord::Reading ExportFolderRecord::read(const QString& folder)
{
    using State = Reading::State;
    const QByteArray path = QFile::encodeName(recordPath(folder));
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Reading{} : Reading{State::unreadable, {}};
    if (!S_ISREG(info.st_mode))
        return {State::unreadable, {}};
    // O_NOFOLLOW and O_NONBLOCK keep the open from following a link, or from waiting on a special
    // file put in place since the lstat.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return {State::unreadable, {}};
    // One byte past the limit, so a longer file shows itself by filling the buffer.
    QByteArray bytes(recordLimitBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    bool failed = false;
    while (total < bytes.size()) {
        const ssize_t count = ::read(descriptor, bytes.data() + total, std::size_t(bytes.size() - total));
        if (count > 0)
            total += count;
        else if (count == 0)
            break;
        else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(descriptor);
    if (failed || total > recordLimitBytes)
        return {State::unreadable, {}};
    bytes.truncate(total);
    // Trimmed, so the trailing line break of contents() and stray spaces are accepted.
    const QByteArray line = bytes.trimmed();
    if (!line.startsWith(lineStart))
        return {State::unreadable, {}};
    // Whatever follows the prefix must parse as an identifier; text that does not gives a null
    // one, read as unreadable.
    const QUuid lecture = QUuid::fromString(QLatin1String(line.mid(lineStart.size())));
    if (lecture.isNull())
        return {State::unreadable, {}};
    return {State::lecture, lecture};
}

std::optional<QString> ExportFolderRecord::write(const QString& folder, const QUuid& lectureID)
{
    return AtomicFileWriter::write(recordPath(folder), contents(lectureID));
}

} // namespace vellumark
