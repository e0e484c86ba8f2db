/*
 * Exercises the library sidebar model and the lecture deletion against a real store in a temporary
 * folder. The model turns folders and lectures into rows, keeps expansion, rename and drag state,
 * and refetches through debouncers whose clocks the tests replace, so no real time passes.
 * Statistics are counted in the background, and a result whose key is no longer current is
 * dropped. Deletion tests pass hooks for the downloads folder, export removal and run abort, then
 * check which files survive. They also check that an interrupted deletion is finished on the next
 * start.
 */
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibraryStatisticsCounter.h"
#include "library/AppPaths.h"
#include "library/ExportDirectoryWatcher.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"

#include "TaskRunner.h"

#include <qcoro/qcorosignal.h>
#include <QTimer>
#include "TestPrinters.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace std::chrono_literals;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

// Each test builds its own Library: a fresh temporary folder holding the store's database, and
// helpers that insert records with a chosen age, folder and status.
struct Library
{
    // Declared before store, so members are destroyed in reverse order: the store goes before the
    // temporary folder deletes its directory.
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        QString error;
        // The error text is not checked. With autosave disabled, the tests call save() themselves,
        // which the hasChanges checks in the deletion tests depend on.
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error, LibraryStore::Autosave::disabled);
    }

    // The status defaults to "pending", which the deletion tests treat as unprocessed. A folderID
    // that names no stored folder is allowed and is used to make an orphan.
    Lecture* addLecture(const QString& title, int ageInDays, std::optional<QUuid> folderID = std::nullopt,
                        const QString& status = QStringLiteral("pending"))
    {
        auto* lecture = new Lecture(title, std::nullopt, std::nullopt);
        // The age counts back from now. An age of 3 gives a date three days ago, so a larger age
        // is an older lecture, and the sidebar lists it lower.
        lecture->setDateAdded(QDateTime::currentDateTimeUtc().addDays(-ageInDays));
        lecture->setFolderID(folderID);
        lecture->setStatusRaw(status);
        store->insert(lecture);
        return lecture;
    }

    // The sortOrder given here is the folder's starting position. Committing a new folder through
    // the model renumbers all folders, as the second test shows.
    LectureFolder* addFolder(const QString& name, int sortOrder)
    {
        auto* folder = new LectureFolder(name, sortOrder);
        store->insert(folder);
        return folder;
    }
};

// Renders the model as strings so a whole layout can be compared at once: placeholders and headers
// by kind, folders in brackets, lectures by title.
QStringList describe(const LibrarySidebarModel& model)
{
    QStringList rows;
    for (int position = 0; position < model.rowCount(); ++position) {
        const auto& row = model.row(position);
        switch (row.kind) {
        case RowKind::emptyPlaceholder: rows.append(QStringLiteral("empty")); break;
        case RowKind::syncingPlaceholder: rows.append(QStringLiteral("syncing")); break;
        case RowKind::newFolder: rows.append(QStringLiteral("new folder")); break;
        case RowKind::folderHeader: rows.append(QStringLiteral("[") + row.folder->name() + QStringLiteral("]")); break;
        case RowKind::unfiledHeader: rows.append(QStringLiteral("unfiled")); break;
        case RowKind::lecture:
            // A lecture is indented by two spaces when it has any folderID, whatever row it sits
            // under.
            rows.append((row.lecture->folderID() ? QStringLiteral("  ") : QString()) + row.lecture->title());
            break;
        }
    }
    return rows;
}

// Creates the parent directories first, because QFile does not create them, then writes a few
// bytes so the file exists with content.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("media");
}

} // namespace

