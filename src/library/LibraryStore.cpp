#include "library/LibraryStore.h"

#include "library/JsonCoding.h"
#include "library/LocalizedStandardOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString schemaVersionText = QStringLiteral("1.0.0");

QString sqlType(SchemaProperty::Kind kind)
{
    switch (kind) {
    case SchemaProperty::Kind::number:
    case SchemaProperty::Kind::date: return QStringLiteral("REAL");
    case SchemaProperty::Kind::integer:
    case SchemaProperty::Kind::boolean: return QStringLiteral("INTEGER");
    case SchemaProperty::Kind::data: return QStringLiteral("BLOB");
    default: return QStringLiteral("TEXT");
    }
}

QString columnDefinition(const SchemaProperty& property)
{
    // An external field holds the name of the file with its bytes.
    const QString type = property.storage == SchemaProperty::Storage::external ? QStringLiteral("TEXT")
                                                                                : sqlType(property.kind);
    return QStringLiteral("\"%1\" %2%3").arg(property.name, type, property.optional ? QString() : QStringLiteral(" NOT NULL"));
}

QString createTableStatement(const QString& table, const QList<SchemaProperty>& properties)
{
    QStringList columns{QStringLiteral("pk INTEGER PRIMARY KEY")};
    for (const SchemaProperty& property : properties)
        columns.append(columnDefinition(property));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2)").arg(table, columns.join(QStringLiteral(", ")));
}

QStringList columnNames(const QList<SchemaProperty>& properties)
{
    QStringList names;
    for (const SchemaProperty& property : properties)
        names.append(QLatin1Char('"') + property.name + QLatin1Char('"'));
    return names;
}

// A null QString would be bound as SQL NULL: empty text stays text.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant optionalText(const std::optional<QString>& value)
{
    return value ? text(*value) : QVariant(QMetaType::fromType<QString>());
}

QVariant optionalData(const std::optional<QByteArray>& value)
{
    if (!value)
        return QVariant(QMetaType::fromType<QByteArray>());
    // A null QByteArray would be bound as SQL NULL: present-but-empty stays present.
    return value->isNull() ? QVariant(QByteArray("", 0)) : QVariant(*value);
}

QVariant optionalUuid(const std::optional<QUuid>& value)
{
    return value ? QVariant(JsonCoding::uuidText(*value)) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> readText(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> readData(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    QByteArray bytes = value.toByteArray();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

std::optional<QUuid> readUuid(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return JsonCoding::parseUuid(value.toString());
}

QVariant dateValue(const QDateTime& date)
{
    return JsonCoding::secondsSinceReferenceDate(date);
}

// The names save() gives data files: an upper-case UUID, and while the file
// is written the same with a dot and six letters or digits.
bool isStoreMadeName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(\\.[A-Za-z0-9]{6})?$"));
    return pattern.match(name).hasMatch();
}

bool exec(QSqlQuery& query, QString* errorMessage)
{
    if (query.exec())
        return true;
    if (errorMessage)
        *errorMessage = query.lastError().text();
    return false;
}

bool exec(QSqlDatabase& database, const QString& statement, QString* errorMessage)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    if (errorMessage)
        *errorMessage = query.lastError().text();
    return false;
}

// A table written before an optional field was added to the schema gains
// that field's column, empty in every row; the rows stay as they were.
bool addMissingColumns(QSqlDatabase& database, const QString& table, const QList<SchemaProperty>& properties,
                       QString* errorMessage)
{
    QSqlQuery columns(database);
    if (!columns.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        if (errorMessage)
            *errorMessage = columns.lastError().text();
        return false;
    }
    QSet<QString> present;
    while (columns.next())
        present.insert(columns.value(1).toString());
    columns.finish();
    for (const SchemaProperty& property : properties) {
        if (present.contains(property.name))
            continue;
        if (!property.optional) {
            if (errorMessage)
                *errorMessage = QStringLiteral("The library database has no column \"%1\" in \"%2\".").arg(property.name, table);
            return false;
        }
        if (!exec(database, QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2").arg(table, columnDefinition(property)),
                  errorMessage))
            return false;
    }
    return true;
}

} // namespace

