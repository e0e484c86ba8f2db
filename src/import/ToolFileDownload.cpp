/*
 * Sends the HTTP GET requests of tool updates in two shapes: fetch keeps a whole small answer in
 * memory, and download streams the body of a 200 answer into a file while hashing it with SHA-256.
 * Requests built by request() follow a redirect only after a redirected handler emits
 * redirectAllowed, and the handlers do that only for addresses that pass
 * ReleaseInformation::isSafeDownloadAddress; any other redirect records a failure and aborts the
 * reply. A streamed download keeps its state on the heap in StreamedDownload: each readyRead calls
 * consume, which writes whole chunks, and once the reply has finished conclude writes the tail,
 * checks the length and closes the file.
 */
#include "import/ToolFileDownload.h"

#include "import/ReleaseInformation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>

namespace vellumark {

namespace {

// Follows a redirect only to an address that passes the download rule.
void guardRedirects(QNetworkReply* reply, std::shared_ptr<std::optional<ToolError>> failure)
{
    // The handler lives as long as its context, the reply, and writes into the shared failure slot
    // rather than the coroutine frame; abort ends the reply with an error, and fetch then reports
    // the recorded refusal instead of that error.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, failure](const QUrl& target) {
        if (ReleaseInformation::isSafeDownloadAddress(target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        *failure = ToolError::network(QString::fromUtf8("Refused a redirect to an insecure address: ")
                                     + target.toDisplayString());
        reply->abort();
    });
}

// An absent status attribute converts to 0, so a connection that failed before any answer reads as
// status 0.
int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

ToolError badServerResponse(int status)
{
    return ToolError::network(QString::fromUtf8("The server answered with HTTP status %1.").arg(status));
}

} // namespace

QNetworkRequest ToolFileDownload::request(const QUrl& address, std::chrono::milliseconds timeLimit,
                                          const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(address);
    // AlwaysNetwork keeps the cache out of every answer; with the user-verified policy each
    // redirect waits until a handler emits redirectAllowed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeLimit.count()));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

QCoro::Task<Result<HttpAnswer, ToolError>> ToolFileDownload::fetch(QNetworkAccessManager& manager,
                                                                   QNetworkRequest request)
{
    QNetworkReply* reply = manager.get(request);
    auto failure = std::make_shared<std::optional<ToolError>>();
    guardRedirects(reply, failure);
    co_await qCoro(reply).waitForFinished();
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    const int status = statusOf(reply);
    // Any HTTP status is a value, not an error: a 404 gives HttpAnswer{404, body}. Only status 0
    // with a network error, such as a refused connection, becomes a ToolError, and a refused
    // redirect wins over both.
    Result<HttpAnswer, ToolError> result = HttpAnswer{status, reply->readAll()};
    if (*failure)
        result = **failure;
    else if (status == 0 && reply->error() != QNetworkReply::NoError)
        result = ToolError::network(reply->errorString());
    reply->deleteLater();
    co_return result;
}

namespace {

// The state of one streamed download. It lives on the heap, shared with the
// reply's handlers, so that nothing the handlers touch lives in the
// coroutine's frame.
struct StreamedDownload
{
    // The file is not opened here but by openOnAnswer once a 200 has arrived, so that other
    // statuses leave no file.
    StreamedDownload(QNetworkReply* reply, const QString& targetPath, qint64 expectedSize,
                     ToolFileDownload::ChunkProgress progress)
        : reply(reply)
        , targetPath(targetPath)
        , file(targetPath)
        , expectedSize(expectedSize)
        , progress(std::move(progress))
    {
        buffer.reserve(ToolFileDownload::chunkSize);
    }

    // A short write records a file-system failure; the hash takes only bytes that reached the
    // file, so the digest describes the file's contents.
    bool writeBytes(const char* data, qint64 size)
    {
        if (file.write(data, size) != size) {
            failure = ToolError::fileSystem(QString::fromUtf8("Could not write %1: %2").arg(targetPath, file.errorString()));
            return false;
        }
        hash.addData(QByteArrayView(data, size));
        return true;
    }

    // Opens the file once a 200 answer has arrived; false on any other answer.
    bool openOnAnswer()
    {
        if (opened)
            return true;
        const int status = statusOf(reply);
        if (status != 200) {
            failure = badServerResponse(status);
            return false;
        }
        // An absent Content-Length converts to 0, and anything below 1 keeps the fallback size for
        // progress; an announced 5,000,000 replaces a fallback of 90,000,000.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced >= 1)
            expectedSize = announced;
        // The announced length counts the bytes on the wire: comparable only
        // when the body is not compressed in transit.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        // announcedSize is set, even to 0, only when the header is present and the body is not
        // encoded; with gzip it stays empty and conclude skips the length check.
        if (announced >= 0 && reply->hasRawHeader("Content-Length") && (encoding.isEmpty() || encoding == "identity"))
            announcedSize = announced;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failure = ToolError::fileSystem(QString::fromUtf8("Could not open %1: %2").arg(targetPath, file.errorString()));
            return false;
        }
        opened = true;
        return true;
    }

    // Writes every full chunk received so far; false when the transfer must stop.
    bool consume()
    {
        if (failure)
            return false;
        const int status = statusOf(reply);
        // A 3xx answer is only a hop on the way; its body is read and dropped without opening the
        // file.
        if (status >= 300 && status < 400) {
            reply->readAll(); // the body of a redirect being followed
            return true;
        }
        if (!openOnAnswer())
            return false;
        buffer.append(reply->readAll());
        qsizetype offset = 0;
        // Example: with 300,000 bytes buffered, two chunks of 131,072 are written (262,144 bytes),
        // progress is reported twice, and 37,856 bytes stay for the next call.
        while (buffer.size() - offset >= ToolFileDownload::chunkSize) {
            if (!writeBytes(buffer.constData() + offset, ToolFileDownload::chunkSize))
                return false;
            offset += ToolFileDownload::chunkSize;
            written += ToolFileDownload::chunkSize;
            if (progress)
                progress(written, expectedSize);
        }
        buffer.remove(0, offset);
        return true;
    }

    // After the reply has finished: the rest of the body, then the file closed.
    Result<FileDownloadSummary, ToolError> conclude()
    {
        // A transport error without any HTTP status is recorded first, so a failed connection is
        // not reported as a bad status 0.
        if (!failure && reply->error() != QNetworkReply::NoError && statusOf(reply) == 0)
            failure = ToolError::network(reply->errorString());
        if (!failure)
            consume();
        if (!failure && !opened)
            openOnAnswer(); // an empty body still makes an empty file
        // An error after a 200, such as an abort or a transfer timeout, also fails the download.
        if (!failure && reply->error() != QNetworkReply::NoError)
            failure = ToolError::network(reply->errorString());
        const qint64 total = written + buffer.size();
        // A connection closed early is not always reported as an error.
        if (!failure && announcedSize && total != *announcedSize)
            failure = ToolError::network(QString::fromUtf8("The connection closed after %1 of %2 bytes.")
                                             .arg(total)
                                             .arg(*announcedSize));
        // The tail is written only when nothing has failed, so the digest then covers every byte
        // of the body.
        if (!failure && !buffer.isEmpty())
            writeBytes(buffer.constData(), buffer.size());
        // An opened file is flushed and closed even after a failure and stays on disk; a close
        // error is reported only when nothing failed before it.
        if (opened) {
            const bool flushed = file.flush();
            file.close();
            if (!failure && (!flushed || file.error() != QFileDevice::NoError))
                failure = ToolError::fileSystem(QString::fromUtf8("Could not close %1: %2").arg(targetPath, file.errorString()));
        }
        if (failure)
            return *failure;
        return FileDownloadSummary{total, hash.result().toHex()};
    }

    QNetworkReply* reply;
    QString targetPath;
    QFile file;
    bool opened = false;
    QByteArray buffer;
    qint64 written = 0;
    qint64 expectedSize;
    std::optional<qint64> announcedSize;
    ToolFileDownload::ChunkProgress progress;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    // The first failure recorded, by a handler or by conclude; it decides the result.
    std::optional<ToolError> failure;
};

} // namespace

// Both handlers capture the shared pointer, so the state lives until they are disconnected and
// this coroutine ends.
QCoro::Task<Result<FileDownloadSummary, ToolError>> ToolFileDownload::download(QNetworkAccessManager& manager,
                                                                               QNetworkRequest request,
                                                                               QString targetPath,
                                                                               qint64 fallbackExpectedSize,
                                                                               ChunkProgress progress)
{
    QNetworkReply* reply = manager.get(request);
    auto state = std::make_shared<StreamedDownload>(reply, targetPath, fallbackExpectedSize, std::move(progress));
    QObject::connect(reply, &QNetworkReply::redirected, reply, [state](const QUrl& target) {
        if (ReleaseInformation::isSafeDownloadAddress(target)) {
            Q_EMIT state->reply->redirectAllowed();
            return;
        }
        state->failure = ToolError::network(QString::fromUtf8("Refused a redirect to an insecure address: ")
                                            + target.toDisplayString());
        state->reply->abort();
    });
    // Stopping happens on the next turn of the event loop, never inside the reply's own signal.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] {
        if (!state->consume())
            QMetaObject::invokeMethod(state->reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    co_await qCoro(reply).waitForFinished();
    // Handlers are dropped before conclude, so no readyRead runs while it reads the last bytes.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    Result<FileDownloadSummary, ToolError> result = state->conclude();
    reply->deleteLater();
    co_return result;
}

} // namespace vellumark
