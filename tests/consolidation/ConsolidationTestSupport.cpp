/*
 * Sets up the consolidation test fixture and builds canned reply bodies for the two back ends.
 * SetUp points the hosted base address and the Ollama endpoint setting at the fixture's server,
 * and clears the other consolidation settings. TearDown removes keychain entries only if
 * storeAPIKey ran. consolidate wraps plain texts in transcript segments and records progress
 * values and status lines while the service's task runs. It returns the notes or the error.
 * claudeEventStream and ollamaChatLines produce the streamed bodies that tests install on the
 * server.
 */
#include "ConsolidationTestSupport.h"

#include "library/KeychainHelper.h"
#include "library/TranscriptSegment.h"
#include "platform/settings/UserDefaults.h"

#include "TaskRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace vellumark::test {

void ConsolidationTest::SetUp()
{
    // The server's address stays in the environment for the whole test and is unset again in
    // TearDown.
    qputenv("VELLUMARK_CLAUDE_BASE_URL", server.baseAddress());
    // These keys are removed rather than blanked, so values left by an earlier test cannot leak
    // in. The endpoint is then written afresh below.
    for (const char* key : {"consolidationProvider", "consolidationPrompt", "consolidationClaudeModel",
                            "consolidationOllamaEndpoint", "consolidationOllamaModel"})
        UserDefaults::standard()->remove(QString::fromLatin1(key));
    setSetting(QStringLiteral("consolidationOllamaEndpoint"), QString::fromLatin1(server.baseAddress()));
}

void ConsolidationTest::TearDown()
{
    // Both the current and the legacy entry are removed, but only after a store, so tests that
    // never stored a key leave the keychain untouched.
    if (m_storedKey) {
        KeychainHelper::remove(QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount));
        KeychainHelper::removeLegacy(QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount));
    }
    qunsetenv("VELLUMARK_CLAUDE_BASE_URL");
}

bool ConsolidationTest::hasSecretService()
{
    // Only the presence of a session bus address is checked, not whether the bus answers.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

void ConsolidationTest::storeAPIKey(const QString& key)
{
    // The flag is set before the assertion because ASSERT_TRUE returns from this method on
    // failure, and TearDown must still clean up a partly stored key.
    m_storedKey = true;
    ASSERT_TRUE(KeychainHelper::save(key, QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount)));
}

void ConsolidationTest::setSetting(const QString& key, const QString& value)
{
    UserDefaults::standard()->setValue(key, value);
}

QString ConsolidationTest::setting(const QString& key)
{
    // An unset key reads as an empty string, which is what tests compare against when expecting no
    // stored value.
    return UserDefaults::standard()->value(key).toString();
}

ConsolidationTest::Run ConsolidationTest::consolidate(ConsolidationService& service, const QStringList& segmentTexts,
                                                      const QString& title)
{
    // Only the text is filled in, and every other segment field keeps its default.
    QList<TranscriptSegment> segments;
    for (const QString& text : segmentTexts) {
        TranscriptSegment segment;
        segment.text = text;
        segments.append(segment);
    }
    Run run;
    // The lambda captures run by reference, so it must not outlive this call. See the disconnect
    // below.
    QObject::connect(&service, &ConsolidationService::progressChanged, &service,
                     [&run](double value) { run.progress.append(value); });
    // The status callback also writes into run by reference. The outcome carries either a value or
    // an error, read into run below.
    auto outcome = runTask<ConsolidationError>(
        service.consolidate(segments, title, [&run](const QString& line) { run.statusLines.append(line); }));
    // Dropping the connection ensures that a service reused for a later consolidate cannot append
    // progress to this already returned Run.
    QObject::disconnect(&service, &ConsolidationService::progressChanged, &service, nullptr);
    run.notes = outcome.value;
    run.error = outcome.error;
    return run;
}

QByteArray claudeEventStream(const QStringList& deltas, bool withDone)
{
    // The fixed preamble is a message start, an empty text block start and a ping, which the
    // reader has to skip.
    QByteArray body =
        "event: message_start\n"
        "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\",\"type\":\"message\",\"role\":\"assistant\","
        "\"content\":[],\"model\":\"claude-sonnet-4-5\",\"stop_reason\":null,\"usage\":{\"input_tokens\":42,"
        "\"output_tokens\":1}}}\n\n"
        "event: content_block_start\n"
        "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: ping\n"
        "data: {\"type\": \"ping\"}\n\n";
    for (const QString& delta : deltas) {
        // Each delta becomes a content_block_delta at index 0. Building it with QJsonObject
        // escapes quotes and newlines inside a delta.
        const QJsonObject event{{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                                {QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                                                      {QStringLiteral("text"), delta}}}};
        body += "event: content_block_delta\ndata: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    }
    // The closing events end the block and the message with stop reason end_turn.
    body += "event: content_block_stop\n"
            "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
            "event: message_delta\n"
            "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
            "\"usage\":{\"output_tokens\":15}}\n\n"
            "event: message_stop\n"
            "data: {\"type\":\"message_stop\"}\n\n";
    // The optional [DONE] line is outside the event sequence. It lets a test check that the reader
    // tolerates it.
    if (withDone)
        body += "data: [DONE]\n\n";
    return body;
}

QByteArray ollamaChatLines(const QStringList& pieces)
{
    QByteArray body;
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        // Only the last line has done true. For example, pieces {"a","b"} give a first line with
        // done false and a second with done true plus done_reason and counters.
        const bool last = index == pieces.size() - 1;
        QJsonObject line{{QStringLiteral("model"), QStringLiteral("llama3:latest")},
                         {QStringLiteral("created_at"), QStringLiteral("2026-03-01T10:00:00.000000Z")},
                         {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                 {QStringLiteral("content"), pieces.at(index)}}},
                         {QStringLiteral("done"), last}};
        if (last) {
            line.insert(QStringLiteral("done_reason"), QStringLiteral("stop"));
            line.insert(QStringLiteral("total_duration"), 5191566416LL);
            line.insert(QStringLiteral("eval_count"), 290);
        }
        // Compact output has no inner newlines, so each object is exactly one newline-terminated
        // line.
        body += QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
    }
    return body;
}

} // namespace vellumark::test
