/*
 * Maps the two import tabs to their stored raw values and label keys, reads a stored raw value
 * back into a tab, and hashes a tab through its raw value.
 */
#include "import/ImportTab.h"

#include <QHash>

namespace vellumark {

QList<ImportTab> ImportTabText::allCases()
{
    return {ImportTab::file, ImportTab::url};
}

QString ImportTabText::rawValue(ImportTab tab)
{
    switch (tab) {
    case ImportTab::file:
        return QStringLiteral("Video File");
    case ImportTab::url:
        return QStringLiteral("URL");
    }
    return QString();
}

QString ImportTabText::labelKey(ImportTab tab)
{
    switch (tab) {
    case ImportTab::file:
        return QStringLiteral("import.tab.file");
    case ImportTab::url:
        return QStringLiteral("import.tab.url");
    }
    return QString();
}

// Walks allCases() in picker order; an unknown text, or one that differs only in case, gives
// nullopt.
std::optional<ImportTab> ImportTabText::fromRawValue(const QString& text)
{
    for (ImportTab tab : allCases()) {
        if (rawValue(tab) == text)
            return tab;
    }
    return std::nullopt;
}

size_t qHash(ImportTab tab, size_t seed)
{
    return qHash(ImportTabText::rawValue(tab), seed);
}

} // namespace vellumark
