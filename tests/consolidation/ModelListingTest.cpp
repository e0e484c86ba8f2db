/*
 * Tests how the consolidation service lists models from Ollama and from the hosted interface, and
 * what it keeps or reports when a listing fails. Each test routes a canned reply on the fixture's
 * server, builds an idle service and runs the fetch to completion. It then checks the model list,
 * the error field, the stored model setting and the fetching flag. One Ollama test uses a listener
 * that accepts connections but never answers, to check the listing time limit. The hosted tests
 * need a session bus for the API key and skip without one.
 */
#include "consolidation/ConsolidationService.h"

#include "ConsolidationTestSupport.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "platform/settings/UserDefaults.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

class ModelListingTest : public ConsolidationTest
{
};

// Each entry carries the given name as both name and model, with a fixed size and family. For
// example, {"a","b"} yields two objects with a comma only before the second.
QByteArray tags(const QStringList& names)
{
    QByteArray body = "{\"models\":[";
    for (qsizetype index = 0; index < names.size(); ++index) {
        body += (index ? "," : "") + QByteArray("{\"name\":\"") + names.at(index).toUtf8()
            + "\",\"model\":\"" + names.at(index).toUtf8() + "\",\"size\":4661224676,\"details\":{\"family\":\"llama\"}}";
    }
    return body + "]}";
}

} // namespace

