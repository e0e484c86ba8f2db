/*
 * Exercises LibraryStore against real SQLite files in temporary folders. It covers full field
 * round trips, lecture data held as separate files in the store's external data folder, the sweep
 * of unnamed data files on open, a single-writer lock across processes, refusal of data names that
 * are not the store's own files, save failure reporting and retry on a full disk, folder ordering
 * and schema version handling. Several tests rerun this same test binary as a child process,
 * chosen by an environment variable and a gtest filter, so another process can read, hold or save
 * the library. Helpers open raw QSqlDatabase connections under their own names to read or alter
 * columns directly, and they drop each connection once its handle has left scope.
 */
#include "library/LibraryStore.h"
#include "library/LocalizedStandardOrder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "FullDisk.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vellumark;

namespace {

// Autosave is off by default so each test decides when a save runs. A failed open becomes a
// nonfatal gtest failure that carries the store's error text, and the null pointer is still
// returned to the caller.
std::unique_ptr<LibraryStore> openStore(const QString& path, LibraryStore::Autosave autosave = LibraryStore::Autosave::disabled)
{
    QString error;
    auto store = LibraryStore::open(path, &error, autosave);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

// Fills every field of a lecture with a value that differs from its default.
Lecture* fullLecture(const QUuid& folderID)
{
    auto* lecture = new Lecture("Fourier series", QStringLiteral("/media/fourier.mp4"), QStringLiteral("https://example.org/v"));
    lecture->setChannelName(QString()); // present but empty
    // Milliseconds are set so that the ISODateWithMs text in describe shows any loss of sub-second
    // precision after reopening.
    lecture->setDateAdded(QDateTime(QDate(2024, 3, 1), QTime(8, 30, 15, 250), Qt::UTC));
    lecture->setDuration(3600.25);
    lecture->setStatusRaw("complete");
    lecture->setTranscriptData(QByteArray("[{\"transcript\":1}]"));
    lecture->setScreenshotTimestamps(QByteArray("[1.5,20]"));
    lecture->setFolderID(folderID);
    // The explicit length of 8 keeps the bytes after the embedded zero, where the C-string
    // constructor would stop.
    lecture->setKeyframeData(QByteArray("\xff\xd8\xff\x00jpeg", 8));
    lecture->setNotesData(QByteArray("[1]"));
    lecture->setMarginNotesData(QByteArray("[2]"));
    lecture->setHighlightsData(QByteArray("[3]"));
    lecture->setNotesInlineNotesData(QByteArray("[4]"));
    lecture->setNotesMarginNotesData(QByteArray("[5]"));
    lecture->setNotesHighlightsData(QByteArray("[6]"));
    lecture->setTranscribedWithModelID(QStringLiteral("openai_whisper-small"));
    lecture->setDesiredModelID(QStringLiteral("openai_whisper-base"));
    // An empty but present byte array, which describe renders as an empty hex string rather than
    // JSON null, so a reload that turned it absent would show.
    lecture->setConsolidatedData(QByteArray());
    lecture->setConsolidatedWithModelID(QStringLiteral("ollama/llama3"));
    // false is still a present value, distinct from the nullopt default a new record has.
    lecture->setConsolidationOverride(false);
    lecture->setExportDirectoryName(QStringLiteral("2024-03-01 Fourier series (2)"));
    lecture->setNotesChangedSinceExport(true);
    return lecture;
}

// Turns every accessor of a lecture into JSON so that two libraries compare as one string. Byte
// fields become hex text and absent optionals become JSON null, which keeps absent apart from
// empty; for example, an empty QByteArray becomes "" while nullopt becomes null.
QJsonObject describe(const Lecture& lecture)
{
    auto data = [](const std::optional<QByteArray>& bytes) {
        return bytes ? QJsonValue(QString::fromLatin1(bytes->toHex())) : QJsonValue();
    };
    auto text = [](const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(); };
    return QJsonObject{
        {"id", lecture.id().toString()},
        {"title", lecture.title()},
        {"localFilePath", text(lecture.localFilePath())},
        {"sourceURL", text(lecture.sourceURL())},
        {"channelName", text(lecture.channelName())},
        {"dateAdded", lecture.dateAdded().toString(Qt::ISODateWithMs)},
        {"duration", lecture.duration()},
        {"statusRaw", lecture.statusRaw()},
        {"transcriptData", data(lecture.transcriptData())},
        {"screenshotTimestamps", data(lecture.screenshotTimestamps())},
        {"folderID", lecture.folderID() ? QJsonValue(lecture.folderID()->toString()) : QJsonValue()},
        {"keyframeData", data(lecture.keyframeData())},
        {"notesData", data(lecture.notesData())},
        {"marginNotesData", data(lecture.marginNotesData())},
        {"highlightsData", data(lecture.highlightsData())},
        {"notesInlineNotesData", data(lecture.notesInlineNotesData())},
        {"notesMarginNotesData", data(lecture.notesMarginNotesData())},
        {"notesHighlightsData", data(lecture.notesHighlightsData())},
        {"transcribedWithModelID", text(lecture.transcribedWithModelID())},
        {"desiredModelID", text(lecture.desiredModelID())},
        {"consolidatedData", data(lecture.consolidatedData())},
        {"consolidatedWithModelID", text(lecture.consolidatedWithModelID())},
        {"consolidationOverride", lecture.consolidationOverride() ? QJsonValue(*lecture.consolidationOverride()) : QJsonValue()},
        {"exportDirectoryName", text(lecture.exportDirectoryName())},
        {"statusBeforeRun", text(lecture.statusBeforeRun())},
        {"deletionInProgress", text(lecture.deletionInProgress())},
        {"notesChangedSinceExport", lecture.notesChangedSinceExport()},
    };
}

// Serialises lectures and folders in the order the store returns them, so an equal result also
// requires a reopened store to list its records in the same order.
QByteArray describeLibrary(const LibraryStore& store)
{
    QJsonArray lectures;
    for (const Lecture* lecture : store.lectures())
        lectures.append(describe(*lecture));
    QJsonArray folders;
    for (const LectureFolder* folder : store.folders())
        folders.append(QJsonObject{{"id", folder->id().toString()},
                                   {"name", folder->name()},
                                   {"dateCreated", folder->dateCreated().toString(Qt::ISODateWithMs)},
                                   {"sortOrder", folder->sortOrder()}});
    return QJsonDocument(QJsonObject{{"lectures", lectures}, {"folders", folders}}).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(LibraryStore, EveryFieldSurvivesReopening)
{
    QTemporaryDir folder;
    // The "library" subfolder does not exist inside the temporary folder yet, so open has to work
    // with a path whose parent folder is absent.
    const QString path = folder.filePath("library/Library.sqlite");
    QByteArray written;
    {
        // The store lives in a block so it is destroyed before the second open, which the
        // single-writer lock would otherwise refuse.
        auto store = openStore(path);
        auto* physics = new LectureFolder("Physics", 2);
        store->insert(physics);
        store->insert(fullLecture(physics->id()));
        // A lecture with every optional left absent covers the null side of each column.
        store->insert(new Lecture("Bare", std::nullopt, std::nullopt));
        ASSERT_TRUE(store->save());
        written = describeLibrary(*store);
    }
    auto reopened = openStore(path);
    EXPECT_EQ(describeLibrary(*reopened), written);
}

TEST(LibraryStore, ASecondProcessReadsTheLibraryWhole)
{
    // The child run of this same test binary prints what it reads.
    if (qEnvironmentVariableIsSet("VELLUMARK_READ_LIBRARY")) {
        // Child branch: it opens the path the parent placed in the environment and prints one
        // marked line, which the parent picks out from the rest of gtest's output.
        auto store = openStore(qEnvironmentVariable("VELLUMARK_READ_LIBRARY"));
        QFile output;
        ASSERT_TRUE(output.open(stdout, QIODevice::WriteOnly));
        output.write("LIBRARY:" + describeLibrary(*store) + "\n");
        return;
    }
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    QByteArray written;
    {
        // Autosave is enabled and save is not called here, so the data reaches disk only through
        // the autosave the spy waits for.
        auto store = openStore(path, LibraryStore::Autosave::enabled);
        auto* history = new LectureFolder("History", 0);
        store->insert(history);
        store->insert(fullLecture(history->id()));
        store->insert(new Lecture("Second", QStringLiteral("/media/b.mkv"), std::nullopt));
        QSignalSpy saved(store.get(), &LibraryStore::saved);
        ASSERT_TRUE(saved.wait(2000)) << "autosave runs once the event loop turns";
        // No changes remain pending after the autosave, so what the child reads must be everything
        // written here.
        EXPECT_FALSE(store->hasChanges());
        written = describeLibrary(*store);
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELLUMARK_READ_LIBRARY", path);
    child.setProcessEnvironment(environment);
    // The filter makes the child run only this test, so it takes the environment branch at the
    // top.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=LibraryStore.ASecondProcessReadsTheLibraryWhole"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QByteArray output = child.readAllStandardOutput();
    const qsizetype start = output.indexOf("LIBRARY:");
    ASSERT_GE(start, 0) << output.toStdString();
    // The 8 is the length of "LIBRARY:". If the marker starts at 100 and the next newline is at
    // 150, mid(108, 42) takes exactly the JSON between them.
    EXPECT_EQ(output.mid(start + 8, output.indexOf('\n', start) - start - 8), written);
}

TEST(LibraryStore, LargeFieldsLiveOutsideTheRowAndReplacedFilesGo)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    auto store = openStore(path);
    auto* lecture = new Lecture("Blob", std::nullopt, std::nullopt);
    // A mebibyte of transcript; the column check below shows none of these bytes sit in the row.
    const QByteArray big(1 << 20, 'x');
    lecture->setTranscriptData(big);
    store->insert(lecture);
    ASSERT_TRUE(store->save());
    const QDir external(store->externalDataFolder());
    // Only the transcript has data, so only one file exists.
    ASSERT_EQ(external.entryList(QDir::Files).size(), 1);

    {
        // A second connection under its own name reads the raw column. The block ends the handle
        // so the connection is no longer in use when removeDatabase drops it.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "peek");
        database.setDatabaseName(path);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        ASSERT_TRUE(query.exec("SELECT length(transcriptData) FROM Lecture") && query.next());
        EXPECT_LT(query.value(0).toInt(), 100) << "the row names a file, it does not hold the bytes";
    }
    QSqlDatabase::removeDatabase("peek");

    // After this save the count is still one, so the new two-byte transcript also gets a file
    // while the replaced one is deleted.
    lecture->setTranscriptData(QByteArray("[]"));
    // Absent keyframe data writes no file, which keeps the count at one.
    lecture->setKeyframeData(std::nullopt);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(external.entryList(QDir::Files).size(), 1) << "the replaced file is removed";
    store->remove(lecture);
    ASSERT_TRUE(store->save());
    // Saving the removal deletes the lecture's last file as well.
    EXPECT_TRUE(external.entryList(QDir::Files).isEmpty());
}

// A removed folder leaves the database at the next save, saved or not yet;
// the lectures that named it keep their folderID (the caller unfiles them).
TEST(LibraryStore, ARemovedFolderIsGoneAfterReopeningAndItsLecturesStay)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    QUuid removedID;
    {
        auto store = openStore(path);
        auto* kept = new LectureFolder("Kept", 0);
        auto* removed = new LectureFolder("Removed", 1);
        store->insert(kept);
        store->insert(removed);
        removedID = removed->id();
        auto* lecture = new Lecture("Filed", std::nullopt, std::nullopt);
        lecture->setFolderID(removedID);
        store->insert(lecture);
        ASSERT_TRUE(store->save());

        // A folder inserted and removed before any save must disappear without ever being written.
        auto* neverSaved = new LectureFolder("Never saved", 2);
        store->insert(neverSaved);
        QSignalSpy changed(store.get(), &LibraryStore::foldersChanged);
        store->remove(removed);
        store->remove(neverSaved);
        // Removing the same folder a second time emits no foldersChanged, which gives two signals
        // for three calls.
        store->remove(removed);
        EXPECT_EQ(changed.count(), 2) << "a second removal is nothing";
        // The pointer stays usable after remove, and the object reports itself as deleted, so code
        // still holding it can tell.
        EXPECT_TRUE(removed->isDeleted());
        EXPECT_EQ(store->folder(removedID), nullptr);
        EXPECT_EQ(store->folders(), QList<LectureFolder*>{kept});
        ASSERT_TRUE(store->save());
        // Saving the removals leaves nothing pending.
        EXPECT_FALSE(store->hasChanges());
    }
    auto reopened = openStore(path);
    ASSERT_EQ(reopened->folders().size(), 1);
    EXPECT_EQ(reopened->folders().first()->name(), QStringLiteral("Kept"));
    ASSERT_EQ(reopened->lectures().size(), 1);
    // The lecture still names the removed folder after reopening.
    EXPECT_EQ(reopened->lectures().first()->folderID(), std::optional<QUuid>(removedID));
}

// Makes the blob write fail by turning the external data folder into a plain file. The save must
// return false with a message, emit saveFailed once and keep the changes pending, so a later save
// can write them.
TEST(LibraryStore, FailedSaveIsReportedAndKeepsChangesPending)
{
    QTemporaryDir folder;
    auto store = openStore(folder.filePath("Library.sqlite"));
    auto* lecture = new Lecture("Keep me", std::nullopt, std::nullopt);
    lecture->setTranscriptData(QByteArray("[]"));
    store->insert(lecture);
    // The external data folder is replaced by a file, so writing a blob fails.
    const QString external = store->externalDataFolder();
    // The folder has to go first, because a file cannot be created at a path where a folder
    // stands.
    ASSERT_TRUE(QDir(external).removeRecursively());
    QFile blocker(external);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QSignalSpy failed(store.get(), &LibraryStore::saveFailed);
    QString error;
    EXPECT_FALSE(store->save(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(store->hasChanges());

    // Deleting the blocking file is enough for the next save to succeed, so the store creates the
    // data folder again by itself.
    ASSERT_TRUE(QFile::remove(external));
    EXPECT_TRUE(store->save(&error)) << error.toStdString();
    EXPECT_FALSE(store->hasChanges());
}

namespace {

// The names of the data files that rows name, read straight from the database.
QSet<QString> namedDataFiles(const QString& databasePath)
{
    QSet<QString> names;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "names");
        database.setDatabaseName(databasePath);
        EXPECT_TRUE(database.open());
        QSqlQuery query(database);
        // Only these three columns are collected, and a test that stores data in other columns
        // would not see their files here.
        EXPECT_TRUE(query.exec("SELECT transcriptData, keyframeData, consolidatedData FROM Lecture"));
        while (query.next()) {
            for (int column = 0; column < 3; ++column) {
                // A null column means the field is absent and names no file.
                if (!query.value(column).isNull())
                    names.insert(query.value(column).toString());
            }
        }
    }
    // Called after the block has destroyed the handle, so the named connection is no longer in
    // use.
    QSqlDatabase::removeDatabase("names");
    return names;
}

QSet<QString> dataFiles(const QString& externalFolder)
{
    // QDir::Files excludes subfolders; Hidden is added so leftovers whose names start with a dot
    // are counted too.
    const QStringList names = QDir(externalFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT inside a void helper returns only from the helper, and the calling test goes on
    // running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Runs one case of this test program in a child process, with the variable
// set to the library's path, until it prints the marker.
testing::AssertionResult startCase(QProcess& child, const char* variable, const QString& path, const char* testName,
                                   const QByteArray& marker)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    QByteArray output;
    // Reads in chunks until the marker appears, the child stops, or 30 seconds pass without
    // output. The whole accumulated output is searched each time, so a marker split across two
    // reads is still found.
    while (!output.contains(marker) && child.state() != QProcess::NotRunning && child.waitForReadyRead(30000))
        output += child.readAllStandardOutput();
    if (output.contains(marker))
        return testing::AssertionSuccess();
    // On failure the child's standard error becomes the message, so a child that crashed or failed
    // its own assertions shows why.
    return testing::AssertionFailure() << child.readAllStandardError().toStdString();
}

} // namespace

// A process killed at any point of its saves leaves data files behind; the
// next store to open the library keeps exactly the files its rows name.
TEST(LibraryStore, AfterAKillDuringSavesOnlyNamedDataFilesRemain)
{
    // Child branch: it grows the library to four lectures and then saves new data for all of them
    // in an endless loop until the parent kills it.
    if (qEnvironmentVariableIsSet("VELLUMARK_SAVE_UNTIL_KILLED")) {
        auto store = openStore(qEnvironmentVariable("VELLUMARK_SAVE_UNTIL_KILLED"));
        QList<Lecture*> lectures = store->lectures();
        // A later child finds the lectures earlier children saved and adds only what is needed to
        // reach four.
        while (lectures.size() < 4) {
            lectures.append(new Lecture(QStringLiteral("Lecture %1").arg(lectures.size()), std::nullopt, std::nullopt));
            store->insert(lectures.last());
        }
        for (int round = 0;; ++round) {
            for (Lecture* lecture : std::as_const(lectures)) {
                // Each round changes the fill letter, so every save writes new half-mebibyte
                // transcripts and 128 KiB keyframes and replaces the previous files; round 26
                // wraps back to 'a'.
                lecture->setTranscriptData(QByteArray(1 << 19, char('a' + round % 26)));
                lecture->setKeyframeData(QByteArray(1 << 17, char('A' + round % 26)));
            }
            // A failed ASSERT here ends the child on its own, which the parent reports as the
            // child ending by itself.
            ASSERT_TRUE(store->save());
            // The first round grows the heap, which takes longer than the
            // save; from the second on, a round is nearly all save.
            if (round == 1) {
                std::fputs("saving\n", stdout);
                std::fflush(stdout);
            }
        }
    }
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    // The store opens and closes within this statement only to learn the external folder path. The
    // temporary unique_ptr is destroyed at the semicolon, which frees the library for the
    // children.
    const QString external = openStore(path)->externalDataFolder();
    // A kill lands between saves now and then, the more often the busier
    // the machine is; the children go on until a few have landed inside one.
    int kills = 0;
    int killsLeavingFiles = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Stops after three kills that left unnamed files. After 20 kills, it also stops once at least
    // one kill has left files. While none has, it keeps going until two minutes have passed. For
    // example, 20 kills with one leaving files ends the loop, but 20 kills with none continue.
    while (killsLeavingFiles < 3 && (kills < 20 || (killsLeavingFiles == 0 && elapsed.elapsed() < 120000))) {
        QProcess child;
        ASSERT_TRUE(startCase(child, "VELLUMARK_SAVE_UNTIL_KILLED", path,
                              "LibraryStore.AfterAKillDuringSavesOnlyNamedDataFilesRemain", "saving"));
        // The delay is 5 to 149 ms, since the upper bound is excluded, which places the kill at
        // varying points of the save loop.
        QThread::msleep(QRandomGenerator::global()->bounded(5, 150));
        // The child must still be running here; if it had finished, one of its saves failed.
        ASSERT_FALSE(child.waitForFinished(0))
            << "the saving child ended by itself:\n"
            << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        ++kills;
        // A kill counts as landing inside a save when the folder holds files that no row names,
        // which is what a write cut short leaves behind.
        if (!(dataFiles(external) - namedDataFiles(path)).isEmpty())
            ++killsLeavingFiles;
    }
    ASSERT_GT(killsLeavingFiles, 0) << "none of " << kills << " kills landed inside a save";

    // This open must sweep exactly those leftovers, and each lecture must hold the data of one
    // whole round.
    auto store = openStore(path);
    EXPECT_EQ(dataFiles(external), namedDataFiles(path));
    ASSERT_EQ(store->lectures().size(), 4);
    for (const Lecture* lecture : store->lectures()) {
        // value_or with an empty array turns an absent field into a failed size check instead of
        // an exception from value().
        EXPECT_EQ(lecture->transcriptData().value_or(QByteArray()).size(), 1 << 19);
        EXPECT_EQ(lecture->keyframeData().value_or(QByteArray()).size(), 1 << 17);
    }
}

// Opening removes data files of the store's own kind only: plain files with
// the names it gives that no row names.
TEST(LibraryStore, OpeningRemovesOnlyItsOwnUnnamedFiles)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    // In this test, only the orphan and the temporary are removed: an upper-case UUID name, alone
    // or followed by a six-character suffix. Each foreign name differs in letter case, suffix or
    // suffix length.
    const QString orphan = QStringLiteral("0A1B2C3D-4E5F-4061-8273-948596A7B8C9");
    const QString temporary = QStringLiteral("1A1B2C3D-4E5F-4061-8273-948596A7B8C9.xYz12Q");
    const QStringList foreign{
        QStringLiteral("notes.txt"),
        QStringLiteral("0a1b2c3d-4e5f-4061-8273-948596a7b8c9"),
        QStringLiteral("2A1B2C3D-4E5F-4061-8273-948596A7B8C9.json"),
        QStringLiteral("3A1B2C3D-4E5F-4061-8273-948596A7B8C9.tooLong1"),
    };
    // These two entries have the store's name form, but one is a folder and the other a symlink to
    // a file outside; neither is a plain file, so both must survive.
    const QString folderNamedLikeAFile = QStringLiteral("4A1B2C3D-4E5F-4061-8273-948596A7B8C9");
    const QString link = QStringLiteral("5A1B2C3D-4E5F-4061-8273-948596A7B8C9");
    const QString linkTarget = folder.filePath("outside.bin");
    QString external;
    QUuid id;
    {
        auto store = openStore(path);
        auto* lecture = new Lecture("Kept", std::nullopt, std::nullopt);
        lecture->setTranscriptData(QByteArray("[1]"));
        lecture->setKeyframeData(QByteArray("jpeg"));
        id = lecture->id();
        store->insert(lecture);
        ASSERT_TRUE(store->save());
        external = store->externalDataFolder();

        // These entries are written while the first store is open, so only the next store's open
        // can sweep them.
        for (const QString& name : QStringList{orphan, temporary} + foreign)
            writeFile(QDir(external).filePath(name), "left");
        ASSERT_TRUE(QDir(external).mkdir(folderNamedLikeAFile));
        writeFile(linkTarget, "theirs");
        ASSERT_TRUE(QFile::link(linkTarget, QDir(external).filePath(link)));

        // A second store on the same library, while the first lives, is
        // refused and removes nothing.
        LibraryStore::OpenFailure failure = LibraryStore::OpenFailure::none;
        // The error pointer may be null; the kind of failure comes back through the last argument.
        EXPECT_EQ(LibraryStore::open(path, nullptr, LibraryStore::Autosave::disabled, &failure), nullptr);
        EXPECT_EQ(failure, LibraryStore::OpenFailure::lockedByAnotherStore);
        EXPECT_TRUE(QFile::exists(QDir(external).filePath(orphan)));
        EXPECT_TRUE(QFile::exists(QDir(external).filePath(temporary)));
    }
    // The two named files are read after the first store is gone, and they belong to the kept
    // lecture's transcript and keyframe.
    const QSet<QString> named = namedDataFiles(path);
    ASSERT_EQ(named.size(), 2);

    // This open runs the sweep the checks below inspect.
    auto store = openStore(path);
    EXPECT_FALSE(QFile::exists(QDir(external).filePath(orphan)));
    EXPECT_FALSE(QFile::exists(QDir(external).filePath(temporary)));
    for (const QString& name : foreign)
        EXPECT_TRUE(QFile::exists(QDir(external).filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(QDir(external).filePath(folderNamedLikeAFile)).isDir());
    EXPECT_TRUE(QFileInfo(QDir(external).filePath(link)).isSymLink());
    EXPECT_TRUE(QFile::exists(linkTarget));
    for (const QString& name : named)
        EXPECT_TRUE(QFile::exists(QDir(external).filePath(name)));
    // The transcript still reads back, so the sweep kept the files that rows name.
    EXPECT_EQ(store->lecture(id)->transcriptData(), std::optional<QByteArray>(QByteArray("[1]")));
}

// A library has one writer: a second store is refused while the first lives,
// in this process or another, and the lock of a killed process is free at
// once.
TEST(LibraryStore, OneStoreAtATimeWritesALibraryAndAKilledOnesLockIsFree)
{
    // Child branch: it takes the library, announces this with a marker line, then sleeps in an
    // endless loop so that only a kill ends it.
    if (qEnvironmentVariableIsSet("VELLUMARK_HOLD_LIBRARY")) {
        auto store = openStore(qEnvironmentVariable("VELLUMARK_HOLD_LIBRARY"));
        ASSERT_TRUE(store);
        std::fputs("holding\n", stdout);
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    // Tries a second open and returns its failure kind, or none when the open succeeded; any store
    // opened here is destroyed at once. The error text must be filled in either way.
    auto refusal = [&path] {
        QString error;
        LibraryStore::OpenFailure failure = LibraryStore::OpenFailure::none;
        const bool opened = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled, &failure) != nullptr;
        EXPECT_FALSE(error.isEmpty());
        return opened ? LibraryStore::OpenFailure::none : failure;
    };
    {
        auto first = openStore(path);
        first->insert(new Lecture("First", std::nullopt, std::nullopt));
        ASSERT_TRUE(first->save());
        EXPECT_EQ(refusal(), LibraryStore::OpenFailure::lockedByAnotherStore) << "in the same process";
    }

    // The first store was destroyed at the end of the block, so the child can take the lock.
    QProcess child;
    ASSERT_TRUE(startCase(child, "VELLUMARK_HOLD_LIBRARY", path,
                          "LibraryStore.OneStoreAtATimeWritesALibraryAndAKilledOnesLockIsFree", "holding"));
    EXPECT_EQ(refusal(), LibraryStore::OpenFailure::lockedByAnotherStore) << "in another process";

    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    // The system released the killed process's lock: the first try takes it.
    auto store = openStore(path);
    ASSERT_TRUE(store);
    // The child did not save, so the library still holds the one lecture from the first store.
    EXPECT_EQ(store->lectures().size(), 1);
}

namespace {

// Sets a column of every lecture row, straight in the database.
void setColumn(const QString& databasePath, const QString& column, const QString& value)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "tamper-column");
        database.setDatabaseName(databasePath);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        // The column name is formatted into the statement in quotes because identifiers cannot be
        // bound, while the value is bound. With no WHERE clause, every row changes.
        query.prepare(QStringLiteral("UPDATE Lecture SET \"%1\" = ?").arg(column));
        query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("tamper-column");
}

// Runs a read on a thread of its own and gives its result, or nothing when
// it still waits after five seconds; then a writer opens and closes the pipe
// so that the waiting read ends.
std::optional<std::optional<QByteArray>> readWithin(const std::function<std::optional<QByteArray>()>& read,
                                                    const QString& pipe)
{
    // The promise and the read are captured by reference, and the join below keeps both alive
    // until the thread ends.
    std::promise<std::optional<QByteArray>> promise;
    std::future<std::optional<QByteArray>> result = promise.get_future();
    std::thread reader([&promise, &read] { promise.set_value(read()); });
    // Five seconds is the limit that separates a prompt read from one that waited.
    const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) {
        // Opening the FIFO for writing without blocking releases a reader stuck opening it, and
        // closing at once gives that reader end of file. With no reader waiting, this open fails
        // and nothing happens.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // The join runs in both cases, so the thread does not outlive the promise it writes to.
    reader.join();
    // An outer nullopt means the read waited; an inner nullopt is a read that finished and
    // returned absent.
    if (!finished)
        return std::nullopt;
    return result.get();
}

// These are globals because a QtMessageHandler is a plain function pointer and cannot capture
// state.
QtMessageHandler previousHandler = nullptr;
QStringList* capturedWarnings = nullptr;

// Collects warnings into the current list while one is set, and passes every message on to the
// handler installed before.
void captureWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(message);
    previousHandler(type, context, message);
}

} // namespace

