#pragma once

#include <QString>
#include <QTemporaryDir>

namespace vellumark::test {

// A small exFAT file system of its own, as on a USB stick: no hard links,
// and a rename keeps a file's times. Made in an image file, attached to a
// loop device and mounted with the user-space exFAT driver; that needs root
// and the exfatprogs and exfat-fuse packages. isMounted() says whether it
// could be made, and why not.
class ExfatImage
{
public:
    ExfatImage();
    ~ExfatImage();
    ExfatImage(const ExfatImage&) = delete;
    ExfatImage& operator=(const ExfatImage&) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_folder.filePath(QStringLiteral("mount")); }

private:
    QTemporaryDir m_folder;
    QString m_loopDevice;
    bool m_mounted = false;
    QString m_whyNot;
};

} // namespace vellumark::test
