/*
 * Runs ModelHubClient against a local TestHttpServer and checks fetching model information,
 * following redirects, downloading into the cache layout, resuming broken transfers with Range
 * requests, checking hashes, rejecting unsafe names, stopping on request, and the error kind and
 * message of each failure. HubRepository::serve installs the routes for a repository's information
 * and content. Single tests override those routes with server.route to break, slow or redirect
 * answers. The fixture builds one client per test against the server and a temporary hub folder.
 * That client keeps its settings and cache between downloads in the same test.
 */
#include "ModelHubTestSupport.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include "platform/modelhub/ModelHubClient.h"
#include "platform/modelhub/ModelHubError.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace vellumark;
using namespace vellumark::test;

namespace {

const QString fileName = QStringLiteral("ggml-tiny.bin");
const QString variant = QStringLiteral("openai_whisper-tiny");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file yields an empty array, so comparisons fail instead of the test
    // stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under a folder, relative to it.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    // QDir::System also lists broken symlinks, so a dangling snapshot link would still show up.
    QDirIterator iterator(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (iterator.hasNext())
        files.append(QDir(folder).relativeFilePath(iterator.next()));
    // Sorted so the comparisons do not depend on the order the iterator walks the tree.
    files.sort();
    return files;
}

class ModelHubClientTest : public ::testing::Test
{
public:
    // Created on first use and then kept. Settings such as the resume count, made in arrange steps
    // or before a download, stay in force, and a second download sees the first one's cache.
    ModelHubClient& client()
    {
        if (!m_client)
            m_client = std::make_unique<ModelHubClient>(server.url(), ModelHubCache(hubFolder()));
        return *m_client;
    }
    QString hubFolder() const { return m_folder.path() + QStringLiteral("/hub"); }
    QString repositoryFolder() const { return hubFolder() + QStringLiteral("/models--ggerganov--whisper.cpp"); }

    TaskOutcome<QString, ModelHubError> download(DownloadProgressHandler progress = {}, std::stop_token stop = {})
    {
        // runTask waits for the task and gives an outcome that holds either a value (the variant
        // folder) or a ModelHubError.
        return runTask<ModelHubError>(client().downloadVariant(repository.repository, variant, fileName, progress, stop));
    }

    TestHttpServer server;
    HubRepository repository;
    // At 300 KiB, the breaks at 64 KiB and 100 KiB in later tests still leave part of the file to
    // send.
    QByteArray content = randomBytes(300 * 1024, 7);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ModelHubClient> m_client;
};

TEST_F(ModelHubClientTest, ModelInfoGivesCommitAndFileHashes)
{
    // The two content arguments are the published content and the served content. They are equal
    // here, while the hash test serves a damaged copy.
    repository.serve(server, fileName, content, content);

    const auto outcome = runTask<ModelHubError>(
        client().fetchModelInfo(repository.repository, ModelInfoDetail::WithFileHashes));

    ASSERT_TRUE(outcome.value) << outcome.error->what();
    EXPECT_EQ(outcome.value->sha, repository.sha);
    ASSERT_EQ(outcome.value->files.size(), 2);
    const ModelFileInfo* file = outcome.value->file(fileName);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->sizeBytes, content.size());
    EXPECT_EQ(file->sha256, sha256Hex(content));
    const HttpRequest request = server.requests().at(0);
    EXPECT_EQ(request.headers.value("user-agent"), "Vellumark/1.0");
    // File hashes are asked for with the blobs=true query.
    EXPECT_EQ(request.query, "blobs=true");
}

TEST_F(ModelHubClientTest, FailedModelInfoAnswersAreReportedByKind)
{
    struct Case {
        const char* name;
        HttpResponse answer;
        ModelHubErrorKind kind;
    };
    // A 304 counts as a server error, and a 200 that is not valid JSON, or JSON whose sha is not a
    // string, counts as a bad response.
    const QList<Case> cases = {
        {"not found", HttpResponse::text(404, "Repository not found"), ModelHubErrorKind::NotFound},
        {"server error", HttpResponse::text(500, "oops"), ModelHubErrorKind::ServerError},
        {"not modified", HttpResponse::text(304, ""), ModelHubErrorKind::ServerError},
        {"not json", HttpResponse::text(200, "<html>hub</html>", "text/html"), ModelHubErrorKind::BadResponse},
        {"sha not a string", HttpResponse::json("{\"sha\": 12}"), ModelHubErrorKind::BadResponse},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The route is replaced on every pass, while the same client is reused.
        server.route("GET", repository.infoPath(), testCase.answer);
        const auto outcome = runTask<ModelHubError>(client().fetchModelInfo(repository.repository));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), testCase.kind) << outcome.error->what();
    }
}

