#include "FakeExecutable.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark::test;

namespace {

struct Fetched
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

Fetched fetch(const QUrl& url, const QByteArray& range = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched fetched{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
    reply->deleteLater();
    return fetched;
}

} // namespace

TEST(TestHttpServer, ServesRoutesChunksRangesAndDrops)
{
    TestHttpServer server;
    server.route("GET", "/plain", HttpResponse::text(200, "hello"));
    HttpResponse chunked;
    chunked.transfer = HttpResponse::Transfer::Chunked;
    chunked.pieces = {"one ", "two ", "three"};
    chunked.pauseBetweenPiecesMilliseconds = 5;
    server.route("GET", "/chunked", chunked);
    server.route("GET", "/file", [](const HttpRequest& request) { return HttpResponse::file(request, "0123456789"); });
    HttpResponse dropped = HttpResponse::text(200, QByteArray(1000, 'x'));
    dropped.dropAfterBodyBytes = 10;
    server.route("GET", "/dropped", dropped);

    const Fetched plain = fetch(server.url("/plain?x=1"));
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, QByteArray("hello"));
    EXPECT_EQ(fetch(server.url("/chunked")).body, QByteArray("one two three"));
    const Fetched partial = fetch(server.url("/file"), "bytes=4-");
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.body, QByteArray("456789"));
    EXPECT_NE(fetch(server.url("/dropped")).error, QNetworkReply::NoError);
    EXPECT_EQ(fetch(server.url("/missing")).status, 404);
    EXPECT_EQ(server.requestCount("/plain"), 1);
    EXPECT_EQ(server.requests().front().query, QByteArray("x=1"));
}

TEST(FakeExecutable, ScriptsOutputExitCodeAndRecordsArguments)
{
    QTemporaryDir folder;
    FakeExecutable tool(folder.path(), "tool");
    tool.standardOutput("out\n").standardError("err\n").exitCode(3).write();
    for (const QStringList& arguments : {QStringList{"--flag", "", "two words"}, QStringList{}}) {
        QProcess process;
        process.start(tool.path(), arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 3);
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray("out\n"));
        EXPECT_EQ(process.readAllStandardError(), QByteArray("err\n"));
    }
    const QList<QStringList> calls = tool.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (QStringList{"--flag", "", "two words"}));
    EXPECT_TRUE(calls[1].isEmpty());
}
