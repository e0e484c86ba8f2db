/*
 * End-to-end tests of the transcript panel, driven through its real widgets: mouse clicks, typed
 * keys and text selections go in, and the checks read back the live ProcessingState, the Lecture
 * record, the cached consolidated file and an exported page. The Shell helper loads a lecture into
 * the panel the same way before each step. The fixture's helpers find passage rows, popover
 * editors and text ranges. Most steps pump the event loop with settle or waitFor, and flush
 * deferred deletes, before they check anything, because the panel rebuilds rows and editors
 * through queued events.
 */
#include "export/ExportManager.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/HighlightChip.h"
#include "panel/HighlightColorPicker.h"
#include "panel/KeyedRowContainer.h"
#include "panel/MarginNoteChip.h"
#include "panel/MarginNoteEditor.h"
#include "panel/NoteInsertEditor.h"
#include "panel/NoteInsertZone.h"
#include "panel/PanelContentView.h"
#include "panel/PanelExpandedSheet.h"
#include "panel/SelectablePassage.h"
#include "panel/TextBlockRow.h"
#include "panel/TranscriptPanelView.h"

#include "library/AnnotationCoding.h"
#include "library/AppPaths.h"
#include "library/LectureAnnotations.h"
#include "library/LectureFileCache.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "EnglishAfterwards.h"
#include "TaskRunner.h"
#include "Widgets.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace vellumark;

namespace {

// Makes ten passes over the event queue instead of one, so events posted while earlier ones are
// handled also run before the caller checks the widgets.
void settle()
{
    for (int round = 0; round < 10; ++round)
        QApplication::processEvents();
}

// Polls the predicate, settling before each check, for up to 5000 ms. Returns false on timeout, so
// callers wrap it in ASSERT_TRUE to stop the test early instead of using a widget that never
// appeared.
template<typename Predicate>
bool waitFor(Predicate predicate)
{
    return QTest::qWaitFor([&] {
        settle();
        return predicate();
    }, 5000);
}

// Builds encoded transcript bytes from (start, text) pairs. Each segment gets a fresh id and lasts
// four seconds. For example {{0, …}, {5, …}} gives the spans 0–4 and 5–9. std::get throws if
// encodeList returns anything but bytes.
QByteArray transcript(const QList<std::pair<double, QString>>& parts)
{
    QList<TranscriptSegment> segments;
    for (const auto& [start, text] : parts)
        segments.append({QUuid::createUuid(), text, start, start + 4, {}});
    return std::get<QByteArray>(TranscriptSegment::encodeList(segments));
}

// A 320×180 image filled with one colour is enough to show up as a timeline frame. The same image
// is stored in both image fields.
CapturedScreenshot screenshot(double time, Qt::GlobalColor colour)
{
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.timestamp = time;
    shot.image = QImage(320, 180, QImage::Format_RGB32);
    shot.image.fill(colour);
    shot.nsImage = shot.image;
    return shot;
}

// Stands in for the app shell: resets the live state for the selected
// lecture, fills it from the record, then hands both to the panel.
class Shell
{
public:
    // Holds references only. The panel and the state must outlive the Shell, which the fixture's
    // member order ensures.
    explicit Shell(TranscriptPanelView& panel, ProcessingState& state)
        : m_panel(panel)
        , m_state(state)
    {
    }

