/*
 * Tests the cloud-container resolution and the data-path accessors that depend on it. Resolution
 * tries a number of times to find a container folder. It either adopts that folder's Documents
 * subfolder as the data base or settles on the local base, and in both cases it posts one
 * notification. FakeClock stands in for the sleep function, so waits are recorded instead of
 * slept, and it can create the container during a chosen wait. ResolvedNotifications counts the
 * posts and records whether the completion flag was already set when each arrived. Each test
 * captures stdout to compare the progress lines, then pumps the event loop before checking
 * notifications.
 */
#include "library/AppPaths.h"
#include "library/NotificationCenter.h"
#include "platform/settings/UserDefaults.h"

#include "TestEnvironment.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

using namespace vellumark;
using namespace std::chrono_literals;

namespace {

// Counts "AppPathsCloudContainerResolved" and what the flag read when it came.
struct ResolvedNotifications
{
    // Number of posts with the resolved-notification name; other names are ignored.
    int count = 0;
    // Read inside the handler, so true proves the completion flag was set before the post went
    // out.
    bool flagWhenPosted = false;

    ResolvedNotifications()
    {
        // The shared center is also the context object, so the handler runs in the center's thread
        // and is delivered by the event loop when the post is queued.
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &NotificationCenter::shared(),
                         [this](const QString& name) {
                             if (name != QLatin1String(AppPaths::cloudContainerResolvedNotification))
                                 return;
                             ++count;
                             // Captures the flag at delivery time; checking it later would not
                             // show the order of setting and posting.
                             flagWhenPosted = AppPaths::isCloudResolutionComplete();
                         });
    }
};

// Records the waits instead of sleeping; can run an action at a given wait.
struct FakeClock
{
    // Seconds of each requested wait, in call order; its size is the number of waits.
    std::vector<long long> waits;
    // Receives the 1-based index of the wait just recorded, e.g. 2 during the second wait.
    std::function<void(int)> onWait;

    AppPaths::SleepFunction function()
    {
        // Ignores the stop token and returns at once, so a five-attempt run takes no real time.
        return [this](std::chrono::seconds wait, std::stop_token) {
            waits.push_back(wait.count());
            // Called after the push, so the index it gets equals waits.size().
            if (onWait)
                onWait(int(waits.size()));
        };
    }
};

QString home()
{
    return QDir::homePath();
}

// Expected local base, built from the home folder independently of the code under test.
QString localBase()
{
    return home() + QStringLiteral("/.local/share/io.tessolin.Vellumark");
}

