#include "export/FormatTimestamp.h"

#include <cmath>

namespace vellumark {

QString formatTimestamp(double seconds)
{
    const long long total = static_cast<long long>(std::trunc(seconds));
    const long long minutes = (total % 3600) / 60;
    const long long rest = total % 60;
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", minutes, rest);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, minutes, rest);
}

} // namespace vellumark
