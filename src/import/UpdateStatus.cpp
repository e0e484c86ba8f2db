/*
 * Renders an UpdateStatus as a short debug string naming its kind; only the up-to-date and
 * available kinds add their version fields in parentheses.
 */
#include "import/UpdateStatus.h"

namespace vellumark {

QString UpdateStatus::debugText() const
{
    switch (m_kind) {
    case Kind::upToDate:
        return QStringLiteral("upToDate(%1)").arg(m_first);
    case Kind::available:
        return QStringLiteral("available(%1, %2)").arg(m_first, m_second);
    case Kind::unknown:
        return QStringLiteral("unknown");
    case Kind::checking:
        return QStringLiteral("checking");
    case Kind::updating:
        return QStringLiteral("updating");
    case Kind::checkFailed:
        return QStringLiteral("checkFailed");
    }
    // Reached only when m_kind holds a value that no case above names; it yields an empty string.
    return QString();
}

} // namespace vellumark
