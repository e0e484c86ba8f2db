// What a quit in the middle of a run leaves is set right at the next start:
// lectures in a running state become pending, or take back the status a run
// that kept them began with, with their other fields kept; and only the
// application's own abandoned work folders in the temporary folder go.

#include "app/InterruptedRunRecovery.h"
#include "library/AppPaths.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"
#include "library/TemporaryWorkFolder.h"
#include "platform/settings/UserDefaults.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace vellumark;

namespace {

void makeFolder(const QString& path, bool withLockFile)
{
    ASSERT_TRUE(QDir().mkpath(path));
    QFile audio(QDir(path).filePath(QStringLiteral("AUDIO.m4a")));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    if (withLockFile) {
        QFile lock(QDir(path).filePath(QStringLiteral(".lock")));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
}

// Points the temporary folder of this process somewhere of its own.
class TemporaryFolderOverride
{
public:
    explicit TemporaryFolderOverride(const QString& path)
        : m_previous(qgetenv("TMPDIR"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolderOverride()
    {
        if (m_hadPrevious)
            qputenv("TMPDIR", m_previous);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace

// A lecture left in a running state is pending again, unless the run kept
// what the lecture had (a re-export, the removal of its notes, notes made
// alone): then it has the status it began with again. Its other fields stay
// (notes changed since the page was written stay told), and no earlier
// status is left behind.
TEST(InterruptedRunRecovery, LecturesLeftRunningBecomePendingOrTakeBackTheStatusTheirRunBeganWith)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    const QString database = folder.filePath(QStringLiteral("library.sqlite"));
    struct Case
    {
        const char* stored;
        const char* before; // nullptr: none stored, as in an earlier library
        const char* after;
    };
    const Case cases[] = {
        {"transcribing", nullptr, "pending"},
        {"capturing_screenshots", nullptr, "pending"},
        {"consolidating", nullptr, "pending"},
        {"generating_page", nullptr, "pending"},
        {"pending", nullptr, "pending"},
        {"missing", nullptr, "missing"},
        {"complete", nullptr, "complete"},
        {"failed", nullptr, "failed"},
        // Re-export and notes removal, notes made alone.
        {"generating_page", "complete", "complete"},
        {"consolidating", "complete", "complete"},
        {"generating_page", "missing", "missing"},
        // Nothing to go back to.
        {"generating_page", "transcribing", "pending"},
        {"consolidating", "Complete", "pending"},
        {"transcribing", "", "pending"},
        // Left by a run that ended: the status stays.
        {"complete", "complete", "complete"},
        {"failed", "complete", "failed"},
    };
    QList<QUuid> ids;
    {
        QString error;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(database, &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const Case& c : cases) {
            auto* lecture = new Lecture(QString::fromLatin1(c.stored), QStringLiteral("/media/talk.mp4"), std::nullopt);
            lecture->setStatusRaw(QString::fromLatin1(c.stored));
            if (c.before)
                lecture->setStatusBeforeRun(QString::fromLatin1(c.before));
            lecture->setTranscriptData(QByteArray("[]"));
            lecture->setScreenshotTimestamps(QByteArray("[1,2]"));
            lecture->setConsolidatedData(QByteArray("# Notes"));
            lecture->setNotesChangedSinceExport(true);
            store->insert(lecture);
            ids.append(lecture->id());
        }
        ASSERT_TRUE(store->save());
    }

    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(database, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());
    EXPECT_EQ(outcome.lecturesReset, 7);
    EXPECT_EQ(outcome.lecturesRestored, 3);
    store.reset();

    store = LibraryStore::open(database, &error);
    ASSERT_TRUE(store) << error.toStdString();
    for (qsizetype index = 0; index < ids.size(); ++index) {
        const Case& c = cases[index];
        const std::string trace = std::string(c.stored) + " before " + (c.before ? c.before : "(none)");
        const Lecture* lecture = store->lecture(ids.at(index));
        ASSERT_NE(lecture, nullptr);
        EXPECT_EQ(lecture->statusRaw(), QString::fromLatin1(c.after)) << trace;
        EXPECT_EQ(lecture->statusBeforeRun(), std::nullopt) << trace;
        EXPECT_EQ(lecture->transcriptData(), QByteArray("[]")) << trace;
        EXPECT_EQ(lecture->screenshotTimestamps(), QByteArray("[1,2]")) << trace;
        EXPECT_EQ(lecture->consolidatedData(), QByteArray("# Notes")) << trace;
        EXPECT_TRUE(lecture->notesChangedSinceExport()) << trace << ": the page still lacks the notes";
        EXPECT_EQ(lecture->localFilePath(), QStringLiteral("/media/talk.mp4")) << trace;
    }
}

TEST(InterruptedRunRecovery, OnlyTheApplicationsAbandonedWorkFoldersAreRemoved)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    const QDir root(temporary.path());
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();

    // Left by processes that ended: their lock files are free.
    makeFolder(root.filePath(QStringLiteral("vellumark-run-a1B2c3")), true);
    makeFolder(root.filePath(QStringLiteral("vellumark-audio-Zz9yX8")), true);
    // Left by a process that ended before its folder took its name.
    makeFolder(root.filePath(QStringLiteral(".vellumark-run-q7W8e9")), true);
    // In use by a process that runs (this one).
    const TemporaryFolderOverride override(temporary.path());
    std::unique_ptr<TemporaryWorkFolder> running =
        TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::runPrefix), &error);
    ASSERT_TRUE(running) << error.toStdString();
    ASSERT_EQ(QDir(running->path()).absolutePath().section(QLatin1Char('/'), 0, -2), root.absolutePath());
    // Not the application's own, or not one it can tell is abandoned.
    const QStringList kept{QStringLiteral("vellumark-run-nolock"), QStringLiteral("vellumark-run-toolong1"),
                           QStringLiteral("vellumark-runs-abcdef"), QStringLiteral("someone-else-abcdef")};
    makeFolder(root.filePath(kept.at(0)), false);
    makeFolder(root.filePath(kept.at(1)), true);
    makeFolder(root.filePath(kept.at(2)), true);
    makeFolder(root.filePath(kept.at(3)), true);
    QFile plainFile(root.filePath(QStringLiteral("vellumark-run-file01")));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    makeFolder(root.filePath(QStringLiteral("elsewhere/vellumark-run-target")), true);
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere/vellumark-run-target")),
                            root.filePath(QStringLiteral("vellumark-run-link01"))));

    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());
    QStringList removed = outcome.removedFolders;
    removed.sort();
    EXPECT_EQ(removed, (QStringList{root.absoluteFilePath(QStringLiteral(".vellumark-run-q7W8e9")),
                                    root.absoluteFilePath(QStringLiteral("vellumark-audio-Zz9yX8")),
                                    root.absoluteFilePath(QStringLiteral("vellumark-run-a1B2c3"))}));
    EXPECT_FALSE(root.exists(QStringLiteral("vellumark-run-a1B2c3")));
    EXPECT_FALSE(root.exists(QStringLiteral("vellumark-audio-Zz9yX8")));
    EXPECT_TRUE(QDir(running->path()).exists()) << "a folder in use stays";
    EXPECT_TRUE(QFile::exists(running->filePath(QStringLiteral(".lock"))));
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(root.filePath(name + QStringLiteral("/AUDIO.m4a")))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("vellumark-run-file01"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("elsewhere/vellumark-run-target/AUDIO.m4a"))))
        << "a link is not followed";

    // Once its work ends the folder goes with it.
    const QString runningPath = running->path();
    running.reset();
    EXPECT_FALSE(QDir(runningPath).exists());
}

