#include "platform/fswatch/RecursiveDirectoryWatcher.h"

#include "TestPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace std::chrono_literals;

namespace {

QString makeTree(const QString& name = QStringLiteral("tree"))
{
    const QString root = QDir::homePath() + "/" + name;
    QDir().mkpath(root + "/a/b/c");
    QDir().mkpath(root + "/d");
    QFile file(root + "/a/b/c/existing.txt");
    file.open(QIODevice::WriteOnly);
    file.write("content");
    return root;
}

// Starts the watcher and waits until the folders below the root are watched.
bool startAndWaitForTree(RecursiveDirectoryWatcher& watcher, const QString& root, QString* error = nullptr)
{
    QSignalSpy treeWatched(&watcher, &RecursiveDirectoryWatcher::treeWatched);
    if (!watcher.start(root, error))
        return false;
    return !watcher.isWalkingTree() || treeWatched.wait(10000);
}

// Runs the event loop until the condition holds, for at most a bound far
// beyond any latency under test.
template<typename Condition>
bool eventually(Condition condition)
{
    return QTest::qWaitFor(condition, 15000);
}

} // namespace

TEST(RecursiveDirectoryWatcher, WatchesEveryFolderOfTheTreeButReadsAreNoChange)
{
    const QString root = makeTree();
    RecursiveDirectoryWatcher watcher;
    ASSERT_TRUE(startAndWaitForTree(watcher, root));
    EXPECT_EQ(watcher.watchedFolderCount(), 5);
    QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);

    QFile existing(root + "/a/b/c/existing.txt");
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("content"));
    existing.close();
    QDir(root).entryList();
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 0);

    QDir().mkpath(root + "/d/new/deeper");
    ASSERT_TRUE(eventually([&] { return changes.count() > 0; }));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(watcher.watchedFolderCount(), 7);
}

TEST(RecursiveDirectoryWatcher, TheFirstChangeComesAtOnceAndLaterOnesAtMostOncePerLatency)
{
    const QString root = makeTree();
    RecursiveDirectoryWatcher watcher(400ms);
    ASSERT_TRUE(startAndWaitForTree(watcher, root));
    QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);

    QElapsedTimer writing;
    writing.start();
    for (int index = 0; index < 10; ++index) {
        QFile file(root + QStringLiteral("/d/file%1.txt").arg(index));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        QTest::qWait(50);
    }
    // Ten changes over about half a second: one at once, then at most one per
    // 0.4 s of the time the writes really took (a loaded machine stretches it).
    const qint64 writingMilliseconds = writing.elapsed();
    EXPECT_TRUE(eventually([&] { return changes.count() >= 2; }));
    QTest::qWait(600); // the last report of the burst has come by then
    EXPECT_LE(changes.count(), 2 + writingMilliseconds / 400);
}

TEST(RecursiveDirectoryWatcher, AMissingFolderCannotBeWatched)
{
    RecursiveDirectoryWatcher watcher;
    QString error;
    EXPECT_FALSE(watcher.start(QDir::homePath() + "/absent", &error));
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(error.isEmpty());
}

TEST(RecursiveDirectoryWatcher, ARootGivenThroughASymbolicLinkIsWatched)
{
    // A chosen folder is often a link to a folder on another disk; the links
    // inside the tree are not followed.
    const QString target = makeTree();
    const QString link = QDir::homePath() + "/linked-tree";
    ASSERT_TRUE(QFile::link(target, link));
    QDir().mkpath(QDir::homePath() + "/outside");
    ASSERT_TRUE(QFile::link(QDir::homePath() + "/outside", target + "/d/link-to-outside"));

    RecursiveDirectoryWatcher watcher;
    QString error;
    ASSERT_TRUE(startAndWaitForTree(watcher, link, &error)) << error.toStdString();
    EXPECT_EQ(watcher.watchedFolderCount(), 5);
    QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);

    QFile outside(QDir::homePath() + "/outside/file.txt");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("x");
    outside.close();
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 0);

    // A new folder right below the root, as a new export makes.
    ASSERT_TRUE(QDir().mkpath(target + "/new-export"));
    EXPECT_TRUE(eventually([&] { return changes.count() > 0; }));
    EXPECT_EQ(changes.count(), 1);
}