// SkipEmptyParts drops the empty piece after the final newline, so each printed line is one entry.
QStringList outputLines(const std::string& output)
{
    return QString::fromStdString(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// With no container variable set, resolution finishes on the first check without any wait and
// leaves every path in the local base.
TEST(AppPaths, WithoutACloudIdentityEverythingIsLocalAndResolutionEndsAtOnce)
{
    ResolvedNotifications notifications;
    FakeClock clock;
    // Taken before resolving, to show the pre-resolution value is already the local path.
    const QString before = AppPaths::transcriptsDirectory();
    // Assumes each test starts with resolution unfinished.
    EXPECT_FALSE(AppPaths::isCloudResolutionComplete());

    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(5, {}, clock.function());
    const QStringList lines = outputLines(testing::internal::GetCapturedStdout());
    // Delivers any queued post before the counts are read.
    QCoreApplication::processEvents();

    EXPECT_EQ(lines, QStringList{QStringLiteral(
                         "[AppPaths] ubiquityIdentityToken nil — iCloud not available. Using local storage.")});
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_TRUE(AppPaths::isCloudResolutionComplete());
    EXPECT_EQ(notifications.count, 1);
    EXPECT_TRUE(notifications.flagWhenPosted);
    // An empty optional converts to false, so this asserts that no cloud base was adopted.
    EXPECT_FALSE(AppPaths::cloudDocumentsURL());

    EXPECT_EQ(before, localBase() + "/transcripts");
    EXPECT_EQ(AppPaths::keyframesDirectory(), localBase() + "/keyframes");
    EXPECT_EQ(AppPaths::consolidatedDirectory(), localBase() + "/consolidated");
    EXPECT_EQ(AppPaths::screenshotsDirectory(), localBase() + "/screenshots");
    EXPECT_EQ(AppPaths::defaultExportRoot(), home() + "/VellumarkLibrary");
    // The accessors create nothing.
    EXPECT_FALSE(QFileInfo::exists(localBase() + "/transcripts"));
    EXPECT_FALSE(QFileInfo::exists(home() + "/VellumarkLibrary"));
}

// The container folder is missing for attempts 1 and 2 and exists by attempt 3, so there are
// exactly two waits of 5 seconds before it is adopted.
TEST(AppPaths, ContainerFoundAtTheThirdAttemptBecomesTheBase)
{
    const QString container = home() + QStringLiteral("/CloudDrive/Vellumark");
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    ResolvedNotifications notifications;
    FakeClock clock;
    // The container appears during the second wait.
    clock.onWait = [&](int wait) {
        // Creating it during wait 2 means the check right after that wait, attempt 3, finds it.
        if (wait == 2)
            QDir().mkpath(container);
    };
    const QString before = AppPaths::screenshotsDirectory();

    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(5, {}, clock.function());
    const QStringList lines = outputLines(testing::internal::GetCapturedStdout());
    QCoreApplication::processEvents();

    // The adopted base is the container's Documents subfolder, not the container itself.
    const QString documents = container + QStringLiteral("/Documents");
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("[AppPaths] Container not yet available (attempt 1/5), retrying in 5s…"),
                         QStringLiteral("[AppPaths] Container not yet available (attempt 2/5), retrying in 5s…"),
                         QStringLiteral("[AppPaths] iCloud container resolved (attempt 3): ") + documents,
                     }));
    EXPECT_EQ(clock.waits, (std::vector<long long>{5, 5}));
    // Adoption creates all five data subfolders under the new base.
    for (const char* name : {"screenshots", "transcripts", "keyframes", "consolidated", "exports"})
        EXPECT_TRUE(QFileInfo(documents + "/" + name).isDir()) << name;
    EXPECT_EQ(AppPaths::cloudDocumentsURL(), std::optional<QString>(documents));
    EXPECT_TRUE(AppPaths::isCloudResolutionComplete());
    EXPECT_EQ(notifications.count, 1);
    EXPECT_TRUE(notifications.flagWhenPosted);

    // A path taken before keeps pointing into the local base; the accessor now
    // points into the cloud base.
    EXPECT_EQ(before, localBase() + "/screenshots");
    EXPECT_EQ(AppPaths::screenshotsDirectory(), documents + "/screenshots");
    EXPECT_EQ(AppPaths::directory("transcripts"), documents + "/transcripts");
    EXPECT_EQ(AppPaths::defaultExportRoot(), documents + "/exports");

    // Preferring local exports moves only the export root.
    UserDefaults::standard()->setValue(AppPaths::preferLocalExportsKey, true);
    EXPECT_EQ(AppPaths::defaultExportRoot(), home() + "/VellumarkLibrary");
    EXPECT_EQ(AppPaths::keyframesDirectory(), documents + "/keyframes");

    // A second run after success does nothing at all.
    testing::internal::CaptureStdout();
    // Once a cloud base is adopted, a repeat run prints nothing, waits nothing and posts nothing.
    AppPaths::resolveCloudContainer(5, {}, clock.function());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    QCoreApplication::processEvents();
    EXPECT_EQ(notifications.count, 1);
    // Still the two waits from the first run.
    EXPECT_EQ(clock.waits.size(), 2u);
}

