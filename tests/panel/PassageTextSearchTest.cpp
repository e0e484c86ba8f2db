#include "panel/PassageTextSearch.h"

#include <gtest/gtest.h>

namespace vellumark::PassageTextSearch {

void PrintTo(const Range& range, std::ostream* out)
{
    *out << "{" << range.start << ", " << range.length << "}";
}

} // namespace vellumark::PassageTextSearch

using namespace vellumark;
using PassageTextSearch::Range;

namespace {

TEST(PassageTextSearch, FoldsCaseAndDiacriticsAndMapsBack)
{
    struct Case
    {
        QString text;
        QString phrase;
        std::optional<Range> found;
    };
    const Case cases[] = {
        {"The Étude begins", "etude", Range{4, 5}},
        {"The E\u0301tude begins", "étude", Range{4, 6}}, // decomposed in the text: the mark is inside the range
        {"ÀÉÎ õü", "aei OU", Range{0, 6}},
        {"twice twice", "Twice", Range{0, 5}},
        {"nothing here", "absent", std::nullopt},
        {"text", "", std::nullopt},
        {"emoji \U0001F600 face", "\U0001F600 f", Range{6, 4}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(PassageTextSearch::find(testCase.text, testCase.phrase), testCase.found)
            << testCase.text.toStdString() << " / " << testCase.phrase.toStdString();
}

// A match begins and ends on whole user-perceived characters: marks that
// folding drops still belong to the character they sit on, at the end of a
// match as much as inside it.
TEST(PassageTextSearch, MatchCoversWholeCharacters)
{
    struct Case
    {
        const char* what;
        QString text;
        QString phrase;
        std::optional<Range> found;
    };
    const QString kataba = QStringLiteral("\u0643\u064E\u062A\u064E\u0628\u064E"); // كَتَبَ
    const QString heart = QStringLiteral("\u2764\uFE0F");                          // ❤️
    const Case cases[] = {
        {"vowel marks, phrase with marks", kataba, kataba, Range{0, 6}},
        {"vowel marks, bare phrase", kataba, QStringLiteral("\u0643\u062A\u0628"), Range{0, 6}},
        {"vowel marks mid-text", QStringLiteral("\u0642\u0627\u0644 ") + kataba + QStringLiteral(" \u0627\u0644\u062F\u0631\u0633"),
         QStringLiteral("\u0643\u062A\u0628"), Range{4, 6}},
        {"variation selector", heart, heart, Range{0, 2}},
        {"variation selector, bare heart mid-text", QStringLiteral("I ") + heart + QStringLiteral(" tea"), QStringLiteral("\u2764"), Range{2, 2}},
        {"decomposed accent at the end", QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00E9"), Range{0, 5}},
        {"decomposed accent mid-text", QStringLiteral("un cafe\u0301 noir"), QStringLiteral("CAFE"), Range{3, 5}},
        {"match ending inside a word", QStringLiteral("les cafe\u0301s"), QStringLiteral("fe"), Range{6, 3}},
        {"two stacked marks", QStringLiteral("xe\u0323\u0302y"), QStringLiteral("xe"), Range{0, 4}},
        {"text after the mark stays out", QStringLiteral("cafe\u0301 au lait"), QStringLiteral("cafe"), Range{0, 5}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(PassageTextSearch::find(testCase.text, testCase.phrase), testCase.found) << testCase.what;
}

} // namespace
