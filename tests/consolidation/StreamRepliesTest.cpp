// Replies to the notes request of both back ends that are not a clean
// stream: another kind of 200 reply, a stream held open after its end, a
// stream that falls silent, a line without end.

#include "consolidation/ConsolidationService.h"

#include "ConsolidationTestSupport.h"

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

struct Provider
{
    const char* name;
    const char* path;
    const char* streamType;
    // The service's name in a stall message.
    const char* serviceName;
    QByteArray (*wholeStream)(const QStringList& pieces);
    // A reply that is not the stream: the service's answer without streaming.
    QByteArray plainReply;
    // The start of a stream line that carries text.
    QByteArray textLineStart;
};

void PrintTo(const Provider& provider, std::ostream* stream)
{
    *stream << provider.name;
}

QByteArray claudeStream(const QStringList& pieces)
{
    return claudeEventStream(pieces);
}

const Provider providers[] = {
    {"claude", "/v1/messages", "text/event-stream", "Claude API", &claudeStream,
     "{\"id\":\"msg_01\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"## Cells\"}],"
     "\"stop_reason\":\"end_turn\"}\n",
     "data: {\"delta\":{\"text\":\""},
    {"ollama", "/api/chat", "application/x-ndjson", "Ollama", &ollamaChatLines,
     "{\n  \"model\": \"llama3:latest\",\n  \"message\": {\"role\": \"assistant\", \"content\": \"## Cells\"},\n  \"done\": true\n}\n",
     "{\"message\":{\"content\":\""},
};

class StreamRepliesTest : public ConsolidationTest, public ::testing::WithParamInterface<Provider>
{
protected:
    void SetUp() override
    {
        ConsolidationTest::SetUp();
        setSetting(QStringLiteral("consolidationProvider"), QString::fromLatin1(GetParam().name));
        setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));
        if (QByteArray(GetParam().name) == "claude") {
            if (!hasSecretService())
                GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
            storeAPIKey(QStringLiteral("sk-ant-api03-REPLYTEST-0123456789"));
        }
    }
};

} // namespace

TEST_P(StreamRepliesTest, EachKindOfReplyEndsAsItShould)
{
    const Provider& provider = GetParam();
    const QByteArray whole = provider.wholeStream({QStringLiteral("## Cells\n"), QStringLiteral("- ATP")});
    // The stream up to the line of its second text, then nothing more.
    const QByteArray start = whole.left(whole.lastIndexOf('\n', whole.indexOf("- ATP")) + 1);
    // 17 MiB of one line, in pieces of 1 MiB.
    QList<QByteArray> overLongLine{provider.textLineStart};
    for (int piece = 0; piece < 17; ++piece)
        overLongLine.append(QByteArray(1024 * 1024, 'x'));
    const QString longText(2 * 1024 * 1024, u'y');
    struct Case
    {
        const char* name;
        QByteArray contentType;
        QList<QByteArray> pieces;
        bool holdOpen = false;
        int inactivityMilliseconds = 30000;
        QString notes = {}; // empty: the error below
        ConsolidationError::Kind error = ConsolidationError::Kind::unexpectedResponse;
        QString errorDescription = {};
    } cases[] = {
        {"an HTML page", "text/html", {"<!DOCTYPE html>\n<html><head><title>Router</title></head>\n<body>Log in</body></html>\n"}},
        {"the answer without streaming", "application/json", {provider.plainReply}},
        {"one JSON line of another server", "application/json", {"{\"detail\":\"Not Found\",\"message\":\"no route\"}\n"}},
        {"a line of 17 MiB without a line feed", provider.streamType, overLongLine},
        {"a whole stream held open after its end", provider.streamType, {whole}, true, 5000, QStringLiteral("## Cells\n- ATP")},
        {"a text line of 2 MiB", provider.streamType, {provider.wholeStream({longText})}, false, 30000, longText},
        {"a stream that falls silent", provider.streamType, {start}, true, 1000, QString(), ConsolidationError::Kind::transportFailed,
         QStringLiteral("%1 stopped answering: no data for 1 s.").arg(QLatin1String(provider.serviceName))},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        HttpResponse response;
        response.headers = {{"Content-Type", entry.contentType}};
        response.transfer = HttpResponse::Transfer::Chunked;
        response.pieces = entry.pieces;
        response.holdUntilClientCloses = entry.holdOpen;
        server.route("POST", provider.path, response);
        ConsolidationService service(ConsolidationService::Start::idle);
        service.setInactivityLimits({entry.inactivityMilliseconds, entry.inactivityMilliseconds});
        const Run run = consolidate(service, {QStringLiteral("Cells make ATP.")});
        if (!entry.notes.isEmpty()) {
            ASSERT_TRUE(run.notes) << run.error->description().toStdString();
            EXPECT_EQ(*run.notes, entry.notes);
        } else {
            ASSERT_TRUE(run.error) << run.notes->toStdString();
            EXPECT_EQ(run.error->kind(), entry.error) << run.error->description().toStdString();
            if (!entry.errorDescription.isEmpty()) {
                EXPECT_EQ(run.error->description(), entry.errorDescription);
            }
        }
        // A held connection is closed by the client, at its end or its limit.
        if (entry.holdOpen) {
            EXPECT_TRUE(server.waitForClientClosures(1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, StreamRepliesTest, ::testing::ValuesIn(providers),
                         [](const ::testing::TestParamInfo<Provider>& info) { return std::string(info.param.name); });