    // Resets first so that nothing from the previous lecture survives in the live state.
    // Transcript data that is missing or fails to decode becomes an empty segment list rather than
    // an error. The panel is given the session id read after the reset, and undecodable fields are
    // reported only for a real lecture. A null lecture just clears the selection.
    void select(Lecture* lecture, const QList<CapturedScreenshot>& screenshots = {})
    {
        m_state.reset();
        if (lecture) {
            m_state.setTranscriptSegments(TranscriptSegment::decodeList(lecture->transcriptData().value_or("[]")).value_or(QList<TranscriptSegment>{}));
            m_state.setScreenshots(screenshots);
            LectureAnnotations::loadInto(*lecture, m_state);
        }
        m_panel.setSelection(lecture, m_state.sessionID());
        if (lecture)
            m_panel.setUndecodableFields(AnnotationWriteBack::findUndecodableFields(*lecture));
        settle();
    }

private:
    TranscriptPanelView& m_panel;
    ProcessingState& m_state;
};

// Each test gets a fresh state, two lectures and a shown panel. Members are built in declaration
// order: state, first, second, panel, shell. So the panel and shell are always built after the
// state they point at.
class PanelEndToEndTest : public ::testing::Test
{
protected:
    PanelEndToEndTest()
        : first(QStringLiteral("First"), std::nullopt, std::nullopt)
        , second(QStringLiteral("Second"), std::nullopt, std::nullopt)
        , panel(&state)
        , shell(panel, state)
    {
        // The first lecture has two transcript passages, consolidated notes and one stored note
        // with afterTimestamp -1. The second has a single passage and no annotations, so any data
        // later found on it leaked across a selection change.
        first.setStatusRaw(QStringLiteral("complete"));
        first.setTranscriptData(transcript({{0, "Welcome to the lecture on entropy."}, {5, "Today we measure heat."}}));
        first.setConsolidatedData(QByteArray("# Entropy\n\nHeat flows from hot to cold."));
        first.setNotesData(QByteArray(R"([{"id":"0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","afterTimestamp":-1,"text":"Stored note","createdAt":700000000}])"));
        second.setStatusRaw(QStringLiteral("complete"));
        second.setTranscriptData(transcript({{0, "Another lecture entirely."}}));
        // The panel must be shown and sized, or isVisible checks and geometry-based layout would
        // fail.
        panel.resize(480, 900);
        panel.show();
    }

    // The timeline container also holds rows that are not text blocks, so only TextBlockRow rows
    // are counted, in key order. QList::value returns nullptr for an index out of range, which is
    // what the waitFor calls rely on while rows are still being built.
    TextBlockRow* passageRow(int index)
    {
        QList<TextBlockRow*> rows;
        KeyedRowContainer* container = panel.content()->timelineRows();
        for (const QString& key : container->keys()) {
            if (auto* row = qobject_cast<TextBlockRow*>(container->row(key)))
                rows.append(row);
        }
        return rows.value(index);
    }

    // Popovers open as their own top-level windows, so they are searched across all windows.
    // Hidden windows are skipped, so a popover closed in an earlier step cannot be returned. The
    // first match wins.
    template<typename Widget>
    Widget* visibleTopLevelChild()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto* found = window->findChild<Widget*>())
                return found;
        }
        return nullptr;
    }

    // Selects the first occurrence of the phrase, as a user drag would. The phrase must be in the
    // passage: indexOf would give -1 and the cursor would land at the wrong place. Settling lets
    // the row show its selection-driven buttons before the caller clicks them.
    void selectInPassage(TextBlockRow* row, const QString& phrase)
    {
        SelectablePassage* passage = row->passage();
        const int start = int(passage->toPlainText().indexOf(phrase));
        QTextCursor cursor(passage->document());
        cursor.setPosition(start);
        cursor.setPosition(start + int(phrase.size()), QTextCursor::KeepAnchor);
        passage->setTextCursor(cursor);
        settle();
    }

    ProcessingState state;
    Lecture first;
    Lecture second;
    TranscriptPanelView panel;
    Shell shell;
};

