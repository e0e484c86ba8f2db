/*
 * Keeps one shown state that is reused for whichever lecture is displayed, plus a separate state
 * for each held lecture that is not shown. adoptProcessing moves the content between them when the
 * shown lecture changes. It also counts screenshot writes and frame captures per lecture and
 * signals through the event loop when one of them ends.
 */
#include "library/LectureLiveStates.h"

#include "library/ProcessingState.h"

#include <QTimer>

namespace vellumark {

LectureLiveStates::LectureLiveStates(QObject* parent)
    : QObject(parent)
    , m_shown(new ProcessingState(this))
{
    m_shown->setObjectName(QStringLiteral("shownLectureState"));
}

LectureLiveStates::~LectureLiveStates() = default;

bool LectureLiveStates::show(const QUuid& lectureID)
{
    const QUuid previous = m_shownLectureID;
    // The outgoing state is copied aside before the reset below clears it; the state of a lecture
    // that is not held is simply dropped.
    if (!previous.isNull() && m_held.contains(previous)) {
        auto* aside = new ProcessingState(this);
        aside->adoptProcessing(*m_shown);
        m_aside.insert(previous, aside);
    }
    m_shownLectureID = lectureID;
    m_shown->reset();
    // take() removes the aside object, so afterwards the lecture's state lives only in the shown
    // object.
    ProcessingState* held = lectureID.isNull() ? nullptr : m_aside.take(lectureID);
    if (!held)
        return false;
    m_shown->adoptProcessing(*held);
    delete held;
    return true;
}

ProcessingState* LectureLiveStates::find(const QUuid& lectureID) const
{
    if (lectureID.isNull())
        return nullptr;
    if (lectureID == m_shownLectureID)
        return m_shown;
    return m_aside.value(lectureID, nullptr);
}

ProcessingState& LectureLiveStates::hold(const QUuid& lectureID)
{
    m_held.insert(lectureID);
    if (ProcessingState* found = find(lectureID))
        return *found;
    auto* aside = new ProcessingState(this);
    m_aside.insert(lectureID, aside);
    return *aside;
}

void LectureLiveStates::release(const QUuid& lectureID)
{
    // For the shown lecture take() finds nothing and deleting null does nothing, so its state
    // stays until another lecture is shown.
    m_held.remove(lectureID);
    delete m_aside.take(lectureID);
}

void LectureLiveStates::beginScreenshotWrite(const QUuid& lectureID)
{
    ++m_writesUnderWay[lectureID];
    // Example: with the last mark at 4, a write that begins sets the mark to 5, and reads give
    // nothing while it runs; when it ends the mark becomes 6. A read that saw 6 both before and
    // after is consistent.
    m_writeMarks.insert(lectureID, ++m_lastWriteMark);
}

void LectureLiveStates::endScreenshotWrite(const QUuid& lectureID)
{
    if (--m_writesUnderWay[lectureID] <= 0)
        m_writesUnderWay.remove(lectureID);
    m_writeMarks.insert(lectureID, ++m_lastWriteMark);
    tellWorkEnded(lectureID);
}

std::optional<quint64> LectureLiveStates::screenshotWriteMark(const QUuid& lectureID) const
{
    if (m_writesUnderWay.contains(lectureID))
        return std::nullopt;
    return m_writeMarks.value(lectureID, 0);
}

void LectureLiveStates::beginFrameCapture(const QUuid& lectureID)
{
    ++m_framesUnderWay[lectureID];
}

void LectureLiveStates::endFrameCapture(const QUuid& lectureID)
{
    if (--m_framesUnderWay[lectureID] <= 0)
        m_framesUnderWay.remove(lectureID);
    tellWorkEnded(lectureID);
}

void LectureLiveStates::tellWorkEnded(const QUuid& lectureID)
{
    // Queued: whoever waits goes on after the step that ended the work has
    // taken what it wrote into the live state.
    QTimer::singleShot(0, this, [this, lectureID] { Q_EMIT screenshotWorkEnded(lectureID); });
}

} // namespace vellumark