// A renamed repository answers its old address with a redirect; the update
// check and every download go on through it.
TEST_F(ModelHubClientTest, ModelInfoFollowsTheRedirectOfARenamedRepository)
{
    const QByteArray renamedPath = "/api/models/ggerganov/whisper-models";
    server.route("GET", renamedPath, HttpResponse::json(repository.modelInfoJson(fileName, content, true)));
    // This address redirects to itself, so the client has to give up after its redirect limit.
    server.route("GET", "/api/models/loop/loop", [this](const HttpRequest&) {
        HttpResponse again = HttpResponse::text(302, "");
        again.headers.emplaceBack("Location", server.url("/api/models/loop/loop").toEncoded());
        return again;
    });
    // Both a temporary (307) and a permanent (301) redirect are followed to the renamed address.
    for (const int status : {307, 301}) {
        SCOPED_TRACE(status);
        HttpResponse moved = HttpResponse::text(status, "");
        moved.headers.emplaceBack("Location", renamedPath);
        server.route("GET", repository.infoPath(), moved);

        const auto outcome = runTask<ModelHubError>(client().fetchModelInfo(repository.repository));

        ASSERT_TRUE(outcome.value) << outcome.error->what();
        EXPECT_EQ(outcome.value->sha, repository.sha);
    }
    // One request per pass reaches the new address.
    EXPECT_EQ(server.requestCount(renamedPath), 2);
    const auto withHashes = runTask<ModelHubError>(
        client().fetchModelInfo(repository.repository, ModelInfoDetail::WithFileHashes));
    ASSERT_TRUE(withHashes.value) << withHashes.error->what();
    EXPECT_EQ(server.requests().back().path, renamedPath);
    // The query has to survive the redirect, or the answer would come without hashes.
    EXPECT_EQ(server.requests().back().query, QByteArray("blobs=true")) << "the hashes are asked for at the new address";

    const auto endless = runTask<ModelHubError>(client().fetchModelInfo(QStringLiteral("loop/loop")));
    ASSERT_TRUE(endless.error);
    EXPECT_EQ(endless.error->kind(), ModelHubErrorKind::BadResponse);
    // One first request plus maximumRedirectCount followed redirects; after that the client
    // reports BadResponse instead of following again.
    EXPECT_EQ(server.requestCount("/api/models/loop/loop"), ModelHubClient::maximumRedirectCount + 1);
}

