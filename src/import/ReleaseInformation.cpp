/*
 * Turns raw replies from the release and build-information services into typed values; each reader
 * is a static function working only on its arguments, with no shared state. The JSON readers
 * report any missing or mistyped field as a Decoding error. A checksum list with no matching line,
 * or an architecture with no build, gives an empty optional instead. The address check and the
 * build-name lookup are plain predicates on their input.
 */
#include "import/ReleaseInformation.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vellumark {

namespace {

// Shared by both JSON readers: for example, what = "release information" gives the message "The
// release information could not be read." under the Decoding kind with code 0.
ToolError decodingError(const QString& what)
{
    return {QStringLiteral("Decoding"), 0, QStringLiteral("The %1 could not be read.").arg(what)};
}

} // namespace

Result<QString, ToolError> ReleaseInformation::latestReleaseTag(const QByteArray& body)
{
    // A body that is not JSON gives a null document whose object() is empty, so the lookup below
    // yields an undefined value and the check fails without throwing.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue tag = document.object().value(QLatin1String("tag_name"));
    if (!document.isObject() || !tag.isString())
        return decodingError(QStringLiteral("release information"));
    return tag.toString();
}

Result<FFmpegBuildInfo, ToolError> ReleaseInformation::ffmpegBuildInfo(const QByteArray& body, const QString& serviceHost)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue version = document.object().value(QLatin1String("version"));
    const QJsonValue download = document.object().value(QLatin1String("download"));
    // Looking up a key on an empty or non-object level just yields another empty value, so the
    // chain never breaks midway and the single check below catches a gap at any depth.
    const QJsonValue zip = download.toObject().value(QLatin1String("zip"));
    const QJsonValue address = zip.toObject().value(QLatin1String("url"));
    if (!document.isObject() || !version.isString() || !download.isObject() || !zip.isObject() || !address.isString())
        return decodingError(QStringLiteral("ffmpeg build information"));
    const QUrl zipURL(address.toString(), QUrl::StrictMode);
    // A relative path such as "/builds/ffmpeg.zip" parses as valid but has no scheme or host, so
    // it is rejected as error 2 as well.
    if (!zipURL.isValid() || zipURL.scheme().isEmpty() || zipURL.host().isEmpty())
        return ToolError::ffmpegInstaller(2, QStringLiteral("Invalid download URL returned by ") + serviceHost
                                                 + QLatin1Char('.'));
    return FFmpegBuildInfo{version.toString(), zipURL};
}

std::optional<QByteArray> ReleaseInformation::sha256For(const QByteArray& sumsDocument, const QString& fileName)
{
    // The optional '*' is the binary-mode marker used by sha256sum output; the static pattern is
    // compiled once and reused across calls.
    static const QRegularExpression linePattern(QStringLiteral(R"(^([0-9a-fA-F]{64})\s+\*?(.+)$)"));
    for (const QByteArray& rawLine : sumsDocument.split('\n')) {
        // Trimming drops the carriage return left by CRLF line endings; the first line whose name
        // matches exactly wins, even if later lines repeat the file.
        const QRegularExpressionMatch match = linePattern.match(QString::fromUtf8(rawLine).trimmed());
        if (match.hasMatch() && match.captured(2) == fileName)
            return match.captured(1).toLower().toLatin1();
    }
    return std::nullopt;
}

bool ReleaseInformation::isSafeDownloadAddress(const QUrl& address)
{
    if (!address.isValid() || address.host().isEmpty())
        return false;
    if (address.scheme() == QLatin1String("https"))
        return true;
    if (address.scheme() != QLatin1String("http"))
        return false;
    if (address.host() == QLatin1String("localhost"))
        return true;
    // QHostAddress built from a host name rather than an IP literal is null, so such hosts fail
    // here.
    const QHostAddress host(address.host());
    return !host.isNull() && host.isLoopback();
}

std::optional<QString> ReleaseInformation::ytDlpBuildName(const QString& cpuArchitecture)
{
    // Matches are exact and case-sensitive, so "aarch64" or "X86_64" yield no build.
    if (cpuArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("yt-dlp_linux");
    if (cpuArchitecture == QLatin1String("arm64"))
        return QStringLiteral("yt-dlp_linux_aarch64");
    return std::nullopt;
}

} // namespace vellumark