LibraryStore::LibraryStore(const QString& databasePath, const QString& connectionName, Autosave autosave)
    : m_databasePath(databasePath)
    , m_connectionName(connectionName)
    , m_autosave(autosave)
{
    const QFileInfo info(databasePath);
    m_externalFolder = info.absolutePath() + QStringLiteral("/.") + info.completeBaseName()
                       + QStringLiteral("_SUPPORT/_EXTERNAL_DATA");
}

LibraryStore::~LibraryStore()
{
    if (hasChanges()) {
        QString error;
        if (!save(&error))
            qWarning("[Vellumark] Library changes could not be saved: %s", qPrintable(error));
    }
    // The records are children of the store and go with it.
    {
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    // Closing the descriptor releases the lock; the file stays for the next store.
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

QString LibraryStore::lockFilePath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".lock");
}

void LibraryStore::takeLock()
{
    // An advisory lock of the open file: the system releases it when the
    // process ends, however it ends, and a second store (in this process or
    // another) cannot take it while this one lives.
    const QByteArray path = QFile::encodeName(lockFilePath(m_databasePath));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    m_lockDescriptor = descriptor;
}

void LibraryStore::removeUnnamedExternalFiles()
{
    QStringList columns;
    for (const SchemaProperty& property : Lecture::schemaMetadata()) {
        if (property.storage == SchemaProperty::Storage::external)
            columns.append(QLatin1Char('"') + property.name + QLatin1Char('"'));
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.setForwardOnly(true);
    if (columns.isEmpty()
        || !query.exec(QStringLiteral("SELECT %1 FROM \"Lecture\"").arg(columns.join(QStringLiteral(", "))))) {
        qWarning("[Vellumark] The names of the library's data files cannot be read: %s",
                 qPrintable(query.lastError().text()));
        return;
    }
    QSet<QString> named;
    while (query.next()) {
        for (int column = 0; column < columns.size(); ++column) {
            const QVariant value = query.value(column);
            if (!value.isNull())
                named.insert(value.toString());
        }
    }
    if (query.lastError().isValid()) {
        qWarning("[Vellumark] The names of the library's data files cannot be read: %s",
                 qPrintable(query.lastError().text()));
        return;
    }
    query.finish();
    const QDir folder(m_externalFolder);
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (!isStoreMadeName(name) || named.contains(name))
            continue;
        // Plain files only: never a link, nor what it points to.
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlink(path.constData()) == 0)
            qInfo("[Vellumark] Removed library data file %s, which no lecture names.", qPrintable(name));
    }
}

QString LibraryStore::schemaVersion()
{
    return schemaVersionText;
}

std::unique_ptr<LibraryStore> LibraryStore::open(const QString& databasePath, QString* errorMessage, Autosave autosave)
{
    static int connectionNumber = 0;
    const QString connectionName = QStringLiteral("vellumark-library-%1").arg(++connectionNumber);
    std::unique_ptr<LibraryStore> store(new LibraryStore(databasePath, connectionName, autosave));
    QDir().mkpath(QFileInfo(databasePath).absolutePath());
    QDir().mkpath(store->m_externalFolder);
    store->takeLock();

    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    database.setDatabaseName(databasePath);
    if (!database.open()) {
        if (errorMessage)
            *errorMessage = database.lastError().text();
        return nullptr;
    }
    if (!store->createSchema(errorMessage) || !store->loadAll(errorMessage))
        return nullptr;
    // Before the first save, and only by the one store that holds the lock:
    // another store could be writing files that its rows do not name yet.
    if (store->holdsLock())
        store->removeUnnamedExternalFiles();
    return store;
}

