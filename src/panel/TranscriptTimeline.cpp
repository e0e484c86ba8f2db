/*
 * Builds the time-ordered timeline of passages and screenshots and interleaves it with insertion
 * zones and user notes as display rows. It also derives string identities and keys for those rows.
 * Rows point back into the item list by itemIndex, so rowIdentity() and rowKey() must get the same
 * list that displayRows() saw. activeItemID() returns the same content identity that rowIdentity()
 * gives that item, so a caller can compare the two directly. Non-finite times never reach a
 * comparator; they are moved to the end instead.
 */
#include "panel/TranscriptTimeline.h"

#include "library/JsonCoding.h"
#include "library/TranscriptSegment.h"
#include "panel/TranscriptGrouping.h"

#include <algorithm>
#include <cmath>

namespace vellumark::TranscriptTimeline {

namespace {

// The fixed seed passed to qHash for the passage-text digest in rowKey().
constexpr size_t textDigestSeed = 0x5eed;
constexpr QLatin1String contentPrefix("content-");

// Sorts the elements with a finite key stably by it; the others follow in
// their order. A comparator never sees a value that is not a number.
template<typename Element, typename Key>
QList<Element> stableSortFiniteFirst(const QList<Element>& elements, Key key)
{
    // Splitting first keeps NaN away from <, which would break the strict weak ordering
    // std::stable_sort needs. Example: keys 3, NaN, 1, inf give 1, 3, NaN, inf.
    QList<Element> sortable;
    QList<Element> rest;
    for (const Element& element : elements)
        (std::isfinite(key(element)) ? sortable : rest).append(element);
    std::stable_sort(sortable.begin(), sortable.end(),
                     [&key](const Element& first, const Element& second) { return key(first) < key(second); });
    sortable.append(rest);
    return sortable;
}

} // namespace

QList<TimelineItem> build(const QList<TranscriptSegment>& segments, const QList<CapturedScreenshot>& screenshots)
{
    QList<TimelineItem> items;
    // Screenshots are appended after every passage, so the stable sort puts a screenshot after a
    // passage with the same time.
    for (const TranscriptBlock& block : buildTranscriptBlocks(segments, pauseThresholdSeconds, targetDurationSeconds))
        items.append(TimelineItem::text(block));
    for (const CapturedScreenshot& shot : screenshots)
        items.append(TimelineItem::screenshot(shot));
    return stableSortFiniteFirst(items, [](const TimelineItem& item) { return item.time(); });
}

QList<UserNote> sortedByCreation(QList<UserNote> notes)
{
    return stableSortFiniteFirst(notes, [](const UserNote& note) { return note.createdAt; });
}

QList<DisplayRow> displayRows(const QList<TimelineItem>& items, const QList<UserNote>& notes)
{
    QList<DisplayRow> rows;
    if (items.isEmpty())
        return rows;
    const QList<UserNote> ordered = sortedByCreation(notes);
    auto appendNote = [&rows](const UserNote& note) {
        DisplayRow row;
        row.kind = DisplayRow::Kind::note;
        row.note = note;
        rows.append(row);
    };
    // The leading zone has prevTimestamp -1 and index 0. A note whose afterTimestamp is NaN passes
    // neither this test nor the equality in the loop, so it gets no row.
    rows.append(DisplayRow{DisplayRow::Kind::insertZone, -1.0, 0, {}, -1});
    for (const UserNote& note : ordered) {
        if (note.afterTimestamp < 0)
            appendNote(note);
    }
    for (int position = 0; position < items.size(); ++position) {
        const double time = items.at(position).time();
        // The zone after item p has index p+1. Example: two items at 5.0 and a note at 5.0 give
        // content 0, zone(5.0,1), the note, content 1, zone(5.0,2).
        rows.append(DisplayRow{DisplayRow::Kind::content, 0, 0, {}, position});
        rows.append(DisplayRow{DisplayRow::Kind::insertZone, time, position + 1, {}, -1});
        // Notes of a time that an earlier item already has were listed there.
        // Items are sorted, so equal times stand together.
        const bool timeSeenBefore = position > 0 && items.at(position - 1).time() == time;
        // Also skips negative and NaN times; notes before 0 were already listed at the top.
        if (timeSeenBefore || !(time >= 0))
            continue;
        for (const UserNote& note : ordered) {
            if (note.afterTimestamp == time)
                appendNote(note);
        }
    }
    return rows;
}

QString shortestDecimalText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // 'g' may choose exponent form, e.g. "1e+20", which gets no ".0" because it contains 'e'.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString contentIdentity(const QUuid& itemID)
{
    return contentPrefix + JsonCoding::uuidText(itemID);
}

QUuid contentItemID(QStringView rowIdentity)
{
    if (!rowIdentity.startsWith(contentPrefix))
        return {};
    // Malformed UUID text also yields a null QUuid.
    return QUuid::fromString(rowIdentity.mid(contentPrefix.size()));
}

QString rowIdentity(const DisplayRow& row, const QList<TimelineItem>& items)
{
    switch (row.kind) {
    case DisplayRow::Kind::insertZone:
        // The index keeps zone identities distinct within one row list; rowKey() uses the caller's
        // occurrence count instead.
        return QStringLiteral("zone-") + shortestDecimalText(row.prevTimestamp) + QLatin1Char('-') + QString::number(row.index);
    case DisplayRow::Kind::note:
        return QStringLiteral("note-") + JsonCoding::uuidText(row.note.id);
    case DisplayRow::Kind::content:
        return contentIdentity(items.at(row.itemIndex).id());
    }
    return {};
}

QString rowKey(const DisplayRow& row, const QList<TimelineItem>& items, int zoneOccurrence)
{
    switch (row.kind) {
    case DisplayRow::Kind::insertZone:
        return QStringLiteral("zone-") + shortestDecimalText(row.prevTimestamp) + QLatin1Char('#') + QString::number(zoneOccurrence);
    case DisplayRow::Kind::note:
        return rowIdentity(row, items);
    case DisplayRow::Kind::content: {
        const TimelineItem& item = items.at(row.itemIndex);
        if (item.kind == TimelineItem::Kind::screenshot)
            return QStringLiteral("shot-") + JsonCoding::uuidText(item.shot.id);
        // Example: a 42-character passage starting at 12.5 gives "passage-12.5|42|" followed by
        // the hex digest.
        return QStringLiteral("passage-") + shortestDecimalText(item.block.startTime) + QLatin1Char('|')
            + QString::number(item.block.text.size()) + QLatin1Char('|')
            + QString::number(quint64(qHash(item.block.text, textDigestSeed)), 16);
    }
    }
    return {};
}

std::optional<QString> activeItemID(const QList<TimelineItem>& items, double playerTime)
{
    // Written as a negated comparison so that NaN is rejected too.
    if (!(playerTime > 0))
        return std::nullopt;
    // Scanning backwards returns the last qualifying item in list order, which for build()'s order
    // is the latest item starting at or before the player time.
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        if (item->time() <= playerTime)
            return contentIdentity(item->id());
    }
    return std::nullopt;
}

} // namespace vellumark::TranscriptTimeline
