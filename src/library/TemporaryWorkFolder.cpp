#include "library/TemporaryWorkFolder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString lockFileName = QStringLiteral(".lock");
// The random part QTemporaryDir puts in place of "XXXXXX".
constexpr int randomLength = 6;

// Opens the file without following a link; -1 when it cannot.
int openLockFile(const QString& path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

TemporaryWorkFolder::TemporaryWorkFolder(const QString& prefix)
    : m_folder(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")))
{
}

std::unique_ptr<TemporaryWorkFolder> TemporaryWorkFolder::create(const QString& prefix, QString* errorString)
{
    // QTemporaryDir makes the folder with mode 0700.
    std::unique_ptr<TemporaryWorkFolder> folder(new TemporaryWorkFolder(prefix));
    if (!folder->m_folder.isValid()) {
        if (errorString)
            *errorString = folder->m_folder.errorString();
        return nullptr;
    }
    if (!folder->claim(errorString))
        return nullptr;
    return folder;
}

bool TemporaryWorkFolder::claim(QString* errorString)
{
    m_lock = openLockFile(m_folder.filePath(lockFileName), O_RDWR | O_CREAT | O_EXCL);
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errorString)
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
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
    m_folder.remove();
    release();
}

QStringList TemporaryWorkFolder::removeAbandoned(const QString& temporaryFolder, const QStringList& prefixes)
{
    QStringList removed;
    const QDir folder(temporaryFolder);
    const QFileInfoList entries = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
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
