/*
 * Catches network traffic that leaves loopback during tests. install() starts a local HTTP server
 * once for the process and points the proxy variables at it. Every request that reaches it is
 * logged, stored under the mutex and answered with 403, and a report is queued on the
 * application's event loop. reportRefusedRequests drains the stored list into test failures; it is
 * also called by the case isolation.
 */
#include "LoopbackTrap.h"

#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace vellumark::test {

namespace {

struct RefusedRequest
{
    QByteArray host;
    QByteArray requestLine;
};

struct Trap
{
    std::unique_ptr<TestHttpServer> server;
    std::mutex mutex;
    QList<RefusedRequest> refused;
};

Trap& trap()
{
    static Trap* instance = new Trap; // serves until the process ends
    return *instance;
}

// "CONNECT host:443" names host and port; a proxied request names the whole
// address; a plain one has only its Host header.
QByteArray requestedHost(const HttpRequest& request)
{
    if (request.method == "CONNECT")
        return request.path;
    const QUrl url(QString::fromLatin1(request.path));
    if (url.isValid() && !url.host().isEmpty())
        return url.host().toUtf8() + (url.port() > 0 ? ':' + QByteArray::number(url.port()) : QByteArray());
    return request.headers.value("host", "(no host)");
}

} // namespace

void LoopbackTrap::install()
{
    Trap& state = trap();
    // Later calls keep the first server and its proxy variables.
    if (state.server)
        return;
    state.server = std::make_unique<TestHttpServer>();
    // The fallback answers any request the server has no route for, which here is every request
    // sent to it as a proxy.
    state.server->setFallback([](const HttpRequest& request) {
        const QByteArray host = requestedHost(request);
        const QByteArray line = request.method + ' ' + request.path;
        std::fprintf(stderr, "[loopback trap] refused %s\n", line.constData());
        {
            std::lock_guard lock(trap().mutex);
            trap().refused.append({host, line});
        }
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [] { reportRefusedRequests(); }, Qt::QueuedConnection);
        return HttpResponse::text(403, "Tests reach no host outside loopback; refused: " + host + '\n');
    });
    const QByteArray proxy = address();
    // Both lower- and upper-case names are set, since programs read either.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qputenv(name, proxy);
    // Loopback addresses bypass the proxy, so tests still reach their own local servers.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        qputenv(name, "localhost,127.0.0.1,::1");
}

void LoopbackTrap::useAsApplicationProxy()
{
    install();
    // Qt sends loopback addresses (and "localhost") past the application
    // proxy on its own.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     trap().server->port()));
}

QByteArray LoopbackTrap::address()
{
    // Empty until install() has run.
    return trap().server ? trap().server->baseAddress() : QByteArray();
}

void LoopbackTrap::reportRefusedRequests(const char* when)
{
    QList<RefusedRequest> refused;
    {
        std::lock_guard lock(trap().mutex);
        // Swapping under the lock and reporting outside it reports each refusal exactly once.
        refused.swap(trap().refused);
    }
    for (const RefusedRequest& request : refused) {
        ADD_FAILURE() << "A request left the loopback range" << (when ? when : "") << ": host " << request.host.constData()
                      << " (" << request.requestLine.constData()
                      << "). Tests reach only 127.0.0.1, ::1 and localhost; point the address at a TestHttpServer.";
    }
}

} // namespace vellumark::test
