#pragma once

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace vellumark::test {

class TestHttpServer;

// The proxy of the whole test process: Qt's application proxy and the
// http_proxy, https_proxy and all_proxy of child processes (yt-dlp, ffmpeg)
// point at it, and loopback addresses go around it. It refuses every request
// (403) and the running case fails with the requested host in its message,
// so no test reaches a host outside the loopback range and a stray request
// fails at once instead of waiting for a name that never resolves.
class LoopbackTrap
{
public:
    // Starts the trap and points the proxies at it. Before the application
    // object is created, for the child processes' environment; the
    // application proxy is set once it exists (see useAsApplicationProxy()).
    static void install();
    static void useAsApplicationProxy();
    static QByteArray address();

    // Fails the running case once for every request refused since the last
    // call, naming its host. GUI thread; the trap also schedules it on the GUI
    // thread when a request comes in.
    static void reportRefusedRequests(const char* when = nullptr);
};

} // namespace vellumark::test
