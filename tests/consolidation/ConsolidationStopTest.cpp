// A stop of a consolidation, for both back ends: the streamed request is
// aborted at once and the call ends with CancellationError.

#include "consolidation/ConsolidationService.h"
#include "library/TranscriptSegment.h"
#include "platform/errors/ServiceError.h"

#include "ConsolidationTestSupport.h"
#include "TaskRunner.h"

#include <gtest/gtest.h>

#include <stop_token>

using namespace vellumark;
using namespace vellumark::test;

namespace {

struct Provider
{
    const char* name;
    const char* path;
    const char* contentType;
    // The start of an answer that the server sends before it falls silent.
    QByteArray (*answerStart)();
};

void PrintTo(const Provider& provider, std::ostream* stream)
{
    *stream << provider.name;
}

QByteArray claudeStart()
{
    const QByteArray whole = claudeEventStream({QStringLiteral("## Cells\n\n"), QStringLiteral("- ATP\n")});
    return whole.left(whole.indexOf("event: content_block_stop"));
}

QByteArray ollamaStart()
{
    const QByteArray whole = ollamaChatLines({QStringLiteral("## Cells\n"), QStringLiteral("- ATP")});
    return whole.left(whole.indexOf('\n') + 1);
}

const Provider providers[] = {
    {"claude", "/v1/messages", "text/event-stream", &claudeStart},
    {"ollama", "/api/chat", "application/x-ndjson", &ollamaStart},
};

class ConsolidationStopTest : public ConsolidationTest, public ::testing::WithParamInterface<Provider>
{
protected:
    void SetUp() override
    {
        ConsolidationTest::SetUp();
        const Provider& provider = GetParam();
        setSetting(QStringLiteral("consolidationProvider"), QString::fromLatin1(provider.name));
        setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));
        if (QByteArray(provider.name) == "claude") {
            if (!hasSecretService())
                GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
            storeAPIKey(QStringLiteral("sk-ant-api03-STOPTEST-0123456789"));
        }
        HttpResponse response;
        response.headers = {{"Content-Type", provider.contentType}};
        response.transfer = HttpResponse::Transfer::Chunked;
        response.pieces = {provider.answerStart()};
        response.holdUntilClientCloses = true;
        server.route("POST", provider.path, response);
    }

    static QList<TranscriptSegment> transcript()
    {
        TranscriptSegment segment;
        segment.text = QStringLiteral("Cells make ATP in their mitochondria.");
        return {segment};
    }
};

} // namespace

TEST_P(ConsolidationStopTest, AStopDuringTheStreamAbortsTheRequestAndEndsWithCancellation)
{
    ConsolidationService service(ConsolidationService::Start::idle);
    std::stop_source stop;
    // Stopped once the first text has arrived, while the server holds the rest.
    QObject::connect(&service, &ConsolidationService::progressChanged, &service, [&stop](double progress) {
        if (progress > 0.05)
            stop.request_stop();
    });
    QStringList statusLines;
    EXPECT_THROW(runOrThrow(service.consolidate(transcript(), QStringLiteral("Cells"),
                                                [&statusLines](const QString& line) { statusLines.append(line); },
                                                stop.get_token())),
                 CancellationError);
    EXPECT_TRUE(stop.stop_requested());
    // The server held its answer open: only the client's abort closed it.
    EXPECT_TRUE(server.waitForClientClosures(1));
    EXPECT_EQ(server.requestCount(GetParam().path), 1);
    EXPECT_FALSE(statusLines.join(u'\n').contains(QStringLiteral("done")));
}

TEST_P(ConsolidationStopTest, AStopBeforeTheCallSendsNothing)
{
    ConsolidationService service(ConsolidationService::Start::idle);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runOrThrow(service.consolidate(transcript(), QStringLiteral("Cells"), {}, stop.get_token())),
                 CancellationError);
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ConsolidationStopTest, ::testing::ValuesIn(providers),
                         [](const ::testing::TestParamInfo<Provider>& info) { return std::string(info.param.name); });
