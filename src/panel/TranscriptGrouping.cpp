#include "panel/TranscriptGrouping.h"

#include <QTextBoundaryFinder>

namespace vellumark {

namespace {

bool isSpaceOrTab(QChar character)
{
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
}

// The Unicode White_Space property: the space separators, the line and
// paragraph separators and the controls U+0009 to U+000D, U+0085.
bool isWhiteSpaceGrapheme(QStringView grapheme)
{
    for (QChar character : grapheme) {
        if (!character.isSpace())
            return false;
    }
    return !grapheme.isEmpty();
}

bool endsWithSentenceTerminator(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype end = text.size();
    while (end > 0) {
        const qsizetype start = finder.toPreviousBoundary();
        if (start < 0)
            return false;
        const QStringView grapheme = text.mid(start, end - start);
        if (!isWhiteSpaceGrapheme(grapheme)) {
            return grapheme == u"." || grapheme == u"?" || grapheme == u"!" || grapheme == u"\u2026";
        }
        end = start;
    }
    return false;
}

// Whether the pieces joined by spaces end a sentence. The last piece that is
// not all white space decides alone, so the grapheme scan never runs over the
// whole passage: the joining space only ever merges with a mark that starts
// the piece after it, and a grapheme that starts with a mark or a space ends
// no sentence in either text.
bool passageEndsSentence(const QStringList& pieces)
{
    for (auto piece = pieces.crbegin(); piece != pieces.crend(); ++piece) {
        if (!isWhiteSpaceGrapheme(*piece))
            return endsWithSentenceTerminator(QStringView(*piece));
    }
    return false;
}

} // namespace

const QRegularExpression& bracketTagPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\[[^\\]]*\\]"));
    return pattern;
}

QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool endsWithSentenceTerminator(const QString& text)
{
    return endsWithSentenceTerminator(QStringView(text));
}

QList<TranscriptBlock> buildTranscriptBlocks(const QList<TranscriptSegment>& segments, double pauseThresholdSeconds,
                                             double targetDurationSeconds)
{
    QList<TranscriptBlock> blocks;
    QStringList pieces;
    double passageStart = 0;
    double previousEnd = 0;
    for (const TranscriptSegment& segment : segments) {
        QString cleaned = segment.text;
        if (cleaned.contains(QLatin1Char('[')))
            cleaned.remove(bracketTagPattern());
        cleaned = trimmedOfSpacesAndTabs(cleaned);
        if (cleaned.isEmpty())
            continue;
        if (pieces.isEmpty()) {
            pieces.append(cleaned);
            passageStart = segment.startTime;
        } else {
            const double duration = previousEnd - passageStart;
            const double gap = segment.startTime - previousEnd;
            const bool mayBreak = gap >= pauseThresholdSeconds || duration >= targetDurationSeconds;
            if (mayBreak && (duration >= 1.5 * targetDurationSeconds || passageEndsSentence(pieces))) {
                blocks.append(TranscriptBlock{QUuid::createUuid(), passageStart, pieces.join(QLatin1Char(' '))});
                pieces = {cleaned};
                passageStart = segment.startTime;
            } else {
                pieces.append(cleaned);
            }
        }
        previousEnd = segment.startTime < segment.endTime ? segment.endTime : segment.startTime + 0.3;
    }
    if (!pieces.isEmpty())
        blocks.append(TranscriptBlock{QUuid::createUuid(), passageStart, pieces.join(QLatin1Char(' '))});
    return blocks;
}

} // namespace vellumark
