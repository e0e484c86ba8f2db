/*
 * Keeps Lecture and LectureFolder records in an SQLite database, with three lecture fields stored
 * as files in a hidden folder beside it. open() takes an exclusive lock file, opens the
 * connection, creates or checks the schema, loads every row into records the store owns, and
 * deletes data files that no row names. A record's changed signal marks it dirty, and remove()
 * queues saved rows for deletion. save() first writes new data files, then writes all dirty rows
 * and deletions in one transaction; only after the commit does it point records at their new files
 * and remove the old ones.
 */
#include "library/LibraryStore.h"

#include "library/AtomicFileWriter.h"
#include "library/JsonCoding.h"
#include "library/LocalizedStandardOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Written into schema_metadata when the library is created and compared as exact text by
// createSchema(), so a library stored under any other text is refused.
const QString schemaVersionText = QStringLiteral("1.0.0");

// Dates are REAL because dateValue() stores them as seconds from JsonCoding's reference date.
// Booleans are INTEGER 0 or 1. Any kind not listed falls to TEXT.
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

// For example, a required text field named title gives "title" TEXT NOT NULL, and an optional date
// named dateAdded gives "dateAdded" REAL.
QString columnDefinition(const SchemaProperty& property)
{
    // An external field holds the name of the file with its bytes.
    const QString type = property.storage == SchemaProperty::Storage::external ? QStringLiteral("TEXT")
                                                                                : sqlType(property.kind);
    return QStringLiteral("\"%1\" %2%3").arg(property.name, type, property.optional ? QString() : QStringLiteral(" NOT NULL"));
}

// Every table gets an integer pk ahead of its fields; that rowid is what m_rowIds remembers and
// what UPDATE and DELETE address. IF NOT EXISTS leaves an existing table untouched, so new columns
// come only from addMissingColumns().
QString createTableStatement(const QString& table, const QList<SchemaProperty>& properties)
{
    QStringList columns{QStringLiteral("pk INTEGER PRIMARY KEY")};
    for (const SchemaProperty& property : properties)
        columns.append(columnDefinition(property));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2)").arg(table, columns.join(QStringLiteral(", ")));
}

// The names are quoted and kept in schema order; loadAll() and save() rely on that order matching
// the positions they read and bind.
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

// An absent value binds as a typed null, which is stored as SQL NULL, while present empty text is
// stored as text.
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

// The inverse of optionalText(): SQL NULL reads as absent, and any other value reads as its text,
// empty included.
std::optional<QString> readText(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// Mirrors optionalData(): a non-NULL value whose bytes convert to a null QByteArray reads as
// present and empty, so it stays distinct from NULL.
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
    // For example, "0A1B2C3D-0000-4000-8000-00000000ABCD" matches, and so does the same name
    // followed by ".x7Qk2p". Lower-case hex, other group lengths and any other suffix do not
    // match. Being static, the pattern is compiled once.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(\\.[A-Za-z0-9]{6})?$"));
    return pattern.match(name).hasMatch();
}

// The name a row may give a data file: the store's form without the
// temporary's suffix.
bool isDataFileName(const QString& name)
{
    // Only a finished file, never a temporary left by an interrupted write, can be reached through
    // a row.
    return isStoreMadeName(name) && !name.contains(QLatin1Char('.'));
}

// Each complaint about a data file goes to the log once per process.
void warnOnce(const QString& subject, const QString& message)
{
    // The set is process-wide and guarded by the mutex. The warning is logged after the lock is
    // released, so a second caller with the same subject returns silently even while the first is
    // still logging.
    static QMutex mutex;
    static QSet<QString> warned;
    {
        QMutexLocker lock(&mutex);
        if (warned.contains(subject))
            return;
        warned.insert(subject);
    }
    qWarning("[Vellumark] %s", qPrintable(message));
}

QString systemReason(int error)
{
    // Turns an errno value into the system's text for it; every message about a failed file
    // operation uses this.
    return qt_error_string(error);
}

