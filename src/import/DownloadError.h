#pragma once

#include <QString>

namespace vellumark {

// Why a download, a version query or an uploader query did not succeed.
// Descriptions are fixed English texts shown as they are.
class DownloadError
{
public:
    enum class Kind {
        processFailed,  // the downloader ran and failed; message holds its text
        notInstalled,   // no downloader binary could be located
        invalidURL,     // the address is not an absolute http or https address
        loginRequired,  // the site wants a signed-in viewer
        systemError,    // the system refused (folder creation, launch); message holds its text
        alreadyRunning, // another download of the same service is under way
        timedOut,       // the program did not answer in time and was stopped
    };

    DownloadError() = default;
    explicit DownloadError(Kind kind, const QString& message = QString()) : m_kind(kind), m_message(message) {}

    static DownloadError processFailed(const QString& message) { return DownloadError(Kind::processFailed, message); }
    static DownloadError systemError(const QString& message) { return DownloadError(Kind::systemError, message); }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    QString errorDescription() const;

    bool operator==(const DownloadError&) const = default;

private:
    Kind m_kind = Kind::processFailed;
    QString m_message;
};

} // namespace vellumark
