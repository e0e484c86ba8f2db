#pragma once

#include "library/Lecture.h"
#include "library/TranscriptSegment.h"
#include "panel/DisplayRow.h"
#include "panel/NotesParagraph.h"
#include "panel/PlayerFollower.h"
#include "panel/SessionStamp.h"
#include "panel/TimelineItem.h"
#include "panel/TranscriptStatistics.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace vellumark {

class AnnotationWriteBack;
class ProcessingState;

enum class PanelTab { transcript, notes };
enum class NotesDisplayMode { view, edit };

// The view state and the rules of the panel's content, shared by the panel
// and the enlarged sheet (each has its own): the shown tab, the notes text and
// its mode, the cached timeline and its rows, the open inline-note editors,
// following the player, and every list action with its write-back.
class PanelContentModel : public QObject
{
    Q_OBJECT

public:
    // The panel follows a change of the selected lecture; the sheet keeps
    // the lecture it was opened with.
    enum class Role { panel, sheet };

    PanelContentModel(Role role, ProcessingState* state, QObject* parent = nullptr);

    ProcessingState* state() const { return m_state; }
    AnnotationWriteBack* writeBack() const { return m_writeBack; }
    Lecture* lecture() const;

    // The selected lecture (or none) and the session number of the live
    // state that the app shell filled for it. The sheet gets the panel's at
    // opening. For the panel, another lecture loads its notes, rebuilds the
    // timeline, closes every editor of the previous lecture, and shows the
    // transcript tab when the new notes are empty.
    void setSelection(Lecture* lecture, int sessionID);
    // The view came on screen: loads the notes and rebuilds the timeline.
    void appear();

    PanelTab panelTab() const { return m_panelTab; }
    void setPanelTab(PanelTab tab);

    // Notes text and mode.
    QString notesText() const { return m_notesText; }
    NotesDisplayMode notesDisplayMode() const { return m_notesDisplayMode; }
    void setNotesDisplayMode(NotesDisplayMode mode);
    void loadNotes();
    // The text loadNotes() would load: the record's notes, else (only when
    // they are absent) consolidated/<ID>.md, else "".
    static QString storedNotesText(const Lecture* lecture);
    // Edit mode: the user changed the text; it is stored at once.
    void editNotesText(const QString& text);
    QList<NotesParagraph> notesParagraphs() const;
    int notesWordCount() const;

    // Timeline.
    void rebuildTimeline();
    const QList<TimelineItem>& timelineItems() const { return m_timelineItems; }
    QList<DisplayRow> displayRows() const;
    // One tick of the follow timer: the row to centre, or nothing.
    std::optional<QString> followTick();
    const PlayerFollower& follower() const { return m_follower; }
    TranscriptStatistics statistics() const;
    // A lecture is selected and being transcribed, captured, consolidated or exported.
    bool isProcessing() const;
    // The lecture's page lacks what it holds: an edit of this session, or
    // notes that changed since the page was written.
    bool isModifiedSinceExport() const;

    // Inline notes of the transcript list. A commit or delete on a list whose
    // stored bytes cannot be read changes nothing: a commit returns false and
    // its editor stays open with its text.
    std::optional<double> insertingAtTimestamp() const { return m_insertingAtTimestamp; }
    std::optional<QUuid> editingNoteID() const { return m_editingNoteID; }
    void beginInsert(double prevTimestamp);
    // False when the trimmed text is empty (the editor stays open).
    bool commitInsert(const QString& text, double prevTimestamp);
    void cancelInsert();
    void beginEdit(const QUuid& noteID);
    void commitEdit(const QString& text, const QUuid& noteID);
    void cancelEdit();
    void deleteNote(const QUuid& noteID);

    // Inline notes of the notes tab.
    std::optional<int> notesInsertingAtIndex() const { return m_notesInsertingAtIndex; }
    std::optional<QUuid> notesEditingNoteID() const { return m_notesEditingNoteID; }
    void activateNotesInsert(int afterIndex);
    bool commitNotesInsert(const QString& text, int afterIndex);
    void cancelNotesInsert();
    void beginNotesNoteEdit(const QUuid& noteID);
    void commitNotesNoteEdit(const QString& text, const QUuid& noteID);
    void cancelNotesNoteEdit();
    void deleteNotesNote(const QUuid& noteID);

    // Screenshot actions.
    void removeScreenshot(const QUuid& screenshotID);
    void setKeyframe(const CapturedScreenshot& shot);

Q_SIGNALS:
    void panelTabChanged();
    void notesTextChanged();
    void notesDisplayModeChanged();
    void timelineChanged();
    // An inline-note editor opened or closed.
    void editorsChanged();
    // Another lecture is shown: rows drop their selection, popovers and editors.
    void lectureChanged();
    // isModifiedSinceExport() may have changed.
    void modifiedSinceExportChanged();

private:
    void lectureDidChange();
    void watchLecture();
    void closeEditors();
    bool editorStillCurrent() const;
    void setNotesText(const QString& text);

    Role m_role;
    ProcessingState* m_state;
    AnnotationWriteBack* m_writeBack;
    QPointer<Lecture> m_watchedLecture;
    QMetaObject::Connection m_lectureConnection;
    QUuid m_lectureID;

    PanelTab m_panelTab = PanelTab::transcript;
    QString m_notesText;
    NotesDisplayMode m_notesDisplayMode = NotesDisplayMode::view;
    std::optional<int> m_notesInsertingAtIndex;
    std::optional<QUuid> m_notesEditingNoteID;
    std::optional<double> m_insertingAtTimestamp;
    std::optional<QUuid> m_editingNoteID;
    SessionStamp m_editorStamp;
    PlayerFollower m_follower;
    QList<TimelineItem> m_timelineItems;
    // The lists it was built from (shared with the state's, no copy).
    QList<TranscriptSegment> m_builtSegments;
    QList<CapturedScreenshot> m_builtScreenshots;
    bool m_timelineBuilt = false;
    qsizetype m_segmentCount = 0;
    qsizetype m_screenshotCount = 0;
};

} // namespace vellumark
