#pragma once

#include "export/ExportManager.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace vellumark {

class Lecture;
class LectureFolder;

// Aligns the library records with the export folders found on disk: a
// "missing" lecture whose export is back becomes "complete", each matched
// lecture goes into the library folder of the folder directory its export
// lies in (a folder is created when none matches), and a "complete" lecture
// whose export is gone becomes "missing" when its media file is on this
// computer. A folder whose record names a lecture is that lecture's, and
// no other lecture's (a folder another library's lecture wrote on a shared
// root is no lecture's here). Among folders without a record, where lectures
// come to one folder name, the folder is the one of the lecture that holds
// the name (see ExportFolderNaming); where lectures hold one name in several
// places, each folder goes to the lecture of its place only. Changes records
// only, never the disk.
class LibraryReconciliation
{
public:
    // True while the pipeline runs the lecture: such a lecture is left as it is.
    using RunningQuery = std::function<bool(const QUuid& lectureID)>;
    // Takes ownership of a folder created by a run.
    using FolderInserter = std::function<void(LectureFolder* folder)>;

    // One run's decisions over the scan, the lectures in the sidebar's order
    // (newest first) and the folders in theirs. Prints every change as a
    // "[Reconcile] " line on standard output and returns those lines. The
    // step that marks lectures "missing" runs only over a complete scan.
    static QStringList applyExportFolderScan(const ExportManager::ExportScan& scan, const QList<Lecture*>& lectures,
                                             const QList<LectureFolder*>& folders, const FolderInserter& insertFolder,
                                             const RunningQuery& isRunning);

    // The lecture's export directory name (the stored one, else date and
    // title) in composed form (NFC), as names found on disk are compared.
    static QString lectureDirectoryName(const Lecture& lecture);
    // The name a library folder's directory has under the export root (NFC).
    static QString folderDirectoryName(const QString& folderName);
    // A path is set, not empty, and something exists there.
    static bool hasLocalMediaFile(const Lecture& lecture);
};

} // namespace vellumark
