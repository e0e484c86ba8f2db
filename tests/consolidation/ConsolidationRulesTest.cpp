#include "consolidation/ConsolidationRequests.h"
#include "consolidation/ConsolidationService.h"
#include "consolidation/GraphemeCounter.h"
#include "consolidation/ModelTagDisplayName.h"
#include "consolidation/StreamLineReader.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"

#include "ConsolidationTestSupport.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;

TEST(ModelTagDisplayNameTest, TagsBecomeProviderAndModelNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"claude/claude-sonnet-4-5", "Claude \u00B7 Claude Sonnet 4.5 (Recommended)"},
        {"claude/claude-3-opus-20240229", "Claude \u00B7 Claude 3 Opus"},
        {"claude/claude-3-7-sonnet-20241022", "Claude \u00B7 3 7 Sonnet"},
        {"claude/claude-opus", "Claude \u00B7 Opus"},
        {"claude/claude--x--y", "Claude \u00B7 X Y"},
        {"ollama/llama3:latest", "Ollama \u00B7 llama3:latest"},
        {"other/x", "other \u00B7 x"},
        {"a/b/c", "a \u00B7 b/c"},
        {"claude-sonnet-4-5", "claude-sonnet-4-5"},
        {"/x", "/x"},
        {"claude/", "claude/"},
        {"", ""},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(modelTagDisplayName(QString::fromUtf8(tag)), QString::fromUtf8(expected)) << tag;
}

TEST(ConsolidationProgressTest, OutputMovesProgressTowardsTheCap)
{
    // A transcript of 100 characters expects 200 out; 100 out is half way.
    EXPECT_DOUBLE_EQ(ConsolidationService::progressFor(100, 100), 0.5);
    EXPECT_DOUBLE_EQ(ConsolidationService::progressFor(100, 0), 0.05);
    // 10,000 characters expect 3,000: the cap is reached there and kept.
    EXPECT_NEAR(ConsolidationService::progressFor(10000, 2990), 0.947, 1e-9);
    EXPECT_DOUBLE_EQ(ConsolidationService::progressFor(10000, 3000), 0.95);
    EXPECT_DOUBLE_EQ(ConsolidationService::progressFor(10000, 9000), 0.95);
}

TEST(ConsolidationProgressTest, CharactersAreCountedAsGraphemesAlsoWhenSplitAcrossPieces)
{
    // Combining accents, a flag (two regional indicators), an emoji with a
    // skin tone and a family joined by zero-width joiners.
    const QString text = QStringLiteral("e\u0301te\u0301 \U0001F1E9\U0001F1EA \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467!");
    const qsizetype expected = 10;
    EXPECT_EQ(GraphemeCounter::count(text), expected);
    for (qsizetype pieceLength : {1, 2, 3, 5}) {
        GraphemeCounter counter;
        qsizetype total = 0;
        for (qsizetype start = 0; start < text.size(); start += pieceLength)
            total = counter.append(text.mid(start, pieceLength));
        EXPECT_EQ(total, expected) << "pieces of " << pieceLength;
    }
}

TEST(ConsolidationServiceRulesTest, LinesAreTheNonEmptyPiecesBetweenLineFeeds)
{
    EXPECT_EQ(ConsolidationService::lineCount(QStringLiteral("a\n\nb\n")), 2);
    EXPECT_EQ(ConsolidationService::lineCount(QString()), 0);
    EXPECT_EQ(ConsolidationService::lineCount(QStringLiteral("## T\n- x\n- y")), 3);
}

