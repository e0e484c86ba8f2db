#include "consolidation/ConsolidationRequests.h"
#include "consolidation/ConsolidationService.h"
#include "library/ErrorReporting.h"
#include "library/KeychainHelper.h"
#include "library/SettingsAccessors.h"
#include "platform/keychain/SecretStore.h"
#include "platform/settings/UserDefaults.h"

#include "ConsolidationTestSupport.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

const QString apiKey = QStringLiteral("sk-ant-api03-KNOWNKEY-0123456789abcdef");

class ClaudeClientTest : public ConsolidationTest
{
protected:
    void SetUp() override
    {
        ConsolidationTest::SetUp();
        if (!hasSecretService())
            GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
        storeAPIKey(apiKey);
    }

    void serve(const QList<QByteArray>& pieces, int status = 200, bool dropConnection = false)
    {
        HttpResponse response;
        response.status = status;
        response.headers = {{"Content-Type", status == 200 ? "text/event-stream" : "application/json"}};
        response.transfer = HttpResponse::Transfer::Chunked;
        response.pieces = pieces;
        if (dropConnection)
            response.dropAfterBodyBytes = 0;
        server.route("POST", "/v1/messages", response);
    }

    static QList<QByteArray> cutEvery(const QByteArray& body, qsizetype length)
    {
        QList<QByteArray> pieces;
        for (qsizetype start = 0; start < body.size(); start += length)
            pieces.append(body.mid(start, length));
        return pieces;
    }
};

} // namespace

TEST_F(ClaudeClientTest, StreamsTheNotesWithStatusLinesProgressAndTheRequestOfTheInterface)
{
    const QStringList deltas{QStringLiteral("## Cells\n\n"), QStringLiteral("- Mitochondria make ATP\n"),
                             QStringLiteral("- Ribosomes build proteins\n\n")};
    serve({claudeEventStream(deltas)});
    ConsolidationService service(ConsolidationService::Start::idle);
    const Run run = consolidate(service, {QStringLiteral("Today: cells."), QStringLiteral("Mitochondria make ATP.")});

    ASSERT_TRUE(run.notes) << run.error->description().toStdString();
    EXPECT_EQ(*run.notes, QStringLiteral("## Cells\n\n- Mitochondria make ATP\n- Ribosomes build proteins"));
    EXPECT_EQ(run.statusLines, (QStringList{QStringLiteral("Consolidation: starting with Claude API\u2026"),
                                            QStringLiteral("Consolidation: streaming from Claude claude-sonnet-4-5\u2026"),
                                            QStringLiteral("Consolidation: done \u2014 3 lines generated.")}));
    ASSERT_GE(run.progress.size(), 3);
    EXPECT_EQ(run.progress.first(), 0.05); // 0 was the starting value already
    EXPECT_EQ(run.progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(run.progress.cbegin(), run.progress.cend()));
    EXPECT_EQ(service.statusText(), QStringLiteral("Consolidation complete"));

    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests.front();
    EXPECT_EQ(request.headers.value("x-api-key"), apiKey.toUtf8());
    EXPECT_EQ(request.headers.value("anthropic-version"), QByteArray("2023-06-01"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("max_tokens"), QStringLiteral("messages"), QStringLiteral("model"),
                                        QStringLiteral("stream"), QStringLiteral("system")}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 8192);
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(true));
    EXPECT_EQ(body.value(QStringLiteral("system")).toString(), SettingsAccessors::defaultConsolidationPrompt());
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("content")).toString(),
              QStringLiteral("Here is the transcript from a lecture titled \"Cells\":\n\nToday: cells. Mitochondria make ATP."));
}

