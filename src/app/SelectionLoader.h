#pragma once

#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/MarginNote.h"
#include "library/TextHighlight.h"
#include "library/TranscriptSegment.h"
#include "library/UserNote.h"
#include "screenshots/CapturedScreenshot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace vellumark {

class ProcessingState;

// Fills the shown lecture's ProcessingState from the selected lecture: a new
// session per selection (see SessionStart), then the transcript, the
// screenshots and the six annotation lists decoded on workers and applied
// together while that session is still current. Workers see byte arrays and the lecture's id
// only, never the record. GUI thread only.
//
// The screenshots read become the live list only when it has not changed
// since the read began (a frame added meanwhile makes a newer list than the
// files read): ProcessingState::setSavedScreenshots, the step every reader
// of the saved screenshots goes through. A read of the files that a write
// of them overlapped (LectureLiveStates marks the writes) may hold the old
// set, the new one or part of each: the files are read again once no write
// is under way, and that read is applied by the same rule.
//
// A transcript that reaches the record later (the panel showing none yet)
// and a reload of the annotations apply only while the session and the
// selected lecture are the ones they were started for.
//
// While the annotation lists are read, the state says so
// (ProcessingState::isLoadingAnnotations) and nothing writes them back;
// edits made meanwhile are applied to the lists read, which then replace
// the live ones. Reads of the lists follow one another. A new selection
// made before a read ends reads the edited lists of the previous lecture at
// once, so that its edits are stored before the session ends. The lists are
// read also while a run of the selected lecture is pending: that run fills
// everything else.
class SelectionLoader : public QObject
{
    Q_OBJECT

public:
    // Reads a lecture's saved screenshots; runs on a worker thread.
    using ScreenshotLoader = std::function<QList<CapturedScreenshot>(const QUuid& lectureID)>;
    // Starts the state's session for the lecture selected next (a null id:
    // none) and says whether the state then holds the lecture's live run:
    // the run's segments, screenshots and log are then the state's, and only
    // the annotations are read from the record. Without one the state is
    // reset and holds no run.
    using SessionStart = std::function<bool(const QUuid& lectureID)>;

    struct Annotations
    {
        QList<UserNote> notes;
        QList<MarginNote> marginNotes;
        QList<TextHighlight> textHighlights;
        QList<UserNote> notesInlineNotes;
        QList<MarginNote> notesMarginNotes;
        QList<TextHighlight> notesHighlights;
        // Stored fields whose bytes did not decode.
        QSet<LectureField> undecodableFields;
    };

    explicit SelectionLoader(ProcessingState& state, QObject* parent = nullptr);

    void setScreenshotLoader(ScreenshotLoader loader) { m_screenshotLoader = std::move(loader); }
    void setSessionStart(SessionStart start) { m_sessionStart = std::move(start); }
    // The owner of the live states, which marks the writes of the lectures'
    // screenshot files; without one no write is looked at.
    void setLiveStates(LectureLiveStates* states) { m_liveStates = states; }
    // A run of the selected lecture took its state: a load still under way
    // applies only the annotations.
    void followLiveRun() { m_followsLiveRun = true; }

    // While true, a run of the selected lecture was asked for and has not
    // started: only the annotation lists are read, the run fills the rest.
    bool reprocessPending() const { return m_reprocessPending; }
    void setReprocessPending(bool pending) { m_reprocessPending = pending; }

    Lecture* selectedLecture() const { return m_selected; }

    // The selection changed: a new session, then the load. Returns at once.
    void loadSelectedLecture(Lecture* lecture);
    // The selected record's transcript bytes changed. Returns at once.
    void receiveSyncedTranscript(const std::optional<QByteArray>& bytes);
    // Reads the selected lecture's six annotation lists again. Returns at
    // once; while a read runs, the new one starts when it ends.
    void reloadAnnotations();
    // Ends a read of the annotation lists that runs now: the edited lists
    // are read from the record at once and the edits applied to them; the
    // state then no longer loads them. Nothing happens without a read.
    void finishAnnotationRead();

    // The six stored lists decoded; absent or undecodable bytes give empty lists.
    static Annotations decodeAnnotations(const std::array<std::optional<QByteArray>, 6>& stored);
    // The six annotation fields in the order decodeAnnotations() takes them.
    static std::array<LectureField, 6> annotationFields();

Q_SIGNALS:
    // A selection load was applied to the state of the session.
    void selectionApplied(const QUuid& lectureID, int sessionID, const QSet<LectureField>& undecodableFields);
    // The annotation lists of the selected lecture were read again.
    void annotationsReloaded(const QUuid& lectureID, const QSet<LectureField>& undecodableFields);
    // The selected lecture is shown with its new session (before any load ends).
    void selectionChanged(vellumark::Lecture* lecture, int sessionID);

private:
    struct SelectionResult
    {
        QList<TranscriptSegment> segments;
        QList<CapturedScreenshot> screenshots;
        Annotations annotations;
    };

    bool isCurrent(const QUuid& lectureID, int sessionID) const;
    // The mark of the writes of the lecture's screenshot files (nothing
    // while one runs); always the same without live states.
    std::optional<quint64> screenshotWriteMark(const QUuid& lectureID) const;
    // Saved screenshots read when the list had the revision become it, with
    // their log line, unless the list changed since.
    void applySavedScreenshots(const QList<CapturedScreenshot>& screenshots, quint64 revisionAtRead);
    // Reads the screenshot files again for the session once no write of them
    // is under way, and applies them.
    void readScreenshotsAgain(const QUuid& lectureID, int sessionID, quint64 revisionAtRead);
    // The live lists as they are now.
    Annotations liveAnnotations() const;
    // Marks the state as loading its lists and keeps them as the base of
    // the edits made until the read ends.
    void beginAnnotationRead();
    // The lists read, with the edits made since the read began, replace the
    // live ones; the read ends.
    void applyAnnotations(const Annotations& annotations);
    // After the read: a reload asked for meanwhile starts.
    void endAnnotationRead();
    // Reads the six lists of the selected lecture on a worker and applies them.
    void readAnnotations();
    static std::array<std::optional<QByteArray>, 6> storedAnnotations(const Lecture& lecture);

    ProcessingState& m_state;
    QPointer<Lecture> m_selected;
    QMetaObject::Connection m_transcriptWatch;
    ScreenshotLoader m_screenshotLoader;
    SessionStart m_sessionStart;
    QPointer<LectureLiveStates> m_liveStates;
    bool m_reprocessPending = false;
    bool m_followsLiveRun = false;
    // The live lists when the running read began.
    Annotations m_annotationBase;
    // Counts reads begun and ended early; a result of another read is not applied.
    quint64 m_annotationRead = 0;
    bool m_reloadQueued = false;
};

} // namespace vellumark
