/*
 * Converts consolidation modes to and from their stored raw text, and lists every mode in
 * declaration order.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// Whether and how a lecture is consolidated.
enum class ConsolidationMode { off, claude, ollama };

namespace ConsolidationText {

inline QString rawValue(ConsolidationMode mode)
{
    switch (mode) {
    case ConsolidationMode::off: return QStringLiteral("off");
    case ConsolidationMode::claude: return QStringLiteral("claude");
    case ConsolidationMode::ollama: return QStringLiteral("ollama");
    }
    // Reached only for a value outside the enumerators, which then reads back as off.
    return QStringLiteral("off");
}

inline std::optional<ConsolidationMode> modeFromRawValue(const QString& text)
{
    // The match is exact, so a differently cased text, like any text matching no raw value, gives
    // nothing.
    for (ConsolidationMode mode : {ConsolidationMode::off, ConsolidationMode::claude, ConsolidationMode::ollama}) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

inline QList<ConsolidationMode> allModes()
{
    return {ConsolidationMode::off, ConsolidationMode::claude, ConsolidationMode::ollama};
}

} // namespace ConsolidationText

} // namespace vellumark
