/*
 * Checks PassageTextSearch::find against tables of text, phrase and expected Range, given as a
 * start and length in UTF-16 units of the original text, or nullopt when there is no match. The
 * cases show that matching folds case and diacritics on both sides, maps the match back onto the
 * unfolded text, widens it to take in the marks of its last character, and passes over occurrences
 * that would cut a user-perceived character. The PrintTo overload lets gtest print a Range as
 * {start, length} when an expectation fails.
 */
#include "panel/PassageTextSearch.h"

#include <gtest/gtest.h>

namespace vellumark::PassageTextSearch {

// Declared in the Range's own namespace so gtest finds it by argument-dependent lookup.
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
    // Folding works both ways ("ÀÉÎ õü" matches "aei OU"), only the first of repeated occurrences
    // is returned, an empty phrase finds nothing, and the emoji counts as two units, so "emoji,
    // space, f" spans {6, 4}.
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

// A match that starts or ends inside a user-perceived character is no match:
// the search goes on to the next occurrence that is made of whole characters.
TEST(PassageTextSearch, AMatchThatCutsACharacterIsPassedOver)
{
    struct Case
    {
        const char* what;
        QString text;
        QString phrase;
        std::optional<Range> found;
    };
    const QString germanySweden = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1F8\U0001F1EA"); // 🇩🇪🇸🇪
    const QString spain = QStringLiteral("\U0001F1EA\U0001F1F8");                             // 🇪🇸
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");      // 👨‍👩‍👧
    const QString woman = QStringLiteral("\U0001F469");                                        // 👩
    const QString hanguk = QStringLiteral("\uD55C\uAD6D");                                      // 한국
    const QString han = QStringLiteral("\uD55C");                                               // 한
    const QString ha = QStringLiteral("\uD558");                                                // 하
    const QString hanJamo = QStringLiteral("\u1112\u1161\u11AB");                               // 한 as jamo
    // Each flag and the woman are two units: 8 units of flags plus " and " put the whole Spanish
    // flag and the lone woman at 13; the family's 8 units plus "our " give {4, 8}; a precomposed
    // syllable matches only the same syllable spelled as jamo (0 to 3).
    const Case cases[] = {
        {"flag pair across two flags, then a whole flag", germanySweden + QStringLiteral(" and ") + spain, spain, Range{13, 4}},
        {"flag pair across two flags only", germanySweden, spain, std::nullopt},
        {"second flag of two", germanySweden, QStringLiteral("\U0001F1F8\U0001F1EA"), Range{4, 4}},
        {"member of a family, then alone", family + QStringLiteral(" and ") + woman, woman, Range{13, 2}},
        {"member of a family only", family, woman, std::nullopt},
        {"first member of a family", family, QStringLiteral("\U0001F468"), std::nullopt},
        {"the whole family", QStringLiteral("our ") + family, family, Range{4, 8}},
        {"hand with a skin tone, then without",
         QStringLiteral("\U0001F44B\U0001F3FD hi \U0001F44B"), QStringLiteral("\U0001F44B"), Range{8, 2}},
        {"syllable that begins a longer one, then whole", hanguk + QStringLiteral(" \uD558\uB298"), ha, Range{3, 1}},
        {"syllable that begins a longer one only", hanguk, ha, std::nullopt},
        {"whole syllable", hanguk, han, Range{0, 1}},
        {"precomposed phrase, syllable written as jamo", hanJamo, ha, std::nullopt},
        {"precomposed phrase, the same syllable as jamo", hanJamo, han, Range{0, 3}},
        {"a lone jamo inside a precomposed syllable", han, QStringLiteral("\u1112"), std::nullopt},
        {"ignored marks count with the character before", QStringLiteral("ne\u0301e"), QStringLiteral("nee"), Range{0, 4}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(PassageTextSearch::find(testCase.text, testCase.phrase), testCase.found) << testCase.what;
}

} // namespace