TEST(LibrarySidebarModel, ListsFoldersTheirLecturesWhenExpandedThenUnfiledLectures)
{
    Library library;
    // A model on an empty store shows a single empty placeholder row, even before any fetch.
    EXPECT_EQ(describe(LibrarySidebarModel(*library.store)), QStringList{"empty"});

    LectureFolder* week1 = library.addFolder(QStringLiteral("Week 1"), 0);
    LectureFolder* week2 = library.addFolder(QStringLiteral("Week 2"), 1);
    library.addLecture(QStringLiteral("Old"), 3, week1->id());
    library.addLecture(QStringLiteral("New"), 1, week1->id());
    library.addLecture(QStringLiteral("Loose"), 2);
    // This lecture names a folder that is not in the store. It appears neither under a folder nor
    // among the unfiled lectures below.
    library.addLecture(QStringLiteral("Orphan"), 0, QUuid::createUuid());
    library.addLecture(QStringLiteral("In two"), 0, week2->id());

    LibrarySidebarModel model(*library.store);
    model.fetchData();
    // Folders start collapsed, so only their headers show, and the unfiled header follows with the
    // one unfiled lecture.
    EXPECT_EQ(describe(model), QStringList({"[Week 1]", "[Week 2]", "unfiled", "Loose"}));
    model.toggleFolder(week1->id());
    // Expanded, Week 1 lists New (1 day old) before Old (3 days old): the newest lecture comes
    // first.
    EXPECT_EQ(describe(model), QStringList({"[Week 1]", "  New", "  Old", "[Week 2]", "unfiled", "Loose"}));
    // A folder header's count role gives the number of lectures filed in it, here Old and New.
    EXPECT_EQ(model.data(model.index(0), LibrarySidebarModel::lectureCountRole).toInt(), 2);
    // A filed lecture row is indented by 26 and an unfiled one (row 5, Loose) by 0.
    EXPECT_EQ(model.data(model.index(1), LibrarySidebarModel::indentRole).toInt(), 26);
    EXPECT_EQ(model.data(model.index(5), LibrarySidebarModel::indentRole).toInt(), 0);
    // Headers cannot be selected; lecture rows can.
    EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(model.index(1)) & Qt::ItemIsSelectable);
    model.toggleFolder(week1->id());
    // A second toggle collapses the folder back to the four rows seen before expanding.
    EXPECT_EQ(describe(model).size(), 4);
}

TEST(LibrarySidebarModel, TheNewFolderRowReplacesThePlaceholderAndAFolderOpensSortedAndExpanded)
{
    Library library;
    LibrarySidebarModel model(*library.store);
    model.fetchData();
    // The new-folder row takes the place of the empty placeholder while a folder is being created.
    model.beginNewFolder();
    EXPECT_EQ(describe(model), QStringList{"new folder"});
    // A name that is only whitespace creates nothing, returns nullptr and ends the creation, so
    // the placeholder comes back.
    EXPECT_EQ(model.commitNewFolder(QStringLiteral(" \t ")), nullptr);
    EXPECT_FALSE(model.isCreatingFolder());
    EXPECT_EQ(describe(model), QStringList{"empty"});

    // The starting orders are b=0, C=1, a=2, which is not alphabetical, so the renumbering below
    // is visible.
    LectureFolder* b = library.addFolder(QStringLiteral("b"), 0);
    LectureFolder* upperC = library.addFolder(QStringLiteral("C"), 1);
    LectureFolder* a = library.addFolder(QStringLiteral("a"), 2);
    model.fetchData();
    model.beginNewFolder();
    // The surrounding spaces are trimmed from the stored name.
    LectureFolder* d = model.commitNewFolder(QStringLiteral("  D  "));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name(), QStringLiteral("D"));
    // The commit sorts all folders by name, ignoring case, and numbers them from 0: a goes from 2
    // to 0, b from 0 to 1, C from 1 to 2, and D gets 3.
    EXPECT_EQ(QList<int>({a->sortOrder(), b->sortOrder(), upperC->sortOrder(), d->sortOrder()}), QList<int>({0, 1, 2, 3}));
    // The new folder is added to the expanded set, so it opens expanded.
    EXPECT_TRUE(model.expandedFolderIDs().contains(d->id()));
    model.fetchData();
    // With folders present, the unfiled header shows even though no lecture is unfiled.
    EXPECT_EQ(describe(model), QStringList({"[a]", "[b]", "[C]", "[D]", "unfiled"}));
}

