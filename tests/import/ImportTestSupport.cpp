/*
 * Test helpers for the import tests: a sandbox of temporary folders that yields download service
 * configurations pointing into it, plus free functions that build fixture media, inspect files and
 * processes, and read or write files. makeZip and makeShortClip shell out to python3 and ffmpeg
 * and return the bytes they produced through readFile. writeFile creates parent folders and sets
 * the file mode after writing. Most helpers report failure only as an empty byte array or -1,
 * never as an exception.
 */
#include "ImportTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

namespace vellumark::test {

ImportSandbox::ImportSandbox()
{
    // Only the system folder is created here; the tool and downloads folders are not.
    QDir().mkpath(systemFolder());
}

QString ImportSandbox::toolFolder() const
{
    return QDir(root()).filePath(QStringLiteral("io.tessolin.Vellumark"));
}

QString ImportSandbox::downloadsFolder() const
{
    return QDir(toolFolder()).filePath(QStringLiteral("downloads"));
}

QString ImportSandbox::systemFolder() const
{
    return QDir(root()).filePath(QStringLiteral("system-bin"));
}

DownloadServiceConfiguration ImportSandbox::configuration() const
{
    DownloadServiceConfiguration configuration;
    configuration.toolFolder = toolFolder();
    configuration.downloadsFolder = downloadsFolder();
    configuration.systemSearchFolders = {systemFolder()};
    configuration.unzipPath = QStringLiteral("/usr/bin/unzip");
    configuration.cpuArchitecture = QStringLiteral("x86_64");
    // These short limits keep fake-tool tests quick; systemToolConfiguration sets none of them, so
    // it keeps the struct's own defaults.
    configuration.watchdogDelay = std::chrono::milliseconds(10'000);
    configuration.terminateGracePeriod = std::chrono::milliseconds(1'000);
    configuration.versionQueryTimeLimit = std::chrono::milliseconds(5'000);
    configuration.uploaderQueryTimeLimit = std::chrono::milliseconds(5'000);
    configuration.informationRequestTimeLimit = std::chrono::milliseconds(5'000);
    configuration.binaryDownloadTimeLimit = std::chrono::milliseconds(5'000);
    return configuration;
}

DownloadServiceConfiguration ImportSandbox::systemToolConfiguration() const
{
    DownloadServiceConfiguration configuration;
    configuration.toolFolder = toolFolder();
    configuration.downloadsFolder = downloadsFolder();
    configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
    configuration.unzipPath = QStringLiteral("/usr/bin/unzip");
    configuration.cpuArchitecture = QStringLiteral("x86_64");
    return configuration;
}

QByteArray makeZip(const QList<std::pair<QString, QByteArray>>& entries)
{
    QTemporaryDir folder;
    // The script takes the archive path, then alternating name and source arguments; a name ending
    // in "/" becomes an empty directory entry whose source file is never read.
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
                                         "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                         "        if name.endswith('/'):\n"
                                         "            archive.writestr(name, b'')\n"
                                         "        else:\n"
                                         "            archive.write(source, name)\n")};
    const QString archivePath = folder.filePath(QStringLiteral("archive.zip"));
    arguments << archivePath;
    int index = 0;
    for (const auto& [name, contents] : entries) {
        // Each entry's bytes go to their own file (entry0, entry1, …) with mode 0755, which
        // zipfile.write records in the archive entry.
        const QString source = folder.filePath(QStringLiteral("entry%1").arg(index++));
        writeFile(source, contents, 0755);
        arguments << name << source;
    }
    QProcess python;
    python.start(QStringLiteral("python3"), arguments);
    // If python3 is missing or fails, no archive exists and readFile returns an empty array; the
    // temporary folder is removed only after that read.
    python.waitForFinished();
    return readFile(archivePath);
}

QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most 60 s; only standard output is returned, even if the program is still running
    // or has failed.
    process.waitForFinished(60'000);
    return process.readAllStandardOutput();
}

QByteArray makeShortClip(const QString& path)
{
    // Two lavfi inputs, a 3 s test pattern and a sine tone, are muxed with -shortest; the output
    // bytes are read back from the path, so a failed run gives an empty array.
    runTool(QStringLiteral("/usr/bin/ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=3:size=320x240:rate=25"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), path});
    return readFile(path);
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

int permissionBits(const QString& path)
{
    struct stat status{};
    // A missing or inaccessible path gives -1.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file-type bits but keeps the setuid, setgid and sticky bits; a regular
    // file with mode 0100644 gives 0644.
    return int(status.st_mode & 07777);
}

bool processIsGone(qint64 processIdentifier)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to 3000 ms, about 150 checks.
    while (timer.elapsed() < 3000) {
        // Signal 0 only tests whether the process exists; any failure, including a permission
        // error, counts as gone.
        if (::kill(pid_t(processIdentifier), 0) != 0)
            return true;
        // A stopped process that nobody has reaped yet counts as gone.
        const QByteArray status = readFile(QStringLiteral("/proc/%1/stat").arg(processIdentifier));
        // The state letter follows the ")" that closes the command name plus one space; the last
        // ")" is used because the name itself may contain one, as in "12 (a) b) Z …".
        const qsizetype close = status.lastIndexOf(')');
        if (close > 0 && status.mid(close + 2, 1) == "Z")
            return true;
        QThread::msleep(20);
    }
    return false;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file cannot be told apart from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    // Creating parent folders lets callers write into nested paths that do not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    // Closing before chmod flushes the bytes first; chmod runs even when open failed, and it sets
    // the exact mode regardless of umask.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

} // namespace vellumark::test
