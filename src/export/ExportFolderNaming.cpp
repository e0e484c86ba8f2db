/*
 * Decides the name of each lecture's export folder, and which lecture owns a folder when names
 * meet. Every comparison goes through folderForm, so names that differ only in letter case or
 * Unicode composition count as one folder. A folder is a place (a library folder's directory, or
 * the root) plus a name. chooseName weighs other lectures' claims (claimStrength) and the names
 * listed on disk, and falls back to freeName's numbered names. ownerships ranks plain NameClaim
 * values, and the lecture-based queries build those claims with the lecture first;
 * storeNamesOfFoundExports gives stored names to exported lectures that a disk scan matched.
 */
#include "export/ExportFolderNaming.h"

#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace vellumark {

namespace {

QString composed(const QString& name)
{
    // Composed form, so a name listed by a file system in decomposed form matches the same name
    // stored or typed in composed form.
    return name.normalized(QString::NormalizationForm_C);
}

// The form in which two names are one folder: composed, and without letter
// case, as FAT and exFAT (and other file systems that fold case) take them.
QString folderForm(const QString& name)
{
    // Case folding can yield text that is no longer composed, so the result is composed again.
    // Both sides of every comparison pass through here, so equal results mean one folder, e.g.
    // "Lecture" and "LECTURE".
    return composed(composed(name).toCaseFolded());
}

std::optional<QString> folderForm(const std::optional<QString>& place)
{
    // No place stands for the root and stays empty, so it equals only another root place.
    return place ? std::optional(folderForm(*place)) : std::nullopt;
}

QSet<QString> folderForms(const QSet<QString>& names)
{
    QSet<QString> forms;
    forms.reserve(names.size());
    for (const QString& name : names)
        forms.insert(folderForm(name));
    return forms;
}

// The date-and-title name, ignoring any stored name.
QString ruleName(const Lecture& lecture)
{
    return ExportManager::exportDirectoryName(lecture.dateAdded(), lecture.title());
}

bool storesName(const Lecture& lecture)
{
    const std::optional<QString> stored = lecture.exportDirectoryName();
    // A stored name that is not usable counts as none, as in exportDirectoryName, which then also
    // falls back to the date-and-title name.
    return stored && ExportManager::isUsableDirectoryName(*stored);
}

bool isOther(const Lecture* candidate, const Lecture& lecture)
{
    // Null entries, the lecture itself and deleted lectures are skipped, so a deleted lecture
    // holds no name.
    return candidate && candidate != &lecture && !candidate->isDeleted();
}

void listNames(const QString& folder, QSet<QString>& names, bool descend)
{
    const QDir directory(folder);
    // Hidden and system entries are listed too, so a dotfile of a name also blocks it.
    const QStringList entries = directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        names.insert(composed(entry));
        // Only one level below the top is read, since the recursive call passes false; this
        // matches the two levels where exports are looked for.
        if (descend && QFileInfo(directory.filePath(entry)).isDir())
            listNames(directory.filePath(entry), names, false);
    }
}

} // namespace

int ExportFolderNaming::claimStrength(const Lecture& lecture)
{
    // Example: a lecture with a usable stored name is 2 whatever its status; one without, whose
    // status is complete or missing, is 1; any other is 0.
    if (storesName(lecture))
        return 2;
    const LectureStatus status = lecture.status();
    return status == LectureStatus::complete || status == LectureStatus::missing ? 1 : 0;
}

std::optional<QString> ExportFolderNaming::placeOfFolder(const std::optional<QString>& folderName)
{
    if (!folderName)
        return std::nullopt;
    // Sanitized as exportDirectory sanitizes a library folder name, so the place is the directory
    // that folder's exports go to.
    return composed(ExportManager::sanitizedDirectoryName(*folderName));
}

std::optional<QString> ExportFolderNaming::libraryFolderName(const Lecture& lecture)
{
    const LibraryStore* store = lecture.store();
    // No store, no folder ID, or an ID the store does not know all mean the root.
    if (!store || !lecture.folderID())
        return std::nullopt;
    if (const LectureFolder* folder = store->folder(*lecture.folderID()))
        return folder->name();
    return std::nullopt;
}

std::optional<QString> ExportFolderNaming::placeOf(const Lecture& lecture)
{
    return placeOfFolder(libraryFolderName(lecture));
}

