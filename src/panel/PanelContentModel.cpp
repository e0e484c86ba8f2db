/*
 * Holds one view's state over the shared ProcessingState: the shown tab, the notes text and its
 * mode, a timeline cached from the state's segment and screenshot lists, and the inline-note
 * editor that is open. The view calls these methods for edits; they change the state's note lists
 * and then ask AnnotationWriteBack to persist them. A stamp taken from the write-back when an
 * editor opens decides at commit time whether the edit still applies. Lecture changes arrive
 * through setSelection and the watched Lecture's changed signal.
 */
#include "panel/PanelContentModel.h"

#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/NotesDocument.h"
#include "panel/TranscriptGrouping.h"
#include "panel/TranscriptTimeline.h"

#include <QStringDecoder>

namespace vellumark {

namespace {

// A decode error gives an empty text rather than one with replacement characters, so corrupt notes
// read like absent ones.
QString decodeUtf8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// Keeps every record whose id differs; an unknown id returns a list equal to the input.
template<typename Record>
QList<Record> withoutID(const QList<Record>& records, const QUuid& id)
{
    QList<Record> kept;
    for (const Record& record : records) {
        if (record.id != id)
            kept.append(record);
    }
    return kept;
}

// Changes only the first record with the id and reports whether one was found, so callers persist
// only after a real change.
template<typename Record>
bool replaceText(QList<Record>& records, const QUuid& id, const QString& text)
{
    for (Record& record : records) {
        if (record.id == id) {
            record.text = text;
            return true;
        }
    }
    return false;
}

} // namespace

PanelContentModel::PanelContentModel(Role role, ProcessingState* state, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_state(state)
    , m_writeBack(new AnnotationWriteBack(state, this))
{
    // Rebuilds only when the number of segments changes. A change that keeps the count leaves the
    // cached timeline alone until appear() finds the lists replaced.
    connect(m_state, &ProcessingState::transcriptSegmentsChanged, this, [this] {
        if (m_state->transcriptSegments().size() != m_segmentCount)
            rebuildTimeline();
    });
    // Same count test for screenshots, kept apart so each list is compared with its own stored
    // size.
    connect(m_state, &ProcessingState::screenshotsChanged, this, [this] {
        if (m_state->screenshots().size() != m_screenshotCount)
            rebuildTimeline();
    });
    // Forwarded so the view rechecks isModifiedSinceExport, which also reads the lecture's own
    // flag.
    connect(m_state, &ProcessingState::isModifiedSinceExportChanged, this, &PanelContentModel::modifiedSinceExportChanged);
}

Lecture* PanelContentModel::lecture() const
{
    return m_writeBack->lecture();
}

void PanelContentModel::setSelection(Lecture* lecture, int sessionID)
{
    // The pointer is compared as well, so another Lecture object with the same id still counts as
    // a change.
    const QUuid newID = lecture ? lecture->id() : QUuid();
    const bool lectureChanged = newID != m_lectureID || lecture != m_watchedLecture;
    // The write-back takes the selection first, because watchLecture and lectureDidChange read the
    // lecture through it.
    m_writeBack->setSelection(lecture, sessionID);
    m_lectureID = newID;
    watchLecture();
    // Only the panel reacts; the sheet keeps its notes, editors and timeline.
    if (lectureChanged && m_role == Role::panel)
        lectureDidChange();
}

void PanelContentModel::watchLecture()
{
    // Drops the previous lecture's handler, so changes from only one lecture are followed.
    disconnect(m_lectureConnection);
    const bool watchedAnother = m_watchedLecture != m_writeBack->lecture();
    m_watchedLecture = m_writeBack->lecture();
    // Another lecture can carry another notesChangedSinceExport value, so the view is asked to
    // recheck.
    if (watchedAnother)
        Q_EMIT modifiedSinceExportChanged();
    // With no lecture selected nothing is connected.
    if (!m_watchedLecture)
        return;
    // A change made outside this view, such as new consolidated notes, differs from the held text
    // and reloads it; loadNotes also returns the tab to view mode.
    m_lectureConnection = connect(m_watchedLecture, &Lecture::changed, this, [this](LectureField field) {
        if (field == LectureField::notesChangedSinceExport)
            Q_EMIT modifiedSinceExportChanged();
        if (field != LectureField::consolidatedData)
            return;
        // The view's own saves give back the text it holds: edit mode stays.
        if (storedNotesText(lecture()) != m_notesText)
            loadNotes();
    });
}

void PanelContentModel::closeEditors()
{
    // Records whether anything was open, so editorsChanged fires only when a row has to change.
    const bool anyOpen = m_insertingAtTimestamp || m_editingNoteID || m_notesInsertingAtIndex || m_notesEditingNoteID;
    m_insertingAtTimestamp.reset();
    m_editingNoteID.reset();
    m_notesInsertingAtIndex.reset();
    m_notesEditingNoteID.reset();
    if (anyOpen)
        Q_EMIT editorsChanged();
}

void PanelContentModel::lectureDidChange()
{
    // Editors close first, since their notes and positions belong to the previous lecture.
    closeEditors();
    Q_EMIT lectureChanged();
    // The timeline is rebuilt even when the state's lists keep their counts, because they now
    // describe another lecture.
    loadNotes();
    rebuildTimeline();
    // Checked after loadNotes, so the test sees the new lecture's notes; a non-empty text leaves
    // the current tab as it is.
    if (m_notesText.isEmpty())
        setPanelTab(PanelTab::transcript);
}

void PanelContentModel::appear()
{
    loadNotes();
    // Grouping the very lists the timeline was built from again would only
    // give its passages new ids.
    const bool current = m_timelineBuilt && m_builtSegments.isSharedWith(m_state->transcriptSegments())
        && m_builtScreenshots.isSharedWith(m_state->screenshots());
    // A rebuild happens when nothing was built yet, or when either list in the state is no longer
    // the one last built from.
    if (!current)
        rebuildTimeline();
}

void PanelContentModel::setPanelTab(PanelTab tab)
{
    // An unchanged tab emits nothing, so the view does not switch pages for no reason.
    if (m_panelTab == tab)
        return;
    m_panelTab = tab;
    Q_EMIT panelTabChanged();
}

void PanelContentModel::setNotesDisplayMode(NotesDisplayMode mode)
{
    if (m_notesDisplayMode == mode)
        return;
    m_notesDisplayMode = mode;
    Q_EMIT notesDisplayModeChanged();
}

QString PanelContentModel::storedNotesText(const Lecture* lecture)
{
    if (!lecture)
        return {};
    // Record notes win even when they fail to decode and give ""; the cached .md file is read only
    // when the record holds none.
    if (const std::optional<QByteArray> data = lecture->consolidatedData())
        return decodeUtf8OrEmpty(*data);
    const std::optional<QByteArray> data =
        LectureFileCache::read(LectureFileCache::filePath(AppPaths::consolidatedDirectory(), lecture->id(), QStringLiteral(".md")));
    return data ? decodeUtf8OrEmpty(*data) : QString();
}

void PanelContentModel::setNotesText(const QString& text)
{
    // Skips the signal for the same text, so views are not rebuilt needlessly.
    if (m_notesText == text)
        return;
    m_notesText = text;
    Q_EMIT notesTextChanged();
}

void PanelContentModel::loadNotes()
{
    // The mode changes before the text, so the notesTextChanged handler in the view rebuilds rows
    // rather than rewriting the editor.
    setNotesDisplayMode(NotesDisplayMode::view);
    setNotesText(storedNotesText(lecture()));
}

void PanelContentModel::editNotesText(const QString& text)
{
    // The text is held before it is saved, so a consolidatedData change caused by this save finds
    // the same text in storage and does not reload and leave edit mode.
    if (text == m_notesText)
        return;
    m_notesText = text;
    m_writeBack->saveNotes(text);
    Q_EMIT notesTextChanged();
}

QList<NotesParagraph> PanelContentModel::notesParagraphs() const
{
    // Parsed anew on every call; nothing is cached between calls.
    return NotesDocument::paragraphs(m_notesText);
}

int PanelContentModel::notesWordCount() const
{
    return NotesDocument::wordCount(m_notesText);
}

void PanelContentModel::rebuildTimeline()
{
    // Keeps the state's implicitly shared lists themselves, so appear() can tell whether they were
    // replaced, and their sizes for the count checks in the constructor.
    m_builtSegments = m_state->transcriptSegments();
    m_builtScreenshots = m_state->screenshots();
    m_timelineBuilt = true;
    m_segmentCount = m_builtSegments.size();
    m_screenshotCount = m_builtScreenshots.size();
    m_timelineItems = TranscriptTimeline::build(m_builtSegments, m_builtScreenshots);
    // Rows are rebuilt by the view on this signal, not here.
    Q_EMIT timelineChanged();
}

QList<DisplayRow> PanelContentModel::displayRows() const
{
    // Combines the cached items with the state's current transcript notes, so a note change needs
    // no timeline rebuild.
    return TranscriptTimeline::displayRows(m_timelineItems, m_state->notes());
}

std::optional<QString> PanelContentModel::followTick()
{
    // Hands the cached items and the state's player time to the follower; the view centres
    // whatever row it returns.
    return m_follower.tick(m_timelineItems, m_state->playerTime());
}

TranscriptStatistics PanelContentModel::statistics() const
{
    // Counts from the cached items but also from the state's current segments and screenshot
    // count, which may be newer than the timeline.
    return TranscriptStatistics::count(m_timelineItems, m_state->transcriptSegments(), int(m_state->screenshots().size()));
}

bool PanelContentModel::isModifiedSinceExport() const
{
    const Lecture* selected = lecture();
    // Either source marks the page as behind: an edit in this session's state, or the lecture's
    // own flag.
    return m_state->isModifiedSinceExport() || (selected && selected->notesChangedSinceExport());
}

bool PanelContentModel::isProcessing() const
{
    const Lecture* selected = lecture();
    if (!selected)
        return false;
    // Only these four statuses count as processing; every other status returns false.
    switch (selected->status()) {
    case LectureStatus::transcribing:
    case LectureStatus::capturingScreenshots:
    case LectureStatus::consolidating:
    case LectureStatus::generatingPage:
        return true;
    default:
        return false;
    }
}

bool PanelContentModel::editorStillCurrent() const
{
    // Asks the write-back whether the stamp taken when an editor opened still holds; every commit
    // checks it before touching the state.
    return m_writeBack->isCurrent(m_editorStamp);
}

// Transcript list.

void PanelContentModel::beginInsert(double prevTimestamp)
{
    // Opening an insert closes any edit on this list, so at most one transcript-list editor is
    // open.
    m_editingNoteID.reset();
    m_insertingAtTimestamp = prevTimestamp;
    // One stamp serves all four editors, so the editor opened last sets it.
    m_editorStamp = m_writeBack->currentStamp();
    Q_EMIT editorsChanged();
}

bool PanelContentModel::commitInsert(const QString& text, double prevTimestamp)
{
    // A stale editor is closed and reports false, unlike the cases below, which keep it open.
    if (!editorStillCurrent()) {
        cancelInsert();
        return false;
    }
    const QString trimmed = trimmedOfSpacesAndTabs(text);
    // The editor stays open with its text while the note cannot be kept.
    if (trimmed.isEmpty() || !m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notes))
        return false;
    // Works on a copy of the state's list and stores it back whole, then closes the editor and
    // persists.
    QList<UserNote> notes = m_state->notes();
    notes.append(UserNote::make(prevTimestamp, trimmed));
    m_state->setNotes(notes);
    m_insertingAtTimestamp.reset();
    Q_EMIT editorsChanged();
    m_writeBack->persistNotes();
    return true;
}

void PanelContentModel::cancelInsert()
{
    m_insertingAtTimestamp.reset();
    Q_EMIT editorsChanged();
}

void PanelContentModel::beginEdit(const QUuid& noteID)
{
    m_insertingAtTimestamp.reset();
    m_editingNoteID = noteID;
    m_editorStamp = m_writeBack->currentStamp();
    Q_EMIT editorsChanged();
}

void PanelContentModel::commitEdit(const QString& text, const QUuid& noteID)
{
    const QString trimmed = trimmedOfSpacesAndTabs(text);
    // A current, non-empty edit that cannot be stored returns with its editor open; every other
    // case goes on and closes the editor.
    if (editorStillCurrent() && !trimmed.isEmpty() && !m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notes))
        return; // the editor stays open with its text
    m_editingNoteID.reset();
    // Stale or emptied text closes the editor without changing the note, so clearing the text
    // never deletes it.
    if (editorStillCurrent() && !trimmed.isEmpty()) {
        QList<UserNote> notes = m_state->notes();
        // An id that vanished meanwhile changes nothing and persists nothing.
        if (replaceText(notes, noteID, trimmed)) {
            m_state->setNotes(notes);
            m_writeBack->persistNotes();
        }
    }
    Q_EMIT editorsChanged();
}

