/*
 * Turns the player's time at each follow tick into an optional scroll target, keeping the last row
 * scrolled to and the previous tick's time between calls.
 */
#include "panel/PlayerFollower.h"

#include "panel/TranscriptTimeline.h"

#include <cmath>

namespace vellumark {

std::optional<QString> PlayerFollower::tick(const QList<TimelineItem>& items, double playerTimeSeconds)
{
    std::optional<QString> target = TranscriptTimeline::activeItemID(items, playerTimeSeconds);
    std::optional<QString> scrollTo;
    if (target) {
        const bool sameRow = m_lastScrolledID && *m_lastScrolledID == *target;
        // Example on one row: ticks at 10.0 then 10.5 give no scroll, while 10.0 then 12.0 scroll
        // again. A tick with no active item still updates m_prevPlayerTime.
        const bool smallStep = std::abs(playerTimeSeconds - m_prevPlayerTime) <= 1.0;
        if (!(sameRow && smallStep)) {
            m_lastScrolledID = target;
            scrollTo = target;
        }
    }
    m_prevPlayerTime = playerTimeSeconds;
    return scrollTo;
}

} // namespace vellumark