TEST(RecursiveDirectoryWatcher, AFolderMovedOutIsDroppedAndOneMovedWithinIsFollowed)
{
    // Tree: a, a/b, a/b/c, d below the root. Each case moves a around, then
    // writes into where a/b ended up.
    const struct {
        const char* name;
        QStringList moves; // from, to, from, to, ... relative to the home folder
        const char* writtenFolder;
        int folderCount;
        bool changeExpected;
    } cases[] = {
        {"moved out", {"tree/a", "outside/a"}, "outside/a/b", 2, false},
        {"moved within", {"tree/a", "tree/d/renamed"}, "tree/d/renamed/b", 5, true},
        {"renamed in place", {"tree/a", "tree/z"}, "tree/z/b", 5, true},
        {"moved out and back in", {"tree/a", "outside/a", "outside/a", "tree/back"}, "tree/back/b", 5, true},
    };
    const QString home = QDir::homePath();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QDir(home + "/tree").removeRecursively();
        QDir(home + "/outside").removeRecursively();
        QDir().mkpath(home + "/outside");
        const QString root = makeTree();
        RecursiveDirectoryWatcher watcher(100ms);
        ASSERT_TRUE(startAndWaitForTree(watcher, root));
        QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);

        for (qsizetype index = 0; index + 1 < testCase.moves.size(); index += 2)
            ASSERT_TRUE(QDir().rename(home + "/" + testCase.moves[index], home + "/" + testCase.moves[index + 1]));
        ASSERT_TRUE(eventually([&] { return changes.count() > 0; }));
        EXPECT_TRUE(eventually([&] { return watcher.watchedFolderCount() == testCase.folderCount; }))
            << watcher.watchedFolderCount();
        changes.clear();

        // A folder made inside the moved one is watched under its new path,
        // so a file written into it is seen.
        const QString folder = home + "/" + testCase.writtenFolder;
        ASSERT_TRUE(QDir().mkpath(folder + "/new"));
        if (testCase.changeExpected) {
            ASSERT_TRUE(eventually([&] {
                return changes.count() > 0 && watcher.watchedFolderCount() == testCase.folderCount + 1;
            })) << watcher.watchedFolderCount();
            changes.clear();
        }
        QFile file(folder + "/new/file.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        if (testCase.changeExpected) {
            EXPECT_TRUE(eventually([&] { return changes.count() > 0; })) << "a file written into the folder made after the move";
            QTest::qWait(300); // the write's last report has come by then
            changes.clear();
            ASSERT_TRUE(QFile::remove(folder + "/new/file.txt"));
            EXPECT_TRUE(eventually([&] { return changes.count() > 0; })) << "a change inside the folder made after the move";
        } else {
            QTest::qWait(500);
            EXPECT_EQ(changes.count(), 0);
        }
    }
}

TEST(RecursiveDirectoryWatcher, TheTreeIsWalkedBesideTheCallerAndFoldersMadeMeanwhileAreWatched)
{
    // A large export root: start() returns with only the root watched, and
    // folders made below it while the walk runs end up watched all the same,
    // whether the walk listed their parent before or after they were made.
    const QString root = QDir::homePath() + "/large";
    constexpr int folderCount = 3000;
    for (int index = 0; index < folderCount; ++index)
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/lecture %1/images").arg(index)));

    RecursiveDirectoryWatcher watcher(100ms);
    QSignalSpy treeWatched(&watcher, &RecursiveDirectoryWatcher::treeWatched);
    QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);
    ASSERT_TRUE(watcher.start(root));
    EXPECT_TRUE(watcher.isWalkingTree());
    EXPECT_EQ(watcher.watchedFolderCount(), 1);
    QStringList madeMeanwhile;
    for (int index = 0; index < folderCount; index += 5)
        madeMeanwhile.append(root + QStringLiteral("/lecture %1/images/new").arg(index));
    madeMeanwhile.append(root + "/new export/images");
    for (const QString& folder : std::as_const(madeMeanwhile))
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(treeWatched.wait(30000));
    EXPECT_FALSE(watcher.isWalkingTree());
    ASSERT_TRUE(eventually([&] { return changes.count() > 0; }));
    const qsizetype expectedFolderCount = 1 + 2 * folderCount + madeMeanwhile.size() + 1;
    EXPECT_TRUE(eventually([&] { return watcher.watchedFolderCount() == expectedFolderCount; }))
        << watcher.watchedFolderCount();

    for (const QString& folder : {madeMeanwhile.first(), madeMeanwhile.last()}) {
        SCOPED_TRACE(folder.toStdString());
        QTest::qWait(200); // reports still due for earlier changes have come by then
        changes.clear();
        QFile file(folder + "/file.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        EXPECT_TRUE(eventually([&] { return changes.count() > 0; }));
    }
}

TEST(RecursiveDirectoryWatcher, AWatchStoppedDuringItsWalkDeliversNothingLater)
{
    const QString root = QDir::homePath() + "/large";
    for (int index = 0; index < 2000; ++index)
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/lecture %1/images").arg(index)));
    const QString other = makeTree();

    RecursiveDirectoryWatcher watcher(100ms);
    QSignalSpy treeWatched(&watcher, &RecursiveDirectoryWatcher::treeWatched);
    ASSERT_TRUE(watcher.start(root));
    ASSERT_TRUE(watcher.start(other));
    ASSERT_TRUE(treeWatched.wait(30000));
    QTest::qWait(500);
    // Only the second tree's walk reports, and its folders alone are watched.
    EXPECT_EQ(treeWatched.count(), 1);
    EXPECT_EQ(watcher.watchedFolderCount(), 5);
}
