/*
 * Exercises the panel widgets through their public calls under a live QApplication:
 * SelectablePassage painting highlights as extra selections and selecting requested phrases, the
 * margin and inline note editors enabling their submit button and emitting committed on
 * Ctrl+Return, NoteInsertZone collapsing to a thin spacer, and KeyedRowContainer reusing rows by
 * key across rebuilds. The two helpers below build a highlight with a fresh id and read back the
 * background of each UTF-16 unit, so the passage tests compare colours position by position. The
 * layout test switches the shared LocalizationManager language in a loop while a
 * test::EnglishAfterwards object lives for the whole test.
 */
#include "panel/InlineNoteEditor.h"
#include "panel/KeyedRowContainer.h"
#include "panel/MarginNoteEditor.h"
#include "panel/NoteInsertZone.h"
#include "panel/SelectablePassage.h"
#include "library/LocalizationManager.h"

#include "EnglishAfterwards.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Each call gets a fresh uuid, and the two zero fields are never varied here, so only the anchor
// phrase and the colour tell the highlights of a test apart.
TextHighlight highlight(const QString& anchor, TextHighlight::HighlightColor color)
{
    return TextHighlight{QUuid::createUuid(), 0, anchor, color, 0};
}

// The background of each character, as painted by the extra selections.
QList<QColor> backgrounds(const SelectablePassage& passage)
{
    // One entry per UTF-16 unit, each a default QColor until a selection covers it; isValid()
    // false therefore means the unit is unpainted.
    QList<QColor> colours(passage.toPlainText().size());
    // Selections are copied in list order, so where two overlap the one later in the list
    // overwrites the earlier colour; the overlap check relies on that order.
    for (const QTextEdit::ExtraSelection& selection : passage.extraSelections()) {
        for (int position = selection.cursor.selectionStart(); position < selection.cursor.selectionEnd(); ++position)
            colours[position] = selection.format.background().color();
    }
    return colours;
}

TEST(SelectablePassage, PaintsFirstOccurrencesAndTheLaterHighlightWinsOnOverlap)
{
    SelectablePassage passage;
    passage.resize(400, 100);
    passage.setPassageText(QStringLiteral("Café au lait, café noir"));
    // The first two anchors differ from the text in case and accent, so matching must fold both;
    // "missing" occurs nowhere and must add no selection.
    passage.setHighlights({highlight("cafe au", TextHighlight::HighlightColor::yellow),
                           highlight("AU LAIT", TextHighlight::HighlightColor::green),
                           highlight("missing", TextHighlight::HighlightColor::pink)});
    const QList<QColor> colours = backgrounds(passage);
    const QColor yellow = SelectablePassage::highlightBackground(TextHighlight::HighlightColor::yellow);
    const QColor green = SelectablePassage::highlightBackground(TextHighlight::HighlightColor::green);
    // Index 0 is "C", 5 the "a" of "au", 11 the "t" of "lait" and 14 the "c" of the second "café",
    // counting "Café au lait, " as 14 units.
    EXPECT_EQ(colours[0], yellow);               // "C" of the first "Café"
    EXPECT_EQ(colours[5], green);                // "a" of "au": the later one wins
    EXPECT_EQ(colours[11], green);               // "t" of "lait"
    EXPECT_FALSE(colours[14].isValid());         // the second "café" is not painted
    // Green's alpha is 0.55 rounded to 8 bits: qRound(140.25) = 140, and 140 / 255 ≈ 0.549 is what
    // alphaF() gives back.
    EXPECT_EQ(green.alphaF(), qRound(0.55 * 255) / 255.0f);

    // An empty list must clear every extra selection, not just hide them.
    passage.setHighlights({});
    EXPECT_TRUE(passage.extraSelections().isEmpty()) << "a removed highlight leaves no background";
}