// A sweep that runs beside the making of work folders (another instance
// starting while this one begins runs) never takes a folder whose owner
// lives: each folder made is there, with its lock held, until its owner
// removes it.
TEST(InterruptedRunRecovery, ASweepBesideNewWorkFoldersLeavesEveryOneToItsOwner)
{
    QTemporaryDir temporary;
    const TemporaryFolderOverride override(temporary.path());
    std::atomic<bool> done = false;
    std::atomic<int> sweeps = 0;
    std::vector<std::thread> sweepers;
    for (int index = 0; index < 2; ++index) {
        sweepers.emplace_back([&] {
            while (!done) {
                TemporaryWorkFolder::removeAbandoned(temporary.path(), TemporaryWorkFolder::applicationPrefixes());
                ++sweeps;
            }
        });
    }
    int notMade = 0;
    int taken = 0;
    QString firstFailure;
    constexpr int folders = 1000;
    for (int index = 0; index < folders && notMade + taken < 20; ++index) {
        QString error;
        std::unique_ptr<TemporaryWorkFolder> folder =
            TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::runPrefix), &error);
        if (!folder) {
            ++notMade;
            firstFailure = error;
            continue;
        }
        // The sweeps take a turn while the owner holds its folder.
        std::this_thread::yield();
        if (!QFileInfo::exists(folder->filePath(QStringLiteral(".lock"))))
            ++taken;
    }
    done = true;
    for (std::thread& sweeper : sweepers)
        sweeper.join();
    EXPECT_GT(sweeps.load(), 0);
    EXPECT_EQ(taken, 0) << "folders swept while their owner lived";
    EXPECT_EQ(notMade, 0) << "folders not made: " << firstFailure.toStdString();
    EXPECT_TRUE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "every folder went with its owner";
}

