#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>

class QNetworkReply;

namespace vellumark {

// Reads a streamed HTTP response line by line as it arrives (through
// StreamLineReader). Lines of a 200 response go to the handler, which may stop
// the reading; the body of any other status is gathered whole. A transfer that
// fails, also after part of the body arrived, ends as a transport failure:
// a cut stream is never mistaken for its end. A request whose transfer
// timeout passes without data ends as stalled, a line over the reader's limit
// as lineTooLong. A stop aborts the transfer at once, whatever has arrived.
class ResponseStream
{
public:
    enum class LineVerdict { keepReading, stop };
    using LineHandler = std::function<LineVerdict(const QString& line)>;

    struct Outcome
    {
        enum class End { complete, stoppedByHandler, transportFailed, stoppedByToken, stalled, lineTooLong };
        End end = End::transportFailed;
        int statusCode = 0;
        // The lines of a response whose status is not 200.
        QStringList bodyLines;
        // Of a transport failure: the network layer's description and the
        // platform code (61 for a refused connection).
        QString errorDescription;
        int errorCode = 0;
    };

    // Takes ownership of the reply. The stop may come from any thread; no
    // line reaches the handler once it has.
    static QCoro::Task<Outcome> read(QNetworkReply* reply, LineHandler onLine, std::stop_token stop = {});
    // The platform code of a network-layer failure.
    static int platformCode(int networkError);
};

} // namespace vellumark
