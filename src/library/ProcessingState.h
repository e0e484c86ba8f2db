#pragma once

#include "library/MarginNote.h"
#include "library/ProcessingMessage.h"
#include "library/TextHighlight.h"
#include "library/TranscriptSegment.h"
#include "library/UserNote.h"
#include "screenshots/CapturedScreenshot.h"

#include <QList>
#include <QObject>

namespace vellumark {

// The live state of one lecture: the processing log, the transcript and
// screenshots on screen, progress, export status, the six annotation lists
// and the player position. LectureLiveStates owns every one of them: the
// shown lecture's, which the window's views bind to, and each that a run
// holds. Lives on the GUI thread.
//
// Fields with an equality notify only when the value changes; the log, the
// segments and the screenshots notify on every assignment.
class ProcessingState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString liveText READ liveText WRITE setLiveText NOTIFY liveTextChanged)
    Q_PROPERTY(double screenshotProgress READ screenshotProgress WRITE setScreenshotProgress NOTIFY screenshotProgressChanged)
    Q_PROPERTY(double transcriptionProgress READ transcriptionProgress WRITE setTranscriptionProgress NOTIFY transcriptionProgressChanged)
    Q_PROPERTY(bool isParallelCapturing READ isParallelCapturing WRITE setIsParallelCapturing NOTIFY isParallelCapturingChanged)
    Q_PROPERTY(bool isModifiedSinceExport READ isModifiedSinceExport WRITE setIsModifiedSinceExport NOTIFY isModifiedSinceExportChanged)
    Q_PROPERTY(QString exportStatus READ exportStatus WRITE setExportStatus NOTIFY exportStatusChanged)
    Q_PROPERTY(double playerTime READ playerTime WRITE setPlayerTime NOTIFY playerTimeChanged)
    Q_PROPERTY(int sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(bool isLoadingAnnotations READ isLoadingAnnotations WRITE setIsLoadingAnnotations NOTIFY
                   isLoadingAnnotationsChanged)

public:
    explicit ProcessingState(QObject* parent = nullptr);

    const QList<ProcessingMessage>& messages() const { return m_messages; }
    const QList<TranscriptSegment>& transcriptSegments() const { return m_transcriptSegments; }
    QString liveText() const { return m_liveText; }
    const QList<CapturedScreenshot>& screenshots() const { return m_screenshots; }
    double screenshotProgress() const { return m_screenshotProgress; }
    double transcriptionProgress() const { return m_transcriptionProgress; }
    bool isParallelCapturing() const { return m_isParallelCapturing; }
    bool isModifiedSinceExport() const { return m_isModifiedSinceExport; }
    QString exportStatus() const { return m_exportStatus; }
    const QList<UserNote>& notes() const { return m_notes; }
    const QList<MarginNote>& marginNotes() const { return m_marginNotes; }
    const QList<TextHighlight>& textHighlights() const { return m_textHighlights; }
    const QList<UserNote>& notesInlineNotes() const { return m_notesInlineNotes; }
    const QList<MarginNote>& notesMarginNotes() const { return m_notesMarginNotes; }
    const QList<TextHighlight>& notesHighlights() const { return m_notesHighlights; }
    double playerTime() const { return m_playerTime; }
    int sessionID() const { return m_sessionID; }
    // True while the stored annotation lists are being read into the six
    // lists: until then they do not hold what is stored, and an edit made
    // meanwhile is applied to what the read brings instead of being written
    // back over it.
    bool isLoadingAnnotations() const { return m_isLoadingAnnotations; }
    // Names the screenshot list as it is now: every assignment gives it a new
    // value that no other state's list has (a state that takes over another's
    // takes its value too), so that a read of the saved screenshots can tell
    // whether the list changed while it ran.
    quint64 screenshotsRevision() const { return m_screenshotsRevision; }
    // Names where the screenshot list comes from: a new value when it is
    // emptied for a new session or run (it holds nothing read then) and when
    // screenshots read from the saved files become it; an edit (a frame
    // added, a screenshot removed, a run's screenshots) keeps it. A step
    // that finds another value than when it began knows that the list was
    // started anew meanwhile, not edited.
    quint64 screenshotsBasis() const { return m_screenshotsBasis; }
    // Names the edits of the lecture the same way: every mark as modified
    // since export gives a new value, also when the state is marked already.
    quint64 editRevision() const { return m_editRevision; }
    // An edit of an annotation list that the lecture's record does not hold
    // yet: made while the lists are read, it is stored once they are in.
    bool holdsUnstoredEdits() const { return m_holdsUnstoredEdits; }
    void setHoldsUnstoredEdits(bool value) { m_holdsUnstoredEdits = value; }
    // The edits that an export reading the lecture's record now puts on its
    // page: the edit revision, or zero, which names no state's edits, while
    // an edit is held back from the record. markExported() with it leaves
    // the state modified when the page lacks an edit.
    quint64 storedEditRevision() const { return m_holdsUnstoredEdits ? 0 : m_editRevision; }

    void setMessages(const QList<ProcessingMessage>& value);
    void setTranscriptSegments(const QList<TranscriptSegment>& value);
    void setLiveText(const QString& value);
    void setScreenshots(const QList<CapturedScreenshot>& value);
    void setScreenshotProgress(double value);
    void setTranscriptionProgress(double value);
    void setIsParallelCapturing(bool value);
    void setIsModifiedSinceExport(bool value);
    void setExportStatus(const QString& value);
    void setNotes(const QList<UserNote>& value);
    void setMarginNotes(const QList<MarginNote>& value);
    void setTextHighlights(const QList<TextHighlight>& value);
    void setNotesInlineNotes(const QList<UserNote>& value);
    void setNotesMarginNotes(const QList<MarginNote>& value);
    void setNotesHighlights(const QList<TextHighlight>& value);
    void setPlayerTime(double value);
    void setSessionID(int value);
    void setIsLoadingAnnotations(bool value);

    // Screenshots read from the lecture's saved files, by a read that began
    // when the list had the revision: they become the list unless it changed
    // since, as a list read from disk never replaces a newer live one. Every
    // list read from the files becomes live here, so each saved screenshot
    // that could not be read is logged here, once, with its file's name.
    // Returns whether they did.
    bool setSavedScreenshots(const QList<CapturedScreenshot>& saved, quint64 revisionAtRead);
    // An export that read the lecture's edits when they had the revision
    // ended: the state is no longer modified since export, unless an edit
    // came after that read.
    void markExported(quint64 editRevisionAtRead);

    // Starts a new session: every field back to its initial value and the
    // session number one higher.
    void reset();
    // What a run writes back to its initial value: the log, the transcript,
    // the live text, the screenshots, both progress values, the capture and
    // modified flags and the export status. The session, the annotation lists
    // and the player time stay.
    void resetProcessing();
    // Takes over what a run writes (the fields resetProcessing() clears) from
    // another state of the same lecture, with the revisions of its screenshot
    // list and of its edits.
    void adoptProcessing(const ProcessingState& other);
    // Appends a new log line stamped with the current time.
    void addMessage(const QString& text);
    // Removes every screenshot with the id and marks the state modified, even
    // when nothing matched.
    void removeScreenshot(const QUuid& id);

Q_SIGNALS:
    void messagesChanged();
    void transcriptSegmentsChanged();
    void liveTextChanged();
    void screenshotsChanged();
    void screenshotProgressChanged();
    void transcriptionProgressChanged();
    void isParallelCapturingChanged();
    void isModifiedSinceExportChanged();
    void exportStatusChanged();
    void notesChanged();
    void marginNotesChanged();
    void textHighlightsChanged();
    void notesInlineNotesChanged();
    void notesMarginNotesChanged();
    void notesHighlightsChanged();
    void playerTimeChanged();
    void sessionIDChanged();
    void isLoadingAnnotationsChanged();

private:
    QList<ProcessingMessage> m_messages;
    QList<TranscriptSegment> m_transcriptSegments;
    QString m_liveText;
    QList<CapturedScreenshot> m_screenshots;
    double m_screenshotProgress = 0;
    double m_transcriptionProgress = 0;
    bool m_isParallelCapturing = false;
    bool m_isModifiedSinceExport = false;
    QString m_exportStatus;
    QList<UserNote> m_notes;
    QList<MarginNote> m_marginNotes;
    QList<TextHighlight> m_textHighlights;
    QList<UserNote> m_notesInlineNotes;
    QList<MarginNote> m_notesMarginNotes;
    QList<TextHighlight> m_notesHighlights;
    double m_playerTime = 0;
    int m_sessionID = 0;
    bool m_isLoadingAnnotations = false;
    quint64 m_screenshotsRevision;
    quint64 m_screenshotsBasis;
    quint64 m_editRevision;
    bool m_holdsUnstoredEdits = false;
};

} // namespace vellumark
