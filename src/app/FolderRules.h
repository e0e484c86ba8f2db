#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;
class LectureFolder;

// The sidebar's folder rules without widgets: drag payloads, what a drop on a
// folder row does, folder order, moving lectures between folders and
// renaming, each moving the export folders on disk with the records.
class FolderRules
{
public:
    // The upper band of a folder row: a folder dropped there lands before it.
    static constexpr double upperDropBandPoints = 18.0;
    static constexpr const char* folderPayloadPrefix = "folder:";

    // Moves a lecture's export folder between two library folders' directories
    // (none is the export root).
    using ExportMover = std::function<void(Lecture& lecture, const std::optional<QString>& fromFolderName,
                                           const std::optional<QString>& toFolderName)>;

    enum class FolderDropAction { moveFolders, moveLectures, refuse };
    struct FolderDrop
    {
        FolderDropAction action = FolderDropAction::refuse;
        // Folder payloads that parse, in drop order.
        QList<QUuid> folderIDs;
        // Every text that is not a folder payload, in drop order.
        QStringList lectureIdentifiers;
    };

    static QString folderDragPayload(const QUuid& folderID);
    static QString lectureDragPayload(const QUuid& lectureID);
    // Folder payloads win: lecture identifiers dropped with them are ignored.
    static FolderDrop classifyFolderDrop(const QStringList& texts);
    // The folder position a folder dropped on the row at rowIndex goes to;
    // pointY is measured from the top of the row's visual rectangle.
    static int folderDropTargetIndex(int rowIndex, double pointY);

    // Where the folder at from goes for a drop at target, or nothing when
    // the order stays as it is.
    static std::optional<int> folderInsertionPosition(int from, int count, int target);
    // Reorders the folders (display order) and renumbers sortOrder 0..n-1;
    // writes nothing when the order stays. Returns whether it wrote.
    static bool moveFolder(const QList<LectureFolder*>& folders, const QUuid& id, int target);


    static std::optional<QString> folderName(const std::optional<QUuid>& folderID, const QList<LectureFolder*>& folders);
    // For each identifier that parses and names a lecture: its export moves
    // to the target folder's directory, then its folderID becomes the target.
    static void moveLectures(const QStringList& identifiers, const std::optional<QUuid>& target, const QList<Lecture*>& lectures,
                             const QList<LectureFolder*>& folders, const ExportMover& moveExport);
    // Stores the trimmed draft as the folder's name when it is not empty and
    // moves the exports of the folder's lectures to the new folder directory,
    // so that the next reconciliation keeps them in the folder. Returns
    // whether the name changed.
    static bool commitRename(LectureFolder& folder, const QString& draft, const QList<Lecture*>& lecturesInFolder,
                             const ExportMover& moveExport);
    // Moves each lecture's export to the root, then unfiles it.
    static void unfileLectures(const LectureFolder& folder, const QList<Lecture*>& lecturesInFolder, const ExportMover& moveExport);

    // ExportManager's move between folder directories. A folder an export
    // is writing stays: the run that writes it moves it when it ends.
    static ExportMover exportManagerMover();
};

} // namespace vellumark
