/*
 * Takes a non-blocking flock on an export folder's own descriptor and keeps that descriptor open
 * in a move-only object for as long as the lock is held. tryTake opens the folder, locks it, and
 * checks that the locked folder is still the one at the path, mapping each failure to an Outcome.
 * Only a held lock keeps a descriptor. Moves hand it over and leave -1 behind, so exactly one
 * object closes it.
 */
#include "export/ExportFolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

ExportFolderLock ExportFolderLock::tryTake(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // O_DIRECTORY makes an entry that is no folder fail here as refused. O_CLOEXEC keeps launched
    // child processes from inheriting the descriptor and with it the lock.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        // errno is saved at once; only ENOENT counts as absent, every other error as refused with
        // its text.
        const int error = errno;
        return error == ENOENT ? ExportFolderLock(-1, Outcome::absent) : ExportFolderLock(-1, Outcome::refused, qt_error_string(error));
    }
    int status = 0;
    do {
        // Retried when a signal interrupts the call.
        status = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        // Any error other than EWOULDBLOCK is taken to mean the file system takes no such lock.
        const Outcome outcome = errno == EWOULDBLOCK ? Outcome::busy : Outcome::unsupported;
        ::close(descriptor);
        return ExportFolderLock(-1, outcome);
    }
    // The folder locked is the one at the path still (not one removed, or
    // replaced by another, since it was opened).
    struct stat opened {};
    struct stat named {};
    // The device and inode numbers of the opened descriptor and of the path must both match.
    if (::fstat(descriptor, &opened) != 0 || ::stat(path.constData(), &named) != 0 || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino) {
        ::close(descriptor);
        return ExportFolderLock(-1, Outcome::absent);
    }
    return ExportFolderLock(descriptor, Outcome::held);
}

ExportFolderLock::ExportFolderLock(int descriptor, Outcome outcome, QString reason)
    : m_descriptor(descriptor)
    , m_outcome(outcome)
    , m_reason(std::move(reason))
{
}

ExportFolderLock::ExportFolderLock(ExportFolderLock&& other) noexcept
    : m_descriptor(other.m_descriptor)
    , m_outcome(other.m_outcome)
    , m_reason(std::move(other.m_reason))
{
    // The moved-from object's destructor then closes nothing.
    other.m_descriptor = -1;
    other.m_outcome = Outcome::absent;
}

ExportFolderLock& ExportFolderLock::operator=(ExportFolderLock&& other) noexcept
{
    if (this != &other) {
        // Closing the descriptor this object holds drops its own lock before it takes over the
        // other's.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = other.m_descriptor;
        m_outcome = other.m_outcome;
        m_reason = std::move(other.m_reason);
        other.m_descriptor = -1;
        other.m_outcome = Outcome::absent;
    }
    return *this;
}

ExportFolderLock::~ExportFolderLock()
{
    // Closing the only descriptor of the open folder drops the lock.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

} // namespace vellumark
