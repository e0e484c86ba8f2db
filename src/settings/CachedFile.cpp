/*
 * Splits a cached file's name off its path and tests that name for the .part ending.
 */
#include "settings/CachedFile.h"

namespace vellumark {

QString CachedFile::fileName() const
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool CachedFile::isIncomplete() const
{
    return fileName().endsWith(QStringLiteral(".part"));
}

} // namespace vellumark