TEST_F(PanelEndToEndTest, AnnotationsLandInTheirOwnLectureAcrossAChangeOfSelection)
{
    // The frame at 4.5 s lies between the two passages, which run 0–4 and 5–9.
    const QList<CapturedScreenshot> shots = {screenshot(4.5, Qt::darkBlue)};
    shell.select(&first, shots);
    ASSERT_TRUE(waitFor([&] { return passageRow(0) != nullptr; }));

    // A selection becomes a yellow highlight.
    TextBlockRow* row = passageRow(0);
    // The highlight button is expected only once text is selected, hence the visibility check
    // before clicking.
    selectInPassage(row, QStringLiteral("entropy"));
    ASSERT_TRUE(row->highlightButton() && row->highlightButton()->isVisible());
    QTest::mouseClick(row->highlightButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return visibleTopLevelChild<HighlightColorPicker>() != nullptr; }));
    // The swatch click is what commits the highlight, so the state is checked right after it.
    QTest::mouseClick(visibleTopLevelChild<HighlightColorPicker>()->swatch(TextHighlight::HighlightColor::yellow),
                      Qt::LeftButton);
    settle();
    ASSERT_EQ(state.textHighlights().size(), 1);
    EXPECT_EQ(state.textHighlights()[0].anchorText, "entropy");
    EXPECT_EQ(state.textHighlights()[0].color, TextHighlight::HighlightColor::yellow);

    // And a margin note.
    row = passageRow(0);
    // A new selection on the re-fetched row, since highlighting may have rebuilt the row's
    // contents.
    selectInPassage(row, QStringLiteral("lecture"));
    ASSERT_NE(row->marginNoteButton(), nullptr);
    QTest::mouseClick(row->marginNoteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return visibleTopLevelChild<MarginNoteEditor>() != nullptr; }));
    MarginNoteEditor* editor = visibleTopLevelChild<MarginNoteEditor>();
    EXPECT_EQ(editor->anchorField()->text(), "lecture");
    QTest::keyClicks(editor->noteField(), QStringLiteral("Defined in chapter 2"));
    QTest::mouseClick(editor->submitButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(state.marginNotes().size(), 1);
    // No side was chosen in the editor, so this checks the side the submitted note carries.
    EXPECT_EQ(state.marginNotes()[0].side, MarginNote::Side::right);
    // The row shows both chips, the margin note's above the highlight's
    // although the highlight came first (chips replaced on the way are gone).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The row is fetched again and chips are counted only after deferred deletes have run.
    // Otherwise chips scheduled for deletion would still be found as children.
    row = passageRow(0);
    const QList<MarginNoteChip*> noteChips = row->findChildren<MarginNoteChip*>();
    const QList<HighlightChip*> highlightChips = row->findChildren<HighlightChip*>();
    ASSERT_EQ(noteChips.size(), 1);
    ASSERT_EQ(highlightChips.size(), 1);
    EXPECT_TRUE(noteChips[0]->isVisibleTo(row) && highlightChips[0]->isVisibleTo(row));
    // mapTo gives each chip's top-left in row coordinates, so a smaller y means higher in the row.
    EXPECT_LT(noteChips[0]->mapTo(row, QPoint()).y(), highlightChips[0]->mapTo(row, QPoint()).y());

    // An inline note after the first passage.
    const QList<NoteInsertZone*> zones = panel.content()->timelineRows()->findChildren<NoteInsertZone*>();
    ASSERT_GE(zones.size(), 2);
    // zones[1] is the insert zone after the first passage, which is why the new note's
    // afterTimestamp is later expected to be 0, that passage's start.
    QTest::mouseClick(zones[1], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.findChild<NoteInsertEditor*>() != nullptr; }));
    NoteInsertEditor* noteEditor = panel.findChild<NoteInsertEditor*>();
    QTest::keyClicks(noteEditor->textField(), QStringLiteral("  Ask about units "));
    QTest::mouseClick(noteEditor->submitButton(), Qt::LeftButton);
    settle();
    // Two notes, because the stored note from the record is still there. The typed text has its
    // outer spaces trimmed.
    ASSERT_EQ(state.notes().size(), 2);
    EXPECT_EQ(state.notes()[1].text, "Ask about units");

    // The notes, edited in edit mode without leaving it.
    panel.model()->setPanelTab(PanelTab::notes);
    panel.model()->setNotesDisplayMode(NotesDisplayMode::edit);
    settle();
    // Typing goes straight to the end of the consolidated notes. The record is checked without any
    // save step, so edits must reach the lecture as they are typed.
    QPlainTextEdit* notesEditor = panel.content()->notesEditor();
    notesEditor->moveCursor(QTextCursor::End);
    QTest::keyClicks(notesEditor, QStringLiteral(" Always."));
    EXPECT_EQ(panel.model()->notesDisplayMode(), NotesDisplayMode::edit);
    const QByteArray editedNotes("# Entropy\n\nHeat flows from hot to cold. Always.");
    EXPECT_EQ(first.consolidatedData(), editedNotes);

    // Mid-edit (a new inline note half typed), the selection moves away and back.
    panel.model()->setNotesDisplayMode(NotesDisplayMode::view);
    panel.model()->activateNotesInsert(0);
    settle();
    ASSERT_TRUE(waitFor([&] { return panel.findChild<NoteInsertEditor*>() != nullptr; }));
    QTest::keyClicks(panel.findChild<NoteInsertEditor*>()->textField(), QStringLiteral("half typed"));
    // Selecting the second lecture must reset the tab to the transcript and clear the pending
    // insert index, so no leftover editor can write into it.
    shell.select(&second);
    EXPECT_EQ(panel.model()->panelTab(), PanelTab::transcript);
    EXPECT_FALSE(panel.model()->notesInsertingAtIndex());
    shell.select(&first, shots);

    // Every annotation field of the second lecture must still be empty after the round trip.
    for (LectureField field : {LectureField::notesData, LectureField::marginNotesData, LectureField::highlightsData,
                               LectureField::notesInlineNotesData, LectureField::consolidatedData}) {
        EXPECT_FALSE(second.dataField(field)) << "nothing lands in the second lecture: field " << int(field);
    }
    EXPECT_EQ(AnnotationCoding::decodeList<TextHighlight>(*first.highlightsData())->size(), 1);
    EXPECT_EQ(AnnotationCoding::decodeList<MarginNote>(*first.marginNotesData())->first().noteText, "Defined in chapter 2");
    const QList<UserNote> notes = *AnnotationCoding::decodeList<UserNote>(*first.notesData());
    ASSERT_EQ(notes.size(), 2);
    // The stored note's createdAt must come back exactly after decoding and re-encoding, not be
    // restamped.
    EXPECT_EQ(notes[0].createdAt, 700000000) << "the stored note is kept exactly";
    EXPECT_EQ(notes[1].afterTimestamp, 0);
    EXPECT_FALSE(first.notesInlineNotesData()) << "the half-typed note was dropped";
    // The consolidated notes are also written to a cached .md file named from the lecture id, and
    // it must hold the same bytes as the record.
    QFile cached(QDir(AppPaths::consolidatedDirectory()).filePath(LectureFileCache::fileName(first.id(), ".md")));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), editedNotes);

    // Back on the first lecture, the panel shows them again.
    EXPECT_EQ(state.textHighlights().size(), 1);
    EXPECT_EQ(panel.model()->notesText(), QString::fromUtf8(editedNotes));

    // A re-export of the first lecture from its record shows every change on
    // its page, and nothing of what was dropped.
    const QList<TranscriptSegment> stored = TranscriptSegment::decodeList(*first.transcriptData()).value_or(QList<TranscriptSegment>{});
    const QString index = test::runOrThrow(ExportManager::exportLecture(
        first, stored, shots, QString::fromUtf8(first.consolidatedData().value_or(QByteArray())), std::nullopt, std::nullopt, {}));
    QFile pageFile(index);
    ASSERT_TRUE(pageFile.open(QIODevice::ReadOnly)) << index.toStdString();
    const QString page = QString::fromUtf8(pageFile.readAll());
    const QString markedPassage = QStringLiteral("<mark class=\"hl-yellow\" data-hl=\"yellow\">entropy</mark>");
    EXPECT_TRUE(page.contains(markedPassage)) << "the yellow highlight";
    EXPECT_TRUE(page.contains(QStringLiteral("Defined in chapter 2"))) << "the margin note";
    // The inline note is compared against the exporter's own HTML for a user note, so the check
    // does not depend on its markup.
    EXPECT_TRUE(page.contains(ExportManager::userNoteHTML(QStringLiteral("Ask about units")))) << "the inline note";
    EXPECT_TRUE(page.contains(QStringLiteral("Heat flows from hot to cold. Always."))) << "the edited notes";
    EXPECT_FALSE(page.contains(QStringLiteral("half typed")));
}

