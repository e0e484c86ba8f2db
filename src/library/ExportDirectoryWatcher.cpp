/*
 * Turns a recursive watch of one folder tree into a single debounced notification. Each change the
 * watch delivers cancels the pending wait and starts a new 1.5 s wait, and only a wait that was
 * not cancelled posts through the notification center.
 */
#include "library/ExportDirectoryWatcher.h"

#include "library/NotificationCenter.h"
#include "platform/fswatch/RecursiveDirectoryWatcher.h"
#include "platform/lifetime/SharedInstances.h"

#include <QTimer>

#include <cstdio>

namespace vellumark {

namespace {

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

ExportDirectoryWatcher::ExportDirectoryWatcher() = default;

ExportDirectoryWatcher::~ExportDirectoryWatcher()
{
    // The stream goes first, and its connection to changeDelivered() goes with it; a pending wait
    // holds only its own flag and can still post.
    m_stream.reset();
    m_watchedPath.reset();
}

ExportDirectoryWatcher& ExportDirectoryWatcher::shared()
{
    return SharedInstances::get<ExportDirectoryWatcher>([] { return new ExportDirectoryWatcher(); });
}

bool ExportDirectoryWatcher::isWatching() const
{
    return m_stream && m_stream->isWatching();
}

void ExportDirectoryWatcher::watch(const QString& path)
{
    if (m_watchedPath == path && isWatching())
        return;
    m_stream.reset();
    // The path is recorded even when the start below fails. isWatching() then stays false, so a
    // later call with the same path tries again.
    m_watchedPath = path;

    auto stream = std::make_unique<RecursiveDirectoryWatcher>();
    if (!stream->start(path)) {
        printLine(QStringLiteral("[ExportWatcher] Failed to create stream for: ") + path);
        return;
    }
    // The stream is the context object, so the connection ends when the stream is replaced or
    // destroyed.
    QObject::connect(stream.get(), &RecursiveDirectoryWatcher::changed, stream.get(),
                     [this] { changeDelivered(); });
    m_stream = std::move(stream);
    printLine(QStringLiteral("[ExportWatcher] Watching: ") + path);
}

void ExportDirectoryWatcher::changeDelivered()
{
    // Example: changes at 0 s and 1.0 s cancel the first wait, and one notification posts at 2.5
    // s.
    if (m_debounceCancelled)
        *m_debounceCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_debounceCancelled = cancelled;
    QTimer::singleShot(quietPeriod, &NotificationCenter::shared(), [cancelled] {
        if (*cancelled)
            return;
        printLine(QStringLiteral("[ExportWatcher] Change detected — posting notification"));
        NotificationCenter::shared().post(QLatin1String(directoryDidChangeNotification));
    });
}

} // namespace vellumark