// What a row names as a lecture's data is read, replaced and removed only
// when it is a name of the store's own form of a regular file in the data
// folder. Anything else reads as absent without waiting, is logged once and
// is left as it is, outside the folder and in it.
TEST(LibraryStore, DataNamesNotOfTheStoresOwnFilesReadAsAbsentAndAreNeverTouched)
{
    struct Case
    {
        const char* name;
        // Makes the named entry (in the data folder, or outside through the
        // name) and returns the name to store.
        std::function<QString(const QString& dataFolder, const QString& outside)> prepare;
        // A regular file of the store's own name in its folder is the store's
        // own: unread when too large, yet removed once replaced.
        bool storesOwn = false;
    };
    // The one name in the store's form that every case with an entry inside the folder uses.
    const QString uuidName = QStringLiteral("0A1B2C3D-4E5F-4061-8273-948596A7B8C9");
    const Case cases[] = {
        {"a relative path out of the folder",
         [](const QString&, const QString&) { return QStringLiteral("../../outside.bin"); }},
        {"an absolute path", [](const QString&, const QString& outside) { return outside; }},
        {"a link of the store's form to a file outside",
         [&](const QString& data, const QString& outside) {
             EXPECT_TRUE(QFile::link(outside, QDir(data).filePath(uuidName)));
             return uuidName;
         }},
        {"a pipe of the store's form",
         [&](const QString& data, const QString&) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(QDir(data).filePath(uuidName)).constData(), 0600), 0);
             return uuidName;
         }},
        {"a folder of the store's form",
         [&](const QString& data, const QString&) {
             EXPECT_TRUE(QDir(data).mkdir(uuidName));
             return uuidName;
         }},
        {"a file of the store's form larger than the limit",
         [&](const QString& data, const QString&) {
             QFile file(QDir(data).filePath(uuidName));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             // One byte over maximumDataFileBytes: a file of the store's own kind that reads must
             // refuse to load.
             EXPECT_TRUE(file.resize(LibraryStore::maximumDataFileBytes + 1));
             return uuidName;
         },
         true},
        {"a file named in lower case",
         [&](const QString& data, const QString&) {
             const QString name = uuidName.toLower();
             writeFile(QDir(data).filePath(name), "lower");
             return name;
         }},
        {"a save's temporary",
         [&](const QString& data, const QString&) {
             const QString name = uuidName + QStringLiteral(".xYz12Q");
             writeFile(QDir(data).filePath(name), "temporary");
             return name;
         }},
    };
    // Each case gets its own temporary folder and library, so entries from one case cannot reach
    // another.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("Library.sqlite");
        const QString outside = folder.filePath("outside.bin");
        // A file outside the data folder whose content is checked at the end to show that nothing
        // wrote through a name.
        writeFile(outside, "not the library's");
        QString data;
        QString name;
        {
            auto store = openStore(path);
            auto* lecture = new Lecture("Hostile", std::nullopt, std::nullopt);
            lecture->setTranscriptData(QByteArray("[1]"));
            lecture->setKeyframeData(QByteArray("jpeg"));
            store->insert(lecture);
            ASSERT_TRUE(store->save());
            data = store->externalDataFolder();
            // The entry is made after the save, while the store is still open, and then the store
            // closes. The rows still name the store's real files until setColumn below overwrites
            // both columns.
            name = testCase.prepare(data, outside);
        }
        const QString entry = QDir(data).filePath(name);
        // A name with a slash points outside the folder, so only names without one leave an entry
        // there to check afterwards.
        const bool entryInFolder = !name.contains(QLatin1Char('/'));
        setColumn(path, "transcriptData", name);
        setColumn(path, "keyframeData", name);

        QStringList warnings;
        capturedWarnings = &warnings;
        // The handler is installed only around the second store's life, so the warning count
        // covers its reads, saves and the removal.
        previousHandler = qInstallMessageHandler(captureWarning);
        {
            auto store = openStore(path);
            ASSERT_EQ(store->lectures().size(), 1);
            Lecture* lecture = store->lectures().first();
            // Where a worker reads the transcript from, taken before the record reads it.
            const Lecture::DataReference reference = lecture->transcriptDataReference();
            // The reference carries no bytes, so a worker has to go through the file path, if
            // there is one.
            EXPECT_EQ(reference.bytes, std::nullopt);
            const auto readReference = [reference] {
                return reference.filePath ? LibraryStore::readExternalFile(*reference.filePath) : std::nullopt;
            };
            // The worker path is read twice, and both reads must finish promptly and return
            // absent, the pipe case included.
            for (int time = 0; time < 2; ++time) {
                const auto fromWorker = readWithin(readReference, entry);
                ASSERT_TRUE(fromWorker) << "the worker's read waited";
                EXPECT_EQ(*fromWorker, std::nullopt);
            }
            // Either the reference has no path, or the store reports that its path is not
            // readable.
            EXPECT_FALSE(reference.filePath && LibraryStore::canReadExternalFile(*reference.filePath));
            const auto transcript = readWithin([lecture] { return lecture->transcriptData(); }, entry);
            ASSERT_TRUE(transcript) << "the read waited";
            EXPECT_EQ(*transcript, std::nullopt);
            const auto keyframe = readWithin([lecture] { return lecture->keyframeData(); }, entry);
            ASSERT_TRUE(keyframe) << "the read waited";
            EXPECT_EQ(*keyframe, std::nullopt);

            // A change of another field, a new transcript, then the lecture's removal.
            lecture->setTitle("Renamed");
            ASSERT_TRUE(store->save());
            lecture->setTranscriptData(QByteArray("[2]"));
            ASSERT_TRUE(store->save());
            store->remove(lecture);
            ASSERT_TRUE(store->save());
        }
        qInstallMessageHandler(previousHandler);
        capturedWarnings = nullptr;
        // Entries inside the folder, other than the oversized file of the store's own kind, must
        // still exist. lstat checks the entry itself, so a symlink is not followed to its target.
        if (entryInFolder && !testCase.storesOwn) {
            struct stat info {};
            EXPECT_EQ(::lstat(QFile::encodeName(entry).constData(), &info), 0) << "the entry is left in place";
        }
        // Exactly one warning mentions the name across all the reads, saves and the removal.
        EXPECT_EQ(warnings.filter(name).size(), 1) << warnings.join('\n').toStdString();
        // Nor does the next start's sweep follow the name out of the folder.
        openStore(path);
        // The outside file's content is unchanged after reading, replacing, removing and the next
        // open's sweep.
        QFile kept(outside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("not the library's"));
    }
}