// Screenshots arriving, a frame added and a screenshot removed each rebuild
// the timeline while the user may be typing in a passage row that stays; a
// highlight of the same passage (made in the enlarged sheet, or brought by
// a read of the stored lists) changes the row's annotations.
TEST_F(PanelEndToEndTest, ARebuiltTimelineKeepsTheOpenEditorsAndWhatWasTypedInThem)
{
    // Twelve rounds: each of the four timeline changes is tried against each of the three editors.
    enum class Change { screenshotsArrive, frameAdded, screenshotRemoved, passageHighlighted };
    enum class Editor { marginNotePopover, marginNoteInlineEdit, noteInsert };
    // The stored margin note is anchored on "lecture" in the passage starting at 0, so its chip
    // sits in the first passage row.
    const MarginNote stored = MarginNote::make(0, QStringLiteral("lecture"), QStringLiteral("Stored"), MarginNote::Side::right);
    first.setMarginNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<MarginNote>{stored})));
    const CapturedScreenshot early = screenshot(2.5, Qt::darkBlue);
    for (const Change change :
         {Change::screenshotsArrive, Change::frameAdded, Change::screenshotRemoved, Change::passageHighlighted}) {
        for (const Editor kind : {Editor::marginNotePopover, Editor::marginNoteInlineEdit, Editor::noteInsert}) {
            SCOPED_TRACE(testing::Message() << "change " << int(change) << ", editor " << int(kind));
            // Selecting the second lecture and then the first reloads the record, so every round
            // starts from a fresh state and timeline.
            shell.select(&second);
            // For screenshotsArrive the lecture starts with no frames, so the later setScreenshots
            // really adds one. Every other change starts with the frame at 2.5 s.
            shell.select(&first, change == Change::screenshotsArrive ? QList<CapturedScreenshot>{}
                                                                     : QList<CapturedScreenshot>{early});
            ASSERT_TRUE(waitFor([&] { return passageRow(0) != nullptr; }));
            // QPointer becomes null if the row is deleted, which is how the later checks tell
            // whether the rebuild replaced it.
            QPointer<TextBlockRow> row = passageRow(0);

            // An editor open with half a thought in it.
            QPointer<QWidget> editor;
            QPlainTextEdit* field = nullptr;
            QPushButton* submit = nullptr;
            switch (kind) {
            case Editor::marginNotePopover: {
                selectInPassage(row, QStringLiteral("entropy"));
                QTest::mouseClick(row->marginNoteButton(), Qt::LeftButton);
                ASSERT_TRUE(waitFor([&] { return visibleTopLevelChild<MarginNoteEditor>() != nullptr; }));
                auto* noteEditor = visibleTopLevelChild<MarginNoteEditor>();
                editor = noteEditor;
                field = noteEditor->noteField();
                submit = noteEditor->submitButton();
                break;
            }
            case Editor::marginNoteInlineEdit: {
                MarginNoteChip* chip = nullptr;
                // Looks for the chip by the stored note's id rather than by position, so any other
                // chip in the row is ignored.
                for (MarginNoteChip* candidate : row->findChildren<MarginNoteChip*>()) {
                    if (candidate->note().id == stored.id)
                        chip = candidate;
                }
                ASSERT_NE(chip, nullptr);
                QTest::mouseClick(chip->editButton(), Qt::LeftButton);
                ASSERT_TRUE(waitFor([&] { return row->findChild<MarginNoteEditor*>() != nullptr; }));
                auto* noteEditor = row->findChild<MarginNoteEditor*>();
                editor = noteEditor;
                field = noteEditor->noteField();
                // Moves the cursor to the end so the typed text follows the existing "Stored",
                // which is why the check afterwards uses endsWith.
                field->moveCursor(QTextCursor::End);
                submit = noteEditor->submitButton();
                break;
            }
            case Editor::noteInsert: {
                const QList<NoteInsertZone*> zones = panel.content()->timelineRows()->findChildren<NoteInsertZone*>();
                ASSERT_GE(zones.size(), 2);
                QTest::mouseClick(zones[1], Qt::LeftButton);
                ASSERT_TRUE(waitFor([&] { return panel.findChild<NoteInsertEditor*>() != nullptr; }));
                auto* noteEditor = panel.findChild<NoteInsertEditor*>();
                editor = noteEditor;
                field = noteEditor->textField();
                submit = noteEditor->submitButton();
                break;
            }
            }
            QTest::keyClicks(field, QStringLiteral(" half a thought"));

            switch (change) {
            case Change::screenshotsArrive:
                state.setScreenshots({early});
                break;
            case Change::frameAdded:
                // Copies the current frames and appends one at 7 s, so the early frame stays and
                // the list grows by one.
                state.setScreenshots(QList<CapturedScreenshot>(state.screenshots()) << screenshot(7, Qt::darkGreen));
                break;
            case Change::screenshotRemoved:
                state.removeScreenshot(early.id);
                break;
            case Change::passageHighlighted:
                // A blue highlight keyed to this row's passage changes the row's annotations while
                // the editor is open, as if it had come from the sheet or a stored read.
                state.setTextHighlights(QList<TextHighlight>(state.textHighlights())
                                        << TextHighlight::make(row->model()->passageKey(), QStringLiteral("heat"),
                                                               TextHighlight::HighlightColor::blue));
                break;
            }
            settle();
            // Deferred deletes are flushed so that a row or editor replaced by the rebuild is
            // really gone before the QPointers are checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            ASSERT_TRUE(row) << "the passage row stays";
            EXPECT_EQ(passageRow(0), row.data());
            ASSERT_TRUE(editor) << "the editor stays open";
            EXPECT_TRUE(editor->isVisible());
            EXPECT_TRUE(field->toPlainText().endsWith(QStringLiteral(" half a thought")));
            if (kind == Editor::marginNotePopover) {
                // Only the popover depends on the passage selection, so only for it must the
                // selection and the margin note button survive the rebuild.
                EXPECT_EQ(row->passage()->textCursor().selectedText(), QStringLiteral("entropy")) << "the selection stays";
                EXPECT_TRUE(row->marginNoteButton()->isVisible());
            }

            // Saved, what was typed lands in the record.
            QTest::mouseClick(submit, Qt::LeftButton);
            settle();
            // An inline insert is saved into the notes data and both margin note editors into the
            // margin note data, so each round reads the matching field.
            const QByteArray notes = kind == Editor::noteInsert ? first.notesData().value_or(QByteArray())
                                                               : first.marginNotesData().value_or(QByteArray());
            EXPECT_TRUE(notes.contains("half a thought")) << notes.constData();
            // The next round starts from the stored note alone.
            first.setMarginNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<MarginNote>{stored})));
            first.setNotesData(std::nullopt);
        }
    }
}

