/*
 * Tests the Ollama side of consolidation against the fixture's server. The tests cover the chat
 * request that is sent, how streamed NDJSON lines become notes or errors, the order in which
 * settings are checked, and the context size requested. The fixture selects Ollama with a default
 * model. serve installs a chunked reply on the chat route and can cut the connection. Each case
 * builds an idle service, runs one consolidation through the helper, and then reads the Run and
 * the requests the server logged. A consolidation that reaches the server posts to the show route
 * before the chat route.
 */
#include "consolidation/ConsolidationService.h"

#include "ConsolidationTestSupport.h"
#include "TestPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

class OllamaClientTest : public ConsolidationTest
{
protected:
    // The base SetUp clears the consolidation settings, so it must run before the provider and
    // model are set here or they would be removed.
    void SetUp() override
    {
        ConsolidationTest::SetUp();
        setSetting(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
        setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));
    }

    // The pieces are sent as separate chunks of one NDJSON reply, with status 200 unless a case
    // gives another.
    void serve(const QList<QByteArray>& pieces, int status = 200, bool dropConnection = false)
    {
        HttpResponse response;
        response.status = status;
        response.headers = {{"Content-Type", "application/x-ndjson"}};
        response.transfer = HttpResponse::Transfer::Chunked;
        response.pieces = pieces;
        // The drop field is left at its default unless a case asks for a dropped connection.
        if (dropConnection)
            response.dropAfterBodyBytes = 0;
        server.route("POST", "/api/chat", response);
    }
};

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    // Listening without a port lets the system choose a free one. Once the probe is closed,
    // nothing accepts connections on that number.
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST_F(OllamaClientTest, StreamsTheNotesFromChatLinesWithTheRequestOfTheInterface)
{
    // The fourth piece is an empty content on the done line. The notes are the first three pieces
    // joined, "## Cells\n" + "- ATP\n" + "- Proteins", which is the 3 lines the last status
    // reports.
    serve({ollamaChatLines({QStringLiteral("## Cells\n"), QStringLiteral("- ATP\n"), QStringLiteral("- Proteins"),
                            QString()})});
    // Spaces and a trailing slash surround the URL, yet the logged paths are /api/show and
    // /api/chat, so both are stripped.
    setSetting(QStringLiteral("consolidationOllamaEndpoint"), QStringLiteral("  ") + server.url().toString() + QStringLiteral("/  "));
    ConsolidationService service(ConsolidationService::Start::idle);
    const Run run = consolidate(service, {QStringLiteral("Cells."), QStringLiteral("ATP.")});

    ASSERT_TRUE(run.notes) << run.error->description().toStdString();
    EXPECT_EQ(*run.notes, QStringLiteral("## Cells\n- ATP\n- Proteins"));
    EXPECT_EQ(run.statusLines, (QStringList{QStringLiteral("Consolidation: starting with Ollama (Local)\u2026"),
                                            QStringLiteral("Consolidation: streaming from Ollama (llama3:latest)\u2026"),
                                            QStringLiteral("Consolidation: done \u2014 3 lines generated.")}));
    // Progress starts at 0.05 rather than 0 and ends at exactly 1.0.
    EXPECT_EQ(run.progress.first(), 0.05);
    EXPECT_EQ(run.progress.last(), 1.0);

    // The model's context length is asked for first (here unanswered: no such route).
    const std::vector<HttpRequest> requests = server.requests();
    // The show route has no handler here, yet the chat still follows, so an unanswered length
    // lookup does not stop consolidation.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.front().path, QByteArray("/api/show"));
    EXPECT_EQ(QJsonDocument::fromJson(requests.front().body).object(), (QJsonObject{{QStringLiteral("model"), QStringLiteral("llama3:latest")}}));
    const HttpRequest& chat = requests.back();
    EXPECT_EQ(chat.path, QByteArray("/api/chat"));
    EXPECT_EQ(chat.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(chat.headers.contains("x-api-key"));
    const QJsonObject body = QJsonDocument::fromJson(chat.body).object();
    // QJsonObject::keys() is sorted, so this asserts exactly these four keys and no others.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("messages"), QStringLiteral("model"), QStringLiteral("options"), QStringLiteral("stream")}));
    // A short transcript gets a context size of 4096.
    EXPECT_EQ(body.value(QStringLiteral("options")).toObject(), (QJsonObject{{QStringLiteral("num_ctx"), 4096}}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("llama3:latest"));
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(true));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    // Segment texts are joined with one space under a header that quotes the title, so "Cells."
    // and "ATP." become "Cells. ATP.".
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("content")).toString(),
              QStringLiteral("Here is the transcript from a lecture titled \"Cells\":\n\nCells. ATP."));
}

