/*
 * Decides whether an update check is due: with no valid last check it is, otherwise only once more
 * than the interval has passed.
 */
#include "app/ToolUpdateSchedule.h"

namespace vellumark::ToolUpdateSchedule {

bool isDue(const QDateTime& lastSuccessfulCheck, const QDateTime& now)
{
    if (!lastSuccessfulCheck.isValid())
        return true;
    return lastSuccessfulCheck.msecsTo(now) > checkIntervalSeconds * 1000;
}

} // namespace vellumark::ToolUpdateSchedule