TEST(SelectablePassage, RequestSelectsOncePerIdAndReportsLineBreaksAsNewlines)
{
    SelectablePassage passage;
    passage.resize(400, 100);
    passage.setPassageText(QStringLiteral("First line\nsecond Line"));
    QSignalSpy reported(&passage, &SelectablePassage::selectedTextChanged);

    // The request differs in case from the text and spans the line break;
    // QTextCursor::selectedText reports a break as U+2029, but currentSelectedText and the signal
    // must give "\n" in the passage's own case.
    const HighlightRequest request{QStringLiteral("LINE\nSECOND"), QUuid::createUuid()};
    passage.applyRequest(request);
    EXPECT_EQ(passage.currentSelectedText(), "line\nsecond");
    // ASSERT first, so that reading last() below never touches an empty spy.
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported.last().at(0).toString(), "line\nsecond");

    // A fresh cursor at the document start clears the selection, so a repeated request that did
    // anything would be visible.
    passage.setTextCursor(QTextCursor(passage.document()));
    passage.applyRequest(request);
    EXPECT_EQ(passage.currentSelectedText(), "") << "the same id is carried out once";
    passage.applyRequest(HighlightRequest{request.text, QUuid::createUuid()});
    EXPECT_EQ(passage.currentSelectedText(), "line\nsecond") << "a new id selects again";
}

// A painted highlight and a requested selection start and end on whole
// characters: they take in the marks that belong to the last character of the
// phrase, and pass over an occurrence that starts or ends inside a flag, an
// emoji sequence or a Hangul syllable for the next whole one, if any.
TEST(SelectablePassage, HighlightAndRequestCoverWholeCharacters)
{
    // start and end are UTF-16 positions in text; the painted range and the selection must both
    // equal [start, end).
    struct Case
    {
        QString text;
        QString phrase;
        qsizetype start; // start == end: nothing painted or selected
        qsizetype end;
    };
    // The bare phrase in the first row matches letters that carry marks and ends after the mark on
    // its last letter (0 to 6); the third ends after the decomposed accent (3 to 8); the last has
    // no whole occurrence, so 0, 0 expects nothing.
    const Case cases[] = {
        {QStringLiteral("\u0643\u064E\u062A\u064E\u0628\u064E \u0627\u0644\u062F\u0631\u0633"), QStringLiteral("\u0643\u062A\u0628"), 0, 6},
        {QStringLiteral("I \u2764\uFE0F tea"), QStringLiteral("\u2764\uFE0F"), 2, 4},
        {QStringLiteral("un cafe\u0301 noir"), QStringLiteral("caf\u00E9"), 3, 8},
        // 🇩🇪🇸🇪 and 🇪🇸: the pair across the two flags is no flag.
        {QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1F8\U0001F1EA and \U0001F1EA\U0001F1F8"),
         QStringLiteral("\U0001F1EA\U0001F1F8"), 13, 17},
        // 👨‍👩‍👧 then a lone 👩.
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 and \U0001F469"), QStringLiteral("\U0001F469"), 13, 15},
        // 한국 하늘: "하" is not the start of "한".
        {QStringLiteral("\uD55C\uAD6D \uD558\uB298"), QStringLiteral("\uD558"), 3, 4},
        {QStringLiteral("\uD55C\uAD6D"), QStringLiteral("\uD558"), 0, 0},
    };
    const QColor pink = SelectablePassage::highlightBackground(TextHighlight::HighlightColor::pink);
    for (const Case& testCase : cases) {
        // Labels any failure with the case's text and phrase, since the loop shares one test body.
        SCOPED_TRACE(testCase.text.toStdString() + " / " + testCase.phrase.toStdString());
        SelectablePassage passage;
        passage.resize(400, 100);
        passage.setPassageText(testCase.text);
        passage.setHighlights({highlight(testCase.phrase, TextHighlight::HighlightColor::pink)});
        const QList<QColor> colours = backgrounds(passage);
        // Every unit is checked both ways: painted inside the range and unpainted outside it.
        for (qsizetype position = 0; position < colours.size(); ++position) {
            const bool inside = position >= testCase.start && position < testCase.end;
            EXPECT_EQ(colours[position] == pink, inside) << "unit " << position;
        }

        passage.applyRequest(HighlightRequest{testCase.phrase, QUuid::createUuid()});
        // For the empty range mid() gives "", so a non-matching request must leave no selection.
        EXPECT_EQ(passage.currentSelectedText(), testCase.text.mid(testCase.start, testCase.end - testCase.start));
        // Selection bounds are only compared when there is a match; with none the cursor position
        // is not fixed by this test.
        if (testCase.start != testCase.end) {
            EXPECT_EQ(passage.textCursor().selectionStart(), testCase.start);
            EXPECT_EQ(passage.textCursor().selectionEnd(), testCase.end);
        }
    }
}