// A stored list that cannot be read is kept as it is, so nothing added to
// it can be stored: the panel says so, and a note typed for it stays in its
// editor instead of seeming saved.
TEST_F(PanelEndToEndTest, AnUnreadableStoredListIsToldAndWhatIsTypedStaysInItsEditor)
{
    // Each case pairs a field that will hold unreadable bytes with the tab where its notice is
    // shown and that notice's object name.
    struct Case
    {
        LectureField field;
        PanelTab tab;
        QString notice;
    };
    const Case cases[] = {
        {LectureField::marginNotesData, PanelTab::transcript, QStringLiteral("transcriptUnreadableNotice")},
        {LectureField::notesInlineNotesData, PanelTab::notes, QStringLiteral("notesUnreadableNotice")},
    };
    // The array is never closed, so these bytes cannot be decoded as a list.
    const QByteArray unreadable("[{\"written by\":\"a later version\"}");
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.field));
        // Switching away first makes the next select load the first lecture again, now with the
        // unreadable bytes.
        shell.select(&second);
        first.setDataField(c.field, unreadable);
        shell.select(&first);
        panel.model()->setPanelTab(c.tab);
        settle();
        auto* notice = panel.findChild<QWidget*>(c.notice);
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible()) << "the user is told";

        QPointer<QWidget> editor;
        QPlainTextEdit* field = nullptr;
        if (c.tab == PanelTab::transcript) {
            ASSERT_TRUE(waitFor([&] { return passageRow(0) != nullptr; }));
            TextBlockRow* row = passageRow(0);
            selectInPassage(row, QStringLiteral("entropy"));
            QTest::mouseClick(row->marginNoteButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return visibleTopLevelChild<MarginNoteEditor>() != nullptr; }));
            auto* noteEditor = visibleTopLevelChild<MarginNoteEditor>();
            editor = noteEditor;
            field = noteEditor->noteField();
            QTest::keyClicks(field, QStringLiteral("worth keeping"));
            QTest::mouseClick(noteEditor->submitButton(), Qt::LeftButton);
        } else {
            // In the notes case the insert zone lives in the notes rows, which are built after the
            // tab switch, so the test waits for them to appear.
            ASSERT_TRUE(waitFor([&] { return !panel.content()->notesRows()->findChildren<NoteInsertZone*>().isEmpty(); }));
            QTest::mouseClick(panel.content()->notesRows()->findChildren<NoteInsertZone*>().first(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return panel.findChild<NoteInsertEditor*>() != nullptr; }));
            auto* noteEditor = panel.findChild<NoteInsertEditor*>();
            editor = noteEditor;
            field = noteEditor->textField();
            QTest::keyClicks(field, QStringLiteral("worth keeping"));
            QTest::mouseClick(noteEditor->submitButton(), Qt::LeftButton);
        }
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // After the submit the editor must still be open with the text intact, the bytes in the
        // record must be unchanged, and neither live list may hold the note.
        ASSERT_TRUE(editor) << "the editor stays open";
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(field->toPlainText(), QStringLiteral("worth keeping"));
        EXPECT_EQ(first.dataField(c.field), unreadable) << "the stored bytes are kept";
        EXPECT_TRUE(state.marginNotes().isEmpty() && state.notesInlineNotes().isEmpty()) << "nothing seems saved";
        // The popover is closed so the next case's search for a visible editor cannot find this
        // one. The field is then cleared so later cases and selections read normally.
        if (auto* popover = editor->parentWidget(); c.tab == PanelTab::transcript && popover)
            popover->close();
        first.setDataField(c.field, std::nullopt);
    }
    // A lecture whose lists all read shows no notice.
    shell.select(&second);
    // The second lecture has no margin note or inline note data at all, so nothing is unreadable.
    EXPECT_FALSE(test::requireChild<QWidget>(panel, QStringLiteral("transcriptUnreadableNotice"))->isVisible());
}

