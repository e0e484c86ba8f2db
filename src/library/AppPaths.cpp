/*
 * Decides where per-lecture folders live and looks up the synced cloud container. The outcome is
 * kept in two globals guarded by stateMutex. resolveCloudContainer retries the lookup with growing
 * waits, creates the storage folders, records the result and queues a notification.
 * startCloudContainerResolution runs that lookup on a single-thread pool. A stop source stops it
 * on quit or when shared instances are reset. The directory getters read the recorded base on each
 * call, so their answers change once resolution finds a container.
 */
#include "library/AppPaths.h"

#include "library/LibraryLocations.h"
#include "library/NotificationCenter.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace vellumark {

namespace {

// The resolution's outcome: the cloud base is written before the flag, both
// under the lock, so no reader sees one without the other.
std::mutex stateMutex;
// Stays empty until a container is found. Readers then fall back to the local base.
std::optional<QString> cloudDocuments;
bool resolutionComplete = false;

void printLine(const QString& line)
{
    // Flushed at once so the line shows up promptly even when stdout is buffered, such as when it
    // goes to a pipe.
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

std::optional<QString> identityToken()
{
    // A variable that is set but empty counts as no identity, the same as one that is unset.
    if (!qEnvironmentVariableIsSet(AppPaths::cloudContainerEnvironmentVariable))
        return std::nullopt;
    const QString value = qEnvironmentVariable(AppPaths::cloudContainerEnvironmentVariable);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> containerURL()
{
    const std::optional<QString> folder = identityToken();
    // The identity and the folder's existence are checked again on every attempt, so a folder that
    // appears between attempts is picked up.
    if (!folder || !QFileInfo(*folder).isDir())
        return std::nullopt;
    return QFileInfo(*folder).absoluteFilePath();
}

void forgetResolution()
{
    const std::lock_guard lock(stateMutex);
    cloudDocuments.reset();
    resolutionComplete = false;
}

void markCompleteAndAnnounce(const std::optional<QString>& documents)
{
    {
        const std::lock_guard lock(stateMutex);
        if (documents)
            cloudDocuments = documents;
        // When there is no container, the flag is still set and any earlier base is left as it
        // was.
        resolutionComplete = true;
    }
    // Registers forgetResolution with SharedInstances, the same reset the test hook below
    // performs.
    SharedInstances::add(forgetResolution);
    NotificationCenter& center = NotificationCenter::shared();
    // The post is queued to the notification center's thread rather than run on the worker that
    // resolved the container.
    QMetaObject::invokeMethod(
        &center, [&center] { center.post(QLatin1String(AppPaths::cloudContainerResolvedNotification)); },
        Qt::QueuedConnection);
}

} // namespace

std::optional<QString> AppPaths::cloudDocumentsURL()
{
    const std::lock_guard lock(stateMutex);
    return cloudDocuments;
}

bool AppPaths::isCloudResolutionComplete()
{
    const std::lock_guard lock(stateMutex);
    return resolutionComplete;
}

QString AppPaths::localBase()
{
    return LibraryLocations::applicationDataFolder();
}

QString AppPaths::directory(const QString& name)
{
    // The base is chosen on each call, so paths move to the container's Documents folder as soon
    // as resolution records it.
    const QString base = cloudDocumentsURL().value_or(localBase());
    return QDir(base).filePath(name);
}

QString AppPaths::transcriptsDirectory()
{
    return directory(QStringLiteral("transcripts"));
}

QString AppPaths::keyframesDirectory()
{
    return directory(QStringLiteral("keyframes"));
}

QString AppPaths::consolidatedDirectory()
{
    return directory(QStringLiteral("consolidated"));
}

QString AppPaths::screenshotsDirectory()
{
    return directory(QStringLiteral("screenshots"));
}

QString AppPaths::defaultExportRoot()
{
    const bool preferLocal = UserDefaults::standard()->value(QLatin1String(preferLocalExportsKey), false).toBool();
    const std::optional<QString> cloud = cloudDocumentsURL();
    // The cloud exports folder is used only when both conditions hold: local exports are not
    // preferred and a container was found.
    if (!preferLocal && cloud)
        return QDir(*cloud).filePath(QStringLiteral("exports"));
    return QDir(QDir::homePath()).filePath(QStringLiteral("VellumarkLibrary"));
}

std::chrono::seconds AppPaths::waitAfterAttempt(int attempt)
{
    // Attempts 1 and 2 wait 5 s, attempt 3 waits 10 s, and every later attempt waits 20 s.
    if (attempt <= 2)
        return std::chrono::seconds(5);
    if (attempt == 3)
        return std::chrono::seconds(10);
    return std::chrono::seconds(20);
}

void AppPaths::sleepFor(std::chrono::seconds wait, std::stop_token stopToken)
{
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    // The predicate never becomes true, so the wait ends only when the time runs out or a stop is
    // requested.
    condition.wait_for(lock, stopToken, wait, [] { return false; });
}

void AppPaths::resolveCloudContainer(int maxAttempts, std::stop_token stopToken, const SleepFunction& sleep)
{
    // Only a container that was already found stops the call here. After an earlier run that found
    // nothing, a new call looks again.
    if (cloudDocumentsURL())
        return;
    // A maxAttempts of zero or less still makes one lookup.
    maxAttempts = std::max(1, maxAttempts);

    if (!identityToken()) {
        printLine(QStringLiteral("[AppPaths] ubiquityIdentityToken nil — iCloud not available. Using local storage."));
        markCompleteAndAnnounce(std::nullopt);
        return;
    }

    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        if (const std::optional<QString> container = containerURL()) {
            const QString documents = QDir(*container).filePath(QStringLiteral("Documents"));
            for (const char* name : {"screenshots", "transcripts", "keyframes", "consolidated", "exports"})
                QDir().mkpath(QDir(documents).filePath(QLatin1String(name)));
            printLine(QStringLiteral("[AppPaths] iCloud container resolved (attempt %1): %2").arg(attempt).arg(documents));
            markCompleteAndAnnounce(documents);
            return;
        }
        // There is no wait after the last attempt. With maxAttempts 3, the waits are 5 s and then
        // 5 s.
        if (attempt < maxAttempts) {
            const std::chrono::seconds wait = waitAfterAttempt(attempt);
            printLine(QStringLiteral("[AppPaths] Container not yet available (attempt %1/%2), retrying in %3s…")
                          .arg(attempt)
                          .arg(maxAttempts)
                          .arg(qlonglong(wait.count())));
            // A stop request makes this return early, and the next attempt runs at once. That is
            // how quitting hurries the loop to its end.
            sleep(wait, stopToken);
        }
    }
    printLine(QStringLiteral("[AppPaths] iCloud container unavailable after %1 attempts — using local App Support.")
                  .arg(maxAttempts));
    markCompleteAndAnnounce(std::nullopt);
}

QFuture<void> AppPaths::startCloudContainerResolution(int maxAttempts)
{
    // A thread of its own, so the waits hold no thread of the shared pool. On
    // quit the waits end early and the remaining lookups finish at once.
    static QThreadPool* pool = [] {
        // The application instance owns the pool, so it is destroyed with the application.
        auto* threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(1);
        threads->setObjectName(QStringLiteral("io.tessolin.vellumark.cloudcontainer"));
        return threads;
    }();
    static std::stop_source stopSource;
    static std::once_flag quitHook;
    // The quit hook is connected only once, however many resolutions are started.
    std::call_once(quitHook, [] {
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
                stopSource.request_stop();
                pool->waitForDone();
            });
    });
    // A test forgets the outcome after ending a resolution still running.
    SharedInstances::add([] {
        stopSource.request_stop();
        pool->waitForDone();
        // A fresh stop source is installed so that a later resolution does not start already
        // stopped.
        stopSource = std::stop_source();
        forgetResolution();
    });
    return QtConcurrent::run(pool, [maxAttempts] { resolveCloudContainer(maxAttempts, stopSource.get_token()); });
}

} // namespace vellumark