// The rename and drag state of folder rows, and deleting a folder, which
// forgets that state and its expansion.
TEST(LibrarySidebarModel, FolderRowsCarryRenameAndDropStateUntilTheFolderIsDeleted)
{
    Library library;
    LectureFolder* physics = library.addFolder(QStringLiteral("Physics"), 0);
    LectureFolder* history = library.addFolder(QStringLiteral("History"), 1);
    library.addLecture(QStringLiteral("Optics"), 0, physics->id());
    LibrarySidebarModel model(*library.store);
    model.fetchData();
    model.toggleFolder(physics->id());
    ASSERT_EQ(describe(model), QStringList({"[Physics]", "  Optics", "[History]", "unfiled"}));
    // Reads a boolean role of the row at a position, for the rename and drop-target checks.
    const auto role = [&](int position, int role) { return model.data(model.index(position), role).toBool(); };

    // Counts row repaints so the final check can see that each state change redraws rows.
    QSignalSpy changedRows(&model, &QAbstractItemModel::dataChanged);
    model.setRenamingFolderID(physics->id());
    EXPECT_TRUE(role(0, LibrarySidebarModel::renamingRole));
    EXPECT_FALSE(role(2, LibrarySidebarModel::renamingRole));
    model.toggleFolder(physics->id());
    EXPECT_TRUE(model.expandedFolderIDs().contains(physics->id())) << "a click on the folder being renamed is ignored";
    // Clicks on the other folders still work while Physics is renamed. The second toggle collapses
    // History again, so the row positions stay 0 to 3.
    model.toggleFolder(history->id());
    EXPECT_TRUE(model.expandedFolderIDs().contains(history->id()));
    model.toggleFolder(history->id());

    model.setDropTargetFolderID(history->id());
    EXPECT_TRUE(role(2, LibrarySidebarModel::dropTargetRole));
    EXPECT_FALSE(role(0, LibrarySidebarModel::dropTargetRole));
    // Only one folder is a drop target at a time: moving the target to Physics clears History's
    // highlight.
    model.setDropTargetFolderID(physics->id());
    EXPECT_FALSE(role(2, LibrarySidebarModel::dropTargetRole));
    EXPECT_TRUE(role(0, LibrarySidebarModel::dropTargetRole));
    // The unfiled header is row 3 and can be lit as a target of its own.
    model.setUnfiledDropTargeted(true);
    EXPECT_TRUE(role(3, LibrarySidebarModel::dropTargetRole));
    EXPECT_FALSE(role(1, LibrarySidebarModel::dropTargetRole)) << "a lecture row is never a target";
    EXPECT_GE(changedRows.count(), 4) << "the rows are drawn again as the state moves";

    QSignalSpy foldersChanged(library.store.get(), &LibraryStore::foldersChanged);
    // Deleting a folder marks it deleted, emits foldersChanged once, and drops it from the
    // expanded set, the rename state and the drop target.
    model.deleteFolder(physics);
    EXPECT_TRUE(physics->isDeleted());
    EXPECT_EQ(foldersChanged.count(), 1);
    EXPECT_FALSE(model.expandedFolderIDs().contains(physics->id()));
    EXPECT_EQ(model.renamingFolderID(), std::nullopt);
    EXPECT_EQ(model.dropTargetFolderID(), std::nullopt);
    // Deleting a folder that is already deleted does nothing: the signal count stays at 1.
    model.deleteFolder(physics);
    EXPECT_EQ(foldersChanged.count(), 1);
    model.fetchData();
    EXPECT_EQ(describe(model), QStringList({"[History]", "unfiled"}))
        << "the lecture still names the deleted folder; unfiling it is the caller's";
}

// A new folder order reaches the list through the next fetch.
TEST(LibrarySidebarModel, ANewFolderOrderShowsAfterTheDebouncedFetch)
{
    Library library;
    LectureFolder* first = library.addFolder(QStringLiteral("First"), 0);
    LectureFolder* second = library.addFolder(QStringLiteral("Second"), 1);
    LibrarySidebarModel model(*library.store);
    model.fetchData();
    second->setSortOrder(0);
    first->setSortOrder(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return describe(model) == QStringList({"[Second]", "[First]", "unfiled"}); }, 10000));
}

