#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vellumark {

// The display text of a stored model tag ("claude/claude-sonnet-4-5",
// "ollama/llama3"): "Claude · Claude Sonnet 4.5 (Recommended)",
// "Ollama · llama3"; a tag without exactly one provider and one model comes
// back unchanged.
inline QString modelTagDisplayName(const QString& tag)
{
    const qsizetype slash = tag.indexOf(u'/');
    QStringList pieces;
    if (slash < 0) {
        if (!tag.isEmpty())
            pieces.append(tag);
    } else {
        for (const QString& piece : {tag.left(slash), tag.mid(slash + 1)}) {
            if (!piece.isEmpty())
                pieces.append(piece);
        }
    }
    if (pieces.size() != 2)
        return tag;
    const QString& provider = pieces.at(0);
    const QString& model = pieces.at(1);
    const QString separator = QStringLiteral(" \u00B7 ");
    if (provider == QLatin1String("claude")) {
        static const QList<std::pair<QString, QString>> known{
            {QStringLiteral("claude-sonnet-4-5"), QStringLiteral("Claude Sonnet 4.5 (Recommended)")},
            {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6")},
            {QStringLiteral("claude-haiku-4-5"), QStringLiteral("Claude Haiku 4.5 (Fast)")},
            {QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("Claude 3.5 Sonnet")},
            {QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("Claude 3.5 Haiku")},
        };
        for (const auto& [identifier, name] : known) {
            if (identifier == model)
                return QStringLiteral("Claude") + separator + name;
        }
        QString derived = model;
        derived.remove(QRegularExpression(QStringLiteral("-\\d{8}$")));
        derived.remove(QRegularExpression(QStringLiteral("^claude-")));
        QStringList words = derived.split(u'-', Qt::SkipEmptyParts);
        for (QString& word : words)
            word = word.left(1).toUpper() + word.mid(1);
        return QStringLiteral("Claude") + separator + words.join(u' ');
    }
    if (provider == QLatin1String("ollama"))
        return QStringLiteral("Ollama") + separator + model;
    return provider + separator + model;
}

} // namespace vellumark
