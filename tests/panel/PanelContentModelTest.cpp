/*
 * Tests PanelContentModel in its panel role over a ProcessingState, with two lectures to switch
 * between. select() resets the state to a new session before handing the model the lecture and
 * that session id, and editors opened under an older session must then drop their result. The
 * model's writeBack() is shared with PassageRowModel rows, so rows and model store through the
 * same selection. The cases cover where the notes text comes from, edit mode and tab across
 * changes, the inline and margin note editors, timeline rebuilding, and row actions on a text
 * selection.
 */
#include "panel/PanelContentModel.h"

#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/PassageRowModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

class PanelContentModelTest : public ::testing::Test
{
protected:
    // Declaration order builds state before model, which takes its address.
    PanelContentModelTest()
        : first(QStringLiteral("First"), std::nullopt, std::nullopt)
        , second(QStringLiteral("Second"), std::nullopt, std::nullopt)
        , model(PanelContentModel::Role::panel, &state)
    {
    }

    void select(Lecture* lecture)
    {
        state.reset();
        model.setSelection(lecture, state.sessionID());
    }

    ProcessingState state;
    Lecture first;
    Lecture second;
    PanelContentModel model;
};

TEST_F(PanelContentModelTest, NotesFallBackToTheCacheFileOnlyWhenTheRecordHasNone)
{
    // The cache file is read only because first has no consolidated data; once the record holds an
    // empty byte array, that wins over the file.
    LectureFileCache::writeConsolidated(QByteArray("from the file"), first.id());
    select(&first);
    EXPECT_EQ(model.notesText(), "from the file");

    first.setConsolidatedData(QByteArray());
    EXPECT_EQ(model.notesText(), "") << "empty record data is the notes text";

    // \xff\xfe is not valid UTF-8, so the notes read as empty.
    second.setConsolidatedData(QByteArray("\xff\xfe bad"));
    select(&second);
    EXPECT_EQ(model.notesText(), "") << "bytes that are not UTF-8 give no text";
}

TEST_F(PanelContentModelTest, EditModeSurvivesItsOwnSavesButNotANewText)
{
    first.setConsolidatedData(QByteArray("Notes"));
    select(&first);
    model.setPanelTab(PanelTab::notes);
    model.setNotesDisplayMode(NotesDisplayMode::edit);
    for (const QString& typed : {QStringLiteral("Notes!"), QStringLiteral("Notes!!")}) {
        // Each edit is stored at once and raises the flag, and the model's own store does not
        // leave edit mode.
        model.editNotesText(typed);
        EXPECT_EQ(model.notesDisplayMode(), NotesDisplayMode::edit);
        EXPECT_EQ(first.consolidatedData(), typed.toUtf8());
        EXPECT_TRUE(state.isModifiedSinceExport());
    }
    // A change the model did not make switches back to view while keeping the notes tab.
    first.setConsolidatedData(QByteArray("Consolidation wrote new notes"));
    EXPECT_EQ(model.notesDisplayMode(), NotesDisplayMode::view);
    EXPECT_EQ(model.notesText(), "Consolidation wrote new notes");
    EXPECT_EQ(model.panelTab(), PanelTab::notes);
}

TEST_F(PanelContentModelTest, ChangeOfLectureClosesEditorsAndShowsTheTranscriptWithoutNotes)
{
    first.setConsolidatedData(QByteArray("Notes"));
    select(&first);
    model.setPanelTab(PanelTab::notes);
    model.activateNotesInsert(2);
    // second has no notes, so the panel falls back to the transcript tab and the open insert
    // editor closes.
    select(&second);
    EXPECT_EQ(model.panelTab(), PanelTab::transcript);
    EXPECT_FALSE(model.notesInsertingAtIndex());

    second.setConsolidatedData(QByteArray("Other notes"));
    select(&first);
    model.setPanelTab(PanelTab::notes);
    select(&second);
    EXPECT_EQ(model.panelTab(), PanelTab::notes) << "a lecture with notes keeps the tab";
}