// The folder never appears: five attempts with a wait between each pair, so four waits, and no
// wait after the last attempt. It ends with the local base and a single post.
TEST(AppPaths, ContainerNeverFoundEndsLocalAfterTheLastAttempt)
{
    qputenv(AppPaths::cloudContainerEnvironmentVariable, (home() + "/NotThere").toUtf8());
    ResolvedNotifications notifications;
    FakeClock clock;

    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(5, {}, clock.function());
    const QStringList lines = outputLines(testing::internal::GetCapturedStdout());
    QCoreApplication::processEvents();

    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("[AppPaths] Container not yet available (attempt 1/5), retrying in 5s…"),
                         QStringLiteral("[AppPaths] Container not yet available (attempt 2/5), retrying in 5s…"),
                         QStringLiteral("[AppPaths] Container not yet available (attempt 3/5), retrying in 10s…"),
                         QStringLiteral("[AppPaths] Container not yet available (attempt 4/5), retrying in 20s…"),
                         QStringLiteral("[AppPaths] iCloud container unavailable after 5 attempts — using local App Support."),
                     }));
    // Waits come from waitAfterAttempt(1..4): 5, 5, 10, 20.
    EXPECT_EQ(clock.waits, (std::vector<long long>{5, 5, 10, 20}));
    EXPECT_TRUE(AppPaths::isCloudResolutionComplete());
    EXPECT_FALSE(AppPaths::cloudDocumentsURL());
    EXPECT_EQ(notifications.count, 1);
    EXPECT_EQ(AppPaths::transcriptsDirectory(), localBase() + "/transcripts");
    EXPECT_EQ(AppPaths::defaultExportRoot(), home() + "/VellumarkLibrary");
}

// Attempts 1 and 2 wait 5 s, attempt 3 waits 10 s, and attempt 4 and every later one wait 20 s,
// e.g. attempt 9 still waits 20 s.
TEST(AppPaths, WaitsGrowFromFiveToTwentySeconds)
{
    const std::vector<std::pair<int, long long>> cases = {{1, 5}, {2, 5}, {3, 10}, {4, 20}, {5, 20}, {9, 20}};
    for (const auto& [attempt, seconds] : cases)
        EXPECT_EQ(AppPaths::waitAfterAttempt(attempt).count(), seconds) << "attempt " << attempt;
}

// Uses the built-in sleep with a token that has already been stopped. The 5 + 5 seconds of waits
// end early, yet all three attempts run and print: two retry lines and the final one.
TEST(AppPaths, AStopRequestShortensTheWaitsButEveryAttemptIsMade)
{
    qputenv(AppPaths::cloudContainerEnvironmentVariable, (home() + "/NotThere").toUtf8());
    std::stop_source stopSource;
    stopSource.request_stop();
    QElapsedTimer timer;
    timer.start();
    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(3, stopSource.get_token());
    const QStringList lines = outputLines(testing::internal::GetCapturedStdout());
    // Well under the 10 s the two waits would take if slept in full.
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().startsWith("[AppPaths] iCloud container unavailable after 3 attempts"));
    EXPECT_TRUE(AppPaths::isCloudResolutionComplete());
}

// The background start returns a future. Even though resolution runs off the main thread, the
// notification must reach handlers on the application's thread.
TEST(AppPaths, BackgroundResolutionPostsOnTheGuiThread)
{
    const QString container = home() + QStringLiteral("/Synced");
    // Created beforehand so the first attempt succeeds.
    QDir().mkpath(container);
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    QThread* postedOn = nullptr;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &NotificationCenter::shared(),
                     [&](const QString& name) {
                         if (name == QLatin1String(AppPaths::cloudContainerResolvedNotification))
                             postedOn = QThread::currentThread();
                     });
    testing::internal::CaptureStdout();
    QFuture<void> resolution = AppPaths::startCloudContainerResolution(5);
    resolution.waitForFinished();
    // Only ends the capture; the output is not checked here.
    testing::internal::GetCapturedStdout();
    QCoreApplication::processEvents();
    EXPECT_EQ(postedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(AppPaths::cloudDocumentsURL(), std::optional<QString>(container + "/Documents"));
}
