#include "export/SetAsideMedia.h"

#include "export/ExportManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString pageName = QStringLiteral("index.html");
// The earlier page's second name, a link to the same file.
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
}

void removeAside(const QDir& folder)
{
    for (const QString& name : mediaNames)
        removeItem(folder.filePath(asideName(name)));
    ::unlink(QFile::encodeName(folder.filePath(earlierPageName)).constData());
}

} // namespace

SetAsideMedia::SetAsideMedia(const QString& folder)
    : m_folder(folder)
{
    const QDir directory(folder);
    // The earlier page's second name comes before the media move: whatever
    // step a kill stops at, the page tells the earlier export from the new.
    ::link(QFile::encodeName(directory.filePath(pageName)).constData(),
           QFile::encodeName(directory.filePath(earlierPageName)).constData());
    for (const QString& name : mediaNames) {
        const QString path = directory.filePath(name);
        if (exists(path))
            QFile::rename(path, directory.filePath(asideName(name)));
    }
}

void SetAsideMedia::discard() const
{
    removeAside(QDir(m_folder));
}

void SetAsideMedia::restore() const
{
    putBack(QDir(m_folder));
}

SetAsideMedia::Recovery SetAsideMedia::recover(const QString& folder)
{
    const QDir directory(folder);
    bool anyLeft = exists(directory.filePath(earlierPageName));
    for (const QString& name : mediaNames)
        anyLeft = anyLeft || exists(directory.filePath(asideName(name)));
    if (!anyLeft)
        return Recovery::nothing;
    // What the cut-short writes left goes too.
    ExportManager::removeAbandonedTemporaries(folder);
    if (newPageInPlace(directory)) {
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
