/*
 * Holds one passage row's selection, popover, picker and inline-editor state, and reads and writes
 * its annotations through an AnnotationWriteBack. The row's Kind picks which pair of lists in
 * ProcessingState it uses: the transcript's margin notes and text highlights, or the notes' margin
 * notes and highlights. Its key then filters those lists by passageTimestamp. Every write replaces
 * the whole list in the state and then asks the write-back to persist it. Opening a popover,
 * picker or editor records a session stamp. When that stamp is no longer current, the commit skips
 * the write but still closes. Each change emits interactionChanged.
 */
#include "panel/PassageRowModel.h"

#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/TranscriptGrouping.h"

namespace vellumark {

PassageRowModel::PassageRowModel(Kind kind, double passageKey, AnnotationWriteBack* writeBack, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_passageKey(passageKey)
    , m_writeBack(writeBack)
{
}

bool PassageRowModel::canStoreMarginNotes() const
{
    // Kind picks which stored list is asked about; the same choice is made in every helper below,
    // so a row never mixes the transcript and notes lists.
    return m_writeBack->canStore(m_kind == Kind::transcriptPassage ? AnnotationWriteBack::AnnotationList::marginNotes
                                                                   : AnnotationWriteBack::AnnotationList::notesMarginNotes);
}

bool PassageRowModel::canStoreHighlights() const
{
    return m_writeBack->canStore(m_kind == Kind::transcriptPassage ? AnnotationWriteBack::AnnotationList::textHighlights
                                                                   : AnnotationWriteBack::AnnotationList::notesHighlights);
}

QList<MarginNote> PassageRowModel::allMarginNotes() const
{
    const ProcessingState* state = m_writeBack->state();
    // The full list for this Kind, covering every passage. Writes start from it, so the
    // annotations of other passages are kept when this row stores.
    return m_kind == Kind::transcriptPassage ? state->marginNotes() : state->notesMarginNotes();
}

QList<TextHighlight> PassageRowModel::allHighlights() const
{
    const ProcessingState* state = m_writeBack->state();
    return m_kind == Kind::transcriptPassage ? state->textHighlights() : state->notesHighlights();
}

QList<MarginNote> PassageRowModel::marginNotes() const
{
    QList<MarginNote> result;
    for (const MarginNote& note : allMarginNotes()) {
        // Exact double comparison: an annotation belongs to this row only when its
        // passageTimestamp equals the key exactly.
        if (note.passageTimestamp == m_passageKey)
            result.append(note);
    }
    return result;
}

QList<TextHighlight> PassageRowModel::highlights() const
{
    QList<TextHighlight> result;
    for (const TextHighlight& highlight : allHighlights()) {
        if (highlight.passageTimestamp == m_passageKey)
            result.append(highlight);
    }
    return result;
}

void PassageRowModel::storeMarginNotes(const QList<MarginNote>& notes)
{
    ProcessingState* state = m_writeBack->state();
    // The state is set first and persisted second, so the write-back saves the list that was just
    // set.
    if (m_kind == Kind::transcriptPassage) {
        state->setMarginNotes(notes);
        m_writeBack->persistMarginNotes();
    } else {
        state->setNotesMarginNotes(notes);
        m_writeBack->persistNotesMarginNotes();
    }
}

void PassageRowModel::storeHighlights(const QList<TextHighlight>& highlights)
{
    ProcessingState* state = m_writeBack->state();
    if (m_kind == Kind::transcriptPassage) {
        state->setTextHighlights(highlights);
        m_writeBack->persistHighlights();
    } else {
        state->setNotesHighlights(highlights);
        m_writeBack->persistNotesHighlights();
    }
}

void PassageRowModel::setSelectedText(const QString& text)
{
    // Setting the same text emits nothing, so repeated selection updates do not trigger a redraw.
    if (m_selectedText == text)
        return;
    m_selectedText = text;
    Q_EMIT interactionChanged();
}

bool PassageRowModel::showsSelectionActions() const
{
    // Example: text selected while a note is being edited gives false; no selection but the
    // highlight picker open gives true.
    return !m_editingNoteID && (!m_selectedText.isEmpty() || m_showingNotePopover || m_showingHighlightPicker);
}

MarginNote::Side PassageRowModel::newNoteSide() const
{
    return m_kind == Kind::transcriptPassage ? MarginNote::Side::right : MarginNote::Side::left;
}

bool PassageRowModel::showsSidePicker() const
{
    return m_kind == Kind::transcriptPassage;
}

bool PassageRowModel::stillCurrent() const
{
    return m_writeBack->isCurrent(m_stamp);
}

void PassageRowModel::openNotePopover()
{
    // The anchor is copied when the popover opens, so later selection changes do not alter it.
    m_pendingAnchor = m_selectedText;
    m_showingNotePopover = true;
    // The stamp taken here is what stillCurrent compares against on commit.
    m_stamp = m_writeBack->currentStamp();
    Q_EMIT interactionChanged();
}

bool PassageRowModel::commitNotePopover(const QString& anchor, const QString& note, MarginNote::Side side)
{
    // It refuses, and the popover stays open, only when the session is current but the notes
    // cannot be stored. A stale session skips the write yet still closes and returns true,
    // dropping the note.
    if (stillCurrent() && !canStoreMarginNotes())
        return false;
    if (stillCurrent()) {
        QList<MarginNote> notes = allMarginNotes();
        notes.append(MarginNote::make(m_passageKey, anchor, note, side));
        storeMarginNotes(notes);
    }
    m_showingNotePopover = false;
    m_selectedText.clear();
    Q_EMIT interactionChanged();
    return true;
}

void PassageRowModel::cancelNotePopover()
{
    m_showingNotePopover = false;
    Q_EMIT interactionChanged();
}

void PassageRowModel::openHighlightPicker()
{
    m_pendingHighlightText = m_selectedText;
    m_showingHighlightPicker = true;
    m_stamp = m_writeBack->currentStamp();
    Q_EMIT interactionChanged();
}

void PassageRowModel::pickHighlightColor(TextHighlight::HighlightColor color)
{
    const QString trimmed = trimmedOfSpacesAndTabs(m_pendingHighlightText);
    // The highlight text is trimmed of spaces and tabs; a selection such as "  \t" trims to empty,
    // stores nothing and still closes the picker.
    if (!trimmed.isEmpty() && stillCurrent() && canStoreHighlights()) {
        QList<TextHighlight> highlights = allHighlights();
        highlights.append(TextHighlight::make(m_passageKey, trimmed, color));
        storeHighlights(highlights);
    }
    m_showingHighlightPicker = false;
    m_selectedText.clear();
    Q_EMIT interactionChanged();
}

void PassageRowModel::cancelHighlightPicker()
{
    m_showingHighlightPicker = false;
    Q_EMIT interactionChanged();
}

void PassageRowModel::editMarginNote(const QUuid& noteID)
{
    for (const MarginNote& note : allMarginNotes()) {
        if (note.id == noteID) {
            // A fresh UUID makes each request distinct, even when the same anchor is asked for
            // twice in a row.
            m_highlightRequest = HighlightRequest{note.anchorText, QUuid::createUuid()};
            Q_EMIT highlightRequested(*m_highlightRequest);
            break;
        }
    }
    // The editing ID is set even when no note with that ID was found, so the editor opens without
    // a highlight request.
    m_editingNoteID = noteID;
    m_showingNotePopover = false;
    m_stamp = m_writeBack->currentStamp();
    Q_EMIT interactionChanged();
}

void PassageRowModel::commitMarginNoteEdit(const QString& anchor, const QString& note, MarginNote::Side side)
{
    if (!m_editingNoteID)
        return;
    if (stillCurrent() && !canStoreMarginNotes())
        return; // the editor stays open with its text
    const QUuid noteID = *m_editingNoteID;
    // The ID is cleared before the write, so a stale edit closes without saving.
    m_editingNoteID.reset();
    if (stillCurrent()) {
        QList<MarginNote> notes = allMarginNotes();
        for (MarginNote& entry : notes) {
            if (entry.id == noteID) {
                entry.anchorText = anchor;
                entry.noteText = note;
                entry.side = side;
                // The list is stored only when the ID is still present; a note deleted meanwhile
                // leaves nothing to write.
                storeMarginNotes(notes);
                break;
            }
        }
    }
    Q_EMIT interactionChanged();
}

void PassageRowModel::cancelMarginNoteEdit()
{
    m_editingNoteID.reset();
    Q_EMIT interactionChanged();
}

void PassageRowModel::deleteMarginNote(const QUuid& noteID)
{
    // Deletes carry no stamp: they act on the current lists at once, and do nothing while those
    // lists cannot be stored.
    if (!canStoreMarginNotes())
        return;
    QList<MarginNote> notes = allMarginNotes();
    // Every entry with this ID is removed; an unknown ID still stores the unchanged list.
    notes.removeIf([&noteID](const MarginNote& note) { return note.id == noteID; });
    storeMarginNotes(notes);
    Q_EMIT interactionChanged();
}

void PassageRowModel::selectHighlight(const QUuid& highlightID)
{
    for (const TextHighlight& highlight : allHighlights()) {
        if (highlight.id == highlightID) {
            m_highlightRequest = HighlightRequest{highlight.anchorText, QUuid::createUuid()};
            Q_EMIT highlightRequested(*m_highlightRequest);
            // An unknown ID emits no request and leaves the previous m_highlightRequest in place.
            return;
        }
    }
}

void PassageRowModel::deleteHighlight(const QUuid& highlightID)
{
    if (!canStoreHighlights())
        return;
    QList<TextHighlight> highlights = allHighlights();
    highlights.removeIf([&highlightID](const TextHighlight& highlight) { return highlight.id == highlightID; });
    storeHighlights(highlights);
    Q_EMIT interactionChanged();
}

void PassageRowModel::resetInteraction()
{
    // Only the interaction state is cleared; the stored lists and the stamp are left as they are.
    m_selectedText.clear();
    m_showingNotePopover = false;
    m_showingHighlightPicker = false;
    m_editingNoteID.reset();
    Q_EMIT interactionChanged();
}

} // namespace vellumark
