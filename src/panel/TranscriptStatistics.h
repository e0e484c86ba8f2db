#pragma once

#include "library/TranscriptSegment.h"
#include "panel/TimelineItem.h"

#include <QList>
#include <QString>

namespace vellumark {

// The counts of the statistics bar and its text.
struct TranscriptStatistics
{
    int passages = 0;    // text items of the timeline
    int words = 0;       // runs of characters other than U+0020 over all segments
    int screenshots = 0;
    int segments = 0;

    static TranscriptStatistics count(const QList<TimelineItem>& items, const QList<TranscriptSegment>& segments,
                                      int screenshotCount);
    static int wordCount(const QList<TranscriptSegment>& segments);

    // "12 passages · 3,456 words · 7 screenshots" in the interface language:
    // with segments the passages and words, with screenshots too their count;
    // without segments the screenshots alone. Zero counts are shown.
    QString line() const;

    // The recognised texts joined by one space, tags included (the copy button).
    static QString transcriptText(const QList<TranscriptSegment>& segments);
};

} // namespace vellumark
