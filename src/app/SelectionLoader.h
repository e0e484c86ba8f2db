#pragma once

#include "library/Lecture.h"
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
// session per selection (see SessionStart), then the transcript, the screenshots and the six
// annotation lists decoded on workers and applied together while that
// session is still current. Workers see byte arrays and the lecture's id
// only, never the record. GUI thread only.
//
// A transcript that reaches the record later (the panel showing none yet)
// and a reload of the annotations apply only while the session and the
// selected lecture are the ones they were started for.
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
    // A run of the selected lecture took its state: a load still under way
    // applies only the annotations.
    void followLiveRun() { m_followsLiveRun = true; }

    // While true, a run of the selected lecture was asked for and has not
    // started: nothing is loaded, the run fills the state.
    bool reprocessPending() const { return m_reprocessPending; }
    void setReprocessPending(bool pending) { m_reprocessPending = pending; }

    Lecture* selectedLecture() const { return m_selected; }

    // The selection changed: a new session, then the load. Returns at once.
    void loadSelectedLecture(Lecture* lecture);
    // The selected record's transcript bytes changed. Returns at once.
    void receiveSyncedTranscript(const std::optional<QByteArray>& bytes);
    // Reads the selected lecture's six annotation lists again. Returns at once.
    void reloadAnnotations();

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
    void applyAnnotations(const Annotations& annotations);
    static std::array<std::optional<QByteArray>, 6> storedAnnotations(const Lecture& lecture);

    ProcessingState& m_state;
    QPointer<Lecture> m_selected;
    QMetaObject::Connection m_transcriptWatch;
    ScreenshotLoader m_screenshotLoader;
    SessionStart m_sessionStart;
    bool m_reprocessPending = false;
    bool m_followsLiveRun = false;
};

} // namespace vellumark
