#include "library/ExportDirectoryWatcher.h"
#include "library/NotificationCenter.h"

#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace vellumark;

namespace {

// The times (ms since the recorder was made) at which the change notification arrived.
struct ChangeNotifications
{
    QElapsedTimer clock;
    std::vector<qint64> times;

    // Runs the event loop until that many notifications have arrived; false
    // when they have not within a bound far beyond the quiet period.
    bool waitFor(std::size_t count)
    {
        return QTest::qWaitFor([&] { return times.size() >= count; }, 15000);
    }

    ChangeNotifications()
    {
        clock.start();
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &NotificationCenter::shared(),
                         [this](const QString& name) {
                             if (name == QLatin1String(ExportDirectoryWatcher::directoryDidChangeNotification))
                                 times.push_back(clock.elapsed());
                         });
    }
};

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString makeFolder(const QString& name)
{
    const QString path = QDir::homePath() + "/" + name;
    QDir().mkpath(path);
    return path;
}

// Long enough for a change that was going to be reported to have been.
constexpr int quietPeriodAndMarginMilliseconds = int(ExportDirectoryWatcher::quietPeriod.count()) + 500;

} // namespace

TEST(ExportDirectoryWatcher, OneNotificationFollowsABurstAfterTheQuietPeriod)
{
    const QString root = makeFolder("Exports");
    QDir().mkpath(root + "/2024-03-01 Old lecture");
    touch(root + "/before.txt"); // before the watch: never reported
    ExportDirectoryWatcher watcher;
    testing::internal::CaptureStdout();
    watcher.watch(root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ExportWatcher] Watching: " + root.toStdString() + "\n");

    ChangeNotifications notifications;
    QTest::qWait(2000);
    EXPECT_TRUE(notifications.times.empty());

    // Three changes one second apart, the last one deep in an existing folder.
    const qint64 start = notifications.clock.elapsed();
    touch(root + "/a.txt");
    QTest::qWait(1000);
    touch(root + "/b.txt");
    QTest::qWait(1000);
    touch(root + "/2024-03-01 Old lecture/index.html");
    const qint64 last = notifications.clock.elapsed();
    testing::internal::CaptureStdout();
    const bool notified = notifications.waitFor(1);
    QTest::qWait(quietPeriodAndMarginMilliseconds); // and no second one follows
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(notified) << "burst started at " << start;
    ASSERT_EQ(notifications.times.size(), 1u) << "burst started at " << start;
    // About 1.5 s after the last change: never sooner; later only as much as
    // a busy machine delays a timer.
    EXPECT_GE(notifications.times.front() - last, 1400);
    EXPECT_LE(notifications.times.front() - last, 4500);
    EXPECT_EQ(output, "[ExportWatcher] Change detected — posting notification\n");
}

TEST(ExportDirectoryWatcher, FoldersMadeAfterTheStartAreWatchedToo)
{
    const QString root = makeFolder("Exports");
    ExportDirectoryWatcher watcher;
    testing::internal::CaptureStdout();
    watcher.watch(root);
    testing::internal::GetCapturedStdout();
    ChangeNotifications notifications;

    QDir().mkpath(root + "/New lecture/images");
    ASSERT_TRUE(notifications.waitFor(1));
    QTest::qWait(quietPeriodAndMarginMilliseconds);
    ASSERT_EQ(notifications.times.size(), 1u);

    // A file written later into the new nested folder is a change as well.
    touch(root + "/New lecture/images/0001.jpg");
    EXPECT_TRUE(notifications.waitFor(2));
}

TEST(ExportDirectoryWatcher, TheSamePathKeepsTheWatchAndAnotherReplacesIt)
{
    const QString first = makeFolder("First");
    const QString second = makeFolder("Second");
    ExportDirectoryWatcher watcher;
    testing::internal::CaptureStdout();
    watcher.watch(first);
    watcher.watch(first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ExportWatcher] Watching: " + first.toStdString() + "\n");

    ChangeNotifications notifications;
    touch(first + "/pending.txt");
    QTest::qWait(200);
    testing::internal::CaptureStdout();
    watcher.watch(second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ExportWatcher] Watching: " + second.toStdString() + "\n");
    EXPECT_EQ(watcher.watchedPath(), std::optional<QString>(second));

    // The notification already pending from the old path still follows ...
    ASSERT_TRUE(notifications.waitFor(1));
    // ... but the old path is no longer watched.
    touch(first + "/ignored.txt");
    QTest::qWait(quietPeriodAndMarginMilliseconds);
    EXPECT_EQ(notifications.times.size(), 1u);
    touch(second + "/seen.txt");
    EXPECT_TRUE(notifications.waitFor(2));
}

TEST(ExportDirectoryWatcher, AMissingFolderIsReportedAndTriedAgainLater)
{
    const QString root = QDir::homePath() + "/VellumarkLibrary";
    ExportDirectoryWatcher watcher;
    ChangeNotifications notifications;
    testing::internal::CaptureStdout();
    watcher.watch(root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ExportWatcher] Failed to create stream for: " + root.toStdString() + "\n");
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_EQ(watcher.watchedPath(), std::optional<QString>(root));

    QDir().mkpath(root);
    QTest::qWait(1700);
    EXPECT_TRUE(notifications.times.empty());

    testing::internal::CaptureStdout();
    watcher.watch(root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ExportWatcher] Watching: " + root.toStdString() + "\n");
    EXPECT_TRUE(watcher.isWatching());
}

TEST(ExportDirectoryWatcher, APendingNotificationOutlivesTheWatcher)
{
    const QString root = makeFolder("Exports");
    ChangeNotifications notifications;
    {
        ExportDirectoryWatcher watcher;
        testing::internal::CaptureStdout();
        watcher.watch(root);
        testing::internal::GetCapturedStdout();
        touch(root + "/a.txt");
        QTest::qWait(300);
    }
    testing::internal::CaptureStdout();
    const bool notified = notifications.waitFor(1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(notified);
}

TEST(ExportDirectoryWatcher, ARootRemovedAndMadeAgainIsWatchedAgainOnTheNextCall)
{
    const QString root = makeFolder("VellumarkLibrary");
    QDir().mkpath(root + "/Lecture");
    ExportDirectoryWatcher watcher;
    ChangeNotifications notifications;
    testing::internal::CaptureStdout();
    watcher.watch(root);
    testing::internal::GetCapturedStdout();

    // The user deletes the whole folder; the next export makes it again.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watcher.isWatching(); }, 15000));
    QDir().mkpath(root);
    testing::internal::CaptureStdout();
    const bool removalNotified = notifications.waitFor(1);
    QTest::qWait(quietPeriodAndMarginMilliseconds); // making it again is not seen
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(removalNotified);
    ASSERT_EQ(notifications.times.size(), 1u);

    testing::internal::CaptureStdout();
    watcher.watch(root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ExportWatcher] Watching: " + root.toStdString() + "\n");
    QDir().mkpath(root + "/New lecture");
    testing::internal::CaptureStdout();
    const bool notifiedAgain = notifications.waitFor(2);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(notifiedAgain);
}
