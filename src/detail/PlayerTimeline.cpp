/*
 * Formats player times as m:ss or h:mm:ss and lists the half-second positions a seek-to-clear
 * search tests; both are static helpers that share no state.
 */
#include "detail/PlayerTimeline.h"

#include <cmath>

namespace vellumark {

QString PlayerTimeline::formatPlayerTime(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0))
        return QStringLiteral("—");
    // Truncated, not rounded: 3725.9 s gives total 3725, so 1 hour, 2 minutes, 5 seconds, shown as
    // "1:02:05".
    const qint64 total = qint64(std::trunc(seconds));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 rest = total % 60;
    // Under an hour the minutes stay unpadded: 125 s gives "2:05".
    if (total < 3600)
        return QStringLiteral("%1:%2").arg(total / 60).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

QList<double> PlayerTimeline::seekToClearCandidates(double startSeconds, int direction, double durationSeconds)
{
    QList<double> candidates;
    if (direction == 0 || !std::isfinite(startSeconds))
        return candidates;
    const double sign = direction < 0 ? -1.0 : 1.0;
    for (int step = 1; step <= seekToClearMaximumSteps; ++step) {
        const double candidate = startSeconds + sign * step * seekToClearStepSeconds;
        // From 1.2 s backward this yields 0.7 and 0.2, then stops at -0.3; a forward candidate
        // equal to the duration is dropped too.
        if ((sign < 0 && candidate <= 0) || (sign > 0 && candidate >= durationSeconds))
            break;
        candidates.append(candidate);
    }
    return candidates;
}

} // namespace vellumark