bool LibraryStore::createSchema(QString* errorMessage)
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);
    QSqlQuery mode(database);
    const bool walEnabled = mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && mode.next()
                            && mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    mode.finish();
    if (!walEnabled) {
        if (errorMessage)
            *errorMessage = QStringLiteral("The library database cannot use write-ahead logging.");
        return false;
    }
    if (!exec(database, QStringLiteral("PRAGMA busy_timeout=5000"), errorMessage)
        || !exec(database,
                 QStringLiteral("CREATE TABLE IF NOT EXISTS schema_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
                 errorMessage))
        return false;

    QSqlQuery version(database);
    version.prepare(QStringLiteral("SELECT value FROM schema_metadata WHERE key = 'version'"));
    if (!exec(version, errorMessage))
        return false;
    const std::optional<QString> stored = version.next() ? std::optional(version.value(0).toString()) : std::nullopt;
    version.finish();
    if (stored) {
        if (*stored != schemaVersionText) {
            if (errorMessage)
                *errorMessage = QStringLiteral("The library database has schema version %1; this version of "
                                               "Vellumark reads %2.")
                                    .arg(*stored, schemaVersionText);
            return false;
        }
    }
    if (!database.transaction()) {
        if (errorMessage)
            *errorMessage = database.lastError().text();
        return false;
    }
    QSqlQuery store(database);
    store.prepare(QStringLiteral("INSERT OR IGNORE INTO schema_metadata (key, value) VALUES ('version', ?)"));
    store.addBindValue(schemaVersionText);
    if (!exec(database, createTableStatement(QStringLiteral("Lecture"), Lecture::schemaMetadata()), errorMessage)
        || !exec(database, createTableStatement(QStringLiteral("LectureFolder"), LectureFolder::schemaMetadata()),
                 errorMessage)
        || !addMissingColumns(database, QStringLiteral("Lecture"), Lecture::schemaMetadata(), errorMessage)
        || !exec(store, errorMessage)) {
        database.rollback();
        return false;
    }
    if (!database.commit()) {
        if (errorMessage)
            *errorMessage = database.lastError().text();
        return false;
    }
    return true;
}

bool LibraryStore::loadAll(QString* errorMessage)
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);
    QSqlQuery lectures(database);
    lectures.setForwardOnly(true);
    lectures.prepare(QStringLiteral("SELECT pk, %1 FROM \"Lecture\"")
                         .arg(columnNames(Lecture::schemaMetadata()).join(QStringLiteral(", "))));
    if (!exec(lectures, errorMessage))
        return false;
    const auto loader = [this](const QString& fileName) { return readExternal(fileName); };
    while (lectures.next()) {
        auto value = [&](LectureField field) { return lectures.value(int(field) + 1); };
        LectureData data;
        data.id = readUuid(value(LectureField::id)).value_or(QUuid());
        data.title = value(LectureField::title).toString();
        data.localFilePath = readText(value(LectureField::localFilePath));
        data.sourceURL = readText(value(LectureField::sourceURL));
        data.channelName = readText(value(LectureField::channelName));
        data.dateAdded = JsonCoding::dateFromSecondsSinceReferenceDate(value(LectureField::dateAdded).toDouble());
        data.duration = value(LectureField::duration).toDouble();
        data.statusRaw = value(LectureField::statusRaw).toString();
        data.screenshotTimestamps = readData(value(LectureField::screenshotTimestamps));
        data.folderID = readUuid(value(LectureField::folderID));
        data.notesData = readData(value(LectureField::notesData));
        data.marginNotesData = readData(value(LectureField::marginNotesData));
        data.highlightsData = readData(value(LectureField::highlightsData));
        data.notesInlineNotesData = readData(value(LectureField::notesInlineNotesData));
        data.notesMarginNotesData = readData(value(LectureField::notesMarginNotesData));
        data.notesHighlightsData = readData(value(LectureField::notesHighlightsData));
        data.transcribedWithModelID = readText(value(LectureField::transcribedWithModelID));
        data.desiredModelID = readText(value(LectureField::desiredModelID));
        data.consolidatedWithModelID = readText(value(LectureField::consolidatedWithModelID));
        const QVariant override = value(LectureField::consolidationOverride);
        data.consolidationOverride = override.isNull() ? std::nullopt : std::optional<bool>(override.toInt() != 0);
        data.exportDirectoryName = readText(value(LectureField::exportDirectoryName));
        const std::array<std::optional<QString>, 3> externalNames{
            readText(value(LectureField::transcriptData)),
            readText(value(LectureField::keyframeData)),
            readText(value(LectureField::consolidatedData)),
        };
        auto* lecture = new Lecture(data, externalNames, loader, this);
        m_rowIds.insert(lecture, lectures.value(0).toLongLong());
        track(lecture);
        m_lectures.append(lecture);
    }

    QSqlQuery folders(database);
    folders.setForwardOnly(true);
    folders.prepare(QStringLiteral("SELECT pk, \"id\", \"name\", \"dateCreated\", \"sortOrder\" FROM \"LectureFolder\""));
    if (!exec(folders, errorMessage))
        return false;
    while (folders.next()) {
        LectureFolderData data;
        data.id = readUuid(folders.value(1)).value_or(QUuid());
        data.name = folders.value(2).toString();
        data.dateCreated = JsonCoding::dateFromSecondsSinceReferenceDate(folders.value(3).toDouble());
        data.sortOrder = folders.value(4).toInt();
        auto* folder = new LectureFolder(data, this);
        m_rowIds.insert(folder, folders.value(0).toLongLong());
        track(folder);
        m_folders.append(folder);
    }
    return true;
}

