#include "ReadOnlyFolder.h"

#include <QFile>

#include <cerrno>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark::test {

ReadOnlyFolder::ReadOnlyFolder()
    : m_privileged(::geteuid() == 0)
{
    const QByteArray path = QFile::encodeName(m_folder.path());
    m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    if (!m_mounted)
        ::chmod(path.constData(), 0555);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    const QByteArray path = QFile::encodeName(m_folder.path());
    if (m_mounted)
        ::umount2(path.constData(), MNT_DETACH);
    else
        ::chmod(path.constData(), 0700);
}

QString ReadOnlyFolder::expectedReason() const
{
    return qt_error_string(m_mounted ? EROFS : EACCES);
}

} // namespace vellumark::test