// Opens a data file to read it: never through a link, and a pipe or a device
// neither waits nor is read. The descriptor of a regular file of at most
// the store's limit, else the reason.
std::variant<int, QString> openDataFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NOFOLLOW makes a link at the path fail with ELOOP. O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling one, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int descriptor = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return QStringLiteral("is missing");
        if (errno == ELOOP)
            return QStringLiteral("is a link");
        return QStringLiteral("cannot be opened (%1)").arg(systemReason(errno));
    }
    // The checks run on the open descriptor rather than the path, so they describe the very file
    // that will be read even if the path is replaced meanwhile.
    struct stat info {};
    QString reason;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        reason = QStringLiteral("is not a regular file");
    else if (info.st_size > LibraryStore::maximumDataFileBytes)
        reason = QStringLiteral("is larger than %1 bytes").arg(LibraryStore::maximumDataFileBytes);
    // On success the caller owns the descriptor and must close it; on failure it has already been
    // closed here.
    if (reason.isEmpty())
        return descriptor;
    ::close(descriptor);
    return reason;
}

// Writes the bytes to a new file of the folder under the name, through a
// temporary of the store's own form in the same folder; the system's reason
// when it fails, and nothing of it left behind.
std::optional<QString> writeDataFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // Oversized bytes are refused with the system's text for EFBIG before any file is made, so no
    // temporary is left behind.
    if (bytes.size() > LibraryStore::maximumDataFileBytes)
        return systemReason(EFBIG);
    // sizeof letters counts the trailing NUL, so bounded(sizeof letters - 1) picks only from the
    // 62 letters and digits. Six of them form the suffix that isStoreMadeName() accepts as a
    // temporary's.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int index = 0; index < 6; ++index)
        suffix.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]));
    const QByteArray temporary = QFile::encodeName(QDir(folder).filePath(name + QLatin1Char('.') + suffix));
    const QByteArray target = QFile::encodeName(QDir(folder).filePath(name));
    // O_EXCL makes the open fail rather than reuse an existing file with the same temporary name,
    // and O_NOFOLLOW refuses a link there.
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0)
        return systemReason(errno);
    // A nonzero result from finishWrite is an errno value, which is turned into the returned
    // reason.
    if (const int failure = AtomicFileWriter::finishWrite(descriptor, temporary, target, bytes); failure != 0)
        return systemReason(failure);
    return std::nullopt;
}

// The database's own reason ("database or disk is full"), else the driver's
// ("Unable to commit transaction"); Qt's text() joins the two without a mark.
QString reasonOf(const QSqlError& error)
{
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.driverText().trimmed() : database;
}

// Runs a prepared query. On failure it stores the database's reason, if a message pointer was
// given, and returns false, so callers can chain steps with ||.
bool exec(QSqlQuery& query, QString* errorMessage)
{
    if (query.exec())
        return true;
    if (errorMessage)
        *errorMessage = reasonOf(query.lastError());
    return false;
}

// The same for an unprepared statement, run on a fresh query bound to the connection.
bool exec(QSqlDatabase& database, const QString& statement, QString* errorMessage)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    if (errorMessage)
        *errorMessage = reasonOf(query.lastError());
    return false;
}