TEST_F(ClaudeClientTest, StreamVariantsGiveTheTextOrTheError)
{
    const QByteArray partialStream = claudeEventStream({QStringLiteral("partial")});
    const QByteArray cutStream = partialStream.left(partialStream.indexOf("event: content_block_stop"));
    const QByteArray unicodeStream = claudeEventStream({QStringLiteral("## Caf\u00e9 \U0001F600\n"), QStringLiteral("- na\u00efve")});
    struct Case
    {
        const char* name;
        QList<QByteArray> pieces;
        int status = 200;
        bool dropConnection = false;
        QString notes; // empty: an error is expected
        ConsolidationError::Kind error = ConsolidationError::Kind::unexpectedResponse;
        QString errorDescription = {};
    } cases[] = {
        {"cut mid-line and mid-character", cutEvery(unicodeStream, 7), 200, false,
         QStringLiteral("## Caf\u00e9 \U0001F600\n- na\u00efve")},
        {"crlf line ends", {claudeEventStream({QStringLiteral("x")}).replace("\n", "\r\n")}, 200, false, QStringLiteral("x")},
        {"data: without the space and an unknown event",
         {"event: mystery\ndata: {\"type\":\"mystery\",\"delta\":{\"type\":\"x\"}}\n\n"
          "data:{\"delta\":{\"text\":\"skipped\"}}\n\n"
          "data: {\"delta\":{\"text\":\"\"}}\n\n"
          "data: not json\n\n"
          "data: {\"delta\":{\"text\":\"kept\"}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
         200, false, QStringLiteral("kept")},
        {"[DONE] ends the stream", {claudeEventStream({QStringLiteral("before")}, true) + claudeEventStream({QStringLiteral("after")})},
         200, false, QStringLiteral("before")},
        {"no [DONE]", {claudeEventStream({QStringLiteral("all of it")})}, 200, false, QStringLiteral("all of it")},
        {"no text at all", {claudeEventStream({})}, 200, false, QString(), ConsolidationError::Kind::unexpectedResponse,
         QStringLiteral("The LLM returned an unrecognisable response format.")},
        {"error event after text",
         {claudeEventStream({QStringLiteral("partial notes")}).left(700),
          "\n\nevent: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"},
         200, false, QString(), ConsolidationError::Kind::apiError, QStringLiteral("Claude API stream error: Overloaded")},
        {"closed without the closing event", {cutStream}, 200, false,
         QString(), ConsolidationError::Kind::transportFailed,
         QStringLiteral("The connection was closed before the end of the response.")},
        {"connection dropped mid-stream", {cutStream}, 200, true, QString(),
         ConsolidationError::Kind::transportFailed},
        {"401 with a multi-line body",
         {"{\"type\":\"error\",\n\"error\":{\"type\":\"authentication_error\",\n\"message\":\"invalid x-api-key\"}}\n"}, 401,
         false, QString(), ConsolidationError::Kind::apiError,
         QStringLiteral("Claude API returned 401: {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\","
                        "\"message\":\"invalid x-api-key\"}}")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        serve(entry.pieces, entry.status, entry.dropConnection);
        ConsolidationService service(ConsolidationService::Start::idle);
        const Run run = consolidate(service, {QStringLiteral("A short transcript.")});
        if (!entry.notes.isEmpty()) {
            ASSERT_TRUE(run.notes) << run.error->description().toStdString();
            EXPECT_EQ(*run.notes, entry.notes);
            continue;
        }
        ASSERT_FALSE(run.notes) << run.notes->toStdString();
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind(), entry.error) << run.error->description().toStdString();
        if (!entry.errorDescription.isEmpty()) {
            EXPECT_EQ(run.error->description(), entry.errorDescription);
        }
        // A failure sends no done line and leaves the status text as it was.
        EXPECT_EQ(run.statusLines.size(), 2);
        EXPECT_EQ(service.statusText(), QStringLiteral("Consolidating transcript\u2026"));
    }
}

TEST_F(ClaudeClientTest, AMissingOrEmptyKeyFailsBeforeAnyRequest)
{
    serve({claudeEventStream({QStringLiteral("x")})});
    for (const QString& stored : {QString(), QStringLiteral("")}) {
        KeychainHelper::remove(QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount));
        if (!stored.isNull()) {
            ASSERT_TRUE(SecretStore::write(KeychainHelper::service(), QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount), ""));
        }
        ConsolidationService service(ConsolidationService::Start::idle);
        const Run run = consolidate(service, {QStringLiteral("t")});
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->description(),
                  QStringLiteral("No Claude API key found. Add your key in Settings \u2192 Consolidation."));
    }
    EXPECT_EQ(server.requestCount("/v1/messages"), 0);

    // A key of white space only counts as present and is sent as stored.
    storeAPIKey(QStringLiteral("  "));
    ConsolidationService service(ConsolidationService::Start::idle);
    EXPECT_TRUE(consolidate(service, {QStringLiteral("t")}).notes);
    EXPECT_EQ(server.requests().back().headers.value("x-api-key"), QByteArray(""));
}

namespace {
QStringList capturedLogLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLogLines.append(message);
}
} // namespace

TEST_F(ClaudeClientTest, TheKeyNeverReachesALogAStatusLineAnErrorTextOrTheErrorReporter)
{
    // A server that echoes the request headers back in its errors.
    const auto echo = [](int status) {
        return [status](const HttpRequest& request) {
            return HttpResponse::text(status, "rejected key " + request.headers.value("x-api-key") + "\nfor this request");
        };
    };
    server.route("POST", "/v1/messages", echo(401));
    server.route("GET", "/v1/models", echo(403));
    UserDefaults::standard()->setValue(errorReportingEnabledKey(), true);
    startErrorReporting();
    capturedLogLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);

    ConsolidationService service(ConsolidationService::Start::idle);
    QStringList texts;
    QObject::connect(&service, &ConsolidationService::claudeFetchErrorChanged, &service,
                     [&texts](const std::optional<QString>& error) { texts.append(error.value_or(QString())); });
    runOrThrow(service.refreshHasClaudeAPIKey());
    runOrThrow(service.fetchClaudeModels());
    const Run run = consolidate(service, {QStringLiteral("t")});
    ASSERT_TRUE(run.error);
    captureErrorWithTags(QStringLiteral("ConsolidationService"), run.error->description(), {});
    qInstallMessageHandler(previous);

    EXPECT_TRUE(service.hasClaudeAPIKey());
    ASSERT_TRUE(service.claudeFetchError());
    EXPECT_TRUE(service.claudeFetchError()->startsWith(QStringLiteral("Anthropic API returned 403: rejected key ")));
    texts += run.statusLines;
    texts += capturedLogLines;
    texts.append(run.error->description());
    texts.append(QString::fromUtf8(run.error->what()));
    QDirIterator files(errorReportingFolder(), QDir::Files, QDirIterator::Subdirectories);
    int reportFiles = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        texts.append(QString::fromUtf8(file.readAll()));
        ++reportFiles;
    }
    EXPECT_GT(reportFiles, 0);
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("KNOWNKEY"))) << text.toStdString();
    EXPECT_TRUE(run.error->description().contains(QStringLiteral("[redacted]")));
}