std::optional<QByteArray> LibraryStore::readExternal(const QString& fileName) const
{
    return readExternalFile(QDir(m_externalFolder).filePath(fileName));
}

std::optional<QByteArray> LibraryStore::readExternalFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[Vellumark] External library data %s is missing.", qPrintable(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

void LibraryStore::track(Lecture* lecture)
{
    lecture->m_store = this;
    connect(lecture, &Lecture::changed, this, [this, lecture](LectureField field) {
        if (lecture->m_deleted)
            return;
        m_dirtyLectures[lecture].set(std::size_t(field));
        scheduleAutosave();
    });
}

void LibraryStore::track(LectureFolder* folder)
{
    folder->m_store = this;
    connect(folder, &LectureFolder::changed, this, [this, folder] {
        if (folder->m_deleted)
            return;
        m_dirtyFolders.insert(folder);
        scheduleAutosave();
    });
}

void LibraryStore::insert(Lecture* lecture)
{
    if (lecture->m_store == this)
        return;
    lecture->setParent(this);
    track(lecture);
    m_dirtyLectures[lecture].set(); // every field is new
    m_lectures.append(lecture);
    scheduleAutosave();
    Q_EMIT lecturesChanged();
}

void LibraryStore::insert(LectureFolder* folder)
{
    if (folder->m_store == this)
        return;
    folder->setParent(this);
    track(folder);
    m_dirtyFolders.insert(folder);
    m_folders.append(folder);
    scheduleAutosave();
    Q_EMIT foldersChanged();
}

void LibraryStore::remove(Lecture* lecture)
{
    if (lecture->m_store != this || lecture->m_deleted)
        return;
    lecture->m_deleted = true;
    m_lectures.removeOne(lecture);
    m_dirtyLectures.remove(lecture);
    if (m_rowIds.contains(lecture))
        m_removedLectures.append(lecture);
    scheduleAutosave();
    Q_EMIT lecturesChanged();
}

void LibraryStore::remove(LectureFolder* folder)
{
    if (folder->m_store != this || folder->m_deleted)
        return;
    folder->m_deleted = true;
    m_folders.removeOne(folder);
    m_dirtyFolders.remove(folder);
    if (m_rowIds.contains(folder))
        m_removedFolders.append(folder);
    scheduleAutosave();
    Q_EMIT foldersChanged();
}

bool LibraryStore::hasChanges() const
{
    return !m_dirtyLectures.isEmpty() || !m_dirtyFolders.isEmpty() || !m_removedLectures.isEmpty()
           || !m_removedFolders.isEmpty();
}

void LibraryStore::scheduleAutosave()
{
    if (m_autosave == Autosave::disabled || m_autosaveScheduled)
        return;
    m_autosaveScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_autosaveScheduled = false;
        if (hasChanges())
            save();
    });
}