TEST_F(PanelEndToEndTest, ExpandedSheetKeepsItsFontSizeClosesOnEscapeAndStoresItsNotes)
{
    shell.select(&first);
    panel.model()->setPanelTab(PanelTab::notes);
    QTest::mouseClick(panel.enlargeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.expandedSheet() && panel.expandedSheet()->isVisible(); }));
    PanelExpandedSheet* sheet = panel.expandedSheet();
    EXPECT_EQ(sheet->model()->panelTab(), PanelTab::notes) << "opened on the panel's tab";
    // 14 is the size the sheet's slider shows on its first opening in this test.
    EXPECT_EQ(sheet->fontSizeSlider()->value(), 14);

    // Setting 30 gives back 22, so the slider caps the size at 22. The size is also written to
    // user defaults, and the content scales against 12: 22 / 12 ≈ 1.83.
    sheet->fontSizeSlider()->setValue(30);
    EXPECT_EQ(sheet->fontSizeSlider()->value(), 22);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("expandedPanelFontSize")).toDouble(), 22.0);
    EXPECT_DOUBLE_EQ(sheet->content()->fontScale(), 22.0 / 12.0);

    // A note made in the sheet is in the record at once.
    sheet->model()->activateNotesInsert(-1);
    // -1 is the index before the first passage. The commit returns true and the note is in the
    // record at once, with no separate save.
    EXPECT_TRUE(sheet->model()->commitNotesInsert(QStringLiteral("from the sheet"), -1));
    EXPECT_TRUE(first.notesInlineNotesData()->contains("from the sheet"));
    EXPECT_FALSE(panel.model()->notesInsertingAtIndex()) << "the sheet's editors are its own";

    // Return in a field does not close it; Escape does.
    sheet->model()->activateNotesInsert(0);
    settle();
    ASSERT_TRUE(waitFor([&] { return sheet->findChild<NoteInsertEditor*>() != nullptr; }));
    QPlainTextEdit* field = sheet->findChild<NoteInsertEditor*>()->textField();
    field->setFocus();
    // Return in the field must not reach the sheet as a close, while Escape on the sheet itself
    // must close it. The wait accepts a sheet that is either hidden or destroyed.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !panel.expandedSheet() || !panel.expandedSheet()->isVisible(); }));

    // The next opening uses the stored size.
    QTest::mouseClick(panel.enlargeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel.expandedSheet() && panel.expandedSheet()->isVisible(); }));
    EXPECT_EQ(panel.expandedSheet()->fontSizeSlider()->value(), 22);
    panel.expandedSheet()->close();
}

} // namespace

