/*
 * Builds the error thrown when consolidation fails and renders its text: each kind picks a fixed
 * English sentence, passes the carried message through, or, for network errors, prefixes it.
 */
#include "consolidation/ConsolidationError.h"

namespace vellumark {

// m_what is declared after the members description() reads, so they are set when it is built; the
// text is made once, and the pointer what() returns stays valid as long as the error does.
ConsolidationError::ConsolidationError(Kind kind, QString message, int platformCode)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_platformCode(platformCode)
    , m_what(description().toUtf8())
{
}

QString ConsolidationError::description() const
{
    switch (m_kind) {
    case Kind::networkError:
        return QStringLiteral("Network error: ") + m_message;
    case Kind::apiError:
    case Kind::transportFailed:
        return m_message;
    case Kind::emptyTranscript:
        return QStringLiteral("The transcript is empty \u2014 nothing to consolidate.");
    case Kind::missingAPIKey:
        return QStringLiteral("No Claude API key found. Add your key in Settings \u2192 Consolidation.");
    case Kind::missingOllamaModel:
        return QStringLiteral("No Ollama model selected. Choose a model in Settings \u2192 Consolidation.");
    case Kind::invalidOllamaEndpoint:
        return QStringLiteral("The Ollama endpoint URL is invalid.");
    case Kind::unexpectedResponse:
        return QStringLiteral("The LLM returned an unrecognisable response format.");
    }
    return m_message;
}

const char* ConsolidationError::what() const noexcept
{
    return m_what.constData();
}

} // namespace vellumark