bool ExportFolderNaming::needsStoredName(const Lecture& lecture)
{
    return !storesName(lecture);
}

QString ExportFolderNaming::chooseName(const Lecture& lecture, const QList<Lecture*>& library, OwnExport ownExport,
                                       const RunningQuery& isRunning, const QSet<QString>& namesOnDisk)
{
    const QString name = ruleName(lecture);
    const QString wanted = folderForm(name);
    const std::optional<QString> place = folderForm(placeOf(lecture));
    // held means another lecture comes to the name anywhere; heldHere means one that holds it
    // (strength above 0) does so in this lecture's place.
    bool held = false;
    bool heldHere = false;
    for (const Lecture* other : library) {
        if (!isOther(other, lecture) || folderForm(ExportManager::exportDirectoryName(*other)) != wanted)
            continue;
        const int strength = claimStrength(*other);
        // A run of the other lecture that began before this one was exported
        // is about to write the name.
        const bool runningFirst = ownExport == OwnExport::absent && isRunning && isRunning(other->id());
        // A lecture of strength 0 still holds the name when this lecture has no export yet and the
        // other is being run now, so it will write the name first.
        held = held || strength > 0 || runningFirst;
        heldHere = heldHere || (strength > 0 && folderForm(placeOf(*other)) == place);
    }
    // The lecture's own export, written before names were stored, is the
    // folder of that name in its place.
    const bool free = ownExport == OwnExport::present ? !heldHere : !held && !folderForms(namesOnDisk).contains(wanted);
    if (free)
        return name;
    return freeName(lecture, library, namesOnDisk);
}

QString ExportFolderNaming::freeName(const Lecture& lecture, const QList<Lecture*>& library, const QSet<QString>& namesOnDisk)
{
    const QString name = ruleName(lecture);
    // Taken covers the disk names and every other lecture's date-and-title name and stored name,
    // whatever its strength, so a numbered name collides with none of them later.
    QSet<QString> taken = folderForms(namesOnDisk);
    for (const Lecture* other : library) {
        if (!isOther(other, lecture))
            continue;
        taken.insert(folderForm(ruleName(*other)));
        if (const std::optional<QString> stored = other->exportDirectoryName())
            taken.insert(folderForm(*stored));
    }
    // Counting from 2 gives "<name> (2)", "<name> (3)" and so on. Each number gives a different
    // suffix, so a finite taken set leaves one free.
    for (int number = 2;; ++number) {
        const QString candidate = ExportManager::numberedDirectoryName(name, number);
        if (!taken.contains(folderForm(candidate)))
            return candidate;
    }
}

namespace {

QList<ExportFolderNaming::NameClaim> claimsOf(const Lecture& lecture, const QList<Lecture*>& library)
{
    // The lecture's own claim comes first, so ownerships(...).first() is its answer.
    QList<ExportFolderNaming::NameClaim> claims{{ExportManager::exportDirectoryName(lecture),
                                                 ExportFolderNaming::claimStrength(lecture),
                                                 ExportFolderNaming::placeOf(lecture)}};
    for (const Lecture* other : library) {
        if (isOther(other, lecture))
            claims.append({ExportManager::exportDirectoryName(*other), ExportFolderNaming::claimStrength(*other),
                           ExportFolderNaming::placeOf(*other)});
    }
    return claims;
}

// A name in a place, as one text.
QString folderKey(const std::optional<QString>& place, const QString& name)
{
    // The "in" and "at the root" prefixes keep the root apart from every place, and the line break
    // separates place from name.
    return (place ? QStringLiteral("in ") + *place : QStringLiteral("at the root")) + u'\n' + name;
}

} // namespace

bool ExportFolderNaming::hasOwnFolderName(const Lecture& lecture, const QList<Lecture*>& library)
{
    return ownerships(claimsOf(lecture, library)).first().ownFolder;
}

bool ExportFolderNaming::isNameSharedAcrossPlaces(const Lecture& lecture, const QList<Lecture*>& library)
{
    return ownerships(claimsOf(lecture, library)).first().sharedAcrossPlaces;
}