bool LibraryStore::save(QString* errorMessage)
{
    if (!hasChanges())
        return true;
    QString error;
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);

    // External bytes go to new files first; the rows name them only once the
    // transaction commits, so a failed save leaves the old files in place.
    struct PendingExternal
    {
        Lecture* lecture;
        int index;
        std::optional<QString> newFileName;
    };
    QList<PendingExternal> pendingExternal;
    QStringList createdFiles;
    auto discardCreated = [&] {
        for (const QString& file : std::as_const(createdFiles))
            QFile::remove(QDir(m_externalFolder).filePath(file));
    };
    auto fail = [&](const QString& message) {
        discardCreated();
        database.rollback();
        if (errorMessage)
            *errorMessage = message;
        qWarning("[Vellumark] Saving the library failed: %s", qPrintable(message));
        Q_EMIT saveFailed(message);
        return false;
    };

    constexpr LectureField externalFields[] = {LectureField::transcriptData, LectureField::keyframeData,
                                               LectureField::consolidatedData};
    QDir().mkpath(m_externalFolder);
    for (auto iterator = m_dirtyLectures.cbegin(); iterator != m_dirtyLectures.cend(); ++iterator) {
        Lecture* lecture = iterator.key();
        for (int index = 0; index < 3; ++index) {
            if (!iterator.value().test(std::size_t(externalFields[index])))
                continue;
            const std::optional<QByteArray> bytes = lecture->dataField(externalFields[index]);
            PendingExternal pending{lecture, index, std::nullopt};
            if (bytes) {
                const QString fileName = JsonCoding::uuidText(QUuid::createUuid());
                QSaveFile file(QDir(m_externalFolder).filePath(fileName));
                if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
                    return fail(QStringLiteral("External data could not be written: %1").arg(file.errorString()));
                createdFiles.append(fileName);
                pending.newFileName = fileName;
            }
            pendingExternal.append(pending);
        }
    }

    if (!database.transaction())
        return fail(database.lastError().text());

    const QList<SchemaProperty> lectureProperties = Lecture::schemaMetadata();
    const QStringList lectureColumns = columnNames(lectureProperties);
    QStringList placeholders;
    QStringList assignments;
    for (const QString& column : lectureColumns) {
        placeholders.append(QStringLiteral("?"));
        assignments.append(column + QStringLiteral(" = ?"));
    }
    const QString insertLecture = QStringLiteral("INSERT INTO \"Lecture\" (%1) VALUES (%2)")
                                      .arg(lectureColumns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
    const QString updateLecture = QStringLiteral("UPDATE \"Lecture\" SET %1 WHERE pk = ?")
                                      .arg(assignments.join(QStringLiteral(", ")));

    QHash<Lecture*, qint64> newLectureRows;
    for (auto iterator = m_dirtyLectures.cbegin(); iterator != m_dirtyLectures.cend(); ++iterator) {
        Lecture* lecture = iterator.key();
        const LectureData& data = lecture->m_data;
        std::array<std::optional<QString>, 3> externalNames;
        for (int index = 0; index < 3; ++index)
            externalNames[std::size_t(index)] = lecture->m_external[std::size_t(index)].fileName;
        for (const PendingExternal& pending : std::as_const(pendingExternal)) {
            if (pending.lecture == lecture)
                externalNames[std::size_t(pending.index)] = pending.newFileName;
        }
        const QVariantList values{
            JsonCoding::uuidText(data.id),
            text(data.title),
            optionalText(data.localFilePath),
            optionalText(data.sourceURL),
            optionalText(data.channelName),
            dateValue(data.dateAdded),
            data.duration,
            text(data.statusRaw),
            optionalText(externalNames[0]),
            optionalData(data.screenshotTimestamps),
            optionalUuid(data.folderID),
            optionalText(externalNames[1]),
            optionalData(data.notesData),
            optionalData(data.marginNotesData),
            optionalData(data.highlightsData),
            optionalData(data.notesInlineNotesData),
            optionalData(data.notesMarginNotesData),
            optionalData(data.notesHighlightsData),
            optionalText(data.transcribedWithModelID),
            optionalText(data.desiredModelID),
            optionalText(externalNames[2]),
            optionalText(data.consolidatedWithModelID),
            data.consolidationOverride ? QVariant(int(*data.consolidationOverride)) : QVariant(QMetaType::fromType<int>()),
            optionalText(data.exportDirectoryName),
        };
        const bool isNew = !m_rowIds.contains(lecture);
        QSqlQuery query(database);
        query.prepare(isNew ? insertLecture : updateLecture);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!isNew)
            query.addBindValue(m_rowIds.value(lecture));
        if (!exec(query, &error))
            return fail(error);
        if (isNew)
            newLectureRows.insert(lecture, query.lastInsertId().toLongLong());
    }

    QHash<LectureFolder*, qint64> newFolderRows;
    for (LectureFolder* folder : std::as_const(m_dirtyFolders)) {
        const bool isNew = !m_rowIds.contains(folder);
        QSqlQuery query(database);
        query.prepare(isNew ? QStringLiteral("INSERT INTO \"LectureFolder\" (\"id\", \"name\", \"dateCreated\", "
                                             "\"sortOrder\") VALUES (?, ?, ?, ?)")
                            : QStringLiteral("UPDATE \"LectureFolder\" SET \"id\" = ?, \"name\" = ?, "
                                             "\"dateCreated\" = ?, \"sortOrder\" = ? WHERE pk = ?"));
        query.addBindValue(JsonCoding::uuidText(folder->m_data.id));
        query.addBindValue(text(folder->m_data.name));
        query.addBindValue(dateValue(folder->m_data.dateCreated));
        query.addBindValue(folder->m_data.sortOrder);
        if (!isNew)
            query.addBindValue(m_rowIds.value(folder));
        if (!exec(query, &error))
            return fail(error);
        if (isNew)
            newFolderRows.insert(folder, query.lastInsertId().toLongLong());
    }

    QStringList filesToRemoveAfterCommit;
    for (Lecture* lecture : std::as_const(m_removedLectures)) {
        QSqlQuery query(database);
        query.prepare(QStringLiteral("DELETE FROM \"Lecture\" WHERE pk = ?"));
        query.addBindValue(m_rowIds.value(lecture));
        if (!exec(query, &error))
            return fail(error);
        for (const auto& reference : lecture->m_external) {
            if (reference.fileName)
                filesToRemoveAfterCommit.append(*reference.fileName);
        }
    }
    for (LectureFolder* folder : std::as_const(m_removedFolders)) {
        QSqlQuery query(database);
        query.prepare(QStringLiteral("DELETE FROM \"LectureFolder\" WHERE pk = ?"));
        query.addBindValue(m_rowIds.value(folder));
        if (!exec(query, &error))
            return fail(error);
    }

    if (!database.commit())
        return fail(database.lastError().text());

    // Committed: the records now name their new files and the old ones go.
    for (const PendingExternal& pending : std::as_const(pendingExternal)) {
        auto& reference = pending.lecture->m_external[std::size_t(pending.index)];
        if (reference.fileName)
            filesToRemoveAfterCommit.append(*reference.fileName);
        reference.fileName = pending.newFileName;
    }
    for (const QString& file : std::as_const(filesToRemoveAfterCommit))
        QFile::remove(QDir(m_externalFolder).filePath(file));
    for (auto iterator = newLectureRows.cbegin(); iterator != newLectureRows.cend(); ++iterator)
        m_rowIds.insert(iterator.key(), iterator.value());
    for (auto iterator = newFolderRows.cbegin(); iterator != newFolderRows.cend(); ++iterator)
        m_rowIds.insert(iterator.key(), iterator.value());
    for (Lecture* lecture : std::as_const(m_removedLectures))
        m_rowIds.remove(lecture);
    for (LectureFolder* folder : std::as_const(m_removedFolders))
        m_rowIds.remove(folder);
    m_dirtyLectures.clear();
    m_dirtyFolders.clear();
    m_removedLectures.clear();
    m_removedFolders.clear();
    Q_EMIT saved();
    return true;
}