// A table written before an optional field was added to the schema gains
// that field's column, empty in every row; the rows stay as they were.
bool addMissingColumns(QSqlDatabase& database, const QString& table, const QList<SchemaProperty>& properties,
                       QString* errorMessage)
{
    QSqlQuery columns(database);
    // table_info returns one row per existing column, with the column's name in result column 1.
    if (!columns.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        if (errorMessage)
            *errorMessage = reasonOf(columns.lastError());
        return false;
    }
    QSet<QString> present;
    while (columns.next())
        present.insert(columns.value(1).toString());
    columns.finish();
    for (const SchemaProperty& property : properties) {
        if (present.contains(property.name))
            continue;
        // SQLite will not add a NOT NULL column without a default, so a missing required field is
        // reported instead of added.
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

// The constructor only sets up paths and the retry timer; open() takes the lock and the
// connection.
LibraryStore::LibraryStore(const QString& databasePath, const QString& connectionName, Autosave autosave)
    : m_databasePath(databasePath)
    , m_connectionName(connectionName)
    , m_autosave(autosave)
{
    const QFileInfo info(databasePath);
    // For example, a database at /data/Library.sqlite keeps its data files in
    // /data/.Library_SUPPORT/_EXTERNAL_DATA; completeBaseName drops only the last suffix.
    m_externalFolder = info.absolutePath() + QStringLiteral("/.") + info.completeBaseName()
                       + QStringLiteral("_SUPPORT/_EXTERNAL_DATA");
    m_saveRetry.setInterval(defaultSaveRetryInterval);
    // The timer repeats until recordSaveOutcome() stops it after a successful save. Only that
    // method starts it, and only for an autosaving store.
    connect(&m_saveRetry, &QTimer::timeout, this, [this] { save(); });
}

LibraryStore::~LibraryStore()
{
    // Pending changes are saved one last time, whatever the autosave setting. A failure can only
    // be logged here, since no caller is left to report it to.
    if (hasChanges()) {
        QString error;
        if (!save(&error))
            qWarning("[Vellumark] Library changes could not be saved: %s", qPrintable(error));
    }
    // The records are children of the store and go with it.
    {
        // The handle lives in its own scope so that it is destroyed before removeDatabase(), which
        // Qt expects once no handle to the connection remains.
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    // Closing the descriptor releases the lock; the file stays for the next store.
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

// The lock file sits beside the database, for example /data/Library.sqlite.lock, so every store
// opened on the same path contends for it.
QString LibraryStore::lockFilePath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".lock");
}

LibraryStore::OpenFailure LibraryStore::takeLock(QString* errorMessage)
{
    // An advisory lock of the open file: the system releases it when the
    // process ends, however it ends, and a second store (in this process or
    // another) cannot take it while this one lives.
    const QString lockPath = lockFilePath(m_databasePath);
    const QByteArray path = QFile::encodeName(lockPath);
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        if (errorMessage)
            *errorMessage = QStringLiteral("The library's lock file %1 cannot be opened: %2")
                                .arg(lockPath, systemReason(errno));
        return OpenFailure::error;
    }
    int result = 0;
    // flock can be interrupted by a signal before it answers. EINTR is retried; any other failure
    // ends the loop.
    do
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is saved before close() can overwrite it.
        const int failure = errno;
        ::close(descriptor);
        // With LOCK_NB, a lock already held fails at once with EWOULDBLOCK instead of waiting. It
        // is reported apart from other failures, so callers can say the library is in use.
        if (failure == EWOULDBLOCK) {
            if (errorMessage)
                *errorMessage = QStringLiteral("The library is open in another session.");
            return OpenFailure::lockedByAnotherStore;
        }
        if (errorMessage)
            *errorMessage = QStringLiteral("The library's lock file %1 cannot be locked: %2")
                                .arg(lockPath, systemReason(failure));
        return OpenFailure::error;
    }
    // The descriptor stays open for the store's lifetime, and the destructor's close() is what
    // releases the lock.
    m_lockDescriptor = descriptor;
    return OpenFailure::none;
}

