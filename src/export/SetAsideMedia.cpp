#include "export/SetAsideMedia.h"

#include "export/ExportError.h"
#include "export/ExportFolderLock.h"
#include "export/ExportManager.h"
#include "library/AbandonedTemporaries.h"
#include "library/AtomicFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString pageName = QStringLiteral("index.html");
const QString audioName = QStringLiteral("audio.m4a");
const QString imagesName = QStringLiteral("images");
// The hidden folder the earlier media wait in, under their own paths, beside
// the journal.
const QString asideFolderName = QStringLiteral(".vellumark-set-aside");
// "earlier-page sha256 <hex>" of the page the folder held, or
// "earlier-page none", then a line "moved <path>" for each file moved aside
// (its path in the export folder). What it says holds on any file system,
// whatever its links and times.
const QString journalName = QStringLiteral("journal");
const QByteArray journalStart = "earlier-page ";
const QByteArray movedStart = "moved ";
constexpr qint64 journalLimitBytes = 4 * 1024 * 1024;

// What earlier versions left: a journal beside the page, with the audio and
// the whole pictures' folder moved to ".replaced-" names; before that, the
// page's second name, a hard link made before anything was moved. Without
// either mark such names are a user's own files.
const QString earlierJournalName = QStringLiteral(".replaced-journal");
const QString earlierPageLinkName = QStringLiteral(".replaced-index.html");

