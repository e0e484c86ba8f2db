/*
 * Builds the application's download configuration. Tools and temporary files live in the
 * application data folder and videos in its "downloads" subfolder. The service addresses come from
 * the environment when it names them.
 */
#include "import/DownloadServiceConfiguration.h"

#include "library/LibraryLocations.h"

#include <QDir>

namespace vellumark {

namespace {

// An unset variable and one set to empty text both give the fallback.
QString environmentOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

DownloadServiceConfiguration DownloadServiceConfiguration::standard()
{
    DownloadServiceConfiguration configuration;
    configuration.toolFolder = LibraryLocations::applicationDataFolder();
    configuration.downloadsFolder = QDir(configuration.toolFolder).filePath(QStringLiteral("downloads"));
    // Searched in this order, so a copy in an earlier folder wins over the later ones.
    configuration.systemSearchFolders = {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                                         QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    configuration.unzipPath = QStringLiteral("/usr/bin/unzip");
    configuration.releasesServiceAddress =
        environmentOr("VELLUMARK_YTDLP_RELEASES_URL", QStringLiteral("https://api.github.com"));
    configuration.releaseDownloadAddress =
        environmentOr("VELLUMARK_YTDLP_DOWNLOAD_URL", QStringLiteral("https://github.com"));
    // No fallback here: without the variable the address stays empty, which the configuration
    // treats as no ffmpeg build for this system.
    configuration.ffmpegBuildInfoAddress = qEnvironmentVariable("VELLUMARK_FFMPEG_BUILD_INFO_URL");
    return configuration;
}

} // namespace vellumark