TEST(ConsolidationServiceRulesTest, TheDefaultPromptIsTheBuiltInText)
{
    const QByteArray expected =
        "You are an expert academic note-taker. You will receive a raw spoken lecture transcript and transform it into "
        "a polished, high-density study document.\n"
        "\n"
        "Your output should:\n"
        "- Be organised with clear Markdown headings (## for major topics, ### for subtopics)\n"
        "- Extract and preserve all key facts, statistics, names, dates, and technical terms exactly as stated\n"
        "- Replace conversational phrasing with clear, direct statements\n"
        "- Group related ideas together even if they appeared at different points in the lecture\n"
        "- Use bullet points for lists of items, numbered lists for steps or sequences\n"
        "- Include a brief \"## Key Takeaways\" section at the end\n"
        "- Omit filler words, repeated content, tangential anecdotes, and meta-commentary about the presentation itself\n"
        "\n"
        "Do not summarise so aggressively that important details are lost. The goal is density and clarity, not brevity.\n"
        "\n"
        "Output ONLY the Markdown document, with no preamble or postscript.";
    ASSERT_EQ(expected.size(), 936);
    EXPECT_EQ(SettingsAccessors::defaultConsolidationPrompt().toUtf8(), expected);
    // A missing or empty setting reads as the default.
    UserDefaults::standard()->setValue(QStringLiteral("consolidationPrompt"), QString());
    EXPECT_EQ(SettingsAccessors::consolidationPrompt().toUtf8(), expected);
}

TEST(ConsolidationServiceRulesTest, AnEmptyTranscriptChangesNothing)
{
    ConsolidationService service(ConsolidationService::Start::idle);
    service.setProgress(0.4);
    service.setStatusText(QStringLiteral("before"));
    QSignalSpy progress(&service, &ConsolidationService::progressChanged);
    for (const QStringList& segments : {QStringList{}, QStringList{QString()}}) {
        QStringList statusLines;
        QList<TranscriptSegment> list;
        for (const QString& text : segments)
            list.append(TranscriptSegment{QUuid::createUuid(), text, 0, 0, {}});
        auto outcome = test::runTask<ConsolidationError>(
            service.consolidate(list, QStringLiteral("t"), [&](const QString& line) { statusLines.append(line); }));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), ConsolidationError::Kind::emptyTranscript);
        EXPECT_EQ(outcome.error->description(), QStringLiteral("The transcript is empty \u2014 nothing to consolidate."));
        EXPECT_TRUE(statusLines.isEmpty());
    }
    EXPECT_EQ(progress.size(), 0);
    EXPECT_EQ(service.statusText(), QStringLiteral("before"));
}

TEST(ConsolidationServiceRulesTest, FieldsNotifyOnlyOnChange)
{
    ConsolidationService service(ConsolidationService::Start::idle);
    QSignalSpy models(&service, &ConsolidationService::availableClaudeModelsChanged);
    QSignalSpy error(&service, &ConsolidationService::ollamaFetchErrorChanged);
    service.setAvailableClaudeModels({{QStringLiteral("a"), QStringLiteral("A")}});
    service.setAvailableClaudeModels({{QStringLiteral("a"), QStringLiteral("A")}});
    service.setAvailableClaudeModels({{QStringLiteral("a"), QStringLiteral("A2")}});
    service.setOllamaFetchError(QString());
    service.setOllamaFetchError(QString());
    service.setOllamaFetchError(std::nullopt);
    EXPECT_EQ(models.size(), 2);
    EXPECT_EQ(error.size(), 2); // absent -> empty text -> absent
}

TEST(StreamLineReaderTest, LinesSurviveBeingCutAnywhere)
{
    const QByteArray body = QStringLiteral("data: caf\u00e9 \U0001F600\r\n\r\nevent: x\nlast without end").toUtf8();
    const QStringList expected{QStringLiteral("data: caf\u00e9 \U0001F600"), QString(), QStringLiteral("event: x"),
                               QStringLiteral("last without end")};
    for (qsizetype pieceLength = 1; pieceLength <= body.size(); ++pieceLength) {
        StreamLineReader reader;
        QStringList lines;
        for (qsizetype start = 0; start < body.size(); start += pieceLength)
            lines += reader.append(body.mid(start, pieceLength));
        lines += reader.finish();
        ASSERT_EQ(lines, expected) << "pieces of " << pieceLength;
    }
}

