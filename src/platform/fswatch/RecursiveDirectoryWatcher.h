#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace vellumark {

// Watches a whole folder tree with inotify: every folder below the root is
// watched, and folders that appear later (created or moved in) are added as
// they show up. A folder moved within the tree is followed to its new path;
// one moved out of the tree stops being watched with everything below it.
// Reads of files are not changes; creation, removal, renaming, writes and
// attribute changes are.
//
// Changes are reported in batches through changed(): the first change after a
// quiet spell is reported at once, later ones at most once per latency.
// Lives on the thread that created it (the GUI thread in the application).
// start() watches the root at once; the folders below it are walked on a
// worker, since a large or slow tree would hold up the caller, and
// treeWatched() tells when they are watched too. A change below the root
// during the walk is still reported.
class RecursiveDirectoryWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultLatency{500};

    explicit RecursiveDirectoryWatcher(std::chrono::milliseconds latency = defaultLatency,
                                       QObject* parent = nullptr);
    ~RecursiveDirectoryWatcher() override;

    // Starts watching the tree at the path, replacing any earlier watch. Fails
    // when the path is not a folder or inotify cannot be set up.
    bool start(const QString& rootPath, QString* errorMessage = nullptr);
    void stop();

    // False once the root folder itself was removed or moved away: what is
    // created at the path later is not watched until start() is called again.
    bool isWatching() const { return m_descriptor >= 0 && !m_rootLost; }
    QString rootPath() const { return m_rootPath; }
    // How many folders are watched at the moment.
    int watchedFolderCount() const { return int(m_folders.size()); }
    // True from start() until the folders below the root are watched.
    bool isWalkingTree() const { return m_walk != nullptr; }

Q_SIGNALS:
    void changed();
    void treeWatched();

private:
    struct WatchedFolder
    {
        int watch;
        QString path;
    };
    // A folder created or moved in below a folder whose watch the walk had
    // not handed over yet: added once the walk's watches are known.
    struct FolderSeenDuringWalk
    {
        int parentWatch;
        QString name;
    };

    static QList<WatchedFolder> watchFoldersBelow(int descriptor, const QString& root);
    void walkFinished();
    void addTree(const QString& path);
    void addFolder(const QString& path);
    void readEvents();
    void folderMoved(int watch);
    void deliver();

    std::chrono::milliseconds m_latency;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_rootPath;
    QHash<int, QString> m_folders; // watch descriptor -> folder path
    // Sub-folders seen leaving their parent, by move cookie, until their
    // destination shows whether they stayed in the tree.
    QHash<uint32_t, QString> m_foldersMovingAway;
    QFutureWatcher<QList<WatchedFolder>>* m_walk = nullptr;
    QList<FolderSeenDuringWalk> m_foldersSeenDuringWalk;
    QSet<int> m_watchesDroppedDuringWalk;
    int m_rootWatch = -1;
    bool m_rootLost = false;
    QTimer m_deliveryTimer;
    QElapsedTimer m_sinceLastDelivery;
};

} // namespace vellumark
