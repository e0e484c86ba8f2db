#pragma once

#include "import/Result.h"
#include "import/ToolError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellumark {

// The newest ffmpeg build offered by the build-information service.
struct FFmpegBuildInfo
{
    QString version;
    QUrl zipURL;
};

// Reads the replies of the release and build-information services.
class ReleaseInformation
{
public:
    // {"tag_name": "..."} of the latest yt-dlp release.
    static Result<QString, ToolError> latestReleaseTag(const QByteArray& body);
    // {"version", "download": {"zip": {"url"}}}; an address that does not
    // parse is the "FFmpegInstaller" error 2 naming the host.
    static Result<FFmpegBuildInfo, ToolError> ffmpegBuildInfo(const QByteArray& body, const QString& serviceHost);
    // The SHA-256 digest (lower-case hex) listed for a file in a
    // "SHA2-256SUMS" document ("<hex>  <name>" per line), if any.
    static std::optional<QByteArray> sha256For(const QByteArray& sumsDocument, const QString& fileName);

    // The name of the release's yt-dlp build for a machine architecture
    // (QSysInfo's names): "yt-dlp_linux" for x86_64, "yt-dlp_linux_aarch64"
    // for arm64; none for the others, which get no update.
    static std::optional<QString> ytDlpBuildName(const QString& cpuArchitecture);

    // https anywhere; plain http only to this machine.
    static bool isSafeDownloadAddress(const QUrl& address);
};

} // namespace vellumark
