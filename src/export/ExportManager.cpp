/*
 * Builds export folder names from a lecture's date and title, finds which root and place hold a
 * lecture's export, and moves, deletes, scans and opens export folders. Names drop characters that
 * file systems refuse and control or format characters, collapse spaces, and are cut to 60
 * user-perceived characters and a UTF-8 byte limit. Lookups try the synced root before the local
 * one; writes go under the configured root from exportRoot(). Each operation that changes the disk
 * first checks liesInside and linkBelowRoot and reads ExportFolderRecord, leaving folders recorded
 * for another lecture alone. It asks ExportFolderNaming when a name may be another lecture's.
 */
#include "export/ExportManager.h"

#include "export/ExportFolderNaming.h"
#include "export/ExportFolderRecord.h"
#include "export/FileSystemMove.h"
#include "export/VisibleText.h"
#include "library/AppPaths.h"
#include "library/AtomicFileWriter.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cerrno>

#include <sys/stat.h>

namespace vellumark {

namespace {

constexpr auto localRootName = "VellumarkLibrary";

bool isRemovedScalar(char32_t scalar)
{
    switch (scalar) {
    // Path separators and characters that common file systems refuse in names.
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return true;
    default:
        break;
    }
    const QChar::Category category = QChar::category(scalar);
    // Control and format characters are dropped too, so line breaks and invisible marks such as
    // zero-width joiners never reach a folder name.
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isTrimmedWhitespace(QChar character)
{
    // Tabs and Unicode space separators such as the no-break space.
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

QString trimmedWhitespace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedWhitespace(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedWhitespace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Cuts after the given number of user-perceived characters.
QString firstGraphemes(const QString& text, int count, bool* wasCut)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = finder.toNextBoundary();
    while (position != -1) {
        ++seen;
        if (seen == count) {
            *wasCut = position < text.size();
            return text.left(position);
        }
        position = finder.toNextBoundary();
    }
    *wasCut = false;
    // Fewer characters than the count: the whole text, uncut.
    return text;
}

bool exists(const QString& path)
{
    // QFileInfo::exists follows links, so a link whose target is gone would read as absent; the
    // second test counts it as an item.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// The visible sub-folders of a folder, by name; an unreadable folder has none.
QStringList subdirectoryNames(const QString& folder)
{
    // Hidden folders are left out, since QDir::Hidden is not passed, and the names come sorted.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<QString> cloudExportRoot()
{
    const std::optional<QString> base = AppPaths::cloudDocumentsURL();
    if (!base)
        return std::nullopt;
    // No cloud documents location means no synced root at all.
    return QDir(*base).filePath(QStringLiteral("exports"));
}

QString localExportRoot()
{
    return QDir(QDir::homePath()).filePath(QString::fromLatin1(localRootName));
}

bool makePath(const QString& path, const QString& root)
{
    // Only the root itself or paths inside it are created, so no folder is made outside the root.
    if (!ExportManager::liesInside(path, root) && QDir::cleanPath(path) != QDir::cleanPath(root))
        return false;
    return QDir().mkpath(path);
}

void removeIfEmpty(const QString& folder)
{
    const QDir directory(folder);
    if (!directory.exists())
        return;
    // Hidden and system entries count, so a folder holding only a record or another dotfile stays.
    if (directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        directory.rmdir(folder);
}

} // namespace

ExportManager& ExportManager::shared()
{
    // Function-local static: built on first call and shared by every caller.
    static ExportManager manager;
    return manager;
}

QString ExportManager::truncatedToUtf8Bytes(const QString& name, int maxBytes)
{
    // A name that already fits is returned untouched.
    if (name.toUtf8().size() <= maxBytes)
        return name;
    // Keep whole user-perceived characters where they fit, so a cut never
    // splits a character or leaves half of a combined sign.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    qsizetype previous = 0;
    qsizetype position = finder.toNextBoundary();
    while (position != -1) {
        // Each grapheme's own UTF-8 length is added while the total fits. Example with a limit of
        // 5: "ééé" in composed form takes 2 bytes a character, so two fit (4 bytes); the third
        // would make 6, and "éé" is kept.
        const qsizetype length = name.mid(previous, position - previous).toUtf8().size();
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        kept = position;
        previous = position;
        position = finder.toNextBoundary();
    }
    // Reached when the first grapheme alone is over the limit, e.g. a long run of combining marks.
    // Scalars are then kept one by one from the start, as many as fit.
    if (kept == 0) {
        // One character longer than the limit: cut between scalars.
        VisibleText::ScalarIterator iterator(name);
        while (iterator.hasNext()) {
            const qsizetype before = iterator.index();
            const char32_t scalar = iterator.next();
            const qsizetype length = QString::fromUcs4(&scalar, 1).toUtf8().size();
            if (bytes + length > maxBytes) {
                kept = before;
                break;
            }
            bytes += length;
        }
    }
    return name.left(kept);
}

QString ExportManager::sanitizedDirectoryName(const QString& name)
{
    QString text;
    text.reserve(name.size());
    VisibleText::ScalarIterator iterator(name);
    while (iterator.hasNext()) {
        const char32_t scalar = iterator.next();
        if (!isRemovedScalar(scalar))
            text.append(QString::fromUcs4(&scalar, 1));
    }
    // Repeated until no double space is left, so runs of any length shrink to one. Removed
    // characters can leave new runs: "a : b" becomes "a  b" and then "a b".
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    text = trimmedWhitespace(text);
    bool wasCut = false;
    // At most 60 user-perceived characters. The cut may end on a space, so it is trimmed again.
    const QString cut = firstGraphemes(text, 60, &wasCut);
    if (wasCut)
        text = trimmedWhitespace(cut);
    // Then the byte limit from truncatedToUtf8Bytes' default, trimmed once more for the same
    // reason.
    text = trimmedWhitespace(truncatedToUtf8Bytes(text));
    // A name of dots alone would name the folder itself or its parent.
    const bool onlyDots = !text.isEmpty() && text.count(u'.') == text.size();
    if (text.isEmpty() || onlyDots)
        return QStringLiteral("Untitled");
    return text;
}

QString ExportManager::exportDirectoryName(const QDateTime& dateAdded, const QString& title)
{
    // The day is the local calendar day of dateAdded, so one lecture's name can differ between
    // time zones.
    const QString date = dateAdded.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    // The title is sanitized on its own. The whole name is cut again because the date and the
    // space add 11 bytes.
    const QString name = date + u' ' + sanitizedDirectoryName(title);
    return truncatedToUtf8Bytes(name);
}

QString ExportManager::exportDirectoryName(const QDateTime& dateAdded, const QString& title,
                                           const std::optional<QString>& storedName)
{
    // A usable stored name wins; an unusable one is ignored and the name is computed.
    if (storedName && isUsableDirectoryName(*storedName))
        return *storedName;
    return exportDirectoryName(dateAdded, title);
}

QString ExportManager::exportDirectoryName(const Lecture& lecture)
{
    return exportDirectoryName(lecture.dateAdded(), lecture.title(), lecture.exportDirectoryName());
}

QString ExportManager::numberedDirectoryName(const QString& name, int number)
{
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    // The base is cut so that base and suffix fit together. Example: number 12 gives " (12)", 5
    // bytes, so the base gets maximumNameBytes minus 5 and loses any trailing space the cut
    // leaves.
    const QString base = trimmedWhitespace(truncatedToUtf8Bytes(name, maximumNameBytes - int(suffix.toUtf8().size())));
    return base + suffix;
}

bool ExportManager::isUsableDirectoryName(const QString& name)
{
    // A name is not usable if it is empty, holds a separator or NUL, or is over maximumNameBytes
    // in UTF-8. Neither is a name of dots only, such as "." or "..".
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(u'\0')) || name.toUtf8().size() > maximumNameBytes)
        return false;
    return name.count(u'.') != name.size();
}

bool ExportManager::liesInside(const QString& path, const QString& root)
{
    // Both paths are made absolute and cleaned, so ".." parts cannot step out unnoticed.
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(path).absolutePath());
    // With "/" as root, every path but "/" itself lies inside.
    if (cleanRoot == QLatin1String("/"))
        return cleanPath.size() > 1;
    // Strictly inside: the root itself is not. The trailing separator keeps "/exports2" from
    // counting as inside "/exports".
    return cleanPath.startsWith(cleanRoot + u'/') && cleanPath.size() > cleanRoot.size() + 1;
}

std::optional<QString> ExportManager::makeFolder(const QString& folder)
{
    // An existing directory, also one reached through a link, is success.
    if (QFileInfo(folder).isDir())
        return std::nullopt;
    const QString parent = QFileInfo(folder).absolutePath();
    // The parent is made first. The recursion ends where the parent path equals the folder itself,
    // at the file system root.
    if (parent != QDir::cleanPath(QDir(folder).absolutePath())) {
        if (std::optional<QString> failure = makeFolder(parent))
            return failure;
    }
    // Mode 0777 is reduced by the process umask.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
        return std::nullopt;
    const int error = errno;
    // Another creator may have made it meanwhile; a directory there is success.
    if (QFileInfo(folder).isDir())
        return std::nullopt;
    // An item that is no folder has the name.
    return qt_error_string(error == EEXIST ? ENOTDIR : error);
}

QString ExportManager::exportRoot()
{
    const QString root = SettingsAccessors::exportRootURL();
    if (const std::optional<QString> failure = makeFolder(root))
        throw ExportError::fileSystem(QStringLiteral("The export folder \"%1\" could not be created: %2").arg(root, *failure));
    return root;
}

QString ExportManager::exportDirectory(const QString& root, const Lecture& lecture, const std::optional<QString>& folderName)
{
    QDir directory(root);
    // Inside a library folder, the path is the root, the folder's sanitized name, then the
    // lecture's export name. Without one, it is the name at the top of the root.
    if (folderName)
        return QDir(directory.filePath(sanitizedDirectoryName(*folderName))).filePath(exportDirectoryName(lecture));
    return directory.filePath(exportDirectoryName(lecture));
}

std::optional<QString> ExportManager::exportDirectory(const Lecture& lecture, const std::optional<QString>& folderName)
{
    try {
        // exportRoot() throws when the root cannot be made; callers of this overload get no path
        // instead.
        return exportDirectory(exportRoot(), lecture, folderName);
    } catch (const ExportError&) {
        return std::nullopt;
    }
}

namespace {

// The first item of the name at the top of the root, else in one of its
// folders, that the test admits.
std::optional<QString> findAdmitted(const QString& name, const QString& root, const std::function<bool(const QString&)>& admits)
{
    const QDir rootDirectory(root);
    const QString direct = rootDirectory.filePath(name);
    // The top of the root is tried before each visible folder in name order, so a top-level item
    // wins.
    if (exists(direct) && admits(direct))
        return direct;
    for (const QString& folder : subdirectoryNames(root)) {
        const QString candidate = QDir(rootDirectory.filePath(folder)).filePath(name);
        if (exists(candidate) && admits(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ExportManager::findExport(const QString& name, const QString& root)
{
    return findAdmitted(name, root, [](const QString&) { return true; });
}

std::optional<QString> ExportManager::findExport(const QString& name, const QString& root, const QUuid& lectureID)
{
    // Items whose record names another lecture are passed over; an item without a record is
    // admitted.
    return findAdmitted(name, root, [&lectureID](const QString& folder) { return ExportFolderRecord::read(folder).admits(lectureID); });
}

std::optional<QString> ExportManager::locateExport(const Lecture& lecture)
{
    const QString name = exportDirectoryName(lecture);
    // Where lectures hold one name in several places, each one's folder is
    // the one in its own place.
    const LibraryStore* store = lecture.store();
    // When holders of the name sit in several places, only the lecture's own place is looked at,
    // so another place's folder of that name is not taken for its own.
    const bool ownPlaceOnly = store && ExportFolderNaming::isNameSharedAcrossPlaces(lecture, store->lectures());
    const std::optional<QString> folderName = ExportFolderNaming::libraryFolderName(lecture);
    const auto find = [&](const QString& root) -> std::optional<QString> {
        if (!ownPlaceOnly)
            return findExport(name, root, lecture.id());
        const QString place = exportDirectory(root, lecture, folderName);
        // The item must exist and its record must not name another lecture.
        return exists(place) && ExportFolderRecord::read(place).admits(lecture.id()) ? std::optional(place) : std::nullopt;
    };
    // The synced root is searched first, then the local one.
    if (const std::optional<QString> cloudRoot = cloudExportRoot()) {
        if (std::optional<QString> found = find(*cloudRoot))
            return found;
    }
    return find(localExportRoot());
}

std::optional<QString> ExportManager::exportRoot(ExportStorageLocation location)
{
    switch (location) {
    case ExportStorageLocation::icloud: return cloudExportRoot();
    case ExportStorageLocation::local: return localExportRoot();
    case ExportStorageLocation::none: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> ExportManager::alternateExportRoot()
{
    if (!cloudExportRoot())
        return std::nullopt;
    // Without a synced root there is no alternate. Otherwise the alternate is the root not
    // preferred: preferring local exports makes the synced root the alternate, else the local one.
    const bool preferLocal = UserDefaults::standard()->value(QLatin1String(AppPaths::preferLocalExportsKey), false).toBool();
    return preferLocal ? cloudExportRoot() : localExportRoot();
}

namespace {

// The synced root when the folder is found in it, else the local root when
// it is found there.
ExportManager::ExportStorageLocation storageWhere(const std::function<bool(const QString& root)>& isFoundIn)
{
    // The synced root wins when the folder is found in both.
    if (const std::optional<QString> cloudRoot = cloudExportRoot()) {
        if (isFoundIn(*cloudRoot))
            return ExportManager::ExportStorageLocation::icloud;
    }
    if (isFoundIn(localExportRoot()))
        return ExportManager::ExportStorageLocation::local;
    return ExportManager::ExportStorageLocation::none;
}

// The folder of the name in a root's directory of the library folder, or at
// the top of the root without one.
QString placeIn(const QString& root, const std::optional<QString>& folderName, const QString& exportName)
{
    const QDir directory(root);
    // The library folder's name is sanitized as exportDirectory does, so both compute the same
    // path.
    return folderName ? QDir(directory.filePath(ExportManager::sanitizedDirectoryName(*folderName))).filePath(exportName)
                      : directory.filePath(exportName);
}

} // namespace

ExportManager::ExportStorageLocation ExportManager::storageLocation(const QString& exportName)
{
    return storageWhere([&](const QString& root) { return findExport(exportName, root).has_value(); });
}

ExportManager::ExportStorageLocation ExportManager::storageLocation(const std::optional<QString>& folderName,
                                                                   const QString& exportName)
{
    // This overload checks only the exact place, with no record test. The others search the top
    // and one level down, or also test the record.
    return storageWhere([&](const QString& root) { return exists(placeIn(root, folderName, exportName)); });
}

ExportManager::ExportStorageLocation ExportManager::storageLocation(const QString& exportName, const QUuid& lectureID)
{
    return storageWhere([&](const QString& root) { return findExport(exportName, root, lectureID).has_value(); });
}

ExportManager::ExportStorageLocation ExportManager::storageLocation(const std::optional<QString>& folderName,
                                                                   const QString& exportName, const QUuid& lectureID)
{
    return storageWhere([&](const QString& root) {
        const QString place = placeIn(root, folderName, exportName);
        return exists(place) && ExportFolderRecord::read(place).admits(lectureID);
    });
}

void ExportManager::moveExport(const Lecture& lecture, ExportStorageLocation target)
{
    // No target: nothing to move.
    if (target == ExportStorageLocation::none)
        return;
    const std::optional<QString> source = locateExport(lecture);
    if (!source)
        return;
    // The storage the lecture's own folder lies in, found as it was.
    const std::optional<QString> cloudRoot = cloudExportRoot();
    // The current storage is read from where the folder was found, not from settings. A folder in
    // neither root is left alone.
    const ExportStorageLocation current = cloudRoot && liesInside(*source, *cloudRoot) ? ExportStorageLocation::icloud
                                          : liesInside(*source, localExportRoot())     ? ExportStorageLocation::local
                                                                                       : ExportStorageLocation::none;
    if (current == ExportStorageLocation::none || current == target)
        return;
    const std::optional<QString> targetRoot = exportRoot(target);
    const std::optional<QString> currentRoot = exportRoot(current);
    if (!targetRoot || !currentRoot)
        return;

    const QFileInfo sourceInfo(*source);
    const QString sourceParent = sourceInfo.absolutePath();
    const QString sourceParentName = QFileInfo(sourceParent).fileName();
    const QString currentRootName = QFileInfo(QDir::cleanPath(*currentRoot)).fileName();
    // A parent named like the current root is taken for the root itself, and the folder goes to
    // the top of the target. Otherwise it goes into a folder of the same name there. Example:
    // <local>/Physics/X moves to <synced>/Physics/X.
    const QString destinationParent =
        sourceParentName == currentRootName ? *targetRoot : QDir(*targetRoot).filePath(sourceParentName);

    // A link on either side, below its root, stops the move before anything is created.
    if (linkBelowRoot(sourceParent, *currentRoot) || linkBelowRoot(destinationParent, *targetRoot))
        throw ExportError::fileSystem(QStringLiteral("The export \"%1\" lies behind a link, which is not followed.").arg(*source));
    // Remembered so that a failed move removes only a parent this call created.
    const bool parentExisted = exists(destinationParent);
    if (!makePath(destinationParent, *targetRoot))
        throw ExportError::fileSystem(QStringLiteral("The folder \"%1\" could not be created.").arg(destinationParent));
    const QString destination = QDir(destinationParent).filePath(sourceInfo.fileName());
    // Checked once the paths are final: both ends must lie strictly inside their roots.
    if (!liesInside(destination, *targetRoot) || !liesInside(*source, *currentRoot))
        throw ExportError::fileSystem(QStringLiteral("The export \"%1\" lies outside its storage.").arg(*source));
    // An existing item is not overwritten.
    if (exists(destination))
        throw ExportError::fileSystem(QStringLiteral("An item named \"%1\" already exists in \"%2\".").arg(sourceInfo.fileName(), destinationParent));
    // The two roots may lie on different file systems.
    if (const std::optional<QString> failure = FileSystemMove::move(*source, destination)) {
        // The target root itself is kept even when empty.
        if (!parentExisted && QDir::cleanPath(destinationParent) != QDir::cleanPath(*targetRoot))
            removeIfEmpty(destinationParent);
        throw ExportError::fileSystem(QStringLiteral("The export \"%1\" could not be moved to \"%2\": %3").arg(*source, destinationParent, *failure));
    }

    // The emptied library-folder directory in the old root goes; the old root itself stays.
    if (QDir::cleanPath(sourceParent) != QDir::cleanPath(*currentRoot) && liesInside(sourceParent, *currentRoot))
        removeIfEmpty(sourceParent);
    // Posted only after a successful move.
    NotificationCenter::shared().post(QString::fromLatin1(exportStorageMovedNotification));
}

std::optional<QString> ExportManager::linkBelowRoot(const QString& path, const QString& root)
{
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    std::optional<QString> found;
    // Walks from the path up to, but not including, the root. found is overwritten at each link,
    // so the link nearest the root is returned. Example: root /r and path /r/a/b with /r/a a link
    // give /r/a.
    while (liesInside(current, cleanRoot)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) == 0 && S_ISLNK(info.st_mode))
            found = current;
        current = QFileInfo(current).absolutePath();
    }
    return found;
}

void ExportManager::refuseExportFolderBehindLink(const Lecture& lecture, const std::optional<QString>& folderName)
{
    const QString root = exportRoot();
    const QString folder = exportDirectory(root, lecture, folderName);
    // Testing the images folder inside the export folder puts the export folder itself among the
    // checked parts. A link in its place, or above it below the root, is therefore refused.
    if (const std::optional<QString> link = linkBelowRoot(QDir(folder).filePath(QStringLiteral("images")), root))
        throw ExportError::fileSystem(
            QStringLiteral("The export folder \"%1\" is reached through the link \"%2\", which is not followed.").arg(folder, *link));
}

void ExportManager::moveExport(Lecture& lecture, const std::optional<QString>& fromFolderName,
                               const std::optional<QString>& toFolderName)
{
    // Same library folder, or none for both: nothing moves.
    if (fromFolderName == toFolderName)
        return;
    QString root;
    try {
        root = exportRoot();
    } catch (const ExportError&) {
        return;
    }
    const QString oldPath = exportDirectory(root, lecture, fromFolderName);
    const QString newPath = exportDirectory(root, lecture, toFolderName);
    if (!liesInside(oldPath, root) || !liesInside(newPath, root))
        return;
    // Two folder names that come to one directory: the folder is in place.
    if (QDir::cleanPath(oldPath) == QDir::cleanPath(newPath))
        return;
    const QString newParent = QFileInfo(newPath).absolutePath();
    // Nothing is moved out of or into a folder through a link.
    if (linkBelowRoot(QFileInfo(oldPath).absolutePath(), root) || linkBelowRoot(newParent, root))
        return;
    // Without a store there are no other lectures to weigh.
    const QList<Lecture*> library = lecture.store() ? lecture.store()->lectures() : QList<Lecture*>{};
    // The name is another's in the new place: an item there has it, or
    // another lecture comes to it there (in another letter case, where the
    // root takes the two names for one folder).
    const ExportFolderNaming::OneFolderQuery isOneFolder = [&newParent](const QString& name, const QString& otherName) {
        return ExportFolderNaming::namesAreOneItemIn(newParent, name, otherName);
    };
    // Taken when anything already sits at the new path, or when a lecture holding the name comes
    // to it in the new place. A difference in letter case only counts when both names open one
    // item in the new parent.
    const bool taken = exists(newPath)
        || ExportFolderNaming::isNameHeldByAnotherIn(lecture, library, ExportFolderNaming::placeOfFolder(toFolderName), isOneFolder);
    // A folder whose record names another lecture is that one's (another
    // library's on a shared root): it is not moved, as if not there.
    if (!exists(oldPath) || ExportFolderRecord::read(oldPath).excludes(lecture.id())) {
        // Nothing to move; a lecture that holds its name (its export was
        // written, or it stores the name) must not come to another's folder.
        if (taken && ExportFolderNaming::claimStrength(lecture) > 0)
            lecture.setExportDirectoryName(ExportFolderNaming::freeName(lecture, library, ExportFolderNaming::namesInExportRoots()));
        return;
    }
    if (!taken) {
        // Free: the folder moves under its own name, after the new library folder directory is
        // made.
        if (makePath(newParent, root))
            QDir().rename(oldPath, newPath);
    } else {
        // The folder goes there under a free name, which the lecture keeps
        // from now on; kept even when the folder cannot follow, so that the
        // lecture never comes to the other's folder.
        const QString name = ExportFolderNaming::freeName(lecture, library, ExportFolderNaming::namesInExportRoots());
        const QString freePath = QDir(newParent).filePath(name);
        // The rename is tried only when the free path is inside the root and nothing is there yet.
        if (makePath(newParent, root) && liesInside(freePath, root) && !exists(freePath))
            QDir().rename(oldPath, freePath);
        lecture.setExportDirectoryName(name);
    }
    // The old library folder directory goes when the move emptied it; a root-level folder has no
    // such directory to remove.
    if (fromFolderName)
        removeIfEmpty(QFileInfo(oldPath).absolutePath());
}

void ExportManager::deleteExport(const Lecture& lecture, const std::optional<QString>& folderName)
{
    deleteExportFolder(lecture, folderName);
    // Given a library folder, the root-level folder of the lecture's name is removed as well,
    // where an unfiled export of it may lie.
    if (folderName)
        deleteExportFolder(lecture, std::nullopt);
}

void ExportManager::deleteExportFolder(const Lecture& lecture, const std::optional<QString>& folderName)
{
    QString root;
    try {
        root = exportRoot();
    } catch (const ExportError&) {
        return;
    }
    const QString candidate = exportDirectory(root, lecture, folderName);
    // Nothing there, or a path outside the root: nothing is removed.
    if (!exists(candidate) || !liesInside(candidate, root))
        return;
    // Another lecture's folder (another library's on a shared root) stays.
    if (ExportFolderRecord::read(candidate).excludes(lecture.id()))
        return;
    // A folder behind a link is not the lecture's own: what the link points
    // at stays. A link in place of the folder itself goes below.
    if (linkBelowRoot(QFileInfo(candidate).absolutePath(), root))
        return;
    const QFileInfo info(candidate);
    // A real directory goes with its contents. A link or file is removed itself, and a link's
    // target stays.
    if (info.isDir() && !info.isSymLink())
        QDir(candidate).removeRecursively();
    else
        QFile::remove(candidate);
}

bool ExportManager::ExportScan::isComplete() const
{
    // Complete only when the configured root was used as set and listed; any further root may be
    // absent but not unreadable.
    if (configuredRootReplaced || roots.isEmpty() || roots.first().state != ExportRootState::listed)
        return false;
    for (qsizetype index = 1; index < roots.size(); ++index) {
        if (roots.at(index).state == ExportRootState::unreadable)
            return false;
    }
    return true;
}

ExportManager::ExportRootState ExportManager::scanExports(const QString& root, QList<DiskExportEntry>& entries, QSet<QString>& seen)
{
    const QFileInfo rootInfo(root);
    // A link whose target is gone is not absent. It fails the directory test below and reads as
    // unreadable.
    if (!rootInfo.exists() && !rootInfo.isSymLink())
        return ExportRootState::absent;
    const QDir rootDirectory(root);
    if (!rootInfo.isDir() || !rootDirectory.isReadable())
        return ExportRootState::unreadable;
    for (const QString& name : subdirectoryNames(root)) {
        const QString item = rootDirectory.filePath(name);
        // Each place of a name once: lectures of a library written before
        // every export stored its name may hold one name in two places.
        if (exists(QDir(item).filePath(QStringLiteral("index.html")))) {
            // "/name" keys a top-level export and "folder/name" a filed one. seen is shared by all
            // roots, so a place found in an earlier root is skipped in later ones.
            const QString place = u'/' + name;
            if (!seen.contains(place)) {
                seen.insert(place);
                entries.append({name, std::nullopt, ExportFolderRecord::read(item)});
            }
            continue;
        }
        for (const QString& subName : subdirectoryNames(item)) {
            if (!exists(QDir(QDir(item).filePath(subName)).filePath(QStringLiteral("index.html"))))
                continue;
            const QString place = name + u'/' + subName;
            if (seen.contains(place))
                continue;
            seen.insert(place);
            entries.append({subName, name, ExportFolderRecord::read(QDir(item).filePath(subName))});
        }
    }
    return ExportRootState::listed;
}

QList<ExportManager::DiskExportEntry> ExportManager::scanExportRoot()
{
    return scanExportRoots().entries;
}

ExportManager::ExportScan ExportManager::scanExportRoots()
{
    ExportScan scan;
    const QString root = SettingsAccessors::exportRootURL();
    scan.configuredRootReplaced = SettingsAccessors::isExportRootReplacedByDefault();
    QStringList roots{root};
    if (const std::optional<QString> alternate = alternateExportRoot()) {
        // The alternate is added only when it is a different path, so one root is not scanned
        // twice.
        if (QDir::cleanPath(root) != QDir::cleanPath(*alternate))
            roots.append(*alternate);
    }
    QSet<QString> seen;
    for (const QString& path : roots)
        scan.roots.append({path, scanExports(path, scan.entries, seen)});
    qInfo("[ExportManager] scanExportRoot: found %lld export(s)", static_cast<long long>(scan.entries.size()));
    return scan;
}

void ExportManager::openExportFolder(const Lecture& lecture, const std::optional<QString>& folderName)
{
    std::optional<QString> folder = exportDirectory(lecture, folderName);
    // The expected folder under the configured root comes first; when it is missing, wherever
    // locateExport finds it.
    if (!folder || !exists(*folder))
        folder = locateExport(lecture);
    if (folder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
}

void ExportManager::triggerExportDownload(const Lecture& lecture, const std::optional<QString>& folderName)
{
    const std::optional<QString> folder = exportDirectory(lecture, folderName);
    if (!folder)
        return;
    const QDir images(QDir(*folder).filePath(QStringLiteral("images")));
    if (!images.exists())
        return;
    // Only counts and logs the images; nothing is fetched here.
    const qsizetype count = images.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    qInfo("[ExportManager] triggerExportDownload: requested %lld image(s) from iCloud Drive", static_cast<long long>(count));
}

void ExportManager::writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // Not QSaveFile: it keeps a short file's bytes in its buffer until
    // commit(), whose flush may fail (a full disk) without stopping the
    // rename, which then puts an empty file in place of the earlier one.
    if (const std::optional<QString> reason = AtomicFileWriter::write(path, bytes))
        throw ExportError::fileSystem(QStringLiteral("\"%1\" could not be written: %2").arg(path, *reason));
}

} // namespace vellumark
