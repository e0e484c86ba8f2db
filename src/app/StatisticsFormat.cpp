/*
 * Formats the footer's statistics as short fixed text; zero, negative or non-finite input gives
 * the dash.
 */
#include "app/StatisticsFormat.h"

#include <cmath>

namespace vellumark {

namespace {
const QString none = QStringLiteral("—");
}

QString StatisticsFormat::formattedDuration(double totalSeconds)
{
    if (!std::isfinite(totalSeconds) || totalSeconds <= 0)
        return none;
    // Seconds are truncated, so 3599.9 shows "59m" and 3660 shows "1h 1m".
    const long long seconds = static_cast<long long>(totalSeconds);
    const long long minutes = seconds % 3600 / 60;
    if (seconds < 3600)
        return QString::number(minutes) + u'm';
    return QString::number(seconds / 3600) + QStringLiteral("h ") + QString::number(minutes) + u'm';
}

QString StatisticsFormat::formattedWords(int totalWords)
{
    if (totalWords < 1)
        return none;
    if (totalWords < 1000)
        return QString::number(totalWords);
    // For 1540 words this gives 1.54, shown as "1.5k"; 9960 gives 9.96, which one decimal rounds
    // to "10.0k".
    const double thousands = totalWords / 1000.0;
    if (thousands < 10)
        return QString::number(thousands, 'f', 1) + u'k';
    // From ten thousand, rounds to whole thousands: 10500 gives "11k".
    return QString::number(static_cast<long long>(std::round(thousands))) + u'k';
}

QString StatisticsFormat::formattedCount(int count)
{
    return QString::number(count);
}

} // namespace vellumark
