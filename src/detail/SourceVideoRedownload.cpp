/*
 * Fetches a lecture's web video again. It first makes sure ffmpeg is found, installing it through
 * the download service when needed. It then downloads the address with a forced refresh and
 * reports either the new file's path or an error text, never both.
 */
#include "detail/SourceVideoRedownload.h"

#include "import/URLDownloadService.h"

namespace vellumark {

QString SourceVideoRedownload::ffmpegMissingText()
{
    return QStringLiteral("ffmpeg not available — open Settings → Tools to install it.");
}

QCoro::Task<SourceVideoRedownload::Outcome> SourceVideoRedownload::run(URLDownloadService& downloads, QString address)
{
    Outcome outcome;
    // The tools of the service that downloads (the shared one in the application).
    if (!downloads.locateFFmpeg()) {
        QCoro::Task<> installing = downloads.ensureFFmpeg();
        co_await std::move(installing);
        // The result of ensureFFmpeg is not inspected; a second lookup decides, and a tool still
        // missing yields the fixed missing-tool text.
        if (!downloads.locateFFmpeg()) {
            outcome.error = ffmpegMissingText();
            co_return outcome;
        }
    }
    QCoro::Task<URLDownloadService::DownloadOutcome> downloading =
        downloads.download(address, URLDownloadService::RefreshMode::forceRefresh, std::nullopt);
    const URLDownloadService::DownloadOutcome downloaded = co_await std::move(downloading);
    // The download's own error description becomes the text to show.
    if (downloaded.succeeded())
        outcome.filePath = downloaded.value().filePath;
    else
        outcome.error = downloaded.error().errorDescription();
    co_return outcome;
}

} // namespace vellumark