TEST(SelectablePassage, LargerFontScaleKeepsTheSelectionAndGrowsTheHeight)
{
    SelectablePassage passage;
    passage.setPassageText(QStringLiteral("A passage long enough to wrap over a few lines at this width, and then some more."));
    // The height comes from heightForWidth so the text wraps at 200 px before the scale change.
    passage.resize(200, passage.heightForWidth(200));
    passage.applyRequest(HighlightRequest{QStringLiteral("enough"), QUuid::createUuid()});
    const int height = passage.heightForWidth(200);
    // The assertion on pixelSize 22 below shows the scale applies to a 12 px base.
    passage.setFontScale(22.0 / 12.0);
    // Integer arithmetic: the new height must exceed 1.5 times the old one, a looser bound than
    // the 22 / 12 ≈ 1.83 font ratio.
    EXPECT_GT(passage.heightForWidth(200), height * 3 / 2);
    EXPECT_EQ(passage.currentSelectedText(), "enough");
    EXPECT_EQ(passage.font().pixelSize(), 22);
}

TEST(AnnotationEditors, EnablementAndTrimmingTable)
{
    struct Case
    {
        QString anchor;
        QString note;
        bool enabled;
        QString committedAnchor;
        QString committedNote;
    };
    // Anchor and note are trimmed of spaces and tabs at both ends; a blank anchor or blank note
    // disables submit, yet a note of only "\n" is enabled and committed unchanged.
    const Case cases[] = {
        {"word", "note", true, "word", "note"},
        {"   ", "note", false, {}, {}},
        {"word", " \t ", false, {}, {}},
        {" \tword two ", "\n", true, "word two", "\n"},
        {"word", "  a note\t", true, "word", "a note"},
    };
    for (const Case& testCase : cases) {
        // With the last argument false the side picker is hidden, so the committed side must stay
        // the initial left.
        MarginNoteEditor editor(testCase.anchor, testCase.note, MarginNote::Side::left,
                                QStringLiteral("transcript.note.add.button"), false);
        QSignalSpy committed(&editor, &MarginNoteEditor::committed);
        EXPECT_EQ(editor.submitButton()->isEnabled(), testCase.enabled) << testCase.anchor.toStdString();
        editor.show();
        // Ctrl+Return in the note field is the submit path under test; a disabled editor must emit
        // nothing.
        QTest::keyClick(editor.noteField(), Qt::Key_Return, Qt::ControlModifier);
        // ASSERT stops the case before at(0) is read from an empty spy.
        ASSERT_EQ(committed.count(), testCase.enabled ? 1 : 0) << testCase.anchor.toStdString();
        if (testCase.enabled) {
            EXPECT_EQ(committed.at(0).at(0).toString(), testCase.committedAnchor);
            EXPECT_EQ(committed.at(0).at(1).toString(), testCase.committedNote);
            EXPECT_EQ(committed.at(0).at(2).value<MarginNote::Side>(), MarginNote::Side::left)
                << "a hidden side picker keeps the initial side";
        }
    }

    // Inline notes hand the text back as typed.
    const std::pair<QString, bool> inlineCases[] = {{" \t ", false}, {"\n", true}, {"  spaced  ", true}};
    // The inline editor applies the same blank rule but commits the text untrimmed, spaces
    // included.
    for (const auto& [typed, enabled] : inlineCases) {
        InlineNoteEditor editor(typed, QStringLiteral("transcript.note.save"));
        QSignalSpy committed(&editor, &InlineNoteEditor::committed);
        EXPECT_EQ(editor.submitButton()->isEnabled(), enabled);
        editor.show();
        QTest::keyClick(editor.textField(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(committed.count(), enabled ? 1 : 0);
        if (enabled) {
            EXPECT_EQ(committed.at(0).at(0).toString(), typed);
        }
    }
}

// In a popover's width, in every language, the side picker and the two
// buttons of a margin note's editor each show whole, apart, inside it; the
// side picker once sat beside the buttons, under "Cancel".
TEST(AnnotationEditors, TheMarginNoteEditorsControlsFitApartInEveryLanguage)
{
    test::EnglishAfterwards english;
    for (const auto language : {LocalizationManager::Language::english, LocalizationManager::Language::german,
                                LocalizationManager::Language::spanish, LocalizationManager::Language::french,
                                LocalizationManager::Language::italian}) {
        LocalizationManager::shared().setCurrentLanguage(language);
        MarginNoteEditor editor(QStringLiteral("second law"), QString(), MarginNote::Side::right,
                                QStringLiteral("transcript.note.add.button"), true);
        // A fixed 300 px width stands in for the popover's width.
        editor.setFixedWidth(300);
        editor.show();
        // Lets the layout run so the geometries read below are final.
        QApplication::processEvents();
        // The side picker has no accessor and is found by its object name.
        auto* side = editor.findChild<QWidget*>(QStringLiteral("marginNoteSide"));
        ASSERT_NE(side, nullptr);
        const QList<QWidget*> controls{side, editor.cancelButton(), editor.submitButton()};
        for (qsizetype index = 0; index < controls.size(); ++index) {
            QWidget* control = controls.at(index);
            // Each control must lie within the editor, be no narrower than its minimum size hint
            // (so its text is not cut), and overlap no later control in the list.
            EXPECT_TRUE(editor.rect().contains(control->geometry())) << int(language) << " control " << index;
            EXPECT_GE(control->width(), control->minimumSizeHint().width()) << int(language) << " control " << index;
            for (qsizetype other = index + 1; other < controls.size(); ++other)
                EXPECT_FALSE(control->geometry().intersects(controls.at(other)->geometry()))
                    << int(language) << " controls " << index << " and " << other;
        }
    }
}

TEST(NoteInsertZone, ActiveZoneIsASpacerThatIgnoresClicks)
{
    NoteInsertZone zone;
    zone.resize(300, 28);
    zone.show();
    QSignalSpy activated(&zone, &NoteInsertZone::activated);
    // A click in the middle of the 28 px zone activates it once.
    QTest::mouseClick(&zone, Qt::LeftButton, {}, QPoint(150, 14));
    EXPECT_EQ(activated.count(), 1);
    zone.setActive(true);
    // Once active the zone collapses to a 2 px spacer.
    EXPECT_EQ(zone.height(), 2);
    // A click inside the 2 px strip must not emit activated again.
    QTest::mouseClick(&zone, Qt::LeftButton, {}, QPoint(150, 1));
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(zone.cursor().shape(), Qt::ArrowCursor) << "no cursor is left behind";
}

TEST(KeyedRowContainer, RebuildKeepsTheRowsOfSurvivingKeys)
{
    QScrollArea area;
    // Parented to the area first; setWidget then puts it inside the scroll viewport.
    auto* container = new KeyedRowContainer(&area);
    area.setWidgetResizable(true);
    area.setWidget(container);
    area.resize(300, 400);
    area.show();
    // Builds one entry per key: the key, a factory for a 30 px row named after it, and the row
    // height 30.
    auto entries = [](const QStringList& keys) {
        QList<KeyedRowContainer::Entry> list;
        for (const QString& key : keys)
            list.append({key, [key] {
                             auto* row = new QWidget;
                             row->setObjectName(key);
                             row->setFixedHeight(30);
                             return row;
                         },
                         30});
        return list;
    };
    container->setEntries(entries({"a", "b", "c"}));
    // The 400 px area fits all three 30 px rows, so all three factories run.
    container->makeVisibleRows();
    QWidget* rowB = container->row("b");
    ASSERT_TRUE(rowB);
    EXPECT_EQ(container->createdRowCount(), 3);

    // b and c survive the rebuild and must keep their widgets; createdRowCount is cumulative, so
    // only z and d raise it from 3 to 5.
    container->setEntries(entries({"z", "b", "c", "d"}));
    container->makeVisibleRows();
    EXPECT_EQ(container->row("b"), rowB);
    EXPECT_EQ(container->keptKeys(), (QStringList{"b", "c"}));
    EXPECT_EQ(container->createdRowCount(), 5) << "only z and d are new";
    // Lets the layout place the rows, so z, first in the new order, sits above b.
    QApplication::processEvents();
    EXPECT_LT(container->rowRect("z").top(), container->rowRect("b").top());
}

} // namespace