// A save that fails says why in the system's words, once for failures in a
// row; the changes stay pending, and the next successful save clears it.
TEST(LibraryStore, AFailedSaveGivesTheSystemsReasonOnceUntilASaveSucceeds)
{
    // The test fills the disk under the library with fill and frees it with drain; the store's
    // error text must equal expectedReason.
    test::FullDisk disk;
    auto store = openStore(disk.filePath("Library.sqlite"));
    QSignalSpy changed(store.get(), &LibraryStore::saveFailureChanged);
    auto* lecture = new Lecture("Kept", std::nullopt, std::nullopt);
    store->insert(lecture);
    // A first save while space remains sets up the success state the failures are compared
    // against.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(store->saveFailure(), std::nullopt);

    disk.fill();
    // 64 KiB of new transcript needs a data file, so this save has to write to the full disk.
    lecture->setTranscriptData(QByteArray(64 * 1024, 'a'));
    QString error;
    EXPECT_FALSE(store->save(&error));
    EXPECT_EQ(error, disk.expectedReason());
    EXPECT_EQ(store->saveFailure(), std::optional(disk.expectedReason()));
    // A second failure in a row keeps the same saveFailure and emits no further
    // saveFailureChanged.
    EXPECT_FALSE(store->save());
    EXPECT_EQ(changed.count(), 1) << "one message for failures in a row";
    EXPECT_TRUE(store->hasChanges());
    // The partly written file of the failed save does not remain.
    EXPECT_TRUE(dataFiles(store->externalDataFolder()).isEmpty()) << "no part of a failed write stays";

    disk.drain();
    EXPECT_TRUE(store->save());
    EXPECT_EQ(store->saveFailure(), std::nullopt);
    // Success clears saveFailure, which counts as the second change.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(lecture->transcriptData().value_or(QByteArray()).size(), 64 * 1024);

    disk.fill();
    lecture->setTranscriptData(QByteArray(64 * 1024, 'b'));
    EXPECT_FALSE(store->save());
    EXPECT_EQ(changed.count(), 3) << "a failure after a success is told again";
    disk.drain();
}