TEST(LibrarySidebarModel, AFetchReplacesTheListsOnlyWhenTheSequenceOfRecordsChanges)
{
    Library library;
    Lecture* first = library.addLecture(QStringLiteral("First"), 2);
    library.addLecture(QStringLiteral("Second"), 1);
    LibrarySidebarModel model(*library.store);
    model.fetchData();
    QSignalSpy lists(&model, &LibrarySidebarModel::listsChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy edits(&model, &QAbstractItemModel::dataChanged);

    // A title change keeps the same records in the same order, so the fetch repaints just that one
    // row rather than resetting the model.
    first->setTitle(QStringLiteral("Renamed"));
    model.fetchData();
    EXPECT_EQ(lists.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().at(0).toModelIndex().row(), model.rowOf(first));

    // First was 2 days old and Second 1 day old. Dating First now makes it the newest, so the
    // order flips to Renamed, Second and the lists are replaced once.
    first->setDateAdded(QDateTime::currentDateTimeUtc());
    model.fetchData();
    EXPECT_EQ(lists.count(), 1);
    EXPECT_EQ(describe(model), QStringList({"Renamed", "Second"}));
}

TEST(LibrarySidebarModel, ABurstOfChangesGivesOneFetchAfterItsLast)
{
    Library library;
    LibrarySidebarModel model(*library.store);
    std::chrono::steady_clock::time_point now{};
    // poll() checks the deadline against this clock, which starts at zero and moves only when the
    // test adds to now.
    model.fetchDebouncer().setClock([&now] { return now; });
    const int before = model.fetchCount();

    // Changes come at 0, 50, ..., 200 ms, each polled 50 ms later. Every change pushes the
    // deadline back, so nothing fetches within the loop.
    for (int change = 0; change < 5; ++change) {
        library.addLecture(QStringLiteral("L%1").arg(change), change);
        now += 50ms;
        model.fetchDebouncer().poll();
    }
    EXPECT_EQ(model.fetchCount(), before);
    // At 300 ms, 100 ms after the last change at 200 ms, the single fetch runs and sees all five
    // lectures.
    now += 50ms;
    model.fetchDebouncer().poll();
    EXPECT_EQ(model.fetchCount(), before + 1);
    EXPECT_EQ(model.lectures().size(), 5);

    // A remote change, then a local one 0.2 s later: one fetch 0.1 s after the second.
    model.handleRemoteStoreChange();
    // The poll 200 ms after the remote change does not fetch. The local change at 500 ms then sets
    // the deadline to 600 ms, and only one fetch covers both.
    now += 200ms;
    model.fetchDebouncer().poll();
    library.addLecture(QStringLiteral("Later"), 9);
    now += 100ms;
    model.fetchDebouncer().poll();
    EXPECT_EQ(model.fetchCount(), before + 2);
    // A second later nothing is pending, so no further fetch runs.
    now += 1s;
    model.fetchDebouncer().poll();
    EXPECT_EQ(model.fetchCount(), before + 2);
}

TEST(LibrarySidebarModel, ABurstOfExportFolderChangesReconcilesOnceASecondAfterItsLast)
{
    Library library;
    LibrarySidebarModel model(*library.store);
    std::chrono::steady_clock::time_point now{};
    // The reconcile debouncer gets its own fake clock, and the handler only counts runs.
    model.reconcileDebouncer().setClock([&now] { return now; });
    int runs = 0;
    model.setReconcileHandler([&runs] { ++runs; });

    // Notifications are posted at 0, 500 and 1000 ms. Each is polled 500 ms later, too early to
    // fire.
    for (int change = 0; change < 3; ++change) {
        NotificationCenter::shared().post(QString::fromLatin1(ExportDirectoryWatcher::directoryDidChangeNotification));
        now += 500ms;
        model.reconcileDebouncer().poll();
    }
    // At 1999 ms, one second after the last notification minus 1 ms, nothing has run; at 2000 ms
    // the single reconcile runs.
    now += 499ms;
    model.reconcileDebouncer().poll();
    EXPECT_EQ(runs, 0);
    now += 1ms;
    model.reconcileDebouncer().poll();
    EXPECT_EQ(runs, 1);
    // Five seconds later there is no second run: the burst was reconciled once.
    now += 5s;
    model.reconcileDebouncer().poll();
    EXPECT_EQ(runs, 1);
}

TEST(LibrarySidebarModel, StatisticsFollowTheListAndDropAStaleRun)
{
    Library library;
    Lecture* complete = library.addLecture(QStringLiteral("Done"), 1, std::nullopt, QStringLiteral("complete"));
    complete->setDuration(3600);
    // One segment of three words and two screenshot times give the 3 and 2 in the expected
    // figures.
    complete->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6A","text":"three little words","startTime":0,"endTime":1,"words":[]}])"));
    complete->setScreenshotTimestamps(QByteArray("[1,2]"));
    LibrarySidebarModel model(*library.store);
    QSignalSpy changed(&model, &LibrarySidebarModel::statsChanged);
    model.fetchData();
    // Statistics are counted off the main thread and arrive with statsChanged, so the test waits
    // for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 30000));
    // The figures are a lecture count of 1, 3600 seconds, 3 words and 2 screenshots.
    EXPECT_EQ(model.stats(), (LibraryStats{1, 3600, 3, 2}));

    // A status change alone leaves the key and the figures.
    Lecture* pending = library.addLecture(QStringLiteral("Pending"), 2);
    pending->setDuration(60);
    model.fetchData();
    // The key of the run started for the two-lecture list. That run is still counting when the
    // lecture is removed below.
    const QString keyWithTwo = model.statsKey();
    // Removed again before that run ended: only the newest key's figures count.
    library.store->remove(pending);
    model.fetchData();
    // Waits until all background work is done, then spins the event loop briefly so any queued
    // result is delivered to the model.
    BackgroundWorkPool::shared().waitForDone(30000);
    QTest::qWait(50);
    EXPECT_NE(model.statsKey(), keyWithTwo);
    // The stale two-lecture run would have added the pending lecture's 60 seconds. It was dropped,
    // so the figures still show one lecture and 3600 seconds.
    EXPECT_EQ(model.stats(), (LibraryStats{1, 3600, 3, 2}));
    pending->setStatusRaw(QStringLiteral("complete"));
    // After the status change, the model's key is the one computed from its current lectures.
    EXPECT_EQ(model.statsKey(), LibraryStatistics::taskKey(model.lectures()));
}

