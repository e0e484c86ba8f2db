#pragma once

#include "import/DownloadServiceConfiguration.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vellumark {

// Finds yt-dlp and ffmpeg: the application's own copy in the tool folder
// first, then the system folders in order. Looks afresh at every call.
class ToolLocator
{
public:
    using LogFunction = std::function<void(const QString&)>;

    explicit ToolLocator(const DownloadServiceConfiguration& configuration) : m_configuration(configuration) {}

    QString ownYtDlpPath() const;
    QString ownFFmpegPath() const;

    // The yt-dlp to run: the own copy (made executable), else a shipped copy
    // staged into the tool folder, else the first in the system folders. An
    // own or shipped copy that cannot start on this machine (canStart) is
    // passed over, so that a wrong build never hides a working system copy.
    std::optional<QString> ytDlpPath(const LogFunction& log) const;
    // The ffmpeg to run: the own copy (made executable), else the first in
    // the system folders. Creates nothing.
    std::optional<QString> ffmpegPath() const;

    // Sets mode 0755 on a file that has no execute bit at all; leaves any
    // other mode alone. Failures are ignored.
    static void ensureExecutable(const QString& path);

    // Whether the system can start the file as a program here: a script
    // ("#!") or an ELF program of this process's own class and machine. An
    // empty file, a downloaded error page or a build for another processor
    // cannot.
    static bool canStart(const QString& path);

private:
    std::optional<QString> firstInSystemFolders(const QString& name) const;

    DownloadServiceConfiguration m_configuration;
};

} // namespace vellumark
