/*
 * Makes a temporary folder unwritable, preferably by mounting a small read-only tmpfs over it,
 * otherwise by taking write permission off it; m_mounted records which happened and decides both
 * what the destructor undoes and which error text expectedReason gives.
 */
#include "ReadOnlyFolder.h"

#include <QDir>
#include <QDirIterator>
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
    // Fails without the right to mount, as for an ordinary user; the folder is then closed with
    // mode 0555 instead.
    m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    if (!m_mounted)
        ::chmod(path.constData(), 0555);
}

namespace {

// Every folder under the path, the path itself first.
QStringList foldersUnder(const QString& path)
{
    QStringList folders{path};
    QDirIterator walk(path, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext())
        folders.append(walk.next());
    return folders;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const std::function<void(const QString& path)>& fillFirst)
    : m_privileged(::geteuid() == 0)
{
    const QByteArray path = QFile::encodeName(m_folder.path());
    // Mounted writable at first so that fillFirst can write; the read-only remount afterwards
    // keeps what it wrote.
    const bool mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
    fillFirst(m_folder.path());
    if (mounted) {
        m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
        if (!m_mounted)
            ::umount2(path.constData(), MNT_DETACH);
        return;
    }
    for (const QString& folder : foldersUnder(m_folder.path()))
        ::chmod(QFile::encodeName(folder).constData(), 0555);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    const QByteArray path = QFile::encodeName(m_folder.path());
    // Unmounting discards the tmpfs and its contents, leaving the empty folder for QTemporaryDir
    // to remove.
    if (m_mounted) {
        ::umount2(path.constData(), MNT_DETACH);
        return;
    }
    ::chmod(path.constData(), 0700);
    for (const QString& folder : foldersUnder(m_folder.path()))
        ::chmod(QFile::encodeName(folder).constData(), 0700);
}

QString ReadOnlyFolder::expectedReason() const
{
    return qt_error_string(m_mounted ? EROFS : EACCES);
}

} // namespace vellumark::test
