/*
 * Tests TranscriptTimeline's static functions and PlayerFollower: build merges passages and
 * screenshots in time order, displayRows interleaves insert zones, notes and content rows, the
 * identity and key functions turn rows into strings, activeItemID picks the item at a player time,
 * and PlayerFollower::tick decides when to scroll. Helpers make passages, screenshots and notes
 * with fresh ids, and describe turns a row list into short strings so a whole layout compares in
 * one assertion.
 */
#include "panel/PlayerFollower.h"
#include "panel/TranscriptTimeline.h"

#include "library/JsonCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumark;

namespace {

TimelineItem passage(double start, const QString& text = QStringLiteral("text"))
{
    return TimelineItem::text(TranscriptBlock{QUuid::createUuid(), start, text});
}

TimelineItem shot(double time)
{
    CapturedScreenshot screenshot;
    screenshot.id = QUuid::createUuid();
    screenshot.timestamp = time;
    return TimelineItem::screenshot(screenshot);
}

// after is the item time under whose insert zone the note shows; createdAt orders notes that share
// one.
UserNote note(double after, double createdAt, const QString& text)
{
    return UserNote{QUuid::createUuid(), after, text, createdAt};
}

// The rows in a short form: "zone(-1.0,0)", "note(a)", "item(0)".
QStringList describe(const QList<DisplayRow>& rows)
{
    QStringList result;
    for (const DisplayRow& row : rows) {
        switch (row.kind) {
        case DisplayRow::Kind::insertZone:
            // A zone prints its preceding item's time through shortestDecimalText and its index;
            // -1.0 marks the zone above the first item.
            result.append(QStringLiteral("zone(%1,%2)").arg(TranscriptTimeline::shortestDecimalText(row.prevTimestamp)).arg(row.index));
            break;
        case DisplayRow::Kind::note:
            result.append(QStringLiteral("note(%1)").arg(row.note.text));
            break;
        case DisplayRow::Kind::content:
            result.append(QStringLiteral("item(%1)").arg(row.itemIndex));
            break;
        }
    }
    return result;
}

TEST(TranscriptTimeline, BuildOrdersPassagesBeforeScreenshotsOfTheSameTime)
{
    CapturedScreenshot atZero;
    atZero.id = QUuid::createUuid();
    atZero.timestamp = 0;
    CapturedScreenshot notANumber;
    notANumber.id = QUuid::createUuid();
    notANumber.timestamp = std::numeric_limits<double>::quiet_NaN();
    // The 4 s gap after "Hello." splits the segments into two passages, at 0 and 5.
    const QList<TranscriptSegment> segments = {{QUuid::createUuid(), "Hello.", 0, 1, {}},
                                               {QUuid::createUuid(), "Later.", 5, 6, {}}};
    // The NaN screenshot is listed first, yet must end up last.
    const QList<TimelineItem> items = TranscriptTimeline::build(segments, {notANumber, atZero});
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].kind, TimelineItem::Kind::text);
    EXPECT_EQ(items[1].id(), atZero.id);
    EXPECT_EQ(items[2].block.text, "Later.");
    EXPECT_EQ(items[3].id(), notANumber.id) << "a time that is not a number stays out of the sort, at the end";
}

TEST(TranscriptTimeline, DisplayRowsTable)
{
    const QList<TimelineItem> items = {passage(0), shot(10), passage(20)};
    const QList<UserNote> notes = {
        note(10, 3, "late"), note(-1, 2, "top2"), note(-5, 1, "top1"), note(10, 1, "early"),
        note(15, 1, "nowhere"),
        note(std::numeric_limits<double>::quiet_NaN(), 0, "nan"),
    };
    // Each item gets a zone before it and one follows the last; notes with negative times sit
    // under the top zone, ordered by createdAt (top1 at 1 before top2 at 2); the notes at 10
    // follow shot(10) by createdAt; the notes at 15 and NaN match no item time and appear nowhere.
    EXPECT_EQ(describe(TranscriptTimeline::displayRows(items, notes)),
              (QStringList{"zone(-1.0,0)", "note(top1)", "note(top2)", "item(0)", "zone(0.0,1)", "item(1)",
                           "zone(10.0,2)", "note(early)", "note(late)", "item(2)", "zone(20.0,3)"}));
    EXPECT_TRUE(TranscriptTimeline::displayRows({}, notes).isEmpty()) << "no items: no strip and no note";

    // Two items of one time: both strips, the notes of that time once.
    const QList<TimelineItem> shared = {passage(4), shot(4)};
    EXPECT_EQ(describe(TranscriptTimeline::displayRows(shared, {note(4, 0, "n")})),
              (QStringList{"zone(-1.0,0)", "item(0)", "zone(4.0,1)", "note(n)", "item(1)", "zone(4.0,2)"}));
}

