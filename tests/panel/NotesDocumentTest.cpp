/*
 * Table-driven tests of NotesDocument's static helpers, which split markdown notes text into
 * numbered paragraphs, derive heading levels and display text, count words, and place inline notes
 * by their afterTimestamp read as a paragraph index.
 */
#include "panel/NotesDocument.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellumark;

namespace {

QStringList rawTexts(const QList<NotesParagraph>& paragraphs)
{
    QStringList texts;
    for (const NotesParagraph& paragraph : paragraphs)
        texts.append(paragraph.rawText);
    return texts;
}

// Paragraphs split at one or more empty lines; a line of only spaces does not split, and blank
// lines at either end are dropped.
TEST(NotesDocument, ParagraphsTable)
{
    const std::pair<QString, QStringList> cases[] = {
        {"", {}},
        {"One\n\nTwo\nlines\n\nThree", {"One", "Two\nlines", "Three"}},
        {"One\n\n\n\nTwo\n\n\nThree", {"One", "Two", "Three"}},
        {"One\n  \nstill one", {"One\n  \nstill one"}},
        {"\n\n\nFirst\n\n\n", {"First"}},
    };
    for (const auto& [text, expected] : cases) {
        const QList<NotesParagraph> paragraphs = NotesDocument::paragraphs(text);
        EXPECT_EQ(rawTexts(paragraphs), expected) << text.toStdString();
        for (int index = 0; index < paragraphs.size(); ++index)
            EXPECT_EQ(paragraphs[index].index, index);
    }
    // Each paragraph's id is "npara-" followed by its index.
    EXPECT_EQ(NotesDocument::paragraphs("a\n\nb").at(1).id(), "npara-1");
}

TEST(NotesDocument, HeadingsAndBulletsTable)
{
    struct Case
    {
        QString raw;
        int level;
        QString display;
    };
    // Leading '#' marks give the level with or without a space, capped at 3, and are dropped from
    // the display text. Lines starting "- " or "* " show a bullet in plain paragraphs, while
    // indented lines, "**" and "-word" keep their text, and in a heading paragraph the hyphen line
    // stays.
    const Case cases[] = {
        {"## Title", 2, "Title"},
        {"#Title", 1, "Title"},
        {"#### Deep", 3, "Deep"},
        {"#", 1, ""},
        {"###", 3, ""},
        {"# Head\n- keeps its hyphen", 1, "Head\n- keeps its hyphen"},
        {"- one\n* two\n  - three\n**bold", 0, "\u2022 one\n\u2022 two\n  - three\n**bold"},
        {"-word stays", 0, "-word stays"},
    };
    for (const Case& testCase : cases) {
        const NotesParagraph paragraph{0, testCase.raw};
        EXPECT_EQ(paragraph.headingLevel(), testCase.level) << testCase.raw.toStdString();
        EXPECT_EQ(paragraph.isHeading(), testCase.level > 0);
        EXPECT_EQ(paragraph.displayText(), testCase.display) << testCase.raw.toStdString();
    }
}

TEST(NotesDocument, WordCountCountsMarkdownMarksStandingApart)
{
    // Marks set apart by whitespace count as words, so "## Title" is 2; the no-break space
    // separates words too.
    const std::pair<QString, int> cases[] = {
        {"", 0}, {"word", 1}, {"## Title", 2}, {"- two words", 3}, {"a\nb\tc\u00A0d", 4}, {"  \n ", 0},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(NotesDocument::wordCount(text), count) << text.toStdString();
}

TEST(NotesDocument, InlineNotePlacementTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double after;
        bool top;
        std::optional<qint64> paragraph;
    };
    // A negative value means above the first paragraph, and a finite non-negative one is cut down
    // to its index (2.9 gives 2). NaN, the infinities and ±1e19, which lies outside the qint64
    // range, give neither.
    const Case cases[] = {
        {-1, true, std::nullopt},
        {-0.5, true, std::nullopt}, // negative: at the top only, never after paragraph 0
        {0, false, 0},
        {3.0, false, 3},
        {2.9, false, 2},
        {nan, false, std::nullopt},
        {infinity, false, std::nullopt},
        {-infinity, false, std::nullopt},
        {1e19, false, std::nullopt},
        {-1e19, false, std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(NotesDocument::isAboveFirstParagraph(testCase.after), testCase.top) << testCase.after;
        EXPECT_EQ(NotesDocument::paragraphIndexOf(testCase.after), testCase.paragraph) << testCase.after;
    }

    const QList<UserNote> notes = {
        {QUuid::createUuid(), 3, "second", 20}, {QUuid::createUuid(), 3, "first", 10},
        {QUuid::createUuid(), -1, "top", 5},    {QUuid::createUuid(), 3, "same time", 20},
    };
    QStringList after;
    // Notes after paragraph 3 come ordered by their last field ascending, with equal values kept
    // in list order; only the -1 note sits above the first paragraph.
    for (const UserNote& note : NotesDocument::notesAfterParagraph(notes, 3))
        after.append(note.text);
    EXPECT_EQ(after, (QStringList{"first", "second", "same time"}));
    EXPECT_EQ(NotesDocument::notesAboveFirstParagraph(notes).size(), 1);
}

} // namespace
