/*
 * Checks the test helpers themselves: the loopback HTTP server's routes, chunking, ranges and
 * drops; the fake executable's scripted output and recorded arguments; the loopback trap's
 * refusals; the case isolation listener's clean-up; and widget lookup by name. fetch is the common
 * client, a blocking GET through Qt's network stack in a local event loop, so its requests use the
 * application proxy that the trap set.
 */
#include "CaseIsolation.h"
#include "FakeExecutable.h"
#include "LoopbackTrap.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"
#include "Widgets.h"
#include "platform/lifetime/SharedInstances.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace vellumark::test;

namespace {

struct Fetched
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Status stays 0 when no HTTP status came back; a Range header is added only when one is given.
Fetched fetch(const QUrl& url, const QByteArray& range = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Runs until the reply finishes; there is no timeout of its own.
    loop.exec();
    // Read before deleteLater, which frees the reply only once control returns to an event loop.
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

    // The query is cut off before routing, so /plain matches and is counted, while the recorded
    // request keeps x=1.
    const Fetched plain = fetch(server.url("/plain?x=1"));
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, QByteArray("hello"));
    // Three chunks sent with pauses between them must come back joined.
    EXPECT_EQ(fetch(server.url("/chunked")).body, QByteArray("one two three"));
    // From ten bytes, bytes=4- asks for offset 4 to the end.
    const Fetched partial = fetch(server.url("/file"), "bytes=4-");
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.body, QByteArray("456789"));
    // Announces 1000 bytes and closes after 10, which Qt reports as an error.
    EXPECT_NE(fetch(server.url("/dropped")).error, QNetworkReply::NoError);
    // No route and no fallback: the server's own 404.
    EXPECT_EQ(fetch(server.url("/missing")).status, 404);
    EXPECT_EQ(server.requestCount("/plain"), 1);
    EXPECT_EQ(server.requests().front().query, QByteArray("x=1"));
}

TEST(FakeExecutable, ScriptsOutputExitCodeAndRecordsArguments)
{
    QTemporaryDir folder;
    FakeExecutable tool(folder.path(), "tool");
    tool.standardOutput("out\n").standardError("err\n").exitCode(3).write();
    // An empty argument and one with a space check that the recorded calls keep every argument
    // intact; the second run has none at all.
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

// A request for a host outside loopback is refused at once and fails the
// running case with the host's name, whether Qt or a child process makes it;
// loopback addresses go around the trap.
namespace {

Fetched fetchStrayAddress()
{
    // The .example domain is reserved and never resolves, so only the trap's refusal can end this
    // quickly.
    Fetched fetched = fetch(QUrl(QStringLiteral("https://stray-host.example/models")));
    // Turns the refusal into the case failure that the test's EXPECT_NONFATAL_FAILURE catches.
    LoopbackTrap::reportRefusedRequests();
    return fetched;
}

int childFetchesStrayAddress()
{
    QProcess child;
    // Python's urllib takes its proxy from https_proxy in the environment, which install set for
    // every child process.
    child.start(QStringLiteral("python3"),
                {QStringLiteral("-c"), QStringLiteral("import urllib.request; urllib.request.urlopen('https://stray-child.example/x', timeout=20)")});
    child.waitForFinished(30000);
    LoopbackTrap::reportRefusedRequests();
    return child.exitCode();
}

} // namespace

TEST(LoopbackTrap, AStrayRequestIsRefusedAndFailsTheCaseNamingItsHost)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_NONFATAL_FAILURE(EXPECT_NE(fetchStrayAddress().error, QNetworkReply::NoError), "stray-host.example");
    EXPECT_LT(clock.elapsed(), 10000) << "refused at once, not after a name lookup";
    // The child exits non-zero because urlopen raises on the refusal.
    EXPECT_NONFATAL_FAILURE(EXPECT_NE(childFetchesStrayAddress(), 0), "stray-child.example");

    TestHttpServer loopback;
    loopback.route("GET", "/here", HttpResponse::text(200, "here"));
    // Both the numeric loopback address and the name localhost must bypass the proxy and reach the
    // server.
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        QUrl address = loopback.url(QStringLiteral("/here"));
        address.setHost(host);
        EXPECT_EQ(fetch(address).body, QByteArray("here")) << host.toStdString();
    }
}

