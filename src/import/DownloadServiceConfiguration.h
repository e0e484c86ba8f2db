#pragma once

#include <QString>
#include <QStringList>
#include <QSysInfo>

#include <chrono>

namespace vellumark {

// Where URLDownloadService finds and keeps its tools, where it downloads to,
// which services it asks, and its time limits. standard() is the
// application's; tests build their own with loopback addresses and fake
// programs.
struct DownloadServiceConfiguration
{
    // The application's own copies of "yt-dlp" and "ffmpeg" and their
    // temporary files.
    QString toolFolder;
    // Where downloaded videos are written.
    QString downloadsFolder;
    // Folders searched, in order, when the tool folder holds no copy.
    QStringList systemSearchFolders;
    // A yt-dlp shipped with the application, staged into the tool folder on
    // first use; empty when none is shipped.
    QString bundledYtDlpPath;
    QString unzipPath;

    // Base addresses (scheme, host, port) of the services.
    QString releasesServiceAddress;       // + "/repos/yt-dlp/yt-dlp/releases/latest"
    QString releaseDownloadAddress;       // + "/yt-dlp/yt-dlp/releases/latest/download/" + the build's name
    QString ffmpegBuildInfoAddress;       // + "/ffmpeg/info/ffmpeg/release"; empty: none for this system

    // The machine's architecture as Qt names it ("x86_64", "arm64"); it picks
    // the yt-dlp build that an update installs.
    QString cpuArchitecture = QSysInfo::currentCpuArchitecture();

    std::chrono::milliseconds watchdogDelay{90'000};
    std::chrono::milliseconds terminateGracePeriod{5'000};
    std::chrono::milliseconds versionQueryTimeLimit{20'000};
    std::chrono::milliseconds uploaderQueryTimeLimit{60'000};
    std::chrono::milliseconds unzipTimeLimit{300'000};
    std::chrono::milliseconds informationRequestTimeLimit{30'000};
    std::chrono::milliseconds binaryDownloadTimeLimit{60'000};

    // The application's configuration. The environment may name other
    // service addresses: VELLUMARK_YTDLP_RELEASES_URL,
    // VELLUMARK_YTDLP_DOWNLOAD_URL, VELLUMARK_FFMPEG_BUILD_INFO_URL.
    static DownloadServiceConfiguration standard();
};

} // namespace vellumark
