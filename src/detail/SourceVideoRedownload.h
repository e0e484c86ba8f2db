#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vellumark {

class URLDownloadService;

// Downloads a lecture's web video again when its file is gone: ffmpeg is
// installed first when missing, then the address is fetched anew through
// the download service (which accepts only absolute http and https
// addresses and hands them to the downloader after "--").
class SourceVideoRedownload
{
public:
    SourceVideoRedownload() = delete;

    struct Outcome
    {
        // The new file, or the text to show.
        std::optional<QString> filePath;
        std::optional<QString> error;
    };

    static QString ffmpegMissingText();

    static QCoro::Task<Outcome> run(URLDownloadService& downloads, QString address);
};

} // namespace vellumark
