#include "platform/fswatch/RecursiveDirectoryWatcher.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtConcurrent>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Everything that changes what a folder holds; opening and reading are left
// out so that the application's own scans of the tree are not changes.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
                               | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

RecursiveDirectoryWatcher::RecursiveDirectoryWatcher(std::chrono::milliseconds latency, QObject* parent)
    : QObject(parent)
    , m_latency(latency)
{
    m_deliveryTimer.setSingleShot(true);
    connect(&m_deliveryTimer, &QTimer::timeout, this, &RecursiveDirectoryWatcher::deliver);
}

RecursiveDirectoryWatcher::~RecursiveDirectoryWatcher()
{
    stop();
}

bool RecursiveDirectoryWatcher::start(const QString& rootPath, QString* errorMessage)
{
    stop();
    const QFileInfo root(rootPath);
    if (!root.isDir()) {
        if (errorMessage)
            *errorMessage = QStringLiteral("Not a folder: %1").arg(rootPath);
        return false;
    }
    m_descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor < 0) {
        if (errorMessage)
            *errorMessage = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_rootPath = root.absoluteFilePath();
    // The root may be a link to the folder (links inside the tree are not
    // followed): watch the folder it leads to.
    const QString canonicalRoot = root.canonicalFilePath();
    addFolder(canonicalRoot);
    m_rootWatch = m_folders.key(canonicalRoot, -1);
    if (m_rootWatch < 0) {
        if (errorMessage)
            *errorMessage = QStringLiteral("Cannot watch the folder: %1").arg(rootPath);
        stop();
        return false;
    }
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RecursiveDirectoryWatcher::readEvents);

    // The walk adds its watches through a descriptor of its own, so that it
    // never touches a number that stop() closed and the system gave out again.
    const int walkDescriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (walkDescriptor < 0) {
        addTree(canonicalRoot);
        Q_EMIT treeWatched();
        return true;
    }
    m_walk = new QFutureWatcher<QList<WatchedFolder>>(this);
    connect(m_walk, &QFutureWatcherBase::finished, this, &RecursiveDirectoryWatcher::walkFinished);
    m_walk->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), [walkDescriptor, canonicalRoot] {
        QList<WatchedFolder> folders = watchFoldersBelow(walkDescriptor, canonicalRoot);
        ::close(walkDescriptor);
        return folders;
    }));
    return true;
}

QList<RecursiveDirectoryWatcher::WatchedFolder> RecursiveDirectoryWatcher::watchFoldersBelow(int descriptor,
                                                                                              const QString& root)
{
    // A folder is listed only once it is watched: a sub-folder made before
    // the listing is in it, one made after shows as an event. (A recursive
    // directory iterator reads a folder ahead of handing it out, before the
    // folder could be watched, and would miss what is made in between.)
    QList<WatchedFolder> folders;
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        QDirIterator children(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        while (children.hasNext()) {
            const QString path = children.next();
            const int watch = inotify_add_watch(descriptor, QFile::encodeName(path).constData(), watchMask);
            if (watch < 0)
                continue;
            folders.append({watch, path});
            pending.append(path);
        }
    }
    return folders;
}

void RecursiveDirectoryWatcher::walkFinished()
{
    const QList<WatchedFolder> folders = m_walk->result();
    m_walk->deleteLater();
    m_walk = nullptr;
    for (const WatchedFolder& folder : folders) {
        // A folder that events already added keeps the path they gave it;
        // one whose watch went away meanwhile is gone.
        if (!m_folders.contains(folder.watch) && !m_watchesDroppedDuringWalk.contains(folder.watch))
            m_folders.insert(folder.watch, folder.path);
    }
    m_watchesDroppedDuringWalk.clear();
    const QList<FolderSeenDuringWalk> seen = std::exchange(m_foldersSeenDuringWalk, {});
    for (const FolderSeenDuringWalk& folder : seen) {
        const auto parent = m_folders.constFind(folder.parentWatch);
        if (parent != m_folders.constEnd())
            addTree(QDir(*parent).filePath(folder.name));
    }
    Q_EMIT treeWatched();
}