QString earlierAsideName(const QString& name)
{
    return QStringLiteral(".replaced-") + name;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool lstatOf(const QString& path, struct stat& info)
{
    return ::lstat(encoded(path).constData(), &info) == 0;
}

bool exists(const QString& path)
{
    struct stat info {};
    return lstatOf(path, info);
}

// A folder itself, not a link to one.
bool isFolder(const QString& path)
{
    struct stat info {};
    return lstatOf(path, info) && S_ISDIR(info.st_mode);
}

// A file or a link: what an export writes in place of a picture or the audio.
bool isFileEntry(const QString& path)
{
    struct stat info {};
    return lstatOf(path, info) && !S_ISDIR(info.st_mode);
}

void removeFileEntry(const QString& path)
{
    if (isFileEntry(path))
        ::unlink(encoded(path).constData());
}

bool isPicture(const QString& name)
{
    return ExportManager::isImageFileName(encoded(name));
}

// Whether a path of the journal is one an export writes: the audio or a
// picture of its naming. The journal is read as input: nothing else is
// ever moved by what it says.
bool isMediaPath(const QString& path)
{
    const QString imagesStart = imagesName + u'/';
    return path == audioName || (path.startsWith(imagesStart) && isPicture(path.mid(imagesStart.size())));
}

// The files of the export's own names in the folder: its audio and the
// pictures of its naming, as paths in the folder.
QStringList mediaIn(const QDir& folder)
{
    QStringList media;
    if (isFileEntry(folder.filePath(audioName)))
        media.append(audioName);
    const QString images = folder.filePath(imagesName);
    if (!isFolder(images))
        return media;
    for (const QString& name : QDir(images).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = imagesName + u'/' + name;
        if (isPicture(name) && isFileEntry(folder.filePath(path)))
            media.append(path);
    }
    return media;
}

// "sha256 <hex>" of the file, "none" when there is no page, "other" for
// an entry that is no file (a link); nothing when it cannot be read, with the
// system's reason. The new page is always a file written anew.
std::optional<QByteArray> pageIdentity(const QString& path, QString* reason = nullptr)
{
    const auto failed = [reason](int error) -> std::optional<QByteArray> {
        if (reason)
            *reason = qt_error_string(error);
        return std::nullopt;
    };
    struct stat info {};
    if (!lstatOf(path, info))
        return errno == ENOENT ? std::optional<QByteArray>("none") : failed(errno);
    if (!S_ISREG(info.st_mode))
        return QByteArray("other");
    const int descriptor = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return failed(errno);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            hash.addData(QByteArrayView(buffer, count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        const int error = errno;
        ::close(descriptor);
        if (count < 0)
            return failed(error);
        return "sha256 " + hash.result().toHex();
    }
}

struct Journal
{
    QByteArray earlierPage;
    QSet<QString> moved;
};

// What a journal says; nothing without one (or with one that cannot be read
// or is not of this form).
std::optional<Journal> readJournal(const QString& path)
{
    struct stat info {};
    if (!lstatOf(path, info) || !S_ISREG(info.st_mode))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.read(journalLimitBytes).split('\n');
    if (!lines.first().startsWith(journalStart))
        return std::nullopt;
    Journal journal{lines.first().mid(journalStart.size()).trimmed(), {}};
    for (qsizetype index = 1; index < lines.size(); ++index) {
        if (!lines.at(index).startsWith(movedStart))
            continue;
        const QString moved = QFile::decodeName(lines.at(index).mid(movedStart.size()));
        if (isMediaPath(moved))
            journal.moved.insert(moved);
    }
    return journal;
}

// Whether the page in the folder is the new export's: a page other than the
// earlier one the journal names.
bool newPageInPlace(const QDir& folder, const Journal& journal)
{
    const std::optional<QByteArray> page = pageIdentity(folder.filePath(pageName));
    return page && *page != "none" && *page != journal.earlierPage;
}

// The set-aside ends: the journal goes last of the files (until it is gone,
// the next start finishes this), then the emptied folders.
void endSetAside(const QDir& aside)
{
    ::unlink(encoded(aside.filePath(journalName)).constData());
    QDir().rmdir(aside.filePath(imagesName));
    QDir().rmdir(aside.path());
}

// The earlier media come back; what the export wrote in their place, and
// its media of other names, go.
void putBack(const QDir& folder, const Journal& journal)
{
    const QDir aside(folder.filePath(asideFolderName));
    for (const QString& path : journal.moved) {
        // Not aside any more: put back before a kill.
        if (!isFileEntry(aside.filePath(path)))
            continue;
        removeFileEntry(folder.filePath(path));
        ::rename(encoded(aside.filePath(path)).constData(), encoded(folder.filePath(path)).constData());
    }
    for (const QString& path : mediaIn(folder)) {
        if (!journal.moved.contains(path))
            removeFileEntry(folder.filePath(path));
    }
    endSetAside(aside);
}

// The new page is in place: the earlier media go.
void discard(const QDir& folder, const Journal& journal)
{
    const QDir aside(folder.filePath(asideFolderName));
    for (const QString& path : journal.moved)
        removeFileEntry(aside.filePath(path));
    endSetAside(aside);
}

// Whether the folder's page has a second name made by an earlier version
// (a hard link to the page itself): that version's export was cut short
// before its page was written.
bool hasEarlierPageLink(const QDir& folder)
{
    struct stat page {};
    struct stat link {};
    return lstatOf(folder.filePath(pageName), page) && S_ISREG(page.st_mode) && lstatOf(folder.filePath(earlierPageLinkName), link)
        && S_ISREG(link.st_mode) && page.st_dev == link.st_dev && page.st_ino == link.st_ino;
}

void removeItem(const QString& path)
{
    if (isFolder(path))
        QDir(path).removeRecursively();
    else
        removeFileEntry(path);
}

// The earlier pictures' folder an earlier version moved aside whole, once
// the new page is in place: its pictures go, and what else it held (a
// user's own files) goes back beside the new pictures.
void settleEarlierPicturesFolder(const QDir& folder)
{
    const QDir earlier(folder.filePath(earlierAsideName(imagesName)));
    const QDir images(folder.filePath(imagesName));
    for (const QString& name : earlier.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = earlier.filePath(name);
        if (isPicture(name) && isFileEntry(path))
            ::unlink(encoded(path).constData());
        else if (isFolder(images.path()) && !exists(images.filePath(name)))
            ::rename(encoded(path).constData(), encoded(images.filePath(name)).constData());
    }
    QDir().rmdir(earlier.path());
}

// Sets right what an earlier version left, where its mark shows it is that
// version's: its journal, or the page's second name. Anything else of those
// names stays.
SetAsideMedia::Recovery recoverEarlierForm(const QDir& folder)
{
    AbandonedTemporaries::remove(folder.path(), {earlierJournalName});
    const std::optional<Journal> journal = readJournal(folder.filePath(earlierJournalName));
    const bool linked = !journal && hasEarlierPageLink(folder);
    if (!journal && !linked)
        return SetAsideMedia::Recovery::nothing;
    ExportManager::removeAbandonedTemporaries(folder.path());
    const bool newPage = journal && newPageInPlace(folder, *journal);
    for (const QString& name : {audioName, imagesName}) {
        const QString aside = folder.filePath(earlierAsideName(name));
        if (!exists(aside))
            continue;
        if (newPage && name == imagesName) {
            settleEarlierPicturesFolder(folder);
        } else if (newPage) {
            removeFileEntry(aside);
        } else {
            // What stands under the name was written by the cut-short export.
            removeItem(folder.filePath(name));
            ::rename(encoded(aside).constData(), encoded(folder.filePath(name)).constData());
        }
    }
    ::unlink(encoded(folder.filePath(linked ? earlierPageLinkName : earlierJournalName)).constData());
    return newPage ? SetAsideMedia::Recovery::discarded : SetAsideMedia::Recovery::restored;
}

bool anythingAside(const QDir& folder)
{
    return exists(folder.filePath(asideFolderName)) || exists(folder.filePath(earlierJournalName)) || hasEarlierPageLink(folder);
}

} // namespace

SetAsideMedia::SetAsideMedia(const QString& folder)
    : m_folder(folder)
{
    const QDir directory(folder);
    const auto failure = [&](const QString& reason) {
        return ExportError::fileSystem(QStringLiteral("The earlier export in \"%1\" could not be set aside: %2").arg(folder, reason));
    };
    // The journal comes before the media move, written whole: whatever step
    // a kill stops at, the page in the folder is told from the earlier one
    // by its bytes, and what was moved is known.
    QString unreadable;
    const std::optional<QByteArray> earlier = pageIdentity(directory.filePath(pageName), &unreadable);
    if (!earlier)
        throw ExportError::fileSystem(QStringLiteral("The earlier page in \"%1\" could not be read: %2").arg(folder, unreadable));
    const QStringList media = mediaIn(directory);
    const QDir aside(directory.filePath(asideFolderName));
    // The folders made here go again when the set-aside cannot begin; one
    // that was there already stays with what it holds.
    QStringList made;
    const auto undoMade = [&made] {
        for (auto folder = made.crbegin(); folder != made.crend(); ++folder)
            ::rmdir(encoded(*folder).constData());
    };
    for (const QString& path : {aside.path(), aside.filePath(imagesName)}) {
        if (::mkdir(encoded(path).constData(), 0777) == 0) {
            made.append(path);
            continue;
        }
        const int error = errno;
        if (error == EEXIST && isFolder(path))
            continue;
        undoMade();
        throw failure(QStringLiteral("the folder \"%1\" could not be created: %2").arg(path, qt_error_string(error)));
    }
    QByteArray journal = journalStart + *earlier + '\n';
    for (const QString& path : media)
        journal += movedStart + encoded(path) + '\n';
    if (const std::optional<QString> reason = AtomicFileWriter::write(aside.filePath(journalName), journal)) {
        undoMade();
        throw failure(QStringLiteral("its record \"%1\" could not be written: %2").arg(aside.filePath(journalName), *reason));
    }
    for (const QString& path : media) {
        if (::rename(encoded(directory.filePath(path)).constData(), encoded(aside.filePath(path)).constData()) == 0)
            continue;
        const int error = errno;
        // Gone meanwhile: nothing to move.
        if (!exists(directory.filePath(path)))
            continue;
        recover(folder);
        throw failure(QStringLiteral("\"%1\" could not be moved: %2").arg(path, qt_error_string(error)));
    }
}

void SetAsideMedia::finish() const
{
    recover(m_folder);
}

SetAsideMedia::Recovery SetAsideMedia::recover(const QString& folder)
{
    const QDir directory(folder);
    const Recovery earlierForm = recoverEarlierForm(directory);
    const QDir aside(directory.filePath(asideFolderName));
    if (!isFolder(aside.path()))
        return earlierForm;
    // A journal cut short in its writing: nothing was moved yet.
    AbandonedTemporaries::remove(aside.path(), {journalName});
    const std::optional<Journal> journal = readJournal(aside.filePath(journalName));
    if (!journal) {
        // Only the emptied folders go: a journal that cannot be read and
        // whatever it may have moved stay.
        QDir().rmdir(aside.filePath(imagesName));
        return QDir().rmdir(aside.path()) ? Recovery::restored : earlierForm;
    }
    // What the cut-short writes left goes too.
    ExportManager::removeAbandonedTemporaries(folder);
    if (newPageInPlace(directory, *journal)) {
        discard(directory, *journal);
        return Recovery::discarded;
    }
    putBack(directory, *journal);
    return Recovery::restored;
}

QStringList SetAsideMedia::recoverUnder(const QStringList& roots)
{
    QStringList recovered;
    QSet<QString> seen;
    const auto visit = [&](const QString& folder) {
        const QString clean = QDir::cleanPath(folder);
        if (seen.contains(clean))
            return;
        seen.insert(clean);
        if (!anythingAside(QDir(clean)))
            return;
        // A folder another process is writing is its own to finish; one
        // whose lock cannot be taken at all is set right before its next
        // export instead.
        const ExportFolderLock lock = ExportFolderLock::tryTake(clean);
        if (lock.outcome() != ExportFolderLock::Outcome::held) {
            qInfo("[ExportManager] Left %s alone: %s", qPrintable(clean),
                  lock.outcome() == ExportFolderLock::Outcome::busy ? "another export is writing it" : "it cannot be locked");
            return;
        }
        if (recover(clean) != Recovery::nothing)
            recovered.append(clean);
    };
    for (const QString& root : roots) {
        const QDir rootDirectory(root);
        for (const QString& name : rootDirectory.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const QString item = rootDirectory.filePath(name);
            visit(item);
            // A library folder's directory and the exports in it.
            for (const QString& inner : QDir(item).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
                visit(QDir(item).filePath(inner));
        }
    }
    return recovered;
}

} // namespace vellumark
