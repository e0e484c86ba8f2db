/*
 * Turns a DownloadError's kind into the text shown to the user. For processFailed, systemError and
 * timedOut, a stored message that is not empty replaces the default text.
 */
#include "import/DownloadError.h"

namespace vellumark {

QString DownloadError::errorDescription() const
{
    switch (m_kind) {
    case Kind::processFailed:
        return m_message.isEmpty() ? QStringLiteral("Download failed.") : m_message;
    case Kind::notInstalled:
        return QStringLiteral("yt-dlp binary not found.");
    case Kind::invalidURL:
        return QStringLiteral("The URL doesn't look valid.");
    case Kind::loginRequired:
        return QStringLiteral("This video requires a login.");
    case Kind::systemError:
        return m_message.isEmpty() ? QStringLiteral("The system refused the operation.") : m_message;
    case Kind::alreadyRunning:
        return QStringLiteral("Another download is already running. Wait for it to finish or cancel it first.");
    case Kind::timedOut:
        return m_message.isEmpty() ? QStringLiteral("The program did not answer in time and was stopped.") : m_message;
    }
    // This is reached only for a kind value outside the listed enumerators, which gets the generic
    // text.
    return QStringLiteral("Download failed.");
}

} // namespace vellumark
