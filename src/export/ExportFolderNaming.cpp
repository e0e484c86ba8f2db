#include "export/ExportFolderNaming.h"

#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include <algorithm>

namespace vellumark {

namespace {

QString composed(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C);
}

QString ruleName(const Lecture& lecture)
{
    return ExportManager::exportDirectoryName(lecture.dateAdded(), lecture.title());
}

bool storesName(const Lecture& lecture)
{
    const std::optional<QString> stored = lecture.exportDirectoryName();
    return stored && ExportManager::isUsableDirectoryName(*stored);
}

bool isOther(const Lecture* candidate, const Lecture& lecture)
{
    return candidate && candidate != &lecture && !candidate->isDeleted();
}

// Whether another lecture of the library holds the lecture's date-and-title
// name; contended tells whether any other lecture comes to that name at all.
bool isRuleNameHeld(const Lecture& lecture, const QList<Lecture*>& library, ExportFolderNaming::OwnExport ownExport,
                    const ExportFolderNaming::RunningQuery& isRunning, bool* contended)
{
    const QString wanted = composed(ruleName(lecture));
    bool held = false;
    *contended = false;
    for (const Lecture* other : library) {
        if (!isOther(other, lecture) || composed(ExportManager::exportDirectoryName(*other)) != wanted)
            continue;
        *contended = true;
        // A run of the other lecture that began before this one was exported
        // is about to write the name: it holds it, unless this lecture
        // already has its export there.
        const bool runningFirst =
            ownExport == ExportFolderNaming::OwnExport::absent && isRunning && isRunning(other->id());
        if (ExportFolderNaming::claimStrength(*other) > 0 || runningFirst)
            held = true;
    }
    return held;
}

// Whether another lecture resolves to the lecture's folder name with a claim
// that the comparison (own strength, other strength) accepts.
bool anotherResolvesAlike(const Lecture& lecture, const QList<Lecture*>& library,
                          const std::function<bool(int own, int other)>& accepts)
{
    const QString own = composed(ExportManager::exportDirectoryName(lecture));
    const int strength = ExportFolderNaming::claimStrength(lecture);
    for (const Lecture* other : library) {
        if (isOther(other, lecture) && accepts(strength, ExportFolderNaming::claimStrength(*other))
            && composed(ExportManager::exportDirectoryName(*other)) == own)
            return true;
    }
    return false;
}

void listNames(const QString& folder, QSet<QString>& names, bool descend)
{
    const QDir directory(folder);
    const QStringList entries = directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        names.insert(composed(entry));
        if (descend && QFileInfo(directory.filePath(entry)).isDir())
            listNames(directory.filePath(entry), names, false);
    }
}

} // namespace

int ExportFolderNaming::claimStrength(const Lecture& lecture)
{
    if (storesName(lecture))
        return 2;
    const LectureStatus status = lecture.status();
    return status == LectureStatus::complete || status == LectureStatus::missing ? 1 : 0;
}

bool ExportFolderNaming::needsNumberedName(const Lecture& lecture, const QList<Lecture*>& library, OwnExport ownExport,
                                           const RunningQuery& isRunning)
{
    if (storesName(lecture))
        return false;
    bool contended = false;
    return isRuleNameHeld(lecture, library, ownExport, isRunning, &contended);
}

std::optional<QString> ExportFolderNaming::chooseName(const Lecture& lecture, const QList<Lecture*>& library,
                                                      OwnExport ownExport, const RunningQuery& isRunning,
                                                      const QSet<QString>& namesOnDisk)
{
    if (storesName(lecture))
        return std::nullopt;
    bool contended = false;
    const bool held = isRuleNameHeld(lecture, library, ownExport, isRunning, &contended);
    if (!contended)
        return std::nullopt;
    const QString name = ruleName(lecture);
    if (!held)
        return name;

    QSet<QString> taken = namesOnDisk;
    for (const Lecture* other : library) {
        if (!isOther(other, lecture))
            continue;
        taken.insert(composed(ruleName(*other)));
        if (const std::optional<QString> stored = other->exportDirectoryName())
            taken.insert(composed(*stored));
    }
    for (int number = 2;; ++number) {
        const QString candidate = ExportManager::numberedDirectoryName(name, number);
        if (!taken.contains(composed(candidate)))
            return candidate;
    }
}

bool ExportFolderNaming::hasOwnFolderName(const Lecture& lecture, const QList<Lecture*>& library)
{
    QList<NameClaim> claims{{ExportManager::exportDirectoryName(lecture), claimStrength(lecture)}};
    for (const Lecture* other : library) {
        if (isOther(other, lecture))
            claims.append({ExportManager::exportDirectoryName(*other), claimStrength(*other)});
    }
    return ownFolderNames(claims).first();
}

QList<bool> ExportFolderNaming::ownFolderNames(const QList<NameClaim>& claims)
{
    QStringList names;
    QHash<QString, int> strongest;
    for (const NameClaim& claim : claims) {
        names.append(composed(claim.name));
        strongest.insert(names.last(), std::max(strongest.value(names.last(), 0), claim.strength));
    }
    QList<bool> own;
    for (qsizetype index = 0; index < claims.size(); ++index)
        own.append(claims.at(index).strength >= strongest.value(names.at(index)));
    return own;
}

bool ExportFolderNaming::isFolderHeldByAnother(const Lecture& lecture, const QList<Lecture*>& library)
{
    return anotherResolvesAlike(lecture, library, [](int own, int other) { return other >= own; });
}

QSet<QString> ExportFolderNaming::namesInExportRoots()
{
    QStringList roots{SettingsAccessors::exportRootURL()};
    for (const ExportManager::ExportStorageLocation location :
         {ExportManager::ExportStorageLocation::local, ExportManager::ExportStorageLocation::icloud}) {
        if (const std::optional<QString> root = ExportManager::exportRoot(location))
            roots.append(*root);
    }
    QSet<QString> names;
    QSet<QString> listed;
    for (const QString& root : std::as_const(roots)) {
        const QString clean = QDir::cleanPath(root);
        if (listed.contains(clean))
            continue;
        listed.insert(clean);
        listNames(clean, names, true);
    }
    return names;
}

} // namespace vellumark