TEST(TranscriptTimeline, RowIdentities)
{
    // Whole numbers keep one decimal; others use the shortest text that gives the number back, so
    // 754.24 is not printed with trailing digits.
    const QList<std::pair<double, QString>> zones = {{-1, "-1.0"}, {12, "12.0"}, {754.24, "754.24"}, {0.1, "0.1"}};
    for (const auto& [time, text] : zones)
        EXPECT_EQ(TranscriptTimeline::shortestDecimalText(time), text);
    const QList<TimelineItem> items = {passage(3)};
    const QList<DisplayRow> rows = TranscriptTimeline::displayRows(items, {});
    // "zone-" plus the time text plus "-" plus the index, which gives the double dash for -1.0.
    EXPECT_EQ(TranscriptTimeline::rowIdentity(rows[0], items), "zone--1.0-0");
    EXPECT_EQ(TranscriptTimeline::rowIdentity(rows[1], items), "content-" + JsonCoding::uuidText(items[0].id()));
    EXPECT_EQ(TranscriptTimeline::contentItemID(TranscriptTimeline::rowIdentity(rows[1], items)), items[0].id());
    // A zone identity, a content prefix with no uuid and an unknown prefix all give a null id.
    for (const QString& other : {QStringLiteral("zone--1.0-0"), QStringLiteral("content-"), QStringLiteral("note-x")})
        EXPECT_TRUE(TranscriptTimeline::contentItemID(other).isNull()) << other.toStdString();
}

TEST(TranscriptTimeline, PassageKeysSurviveRegroupingAndFollowStartAndText)
{
    const QString text = QStringLiteral("Heat flows from a hot body to a cold one.");
    const TimelineItem original = passage(12, text);
    const auto keyOf = [](const TimelineItem& item) {
        const QList<TimelineItem> items = {item};
        // Row 1 is the content row, since a zone always comes first.
        return TranscriptTimeline::rowKey(TranscriptTimeline::displayRows(items, {})[1], items, 0);
    };
    struct Case
    {
        const char* name;
        TimelineItem other;
        bool sameKey;
    };
    // The key follows start time and text, not id, so only the regrouped passage keeps it; one
    // changed or added character, or another start, changes it.
    const QList<Case> cases = {
        {"regrouped: same start and text, new id", passage(12, text), true},
        {"one character more", passage(12, text + QLatin1Char('!')), false},
        {"same length, one character changed", passage(12, QString(text).replace(0, 1, QLatin1Char('W'))), false},
        {"another start", passage(12.5, text), false},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(keyOf(testCase.other) == keyOf(original), testCase.sameKey) << testCase.name;
}

TEST(TranscriptTimeline, ActiveItemTable)
{
    const QList<TimelineItem> items = {passage(0), passage(5), shot(5), passage(9)};
    // At 0 and below no item is active, though the first starts at 0; from 0.01 the first is; at 5
    // the later of the two items starting at 5, the screenshot, wins; past the last start the last
    // stays active.
    const std::pair<double, int> cases[] = {
        {0, -1}, {-2, -1}, {std::numeric_limits<double>::quiet_NaN(), -1},
        {0.01, 0}, {4.99, 0}, {5, 2}, {8, 2}, {9, 3}, {1e9, 3},
    };
    for (const auto& [time, expected] : cases) {
        const std::optional<QString> active = TranscriptTimeline::activeItemID(items, time);
        if (expected < 0)
            EXPECT_FALSE(active) << time;
        else
            EXPECT_EQ(active, TranscriptTimeline::contentIdentity(items[expected].id())) << time;
    }
    // A time before the first item's start gives no item.
    EXPECT_FALSE(TranscriptTimeline::activeItemID({passage(3)}, 2.5)) << "before the first item";
}

TEST(PlayerFollower, FollowTickTable)
{
    QList<TimelineItem> items = {passage(0), passage(10), passage(20)};
    const QString first = TranscriptTimeline::contentIdentity(items[0].id());
    const QString second = TranscriptTimeline::contentIdentity(items[1].id());
    PlayerFollower follower;

    struct Tick
    {
        double time;
        std::optional<QString> scroll;
        const char* why;
    };
    // Scrolling happens on entering another passage or on a jump of more than 1.0 s: 0.2 to 1.2 is
    // exactly 1.0 and stays quiet, 1.2 to 2.21 is 1.01 and re-centres; moving back from 10 to 9.5
    // enters the first passage again.
    const Tick ticks[] = {
        {0, std::nullopt, "player at 0: no row"},
        {0.1, first, "entering the first passage"},
        {0.2, std::nullopt, "same passage, small step"},
        {1.2, std::nullopt, "a step of exactly 1.0 s"},
        {2.21, first, "a jump of 1.01 s re-centres the same row"},
        {10.0, second, "entering the next passage"},
        {9.5, first, "back into the first by 0.5 s"},
    };
    for (const Tick& tick : ticks) {
        EXPECT_EQ(follower.tick(items, tick.time), tick.scroll) << tick.why;
        // Every tick records its time, whether or not it scrolls.
        EXPECT_EQ(follower.prevPlayerTime(), tick.time);
    }

    // A rebuild gives the passages new ids: the next tick scrolls again.
    items = {passage(0), passage(10), passage(20)};
    // Only 0.1 s after 9.5 and inside the same first passage, yet its new id makes it a new row,
    // so the follower scrolls.
    EXPECT_EQ(follower.tick(items, 9.6), TranscriptTimeline::contentIdentity(items[0].id()));
}

} // namespace