void PanelContentModel::cancelEdit()
{
    m_editingNoteID.reset();
    Q_EMIT editorsChanged();
}

void PanelContentModel::deleteNote(const QUuid& noteID)
{
    // When the list cannot be stored the note stays in the list and no signal is sent.
    if (!m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notes))
        return;
    m_state->setNotes(withoutID(m_state->notes(), noteID));
    m_writeBack->persistNotes();
}

// Notes tab.

void PanelContentModel::activateNotesInsert(int afterIndex)
{
    // Opening a notes-tab insert closes any notes-tab edit, but the transcript list's editors stay
    // as they are.
    m_notesEditingNoteID.reset();
    m_notesInsertingAtIndex = afterIndex;
    m_editorStamp = m_writeBack->currentStamp();
    Q_EMIT editorsChanged();
}

bool PanelContentModel::commitNotesInsert(const QString& text, int afterIndex)
{
    // Same order as commitInsert: a stale editor closes and returns false before the text is
    // checked.
    if (!editorStillCurrent()) {
        cancelNotesInsert();
        return false;
    }
    const QString trimmed = trimmedOfSpacesAndTabs(text);
    if (trimmed.isEmpty() || !m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notesInlineNotes))
        return false;
    QList<UserNote> notes = m_state->notesInlineNotes();
    // The paragraph index is stored as the note's afterTimestamp, so -1 becomes -1.0, which
    // NotesDocument reads back as above the first paragraph.
    notes.append(UserNote::make(double(afterIndex), trimmed));
    m_state->setNotesInlineNotes(notes);
    m_notesInsertingAtIndex.reset();
    Q_EMIT editorsChanged();
    m_writeBack->persistNotesInlineNotes();
    return true;
}

