/*
 * Replaces a leading home folder in a path with a tilde.
 */
#include "export/AbbreviatedPath.h"

#include <QDir>

namespace vellumark {

QString abbreviatedPath(const QString& path)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    // A root home is left alone, otherwise every absolute path would be shortened.
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // With home /home/ann, /home/ann/notes becomes ~/notes.
    if (path.startsWith(home) && path.at(home.size()) == u'/')
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace vellumark