namespace {

QString uuidName(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void writeScreenshot(const QString& folder, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(QStringLiteral("0000_1.00.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray screenshotIn(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("0000_1.00.jpg")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

// A screenshot save cut short leaves its staging folders beside the
// lecture's folder. At start, for the library's lectures only: a lecture
// whose folder is missing gets back the set its save had moved aside (the
// latest), and every other staging folder of theirs goes.
TEST(InterruptedRunRecovery, ScreenshotStagingOfTheLibrarysLecturesIsSetRight)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    QTemporaryDir elsewhere;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    QList<QUuid> ids;
    for (int index = 0; index < 4; ++index) {
        auto* lecture = new Lecture(QStringLiteral("Lecture %1").arg(index), std::nullopt, std::nullopt);
        store->insert(lecture);
        ids.append(lecture->id());
    }
    ASSERT_TRUE(store->save());
    const QString a = uuidName(ids[0]);
    const QString b = uuidName(ids[1]);
    const QString c = uuidName(ids[2]);
    const QString d = uuidName(ids[3]);
    const QString stranger = uuidName(QUuid::createUuid());
    const QDir shots(AppPaths::screenshotsDirectory());
    ASSERT_TRUE(QDir().mkpath(shots.path()));
    auto path = [&shots](const QString& name) { return shots.filePath(name); };

    // Killed between the two moves: the old set aside, the new one staged.
    writeScreenshot(path("." + a + ".previous-0123456789ab"), "a old");
    writeScreenshot(path("." + a + ".saving-0123456789ac"), "a new");
    // Killed with the folder in place: staging of both kinds, one a link.
    writeScreenshot(path(b), "b current");
    writeScreenshot(path("." + b + ".saving-0123456789ad"), "b new");
    writeScreenshot(path("." + b + ".previous-0123456789ae"), "b old");
    writeScreenshot(elsewhere.filePath("target"), "not ours");
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target"), path("." + b + ".saving-0123456789af")));
    // Two sets aside: the later one moved is the last complete set.
    writeScreenshot(path("." + c + ".previous-00000000000a"), "c older");
    QThread::msleep(20);
    writeScreenshot(path("." + c + ".previous-00000000000b"), "c newer");
    ASSERT_EQ(::rename(QFile::encodeName(path("." + c + ".previous-00000000000b")).constData(),
                       QFile::encodeName(path("." + c + ".previous-00000000000c")).constData()),
              0);
    // Killed while writing the first set.
    writeScreenshot(path("." + d + ".saving-0123456789b0"), "d new");
    // Not the library's, or not a staging name.
    const QStringList foreign{"." + stranger + ".saving-0123456789b1", "." + a + ".saving-XYZ",
                              a + ".saving-0123456789b2", "." + a.toLower() + ".previous-0123456789b3"};
    for (const QString& name : foreign)
        writeScreenshot(path(name), "foreign");

    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());

    QStringList staging;
    for (const QString& name : shots.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('.')))
            staging.append(name);
    }
    staging.sort();
    QStringList expectedLeft = foreign;
    expectedLeft.sort();
    EXPECT_EQ(staging, expectedLeft);
    EXPECT_EQ(screenshotIn(path(a)), "a old");
    EXPECT_EQ(screenshotIn(path(b)), "b current");
    EXPECT_EQ(screenshotIn(path(c)), "c newer");
    EXPECT_FALSE(QFileInfo::exists(path(d))) << "nothing to put back";
    EXPECT_EQ(screenshotIn(elsewhere.filePath("target")), "not ours") << "a link is not followed";
    QStringList restored = outcome.restoredScreenshotFolders;
    restored.sort();
    QStringList expectedRestored{path(a), path(c)};
    expectedRestored.sort();
    EXPECT_EQ(restored, expectedRestored);
    EXPECT_EQ(outcome.removedScreenshotStaging.size(), 6);
}

// An export cut short by a kill or a quit during a lecture's first export
// over an earlier one: the start puts the earlier media back, in the chosen
// export root and in a library folder of the built-in one; other folders,
// and their hidden files, stay as they are.
TEST(InterruptedRunRecovery, ExportFoldersWithMediaSetAsideHoldTheirEarlierExportAgain)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    QTemporaryDir chosenRoot;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(chosenRoot.path()));
    const QString inChosen = chosenRoot.filePath(QStringLiteral("2024-03-05 Cells"));
    const QString inLibraryFolder = QDir::homePath() + QStringLiteral("/VellumarkLibrary/Biology/2024-03-06 Cells");
    const QString untouched = QDir::homePath() + QStringLiteral("/VellumarkLibrary/2024-03-07 Cells");
    for (const QString& export_ : {inChosen, inLibraryFolder, untouched}) {
        ASSERT_TRUE(QDir().mkpath(export_ + QStringLiteral("/images")));
        for (const char* name : {"index.html", "audio.m4a", "images/0001_001.00.jpg"}) {
            QFile file(export_ + u'/' + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("earlier ") + name);
        }
    }
    QFile hidden(untouched + QStringLiteral("/.replaced-notes"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    // Killed with both media aside and the new pictures begun.
    for (const QString& export_ : {inChosen, inLibraryFolder}) {
        ASSERT_EQ(::link(QFile::encodeName(export_ + QStringLiteral("/index.html")).constData(),
                         QFile::encodeName(export_ + QStringLiteral("/.replaced-index.html")).constData()),
                  0);
        ASSERT_TRUE(QFile::rename(export_ + QStringLiteral("/audio.m4a"), export_ + QStringLiteral("/.replaced-audio.m4a")));
        ASSERT_TRUE(QFile::rename(export_ + QStringLiteral("/images"), export_ + QStringLiteral("/.replaced-images")));
        ASSERT_TRUE(QDir().mkpath(export_ + QStringLiteral("/images")));
        QFile picture(export_ + QStringLiteral("/images/0001_001.00.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write("new");
    }

    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());
    QStringList recovered = outcome.recoveredExportFolders;
    recovered.sort();
    QStringList expected{QDir::cleanPath(inChosen), QDir::cleanPath(inLibraryFolder)};
    expected.sort();
    EXPECT_EQ(recovered, expected);
    for (const QString& export_ : {inChosen, inLibraryFolder, untouched}) {
        QStringList entries = QDir(export_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        if (export_ == untouched)
            entries.removeOne(QStringLiteral(".replaced-notes"));
        EXPECT_EQ(entries, (QStringList{QStringLiteral("audio.m4a"), QStringLiteral("images"), QStringLiteral("index.html")}))
            << export_.toStdString();
        QFile picture(export_ + QStringLiteral("/images/0001_001.00.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
        EXPECT_EQ(picture.readAll(), QByteArray("earlier images/0001_001.00.jpg")) << export_.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(untouched + QStringLiteral("/.replaced-notes")));
}
