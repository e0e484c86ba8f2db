#pragma once

#include "library/TranscriptSegment.h"
#include "panel/TranscriptBlock.h"

#include <QList>
#include <QRegularExpression>

namespace vellumark {

// Removes bracketed tags ("[MUSIC]", "[Applause]") from segment texts: an
// opening square bracket, any run of other characters than a closing one,
// and the closing bracket. Compiled once; shared by every caller.
const QRegularExpression& bracketTagPattern();

// Joins consecutive segments into passages. A passage may break before a
// segment when the pause before it is at least pauseThresholdSeconds or the
// passage has lasted at least targetDurationSeconds, and breaks only where
// the gathered text ends a sentence, unless the passage has lasted 1.5 times
// the target. Segments left empty by tag removal are skipped; a segment whose
// end is not after its start counts as ending 0.3 s after it.
QList<TranscriptBlock> buildTranscriptBlocks(const QList<TranscriptSegment>& segments, double pauseThresholdSeconds,
                                             double targetDurationSeconds);

// True when the last character (grapheme) that is not white space is ".",
// "?", "!" or "…".
bool endsWithSentenceTerminator(const QString& text);

// Removes spaces and tabs (the Unicode space separators and the tab, never
// line breaks) from both ends.
QString trimmedOfSpacesAndTabs(const QString& text);

} // namespace vellumark