QList<Lecture*> LibraryStore::lectures() const
{
    QList<Lecture*> result = m_lectures;
    std::stable_sort(result.begin(), result.end(),
                     [](const Lecture* left, const Lecture* right) { return left->dateAdded() > right->dateAdded(); });
    return result;
}

QList<Lecture*> LibraryStore::lectures(const QUuid& id) const
{
    QList<Lecture*> result;
    for (Lecture* lecture : m_lectures) {
        if (lecture->id() == id)
            result.append(lecture);
    }
    return result;
}

Lecture* LibraryStore::lecture(const QUuid& id) const
{
    const QList<Lecture*> matches = lectures(id);
    return matches.isEmpty() ? nullptr : matches.first();
}

QList<LectureFolder*> LibraryStore::folders() const
{
    QList<LectureFolder*> result = m_folders;
    sortFolders(result);
    return result;
}

LectureFolder* LibraryStore::folder(const QUuid& id) const
{
    for (LectureFolder* folder : m_folders) {
        if (folder->id() == id)
            return folder;
    }
    return nullptr;
}

void LibraryStore::sortFolders(QList<LectureFolder*>& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const LectureFolder* left, const LectureFolder* right) {
        if (left->sortOrder() != right->sortOrder())
            return left->sortOrder() < right->sortOrder();
        return LocalizedStandardOrder::lessThan(left->name(), right->name());
    });
}

} // namespace vellumark
