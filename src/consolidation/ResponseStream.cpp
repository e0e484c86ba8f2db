/*
 * Reads a QNetworkReply inside a coroutine. The readyRead and finished signals feed bytes through
 * a shared State into a StreamLineReader. The finished handler decides how the transfer ended and
 * fulfils a promise that the coroutine awaits. State is shared by the lambdas, so it lives as long
 * as any of them can still run. Both connections are dropped before the result is published.
 */
#include "consolidation/ResponseStream.h"

#include "consolidation/ConsolidationError.h"
#include "consolidation/StreamLineReader.h"

#include <QNetworkReply>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace vellumark {

namespace {

// Failures of the connection or the transfer, as opposed to an HTTP status
// that the network layer also reports as an error.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Relies on the order of Qt's NetworkError enum: the values below ContentAccessDenied are the
    // connection and proxy errors. Content, protocol and server errors lie at or above it.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

int ResponseStream::platformCode(int networkError)
{
    // A refused connection is reported with ConsolidationError's own code. Every other error
    // passes through as Qt's enum value.
    return networkError == QNetworkReply::ConnectionRefusedError ? ConsolidationError::connectionRefusedCode
                                                                 : networkError;
}

QCoro::Task<ResponseStream::Outcome> ResponseStream::read(QNetworkReply* reply, LineHandler onLine, std::stop_token stop)
{
    // The deleter calls deleteLater, not delete, so the reply is freed from the event loop even
    // when the coroutine ends inside one of its signal handlers.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* done) {
        done->deleteLater();
    });

    struct State
    {
        QPromise<Outcome> promise;
        StreamLineReader reader;
        LineHandler onLine;
        Outcome outcome;
        bool stopped = false;
        bool lineTooLong = false;
    };
    auto state = std::make_shared<State>();
    state->onLine = std::move(onLine);
    state->promise.start();
    QFuture<Outcome> future = state->promise.future();

    const auto handleLines = [state, reply, stop](const QStringList& lines) {
        // The status is read for each batch. The lines of a non-200 body are collected for the
        // caller and never reach the handler.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        for (const QString& line : lines) {
            // Checked before each line, so a stop by the handler or the token drops the rest of
            // the batch as well.
            if (state->stopped || stop.stop_requested())
                return;
            if (status != 200) {
                state->outcome.bodyLines.append(line);
            } else if (state->onLine(line) == LineVerdict::stop) {
                state->stopped = true;
                return;
            }
        }
    };
    const auto readAvailable = [state, reply, handleLines] {
        if (!state->stopped) {
            // Once stopped, no more data is read. The reply is only aborted, which in turn emits
            // finished.
            handleLines(state->reader.append(reply->readAll()));
            if (state->reader.overflowed())
                state->stopped = state->lineTooLong = true;
        }
        if (state->stopped)
            reply->abort();
    };
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    connections->first = QObject::connect(reply, &QNetworkReply::readyRead, reply, readAvailable);
    connections->second = QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, readAvailable, handleLines, connections, stop] {
        Outcome& outcome = state->outcome;
        outcome.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        // The token is checked first, then the line limit, then the handler's stop. That way a
        // transfer aborted from here is never classed as stalled or as a transport failure.
        if (stop.stop_requested()) {
            outcome.end = Outcome::End::stoppedByToken;
        } else if (state->lineTooLong) {
            outcome.end = Outcome::End::lineTooLong;
        } else if (state->stopped) {
            outcome.end = Outcome::End::stoppedByHandler;
        } else if (error == QNetworkReply::OperationCanceledError) {
            // Nothing here aborted the transfer: its timeout did, after the
            // limit passed without data.
            outcome.end = Outcome::End::stalled;
        } else if (isTransportError(error) || outcome.statusCode == 0) {
            outcome.end = Outcome::End::transportFailed;
            outcome.errorDescription = reply->errorString();
            outcome.errorCode = platformCode(error);
        } else {
            // Drains bytes that arrived together with finished. Then finish() delivers an
            // unterminated last line.
            readAvailable();
            if (!state->stopped)
                handleLines(state->reader.finish());
            outcome.end = state->lineTooLong ? Outcome::End::lineTooLong
                : state->stopped             ? Outcome::End::stoppedByHandler
                                             : Outcome::End::complete;
        }
        // Nothing of the reader's may run once the caller has its outcome.
        QObject::disconnect(connections->first);
        QObject::disconnect(connections->second);
        state->promise.addResult(outcome);
        state->promise.finish();
    });
    // A reply that had already finished will not emit finished again, so the promise would never
    // resolve. It is reported at once as a transport failure.
    if (reply->isFinished())
        co_return Outcome{Outcome::End::transportFailed, 0, {}, reply->errorString(), platformCode(reply->error())};
    // The abort runs on the reply's thread; it is dropped when the reply has
    // gone by then. (Declared after the owner, so it is removed first.)
    std::stop_callback abortOnStop(stop, [reply] {
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    });
    // Resumes when the finished handler adds the result and finishes the promise.
    Outcome outcome = co_await future;
    co_return outcome;
}

} // namespace vellumark