namespace {

// A stored transcript of one segment with the given number of words.
QByteArray transcriptOf(int words)
{
    // Builds "word0 word1 …" so the counter finds exactly the requested number of words. For
    // example, 3 gives word0 word1 word2.
    QStringList text;
    for (int index = 0; index < words; ++index)
        text.append(QStringLiteral("word%1").arg(index));
    return QStringLiteral(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6A","text":"%1","startTime":0,"endTime":1,"words":[]}])")
        .arg(text.join(QLatin1Char(' ')))
        .toUtf8();
}

} // namespace

// The figures follow a lecture's status, duration, transcript and screenshots,
// counting only that lecture again, and the four change together.
TEST(LibrarySidebarModel, StatisticsFollowEachLecturesChangesWithoutCountingTheOthersAgain)
{
    Library library;
    QList<QUuid> doneIDs;
    // Twenty complete lectures of 600 seconds, 3 words and 2 screenshots each, aged 2 to 21 days
    // so all are older than Running.
    for (int index = 0; index < 20; ++index) {
        Lecture* done = library.addLecture(QStringLiteral("Done %1").arg(index), index + 2, std::nullopt, QStringLiteral("complete"));
        done->setDuration(600);
        done->setTranscriptData(transcriptOf(3));
        done->setScreenshotTimestamps(QByteArray("[1,2]"));
        doneIDs.append(done->id());
    }
    // Running has the default pending status, 300 seconds and no transcript.
    Lecture* running = library.addLecture(QStringLiteral("Running"), 1);
    running->setDuration(300);
    const QUuid runningID = running->id();
    ASSERT_TRUE(library.store->save());
    // Opened again, the records name their transcripts' files without holding them.
    QString error;
    // The old store is destroyed before the database is opened again. Running is then looked up by
    // id in the new store, because the earlier pointer came from the store just reset.
    library.store.reset();
    library.store = LibraryStore::open(library.folder.filePath(QStringLiteral("library.sqlite")), &error,
                                       LibraryStore::Autosave::disabled);
    running = library.store->lecture(runningID);

    LibrarySidebarModel model(*library.store);
    QSignalSpy changed(&model, &LibrarySidebarModel::statsChanged);
    model.fetchData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 30000));
    // The first figures come all at once.
    EXPECT_EQ(model.stats(), (LibraryStats{21, 20 * 600 + 300, 20 * 3, 20 * 2}));

    // The finished lectures' files go: counted again, they would count nothing.
    for (const QUuid& id : doneIDs) {
        const std::optional<QString> file = library.store->lecture(id)->transcriptDataReference().filePath;
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(QFile::remove(*file));
    }
    // From here, every extra count of a single lecture adds one to sharesCounted.
    const int countedBefore = model.statisticsCounter().sharesCounted();

    // A run ends: status, transcript and screenshots together.
    running->setStatusRaw(QStringLiteral("complete"));
    running->setTranscriptData(transcriptOf(4));
    running->setScreenshotTimestamps(QByteArray("[5]"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 2; }, 30000));
    // Running now adds its 4 words and 1 screenshot: 64 and 41. The others kept their earlier
    // counts even though their files are gone.
    EXPECT_EQ(model.stats(), (LibraryStats{21, 20 * 600 + 300, 20 * 3 + 4, 20 * 2 + 1}));
    // Only the completed lecture was counted again.
    EXPECT_EQ(model.statisticsCounter().sharesCounted(), countedBefore + 1);

    // Each step changes one field of Running and gives the figures expected afterwards.
    const struct {
        const char* change;
        std::function<void()> apply;
        LibraryStats expected;
    } steps[] = {
        {"a frame added", [&] { running->setScreenshotTimestamps(QByteArray("[5,6,7]")); }, {21, 20 * 600 + 300, 64, 43}},
        {"a new transcript", [&] { running->setTranscriptData(transcriptOf(9)); }, {21, 20 * 600 + 300, 69, 43}},
        {"the duration measured", [&] { running->setDuration(360); }, {21, 20 * 600 + 360, 69, 43}},
        {"processed again and failed", [&] { running->setStatusRaw(QStringLiteral("failed")); }, {21, 20 * 600 + 360, 60, 40}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        const int before = changed.count();
        step.apply();
        ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == before + 1; }, 30000));
        EXPECT_EQ(model.stats(), step.expected);
    }
    // Five recounts in all, the completion plus four steps, each of Running alone.
    EXPECT_EQ(model.statisticsCounter().sharesCounted(), countedBefore + 5);
}

