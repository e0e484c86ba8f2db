#pragma once

#include "import/DownloadServiceConfiguration.h"
#include "import/UpdateStatus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <ostream>
#include <utility>

namespace vellumark::test {

// A private folder tree for one test: the tool folder, its downloads folder
// and one "system" folder searched for tools.
class ImportSandbox
{
public:
    ImportSandbox();

    QString root() const { return m_root.path(); }
    QString toolFolder() const;
    QString downloadsFolder() const;
    QString systemFolder() const;
    // A configuration with short time limits; no service address set.
    DownloadServiceConfiguration configuration() const;
    // The system's own yt-dlp and ffmpeg (found in /usr/bin) with the
    // application's time limits: yt-dlp works for many seconds before its
    // first progress (it loads its site modules, asks ffmpeg for its
    // version, tries every site's patterns on a page), several times longer
    // on a busy machine, so the short limits of configuration() would stop it.
    DownloadServiceConfiguration systemToolConfiguration() const;

private:
    QTemporaryDir m_root;
};

// Runs a coroutine to its end in a nested event loop.
template<typename Task>
auto finish(Task&& task)
{
    return QCoro::waitFor(std::forward<Task>(task));
}

// A zip archive with the given entries (name, contents), made with Python.
QByteArray makeZip(const QList<std::pair<QString, QByteArray>>& entries);

// A 3 s H.264/AAC clip made with the system's ffmpeg at the path; its bytes.
QByteArray makeShortClip(const QString& path);
// Runs a program to its end and returns its standard output.
QByteArray runTool(const QString& program, const QStringList& arguments);

// True once the process has ended (or is a zombie nobody reaped yet),
// within three seconds.
bool processIsGone(qint64 processIdentifier);

QByteArray sha256Hex(const QByteArray& bytes);
int permissionBits(const QString& path);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644);

} // namespace vellumark::test

namespace vellumark {
inline void PrintTo(const UpdateStatus& status, std::ostream* stream)
{
    *stream << status.debugText().toStdString();
}
} // namespace vellumark