TEST_F(OllamaClientTest, StreamVariantsGiveTheTextOrTheError)
{
    // The first line of this body carries "partial". The second, done line is well over 60 bytes
    // long, which the mid-stream cut below relies on.
    const QByteArray twoLines = ollamaChatLines({QStringLiteral("partial"), QStringLiteral("x")});
    // Traces: in "error line after text" the first line gives "partial" and an error line follows,
    // giving apiError with no notes. In "closed without the done line" the body ends after that
    // first line, giving transportFailed. In "an empty last content ends the reading" the line
    // after the done line is ignored.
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
        {"done without message does not end the reading",
         {"{\"done\":true}\n\n", "{\"message\":{\"role\":\"assistant\",\"content\":\"still read\"},\"done\":false}\n"}, 200,
         false, QStringLiteral("still read")},
        {"an empty last content ends the reading",
         {ollamaChatLines({QStringLiteral("text"), QString()}) + "{\"message\":{\"content\":\"after the end\"}}\n"}, 200,
         false, QStringLiteral("text")},
        {"lines that are not objects are skipped",
         {"[1,2]\nnot json\n{\"message\":\"flat\"}\n" + ollamaChatLines({QStringLiteral("ok")})}, 200, false,
         QStringLiteral("ok")},
        {"only empty contents", {ollamaChatLines({QString(), QString()})}, 200, false, QString(),
         ConsolidationError::Kind::unexpectedResponse},
        {"error line after text",
         {ollamaChatLines({QStringLiteral("partial"), QStringLiteral("more")}).split('\n').first() + "\n",
          "{\"error\":\"model runner has unexpectedly stopped\"}\n"},
         200, false, QString(), ConsolidationError::Kind::apiError,
         QStringLiteral("Ollama stream error: model runner has unexpectedly stopped")},
        {"404 body", {"{\"error\":\"model \\\"llama3:latest\\\" not found, try pulling it first\"}"}, 404, false, QString(),
         ConsolidationError::Kind::apiError,
         QStringLiteral("Ollama returned 404: {\"error\":\"model \\\"llama3:latest\\\" not found, try pulling it first\"}")},
        {"closed without the done line", {ollamaChatLines({QStringLiteral("partial"), QStringLiteral("x")}).split('\n').first() + "\n"},
         200, false, QString(), ConsolidationError::Kind::transportFailed,
         QStringLiteral("The connection was closed before the end of the response.")},
        // Cut inside the second line, after the first had shown the reply to be
        // the stream. (Qt may end a chunked body cut between two chunks as if
        // it were whole; a cut in the first line would then read as a reply
        // that is not the stream.)
        {"connection dropped mid-stream", {twoLines.left(twoLines.indexOf('\n') + 60)}, 200,
         true, QString(), ConsolidationError::Kind::transportFailed},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        serve(entry.pieces, entry.status, entry.dropConnection);
        ConsolidationService service(ConsolidationService::Start::idle);
        const Run run = consolidate(service, {QStringLiteral("A short transcript.")});
        // A non-empty expected text means success is expected. Otherwise the run must carry an
        // error and no notes, even when text arrived before the failure.
        if (!entry.notes.isEmpty()) {
            ASSERT_TRUE(run.notes) << run.error->description().toStdString();
            EXPECT_EQ(*run.notes, entry.notes);
            continue;
        }
        ASSERT_FALSE(run.notes) << run.notes->toStdString();
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind(), entry.error) << run.error->description().toStdString();
        // With no expected description, only the error kind is checked.
        if (!entry.errorDescription.isEmpty()) {
            EXPECT_EQ(run.error->description(), entry.errorDescription);
        }
    }
}

TEST_F(OllamaClientTest, SettingsAreCheckedModelFirstAndARefusedConnectionCarriesCode61)
{
    // The first case is wrong in both the model and the endpoint but reports the missing model, so
    // the model is checked first. An endpoint without a scheme is invalid. A refused connection is
    // a transport failure carrying platform code 61.
    struct Case
    {
        const char* name;
        QString endpoint;
        QString model;
        ConsolidationError::Kind error;
    } cases[] = {
        {"no model and an invalid endpoint", QStringLiteral("   "), QString(), ConsolidationError::Kind::missingOllamaModel},
        {"spaces only", QStringLiteral("   "), QStringLiteral("llama3"), ConsolidationError::Kind::invalidOllamaEndpoint},
        {"no scheme", QStringLiteral("localhost:11434"), QStringLiteral("llama3"), ConsolidationError::Kind::invalidOllamaEndpoint},
        {"closed port", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), QStringLiteral("llama3"),
         ConsolidationError::Kind::transportFailed},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        setSetting(QStringLiteral("consolidationOllamaEndpoint"), entry.endpoint);
        setSetting(QStringLiteral("consolidationOllamaModel"), entry.model);
        ConsolidationService service(ConsolidationService::Start::idle);
        const Run run = consolidate(service, {QStringLiteral("t")});
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind(), entry.error) << run.error->description().toStdString();
        // For the transport case, the platform code and a non-empty description are also required.
        if (entry.error == ConsolidationError::Kind::transportFailed) {
            EXPECT_EQ(run.error->platformCode(), 61);
            EXPECT_FALSE(run.error->description().isEmpty());
        }
    }
    // A model name is sent exactly as stored.
    serve({ollamaChatLines({QStringLiteral("x")})});
    setSetting(QStringLiteral("consolidationOllamaEndpoint"), server.url().toString());
    // Unlike the endpoint, the model name keeps its surrounding spaces in the request body.
    setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral(" llama3 "));
    ConsolidationService service(ConsolidationService::Start::idle);
    ASSERT_TRUE(consolidate(service, {QStringLiteral("t")}).notes);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().back().body).object().value(QStringLiteral("model")).toString(),
              QStringLiteral(" llama3 "));
}

