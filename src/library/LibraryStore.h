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
// kept as files beside the database and read on first use.
//
// Changes are saved automatically once control returns to the event loop, or
// at once with save(). A failed save is reported through saveFailed() and the
// changes stay pending.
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
    std::optional<QByteArray> readExternal(const QString& fileName) const;
    void track(Lecture* lecture);
    void track(LectureFolder* folder);
    void scheduleAutosave();

    QString m_databasePath;
    QString m_externalFolder;
    QString m_connectionName;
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
