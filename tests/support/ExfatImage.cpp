/*
 * Builds a throwaway exFAT mount step by step. It creates a 64 MiB image file in a temporary
 * folder, formats it, attaches it to a loop device, mounts it with the FUSE exFAT driver and then
 * polls until the mount point really belongs to FUSE. Any failed step records a reason in m_whyNot
 * and returns, leaving m_mounted false. The destructor detaches the mount lazily and retries
 * freeing the loop device until the driver has let go.
 */
#include "ExfatImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <optional>

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vellumark::test {

namespace {

// The program's standard output when it ran to a status of 0.
std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Each program gets 60 s; one that hangs is killed. A timeout, a crash and a nonzero status
    // all yield nullopt.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // Trimming drops losetup's trailing newline from the device name.
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The f_type that statfs reports for a FUSE file system.
constexpr long fuseMagic = 0x65735546;

} // namespace

ExfatImage::ExfatImage()
{
    // Attaching a loop device and mounting both need root, so the constructor stops early without
    // it.
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("mounting needs root");
        return;
    }
    const QString format = QStandardPaths::findExecutable(QStringLiteral("mkfs.exfat"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    const QString driver = QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (format.isEmpty() || driver.isEmpty()) {
        m_whyNot = QStringLiteral("mkfs.exfat or mount.exfat-fuse is missing (packages exfatprogs, exfat-fuse)");
        return;
    }
    const QString image = m_folder.filePath(QStringLiteral("exfat.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024)) {
        m_whyNot = QStringLiteral("no room for the image");
        return;
    }
    file.close();
    // The mount point must exist before the driver can mount on it.
    QDir().mkpath(path());
    if (!run(format, {image})) {
        m_whyNot = QStringLiteral("mkfs.exfat failed");
        return;
    }
    // --find picks a free loop device and --show prints its name, which becomes m_loopDevice.
    const std::optional<QString> loop = run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image});
    if (!loop || loop->isEmpty()) {
        m_whyNot = QStringLiteral("no loop device");
        return;
    }
    m_loopDevice = *loop;
    if (!run(driver, {m_loopDevice, path()})) {
        m_whyNot = QStringLiteral("mount.exfat-fuse failed");
        return;
    }
    // Mounted once the folder is the driver's.
    QElapsedTimer waited;
    waited.start();
    struct statfs info {};
    // Polls every 20 ms for up to 10 s, since the driver may return before the mount is visible.
    while (waited.elapsed() < 10000) {
        if (::statfs(QFile::encodeName(path()).constData(), &info) == 0 && long(info.f_type) == fuseMagic) {
            m_mounted = true;
            return;
        }
        QThread::msleep(20);
    }
    m_whyNot = QStringLiteral("the exFAT file system did not appear");
}

ExfatImage::~ExfatImage()
{
    const QByteArray mountPoint = QFile::encodeName(path());
    ::umount2(mountPoint.constData(), MNT_DETACH);
    if (!m_loopDevice.isEmpty()) {
        // The driver lets go of the device once it has ended.
        QElapsedTimer waited;
        waited.start();
        // Retries every 50 ms for up to 10 s while the device is still held.
        while (!run(QStringLiteral("losetup"), {QStringLiteral("--detach"), m_loopDevice}) && waited.elapsed() < 10000)
            QThread::msleep(50);
    }
}

} // namespace vellumark::test