// A transaction the database cannot write is told with the database's own
// reason, not the driver's sentence run into it.
TEST(LibraryStore, AFailedCommitIsToldWithTheDatabasesOwnReason)
{
    test::FullDisk disk;
    auto store = openStore(disk.filePath("Library.sqlite"));
    ASSERT_TRUE(store->save());
    disk.fill();
    // These lectures carry no data files, so the failure must come from the database writing about
    // 400 KB of titles.
    for (int index = 0; index < 400; ++index)
        store->insert(new Lecture(QString(1000, u't') + QString::number(index), std::nullopt, std::nullopt));
    QString error;
    EXPECT_FALSE(store->save(&error));
    EXPECT_FALSE(error.isEmpty());
    // The error must not contain the phrase the test takes to be the driver's own wording.
    EXPECT_FALSE(error.contains(QStringLiteral("Unable to"))) << error.toStdString();
    EXPECT_EQ(store->saveFailure(), std::optional(error));
    disk.drain();
    // After draining, the same pending lectures save, which shows the failed commit left them
    // pending.
    EXPECT_TRUE(store->save());
    EXPECT_EQ(store->lectures().size(), 400);
}

// Data larger than a read would accept is not saved: the save fails with the
// system's reason and writes nothing.
TEST(LibraryStore, DataOverTheSizeLimitIsNotSaved)
{
    QTemporaryDir folder;
    auto store = openStore(folder.filePath("Library.sqlite"));
    auto* lecture = new Lecture("Huge", std::nullopt, std::nullopt);
    // One byte over maximumDataFileBytes, cast to qsizetype for the QByteArray size constructor.
    lecture->setTranscriptData(QByteArray(qsizetype(LibraryStore::maximumDataFileBytes + 1), 'x'));
    store->insert(lecture);
    QString error;
    EXPECT_FALSE(store->save(&error));
    // The expected text is the system's message for EFBIG, obtained through qt_error_string.
    EXPECT_EQ(error, qt_error_string(EFBIG));
    // The size check comes before any write, so no file appears.
    EXPECT_TRUE(dataFiles(store->externalDataFolder()).isEmpty());
    // Shrinking the data lets the next save through, so the refused save left nothing blocking.
    lecture->setTranscriptData(QByteArray("[]"));
    EXPECT_TRUE(store->save());
}

