#include "library/LectureLiveStates.h"

#include "library/ProcessingState.h"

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
    if (!previous.isNull() && m_held.contains(previous)) {
        auto* aside = new ProcessingState(this);
        aside->adoptProcessing(*m_shown);
        m_aside.insert(previous, aside);
    }
    m_shownLectureID = lectureID;
    m_shown->reset();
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
    m_held.remove(lectureID);
    delete m_aside.take(lectureID);
}

} // namespace vellumark
