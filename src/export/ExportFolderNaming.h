#pragma once

#include "export/ExportManager.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;

// Keeps the export folders of a library's lectures apart. A lecture's folder
// is named after its date and title unless its record stores another name
// (ExportManager::exportDirectoryName). Its first export stores the name on
// its record before anything is written: the date-and-title name when no
// other lecture holds it and no item of an export root has it, else the
// first free "<name> (2)", "<name> (3)", …. From then on the folder is the
// lecture's until the lecture is deleted, whatever its status meanwhile.
//
// A folder is a name in a place: the directory of the lecture's library
// folder in an export root, or the root itself. Lectures of a library written
// before every export stored its name may come to one name in two places;
// each place's folder is its own lecture's.
//
// Who holds a name in a place, strongest first: a lecture that stores it; a
// lecture whose export was written ("complete" or "missing") before names
// were stored; any other, and that one holds nothing where another lecture
// holds the name. Whether two names or places are one folder is decided in
// composed form (NFC) and without letter case, as FAT and exFAT take names:
// "lecture" and "Lecture" are never two lectures' folders, whatever the file
// system of the root. The exports found on disk are matched to lectures by
// their names as listed, in composed form, as reconciliation matches them.
//
// Names and statuses are all a library knows of a folder written before
// folders kept a record of their lecture (ExportFolderRecord); where a
// folder's record names a lecture, the record decides, and callers ask it
// first.
//
// GUI thread, except namesInExportRoots(), which reads the disk, and the
// functions over plain values.
class ExportFolderNaming
{
public:
    // Whether the lecture's own export was written before the run that is
    // about to export it.
    enum class OwnExport { absent, present };
    // True while the pipeline runs the lecture.
    using RunningQuery = std::function<bool(const QUuid& lectureID)>;

    // 2 for a lecture that stores its folder name, 1 for one whose export was
    // written, 0 for any other.
    static int claimStrength(const Lecture& lecture);

    // The place of a library folder's lectures: its directory name in an
    // export root, in composed form; nothing for no folder.
    static std::optional<QString> placeOfFolder(const std::optional<QString>& folderName);
    // The place of the lecture's folder (its library folder's, through its store).
    static std::optional<QString> placeOf(const Lecture& lecture);
    // The display name of the lecture's library folder, through its store.
    static std::optional<QString> libraryFolderName(const Lecture& lecture);

    // Whether the lecture stores no usable folder name yet, so that its next
    // export chooses and stores one (after the roots are listed).
    static bool needsStoredName(const Lecture& lecture);
    // The name to store on such a lecture before its export. The
    // date-and-title name when no other lecture holds it (or, run by a
    // pipeline run that began before this lecture was exported, is about to
    // write it) and nothing in the roots has it (namesOnDisk: the names of
    // the items at the top of the roots and one folder down, in composed
    // form); for a lecture whose own export was written before names were
    // stored, when no other lecture holds it in the lecture's place. Else the
    // first numbered name that no other lecture stores or is named by date
    // and title and that nothing in the roots has.
    static QString chooseName(const Lecture& lecture, const QList<Lecture*>& library, OwnExport ownExport,
                              const RunningQuery& isRunning, const QSet<QString>& namesOnDisk);

    // The first numbered form of the lecture's date-and-title name that no
    // other lecture stores or is named by and that nothing in the roots has
    // (namesOnDisk, as for chooseName()).
    static QString freeName(const Lecture& lecture, const QList<Lecture*>& library, const QSet<QString>& namesOnDisk);
    // Whether two names that differ, though not in folder form (letter case),
    // are one folder in a place: the folder the place's directory resolves
    // both to.
    using OneFolderQuery = std::function<bool(const QString& name, const QString& otherName)>;
    // Whether another lecture whose export was written or that stores its
    // name comes to the lecture's folder name in the given place. A name that
    // differs from the lecture's in letter case only is that folder where
    // isOneFolder says so, and always without the query.
    static bool isNameHeldByAnotherIn(const Lecture& lecture, const QList<Lecture*>& library,
                                      const std::optional<QString>& place, const OneFolderQuery& isOneFolder = {});

    // Whether the folder the lecture resolves to is its own: no other lecture
    // of the library resolves to it in the same place and holds it more
    // strongly, and the lecture holds something or no one holds its name. A
    // lecture without a folder of its own has no badge, and moving it between
    // library folders moves nothing.
    static bool hasOwnFolderName(const Lecture& lecture, const QList<Lecture*>& library);
    // Whether lectures that hold the lecture's folder name hold it in more
    // than one place: the lecture's folder is then found only in its own
    // place, never under its name elsewhere.
    static bool isNameSharedAcrossPlaces(const Lecture& lecture, const QList<Lecture*>& library);
    // The same for lectures read into plain values (any thread): a folder
    // name, its claim strength and its place each.
    struct NameClaim
    {
        QString name;
        int strength = 0;
        std::optional<QString> place;
    };
    struct Ownership
    {
        bool ownFolder = false;
        bool sharedAcrossPlaces = false;
    };
    static QList<Ownership> ownerships(const QList<NameClaim>& claims);
    // Whether another lecture of the library resolves to the lecture's folder
    // name in the given place and holds it at least as strongly: deleting the
    // lecture then leaves that folder to it. A name that differs from the
    // lecture's in letter case only (as an earlier version stored names) is
    // that folder where isOneFolder says so, and always without the query.
    static bool isFolderHeldByAnother(const Lecture& lecture, const QList<Lecture*>& library,
                                      const std::optional<QString>& place, const OneFolderQuery& isOneFolder = {});
    // Whether the items of the two names in the folder are one: both are
    // found, and are one item or not two entries of the folder (a file
    // system that folds letter case). Reads the disk.
    static bool namesAreOneItemIn(const QString& folder, const QString& name, const QString& otherName);

    // For a library written before every export stored its folder name: each
    // lecture whose export was written ("complete" or "missing"), that stores
    // no name and whose export the scan found (in the lecture's place; for
    // the only lecture of its name, anywhere) gets the name stored. Where
    // such lectures come to one folder it goes to the one added first; a
    // lecture that stores the name keeps it. A lecture that never exported
    // gets none: a folder of its name is not its own; nor is a folder whose
    // record names another lecture. Returns the lectures given a name.
    static QList<Lecture*> storeNamesOfFoundExports(const QList<ExportManager::DiskExportEntry>& entries,
                                                    const QList<Lecture*>& library);

    // The names, in composed form, of the items at the top of the export
    // root, the other built-in root and the synced root, and one folder down.
    // Any thread.
    static QSet<QString> namesInExportRoots();
};

} // namespace vellumark
