/*
 * Lists the downloads folder into m_cachedFiles, marking each file protected or not through
 * protection(). Before any deletion it asks protection() again for the paths involved.
 * loadCachedFiles() fills the list and ends the loading state. The removal methods edit the list
 * in place and emit cachedFilesChanged() after each change. The counts, sizes and confirmation
 * texts are all derived from the list whenever they are asked for. Protection matches a file by
 * identical path, canonical path or device and inode. The running download's stem is fetched
 * through the injected query on every call.
 */
#include "settings/CacheSettingsModel.h"

#include "library/LocalizationManager.h"
#include "library/PlayerCopy.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Device and inode together name one file on the system, whichever path or hard link reaches it.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat info {};
    // stat follows links, so a link and its target give the same identity. A path that cannot be
    // stat'ed gives nothing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// An empty stem means the download's name is not known yet, so every file counts as the
// download's. With stem "/d/x", both "/d/x" and "/d/x.f137.mp4" match, but "/d/xy" does not.
bool belongsToRunningDownload(const QString& path, const std::optional<QString>& stem)
{
    if (!stem)
        return false;
    if (stem->isEmpty())
        return true;
    return path == *stem || path.startsWith(*stem + QLatin1Char('.'));
}

} // namespace

CacheSettingsModel::CacheSettingsModel(QString downloadsFolder, MediaPathsQuery mediaPaths,
                                       RunningDownloadQuery runningDownload, QObject* parent)
    : QObject(parent)
    , m_downloadsFolder(std::move(downloadsFolder))
    , m_mediaPaths(std::move(mediaPaths))
    , m_runningDownload(std::move(runningDownload))
{
}

QString CacheSettingsModel::defaultDownloadsDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("io.tessolin.Vellumark/downloads"));
}

bool CacheSettingsModel::isSameFile(const QString& first, const QString& second)
{
    const std::optional<FileIdentity> a = identityOf(first);
    const std::optional<FileIdentity> b = identityOf(second);
    // Two paths that both fail stat never match here. The canonical fallback also needs the first
    // path to exist, because canonicalFilePath() is empty for a missing file.
    if (a && b && *a == *b)
        return true;
    const QString canonicalFirst = QFileInfo(first).canonicalFilePath();
    return !canonicalFirst.isEmpty() && canonicalFirst == QFileInfo(second).canonicalFilePath();
}

std::optional<QList<bool>> CacheSettingsModel::protection(const QStringList& paths) const
{
    // A missing query is treated like lectures that cannot be read, so the callers protect
    // everything.
    const std::optional<QStringList> mediaPaths = m_mediaPaths ? m_mediaPaths() : std::optional<QStringList>();
    if (!mediaPaths)
        return std::nullopt;
    QSet<QString> canonicalMedia;
    QList<FileIdentity> mediaIdentities;
    // A lecture's player copy beside its video is in use as long as the lecture is.
    QStringList inUsePaths = *mediaPaths;
    // Player copy paths are added whether or not those files exist. A copy that does not exist can
    // then match only by its plain path.
    for (const QString& media : *mediaPaths)
        inUsePaths.append(PlayerCopy::pathFor(media));
    for (const QString& media : std::as_const(inUsePaths)) {
        if (const std::optional<FileIdentity> identity = identityOf(media))
            mediaIdentities.append(*identity);
        const QString canonical = QFileInfo(media).canonicalFilePath();
        // A path that cannot be canonicalised is stored as given, so a listed path written the
        // same way still matches it.
        canonicalMedia.insert(canonical.isEmpty() ? media : canonical);
    }
    const std::optional<QString> stem = m_runningDownload ? m_runningDownload() : std::nullopt;
    QList<bool> result;
    result.reserve(paths.size());
    for (const QString& path : paths) {
        // Checks run cheapest first: the plain path, then its canonical form, then a stat for the
        // identity. The result holds one flag per path, in the order given.
        bool inUse = belongsToRunningDownload(path, stem) || canonicalMedia.contains(path);
        if (!inUse) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            inUse = !canonical.isEmpty() && canonicalMedia.contains(canonical);
        }
        if (!inUse) {
            if (const std::optional<FileIdentity> identity = identityOf(path))
                inUse = mediaIdentities.contains(*identity);
        }
        result.append(inUse);
    }
    return result;
}

