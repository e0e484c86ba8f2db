#pragma once

#include "settings/CachedFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vellumark {

// The Cache pane without widgets: the listing of the downloads folder, the
// protection of files still in use, the texts of the status line and the
// confirmation, and the removals.
//
// A file is protected when it is the same file (device and inode, or the
// same canonical path) as the media file of any lecture or as that media
// file's player copy ("<name>_h264.mp4" beside it), or when a download
// is running and the file's name begins with that download's output stem.
// Protection is decided again right before every deletion from a fresh
// reading of the lectures; when the lectures cannot be read, nothing is
// deleted. A deletion removes one regular file: never a link's target, never
// a folder.
class CacheSettingsModel : public QObject
{
    Q_OBJECT

public:
    // The media paths of all lectures; nothing when they cannot be read.
    using MediaPathsQuery = std::function<std::optional<QStringList>()>;
    // Nothing while no download runs; else the running download's output stem
    // (empty while it is not known yet: then every file counts as the run's).
    using RunningDownloadQuery = std::function<std::optional<QString>()>;

    CacheSettingsModel(QString downloadsFolder, MediaPathsQuery mediaPaths, RunningDownloadQuery runningDownload,
                       QObject* parent = nullptr);

    // "io.tessolin.Vellumark/downloads" in the application's data folder.
    static QString defaultDownloadsDirectory();

    QString downloadsFolder() const { return m_downloadsFolder; }
    const QList<CachedFile>& cachedFiles() const { return m_cachedFiles; }
    bool isLoading() const { return m_isLoading; }

    // Lists the folder one level deep: regular files only, hidden ones
    // skipped; unprotected before protected, larger first, stable.
    void loadCachedFiles();

    qint64 totalSize() const;
    QList<CachedFile> removableFiles() const;
    qint64 removableSize() const;
    int protectedCount() const;

    // Deletes the file when it is still unprotected. The row goes on success;
    // on failure it stays with the reason. Returns whether the file is gone.
    bool removeFile(const QUuid& id);
    // Deletes every unprotected file; failed ones stay with their reasons.
    void removeAllRemovable();

    // Status line: "settings.cache.file.count.…" text (empty while loading or empty).
    QString fileCountText() const;
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString confirmButtonTitle() const;

    // "Lecture 3.f137.mp4.part" -> "Lecture 3"; "notes.txt" stays.
    static QString displayName(const QString& fileName);
    // Decimal units, as the platform's file byte counts: "22 bytes", "12 KB", "1.5 MB".
    static QString byteCountText(qint64 bytes);
    // The same file: device and inode, or one canonical path.
    static bool isSameFile(const QString& first, const QString& second);

Q_SIGNALS:
    void cachedFilesChanged();
    void isLoadingChanged();

private:
    // The protection of each path from a fresh reading; nothing when the
    // lectures cannot be read.
    std::optional<QList<bool>> protection(const QStringList& paths) const;
    // Unlinks one regular file; the error text, or nothing on success.
    static std::optional<QString> unlinkRegularFile(const QString& path);

    QString m_downloadsFolder;
    MediaPathsQuery m_mediaPaths;
    RunningDownloadQuery m_runningDownload;
    QList<CachedFile> m_cachedFiles;
    bool m_isLoading = true;
};

} // namespace vellumark
