#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vellumark::test {

struct HttpRequest
{
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query; // without the "?"
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct HttpResponse
{
    enum class Transfer { ContentLength, Chunked };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Transfer transfer = Transfer::ContentLength;
    // Chunked or slow bodies: sent piece by piece with a pause between pieces.
    QList<QByteArray> pieces;
    int pauseBetweenPiecesMilliseconds = 0;
    // Closes the connection after this many body bytes, announcing the full length.
    std::optional<qsizetype> dropAfterBodyBytes;
    // After the pieces, keeps the connection open (a chunked body is not
    // ended) until the client closes it, for at most a minute.
    bool holdUntilClientCloses = false;

    static HttpResponse text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static HttpResponse json(const QByteArray& body, int status = 200);
    // Serves bytes, honouring a "Range: bytes=N-" request with 206.
    static HttpResponse file(const HttpRequest& request, const QByteArray& bytes,
                             const QByteArray& contentType = "application/octet-stream");
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 with canned routes, for tests. It runs on
// threads of its own, so code under test may block while it serves.
class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void route(const QByteArray& method, const QByteArray& path, const HttpResponse& response);
    void route(const QByteArray& method, const QByteArray& path, HttpHandler handler);
    // Answers requests that match no route; 404 when unset.
    void setFallback(HttpHandler handler);

    quint16 port() const { return m_port; }
    QUrl url(const QString& path = QString()) const;
    QByteArray baseAddress() const;

    std::vector<HttpRequest> requests() const;
    int requestCount(const QByteArray& path) const;
    // Waits until `count` held responses have seen their client close the
    // connection; false when that has not happened within the limit.
    bool waitForClientClosures(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    void acceptLoop();
    void serve(int socket);
    HttpResponse answer(const HttpRequest& request);

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::map<std::pair<QByteArray, QByteArray>, HttpHandler> m_routes;
    HttpHandler m_fallback;
    std::vector<HttpRequest> m_requests;
    int m_clientClosures = 0;
    mutable std::condition_variable m_clientClosed;
};

} // namespace vellumark::test