// The editor a margin note opens in its row speaks the interface's language,
// and follows a change of it while open; its button once said "Save" in
// every language.
TEST_F(PanelEndToEndTest, AMarginNotesEditorInItsRowFollowsTheLanguage)
{
    // The language stays changed only while this object is held.
    test::EnglishAfterwards english;
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::german);
    const MarginNote stored = MarginNote::make(0, QStringLiteral("lecture"), QStringLiteral("Stored"), MarginNote::Side::right);
    first.setMarginNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<MarginNote>{stored})));
    shell.select(&first);
    ASSERT_TRUE(waitFor([&] { return passageRow(0) != nullptr; }));
    QPointer<TextBlockRow> row = passageRow(0);
    const QList<MarginNoteChip*> chips = row->findChildren<MarginNoteChip*>();
    ASSERT_EQ(chips.size(), 1);
    // The stored note's edit button opens the editor inside the row, not as a popover. Its
    // QPointer catches a rebuild that deletes it.
    QTest::mouseClick(chips.first()->editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return row->findChild<MarginNoteEditor*>() != nullptr; }));
    QPointer<MarginNoteEditor> editor = row->findChild<MarginNoteEditor*>();

    // German is set again inside the loop, after the editor was opened in German, and then French.
    // So the labels are checked both as built and after a change while the editor is open.
    for (const auto language : {LocalizationManager::Language::german, LocalizationManager::Language::french}) {
        LocalizationManager::shared().setCurrentLanguage(language);
        settle();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->submitButton()->text(), localized(QStringLiteral("transcript.note.save"))) << int(language);
        EXPECT_EQ(editor->cancelButton()->text(), localized(QStringLiteral("transcript.note.cancel"))) << int(language);
        // Segment 0 of the side picker must show the left label and segment 1 the right label.
        auto* side = test::requireChild<ui::SegmentedControl>(*editor, QStringLiteral("marginNoteSide"));
        EXPECT_EQ(side->segment(0)->text(), localized(QStringLiteral("transcript.margin.side.left"))) << int(language);
        EXPECT_EQ(side->segment(1)->text(), localized(QStringLiteral("transcript.margin.side.right"))) << int(language);
    }
    EXPECT_NE(editor->submitButton()->text(), QStringLiteral("Save"));
}

