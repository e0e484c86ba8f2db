#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace vellumark {

// The import sheet's tabs. The raw values are stored, never shown; the tab
// picker shows the texts of the label keys.
enum class ImportTab {
    file, // raw value "Video File", label "import.tab.file"
    url,  // raw value "URL", label "import.tab.url"
};

class ImportTabText
{
public:
    // file, url: the order of the tab picker.
    static QList<ImportTab> allCases();
    static QString rawValue(ImportTab tab);
    static QString labelKey(ImportTab tab);
    // Exact, case-sensitive match of a raw value.
    static std::optional<ImportTab> fromRawValue(const QString& text);
};

// A tab hashes as its raw value.
size_t qHash(ImportTab tab, size_t seed = 0);

} // namespace vellumark

Q_DECLARE_METATYPE(vellumark::ImportTab)