void CacheSettingsModel::loadCachedFiles()
{
    const QDir folder(m_downloadsFolder);
    QList<CachedFile> listed;
    if (folder.exists()) {
        // Links are listed by what they are, never followed to their targets.
        const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        QStringList paths;
        for (const QFileInfo& entry : entries) {
            struct stat info {};
            // lstat reports on the link itself, so a link to a file is not S_ISREG and is skipped.
            // Folders, devices and sockets are skipped too.
            if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            CachedFile file;
            // Each listing creates fresh ids. A removal request carrying an id from an earlier
            // listing finds no row and does nothing.
            file.id = QUuid::createUuid();
            file.path = entry.filePath();
            file.size = info.st_size;
            listed.append(file);
            paths.append(file.path);
        }
        // Lectures that cannot be read protect everything.
        const std::optional<QList<bool>> inUse = protection(paths);
        for (qsizetype index = 0; index < listed.size(); ++index)
            listed[index].isInUse = inUse ? inUse->at(index) : true;
        // Unprotected rows come first, and within each group larger files come first. For example,
        // [in use 5 MB, free 1 MB, free 3 MB] becomes [free 3 MB, free 1 MB, in use 5 MB].
        std::stable_sort(listed.begin(), listed.end(), [](const CachedFile& a, const CachedFile& b) {
            if (a.isInUse != b.isInUse)
                return !a.isInUse;
            return a.size > b.size;
        });
        m_cachedFiles = listed;
        Q_EMIT cachedFilesChanged();
    }
    // Loading ends even when the folder does not exist. The list then stays as it was, which is
    // empty on the first load.
    if (m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
}

qint64 CacheSettingsModel::totalSize() const
{
    qint64 total = 0;
    for (const CachedFile& file : m_cachedFiles)
        total += file.size;
    return total;
}

QList<CachedFile> CacheSettingsModel::removableFiles() const
{
    QList<CachedFile> removable;
    for (const CachedFile& file : m_cachedFiles) {
        if (!file.isInUse)
            removable.append(file);
    }
    return removable;
}

qint64 CacheSettingsModel::removableSize() const
{
    qint64 total = 0;
    for (const CachedFile& file : removableFiles())
        total += file.size;
    return total;
}

int CacheSettingsModel::protectedCount() const
{
    // This is every row minus the unprotected ones, so it counts exactly the rows marked in use.
    return static_cast<int>(m_cachedFiles.size() - removableFiles().size());
}

std::optional<QString> CacheSettingsModel::unlinkRegularFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // lstat decides the file type before unlink, so a link, folder or other non-regular entry is
    // refused with a localized message instead of being removed.
    if (!S_ISREG(info.st_mode))
        return localized(QStringLiteral("settings.cache.error.not.file"));
    if (::unlink(encoded.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

bool CacheSettingsModel::removeFile(const QUuid& id)
{
    const auto found = std::find_if(m_cachedFiles.begin(), m_cachedFiles.end(),
                                    [&id](const CachedFile& file) { return file.id == id; });
    // An unknown id, or a row already marked in use, is refused without touching the disk.
    if (found == m_cachedFiles.end() || found->isInUse)
        return false;
    // Protection is asked again right before the deletion, because a lecture or download may have
    // started using the file since the listing.
    const std::optional<QList<bool>> inUse = protection({found->path});
    std::optional<QString> failure;
    if (!inUse) {
        failure = localized(QStringLiteral("settings.cache.error.lectures.unreadable"));
    } else if (inUse->first()) {
        // In use since the listing: it stays, protected.
        found->isInUse = true;
        Q_EMIT cachedFilesChanged();
        return false;
    } else {
        failure = unlinkRegularFile(found->path);
    }
    if (failure) {
        // The row keeps its place and shows the reason. A later successful removal erases the row
        // altogether.
        found->removalError = *failure;
        Q_EMIT cachedFilesChanged();
        return false;
    }
    m_cachedFiles.erase(found);
    Q_EMIT cachedFilesChanged();
    return true;
}

void CacheSettingsModel::removeAllRemovable()
{
    // Paths are collected in list order. The position counter below relies on visiting the same
    // unprotected rows in the same order.
    QStringList paths;
    for (const CachedFile& file : m_cachedFiles) {
        if (!file.isInUse)
            paths.append(file.path);
    }
    if (paths.isEmpty())
        return;
    const std::optional<QList<bool>> inUse = protection(paths);
    QList<CachedFile> kept;
    qsizetype index = 0;
    for (CachedFile& file : m_cachedFiles) {
        if (file.isInUse) {
            kept.append(file);
            continue;
        }
        // position counts only the unprotected rows, so it indexes the flags returned for the
        // paths gathered above.
        const qsizetype position = index++;
        if (!inUse) {
            file.removalError = localized(QStringLiteral("settings.cache.error.lectures.unreadable"));
            kept.append(file);
        } else if (inUse->at(position)) {
            file.isInUse = true;
            kept.append(file);
        } else if (const std::optional<QString> failure = unlinkRegularFile(file.path)) {
            file.removalError = *failure;
            kept.append(file);
        }
    }
    m_cachedFiles = kept;
    Q_EMIT cachedFilesChanged();
}

QString CacheSettingsModel::fileCountText() const
{
    // The text is empty while loading and when there are no files, so the status line never shows
    // a stale or zero count.
    if (m_isLoading || m_cachedFiles.isEmpty())
        return QString();
    if (m_cachedFiles.size() == 1)
        return localized(QStringLiteral("settings.cache.file.count.singular"));
    return localized(QStringLiteral("settings.cache.file.count.plural"), {QString::number(m_cachedFiles.size())});
}

QString CacheSettingsModel::confirmTitle() const
{
    const qsizetype removable = removableFiles().size();
    // With nothing protected, the title speaks of all files. Otherwise it names removable out of
    // total, for example 3 of 5.
    if (protectedCount() == 0) {
        if (removable == 1)
            return localized(QStringLiteral("settings.cache.confirm.remove.all.singular"));
        return localized(QStringLiteral("settings.cache.confirm.remove.all.plural"), {QString::number(removable)});
    }
    return localized(QStringLiteral("settings.cache.confirm.remove.partial"),
                     {QString::number(removable), QString::number(m_cachedFiles.size())});
}

QString CacheSettingsModel::confirmMessage() const
{
    const int protectedFiles = protectedCount();
    if (protectedFiles == 0)
        return localized(QStringLiteral("settings.cache.redownload.needed"));
    if (protectedFiles == 1)
        return localized(QStringLiteral("settings.cache.protected.message.singular"));
    return localized(QStringLiteral("settings.cache.protected.message.plural"), {QString::number(protectedFiles)});
}

QString CacheSettingsModel::confirmButtonTitle() const
{
    const QString size = byteCountText(removableSize());
    if (protectedCount() == 0)
        return localized(QStringLiteral("settings.cache.confirm.button.all"), {size});
    return localized(QStringLiteral("settings.cache.confirm.button.some"),
                     {QString::number(removableFiles().size()), size});
}

QString CacheSettingsModel::displayName(const QString& fileName)
{
    static const QStringList mediaExtensions{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mkv"),
                                             QStringLiteral("mov"), QStringLiteral("m4v"),  QStringLiteral("avi"),
                                             QStringLiteral("part")};
    static const QRegularExpression formatExtension(QStringLiteral("^f[0-9]*$"));
    QString name = fileName;
    while (true) {
        // Strips media extensions, "part" and format extensions ("f" followed by digits, possibly
        // none) from the end, one at a time. It stops at the first other extension, so "Lecture
        // 3.f137.mp4.part" loses part, then mp4, then f137.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            break;
        const QString extension = name.mid(dot + 1).toLower();
        if (!mediaExtensions.contains(extension) && !formatExtension.match(extension).hasMatch())
            break;
        name.truncate(dot);
    }
    return name;
}

QString CacheSettingsModel::byteCountText(qint64 bytes)
{
    // Numbers are formatted in the locale of the current interface language, not the system's.
    const QLocale locale(LocalizationManager::code(LocalizationManager::shared().currentLanguage()));
    if (bytes < 1000)
        return localized(bytes == 1 ? QStringLiteral("settings.cache.bytes.singular")
                                    : QStringLiteral("settings.cache.bytes.plural"),
                         {locale.toString(bytes)});
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The value is divided by 1000 until it is under 1000, going up to PB at most. For example, 1
    // 536 000 bytes becomes 1536 and then 1.536 with unit 1, shown as "1.5 MB".
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    // Whole kilobytes; one decimal from megabytes on.
    const int decimals = unit == 0 ? 0 : 1;
    QString number = locale.toString(value, 'f', decimals);
    // A trailing ".0" is dropped, so 2 000 000 bytes shows as "2 MB". Kilobytes are whole numbers,
    // so 1 400 bytes shows as "1 KB".
    if (decimals > 0 && number.endsWith(locale.decimalPoint() + QLatin1Char('0')))
        number.chop(1 + locale.decimalPoint().size());
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace vellumark