void RecursiveDirectoryWatcher::stop()
{
    m_deliveryTimer.stop();
    if (m_walk) {
        // The walk ends on its own; its watches go with the instance.
        m_walk->disconnect(this);
        m_walk->deleteLater();
        m_walk = nullptr;
    }
    m_foldersSeenDuringWalk.clear();
    m_watchesDroppedDuringWalk.clear();
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor); // removes every watch with it
        m_descriptor = -1;
    }
    m_folders.clear();
    m_foldersMovingAway.clear();
    m_rootWatch = -1;
    m_rootLost = false;
    m_rootPath.clear();
    m_sinceLastDelivery.invalidate();
}

void RecursiveDirectoryWatcher::addTree(const QString& path)
{
    addFolder(path);
    for (const WatchedFolder& folder : watchFoldersBelow(m_descriptor, path))
        m_folders.insert(folder.watch, folder.path);
}

void RecursiveDirectoryWatcher::addFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int watch = inotify_add_watch(m_descriptor, encoded.constData(), watchMask);
    if (watch >= 0)
        m_folders.insert(watch, path);
}

void RecursiveDirectoryWatcher::readEvents()
{
    alignas(inotify_event) std::array<char, 16384> buffer;
    bool anyChange = false;
    for (;;) {
        const ssize_t length = ::read(m_descriptor, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                anyChange = true;
                continue;
            }
            if (event->wd == m_rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
                m_rootLost = true;
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                if (m_walk)
                    m_watchesDroppedDuringWalk.insert(event->wd);
                continue;
            }
            // Events of a folder whose watch was just dropped may still be
            // queued: it is no longer part of the tree. While the walk runs,
            // an unknown watch is one of the walk's.
            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.constEnd()) {
                if (!m_walk)
                    continue;
                anyChange = true;
                if (event->len > 0 && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                    m_foldersSeenDuringWalk.append({event->wd, QFile::decodeName(event->name)});
                continue;
            }
            anyChange = true;
            if ((event->mask & IN_MOVE_SELF) && event->wd != m_rootWatch) {
                folderMoved(event->wd);
                continue;
            }
            if (event->len == 0 || !(event->mask & IN_ISDIR))
                continue;
            const QString path = QDir(*folder).filePath(QFile::decodeName(event->name));
            if (event->mask & IN_MOVED_FROM) {
                // Where it went shows in a matching IN_MOVED_TO, which the
                // kernel queues before the folder's own IN_MOVE_SELF.
                m_foldersMovingAway.insert(event->cookie, path);
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (event->mask & IN_MOVED_TO)
                    m_foldersMovingAway.remove(event->cookie);
                // A new sub-folder, or one moved within the tree: watch it
                // and whatever it holds, under its path now. A folder that is
                // watched already keeps its watch with the new path.
                addTree(path);
            }
        }
    }
    if (!anyChange || m_deliveryTimer.isActive())
        return;
    if (!m_sinceLastDelivery.isValid() || m_sinceLastDelivery.elapsed() >= m_latency.count()) {
        deliver();
        return;
    }
    m_deliveryTimer.start(m_latency - std::chrono::milliseconds(m_sinceLastDelivery.elapsed()));
}

void RecursiveDirectoryWatcher::folderMoved(int watch)
{
    const QString path = m_folders.value(watch);
    for (auto move = m_foldersMovingAway.begin(); move != m_foldersMovingAway.end(); ++move) {
        if (move.value() != path)
            continue;
        // Moved out of the tree: stop watching it and everything below it.
        m_foldersMovingAway.erase(move);
        const QString prefix = path + QLatin1Char('/');
        for (auto folder = m_folders.begin(); folder != m_folders.end();) {
            if (folder.value() == path || folder.value().startsWith(prefix)) {
                inotify_rm_watch(m_descriptor, folder.key());
                folder = m_folders.erase(folder);
            } else {
                ++folder;
            }
        }
        return;
    }
}

void RecursiveDirectoryWatcher::deliver()
{
    m_sinceLastDelivery.start();
    Q_EMIT changed();
}

} // namespace vellumark
