#pragma once

#include "consolidation/ConsolidationError.h"
#include "consolidation/ConsolidationService.h"

#include "TestHttpServer.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace vellumark::test {

// A loopback server standing in for both back ends, the hosted base address
// moved onto it, and clean consolidation settings.
class ConsolidationTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static bool hasSecretService();
    // Stores the API key in the real Secret Service (skips without one).
    void storeAPIKey(const QString& key);
    static void setSetting(const QString& key, const QString& value);
    static QString setting(const QString& key);

    struct Run
    {
        std::optional<QString> notes;
        std::optional<ConsolidationError> error;
        QStringList statusLines;
        QList<double> progress;
    };
    // Runs one consolidation of the segments' texts through the service.
    Run consolidate(ConsolidationService& service, const QStringList& segmentTexts,
                    const QString& title = QStringLiteral("Cells"));

    TestHttpServer server;
    bool m_storedKey = false;
};

// An SSE body of text deltas in the hosted interface's event sequence.
QByteArray claudeEventStream(const QStringList& deltas, bool withDone = false);
// Ollama chat lines for the pieces, the last one with "done" true.
QByteArray ollamaChatLines(const QStringList& pieces);

} // namespace vellumark::test
