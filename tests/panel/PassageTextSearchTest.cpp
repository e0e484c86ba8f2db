#include "panel/PassageTextSearch.h"

#include <gtest/gtest.h>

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

} // namespace
