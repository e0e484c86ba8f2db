#pragma once

#include "panel/TimelineItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// Decides, once per tick of the follow timer, whether the timeline list
// scrolls to the item under the player: on entering another item, and on a
// jump of more than one second between two ticks.
class PlayerFollower
{
public:
    // The content row to centre, or nothing.
    std::optional<QString> tick(const QList<TimelineItem>& items, double playerTimeSeconds);

    std::optional<QString> lastScrolledID() const { return m_lastScrolledID; }
    double prevPlayerTime() const { return m_prevPlayerTime; }

private:
    std::optional<QString> m_lastScrolledID;
    double m_prevPlayerTime = 0;
};

} // namespace vellumark