// A line up to the limit is read whole, cut into any pieces; one byte more
// ends the reading, also before its line feed has come.
TEST(StreamLineReaderTest, ALineOverTheLimitEndsTheReading)
{
    const qsizetype limit = StreamLineReader::maximumLineBytes;
    for (const qsizetype pieceLength : {qsizetype(4096), qsizetype(1024 * 1024 + 7)}) {
        for (const qsizetype lineLength : {limit, limit + 1}) {
            SCOPED_TRACE(std::to_string(lineLength) + " in pieces of " + std::to_string(pieceLength));
            const QByteArray body = "first\n" + QByteArray(lineLength, 'x') + "\nlast\n";
            StreamLineReader reader;
            QStringList lines;
            for (qsizetype start = 0; start < body.size(); start += pieceLength)
                lines += reader.append(body.mid(start, pieceLength));
            lines += reader.finish();
            const bool fits = lineLength == limit;
            EXPECT_EQ(reader.overflowed(), !fits);
            ASSERT_EQ(lines.size(), fits ? 3 : 1);
            EXPECT_EQ(lines.first(), QStringLiteral("first"));
            if (fits) {
                EXPECT_EQ(lines.at(1).size(), limit);
            }
        }
    }
    // Without a line feed at all: over once the pending bytes pass the limit.
    StreamLineReader reader;
    reader.append(QByteArray(limit, 'x'));
    EXPECT_FALSE(reader.overflowed());
    reader.append("y");
    EXPECT_TRUE(reader.overflowed());
    EXPECT_TRUE(reader.append("\nmore\n").isEmpty());
    EXPECT_TRUE(reader.finish().isEmpty());
}

TEST(ConsolidationRequestsTest, OllamaEndpointsAreParsedStrictlyAndJoinedWithOneSlash)
{
    struct Case
    {
        const char* endpoint;
        const char* chat; // empty: invalid
    } cases[] = {
        {"http://localhost:11434", "http://localhost:11434/api/chat"},
        {"http://localhost:11434/", "http://localhost:11434/api/chat"},
        {"  https://gpu.example.org:8443/ollama  ", "https://gpu.example.org:8443/ollama/api/chat"},
        {"http://10.0.0.2:11434/base/", "http://10.0.0.2:11434/base/api/chat"},
        {"   ", ""},
        {"", ""},
        {"localhost:11434", ""},
        {"ftp://localhost:11434", ""},
        {"http://", ""},
        {"http://local host:11434", ""},
    };
    for (const Case& entry : cases) {
        const std::optional<QUrl> endpoint = ConsolidationRequests::ollamaEndpoint(QString::fromUtf8(entry.endpoint));
        if (!*entry.chat) {
            EXPECT_FALSE(endpoint) << entry.endpoint;
            continue;
        }
        ASSERT_TRUE(endpoint) << entry.endpoint;
        EXPECT_EQ(ConsolidationRequests::ollamaChatRequest(*endpoint).url().toString(), QString::fromUtf8(entry.chat));
    }
}

TEST(ConsolidationRequestsTest, TheHostedAddressMovesOnlyToLoopback)
{
    const QString publicOrigin = QString::fromLatin1(ConsolidationRequests::claudePublicOrigin);
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
        {"http://localhost:5000", "http://localhost:5000"},
        {"http://[::1]:5000", "http://[::1]:5000"},
        {"http://evil.example.com", nullptr},
        {"http://127.0.0.1.evil.example.com", nullptr},
        {"file:///tmp/x", nullptr},
        {"", nullptr},
    };
    for (const auto& [value, expected] : cases) {
        qputenv("VELLUMARK_CLAUDE_BASE_URL", value);
        EXPECT_EQ(ConsolidationRequests::claudeBaseAddress().toString(),
                  expected ? QString::fromLatin1(expected) : publicOrigin)
            << value;
    }
    qunsetenv("VELLUMARK_CLAUDE_BASE_URL");
    EXPECT_EQ(ConsolidationRequests::claudeMessagesRequest(QStringLiteral("k")).url().toString(),
              publicOrigin + QStringLiteral("/v1/messages"));
}
