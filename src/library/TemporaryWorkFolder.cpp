#include "library/TemporaryWorkFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString lockFileName = QStringLiteral(".lock");
// The random part of a work folder's name.
constexpr int randomLength = 6;
// A folder is made and locked under its hidden name, a dot before the
// name it then takes, so that no sweep sees it before its lock is held.
constexpr QLatin1Char stagingMark('.');
// Tries before giving up on a name that a sweep or another process keeps taking.
constexpr int claimAttempts = 64;

// Opens the file without following a link; -1 when it cannot.
int openLockFile(const QString& path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

QString randomPart()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString part;
    for (int index = 0; index < randomLength; ++index)
        part.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]));
    return part;
}

// Gives the folder its name only when nothing has it. 0 when done, else the
// system's error number.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that flag: a folder replaces only an empty
    // folder, and every work folder holds its lock file.
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

TemporaryWorkFolder::TemporaryWorkFolder(const QString& prefix)
    : m_prefix(prefix)
{
}

std::unique_ptr<TemporaryWorkFolder> TemporaryWorkFolder::create(const QString& prefix, QString* errorString)
{
    std::unique_ptr<TemporaryWorkFolder> folder(new TemporaryWorkFolder(prefix));
    if (!folder->claim(errorString))
        return nullptr;
    return folder;
}

bool TemporaryWorkFolder::claim(QString* errorString)
{
    const QDir temporary(QDir::tempPath());
    int failure = 0;
    for (int attempt = 0; attempt < claimAttempts; ++attempt) {
        // Made with mode 0700 under the hidden name.
        QByteArray staging = QFile::encodeName(temporary.absoluteFilePath(stagingMark + m_prefix + QStringLiteral("XXXXXX")));
        if (!::mkdtemp(staging.data())) {
            failure = errno;
            if (failure == EEXIST)
                continue;
            break;
        }
        const QString stagingPath = QFile::decodeName(staging);
        const int lock = openLockFile(QDir(stagingPath).filePath(lockFileName), O_RDWR | O_CREAT | O_EXCL);
        // A sweep that came between the folder and its lock may have taken
        // the lock or the folder: the next attempt starts anew.
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            failure = errno;
            if (lock >= 0)
                ::close(lock);
            QDir(stagingPath).removeRecursively();
            continue;
        }
        for (int naming = 0; naming < claimAttempts; ++naming) {
            const QString path = temporary.absoluteFilePath(m_prefix + randomPart());
            failure = renameWithoutReplacing(staging, QFile::encodeName(path));
            if (failure == 0) {
                m_path = path;
                m_lock = lock;
                return true;
            }
            if (failure != EEXIST && failure != ENOTEMPTY)
                break;
        }
        ::close(lock);
        QDir(stagingPath).removeRecursively();
    }
    if (errorString)
        *errorString = QString::fromLocal8Bit(std::strerror(failure != 0 ? failure : EEXIST));
    return false;
}

TemporaryWorkFolder::~TemporaryWorkFolder()
{
    remove();
}

void TemporaryWorkFolder::release()
{
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

void TemporaryWorkFolder::remove()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
    release();
}

QString TemporaryWorkFolder::filePath(const QString& fileName) const
{
    return QDir(m_path).filePath(fileName);
}

QStringList TemporaryWorkFolder::removeAbandoned(const QString& temporaryFolder, const QStringList& prefixes)
{
    QStringList removed;
    const QDir folder(temporaryFolder);
    const QFileInfoList entries = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        // A work folder, or one that a process ended before it was named.
        QString name = entry.fileName();
        if (name.startsWith(stagingMark))
            name.remove(0, 1);
        const bool named = std::any_of(prefixes.cbegin(), prefixes.cend(), [&name](const QString& prefix) {
            return name.size() == prefix.size() + randomLength && name.startsWith(prefix);
        });
        if (!named || entry.isSymLink())
            continue;
        struct stat status {};
        if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != ::getuid())
            continue;
        const int lock = openLockFile(QDir(entry.absoluteFilePath()).filePath(lockFileName), O_RDWR);
        if (lock < 0)
            continue;
        // A free lock: the process that made the folder has ended.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && QDir(entry.absoluteFilePath()).removeRecursively())
            removed.append(entry.absoluteFilePath());
        ::close(lock);
    }
    return removed;
}

} // namespace vellumark