// The context size follows the length of the request, capped at the model's
// own context length when the service reports one; a cap is said.
TEST_F(OllamaClientTest, TheContextSizeFollowsTheTranscriptUpToTheModelsLength)
{
    // The reply reports the given number as llama.context_length inside model_info.
    const auto show = [](int contextLength) {
        return HttpResponse::json(QStringLiteral("{\"model_info\":{\"general.architecture\":\"llama\",\"general.parameter_count\":8030261248,"
                                                 "\"llama.context_length\":%1,\"llama.embedding_length\":4096},\"details\":{\"family\":\"llama\"}}")
                                      .arg(contextLength)
                                      .toUtf8());
    };
    // The chunked reply is held open until the client closes, so the show request never gets an
    // answer.
    HttpResponse silent;
    silent.transfer = HttpResponse::Transfer::Chunked;
    silent.holdUntilClientCloses = true;
    QStringList words;
    for (int index = 0; index < 12000; ++index)
        words.append(QStringLiteral("word"));
    const QString shortTranscript = QStringLiteral("A short transcript.");
    // The transcript is 12,000 four-letter words plus 11,999 spaces, giving 48,000 + 11,999 =
    // 59,999 bytes.
    const QString longTranscript = words.join(u' '); // 59,999 bytes: 28,672 tokens asked for
    // With a reported length of 131072, both transcripts keep their own size. With 8192, the long
    // one is cut to 8192 and one status line is added. A 404, a reply without the length, or no
    // answer leaves the uncapped 28,672.
    struct Case
    {
        const char* name;
        QString transcript;
        HttpResponse show;
        int contextSize;
        bool capped;
    } cases[] = {
        {"a short transcript", shortTranscript, show(131072), 4096, false},
        {"a long transcript", longTranscript, show(131072), 28672, false},
        {"a long transcript capped by the model", longTranscript, show(8192), 8192, true},
        {"the service does not know the model", longTranscript, HttpResponse::json("{\"error\":\"model 'x' not found\"}", 404), 28672, false},
        {"a reply without the context length", longTranscript, HttpResponse::json("{\"model_info\":{\"general.architecture\":\"llama\"}}"), 28672, false},
        {"no answer within three seconds", longTranscript, silent, 28672, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        server.route("POST", "/api/show", entry.show);
        serve({ollamaChatLines({QStringLiteral("## Notes")})});
        // Requests pile up across cases, so this case's two requests are located by counting from
        // before.
        const int before = int(server.requests().size());
        ConsolidationService service(ConsolidationService::Start::idle);
        const Run run = consolidate(service, {entry.transcript});
        ASSERT_TRUE(run.notes) << run.error->description().toStdString();
        const std::vector<HttpRequest> requests = server.requests();
        ASSERT_EQ(int(requests.size()), before + 2);
        EXPECT_EQ(requests.at(before).path, QByteArray("/api/show"));
        EXPECT_EQ(requests.back().path, QByteArray("/api/chat"));
        EXPECT_EQ(QJsonDocument::fromJson(requests.back().body).object().value(QStringLiteral("options")).toObject(),
                  (QJsonObject{{QStringLiteral("num_ctx"), entry.contextSize}}));
        const QString cappedLine = QStringLiteral("Consolidation: the transcript is longer than the context of llama3:latest (8192 tokens); "
                                                  "the notes cover only the first part of the transcript.");
        EXPECT_EQ(run.statusLines.contains(cappedLine), entry.capped) << run.statusLines.join(u'\n').toStdString();
        // Three normal status lines appear, plus the cap line when the size was capped.
        EXPECT_EQ(run.statusLines.size(), entry.capped ? 4 : 3);
    }
}
