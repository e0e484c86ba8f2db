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

// A candidate found in the folded text, as a range of the original text, when
// it starts and ends on whole user-perceived characters (grapheme clusters).
// Folding drops the marks a character carries, so a match that ends on a
// character takes in the dropped marks after it.
std::optional<Range> wholeCharacters(const FoldedText& haystack, qsizetype found, qsizetype length, const QString& text,
                                     QTextBoundaryFinder& clusters)
{
    const QList<qsizetype>& origin = haystack.origin;
    const qsizetype last = found + length; // one past the match in the folded text
    // A character that folds to several units ("ß" to "ss", a Hangul
    // syllable to its jamo) is matched whole or not at all.
    if (found > 0 && origin.at(found - 1) == origin.at(found))
        return std::nullopt;
    if (last < origin.size() && origin.at(last) == origin.at(last - 1))
        return std::nullopt;
    const qsizetype start = origin.at(found);
    const qsizetype end = last < origin.size() ? origin.at(last) : text.size();
    for (const qsizetype boundary : {start, end}) {
        clusters.setPosition(boundary);
        if (!clusters.isAtBoundary())
            return std::nullopt; // inside a flag, an emoji sequence or a syllable
    }
    return Range{start, end - start};
}

} // namespace

std::optional<Range> find(const QString& text, const QString& phrase)
{
    const FoldedText needle = fold(phrase);
    if (needle.text.isEmpty())
        return std::nullopt;
    const FoldedText haystack = fold(text);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype found = haystack.text.indexOf(needle.text); found >= 0;
         found = haystack.text.indexOf(needle.text, found + 1)) {
        if (const std::optional<Range> range = wholeCharacters(haystack, found, needle.text.size(), text, clusters))
            return range;
    }
    return std::nullopt;
}

} // namespace vellumark::PassageTextSearch
