#pragma once

#include "library/TranscriptSegment.h"
#include "library/UserNote.h"
#include "panel/DisplayRow.h"
#include "panel/TimelineItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// The transcript timeline: passages and screenshots ordered by time, with
// insertion strips and inline notes among them, and the item that belongs to
// a player position.
namespace TranscriptTimeline {

inline constexpr double pauseThresholdSeconds = 0.5;
inline constexpr double targetDurationSeconds = 30.0;

// Passages of the segments, then the screenshots, sorted stably by time.
// Items whose time is not finite keep their order after all others.
QList<TimelineItem> build(const QList<TranscriptSegment>& segments, const QList<CapturedScreenshot>& screenshots);

// The rows of the list: empty without items; a strip at -1 and the notes
// placed before 0, then per item its row, its strip and the notes placed
// exactly at its time, each group oldest first. Notes whose time several
// items share are listed once, after the first of them.
QList<DisplayRow> displayRows(const QList<TimelineItem>& items, const QList<UserNote>& notes);

// Notes ordered by creation, stably; notes whose creation time is not finite
// keep their order after all others.
QList<UserNote> sortedByCreation(QList<UserNote> notes);

// The identity of a row: "zone-<time>-<index>", "note-<UUID>", "content-<UUID>".
QString rowIdentity(const DisplayRow& row, const QList<TimelineItem>& items);
QString contentIdentity(const QUuid& itemID);
// The item id of a "content-<UUID>" identity; null for any other text.
QUuid contentItemID(QStringView rowIdentity);
// The shortest decimal text that reads back as the number, with ".0" for
// whole numbers (-1 gives "-1.0", 754.24 gives "754.24").
QString shortestDecimalText(double value);

// A key that survives regrouping: a passage by its start time and text (its
// length and a 64-bit digest of it, so that the keys of a long lecture do not
// hold a second copy of its transcript), a screenshot by its id, a note by
// its id, a strip by its time and how many strips of the same time come
// before it.
QString rowKey(const DisplayRow& row, const QList<TimelineItem>& items, int zoneOccurrence);

// The content row of the last item whose time is at most the player time;
// nothing when the time is not above 0 or no item qualifies.
std::optional<QString> activeItemID(const QList<TimelineItem>& items, double playerTime);

} // namespace TranscriptTimeline

} // namespace vellumark