TEST_F(PanelEndToEndTest, TheCopyButtonsShowTheirTextBesideTheSymbolInEveryLanguage)
{
    // Both copy buttons are checked in English and German. Each must show its label next to its
    // icon.
    test::EnglishAfterwards english;
    shell.select(&first);
    for (const auto language : {LocalizationManager::Language::english, LocalizationManager::Language::german}) {
        LocalizationManager::shared().setCurrentLanguage(language);
        for (const auto& [tab, name] : {std::pair{PanelTab::transcript, QStringLiteral("copyTranscript")},
                                        std::pair{PanelTab::notes, QStringLiteral("copyNotes")}}) {
            panel.model()->setPanelTab(tab);
            settle();
            auto* copy = test::requireChild<QToolButton>(panel, name);
            ASSERT_TRUE(copy->isVisible()) << name.toStdString();
            EXPECT_EQ(copy->text(), localized(QStringLiteral("transcript.copy")));
            EXPECT_EQ(copy->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << name.toStdString();
            // The button must be at least as wide as its icon plus its text, so the label is never
            // cut off in either language.
            EXPECT_GE(copy->width(), copy->iconSize().width() + copy->fontMetrics().horizontalAdvance(copy->text()))
                << name.toStdString() << " in language " << int(language);
        }
    }
}

TEST_F(PanelEndToEndTest, TheNotesHeadersItemsKeepTheirGapsInEveryLanguage)
{
    // The longest notice (German) once ran into the mode picker: the row took
    // its parent's spacing of 0.
    test::EnglishAfterwards english;
    shell.select(&first);
    panel.model()->setPanelTab(PanelTab::notes);
    // Marking the lecture as modified since export makes the re-export notice appear in the notes
    // header, so the widest header content is in place.
    state.setIsModifiedSinceExport(true);
    for (const auto language : {LocalizationManager::Language::english, LocalizationManager::Language::german}) {
        LocalizationManager::shared().setCurrentLanguage(language);
        settle();
        auto* header = test::requireChild<QWidget>(panel, QStringLiteral("notesHeader"));
        auto* notice = test::requireChild<QWidget>(*header, QStringLiteral("reexportNotice"));
        auto* picker = test::requireChild<QWidget>(*header, QStringLiteral("notesModePicker"));
        auto* copy = test::requireChild<QWidget>(*header, QStringLiteral("copyNotes"));
        ASSERT_TRUE(notice->isVisible());
        // QRect::right() is the last pixel inside the widget, so this difference is one more than
        // the free pixels between them. For example, a right of 99 and a left of 106 give 7, which
        // is 6 free pixels.
        EXPECT_GE(picker->geometry().left() - notice->geometry().right(), 6) << int(language);
        EXPECT_GE(copy->geometry().left() - picker->geometry().right(), 6) << int(language);
    }
}
