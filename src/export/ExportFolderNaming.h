#pragma once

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
// (ExportManager::exportDirectoryName); when two lectures come to the same
// name, the one that holds it keeps it and the other is given the first
// free "<name> (2)", "<name> (3)", … on its record before its export writes
// anything, so that name never changes again.
//
// Who holds a name, strongest first: a lecture that stores it; a lecture
// whose export was written ("complete" or "missing"); any other. Names are
// compared in composed form (NFC), as reconciliation compares them.
//
// GUI thread, except namesInExportRoots(), which reads the disk.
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

    // Whether the lecture's date-and-title name is held by another lecture
    // of the library, so that a numbered name must be chosen (and the disk
    // looked at first). False for a lecture that stores its name.
    static bool needsNumberedName(const Lecture& lecture, const QList<Lecture*>& library, OwnExport ownExport,
                                  const RunningQuery& isRunning);
    // The name to store on the lecture before its export, or nothing to
    // store. Nothing while it stores a name or no other lecture comes to its
    // date-and-title name; that name while another lecture comes to it but
    // does not hold it (stored, so the other one moves aside later); else the
    // first numbered name that no other lecture stores or is named by date
    // and title and that no item of either export root has, at the top or
    // one folder down (namesOnDisk, in composed form).
    static std::optional<QString> chooseName(const Lecture& lecture, const QList<Lecture*>& library, OwnExport ownExport,
                                             const RunningQuery& isRunning, const QSet<QString>& namesOnDisk);
    // Whether the folder the lecture resolves to is its own: no other lecture
    // of the library resolves to it and holds it more strongly. A lecture
    // that is not yet exported under a name another one holds has no folder:
    // no badge, and moving it between library folders moves nothing.
    static bool hasOwnFolderName(const Lecture& lecture, const QList<Lecture*>& library);
    // The same for lectures read into plain values (any thread): a folder
    // name and its claim strength each; for each, whether its folder is its
    // own.
    struct NameClaim
    {
        QString name;
        int strength = 0;
    };
    static QList<bool> ownFolderNames(const QList<NameClaim>& claims);
    // Whether another lecture of the library resolves to the lecture's export
    // folder and holds it at least as strongly: deleting the lecture then
    // leaves the folder to it.
    static bool isFolderHeldByAnother(const Lecture& lecture, const QList<Lecture*>& library);

    // The names, in composed form, of the items at the top of the export
    // root, the other built-in root and the synced root, and one folder down.
    // Any thread.
    static QSet<QString> namesInExportRoots();
};

} // namespace vellumark