TEST(LibraryDeletion, RemovesDownloadedMediaOnlyForASingleDeletionAndNeverTheUsersOwnFile)
{
    Library library;
    // Files under the downloads folder count as downloaded media. The one under "mine" stands for
    // a file the user picked, which is outside that folder.
    const QString downloads = library.folder.filePath(QStringLiteral("downloads"));
    const QString downloaded = downloads + QStringLiteral("/talk.mp4");
    const QString bulkDownloaded = downloads + QStringLiteral("/bulk.mp4");
    const QString ownFile = library.folder.filePath(QStringLiteral("mine/talk.mp4"));
    for (const QString& path : {downloaded, bulkDownloaded, ownFile})
        touch(path);

    QStringList exportsDeleted;
    LibraryDeletion::Hooks hooks;
    hooks.downloadsFolder = downloads;
    // Records each export removal as title@folder, with "-" when no library folder is given.
    hooks.deleteExport = [&exportsDeleted](const Lecture& lecture, const std::optional<QString>& folderName) {
        exportsDeleted.append(lecture.title() + QLatin1Char('@') + folderName.value_or(QStringLiteral("-")));
    };
    LibraryDeletion deletion(*library.store, hooks);

    LectureFolder* folder = library.addFolder(QStringLiteral("Course"), 0);
    Lecture* web = library.addLecture(QStringLiteral("Web"), 0, folder->id(), QStringLiteral("complete"));
    web->setLocalFilePath(downloaded);
    Lecture* own = library.addLecture(QStringLiteral("Own"), 1, std::nullopt, QStringLiteral("complete"));
    own->setLocalFilePath(ownFile);
    // Never exported: it owns no folder, whatever its name comes to.
    Lecture* unexported = library.addLecture(QStringLiteral("Unexported"), 1, folder->id(), QStringLiteral("failed"));
    // The transcript cache file is named from the lecture's id in the transcripts directory.
    // Deleting the lecture must remove it.
    const QString cacheFile = QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(web->id(), QStringLiteral(".json")));
    touch(cacheFile);

    // runOrThrow drives each deletion coroutine to its end before the next starts.
    test::runOrThrow(deletion.deleteLecture(web));
    test::runOrThrow(deletion.deleteLecture(own));
    test::runOrThrow(deletion.deleteLecture(unexported));
    EXPECT_TRUE(unexported->isDeleted());
    // A single deletion removed Web's downloaded media but kept Own's file, which lies outside the
    // downloads folder.
    EXPECT_FALSE(QFile::exists(downloaded));
    EXPECT_TRUE(QFile::exists(ownFile));
    EXPECT_FALSE(QFile::exists(cacheFile));
    EXPECT_TRUE(web->isDeleted());
    // A lecture in a library folder: its folder there and a copy at the top.
    EXPECT_EQ(exportsDeleted, QStringList({"Web@Course", "Web@-", "Own@-"}));

    // A lecture whose media is in the downloads folder, to show that a bulk deletion keeps it.
    Lecture* bulk = library.addLecture(QStringLiteral("Bulk"), 2);
    bulk->setLocalFilePath(bulkDownloaded);
    test::runOrThrow(deletion.deleteAllLectures(library.store->lectures()));
    EXPECT_TRUE(bulk->isDeleted());
    EXPECT_TRUE(QFile::exists(bulkDownloaded));
    // Deleting every lecture leaves the library folder in place.
    EXPECT_EQ(library.store->folders().size(), 1);
}

