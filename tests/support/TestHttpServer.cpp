/*
 * Serves canned HTTP/1.1 answers on an ephemeral loopback port. The constructor binds and starts
 * one accept thread; each accepted connection gets its own thread running serve, which reads one
 * request, takes a response from answer (the route for method and path, else the fallback, else
 * 404), writes it and closes the socket. m_mutex guards routes, fallback, recorded requests,
 * connection threads and the client-close count; m_stopping, checked after every 100 ms poll, ends
 * the loops so the destructor can join the accept thread and then every connection thread.
 */
#include "TestHttpServer.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vellumark::test {

namespace {

// send may write only part of the buffer, so this loops; MSG_NOSIGNAL turns a peer that has closed
// into an error return instead of a SIGPIPE that would end the test process.
bool sendAll(int socket, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

// Text for the status line; a status not listed still gets a line, with the word Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.emplaceBack("Content-Type", contentType);
    return response;
}

HttpResponse HttpResponse::json(const QByteArray& body, int status)
{
    return text(status, body, "application/json");
}

HttpResponse HttpResponse::file(const HttpRequest& request, const QByteArray& bytes, const QByteArray& contentType)
{
    HttpResponse response;
    response.headers.emplaceBack("Content-Type", contentType);
    response.headers.emplaceBack("Accept-Ranges", "bytes");
    // Only one range of the form bytes=N- or bytes=N-M is honoured; an absent or other Range
    // header gets the whole body with 200.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = rangePattern.match(QString::fromLatin1(request.headers.value("range")));
    if (!match.hasMatch()) {
        response.body = bytes;
        return response;
    }
    const qsizetype first = match.captured(1).toLongLong();
    // An open end means the last byte: for ten bytes and bytes=4-, first is 4 and last 9, giving
    // the body 456789 and Content-Range bytes 4-9/10.
    qsizetype last = match.captured(2).isEmpty() ? bytes.size() - 1 : match.captured(2).toLongLong();
    if (first >= bytes.size()) {
        response.status = 416;
        response.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(bytes.size()));
        return response;
    }
    last = std::min(last, bytes.size() - 1);
    response.status = 206;
    response.body = bytes.mid(first, last - first + 1);
    response.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                                       + '/' + QByteArray::number(bytes.size()));
    return response;
}

TestHttpServer::TestHttpServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("socket() failed");
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, read back by getsockname.
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0)
        throw std::runtime_error("bind/listen on loopback failed");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    // Shutting the listener down wakes its poll and the flag ends acceptLoop within one poll
    // period, so after the join no new connection thread can appear.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listener);
    // Taken out under the lock but joined outside it: a serving thread still needs m_mutex in
    // answer, so joining while holding it could block for good.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
}

void TestHttpServer::route(const QByteArray& method, const QByteArray& path, const HttpResponse& response)
{
    route(method, path, [response](const HttpRequest&) { return response; });
}

void TestHttpServer::route(const QByteArray& method, const QByteArray& path, HttpHandler handler)
{
    std::lock_guard lock(m_mutex);
    // A second route for the same method and path replaces the first.
    m_routes[{method, path}] = std::move(handler);
}

void TestHttpServer::setFallback(HttpHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(handler);
}

QUrl TestHttpServer::url(const QString& path) const
{
    return QUrl(QString::fromLatin1(baseAddress()) + path);
}

QByteArray TestHttpServer::baseAddress() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

std::vector<HttpRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int TestHttpServer::requestCount(const QByteArray& path) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

bool TestHttpServer::waitForClientClosures(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The count covers the server's whole life, so a later wait must ask for the running total.
    return m_clientClosed.wait_for(lock, limit, [this, count] { return m_clientClosures >= count; });
}

void TestHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd descriptor{m_listener, POLLIN, 0};
        if (::poll(&descriptor, 1, 100) <= 0)
            continue;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Connection threads are kept until the destructor joins them; none is joined earlier.
        m_connections.emplace_back([this, socket] { serve(socket); });
    }
}

HttpResponse TestHttpServer::answer(const HttpRequest& request)
{
    // The handler is copied under the lock and called outside it, so a slow handler blocks neither
    // other connections nor route calls from the test.
    HttpHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // Every request is recorded, matched or not, before it is answered.
        m_requests.push_back(request);
        const auto found = m_routes.find({request.method, request.path});
        if (found != m_routes.end())
            handler = found->second;
        else
            handler = m_fallback;
    }
    if (!handler)
        return HttpResponse::text(404, "not found");
    return handler(request);
}