TEST_F(ModelListingTest, OllamaListingFillsTheModelsAndStoresTheFirstNameOnce)
{
    server.route("GET", "/api/tags", HttpResponse::json(tags({QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b")})));
    ConsolidationService service(ConsolidationService::Start::idle);
    QSignalSpy fetching(&service, &ConsolidationService::isFetchingOllamaModelsChanged);
    runOrThrow(service.fetchOllamaModels());
    EXPECT_EQ(service.availableOllamaModels(), (QStringList{QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b")}));
    EXPECT_EQ(service.ollamaFetchError(), std::nullopt);
    // No model was stored before, so the first listed name is saved.
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaModel")), QStringLiteral("llama3:latest"));
    // The flag changes twice: it is raised when the fetch starts and lowered when it ends.
    ASSERT_EQ(fetching.size(), 2);
    EXPECT_FALSE(service.isFetchingOllamaModels());

    // The second listing replaces the list, but the stored model stays llama3:latest because a
    // model is already stored.
    server.route("GET", "/api/tags", HttpResponse::json(tags({QStringLiteral("phi3:mini")})));
    runOrThrow(service.fetchOllamaModels());
    EXPECT_EQ(service.availableOllamaModels(), QStringList{QStringLiteral("phi3:mini")});
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaModel")), QStringLiteral("llama3:latest"));
}

TEST_F(ModelListingTest, OllamaListingFailuresKeepThePreviousModels)
{
    // The endpoint is padded with spaces. Every case below still gets an error drawn from the
    // server's reply, so the spaces must be trimmed before the request is made.
    const QString endpoint = QStringLiteral(" ") + server.url().toString() + QStringLiteral(" ");
    struct Case
    {
        const char* name;
        HttpResponse response;
        QString error;
    } cases[] = {
        {"no models", HttpResponse::json("{\"models\":[]}"), QStringLiteral("Ollama is running but has no models installed.")},
        {"models without names", HttpResponse::json("{\"models\":[{\"model\":\"x\"}]}"),
         QStringLiteral("Ollama is running but has no models installed.")},
        {"error status with JSON", HttpResponse::json("{\"error\":\"busy\"}", 500), QStringLiteral("Unexpected response from Ollama.")},
        {"error status without JSON", HttpResponse::text(502, "Bad Gateway"), QStringLiteral("Unexpected response from Ollama.")},
        {"elements not objects", HttpResponse::json("{\"models\":[\"llama3\"]}"), QStringLiteral("Unexpected response from Ollama.")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        setSetting(QStringLiteral("consolidationOllamaEndpoint"), endpoint);
        ConsolidationService service(ConsolidationService::Start::idle);
        // Seeding the list shows whether each failure clears the models or keeps them.
        service.setAvailableOllamaModels({QStringLiteral("earlier")});
        server.route("GET", "/api/tags", entry.response);
        runOrThrow(service.fetchOllamaModels());
        EXPECT_EQ(service.ollamaFetchError(), entry.error);
        // An empty list and a list of nameless entries both clear the models to empty. Every other
        // failure keeps "earlier".
        const bool listed = QByteArray(entry.name).startsWith("no models") || QByteArray(entry.name).startsWith("models without");
        EXPECT_EQ(service.availableOllamaModels(), listed ? QStringList() : QStringList{QStringLiteral("earlier")});
        EXPECT_FALSE(service.isFetchingOllamaModels());
    }

    // Spaces only: invalid, and the fetch flag is not touched.
    setSetting(QStringLiteral("consolidationOllamaEndpoint"), QStringLiteral("   "));
    ConsolidationService service(ConsolidationService::Start::idle);
    QSignalSpy fetching(&service, &ConsolidationService::isFetchingOllamaModelsChanged);
    runOrThrow(service.fetchOllamaModels());
    EXPECT_EQ(service.ollamaFetchError(), QStringLiteral("Invalid Ollama endpoint URL."));
    // There is no change signal because a blank endpoint is rejected before the fetching flag is
    // raised.
    EXPECT_EQ(fetching.size(), 0);
}

TEST_F(ModelListingTest, AnOllamaServiceThatNeverAnswersIsReportedAfterTheListingLimit)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The accepted sockets stay open until silent is destroyed, so the client sees silence rather
    // than a closed connection.
    QList<QTcpSocket*> held; // accepted and never answered
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] { held.append(silent.nextPendingConnection()); });
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    setSetting(QStringLiteral("consolidationOllamaEndpoint"), endpoint);

    ConsolidationService service(ConsolidationService::Start::idle);
    QElapsedTimer elapsed;
    elapsed.start();
    runOrThrow(service.fetchOllamaModels());
    // A timeout is reported with the same wording as an unreachable service.
    EXPECT_EQ(service.ollamaFetchError(), QStringLiteral("Could not reach Ollama at ") + endpoint + QStringLiteral(". Is it running?"));
    // Only a lower bound is asserted, so a fetch that gives up later than the limit would still
    // pass.
    EXPECT_GE(elapsed.elapsed(), 2500); // the limit is 3 s of silence, not less
    EXPECT_FALSE(service.isFetchingOllamaModels());
}

TEST_F(ModelListingTest, ClaudeListingKeepsTheStoredModelValid)
{
    if (!hasSecretService())
        GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
    // The first two entries have display names and the third does not. The cases expect 2 models
    // from this body, so nameless entries are dropped.
    const QByteArray withDefault = "{\"data\":[{\"type\":\"model\",\"id\":\"claude-haiku-4-5\",\"display_name\":\"Claude Haiku 4.5\"},"
                                   "{\"type\":\"model\",\"id\":\"claude-sonnet-4-5\",\"display_name\":\"Claude Sonnet 4.5\"},"
                                   "{\"type\":\"model\",\"id\":\"no-name\"}],\"has_more\":false}";
    // No id here is claude-sonnet-4-5. Two ids contain "sonnet" in different letter case, and the
    // upper-case one comes first.
    const QByteArray withoutDefault = "{\"data\":[{\"id\":\"claude-opus-4\",\"display_name\":\"Opus\"},"
                                      "{\"id\":\"claude-X-SONNET-9\",\"display_name\":\"Sonnet 9\"},"
                                      "{\"id\":\"claude-sonnet-8\",\"display_name\":\"Sonnet 8\"}]}";
    const QByteArray noSonnet = "{\"data\":[{\"id\":\"claude-opus-4\",\"display_name\":\"Opus\"}]}";
    // Trace of "first sonnet in any case": nothing is stored, so claude-opus-4 is passed over and
    // claude-X-SONNET-9 matches case-insensitively ahead of claude-sonnet-8. In "else the first",
    // "gone" is not listed and no id contains sonnet, so claude-opus-4 is stored.
    struct Case
    {
        const char* name;
        QString stored; // empty: missing
        QByteArray body;
        QString expectedStored;
        int models;
    } cases[] = {
        {"listed default kept", QString(), withDefault, QString(), 2},
        {"listed choice kept", QStringLiteral("claude-haiku-4-5"), withDefault, QStringLiteral("claude-haiku-4-5"), 2},
        {"first sonnet in any case", QString(), withoutDefault, QStringLiteral("claude-X-SONNET-9"), 3},
        {"else the first", QStringLiteral("gone"), noSonnet, QStringLiteral("claude-opus-4"), 1},
    };
    // One key serves every case, and TearDown removes it.
    storeAPIKey(QStringLiteral("sk-test"));
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // An empty stored value means the setting is removed, not saved as an empty string.
        if (entry.stored.isEmpty())
            UserDefaults::standard()->remove(QStringLiteral("consolidationClaudeModel"));
        else
            setSetting(QStringLiteral("consolidationClaudeModel"), entry.stored);
        server.route("GET", "/v1/models", HttpResponse::json(entry.body));
        ConsolidationService service(ConsolidationService::Start::idle);
        runOrThrow(service.fetchClaudeModels());
        EXPECT_EQ(service.claudeFetchError(), std::nullopt);
        EXPECT_EQ(service.availableClaudeModels().size(), entry.models);
        // In "listed default kept" nothing is stored and the listing includes claude-sonnet-4-5,
        // so the setting is left unset.
        EXPECT_EQ(setting(QStringLiteral("consolidationClaudeModel")), entry.expectedStored);
        EXPECT_FALSE(service.isFetchingClaudeModels());
    }
    // Only the last case's request is inspected. The key travels in the x-api-key header, a
    // version header is sent, and there is no query string.
    const HttpRequest request = server.requests().back();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.headers.value("x-api-key"), QByteArray("sk-test"));
    EXPECT_EQ(request.headers.value("anthropic-version"), QByteArray("2023-06-01"));
    EXPECT_TRUE(request.query.isEmpty());
}

TEST_F(ModelListingTest, ClaudeListingFailuresAreReportedInTheField)
{
    if (!hasSecretService())
        GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
    // Without a key nothing happens at all.
    {
        // With no stored key, the fetch neither raises the flag nor sends a request.
        ConsolidationService service(ConsolidationService::Start::idle);
        QSignalSpy fetching(&service, &ConsolidationService::isFetchingClaudeModelsChanged);
        runOrThrow(service.fetchClaudeModels());
        EXPECT_EQ(fetching.size(), 0);
        EXPECT_EQ(server.requestCount("/v1/models"), 0);
    }
    storeAPIKey(QStringLiteral("sk-test"));
    // The text "returned <status>: " is followed by the body, and a body that is not UTF-8 leaves
    // nothing after the colon. A reply without a data array is a format error, while an empty data
    // array has its own message.
    struct Case
    {
        const char* name;
        HttpResponse response;
        QString error;
    } cases[] = {
        {"error status", HttpResponse::text(500, "{\"error\":\"overloaded\"}"),
         QStringLiteral("Anthropic API returned 500: {\"error\":\"overloaded\"}")},
        {"not UTF-8", HttpResponse::text(500, "\xff\xfe"), QStringLiteral("Anthropic API returned 500: ")},
        {"no data", HttpResponse::json("{\"models\":[]}"), QStringLiteral("Unexpected response format from Anthropic.")},
        {"empty", HttpResponse::json("{\"data\":[]}"), QStringLiteral("No models returned by the API.")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        server.route("GET", "/v1/models", entry.response);
        ConsolidationService service(ConsolidationService::Start::idle);
        // The seeded list is not checked afterwards. These cases assert only the error field and
        // the flag.
        service.setAvailableClaudeModels({{QStringLiteral("kept"), QStringLiteral("Kept")}});
        runOrThrow(service.fetchClaudeModels());
        EXPECT_EQ(service.claudeFetchError(), entry.error);
        EXPECT_FALSE(service.isFetchingClaudeModels());
    }
}