TEST_F(PanelContentModelTest, InlineNoteCommitTrimsSpacesAndTabsOnly)
{
    select(&first);
    state.setTranscriptSegments({{QUuid::createUuid(), "Hello.", 0, 1, {}}});
    // Spaces and tabs are trimmed but line breaks kept, so "\n" alone is a valid note; each commit
    // closes the editor and stores the note after timestamp 0.
    const std::pair<QString, QString> cases[] = {
        {" \t word ", "word"},
        {"\n", "\n"},
        {"line\n", "line\n"},
    };
    for (const auto& [typed, stored] : cases) {
        model.beginInsert(0);
        EXPECT_TRUE(model.commitInsert(typed, 0));
        EXPECT_EQ(state.notes().last().text, stored);
        EXPECT_EQ(state.notes().last().afterTimestamp, 0);
        EXPECT_FALSE(model.insertingAtTimestamp());
    }
    model.beginInsert(0);
    EXPECT_FALSE(model.commitInsert(QStringLiteral(" \t "), 0));
    EXPECT_EQ(model.insertingAtTimestamp(), 0.0) << "a blank note keeps the editor open";
    // Three committed notes give three ids in the stored bytes; the blank attempt added nothing.
    EXPECT_EQ(first.notesData()->count("\"id\""), 3);
}

TEST_F(PanelContentModelTest, EditorsExcludeEachOtherAndEmptyEditKeepsTheNote)
{
    select(&first);
    state.setNotesInlineNotes({UserNote::make(0, "kept")});
    const QUuid noteID = state.notesInlineNotes().first().id;
    model.beginNotesNoteEdit(noteID);
    // Opening the insert editor closes the note edit, and reopening the edit closes the insert.
    model.activateNotesInsert(-1);
    EXPECT_FALSE(model.notesEditingNoteID());
    model.beginNotesNoteEdit(noteID);
    EXPECT_FALSE(model.notesInsertingAtIndex());
    // A blank edit closes the editor but keeps the note's text and stores nothing.
    model.commitNotesNoteEdit(QStringLiteral("  "), noteID);
    EXPECT_FALSE(model.notesEditingNoteID());
    EXPECT_EQ(state.notesInlineNotes().first().text, "kept");
    EXPECT_FALSE(first.notesInlineNotesData()) << "nothing stored";
}

TEST_F(PanelContentModelTest, EditorOpenedForAnotherSessionDropsItsResult)
{
    select(&first);
    state.setTranscriptSegments({{QUuid::createUuid(), "Hello.", 0, 1, {}}});
    model.beginInsert(0);
    PassageRowModel row(PassageRowModel::Kind::transcriptPassage, 0, model.writeBack());
    row.setSelectedText(QStringLiteral("Hello"));
    // Both the insert editor and the margin-note popover are opened under the first lecture's
    // session.
    row.openNotePopover();

    // The selection moves to the second lecture while both are open.
    select(&second);
    state.setTranscriptSegments({{QUuid::createUuid(), "Other.", 0, 1, {}}});
    // Both commits belong to the old session, so neither the state nor either lecture gets a note,
    // and the popover closes.
    EXPECT_FALSE(model.commitInsert(QStringLiteral("late"), 0));
    row.commitNotePopover(QStringLiteral("Hello"), QStringLiteral("late"), MarginNote::Side::right);

    EXPECT_TRUE(state.notes().isEmpty());
    EXPECT_TRUE(state.marginNotes().isEmpty());
    EXPECT_FALSE(first.notesData());
    EXPECT_FALSE(first.marginNotesData());
    EXPECT_FALSE(second.notesData());
    EXPECT_FALSE(second.marginNotesData());
    EXPECT_FALSE(row.showingNotePopover());
}

