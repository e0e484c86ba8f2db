/*
 * Fills the disk under a temporary folder on demand. The constructor tries to mount an 8 MiB tmpfs
 * over the folder. When that works, fill() writes a filler file until no space is left, and
 * drain() deletes it. Otherwise fill() ignores SIGXFSZ and lowers the file size limit to 16 KiB,
 * and drain() puts back the saved limit. m_filled makes repeated calls to either one do nothing.
 */
#include "FullDisk.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vellumark::test {

namespace {

constexpr rlim_t limitedFileBytes = 16 * 1024;

QString fillerPath(const QString& folder)
{
    return folder + QStringLiteral("/.filler");
}

} // namespace

FullDisk::FullDisk()
{
    const QByteArray path = QFile::encodeName(m_folder.path());
    // Without the privilege to mount this fails and m_mounted stays false, so the file size limit
    // is used instead.
    m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") == 0;
}

FullDisk::~FullDisk()
{
    drain();
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
}

void FullDisk::fill()
{
    if (m_filled)
        return;
    m_filled = true;
    if (!m_mounted) {
        // By default SIGXFSZ ends the process; ignored, a write past the limit fails with EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previousLimit);
        rlimit limited = m_previousLimit;
        limited.rlim_cur = limitedFileBytes;
        setrlimit(RLIMIT_FSIZE, &limited);
        return;
    }
    const QByteArray filler = QFile::encodeName(fillerPath(m_folder.path()));
    const int descriptor = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    static const QByteArray chunk(4096, 'f');
    // Writes whole pages until one fails, then single bytes until none fit, so no free byte is
    // left.
    while (::write(descriptor, chunk.constData(), std::size_t(chunk.size())) > 0) {
    }
    // The last bytes of a page.
    while (::write(descriptor, chunk.constData(), 1) > 0) {
    }
    ::close(descriptor);
}

void FullDisk::drain()
{
    if (!m_filled)
        return;
    m_filled = false;
    if (!m_mounted) {
        setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        return;
    }
    QFile::remove(fillerPath(m_folder.path()));
}

QString FullDisk::expectedReason() const
{
    return qt_error_string(m_mounted ? ENOSPC : EFBIG);
}

qint64 FullDisk::failingFileBytes() const
{
    // With the limit a 16384-byte file still fits, so 16385 is the first size that fails.
    return m_mounted ? 1 : qint64(limitedFileBytes) + 1;
}

} // namespace vellumark::test