QList<ExportFolderNaming::Ownership> ExportFolderNaming::ownerships(const QList<NameClaim>& claims)
{
    // The first pass records three things: the strongest claim for each place-and-name key, the
    // strongest claim for each name anywhere, and the set of keys where someone holds the name.
    QStringList names;
    QHash<QString, int> strongestInPlace;
    QHash<QString, int> strongest;
    QHash<QString, QSet<QString>> holdingPlaces;
    for (const NameClaim& claim : claims) {
        const QString name = folderForm(claim.name);
        const QString key = folderKey(folderForm(claim.place), name);
        names.append(name);
        strongestInPlace.insert(key, std::max(strongestInPlace.value(key, 0), claim.strength));
        strongest.insert(name, std::max(strongest.value(name, 0), claim.strength));
        if (claim.strength > 0)
            holdingPlaces[name].insert(key);
    }
    QList<Ownership> result;
    for (qsizetype index = 0; index < claims.size(); ++index) {
        const NameClaim& claim = claims.at(index);
        const QString& name = names.at(index);
        const QString key = folderKey(folderForm(claim.place), name);
        // A claim owns its folder when no claim in its place is stronger (ties all own), and it
        // either holds something or nobody anywhere holds the name. Example: A stores the name in
        // P (2) and B was exported in P (1), so A owns and B does not. C in Q with strength 0 does
        // not own either, because the name's strongest claim is 2.
        const bool own = claim.strength >= strongestInPlace.value(key) && (claim.strength > 0 || strongest.value(name) == 0);
        // Shared when holders sit in two or more places, e.g. A stored in P and D exported in Q.
        result.append({own, holdingPlaces.value(name).size() > 1});
    }
    return result;
}

bool ExportFolderNaming::isNameHeldByAnotherIn(const Lecture& lecture, const QList<Lecture*>& library,
                                               const std::optional<QString>& place, const OneFolderQuery& isOneFolder)
{
    // Only holders (strength above 0) whose own place equals the given place count.
    const QString ownName = composed(ExportManager::exportDirectoryName(lecture));
    const QString own = folderForm(ownName);
    const std::optional<QString> wanted = folderForm(place);
    for (const Lecture* other : library) {
        if (!isOther(other, lecture) || claimStrength(*other) == 0 || folderForm(placeOf(*other)) != wanted)
            continue;
        const QString otherName = composed(ExportManager::exportDirectoryName(*other));
        if (folderForm(otherName) != own)
            continue;
        // The exact same composed name is that folder. A name differing only in letter case is
        // that folder when the query confirms it, or when no query is given.
        if (otherName == ownName || !isOneFolder || isOneFolder(ownName, otherName))
            return true;
    }
    return false;
}

bool ExportFolderNaming::isFolderHeldByAnother(const Lecture& lecture, const QList<Lecture*>& library,
                                               const std::optional<QString>& place, const OneFolderQuery& isOneFolder)
{
    const QString ownName = composed(ExportManager::exportDirectoryName(lecture));
    const QString own = folderForm(ownName);
    const std::optional<QString> wanted = folderForm(place);
    // Unlike isNameHeldByAnotherIn, another lecture counts only with a claim at least as strong as
    // this one's, so a stored name (2) is not given up to an exported lecture (1).
    const int strength = claimStrength(lecture);
    for (const Lecture* other : library) {
        if (!isOther(other, lecture) || claimStrength(*other) < strength || folderForm(placeOf(*other)) != wanted)
            continue;
        const QString otherName = composed(ExportManager::exportDirectoryName(*other));
        if (folderForm(otherName) != own)
            continue;
        // "Lecture" and "lecture", both stored: two folders where the root
        // keeps letter case.
        if (otherName == ownName || !isOneFolder || isOneFolder(ownName, otherName))
            return true;
    }
    return false;
}