// An autosaving store tries a failed save again by itself, without waiting
// for another change.
TEST(LibraryStore, AnAutosavingStoreTriesAFailedSaveAgainUntilItSucceeds)
{
    test::FullDisk disk;
    const QString path = disk.filePath("Library.sqlite");
    {
        auto store = openStore(path, LibraryStore::Autosave::enabled);
        // A 50 ms retry interval keeps the retries quick enough for the waits below.
        store->setSaveRetryInterval(std::chrono::milliseconds(50));
        auto* lecture = new Lecture("Retried", std::nullopt, std::nullopt);
        store->insert(lecture);
        QSignalSpy saved(store.get(), &LibraryStore::saved);
        // The first autosave succeeds before the disk is filled.
        ASSERT_TRUE(saved.wait(10000));

        disk.fill();
        QSignalSpy failed(store.get(), &LibraryStore::saveFailed);
        lecture->setTranscriptData(QByteArray(64 * 1024, 'r'));
        // The change alone starts an autosave, which fails on the full disk.
        ASSERT_TRUE(failed.wait(10000));
        // A second saveFailed without any new change shows the store retried on its own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return failed.count() > 1; }, 15000)) << "tried again while the disk is full";
        EXPECT_TRUE(store->hasChanges());

        disk.drain();
        // After draining, a retry must save within five seconds with no further change.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->hasChanges(); }, 5000));
        EXPECT_EQ(store->saveFailure(), std::nullopt);
    }
    // Reopening shows that the retried save wrote the full transcript.
    auto reopened = openStore(path);
    ASSERT_EQ(reopened->lectures().size(), 1);
    EXPECT_EQ(reopened->lectures().first()->transcriptData().value_or(QByteArray()).size(), 64 * 1024);
}

