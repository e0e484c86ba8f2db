#include "export/SetAsideMedia.h"

#include "export/ExportError.h"
#include "export/ExportFolderLock.h"
#include "export/ExportManager.h"
#include "library/AbandonedTemporaries.h"
#include "library/AtomicFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString pageName = QStringLiteral("index.html");
// Which page is the earlier one, written whole before anything is moved:
// "earlier-page sha256 <hex>" of the page the folder held, or
// "earlier-page none". What it says holds on any file system, whatever its
// links and times.
const QString journalName = QStringLiteral(".replaced-journal");
const QByteArray journalStart = "earlier-page ";
// The earlier page's second name, a link to the same file, as earlier
// versions left it.
const QString earlierPageName = QStringLiteral(".replaced-index.html");
const QStringList mediaNames{QStringLiteral("audio.m4a"), QStringLiteral("images")};

QString asideName(const QString& name)
{
    return QStringLiteral(".replaced-") + name;
}

bool lstatOf(const QString& path, struct stat& info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool exists(const QString& path)
{
    struct stat info {};
    return lstatOf(path, info);
}

void removeItem(const QString& path)
{
    struct stat info {};
    if (!lstatOf(path, info))
        return;
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

bool isLater(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Whether the folder's page is the new export's: a page other than the
// earlier one. Without the earlier page's second name (a folder left so by
// an earlier version): a page written after the media were moved aside.
bool newPageInPlace(const QDir& folder)
{
    struct stat page {};
    if (!lstatOf(folder.filePath(pageName), page) || !S_ISREG(page.st_mode))
        return false;
    struct stat earlier {};
    if (lstatOf(folder.filePath(earlierPageName), earlier))
        return earlier.st_dev != page.st_dev || earlier.st_ino != page.st_ino;
    bool anyAside = false;
    for (const QString& name : mediaNames) {
        struct stat aside {};
        if (!lstatOf(folder.filePath(asideName(name)), aside))
            continue;
        anyAside = true;
        if (!isLater(page.st_mtim, aside.st_ctim))
            return false;
    }
    return anyAside;
}

// "sha256 <hex>" of the file, "none" when there is no page, "other" for
// an entry that is no file (a link); nothing when it cannot be read. The
// new page is always a file written anew.
std::optional<QByteArray> pageIdentity(const QString& path)
{
    struct stat info {};
    if (!lstatOf(path, info))
        return QByteArray("none");
    if (!S_ISREG(info.st_mode))
        return QByteArray("other");
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&page))
        return std::nullopt;
    return "sha256 " + hash.result().toHex();
}

// What the journal says of the earlier page; nothing without a journal (or
// with one that cannot be read).
std::optional<QByteArray> journalledEarlierPage(const QDir& folder)
{
    QFile journal(folder.filePath(journalName));
    if (!journal.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = journal.read(256).trimmed();
    if (!text.startsWith(journalStart))
        return std::nullopt;
    return text.mid(journalStart.size());
}

void putBack(const QDir& folder)
{
    for (const QString& name : mediaNames) {
        const QString aside = folder.filePath(asideName(name));
        if (!exists(aside))
            continue;
        removeItem(folder.filePath(name));
        QFile::rename(aside, folder.filePath(name));
    }
    ::unlink(QFile::encodeName(folder.filePath(earlierPageName)).constData());
    // The journal goes last: until it is gone, the next start finishes this.
    ::unlink(QFile::encodeName(folder.filePath(journalName)).constData());
}

void removeAside(const QDir& folder)
{
    for (const QString& name : mediaNames)
        removeItem(folder.filePath(asideName(name)));
    ::unlink(QFile::encodeName(folder.filePath(earlierPageName)).constData());
    ::unlink(QFile::encodeName(folder.filePath(journalName)).constData());
}

bool anythingAside(const QDir& folder)
{
    bool anyLeft = exists(folder.filePath(journalName)) || exists(folder.filePath(earlierPageName));
    for (const QString& name : mediaNames)
        anyLeft = anyLeft || exists(folder.filePath(asideName(name)));
    return anyLeft;
}

} // namespace

SetAsideMedia::SetAsideMedia(const QString& folder)
    : m_folder(folder)
{
    const QDir directory(folder);
    // The journal comes before the media move, written whole: whatever step
    // a kill stops at, the page in the folder is told from the earlier one
    // by its bytes.
    const std::optional<QByteArray> earlier = pageIdentity(directory.filePath(pageName));
    if (!earlier)
        throw ExportError::fileSystem(QStringLiteral("The earlier page in \"%1\" could not be read.").arg(folder));
    if (const std::optional<QString> failure = AtomicFileWriter::write(directory.filePath(journalName), journalStart + *earlier + '\n'))
        throw ExportError::fileSystem(QStringLiteral("The earlier export in \"%1\" could not be set aside: %2").arg(folder, *failure));
    for (const QString& name : mediaNames) {
        const QString path = directory.filePath(name);
        if (exists(path))
            QFile::rename(path, directory.filePath(asideName(name)));
    }
}

void SetAsideMedia::finish() const
{
    recover(m_folder);
}

SetAsideMedia::Recovery SetAsideMedia::recover(const QString& folder)
{
    const QDir directory(folder);
    // A journal cut short in its writing: nothing was moved yet.
    AbandonedTemporaries::remove(folder, {journalName});
    if (!anythingAside(directory))
        return Recovery::nothing;
    // What the cut-short writes left goes too.
    ExportManager::removeAbandonedTemporaries(folder);
    bool newPage = false;
    if (const std::optional<QByteArray> earlier = journalledEarlierPage(directory)) {
        const std::optional<QByteArray> page = pageIdentity(directory.filePath(pageName));
        newPage = page && *page != "none" && *page != *earlier;
    } else {
        // Left by an earlier version.
        newPage = newPageInPlace(directory);
    }
    if (newPage) {
        removeAside(directory);
        return Recovery::discarded;
    }
    putBack(directory);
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
