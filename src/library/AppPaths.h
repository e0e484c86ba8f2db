#pragma once

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace vellumark {

// Where the per-lecture files and the exports live. Every per-lecture folder
// lies under one base: the "Documents" folder of the synced cloud container
// once it has been found, else the application's folder in the local data
// folder. Nothing is ever moved between the two bases.
//
// The synced container is the folder named by the environment variable
// VELLUMARK_CLOUD_CONTAINER; when the variable is unset there is no cloud
// identity at all, when it names a folder that does not exist (yet) the
// container is "not yet available".
//
// All members may be used from any thread.
class AppPaths
{
public:
    AppPaths() = delete;

    static constexpr const char* cloudContainerResolvedNotification = "AppPathsCloudContainerResolved";
    static constexpr const char* cloudContainerIdentifier = "iCloud.io.tessolin.Vellumark";
    static constexpr const char* cloudContainerEnvironmentVariable = "VELLUMARK_CLOUD_CONTAINER";
    static constexpr const char* preferLocalExportsKey = "preferLocalExports";

    // The container's "Documents" folder once the resolution has found it.
    static std::optional<QString> cloudDocumentsURL();
    static bool isCloudResolutionComplete();

    // The local base: <data folder>/io.tessolin.Vellumark.
    static QString localBase();
    // The current base followed by the name; creates nothing.
    static QString directory(const QString& name);
    static QString transcriptsDirectory();
    static QString keyframesDirectory();
    static QString consolidatedDirectory();
    static QString screenshotsDirectory();
    // The container's "exports" folder, or ~/VellumarkLibrary when local
    // exports are preferred or there is no container. Creates nothing.
    static QString defaultExportRoot();

    // Waits between lookups. The default sleeps for real and ends early when
    // the stop token is triggered.
    using SleepFunction = std::function<void(std::chrono::seconds wait, std::stop_token stopToken)>;
    static void sleepFor(std::chrono::seconds wait, std::stop_token stopToken);

    // Looks the container up, up to maxAttempts times with waits of 5, 5, 10,
    // 20, 20... seconds between attempts, creates the storage folders in it and
    // posts "AppPathsCloudContainerResolved" on the GUI thread. Blocks: call it
    // off the GUI thread. A stop request shortens the waits, it does not
    // abandon the lookups.
    static void resolveCloudContainer(int maxAttempts, std::stop_token stopToken = {},
                                      const SleepFunction& sleep = &AppPaths::sleepFor);
    // The same on a worker thread.
    static QFuture<void> startCloudContainerResolution(int maxAttempts);

    // The wait after the given failed attempt (1-based).
    static std::chrono::seconds waitAfterAttempt(int attempt);
};

} // namespace vellumark