// The redirect rule is checked without a server: moving from http to https is allowed, while a
// move to http from https, to ftp or file, or to a URL with no host is refused.
TEST(ModelHubRedirectRule, FollowsTheSameSchemeOrAnUpgradeButNeverADowngrade)
{
    const struct {
        const char* from;
        const char* to;
        bool followed;
    } cases[] = {
        {"https://hub.example/a", "https://cdn.example/b", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
        {"http://hub.example/a", "https://hub.example/a", true},
        {"https://hub.example/a", "http://hub.example/a", false},
        {"https://hub.example/a", "ftp://hub.example/a", false},
        {"http://hub.example/a", "file:///etc/passwd", false},
        {"https://hub.example/a", "https:///no-host", false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(ModelHubClient::mayFollowRedirect(QUrl(entry.from), QUrl(entry.to)), entry.followed)
            << entry.from << " -> " << entry.to;
}

TEST_F(ModelHubClientTest, DownloadPlacesVerifiedFileInCacheLayoutWithProgress)
{
    repository.serve(server, fileName, content, content);
    QList<DownloadProgress> reports;

    const auto outcome = download([&](const DownloadProgress& progress) { reports.append(progress); });

    ASSERT_TRUE(outcome.value) << outcome.error->what();
    // The snapshot folder is named after the commit sha from the model information.
    const QString snapshotFolder = repositoryFolder() + QStringLiteral("/snapshots/") + repository.sha;
    EXPECT_EQ(*outcome.value, snapshotFolder + QLatin1Char('/') + variant);
    const QString placed = *outcome.value + QLatin1Char('/') + fileName;
    EXPECT_EQ(readFile(placed), content);
    // The placed file is a relative symlink. Three levels up from the variant folder reach the
    // repository folder, and from there it points at blobs/ named by the SHA-256 of the content.
    EXPECT_EQ(std::filesystem::read_symlink(placed.toStdString()).string(), "../../../blobs/" + sha256Hex(content).toStdString());
    EXPECT_EQ(readFile(repositoryFolder() + QStringLiteral("/refs/main")), repository.sha.toLatin1());
    // Exactly three entries remain, so the download leaves no partial or temporary files behind.
    EXPECT_EQ(filesUnder(repositoryFolder()),
              QStringList({QStringLiteral("blobs/") + sha256Hex(content), QStringLiteral("refs/main"),
                           QStringLiteral("snapshots/") + repository.sha + QLatin1Char('/') + variant + QLatin1Char('/') + fileName}));

    ASSERT_FALSE(reports.isEmpty());
    // Progress never goes backwards and ends at the full size with a fraction of 1.0.
    for (qsizetype index = 1; index < reports.size(); ++index)
        EXPECT_GE(reports[index].completedUnitCount, reports[index - 1].completedUnitCount);
    EXPECT_EQ(reports.last().completedUnitCount, content.size());
    EXPECT_EQ(reports.last().totalUnitCount, content.size());
    EXPECT_DOUBLE_EQ(reports.last().fractionCompleted, 1.0);
}

TEST_F(ModelHubClientTest, FileAlreadyInPlaceIsNotFetchedAgain)
{
    repository.serve(server, fileName, content, content);
    ASSERT_TRUE(download().value);

    const auto again = download();

    ASSERT_TRUE(again.value) << again.error->what();
    // The second download is satisfied from the cache, so the content address was fetched only
    // once in total.
    EXPECT_EQ(server.requestCount(repository.contentPath(fileName)), 1);
}

TEST_F(ModelHubClientTest, DroppedConnectionIsResumedWithRange)
{
    // Every answer for the whole file breaks off after 100 KiB, so whatever
    // Qt repeats on its own when a connection closes early, the client sees
    // the break; only an answer for the rest completes. The first 100 KiB
    // come in two halves with a pause, so that progress shows them.
    repository.serve(server, fileName, content, content);
    server.route("GET", repository.contentPath(fileName), [&](const HttpRequest& request) {
        HttpResponse response = HttpResponse::file(request, content);
        if (!request.headers.contains("range")) {
            // The pieces are 50 KiB, 50 KiB and the rest, with the drop landing exactly at the end
            // of the second piece.
            response.pieces = {content.left(50 * 1024), content.mid(50 * 1024, 50 * 1024), content.mid(100 * 1024)};
            response.pauseBetweenPiecesMilliseconds = 300;
            response.dropAfterBodyBytes = 100 * 1024;
        }
        return response;
    });
    QList<DownloadProgress> reports;

    const auto outcome = download([&](const DownloadProgress& progress) { reports.append(progress); });

    ASSERT_TRUE(outcome.value) << outcome.error->what();
    EXPECT_EQ(readFile(*outcome.value + QLatin1Char('/') + fileName), content);
    // The rest is asked for from where the break left off. Qt's own repeats
    // reach the server on connections of their own, so the order in which
    // it saw the requests says nothing about the order the client made them.
    QList<QByteArray> ranges;
    for (const HttpRequest& request : server.requests()) {
        if (request.path == repository.contentPath(fileName) && request.headers.contains("range"))
            ranges.append(request.headers.value("range"));
    }
    ASSERT_FALSE(ranges.isEmpty());
    for (const QByteArray& range : std::as_const(ranges))
        EXPECT_EQ(range, QByteArray("bytes=102400-"));
    // Once resumed, the download never starts again from zero: the bytes in
    // hand only ever grow.
    ASSERT_FALSE(reports.isEmpty());
    for (qsizetype index = 1; index < reports.size(); ++index)
        EXPECT_GE(reports[index].completedUnitCount, reports[index - 1].completedUnitCount) << "report " << index;
    EXPECT_EQ(reports.last().completedUnitCount, content.size());
}

TEST_F(ModelHubClientTest, PartialFileOfFailedDownloadIsResumedByTheNextOne)
{
    repository.serve(server, fileName, content, content);
    server.route("GET", repository.contentPath(fileName), [&](const HttpRequest& request) {
        HttpResponse response = HttpResponse::file(request, content);
        response.dropAfterBodyBytes = 64 * 1024;
        return response;
    });
    // With no resume attempts, the first download fails at the break instead of resuming. Its
    // partial bytes are kept for the next download.
    client().setResumeAttemptCount(0);

    const auto failed = download();

    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->kind(), ModelHubErrorKind::NoConnection) << failed.error->what();
    // A failed download creates no snapshot, so nothing points at an incomplete file.
    EXPECT_FALSE(QDir(repositoryFolder() + QStringLiteral("/snapshots")).exists());

    // Serving again puts back the normal content route that the dropping route replaced.
    repository.serve(server, fileName, content, content);
    const std::size_t requestsBefore = server.requests().size();
    const auto resumed = download();

    ASSERT_TRUE(resumed.value) << resumed.error->what();
    EXPECT_EQ(readFile(*resumed.value + QLatin1Char('/') + fileName), content);
    // The second download asks only for the rest (a repeat of the failed
    // request that Qt sent on its own may still reach the server late).
    const std::vector<HttpRequest> requests = server.requests();
    int rangedRequests = 0;
    for (std::size_t index = requestsBefore; index < requests.size(); ++index) {
        if (requests[index].path != repository.contentPath(fileName) || !requests[index].headers.contains("range"))
            continue;
        ++rangedRequests;
        // 64 × 1024 = 65536, the point where the first download broke off.
        EXPECT_EQ(requests[index].headers.value("range"), "bytes=65536-");
    }
    EXPECT_GE(rangedRequests, 1);
}

TEST_F(ModelHubClientTest, ContentThatDoesNotMatchThePublishedHashIsRefused)
{
    struct Case {
        const char* name;
        bool hashInModelInfo;  // otherwise only the redirect's X-Linked-Etag names it
    };
    for (const Case& testCase : {Case{"hash in model information", true}, Case{"hash in linked entity tag", false}}) {
        SCOPED_TRACE(testCase.name);
        QByteArray damaged = content;
        // Flipping one byte changes the served bytes, so their SHA-256 no longer matches the hash
        // published for the original content.
        damaged[1000] = char(damaged[1000] ^ 0x55);
        repository.serve(server, fileName, content, damaged, testCase.hashInModelInfo);

        const auto outcome = download();

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), ModelHubErrorKind::HashMismatch) << outcome.error->what();
        // After a hash mismatch the repository folder holds no files at all: no blob, no ref, no
        // partial data.
        EXPECT_EQ(filesUnder(repositoryFolder()), QStringList());
    }
}