TEST(LibraryStore, DuplicateIdsAreDistinctRecordsAndObjectsAreStable)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    const QUuid shared = QUuid::createUuid();
    {
        auto store = openStore(path);
        for (int copy = 0; copy < 2; ++copy) {
            auto* lecture = new Lecture(QStringLiteral("Copy %1").arg(copy), std::nullopt, std::nullopt);
            // setId replaces the fresh identity, so both lectures share one id.
            lecture->setId(shared);
            store->insert(lecture);
        }
        ASSERT_TRUE(store->save());
    }
    auto store = openStore(path);
    const QList<Lecture*> copies = store->lectures(shared);
    ASSERT_EQ(copies.size(), 2);
    // The two copies are separate objects, and a second call returns the same pointers in the same
    // order.
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(store->lectures(shared), copies) << "one object per stored record";
}

TEST(LibraryStore, FoldersAreOrderedByPositionThenNaturalName)
{
    QTemporaryDir folder;
    auto store = openStore(folder.filePath("Library.sqlite"));
    // Folders sort by sortOrder ascending, then by name in natural order. The -1 comes first and 0
    // next; within order 1 the result is "Alpha", "lecture 9", "Lecture 10", where 9 comes before
    // 10 as a number and case is ignored. Insertion order differs from the result, so the store
    // does the sorting.
    for (const auto& [name, order] : std::initializer_list<std::pair<const char*, int>>{
             {"zeta", 0}, {"Lecture 10", 1}, {"lecture 9", 1}, {"Alpha", 1}, {"first", -1}})
        store->insert(new LectureFolder(name, order));
    QStringList names;
    for (const LectureFolder* entry : store->folders())
        names.append(entry->name());
    EXPECT_EQ(names, (QStringList{"first", "zeta", "Alpha", "lecture 9", "Lecture 10"}));
}

