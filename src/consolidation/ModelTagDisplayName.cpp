/*
 * Turns a "provider/model" tag into display text. A hosted model's identifier is first looked up
 * in a fixed table, which is built once on first use and also serves the model menus. An unknown
 * identifier gets a name derived from its own text.
 */
#include "consolidation/ModelTagDisplayName.h"

#include <QRegularExpression>
#include <QStringList>

namespace vellumark {

const QList<ClaudeModel>& builtInClaudeModels()
{
    static const QList<ClaudeModel> models{
        {QStringLiteral("claude-sonnet-4-5"), QStringLiteral("Claude Sonnet 4.5 (Recommended)")},
        {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6")},
        {QStringLiteral("claude-haiku-4-5"), QStringLiteral("Claude Haiku 4.5 (Fast)")},
        {QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("Claude 3.5 Sonnet")},
        {QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("Claude 3.5 Haiku")},
        {QStringLiteral("claude-3-opus-20240229"), QStringLiteral("Claude 3 Opus")},
    };
    return models;
}

QString knownClaudeModelName(const QString& modelIdentifier)
{
    for (const ClaudeModel& model : builtInClaudeModels()) {
        if (model.id == modelIdentifier)
            return model.displayName;
    }
    return {};
}

QString modelTagDisplayName(const QString& tag)
{
    const qsizetype slash = tag.indexOf(QLatin1Char('/'));
    // With no slash, indexOf gives -1. A slash at the start or the end leaves no provider or no
    // model. In each case the tag is returned unchanged. Only the first slash splits, so "a/b/c"
    // gives provider "a" and model "b/c".
    if (slash <= 0 || slash == tag.size() - 1)
        return tag;
    const QString provider = tag.left(slash);
    const QString model = tag.mid(slash + 1);
    const QString separator = QStringLiteral(" \u00B7 ");

    if (provider == QLatin1String("claude")) {
        const QString known = knownClaudeModelName(model);
        if (!known.isEmpty())
            return QStringLiteral("Claude") + separator + known;
        // For an unknown identifier, "claude-foo-bar-12345678" loses "-12345678" and then
        // "claude-", splits into "foo" and "bar", and becomes "Claude · Foo Bar".
        static const QRegularExpression dateSuffix(QStringLiteral("-\\d{8}$"));
        static const QRegularExpression claudePrefix(QStringLiteral("^claude-"));
        QString rest = model;
        rest.remove(dateSuffix);
        rest.remove(claudePrefix);
        QStringList words = rest.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        // SkipEmptyParts leaves no empty word, so index 0 is always in range. Only the first
        // letter is raised.
        for (QString& word : words)
            word[0] = word.at(0).toUpper();
        return QStringLiteral("Claude") + separator + words.join(QLatin1Char(' '));
    }
    if (provider == QLatin1String("ollama"))
        return QStringLiteral("Ollama") + separator + model;
    // Any other provider keeps its text as it is, with the separator in place of the slash.
    return provider + separator + model;
}

} // namespace vellumark