void PanelContentModel::cancelNotesInsert()
{
    m_notesInsertingAtIndex.reset();
    Q_EMIT editorsChanged();
}

void PanelContentModel::beginNotesNoteEdit(const QUuid& noteID)
{
    m_notesInsertingAtIndex.reset();
    m_notesEditingNoteID = noteID;
    m_editorStamp = m_writeBack->currentStamp();
    Q_EMIT editorsChanged();
}

void PanelContentModel::commitNotesNoteEdit(const QString& text, const QUuid& noteID)
{
    const QString trimmed = trimmedOfSpacesAndTabs(text);
    // Same rule as commitEdit, applied to the notes tab's inline-note list.
    if (editorStillCurrent() && !trimmed.isEmpty()
        && !m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notesInlineNotes))
        return;
    m_notesEditingNoteID.reset();
    if (editorStillCurrent() && !trimmed.isEmpty()) {
        QList<UserNote> notes = m_state->notesInlineNotes();
        if (replaceText(notes, noteID, trimmed)) {
            m_state->setNotesInlineNotes(notes);
            m_writeBack->persistNotesInlineNotes();
        }
    }
    Q_EMIT editorsChanged();
}

void PanelContentModel::cancelNotesNoteEdit()
{
    m_notesEditingNoteID.reset();
    Q_EMIT editorsChanged();
}

void PanelContentModel::deleteNotesNote(const QUuid& noteID)
{
    // Unreadable stored notes for this list block deletion, as in deleteNote.
    if (!m_writeBack->canStore(AnnotationWriteBack::AnnotationList::notesInlineNotes))
        return;
    m_state->setNotesInlineNotes(withoutID(m_state->notesInlineNotes(), noteID));
    m_writeBack->persistNotesInlineNotes();
}

void PanelContentModel::removeScreenshot(const QUuid& screenshotID)
{
    // If the state then reports screenshotsChanged with a smaller count, the constructor's handler
    // rebuilds the timeline.
    m_state->removeScreenshot(screenshotID);
}

void PanelContentModel::setKeyframe(const CapturedScreenshot& shot)
{
    m_writeBack->setKeyframe(shot);
}

} // namespace vellumark