TEST_F(PanelContentModelTest, TimelineRebuildsWhenTheCountsChange)
{
    select(&first);
    QSignalSpy rebuilt(&model, &PanelContentModel::timelineChanged);
    QList<TranscriptSegment> segments = {{QUuid::createUuid(), "One.", 0, 1, {}}};
    // Going from no segments to one changes the count and rebuilds; the second call only changes
    // text.
    state.setTranscriptSegments(segments);
    segments[0].text = QStringLiteral("Changed.");
    state.setTranscriptSegments(segments);
    EXPECT_EQ(rebuilt.count(), 1) << "a changed text with the same count keeps the cache";
    EXPECT_EQ(model.timelineItems().first().block.text, "One.");

    // Coming on screen groups again only lists it has not grouped yet.
    model.appear();
    EXPECT_EQ(rebuilt.count(), 2) << "the changed text is picked up";
    EXPECT_EQ(model.timelineItems().first().block.text, "Changed.");
    const QUuid passageID = model.timelineItems().first().id();
    model.appear();
    EXPECT_EQ(rebuilt.count(), 2) << "the same lists again: the passages keep their ids";
    EXPECT_EQ(model.timelineItems().first().id(), passageID);
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.timestamp = 0.5;
    // From no screenshots to one is a count change, so it rebuilds without appear().
    state.setScreenshots({shot});
    EXPECT_EQ(rebuilt.count(), 3);
    shot.id = QUuid::createUuid();
    state.setScreenshots({shot});
    // Same count but a new list: only appear() regroups it, and the screenshot's item takes its
    // id.
    model.appear();
    EXPECT_EQ(rebuilt.count(), 4) << "another list of screenshots of the same count is grouped";
    EXPECT_EQ(model.timelineItems().last().id(), shot.id);
}

TEST_F(PanelContentModelTest, PassageRowActionsTable)
{
    select(&first);
    PassageRowModel transcriptRow(PassageRowModel::Kind::transcriptPassage, 12.5, model.writeBack());
    PassageRowModel notesRow(PassageRowModel::Kind::notesParagraph, 2, model.writeBack());

    // Highlight: trimmed of spaces and tabs, line breaks kept; blank adds nothing.
    const std::pair<QString, std::optional<QString>> highlights[] = {
        {"  word\t", QStringLiteral("word")}, {"line\n", QStringLiteral("line\n")}, {" \t", std::nullopt}};
    // For each selection the picker opens, picking closes it and clears the selection, and blank
    // text adds no highlight.
    for (const auto& [selected, stored] : highlights) {
        const qsizetype before = state.textHighlights().size();
        transcriptRow.setSelectedText(selected);
        transcriptRow.openHighlightPicker();
        EXPECT_TRUE(transcriptRow.showsSelectionActions());
        transcriptRow.pickHighlightColor(TextHighlight::HighlightColor::green);
        EXPECT_FALSE(transcriptRow.showingHighlightPicker());
        EXPECT_EQ(transcriptRow.selectedText(), "");
        if (stored)
            EXPECT_EQ(state.textHighlights().last().anchorText, *stored);
        else
            EXPECT_EQ(state.textHighlights().size(), before);
    }
    // Two of the three selections were kept, both at the row's 12.5 timestamp.
    EXPECT_EQ(transcriptRow.highlights().size(), 2);
    EXPECT_EQ(transcriptRow.highlights().first().passageTimestamp, 12.5);

    // A margin note on the notes side starts on the left without a picker,
    // and an inline edit stores left whatever the note had.
    EXPECT_EQ(notesRow.newNoteSide(), MarginNote::Side::left);
    EXPECT_FALSE(notesRow.showsSidePicker());
    state.setNotesMarginNotes({MarginNote::make(2, "anchor", "note", MarginNote::Side::right)});
    const QUuid noteID = state.notesMarginNotes().first().id;
    QSignalSpy requests(&notesRow, &PassageRowModel::highlightRequested);
    // Starting the inline edit asks once for a highlight.
    notesRow.editMarginNote(noteID);
    EXPECT_EQ(requests.count(), 1);
    notesRow.setSelectedText(QStringLiteral("selected"));
    EXPECT_FALSE(notesRow.showsSelectionActions()) << "an open inline editor hides the buttons";
    // The row's new-note side is left, so the edit stores left over the note's right.
    notesRow.commitMarginNoteEdit(QStringLiteral("anchor"), QStringLiteral("edited"), notesRow.newNoteSide());
    EXPECT_EQ(state.notesMarginNotes().first().side, MarginNote::Side::left);
    EXPECT_TRUE(first.notesMarginNotesData()->contains("edited"));

    // Deleting an id that occurs twice removes both.
    const TextHighlight twice = state.textHighlights().first();
    state.setTextHighlights({twice, twice});
    // The empty result is stored as "[]", not left unset.
    transcriptRow.deleteHighlight(twice.id);
    EXPECT_TRUE(state.textHighlights().isEmpty());
    EXPECT_EQ(first.highlightsData(), QByteArray("[]"));
}

} // namespace