// The listener's clean state for the next case: a home of its own, the
// environment as before, no window left, the process-wide instances
// forgotten, and the case's home removed.
namespace {

struct SharedCounter : QObject
{
    int count = 0;
};

// A process-wide instance that the isolation listener must forget at the end of the case.
SharedCounter& sharedCounter()
{
    return vellumark::SharedInstances::get<SharedCounter>([] { return new SharedCounter; });
}

} // namespace

TEST(CaseIsolation, TheNextCaseFindsAFreshHomeTheEnvironmentAsBeforeAndNothingShared)
{
    const QString outerHome = QDir::homePath();
    const QString outerConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    const ::testing::TestInfo& running = *::testing::UnitTest::GetInstance()->current_test_info();

    // A second listener driven by hand within this case, with the calls gtest would make at a
    // case's start and end.
    CaseIsolation isolation;
    isolation.OnTestStart(running);
    const QString caseHome = QDir::homePath();
    EXPECT_NE(caseHome, outerHome);
    EXPECT_EQ(TestEnvironment::homePath(), caseHome);
    EXPECT_TRUE(QDir(caseHome).isEmpty(QDir::Files | QDir::NoDotAndDotDot)) << "a fresh home holds no files";
    EXPECT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(caseHome));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(caseHome));
    // A setting written here must land in the case's home and be gone afterwards.
    QSettings().setValue(QStringLiteral("left"), true);
    EXPECT_TRUE(QFileInfo(QSettings().fileName()).absoluteFilePath().startsWith(caseHome));
    // Both changes to the environment, one added and one removed, must be undone at the case's
    // end.
    qputenv("VELLUMARK_LEFT_BY_A_CASE", "1");
    qunsetenv("QT_QPA_PLATFORM");
    // QPointer becomes null once the object is deleted, which the checks below rely on.
    QPointer<SharedCounter> counter = &sharedCounter();
    counter->count = 7;
    // A shown top-level window that the case leaves open.
    QPointer<QWidget> window = new QWidget;
    window->show();
    isolation.OnTestEnd(running);

    EXPECT_FALSE(QFileInfo::exists(caseHome));
    EXPECT_EQ(QDir::homePath(), outerHome);
    EXPECT_EQ(qEnvironmentVariable("XDG_CONFIG_HOME"), outerConfig);
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELLUMARK_LEFT_BY_A_CASE"));
    EXPECT_TRUE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    EXPECT_TRUE(counter.isNull());
    // A new instance, made after the old one was forgotten, starts at zero.
    EXPECT_EQ(sharedCounter().count, 0);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("left")));
}

// A missing widget fails the case with its name instead of ending the run.
TEST(Widgets, AMissingWidgetIsReportedByItsName)
{
    QWidget window;
    window.setObjectName(QStringLiteral("settingsWindow"));
    auto* button = new QPushButton(&window);
    button->setObjectName(QStringLiteral("save"));
    window.show();

    EXPECT_EQ(requireChild<QPushButton>(window, QStringLiteral("save")), button);
    EXPECT_EQ(requireInWindows<QPushButton>(QStringLiteral("save")), button);
    EXPECT_EQ(findInWindows<QPushButton>(QStringLiteral("missing")), nullptr);
    // The message names the widget's type, the name searched for and the window's object name.
    EXPECT_THAT([&] { requireChild<QPushButton>(window, QStringLiteral("modelDownload:tiny")); },
                ::testing::ThrowsMessage<MissingWidget>(
                    ::testing::StrEq("no QPushButton named \"modelDownload:tiny\" in settingsWindow")));
    // Found only as a QPushButton, save is missing as a QLabel, and the search over all windows
    // says so.
    EXPECT_THAT([] { requireInWindows<QLabel>(QStringLiteral("save")); },
                ::testing::ThrowsMessage<MissingWidget>(::testing::HasSubstr("no QLabel named \"save\" in any window")));
}
