#pragma once

#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <bitset>
#include <memory>

namespace vellumark {

// The library database: SQLite through Qt SQL in WAL mode, schema 1.0.0 with
// the records Lecture and LectureFolder. It lives on the GUI thread and keeps
// one object per stored record. The three large data fields of a lecture are
// kept as files beside the database and read on first use. A database written
// before an optional lecture field existed gains its column when it opens.
//
// Changes are saved automatically once control returns to the event loop, or
// at once with save(). A failed save is reported through saveFailed() and the
// changes stay pending.
//
// A save writes the new data files before its transaction and removes the
// replaced ones after it, so a crash in between leaves files that no row
// names. The store holding the lock file beside the database (one store at a
// time, for its whole life) removes such files when it opens: plain files of
// the data folder with the names the store gives (a UUID, or a UUID and the
// six characters of a save's temporary) that no row names.
class LibraryStore : public QObject
{
    Q_OBJECT

public:
    enum class Autosave { enabled, disabled };

    ~LibraryStore() override;

    // Opens the database at the path, creating it and its folder when needed.
    static std::unique_ptr<LibraryStore> open(const QString& databasePath, QString* errorMessage,
                                              Autosave autosave = Autosave::enabled);
    static QString schemaVersion();

    QString databasePath() const { return m_databasePath; }
    QString externalDataFolder() const { return m_externalFolder; }
    // "<database path>.lock"
    static QString lockFilePath(const QString& databasePath);
    // Whether this store holds the lock file (and so swept the data folder).
    bool holdsLock() const { return m_lockDescriptor >= 0; }
    // Reads a file of the external data folder by its path; nothing, with a
    // warning, when it cannot be opened. Any thread.
    static std::optional<QByteArray> readExternalFile(const QString& path);

    // The store takes ownership of inserted records.
    void insert(Lecture* lecture);
    void insert(LectureFolder* folder);
    // Deletes the record at the next save. The object stays valid (and marked
    // deleted) as long as the store lives.
    void remove(Lecture* lecture);
    void remove(LectureFolder* folder);

    bool save(QString* errorMessage = nullptr);
    bool hasChanges() const;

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

Q_SIGNALS:
    void lecturesChanged();
    void foldersChanged();
    void saved();
    void saveFailed(const QString& message);

private:
    LibraryStore(const QString& databasePath, const QString& connectionName, Autosave autosave);
    bool createSchema(QString* errorMessage);
    bool loadAll(QString* errorMessage);
    void takeLock();
    // Removes the store's own data files that no row names; nothing when
    // the names cannot be read.
    void removeUnnamedExternalFiles();
    std::optional<QByteArray> readExternal(const QString& fileName) const;
    void track(Lecture* lecture);
    void track(LectureFolder* folder);
    void scheduleAutosave();

    QString m_databasePath;
    QString m_externalFolder;
    QString m_connectionName;
    int m_lockDescriptor = -1;
    Autosave m_autosave;
    bool m_autosaveScheduled = false;

    QList<Lecture*> m_lectures;
    QList<LectureFolder*> m_folders;
    QHash<const QObject*, qint64> m_rowIds; // absent until the first save
    QHash<Lecture*, std::bitset<lectureFieldCount>> m_dirtyLectures;
    QSet<LectureFolder*> m_dirtyFolders;
    QList<Lecture*> m_removedLectures;
    QList<LectureFolder*> m_removedFolders;
};

} // namespace vellumark