TEST(LibraryStore, FoldersOfOnePositionFollowThePlatformsNameOrder)
{
    // Digits compare as numbers, letter case is ignored, and a space or a
    // punctuation mark sorts before any digit or letter, so "Lecture 10"
    // comes before "Lecture2".
    const QStringList expected{
        "2024-3-1 Intro", "2024-03-02 Limits", "Apfel", "Äpfel", "Bar", "file 2", "file_2", "file-2", "file.2",
        "file2", "Lecture 1", "Lecture 1.5", "lecture 9", "Lecture 10", "Lecture-3", "Lecture2", "Lecture10",
        "Ol", "Öl", "Oz", "x9", "X9b", "x10",
    };
    // The same expected order must hold under both locales set through
    // LocalizedStandardOrder::setLocale.
    for (const char* localeName : {"en_US", "de_DE"}) {
        SCOPED_TRACE(localeName);
        LocalizedStandardOrder::setLocale(QLocale(QString::fromLatin1(localeName)));
        QTemporaryDir folder;
        auto store = openStore(folder.filePath("Library.sqlite"));
        // Inserted out of order: every other name from the end first (indices 22, 20 and so on
        // down to 0 for 23 names), then 21 down to 1, so the result cannot come from insertion
        // order.
        for (qsizetype index = expected.size() - 1; index >= 0; index -= 2)
            store->insert(new LectureFolder(expected.at(index), 3));
        for (qsizetype index = expected.size() - 2; index >= 0; index -= 2)
            store->insert(new LectureFolder(expected.at(index), 3));
        QStringList names;
        for (const LectureFolder* entry : store->folders())
            names.append(entry->name());
        EXPECT_EQ(names, expected);
    }
}

TEST(LibraryStore, ADatabaseOfAnotherSchemaVersionIsRefused)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    // The first open creates the schema and its metadata; the temporary store closes at the end of
    // the statement.
    openStore(path);
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        database.setDatabaseName(path);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        // The raw connection rewrites the stored version, and open must then refuse and name that
        // version in its error.
        ASSERT_TRUE(query.exec("UPDATE schema_metadata SET value = '2.0.0' WHERE key = 'version'"));
    }
    QSqlDatabase::removeDatabase("tamper");
    QString error;
    EXPECT_EQ(LibraryStore::open(path, &error), nullptr);
    EXPECT_TRUE(error.contains("2.0.0")) << error.toStdString();
}

TEST(LibraryStore, EmptyTextsStayTextAndAbsentStaysAbsent)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    {
        auto store = openStore(path);
        // QString() is a null string, yet as a present optional the local path must come back
        // present.
        auto* lecture = new Lecture(QString(), QString(), std::nullopt);
        lecture->setStatusRaw(QString());
        store->insert(lecture);
        store->insert(new LectureFolder(QString(), 0));
        ASSERT_TRUE(store->save());
    }
    auto store = openStore(path);
    ASSERT_EQ(store->lectures().size(), 1);
    const Lecture* lecture = store->lectures().first();
    EXPECT_TRUE(lecture->title().isEmpty());
    EXPECT_TRUE(lecture->localFilePath().has_value());
    EXPECT_FALSE(lecture->sourceURL().has_value());
    // The empty status text reads back as pending through the fallback mapping.
    EXPECT_EQ(lecture->status(), LectureStatus::pending);
    EXPECT_EQ(store->folders().size(), 1);
}

