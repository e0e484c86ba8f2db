#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// The configured language-model backend of consolidation.
enum class ConsolidationProvider { claude, ollama };

namespace ConsolidationText {

inline QString rawValue(ConsolidationProvider provider)
{
    return provider == ConsolidationProvider::ollama ? QStringLiteral("ollama") : QStringLiteral("claude");
}

// Exact, case-sensitive comparison with the raw values.
inline std::optional<ConsolidationProvider> providerFromRawValue(const QString& text)
{
    if (text == QLatin1String("claude"))
        return ConsolidationProvider::claude;
    if (text == QLatin1String("ollama"))
        return ConsolidationProvider::ollama;
    return std::nullopt;
}

inline QList<ConsolidationProvider> allProviders()
{
    return {ConsolidationProvider::claude, ConsolidationProvider::ollama};
}

} // namespace ConsolidationText

} // namespace vellumark