void TestHttpServer::serve(int socket)
{
    QByteArray received;
    char buffer[16384];
    // Appends whatever one recv returns and reports true; false on a poll error, the peer's close,
    // a receive error, or shutdown.
    auto readMore = [&]() {
        pollfd descriptor{socket, POLLIN, 0};
        while (!m_stopping) {
            const int ready = ::poll(&descriptor, 1, 100);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
            if (count <= 0)
                return false;
            received.append(buffer, count);
            return true;
        }
        return false;
    };

    // One request per connection: the response always closes it.
    qsizetype headerEnd = -1;
    while ((headerEnd = received.indexOf("\r\n\r\n")) < 0) {
        if (!readMore()) {
            ::close(socket);
            return;
        }
    }
    HttpRequest request;
    const QList<QByteArray> lines = received.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype queryStart = target.indexOf('?');
    // For /plain?x=1 the path is /plain and the query x=1; a target without a question mark has an
    // empty query.
    request.path = queryStart < 0 ? target : target.left(queryStart);
    request.query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const qsizetype colon = lines[index].indexOf(':');
        // Names are lower-cased for lookup; a repeated name keeps its last value; lines with no
        // colon, or starting with one, are skipped.
        if (colon > 0)
            request.headers.insert(lines[index].left(colon).trimmed().toLower(), lines[index].mid(colon + 1).trimmed());
    }
    const qsizetype bodyLength = request.headers.value("content-length", "0").toLongLong();
    // Reads until Content-Length bytes follow the blank line; if the client stops first, the body
    // is whatever arrived.
    while (received.size() - (headerEnd + 4) < bodyLength) {
        if (!readMore())
            break;
    }
    request.body = received.mid(headerEnd + 4, bodyLength);

    const HttpResponse response = answer(request);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        hasContentType = hasContentType || name.toLower() == "content-type";
    }
    // Every response names a content type, application/octet-stream unless a header gave one.
    if (!hasContentType)
        head += "Content-Type: application/octet-stream\r\n";
    head += "Connection: close\r\n";

    const QList<QByteArray> pieces = response.pieces.isEmpty() ? QList<QByteArray>{response.body} : response.pieces;
    auto pause = [&]() {
        if (response.pauseBetweenPiecesMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(response.pauseBetweenPiecesMilliseconds));
    };
    if (response.transfer == HttpResponse::Transfer::Chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        bool open = sendAll(socket, head);
        for (const QByteArray& piece : pieces) {
            if (!open || m_stopping)
                break;
            // Skipped because a zero-length chunk would end the body early.
            if (piece.isEmpty())
                continue;
            // A chunk is its length in hexadecimal and CRLF, then the bytes and CRLF: "three" goes
            // out as "5\r\nthree\r\n".
            open = sendAll(socket, QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            pause();
        }
        // Without the final zero chunk the client sees a body that never ends, as wanted when
        // dropping or holding the connection open.
        if (open && !response.dropAfterBodyBytes && !response.holdUntilClientCloses)
            sendAll(socket, "0\r\n\r\n");
    } else {
        qsizetype total = 0;
        for (const QByteArray& piece : pieces)
            total += piece.size();
        // The full total is announced even when dropAfterBodyBytes cuts the body, so the client
        // sees a truncated reply.
        head += "Content-Length: " + QByteArray::number(total) + "\r\n\r\n";
        bool open = sendAll(socket, head);
        // For a 1000-byte body and a drop after 10, Content-Length says 1000 and only the first 10
        // bytes go out.
        qsizetype budget = response.dropAfterBodyBytes.value_or(total);
        for (const QByteArray& piece : pieces) {
            if (!open || m_stopping || budget <= 0)
                break;
            const QByteArray part = piece.left(budget);
            budget -= part.size();
            open = sendAll(socket, part);
            pause();
        }
    }
    if (response.holdUntilClientCloses) {
        // The client's close shows as the end of its stream (or a reset).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool closedByClient = false;
        while (!m_stopping && !closedByClient && std::chrono::steady_clock::now() < giveUp) {
            pollfd descriptor{socket, POLLIN | POLLRDHUP, 0};
            if (::poll(&descriptor, 1, 100) <= 0)
                continue;
            char byte;
            // A hang-up or error flag, or a recv that returns no data, counts as the close; a byte
            // the client sends is consumed and the wait goes on.
            closedByClient = (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0
                || ::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0;
        }
        // Only a real close is counted; giving up after the minute or on shutdown leaves the count
        // alone, so waitForClientClosures keeps waiting.
        if (closedByClient) {
            std::lock_guard lock(m_mutex);
            ++m_clientClosures;
            m_clientClosed.notify_all();
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

} // namespace vellumark::test
