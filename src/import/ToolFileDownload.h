#pragma once

#include "import/Result.h"
#include "import/ToolError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <utility>

class QNetworkAccessManager;

namespace vellumark {

// An answer of a small request: its status and its body.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
};

// A file fetched to disk: the bytes written and their SHA-256 digest (hex).
struct FileDownloadSummary
{
    qint64 bytesWritten = 0;
    QByteArray sha256Hex;
};

// HTTP requests of the tool updates: small information requests and
// streamed file downloads written in chunks of 131,072 bytes. Redirects are
// followed only to addresses that are as safe as the rule of
// ReleaseInformation::isSafeDownloadAddress.
class ToolFileDownload
{
public:
    static constexpr qint64 chunkSize = 131'072;
    // Called after every full chunk with the bytes of all full chunks so far
    // and the expected size (the announced length, or the fallback).
    using ChunkProgress = std::function<void(qint64 fullChunkBytes, qint64 expectedSize)>;

    static QNetworkRequest request(const QUrl& address, std::chrono::milliseconds timeLimit,
                                   const QList<std::pair<QByteArray, QByteArray>>& headers = {});

    // Sends a GET and reads the whole answer; a transport failure is an error.
    static QCoro::Task<Result<HttpAnswer, ToolError>> fetch(QNetworkAccessManager& manager, QNetworkRequest request);

    // Streams the body of a 200 answer into targetPath (created empty once
    // the server has answered 200, replacing any file there). Any other
    // status creates no file. A file already begun stays after a failure.
    static QCoro::Task<Result<FileDownloadSummary, ToolError>> download(QNetworkAccessManager& manager,
                                                                       QNetworkRequest request, QString targetPath,
                                                                       qint64 fallbackExpectedSize,
                                                                       ChunkProgress progress);
};

} // namespace vellumark
