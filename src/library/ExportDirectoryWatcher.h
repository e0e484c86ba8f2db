#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vellumark {

class RecursiveDirectoryWatcher;

// Watches the export root and, once a burst of changes below it has settled
// for 1.5 s, posts "io.tessolin.Vellumark.exportDirectoryDidChange" through
// the notification center. The application keeps one for the whole run
// (shared()); everything happens on the GUI thread.
class ExportDirectoryWatcher
{
public:
    static constexpr const char* directoryDidChangeNotification = "io.tessolin.Vellumark.exportDirectoryDidChange";
    static constexpr std::chrono::milliseconds quietPeriod{1500};

    ExportDirectoryWatcher();
    ~ExportDirectoryWatcher();
    ExportDirectoryWatcher(const ExportDirectoryWatcher&) = delete;
    ExportDirectoryWatcher& operator=(const ExportDirectoryWatcher&) = delete;

    static ExportDirectoryWatcher& shared();

    // Starts watching the tree at the path, replacing an earlier watch. The
    // same path again keeps the running watch; a path whose watch could not
    // be set up is tried again.
    void watch(const QString& path);

    std::optional<QString> watchedPath() const { return m_watchedPath; }
    bool isWatching() const;

private:
    void changeDelivered();

    std::unique_ptr<RecursiveDirectoryWatcher> m_stream;
    std::optional<QString> m_watchedPath;
    // The pending notification: cancelling sets the flag; destroying the
    // watcher leaves it to post.
    std::shared_ptr<bool> m_debounceCancelled;
};

} // namespace vellumark
