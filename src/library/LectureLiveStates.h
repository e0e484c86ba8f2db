#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace vellumark {

class ProcessingState;

// The one owner of the lectures' live states. The shown lecture's state is
// always the same object, so the window's views bind to it once; a lecture
// that a run holds keeps its state while another lecture is shown, in an
// object of its own that becomes the shown one's content again when the
// lecture is shown. Each lecture's state thus lives in exactly one place,
// and whatever writes for a lecture (a run, a re-run, a frame capture) finds
// it by the lecture's id at the moment it writes. GUI thread only.
//
//     LectureLiveStates states;
//     TranscriptPanelView panel(&states.shown());    // binds once
//     states.show(lecture.id());                     // a new session
//     states.hold(runID).addMessage("Starting…");    // kept while the run goes
//     states.release(runID);                         // the run ended
class LectureLiveStates : public QObject
{
    Q_OBJECT

public:
    explicit LectureLiveStates(QObject* parent = nullptr);
    ~LectureLiveStates() override;

    // The state of the lecture shown (or of none).
    ProcessingState& shown() const { return *m_shown; }
    QUuid shownLectureID() const { return m_shownLectureID; }

    // Shows another lecture (a null id shows none): the state of the lecture
    // shown until now moves to an object of its own when a run holds it and
    // is dropped otherwise; the shown state starts a new session
    // (ProcessingState::reset) and takes over the new lecture's held state.
    // Returns whether the lecture had one.
    bool show(const QUuid& lectureID);

    // The lecture's state: the shown one for the shown lecture, its own for
    // a held lecture, else nothing.
    ProcessingState* find(const QUuid& lectureID) const;
    // The lecture's state, kept from now on until release(), also while
    // another lecture is shown.
    ProcessingState& hold(const QUuid& lectureID);
    // The lecture's state is no longer kept: when the lecture is not shown,
    // its state goes.
    void release(const QUuid& lectureID);
    bool isHeld(const QUuid& lectureID) const { return m_held.contains(lectureID); }

    // The writes of a lecture's screenshot files under way. A read of the
    // files that overlaps a write may have read the old set, the new one or
    // part of each, so what it read counts only when the mark was the same
    // when it began and when it ended; writes of one lecture follow one
    // another. The mark changes whenever a write begins or ends, and is
    // nothing while one runs.
    void beginScreenshotWrite(const QUuid& lectureID);
    void endScreenshotWrite(const QUuid& lectureID);
    std::optional<quint64> screenshotWriteMark(const QUuid& lectureID) const;
    // The frame captures of a lecture under way: a step that writes the page
    // from the lecture's screenshots takes them once the frame is in.
    void beginFrameCapture(const QUuid& lectureID);
    void endFrameCapture(const QUuid& lectureID);
    bool isCapturingFrame(const QUuid& lectureID) const { return m_framesUnderWay.value(lectureID) > 0; }

Q_SIGNALS:
    // A write of the lecture's screenshot files or a frame capture ended;
    // told from the event loop, once the step that ended it has gone on.
    void screenshotWorkEnded(const QUuid& lectureID);

private:
    void tellWorkEnded(const QUuid& lectureID);

    ProcessingState* m_shown;
    QUuid m_shownLectureID;
    QSet<QUuid> m_held;
    // The held lectures that are not shown.
    QHash<QUuid, ProcessingState*> m_aside;
    QHash<QUuid, int> m_writesUnderWay;
    QHash<QUuid, quint64> m_writeMarks;
    quint64 m_lastWriteMark = 0;
    QHash<QUuid, int> m_framesUnderWay;
};

} // namespace vellumark
