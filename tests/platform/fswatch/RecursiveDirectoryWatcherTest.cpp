#include "platform/fswatch/RecursiveDirectoryWatcher.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace std::chrono_literals;

namespace {

QString makeTree()
{
    const QString root = QDir::homePath() + "/tree";
    QDir().mkpath(root + "/a/b/c");
    QDir().mkpath(root + "/d");
    QFile file(root + "/a/b/c/existing.txt");
    file.open(QIODevice::WriteOnly);
    file.write("content");
    return root;
}

} // namespace

TEST(RecursiveDirectoryWatcher, WatchesEveryFolderOfTheTreeButReadsAreNoChange)
{
    const QString root = makeTree();
    RecursiveDirectoryWatcher watcher;
    ASSERT_TRUE(watcher.start(root));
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
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(watcher.watchedFolderCount(), 7);
}

TEST(RecursiveDirectoryWatcher, TheFirstChangeComesAtOnceAndLaterOnesAtMostOncePerLatency)
{
    const QString root = makeTree();
    RecursiveDirectoryWatcher watcher(400ms);
    ASSERT_TRUE(watcher.start(root));
    QSignalSpy changes(&watcher, &RecursiveDirectoryWatcher::changed);

    for (int index = 0; index < 10; ++index) {
        QFile file(root + QStringLiteral("/d/file%1.txt").arg(index));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        QTest::qWait(50);
    }
    // Ten changes over half a second: one at once, then at most one per 0.4 s.
    QTest::qWait(600);
    EXPECT_GE(changes.count(), 2);
    EXPECT_LE(changes.count(), 3);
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
    ASSERT_TRUE(watcher.start(link, &error)) << error.toStdString();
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
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 1);
}