TEST_F(ModelHubClientTest, FailuresSayWhatWentWrong)
{
    struct Case {
        const char* name;
        // Sets up routes and client settings before the shared download and checks run.
        std::function<void(ModelHubClientTest&)> arrange;
        ModelHubErrorKind kind;
        const char* messagePart;
    };
    const QList<Case> cases = {
        {"file missing on the hub",
         [](ModelHubClientTest& test) {
             // The information names a commit but lists no files. The message has to name the
             // repository and the file.
             test.server.route("GET", test.repository.infoPath(),
                               HttpResponse::json("{\"sha\":\"" + test.repository.sha.toLatin1() + "\"}"));
         },
         ModelHubErrorKind::NotFound, "ggerganov/whisper.cpp/ggml-tiny.bin"},
        {"file not listed by the repository",
         [](ModelHubClientTest& test) {
             // The repository lists only a different file, so the requested one is reported as not
             // found.
             test.repository.serve(test.server, QStringLiteral("ggml-base.bin"), test.content, test.content);
         },
         ModelHubErrorKind::NotFound, "ggml-tiny.bin"},
        {"server failure",
         [](ModelHubClientTest& test) {
             test.repository.serve(test.server, fileName, test.content, test.content);
             test.server.route("GET", test.repository.contentPath(fileName), HttpResponse::text(503, "busy"));
         },
         ModelHubErrorKind::ServerError, "503"},
        {"commit that is not a digest",
         [](ModelHubClientTest& test) {
             // A commit that is a path instead of a digest is refused as a bad response. The
             // message names the hub host.
             test.server.route("GET", test.repository.infoPath(), HttpResponse::json("{\"sha\":\"../../../tmp\"}"));
         },
         ModelHubErrorKind::BadResponse, "127.0.0.1"},
        {"hub that stops sending",
         [](ModelHubClientTest& test) {
             test.repository.serve(test.server, fileName, test.content, test.content);
             test.server.route("GET", test.repository.contentPath(fileName), [](const HttpRequest&) {
                 HttpResponse response;
                 response.pieces = {QByteArray(1024, 'x'), QByteArray(1024, 'y')};
                 // A 1500 ms gap between pieces is longer than the 300 ms inactivity limit set
                 // below, so the transfer times out after the first kilobyte.
                 response.pauseBetweenPiecesMilliseconds = 1500;
                 return response;
             });
             test.client().setInactivityTimeoutMilliseconds(300);
             // Without resume attempts the timeout is reported rather than retried.
             test.client().setResumeAttemptCount(0);
         },
         ModelHubErrorKind::TimedOut, "did not answer in time"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.arrange(*this);

        const auto outcome = download();

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), testCase.kind) << outcome.error->what();
        EXPECT_TRUE(QString::fromUtf8(outcome.error->what()).contains(QLatin1String(testCase.messagePart)))
            << outcome.error->what();
        // No failure case leaves a snapshot folder behind.
        EXPECT_FALSE(QDir(repositoryFolder() + QStringLiteral("/snapshots")).exists());
    }
}

