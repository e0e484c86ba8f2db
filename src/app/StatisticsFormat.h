#pragma once

#include <QString>

namespace vellumark {

// The footer's figures as text, the same in every language ("1.5k").
class StatisticsFormat
{
public:
    // "—" for no time; minutes under an hour ("59m"), else "1h 0m".
    static QString formattedDuration(double totalSeconds);
    // "—" for none; up to 999 as digits; "1.5k" under ten thousand; "11k" above.
    static QString formattedWords(int totalWords);
    // Plain digits, no grouping.
    static QString formattedCount(int count);
};

} // namespace vellumark
