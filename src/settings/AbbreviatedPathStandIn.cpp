/*
 * Rewrites a path that is the home folder, or lies under it, with a leading "~" and returns any
 * other path unchanged.
 */
#include "settings/AbbreviatedPathStandIn.h"

#include <QDir>

namespace vellumark {

QString settingsAbbreviatedPath(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The added slash stops a sibling such as "<home>2/x" from being abbreviated.
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace vellumark
