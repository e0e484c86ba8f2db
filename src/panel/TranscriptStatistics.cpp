/*
 * Computes the counts of the transcript statistics bar and turns them into one localized line.
 * count() tallies the timeline's text items, counts words over the segments and stores the
 * screenshot count it is given. line() then formats those fields with singular or plural
 * localization keys, and transcriptText() joins the segment texts for copying.
 */
#include "panel/TranscriptStatistics.h"

#include "library/LocalizationManager.h"
#include "library/TranscriptSegment.h"

namespace vellumark {

namespace {

// Only a count of exactly 1 takes the singular key, so 0 and 2 both use the plural text, e.g. "0 "
// plus the plural screenshot text.
QString countText(int count, const char* singularKey, const char* pluralKey)
{
    return QString::number(count) + QLatin1Char(' ')
        + localized(QString::fromLatin1(count == 1 ? singularKey : pluralKey));
}

} // namespace

int TranscriptStatistics::wordCount(const QList<TranscriptSegment>& segments)
{
    int words = 0;
    for (const TranscriptSegment& segment : segments) {
        // inWord restarts for each segment, so the last word of one segment and the first of the
        // next count as two. Only U+0020 separates words, so tabs and newlines are part of a word.
        // Example: " ab  c" counts 2.
        bool inWord = false;
        for (QChar character : segment.text) {
            const bool separator = character == QLatin1Char(' ');
            if (!separator && !inWord)
                ++words;
            inWord = !separator;
        }
    }
    return words;
}

TranscriptStatistics TranscriptStatistics::count(const QList<TimelineItem>& items,
                                                 const QList<TranscriptSegment>& segments, int screenshotCount)
{
    TranscriptStatistics statistics;
    for (const TimelineItem& item : items) {
        if (item.kind == TimelineItem::Kind::text)
            ++statistics.passages;
    }
    statistics.words = wordCount(segments);
    statistics.screenshots = screenshotCount;
    statistics.segments = int(segments.size());
    return statistics;
}

QString TranscriptStatistics::line() const
{
    const QString screenshotPart = countText(screenshots, "transcript.stats.screenshot.singular",
                                             "transcript.stats.screenshot.plural");
    // Without segments the screenshot part stands alone even when it is 0, giving the plural form
    // with "0".
    if (segments == 0)
        return screenshotPart;
    QStringList parts = {
        countText(passages, "transcript.stats.passage.singular", "transcript.stats.passage.plural"),
        countText(words, "transcript.stats.word.singular", "transcript.stats.word.plural"),
    };
    // With segments, screenshots join only when there is at least one.
    if (screenshots > 0)
        parts.append(screenshotPart);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString TranscriptStatistics::transcriptText(const QList<TranscriptSegment>& segments)
{
    QStringList texts;
    texts.reserve(segments.size());
    for (const TranscriptSegment& segment : segments)
        texts.append(segment.text);
    // An empty list gives an empty string.
    return texts.join(QLatin1Char(' '));
}

} // namespace vellumark
