#include "export/FormatTimestamp.h"

#include <cmath>

namespace vellumark {

QString formatTimestamp(double seconds)
{
    // A time that is not a finite, positive number shows as the start.
    const long long total = std::isfinite(seconds) && seconds > 0 && seconds < 1e15
                                ? static_cast<long long>(std::trunc(seconds))
                                : 0;
    const long long minutes = (total % 3600) / 60;
    const long long rest = total % 60;
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", minutes, rest);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, minutes, rest);
}

} // namespace vellumark