// First collects every value of the Lecture table's external columns. Then it deletes each file in
// the data folder that has the store's name form but is named by no row, which includes
// temporaries left by an interrupted writeDataFile().
void LibraryStore::removeUnnamedExternalFiles()
{
    QStringList columns;
    for (const SchemaProperty& property : Lecture::schemaMetadata()) {
        if (property.storage == SchemaProperty::Storage::external)
            columns.append(QLatin1Char('"') + property.name + QLatin1Char('"'));
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName));
    query.setForwardOnly(true);
    // A failed read returns before the folder is touched, so no file is deleted on incomplete
    // knowledge.
    if (columns.isEmpty()
        || !query.exec(QStringLiteral("SELECT %1 FROM \"Lecture\"").arg(columns.join(QStringLiteral(", "))))) {
        qWarning("[Vellumark] The names of the library's data files cannot be read: %s",
                 qPrintable(reasonOf(query.lastError())));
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
    // An error during iteration also leaves every file alone, because the set of named files may
    // be incomplete.
    if (query.lastError().isValid()) {
        qWarning("[Vellumark] The names of the library's data files cannot be read: %s",
                 qPrintable(reasonOf(query.lastError())));
        return;
    }
    query.finish();
    const QDir folder(m_externalFolder);
    // Hidden and System entries are listed too, so no file the store could have made is skipped.
    // Names outside the store's form are always left alone.
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (!isStoreMadeName(name) || named.contains(name))
            continue;
        // Plain files only: never a link, nor what it points to.
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        // lstat looks at the entry itself, so a link named like a data file is neither removed nor
        // followed.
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

// Each call gets a new connection name, vellumark-library-1, then -2 and so on, so several stores
// can exist in one process.
std::unique_ptr<LibraryStore> LibraryStore::open(const QString& databasePath, QString* errorMessage, Autosave autosave,
                                                 OpenFailure* failure)
{
    static int connectionNumber = 0;
    const QString connectionName = QStringLiteral("vellumark-library-%1").arg(++connectionNumber);
    std::unique_ptr<LibraryStore> store(new LibraryStore(databasePath, connectionName, autosave));
    // Both folders are made before the lock file is opened in the database's folder. mkpath's
    // result is not checked; a folder that is still missing shows up later as a lock or open
    // failure.
    QDir().mkpath(QFileInfo(databasePath).absolutePath());
    QDir().mkpath(store->m_externalFolder);
    const OpenFailure locked = store->takeLock(errorMessage);
    // The caller first gets the lock's outcome. From then on the outcome is error until every
    // later step succeeds, when it becomes none.
    if (failure)
        *failure = locked;
    // Returning nullptr destroys the store, and its destructor removes the connection name and
    // closes any lock descriptor it took.
    if (locked != OpenFailure::none)
        return nullptr;
    if (failure)
        *failure = OpenFailure::error;

    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    database.setDatabaseName(databasePath);
    if (!database.open()) {
        if (errorMessage)
            *errorMessage = reasonOf(database.lastError());
        return nullptr;
    }
    // The schema comes before the load because loadAll() selects every schema column, and
    // addMissingColumns() has just made sure each one exists.
    if (!store->createSchema(errorMessage) || !store->loadAll(errorMessage))
        return nullptr;
    // Before the first save: no other store writes this library meanwhile.
    store->removeUnnamedExternalFiles();
    if (failure)
        *failure = OpenFailure::none;
    return store;
}

// Prepares the connection in order: write-ahead logging, the busy timeout, and the metadata table
// with its version check. Then, in one transaction, it creates both record tables, adds missing
// columns and writes the metadata rows. Finally it reads whether export names are stored.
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
    // With busy_timeout=5000, a statement waits up to five seconds for another connection's lock
    // before failing as busy.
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
    // A missing version row means a new or unversioned database. It is accepted, and the row is
    // written below.
    if (stored) {
        if (*stored != schemaVersionText) {
            if (errorMessage)
                *errorMessage = QStringLiteral("The library database has schema version %1; this version of "
                                               "Vellumark reads %2.")
                                    .arg(*stored, schemaVersionText);
            return false;
        }
    }
    // Table creation, column additions and the metadata rows either all take effect or none do.
    if (!database.transaction()) {
        if (errorMessage)
            *errorMessage = reasonOf(database.lastError());
        return false;
    }
    // A library made now has no lecture that exported without storing its
    // folder's name.
    QSqlQuery existing(database);
    // This runs before the CREATE TABLE below and inside the same transaction, so it tells whether
    // this call is about to create the Lecture table.
    existing.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'Lecture'"));
    if (!exec(existing, errorMessage)) {
        database.rollback();
        return false;
    }
    const bool isNew = existing.next() && existing.value(0).toInt() == 0;
    existing.finish();
    QSqlQuery store(database);
    // Both inserts are OR IGNORE against the key's primary key, so running createSchema on an
    // existing library changes no stored value.
    store.prepare(QStringLiteral("INSERT OR IGNORE INTO schema_metadata (key, value) VALUES ('version', ?)"));
    store.addBindValue(schemaVersionText);
    QSqlQuery namesStored(database);
    // Here exportNamesStored is written only for a library whose Lecture table did not exist yet;
    // an older library gets it from markExportNamesStored().
    namesStored.prepare(QStringLiteral("INSERT OR IGNORE INTO schema_metadata (key, value) VALUES ('exportNamesStored', '1')"));
    if (!exec(database, createTableStatement(QStringLiteral("Lecture"), Lecture::schemaMetadata()), errorMessage)
        || !exec(database, createTableStatement(QStringLiteral("LectureFolder"), LectureFolder::schemaMetadata()),
                 errorMessage)
        || !addMissingColumns(database, QStringLiteral("Lecture"), Lecture::schemaMetadata(), errorMessage)
        || !exec(store, errorMessage) || (isNew && !exec(namesStored, errorMessage))) {
        // Rolling back also undoes the tables and columns, because SQLite's schema changes are
        // part of the transaction.
        database.rollback();
        return false;
    }
    if (!database.commit()) {
        if (errorMessage)
            *errorMessage = reasonOf(database.lastError());
        return false;
    }
    QSqlQuery marked(database);
    marked.prepare(QStringLiteral("SELECT value FROM schema_metadata WHERE key = 'exportNamesStored'"));
    if (!exec(marked, errorMessage))
        return false;
    // The flag is true exactly when the row exists; its value is never read.
    m_exportNamesStored = marked.next();
    return true;
}

