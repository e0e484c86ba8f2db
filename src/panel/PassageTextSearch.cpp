#include "panel/PassageTextSearch.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace vellumark::PassageTextSearch {

namespace {

struct FoldedText
{
    QString text;
    // For every unit of the folded text, the start of the original character.
    QList<qsizetype> origin;
};

FoldedText fold(const QString& text)
{
    FoldedText folded;
    folded.text.reserve(text.size());
    folded.origin.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype width = text.at(position).isHighSurrogate() && position + 1 < text.size()
                && text.at(position + 1).isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(position, width);
        const QString decomposed = character.normalized(QString::NormalizationForm_D);
        QString kept;
        for (qsizetype unit = 0; unit < decomposed.size(); ++unit) {
            const char32_t codePoint = decomposed.at(unit).isHighSurrogate() && unit + 1 < decomposed.size()
                ? QChar::surrogateToUcs4(decomposed.at(unit), decomposed.at(unit + 1))
                : decomposed.at(unit).unicode();
            const qsizetype unitWidth = codePoint > 0xFFFF ? 2 : 1;
            if (QChar::category(codePoint) != QChar::Mark_NonSpacing)
                kept += decomposed.mid(unit, unitWidth);
            unit += unitWidth - 1;
        }
        kept = kept.toCaseFolded();
        for (qsizetype unit = 0; unit < kept.size(); ++unit)
            folded.origin.append(position);
        folded.text += kept;
        position += width;
    }
    return folded;
}

// The start of the user-perceived character (grapheme cluster) that holds
// the unit at position.
qsizetype clusterStart(QTextBoundaryFinder& clusters, qsizetype position)
{
    clusters.setPosition(position);
    if (clusters.isAtBoundary())
        return position;
    return clusters.toPreviousBoundary();
}

// The end of the user-perceived character that holds the unit at position.
qsizetype clusterEnd(QTextBoundaryFinder& clusters, qsizetype position)
{
    clusters.setPosition(position);
    return clusters.toNextBoundary();
}

} // namespace

std::optional<Range> find(const QString& text, const QString& phrase)
{
    const FoldedText needle = fold(phrase);
    if (needle.text.isEmpty())
        return std::nullopt;
    const FoldedText haystack = fold(text);
    const qsizetype found = haystack.text.indexOf(needle.text);
    if (found < 0)
        return std::nullopt;
    // Folding drops marks, so the folded match ends before the marks of its
    // last character: the range takes in whole characters of the text.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    const qsizetype start = clusterStart(clusters, haystack.origin.at(found));
    const qsizetype end = clusterEnd(clusters, haystack.origin.at(found + needle.text.size() - 1));
    return Range{start, end - start};
}

} // namespace vellumark::PassageTextSearch