TEST_F(ModelHubClientTest, RefusedConnectionIsReportedWithTheAddress)
{
    // A server is started and destroyed only to get a local port that nothing listens on.
    quint16 closedPort = 0;
    {
        TestHttpServer closed;
        closedPort = closed.port();
    }
    ModelHubClient offline(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)), ModelHubCache(hubFolder()));

    const auto outcome = runTask<ModelHubError>(offline.downloadVariant(repository.repository, variant, fileName));

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ModelHubErrorKind::NoConnection);
    EXPECT_TRUE(outcome.error->localizedDescription().contains(QStringLiteral("127.0.0.1:%1").arg(closedPort)))
        << outcome.error->what();
    // The description can also be asked for in German.
    EXPECT_TRUE(outcome.error->localizedDescription(QStringLiteral("de")).startsWith(QStringLiteral("Keine Verbindung")));
}

TEST_F(ModelHubClientTest, NamesThatWouldLeaveTheCacheAreRefused)
{
    repository.serve(server, fileName, content, content);
    for (const auto& [repositoryName, fileOrVariant] : QList<std::pair<QString, QString>>{
             {QStringLiteral("ggerganov/../../x"), fileName},
             {QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("../ggml-tiny.bin")},
             {QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("..")}}) {
        const auto outcome = runTask<ModelHubError>(client().downloadVariant(repositoryName, variant, fileOrVariant));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), ModelHubErrorKind::InvalidName);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelHubClientTest, StopRequestCancelsARunningDownloadAtOnce)
{
    repository.serve(server, fileName, content, content);
    server.route("GET", repository.contentPath(fileName), [&](const HttpRequest&) {
        HttpResponse response;
        // 100 pieces of 3 KiB make up the whole 300 KiB, sent 100 ms apart, so a full transfer
        // would take about ten seconds.
        for (int piece = 0; piece < 100; ++piece)
            response.pieces.append(content.mid(piece * 3072, 3072));
        response.pauseBetweenPiecesMilliseconds = 100;
        return response;
    });
    std::stop_source stop;
    QElapsedTimer sinceStop;

    const auto outcome = download(
        [&](const DownloadProgress& progress) {
            // Stops once, at the first report with bytes received, and starts the clock there.
            if (progress.completedUnitCount > 0 && !stop.stop_requested()) {
                sinceStop.start();
                stop.request_stop();
            }
        },
        stop.get_token());

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ModelHubErrorKind::Cancelled);
    // The cancel must take effect within a second, well before the remaining pieces would have
    // arrived.
    EXPECT_LT(sinceStop.elapsed(), 1000);
    EXPECT_FALSE(QDir(repositoryFolder() + QStringLiteral("/snapshots")).exists());
}

} // namespace