// Calling this again is harmless, since an existing row is kept. The in-memory flag is set only
// after the insert has run without error.
bool LibraryStore::markExportNamesStored(QString* errorMessage)
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);
    QSqlQuery mark(database);
    mark.prepare(QStringLiteral("INSERT OR IGNORE INTO schema_metadata (key, value) VALUES ('exportNamesStored', '1')"));
    if (!exec(mark, errorMessage))
        return false;
    m_exportNamesStored = true;
    return true;
}

// Builds one record per row, parented to the store, and remembers its pk in m_rowIds so that a
// later save updates that row instead of inserting a new one.
bool LibraryStore::loadAll(QString* errorMessage)
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);
    QSqlQuery lectures(database);
    lectures.setForwardOnly(true);
    lectures.prepare(QStringLiteral("SELECT pk, %1 FROM \"Lecture\"")
                         .arg(columnNames(Lecture::schemaMetadata()).join(QStringLiteral(", "))));
    if (!exec(lectures, errorMessage))
        return false;
    // Records are given this loader for their external fields. It goes through dataFilePath(), so
    // a row can only name a file in the data folder.
    const auto loader = [this](const QString& fileName) { return readExternal(fileName); };
    while (lectures.next()) {
        // Column 0 is pk, so a field's value is at int(field) + 1. This requires LectureField to
        // follow the order of Lecture::schemaMetadata() that the SELECT uses.
        auto value = [&](LectureField field) { return lectures.value(int(field) + 1); };
        LectureData data;
        // A NULL id becomes a null QUuid, and the row is still loaded.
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
        // consolidationOverride has three states: NULL is absent, 0 is false and any other integer
        // is true.
        data.consolidationOverride = override.isNull() ? std::nullopt : std::optional<bool>(override.toInt() != 0);
        data.exportDirectoryName = readText(value(LectureField::exportDirectoryName));
        data.statusBeforeRun = readText(value(LectureField::statusBeforeRun));
        data.deletionInProgress = readText(value(LectureField::deletionInProgress));
        data.notesChangedSinceExport = value(LectureField::notesChangedSinceExport).toInt() != 0;
        // The external columns hold file names, not bytes. Their order here (transcript, keyframe,
        // consolidated) is the index order that save() uses.
        const std::array<std::optional<QString>, 3> externalNames{
            readText(value(LectureField::transcriptData)),
            readText(value(LectureField::keyframeData)),
            readText(value(LectureField::consolidatedData)),
        };
        auto* lecture = new Lecture(data, externalNames, loader, this);
        m_rowIds.insert(lecture, lectures.value(0).toLongLong());
        // Loaded records start clean; track() marks them dirty only when they later change.
        track(lecture);
        m_lectures.append(lecture);
    }

    QSqlQuery folders(database);
    folders.setForwardOnly(true);
    // The folder columns are named explicitly, so their positions 1 to 4 do not depend on schema
    // order.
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

// Only a name in the store's own finished form is joined to the data folder. Anything else, such
// as a name with a slash or a temporary's name, reads as absent, with one warning per name.
std::optional<QString> LibraryStore::dataFilePath(const QString& fileName) const
{
    if (!isDataFileName(fileName)) {
        warnOnce(QDir(m_externalFolder).filePath(fileName),
                 QStringLiteral("A lecture names \"%1\" as its data, which is not a file of the library's data "
                                "folder; it is read as absent and left alone.")
                     .arg(fileName));
        return std::nullopt;
    }
    return QDir(m_externalFolder).filePath(fileName);
}

std::optional<QByteArray> LibraryStore::readExternal(const QString& fileName) const
{
    const std::optional<QString> path = dataFilePath(fileName);
    return path ? readExternalFile(*path) : std::nullopt;
}