TEST(LibraryDeletion, UnprocessedMeansEveryStatusButExactlyComplete)
{
    Library library;
    LibraryDeletion deletion(*library.store, {});
    QList<Lecture*> lectures;
    // The title is the status, so the kept list names the statuses that survived.
    for (const char* status : {"pending", "failed", "missing", "transcribing", "Complete", "weird", "complete"})
        lectures.append(library.addLecture(QString::fromLatin1(status), 0, std::nullopt, QString::fromLatin1(status)));
    QSignalSpy deleting(&deletion, &LibraryDeletion::lecturesDeleting);
    test::runOrThrow(deletion.deleteUnprocessedLectures(lectures));
    ASSERT_EQ(deleting.count(), 1);
    // One signal carries all six lectures to be deleted: every status except the exact lowercase
    // "complete", including "Complete".
    EXPECT_EQ(deleting.first().at(0).value<QList<Lecture*>>().size(), 6);
    QStringList kept;
    for (Lecture* lecture : lectures) {
        if (!lecture->isDeleted())
            kept.append(lecture->title());
    }
    EXPECT_EQ(kept, QStringList{"complete"});
}

TEST(LibraryDeletion, ALiveRunIsAbortedAndAwaitedBeforeAnythingGoes)
{
    Library library;
    const QString downloads = library.folder.filePath(QStringLiteral("downloads"));
    const QString media = downloads + QStringLiteral("/running.mp4");
    touch(media);
    Lecture* running = library.addLecture(QStringLiteral("Running"), 0, std::nullopt, QStringLiteral("transcribing"));
    running->setLocalFilePath(media);
    // Run again after its export: its folder goes too.
    running->setExportDirectoryName(QStringLiteral("Running"));

    QStringList events;
    QTimer runEnd;
    runEnd.setSingleShot(true);
    LibraryDeletion::Hooks hooks;
    hooks.downloadsFolder = downloads;
    // The abort hook logs, waits on a 20 ms single-shot timer, then records whether the media
    // still existed when the run ended.
    hooks.abortRunAndWait = [&](Lecture& lecture) -> QCoro::Task<void> {
        events.append(QStringLiteral("abort ") + lecture.title());
        runEnd.start(20);
        co_await qCoro(&runEnd, &QTimer::timeout);
        events.append(QStringLiteral("ended, media ") + (QFile::exists(media) ? QStringLiteral("kept") : QStringLiteral("gone")));
    };
    hooks.deleteExport = [&](const Lecture&, const std::optional<QString>&) { events.append(QStringLiteral("export")); };
    LibraryDeletion deletion(*library.store, hooks);
    test::runOrThrow(deletion.deleteLecture(running));
    // The deletion waits for the run to end before touching anything: the media is still there
    // then, and the export goes after.
    EXPECT_EQ(events, QStringList({"abort Running", "ended, media kept", "export"}));
    // The media was in the downloads folder, so this single deletion removed it after the abort.
    EXPECT_FALSE(QFile::exists(media));
    EXPECT_TRUE(running->isDeleted());
}

