/*
 * Drives buildTranscriptBlocks through a parameterized table with a pause threshold of 0.5 s and a
 * passage length of 30 s, comparing each block's start time and text, then checks
 * endsWithSentenceTerminator and that regrouping gives new ids. The cases fix where passages
 * break: a gap of at least 0.5 s after a sentence end, 30 s ending on a sentence end, or a long
 * run such as 45 s even without either. Bracketed markers and blank segments add no passage, inner
 * spacing survives and the ends are trimmed.
 */
#include "panel/TranscriptGrouping.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace vellumark;

namespace {

// A fresh uuid per segment; the trailing field is always left empty here.
TranscriptSegment segment(double start, double end, const QString& text)
{
    return TranscriptSegment{QUuid::createUuid(), text, start, end, {}};
}

struct GroupingCase
{
    const char* name;
    QList<TranscriptSegment> segments;
    // Expected passages as start time and text, in order.
    QList<std::pair<double, QString>> passages; // start, text
};

class GroupingTable : public ::testing::TestWithParam<GroupingCase>
{
};

TEST_P(GroupingTable, GroupsSegmentsIntoPassages)
{
    const GroupingCase& testCase = GetParam();
    // 0.5 is the pause that breaks after a sentence end and 30.0 the length at which a sentence
    // end breaks without a pause, as the cases below bear out.
    const QList<TranscriptBlock> blocks = buildTranscriptBlocks(testCase.segments, 0.5, 30.0);
    QList<std::pair<double, QString>> actual;
    for (const TranscriptBlock& block : blocks)
        actual.append({block.startTime, block.text});
    EXPECT_EQ(actual, testCase.passages) << testCase.name;
}

// A gap of exactly 0.5 (1.5 − 1) breaks but 0.49 joins; a blank segment keeps the earlier sentence
// end, so the gap 2.5 − 1.5 = 1.0 still breaks, while a lone combining mark attaches to the full
// stop and leaves no sentence end.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingTable,
    ::testing::Values(
        GroupingCase{"empty", {}, {}},
        GroupingCase{"only markers and blanks", {segment(0, 1, "[MUSIC]"), segment(1, 2, " \t ")}, {}},
        GroupingCase{"leading empty segment skipped",
                     {segment(0, 1, "[Applause]"), segment(2, 3, "Hello.")},
                     {{2, "Hello."}}},
        GroupingCase{"gap of 0.5 after a full stop breaks",
                     {segment(0, 1, "One."), segment(1.5, 2, "Two.")},
                     {{0, "One."}, {1.5, "Two."}}},
        GroupingCase{"gap of 0.49 joins",
                     {segment(0, 1, "One."), segment(1.49, 2, "Two.")},
                     {{0, "One. Two."}}},
        GroupingCase{"pause without a sentence end joins",
                     {segment(0, 1, "One"), segment(5, 6, "two.")},
                     {{0, "One two."}}},
        GroupingCase{"30 s with a question mark breaks without a pause",
                     {segment(0, 30, "Why?"), segment(30, 31, "Because.")},
                     {{0, "Why?"}, {30, "Because."}}},
        GroupingCase{"29.99 s without a pause joins",
                     {segment(0, 29.99, "Why?"), segment(29.99, 31, "Because.")},
                     {{0, "Why? Because."}}},
        GroupingCase{"45 s breaks without pause or terminator",
                     {segment(0, 45, "and so"), segment(45, 46, "on")},
                     {{0, "and so"}, {45, "on"}}},
        GroupingCase{"marker removed, inner spaces kept, ends trimmed",
                     {segment(0, 1, "  a [noise] b\t")},
                     {{0, "a  b"}}},
        GroupingCase{"end not after start counts as start + 0.3",
                     // previous end 1.3: a gap of 0.2 joins; with the stored end 0.5 it would break.
                     {segment(1, 0.5, "One."), segment(1.5, 2, "Two.")},
                     {{1, "One. Two."}}},
        GroupingCase{"closing quote is no sentence end",
                     {segment(0, 1, "He said \"no.\""), segment(2, 3, "Next.")},
                     {{0, "He said \"no.\" Next."}}},
        GroupingCase{"exclamation mark then line break ends a sentence",
                     {segment(0, 1, "Stop!\n"), segment(2, 3, "Next.")},
                     {{0, "Stop!\n"}, {2, "Next."}}},
        GroupingCase{"a blank segment after a full stop keeps the sentence end",
                     {segment(0, 1, "Stop."), segment(1.1, 1.5, "\n"), segment(2.5, 3, "Next.")},
                     {{0, "Stop. \n"}, {2.5, "Next."}}},
        GroupingCase{"a segment of one combining mark after a full stop ends no sentence",
                     {segment(0, 1, "Stop."), segment(1.1, 1.5, "\u0301"), segment(2.5, 3, "Next.")},
                     {{0, "Stop. \u0301 Next."}}}),
    [](const ::testing::TestParamInfo<GroupingCase>& info) {
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character of the case name becomes '_'.
        std::string name;
        for (const char* character = info.param.name; *character; ++character)
            name += std::isalnum(static_cast<unsigned char>(*character)) ? *character : '_';
        return name;
    });

TEST(SentenceTerminator, LooksAtTheLastNonBlankGrapheme)
{
    // Trailing spaces and newlines are skipped before the last character is judged, a single
    // ellipsis character counts as an end, and U+2029 counts as blank.
    const std::pair<QString, bool> cases[] = {
        {"", false},
        {" \n\t", false},
        {"Done.", true},
        {"Wait...", true},
        {"Really?  ", true},
        {"So\u2026", true},
        {"dash -", false},
        {"(aside)", false},
        // A full stop carrying a combining mark is another character.
        {"odd.\u0301", false},
        {"fine.\u2029", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(endsWithSentenceTerminator(text), expected) << text.toStdString();
}

TEST(TranscriptGrouping, RegroupingGivesNewIdsForTheSamePassages)
{
    const QList<TranscriptSegment> segments = {segment(0, 1, "One."), segment(2, 3, "Two.")};
    // The same segments grouped twice must yield equal passages.
    const QList<TranscriptBlock> first = buildTranscriptBlocks(segments, 0.5, 30);
    const QList<TranscriptBlock> second = buildTranscriptBlocks(segments, 0.5, 30);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(first[1].text, second[1].text);
    // Each grouping assigns new block ids, so ids cannot identify a passage across rebuilds.
    EXPECT_NE(first[1].id, second[1].id);
}

} // namespace
