#pragma once

#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <bitset>
#include <chrono>
#include <memory>

namespace vellumark {

// The library database: SQLite through Qt SQL in WAL mode, schema 1.0.0 with
// the records Lecture and LectureFolder. It lives on the GUI thread and keeps
// one object per stored record. The three large data fields of a lecture are
// kept as files beside the database and read on first use. A database written
// before an optional lecture field existed gains its column when it opens.
//
// Changes are saved automatically once control returns to the event loop, or
// at once with save(). A failed save is reported through saveFailed() and
// saveFailure(), with the system's reason; the changes stay pending and an
// autosaving store tries again every saveRetryInterval until a save succeeds.
//
// One store at a time writes a library: open() takes the lock file beside the
// database for the store's whole life and fails while another store holds it,
// in this process or another. The system releases the lock when its process
// ends, however it ends.
//
// A save writes the new data files before its transaction and removes the
// replaced ones after it, so a crash in between leaves files that no row
// names. The store removes such files when it opens: plain files of the data
// folder with the names the store gives (a UUID, or a UUID and the six
// characters of a save's temporary) that no row names.
//
// What a row names as a data file is read, and removed when replaced, only
// when it is a name of the store's own form (a UUID, no folder) of a regular
// file of the data folder, not a link and at most maximumDataFileBytes long;
// anything else reads as absent data, is logged once and is never touched.
class LibraryStore : public QObject
{
    Q_OBJECT

public:
    enum class Autosave { enabled, disabled };
    // Why open() gave no store.
    enum class OpenFailure { none, lockedByAnotherStore, error };

    // The largest data file a save writes and a read accepts.
    static constexpr qint64 maximumDataFileBytes = qint64(256) * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultSaveRetryInterval{20000};

    ~LibraryStore() override;

    // Opens the database at the path, creating it and its folder when needed.
    // Fails while another store holds the library's lock.
    static std::unique_ptr<LibraryStore> open(const QString& databasePath, QString* errorMessage,
                                              Autosave autosave = Autosave::enabled,
                                              OpenFailure* failure = nullptr);
    static QString schemaVersion();

    QString databasePath() const { return m_databasePath; }
    QString externalDataFolder() const { return m_externalFolder; }
    // "<database path>.lock"
    static QString lockFilePath(const QString& databasePath);
    // The path of a data file a row names, or nothing (logged once) when the
    // name is not of the store's own form.
    std::optional<QString> dataFilePath(const QString& fileName) const;
    // Whether a missing file is worth a line in the log: a data file a row
    // names should be there; a mirror file that was never written need not.
    enum class MissingFile { logged, expected };
    // Reads a file the program stored (a data file, a lecture's mirror file)
    // by its path: nothing, logged once, when it cannot be opened or is not a
    // regular file of at most maximumDataFileBytes (a link, a pipe or a
    // device is never read, and the read never waits). Any thread.
    static std::optional<QByteArray> readExternalFile(const QString& path, MissingFile missing = MissingFile::logged);
    // Whether readExternalFile() would read the file, without reading it.
    static bool canReadExternalFile(const QString& path);
    // Whether the path is a symbolic link, which a folder the program keeps
    // for a lecture never is: one is logged once as read as absent. Any thread.
    static bool isLinkReadAsAbsent(const QString& path);

    // The store takes ownership of inserted records.
    void insert(Lecture* lecture);
    void insert(LectureFolder* folder);
    // Deletes the record at the next save. The object stays valid (and marked
    // deleted) as long as the store lives.
    void remove(Lecture* lecture);
    void remove(LectureFolder* folder);

    bool save(QString* errorMessage = nullptr);
    bool hasChanges() const;
    // The reason of the first failed save since the last successful one;
    // nothing while saves succeed.
    std::optional<QString> saveFailure() const { return m_saveFailure; }
    void setSaveRetryInterval(std::chrono::milliseconds interval);

    // Every lecture, newest first.
    QList<Lecture*> lectures() const;
    // Every lecture whose id is the given one (there may be duplicates).
    QList<Lecture*> lectures(const QUuid& id) const;
    Lecture* lecture(const QUuid& id) const;
    // Every folder by ascending sortOrder, then by name in the localized
    // standard order (case ignored, digits compared as numbers).
    QList<LectureFolder*> folders() const;
    LectureFolder* folder(const QUuid& id) const;

    static void sortFolders(QList<LectureFolder*>& folders);

    // Whether every lecture with an export folder stores the folder's name:
    // true for a library this version made (a lecture stores its name at its
    // first export), false for one written before until that is marked,
    // once its earlier exports' names are stored.
    bool exportNamesStored() const { return m_exportNamesStored; }
    bool markExportNamesStored(QString* errorMessage = nullptr);

Q_SIGNALS:
    void lecturesChanged();
    void foldersChanged();
    void saved();
    void saveFailed(const QString& message);
    // saveFailure() became present or absent.
    void saveFailureChanged();

private:
    LibraryStore(const QString& databasePath, const QString& connectionName, Autosave autosave);
    bool createSchema(QString* errorMessage);
    bool loadAll(QString* errorMessage);
    OpenFailure takeLock(QString* errorMessage);
    // Removes the store's own data files that no row names; nothing when
    // the names cannot be read.
    void removeUnnamedExternalFiles();
    std::optional<QByteArray> readExternal(const QString& fileName) const;
    // Removes a data file that a save replaced or whose record went, unless
    // it is not the store's own or a live record still names it.
    void removeReplacedDataFile(const QString& fileName) const;
    void recordSaveOutcome(const std::optional<QString>& failure);
    void track(Lecture* lecture);
    void track(LectureFolder* folder);
    void scheduleAutosave();

    QString m_databasePath;
    QString m_externalFolder;
    QString m_connectionName;
    int m_lockDescriptor = -1;
    Autosave m_autosave;
    bool m_autosaveScheduled = false;
    bool m_exportNamesStored = false;
    std::optional<QString> m_saveFailure;
    QTimer m_saveRetry;

    QList<Lecture*> m_lectures;
    QList<LectureFolder*> m_folders;
    QHash<const QObject*, qint64> m_rowIds; // absent until the first save
    QHash<Lecture*, std::bitset<lectureFieldCount>> m_dirtyLectures;
    QSet<LectureFolder*> m_dirtyFolders;
    QList<Lecture*> m_removedLectures;
    QList<LectureFolder*> m_removedFolders;
};

} // namespace vellumark