// Every lecture a deletion takes is marked, and the marks are saved, before
// anything of them is removed: the next start finishes what a quit or a
// crash cut short, with the downloaded media only when the deletion took it.
TEST(LibraryDeletion, TheMarksAreSavedFirstAndTheNextStartFinishesWhatWasCutShort)
{
    Library library;
    const QString downloads = library.folder.filePath(QStringLiteral("downloads"));
    const QString single = downloads + QStringLiteral("/single.mp4");
    const QString bulk = downloads + QStringLiteral("/bulk.mp4");
    const QString ownFile = library.folder.filePath(QStringLiteral("mine/own.mp4"));
    for (const QString& path : {single, bulk, ownFile})
        touch(path);
    LectureFolder* course = library.addFolder(QStringLiteral("Course"), 0);
    Lecture* first = library.addLecture(QStringLiteral("First"), 0, course->id(), QStringLiteral("complete"));
    first->setLocalFilePath(single);
    Lecture* second = library.addLecture(QStringLiteral("Second"), 1, std::nullopt, QStringLiteral("complete"));
    second->setLocalFilePath(bulk);
    Lecture* own = library.addLecture(QStringLiteral("Own"), 2, std::nullopt, QStringLiteral("complete"));
    own->setLocalFilePath(ownFile);
    Lecture* kept = library.addLecture(QStringLiteral("Kept"), 3, std::nullopt, QStringLiteral("complete"));
    ASSERT_TRUE(library.store->save());

    // While the deletion removes: its marks are in the store already.
    QStringList seen;
    LibraryDeletion::Hooks hooks;
    hooks.downloadsFolder = downloads;
    // Logs the deletion mark each lecture carries when its export is removed, and whether the
    // store still had unsaved changes at that moment.
    hooks.deleteExport = [&](const Lecture& lecture, const std::optional<QString>&) {
        seen.append(lecture.title() + QLatin1Char(' ') + lecture.deletionInProgress().value_or(QStringLiteral("(none)"))
                    + (library.store->hasChanges() ? QStringLiteral(" unsaved") : QStringLiteral(" saved")));
    };
    {
        LibraryDeletion deletion(*library.store, hooks);
        test::runOrThrow(deletion.deleteLecture(first));
        test::runOrThrow(deletion.deleteAllLectures({second}));
    }
    // First is filed in Course, so its export is removed twice, both times after its remove_media
    // mark was saved. The bulk deletion marks Second keep_media.
    EXPECT_EQ(seen, QStringList({"First remove_media saved", "First remove_media saved", "Second keep_media saved"}));
    EXPECT_FALSE(QFile::exists(single));
    EXPECT_TRUE(QFile::exists(bulk));

    // Cut short: marked and saved, nothing removed yet.
    touch(single);
    // Again stands for a single deletion cut short: marked remove_media and saved, its downloaded
    // media and cache file still present.
    Lecture* again = library.addLecture(QStringLiteral("Again"), 4, course->id(), QStringLiteral("complete"));
    again->setLocalFilePath(single);
    again->setDeletionInProgress(QStringLiteral("remove_media"));
    // Own carries remove_media, but its file lies outside the downloads folder, so the mark alone
    // must not remove it.
    own->setDeletionInProgress(QStringLiteral("remove_media"));
    Lecture* bulkAgain = library.addLecture(QStringLiteral("Bulk again"), 5, std::nullopt, QStringLiteral("failed"));
    bulkAgain->setLocalFilePath(bulk);
    // Its export began before the run failed.
    bulkAgain->setExportDirectoryName(QStringLiteral("Bulk again"));
    bulkAgain->setDeletionInProgress(QStringLiteral("keep_media"));
    const QString cacheFile = QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(again->id(), QStringLiteral(".json")));
    touch(cacheFile);
    ASSERT_TRUE(library.store->save());

    seen.clear();
    LibraryDeletion atStart(*library.store, hooks);
    // Again, Own and Bulk again are finished, and the store is saved afterwards.
    EXPECT_EQ(atStart.finishInterruptedDeletions(), 3);
    EXPECT_FALSE(library.store->hasChanges()) << "saved";
    EXPECT_EQ(library.store->lectures(), QList<Lecture*>{kept});
    // Again in Course gives two export removals; Own and Bulk again give one each.
    EXPECT_EQ(seen.size(), 4) << seen.join(QLatin1String(", ")).toStdString() << ": two places for the lecture in a folder";
    EXPECT_FALSE(QFile::exists(single)) << "downloaded media the deletion took";
    EXPECT_TRUE(QFile::exists(bulk)) << "a bulk deletion keeps it";
    EXPECT_TRUE(QFile::exists(ownFile)) << "the user's own file is never removed";
    EXPECT_FALSE(QFile::exists(cacheFile));
    // With the marks cleared, a second start finds nothing to finish.
    EXPECT_EQ(atStart.finishInterruptedDeletions(), 0);
}