// Reads a whole data file through openDataFile(). Every failure reads as absent and is logged once
// per path, except that with MissingFile::expected, a path that neither exists nor is a link is
// absent silently.
std::optional<QByteArray> LibraryStore::readExternalFile(const QString& path, MissingFile missing)
{
    auto absent = [&](const QString& reason) {
        warnOnce(path, QStringLiteral("The stored file %1 %2; it is read as absent.").arg(QDir::toNativeSeparators(path), reason));
        return std::nullopt;
    };
    const std::variant<int, QString> opened = openDataFile(path);
    if (const QString* reason = std::get_if<QString>(&opened)) {
        // A dangling link fails exists() but is a symlink, so it is still reported.
        if (missing == MissingFile::expected && !QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            return std::nullopt;
        return absent(*reason);
    }
    const int descriptor = std::get<int>(opened);
    struct stat info {};
    ::fstat(descriptor, &info);
    // One byte more than the file holds, so that its end is seen without
    // growing the buffer. The file may grow while it is read: never past the
    // limit.
    QByteArray bytes(qMin(qsizetype(info.st_size), maximumDataFileBytes) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    int failure = 0;
    // For example, a 10-byte file gets an 11-byte buffer: the first read fills 10, the next
    // returns 0 and the loop ends. If the file has grown to 11 bytes, the full buffer grows by
    // max(half, 4096) to 4107, capped at the limit plus one. A buffer of limit plus one that fills
    // ends the loop.
    while (failure == 0) {
        if (filled == bytes.size()) {
            if (bytes.size() > maximumDataFileBytes)
                break;
            bytes.resize(qMin(bytes.size() + qMax<qsizetype>(bytes.size() / 2, 4096), maximumDataFileBytes + 1));
        }
        // A short read is not the end: only a return of 0 ends the loop, and an interrupted read
        // is repeated.
        const ssize_t count = ::read(descriptor, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (count > 0)
            filled += count;
        else if (count == 0)
            break;
        else if (errno != EINTR)
            failure = errno;
    }
    ::close(descriptor);
    if (failure != 0)
        return absent(QStringLiteral("cannot be read (%1)").arg(systemReason(failure)));
    if (filled > maximumDataFileBytes)
        return absent(QStringLiteral("is larger than %1 bytes").arg(maximumDataFileBytes));
    // truncate keeps the capacity; squeeze frees it only when the buffer grew well past the data.
    bytes.truncate(filled);
    if (bytes.capacity() > filled + 4096)
        bytes.squeeze(); // it grew while it was read
    // A zero-length file still reads as present and empty, never as a null QByteArray.
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

// True when the path opens as a regular file within the size limit, which are the same checks a
// read makes; the descriptor is closed at once.
bool LibraryStore::canReadExternalFile(const QString& path)
{
    const std::variant<int, QString> opened = openDataFile(path);
    if (const int* descriptor = std::get_if<int>(&opened)) {
        ::close(*descriptor);
        return true;
    }
    return false;
}

// Only a path that is itself a link counts; a missing path or a real folder returns false without
// a warning.
bool LibraryStore::isLinkReadAsAbsent(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return false;
    warnOnce(path, QStringLiteral("The stored folder %1 is a link; it is read as absent.").arg(QDir::toNativeSeparators(path)));
    return true;
}

// Deletes a file no record names any more. It is kept if the name is not in the store's finished
// form, if a live lecture still names it, or if it is not a plain file.
void LibraryStore::removeReplacedDataFile(const QString& fileName) const
{
    if (!isDataFileName(fileName))
        return;
    // Another record may name the same file (a copied row).
    for (const Lecture* lecture : m_lectures) {
        for (const auto& reference : lecture->m_external) {
            if (reference.fileName == fileName)
                return;
        }
    }
    const QByteArray path = QFile::encodeName(QDir(m_externalFolder).filePath(fileName));
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(path.constData());
}

void LibraryStore::setSaveRetryInterval(std::chrono::milliseconds interval)
{
    m_saveRetry.setInterval(interval);
}

// Only the first failure is stored and signalled; later failures do not replace its message until
// a success clears it and signals again.
void LibraryStore::recordSaveOutcome(const std::optional<QString>& failure)
{
    if (!failure) {
        m_saveRetry.stop();
        if (m_saveFailure) {
            m_saveFailure.reset();
            Q_EMIT saveFailureChanged();
        }
        return;
    }
    // The changes stay pending: an autosaving store tries again until a
    // save succeeds, not only at the next change.
    if (m_autosave == Autosave::enabled && !m_saveRetry.isActive())
        m_saveRetry.start();
    if (!m_saveFailure) {
        m_saveFailure = failure;
        Q_EMIT saveFailureChanged();
    }
}

// A lecture's changes are tracked per field, in a bitset indexed by LectureField; save() uses
// those bits only to decide which external files to rewrite.
void LibraryStore::track(Lecture* lecture)
{
    lecture->m_store = this;
    connect(lecture, &Lecture::changed, this, [this, lecture](LectureField field) {
        // A removed record may still emit changed; putting it back among the dirty records would
        // save a deleted row again.
        if (lecture->m_deleted)
            return;
        m_dirtyLectures[lecture].set(std::size_t(field));
        scheduleAutosave();
    });
}

// Folders have no per-field bits: any change rewrites the whole row.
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

// A record already in this store is ignored, so inserting it twice cannot append it twice.
// Otherwise the store becomes its parent and owner.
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

// The record is marked deleted and dropped from the lists, but it stays a child of the store. Only
// a record with a row id, meaning one already saved, needs a DELETE; an unsaved one is simply
// forgotten along with its pending changes.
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

// Any dirty or removed record counts; the destructor and autosave both use this to skip an empty
// save.
bool LibraryStore::hasChanges() const
{
    return !m_dirtyLectures.isEmpty() || !m_dirtyFolders.isEmpty() || !m_removedLectures.isEmpty()
           || !m_removedFolders.isEmpty();
}

// Many changes in one event loop turn are merged into one save: the flag stops a second zero-delay
// call from being queued until the first has run.
void LibraryStore::scheduleAutosave()
{
    if (m_autosave == Autosave::disabled || m_autosaveScheduled)
        return;
    m_autosaveScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_autosaveScheduled = false;
        // The check is repeated because a manual save may already have written everything before
        // the queued call runs.
        if (hasChanges())
            save();
    });
}

bool LibraryStore::save(QString* errorMessage)
{
    // With nothing to save, it returns true at once, which also clears an earlier failure and
    // stops the retry timer.
    if (!hasChanges()) {
        recordSaveOutcome(std::nullopt);
        return true;
    }
    QString error;
    QSqlDatabase database = QSqlDatabase::database(m_connectionName);

    // External bytes go to new files first; the rows name them only once the
    // transaction commits, so a failed save leaves the old files in place.
    struct PendingExternal
    {
        Lecture* lecture;
        // The index into the three external fields, 0 to 2, in externalFields order.
        int index;
        // Absent when the field's new value is absent, so the row gets NULL.
        std::optional<QString> newFileName;
    };
    QList<PendingExternal> pendingExternal;
    QStringList createdFiles;
    // Removes only the files this call created, so a failure leaves the data folder as it was
    // before the call.
    auto discardCreated = [&] {
        for (const QString& file : std::as_const(createdFiles))
            QFile::remove(QDir(m_externalFolder).filePath(file));
    };
    // Every failure path rolls back, reports the message and keeps the dirty sets, so the next
    // save writes everything again, including new files.
    auto fail = [&](const QString& message) {
        discardCreated();
        database.rollback();
        if (errorMessage)
            *errorMessage = message;
        qWarning("[Vellumark] Saving the library failed: %s", qPrintable(message));
        Q_EMIT saveFailed(message);
        recordSaveOutcome(message);
        return false;
    };

    constexpr LectureField externalFields[] = {LectureField::transcriptData, LectureField::keyframeData,
                                               LectureField::consolidatedData};
    // The data folder is made again in case it was removed since open(); if it is still missing,
    // the write below reports the failure.
    QDir().mkpath(m_externalFolder);
    for (auto iterator = m_dirtyLectures.cbegin(); iterator != m_dirtyLectures.cend(); ++iterator) {
        Lecture* lecture = iterator.key();
        // Only external fields whose change bit is set get a new file; unchanged ones keep the
        // name the record already holds.
        for (int index = 0; index < 3; ++index) {
            if (!iterator.value().test(std::size_t(externalFields[index])))
                continue;
            const std::optional<QByteArray> bytes = lecture->dataField(externalFields[index]);
            PendingExternal pending{lecture, index, std::nullopt};
            if (bytes) {
                // Each write uses a fresh UUID name, never the old one, so the previous file stays
                // intact until the commit succeeds.
                const QString fileName = JsonCoding::uuidText(QUuid::createUuid());
                if (const std::optional<QString> failure = writeDataFile(m_externalFolder, fileName, *bytes))
                    return fail(*failure);
                createdFiles.append(fileName);
                pending.newFileName = fileName;
            }
            pendingExternal.append(pending);
        }
    }

    // The transaction starts only after all files are written, which keeps the file writes outside
    // it.
    if (!database.transaction())
        return fail(reasonOf(database.lastError()));

    // Insert and update both bind every schema column, whatever bits are set, so the values list
    // below must follow schemaMetadata() order, with the external names at their schema positions.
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
        // Starts from the names the record holds, then overlays the new names written above for
        // this lecture.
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
            optionalText(data.statusBeforeRun),
            optionalText(data.deletionInProgress),
            int(data.notesChangedSinceExport),
        };
        // A record without a row id has never been saved and is inserted. Its new pk is held aside
        // and entered in m_rowIds only after the commit, so an insert that was rolled back is
        // retried as an insert.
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
    // Folder rows follow the same insert-or-update rule as lectures, with the pk bound last for an
    // update.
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

    // Files of deleted lectures and of replaced fields are removed only after the commit, so a
    // failed save never loses bytes that a row still names.
    QStringList filesToRemoveAfterCommit;
    for (Lecture* lecture : std::as_const(m_removedLectures)) {
        QSqlQuery query(database);
        query.prepare(QStringLiteral("DELETE FROM \"Lecture\" WHERE pk = ?"));
        query.addBindValue(m_rowIds.value(lecture));
        if (!exec(query, &error))
            return fail(error);
        // A removed lecture's files are queued whatever their names; removeReplacedDataFile()
        // later skips any that are not in the store's form or are still named by a live lecture.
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
        return fail(reasonOf(database.lastError()));

    // Committed: the records now name their new files and the old ones go.
    for (const PendingExternal& pending : std::as_const(pendingExternal)) {
        // References are updated before any removal, so removeReplacedDataFile() no longer sees
        // this lecture naming the old file. For example, replacing transcript file A with B queues
        // A and leaves the record naming B.
        auto& reference = pending.lecture->m_external[std::size_t(pending.index)];
        if (reference.fileName)
            filesToRemoveAfterCommit.append(*reference.fileName);
        reference.fileName = pending.newFileName;
    }
    // A queued file that another lecture still names is kept.
    for (const QString& file : std::as_const(filesToRemoveAfterCommit))
        removeReplacedDataFile(file);
    for (auto iterator = newLectureRows.cbegin(); iterator != newLectureRows.cend(); ++iterator)
        m_rowIds.insert(iterator.key(), iterator.value());
    for (auto iterator = newFolderRows.cbegin(); iterator != newFolderRows.cend(); ++iterator)
        m_rowIds.insert(iterator.key(), iterator.value());
    for (Lecture* lecture : std::as_const(m_removedLectures))
        m_rowIds.remove(lecture);
    for (LectureFolder* folder : std::as_const(m_removedFolders))
        m_rowIds.remove(folder);
    // The sets are cleared only after the commit, so if the commit fails, the next save retries
    // everything above.
    m_dirtyLectures.clear();
    m_dirtyFolders.clear();
    m_removedLectures.clear();
    m_removedFolders.clear();
    Q_EMIT saved();
    recordSaveOutcome(std::nullopt);
    return true;
}

// Newest first by dateAdded; stable_sort keeps lectures with equal dates in the order they were
// loaded or inserted.
QList<Lecture*> LibraryStore::lectures() const
{
    QList<Lecture*> result = m_lectures;
    std::stable_sort(result.begin(), result.end(),
                     [](const Lecture* left, const Lecture* right) { return left->dateAdded() > right->dateAdded(); });
    return result;
}

// Several records may share an id, for example copied rows, so all of them are returned in list
// order.
QList<Lecture*> LibraryStore::lectures(const QUuid& id) const
{
    QList<Lecture*> result;
    for (Lecture* lecture : m_lectures) {
        if (lecture->id() == id)
            result.append(lecture);
    }
    return result;
}

// Returns the first match in list order, or nullptr; this is not necessarily the newest.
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

// Returns the first folder with the id in load or insert order, or nullptr.
LectureFolder* LibraryStore::folder(const QUuid& id) const
{
    for (LectureFolder* folder : m_folders) {
        if (folder->id() == id)
            return folder;
    }
    return nullptr;
}

// Sorts by ascending sortOrder; equal orders fall back to the localized name comparison, and
// stable_sort keeps otherwise equal folders in their given order.
void LibraryStore::sortFolders(QList<LectureFolder*>& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const LectureFolder* left, const LectureFolder* right) {
        if (left->sortOrder() != right->sortOrder())
            return left->sortOrder() < right->sortOrder();
        return LocalizedStandardOrder::lessThan(left->name(), right->name());
    });
}

} // namespace vellumark