bool ExportFolderNaming::namesAreOneItemIn(const QString& folder, const QString& name, const QString& otherName)
{
    const QDir directory(folder);
    struct stat item {};
    struct stat otherItem {};
    // If either name is not found, they are not known to be one item.
    if (::lstat(QFile::encodeName(directory.filePath(name)).constData(), &item) != 0
        || ::lstat(QFile::encodeName(directory.filePath(otherName)).constData(), &otherItem) != 0)
        return false;
    // Same device and inode: one item reached by both names.
    if (item.st_dev == otherItem.st_dev && item.st_ino == otherItem.st_ino)
        return true;
    // A file system in user space may number one item anew for each name
    // it is found by: two items are two entries of the folder's listing.
    QSet<QString> listed;
    for (const QString& entry : directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        listed.insert(composed(entry));
    // Different numbers with both names in the listing are two entries. If either is not listed,
    // the lookup was answered by case folding and both reach one item.
    return !listed.contains(composed(name)) || !listed.contains(composed(otherName));
}

QList<Lecture*> ExportFolderNaming::storeNamesOfFoundExports(const QList<ExportManager::DiskExportEntry>& entries,
                                                             const QList<Lecture*>& library)
{
    // Scanned entries are grouped by their name as listed, composed, so a lecture's composed name
    // finds them.
    QHash<QString, QList<const ExportManager::DiskExportEntry*>> entriesOfName;
    for (const ExportManager::DiskExportEntry& entry : entries)
        entriesOfName[composed(entry.lectureDirName)].append(&entry);
    // The places of the folders of a name that may be the lecture's: not
    // those whose record names another lecture.
    const auto placesOfName = [&entriesOfName](const QString& name, const Lecture& lecture) {
        QSet<QString> places;
        for (const ExportManager::DiskExportEntry* entry : entriesOfName.value(name)) {
            // A folder whose record names another lecture is not this lecture's.
            if (!entry->record.admits(lecture.id()))
                continue;
            const std::optional<QString> place = entry->folderName ? std::optional(composed(*entry->folderName)) : std::nullopt;
            places.insert(folderKey(place, name));
        }
        return places;
    };
    QHash<QString, int> lecturesOfName;
    QSet<QString> storedFolders;
    for (const Lecture* lecture : library) {
        if (lecture->isDeleted())
            continue;
        const QString name = composed(ExportManager::exportDirectoryName(*lecture));
        // Counts every live lecture by the name it resolves to now, stored or date-and-title, so a
        // name shared by two lectures is known.
        lecturesOfName[name] += 1;
        if (storesName(*lecture))
            storedFolders.insert(folderKey(placeOf(*lecture), name));
    }

    // The lectures that come to each folder found. Only a lecture whose
    // export was written claims one: a folder of the name of a lecture that
    // never exported is another's (another library's on a shared root, or a
    // user's), as it is at every later start, when such a lecture's first
    // export takes a name of its own. A folder whose record names another
    // lecture is that one's.
    QHash<QString, QList<Lecture*>> claimants;
    QStringList folderOrder;
    for (Lecture* lecture : library) {
        // Only lectures without a usable stored name whose export was written (strength 1) are
        // matched.
        if (lecture->isDeleted() || storesName(*lecture) || claimStrength(*lecture) == 0)
            continue;
        const QString name = composed(ruleName(*lecture));
        const QSet<QString> places = placesOfName(name, *lecture);
        // The key is the lecture's own place even when its folder was found elsewhere, so the only
        // lecture of a name stores it for its own place.
        const QString key = folderKey(placeOf(*lecture), name);
        // Elsewhere, only the export of the name's only lecture
        // (reconciliation files it there).
        if (!places.contains(key) && (places.isEmpty() || lecturesOfName.value(name) > 1))
            continue;
        // A lecture that stores the name in this place keeps its folder.
        if (storedFolders.contains(key))
            continue;
        // folderOrder keeps the order in which keys are first met, so the returned list follows
        // library order.
        if (!claimants.contains(key))
            folderOrder.append(key);
        claimants[key].append(lecture);
    }

    // Where exported lectures come to one folder, the one added first keeps
    // it.
    QList<Lecture*> named;
    for (const QString& key : std::as_const(folderOrder)) {
        const QList<Lecture*>& candidates = claimants.value(key);
        Lecture* chosen = candidates.first();
        for (Lecture* candidate : candidates) {
            // Strictly earlier wins, so with equal dates the first in library order keeps the
            // folder.
            if (candidate->dateAdded() < chosen->dateAdded())
                chosen = candidate;
        }
        // The date-and-title name is stored, which is the name the folder was found under.
        chosen->setExportDirectoryName(ruleName(*chosen));
        named.append(chosen);
    }
    return named;
}

QSet<QString> ExportFolderNaming::namesInExportRoots()
{
    // The configured root plus the local and synced roots; a root that is the same path after
    // cleaning is listed once.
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