// A library written before lectures could store their export folder's name:
// its tables as that version made them, one folder and one lecture in it.
TEST(LibraryStore, ALibraryWrittenWithoutTheExportNameColumnOpensWholeAndGainsIt)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        database.setDatabaseName(path);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        // Builds the earlier schema by hand at version 1.0.0. Its Lecture table has no
        // exportDirectoryName, statusBeforeRun, deletionInProgress or notesChangedSinceExport
        // column.
        for (const char* statement : {
                 "PRAGMA journal_mode=WAL",
                 "CREATE TABLE schema_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "INSERT INTO schema_metadata (key, value) VALUES ('version', '1.0.0')",
                 "CREATE TABLE \"Lecture\" (pk INTEGER PRIMARY KEY, \"id\" TEXT NOT NULL, \"title\" TEXT NOT NULL, "
                 "\"localFilePath\" TEXT, \"sourceURL\" TEXT, \"channelName\" TEXT, \"dateAdded\" REAL NOT NULL, "
                 "\"duration\" REAL NOT NULL, \"statusRaw\" TEXT NOT NULL, \"transcriptData\" TEXT, "
                 "\"screenshotTimestamps\" BLOB, \"folderID\" TEXT, \"keyframeData\" TEXT, \"notesData\" BLOB, "
                 "\"marginNotesData\" BLOB, \"highlightsData\" BLOB, \"notesInlineNotesData\" BLOB, "
                 "\"notesMarginNotesData\" BLOB, \"notesHighlightsData\" BLOB, \"transcribedWithModelID\" TEXT, "
                 "\"desiredModelID\" TEXT, \"consolidatedData\" TEXT, \"consolidatedWithModelID\" TEXT, "
                 "\"consolidationOverride\" INTEGER)",
                 "CREATE TABLE \"LectureFolder\" (pk INTEGER PRIMARY KEY, \"id\" TEXT NOT NULL, \"name\" TEXT NOT NULL, "
                 "\"dateCreated\" REAL NOT NULL, \"sortOrder\" INTEGER NOT NULL)",
                 "INSERT INTO \"LectureFolder\" (\"id\", \"name\", \"dateCreated\", \"sortOrder\") "
                 "VALUES ('0C6A2D34-6E1B-4F37-9C1E-2B7A5D0E9F11', 'Biology', 760000000, 0)",
                 "INSERT INTO \"Lecture\" (\"id\", \"title\", \"localFilePath\", \"dateAdded\", \"duration\", \"statusRaw\", "
                 "\"screenshotTimestamps\", \"folderID\", \"transcribedWithModelID\", \"consolidationOverride\") "
                 "VALUES ('5B1F0E2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B', 'Cell Biology Lecture (1)', '/media/cells.mp4', "
                 "787312800, 23.5, 'complete', X'5B312C365D', '0C6A2D34-6E1B-4F37-9C1E-2B7A5D0E9F11', "
                 "'openai_whisper-small', 1)",
             })
            ASSERT_TRUE(query.exec(QString::fromUtf8(statement))) << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("earlier");

    {
        auto store = openStore(path);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->lectures().size(), 1);
        Lecture* lecture = store->lectures().first();
        EXPECT_EQ(lecture->id(), QUuid(QStringLiteral("5B1F0E2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B")));
        EXPECT_EQ(lecture->title(), QStringLiteral("Cell Biology Lecture (1)"));
        EXPECT_EQ(lecture->localFilePath(), std::optional<QString>(QStringLiteral("/media/cells.mp4")));
        // The expected time adds 978307200 seconds to the stored REAL, so the column does not hold
        // Unix seconds.
        EXPECT_EQ(lecture->dateAdded(), QDateTime::fromSecsSinceEpoch(978307200LL + 787312800LL, Qt::UTC));
        EXPECT_EQ(lecture->duration(), 23.5);
        EXPECT_EQ(lecture->statusRaw(), QStringLiteral("complete"));
        EXPECT_EQ(lecture->screenshotTimestamps(), std::optional<QByteArray>("[1,6]"));
        EXPECT_EQ(lecture->folderID(), std::optional<QUuid>(QUuid(QStringLiteral("0C6A2D34-6E1B-4F37-9C1E-2B7A5D0E9F11"))));
        EXPECT_EQ(lecture->transcribedWithModelID(), std::optional<QString>(QStringLiteral("openai_whisper-small")));
        // The stored INTEGER 1 reads back as true.
        EXPECT_EQ(lecture->consolidationOverride(), std::optional<bool>(true));
        // The four fields that have no column in the old table read as their defaults.
        EXPECT_EQ(lecture->exportDirectoryName(), std::nullopt);
        EXPECT_EQ(lecture->statusBeforeRun(), std::nullopt);
        EXPECT_EQ(lecture->deletionInProgress(), std::nullopt);
        EXPECT_FALSE(lecture->notesChangedSinceExport());
        ASSERT_EQ(store->folders().size(), 1);
        EXPECT_EQ(store->folders().first()->name(), QStringLiteral("Biology"));
        // Opening the old library leaves no pending change.
        EXPECT_FALSE(store->hasChanges());
        // Its lectures' exports stored no names: not marked until they do.
        EXPECT_FALSE(store->exportNamesStored());

        lecture->setExportDirectoryName(QStringLiteral("2025-12-13 Cell Biology Lecture (1) (2)"));
        lecture->setStatusBeforeRun(QStringLiteral("complete"));
        lecture->setNotesChangedSinceExport(true);
        // This save writes into columns the old table lacked, and the reopen below shows the
        // values arrived.
        ASSERT_TRUE(store->save());
    }
    {
        auto reopened = openStore(path);
        ASSERT_TRUE(reopened);
        ASSERT_EQ(reopened->lectures().size(), 1);
        EXPECT_EQ(reopened->lectures().first()->exportDirectoryName(),
                  std::optional<QString>(QStringLiteral("2025-12-13 Cell Biology Lecture (1) (2)")));
        EXPECT_EQ(reopened->lectures().first()->statusBeforeRun(), std::optional<QString>(QStringLiteral("complete")));
        EXPECT_TRUE(reopened->lectures().first()->notesChangedSinceExport());
        EXPECT_EQ(reopened->lectures().first()->title(), QStringLiteral("Cell Biology Lecture (1)"));
        // Saving export names does not set the mark; only markExportNamesStored does, and the next
        // open shows it kept.
        EXPECT_FALSE(reopened->exportNamesStored());
        QString error;
        ASSERT_TRUE(reopened->markExportNamesStored(&error)) << error.toStdString();
        EXPECT_TRUE(reopened->exportNamesStored());
    }
    auto marked = openStore(path);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->exportNamesStored()) << "the mark is kept";

    // A library made now is marked from the start.
    auto made = openStore(folder.filePath("New.sqlite"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->exportNamesStored());
}
