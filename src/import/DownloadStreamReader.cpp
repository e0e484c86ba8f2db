/*
 * Cuts raw pipe output into lines under a mutex and keeps an unfinished last line as bytes until
 * its line feed arrives. It also decides which progress lines are worth passing on, holding back
 * all but about one per flush interval.
 */
#include "import/DownloadStreamReader.h"

namespace vellumark {

QStringList DownloadStreamReader::append(const QByteArray& chunk)
{
    std::lock_guard lock(m_mutex);
    m_partial.append(chunk);
    // Example: with "a\nb\r\nc" buffered, "a\nb\r" is completed and "c" waits; the lines returned
    // are "a" and "b".
    const qsizetype lastLineFeed = m_partial.lastIndexOf('\n');
    if (lastLineFeed < 0)
        return {};
    const QByteArray complete = m_partial.left(lastLineFeed);
    m_partial.remove(0, lastLineFeed + 1);

    QStringList lines;
    for (const QByteArray& piece : complete.split('\n')) {
        QString line = QString::fromUtf8(piece);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

QString DownloadStreamReader::takeRemainder()
{
    std::lock_guard lock(m_mutex);
    QString line = QString::fromUtf8(m_partial).trimmed();
    m_partial.clear();
    return line;
}

bool DownloadStreamReader::shouldFlush(std::chrono::duration<double> interval, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // The first call always passes because m_hasFlushed is still false.
    if (m_hasFlushed && now - m_lastFlush < interval)
        return false;
    m_hasFlushed = true;
    m_lastFlush = now;
    return true;
}

bool DownloadStreamReader::isProgressLine(const QString& line)
{
    return line.contains(QLatin1String("[download]")) && line.contains(QLatin1Char('%'))
        && !line.contains(QLatin1String("has already been downloaded"));
}

QStringList DownloadStreamReader::selectLinesToApply(const QStringList& lines, std::chrono::duration<double> interval,
                                                     Clock::time_point now)
{
    QStringList selected;
    QString pending;
    // A non-progress line first releases the progress line held before it, keeping the output's
    // order. For example, p1, p2, Destination, p3 gives p2, Destination and, only if the interval
    // allows, p3.
    for (const QString& line : lines) {
        if (isProgressLine(line)) {
            pending = line;
            continue;
        }
        if (!pending.isEmpty()) {
            selected.append(pending);
            pending.clear();
        }
        if (line.contains(QLatin1String("Destination:")) || line.contains(QLatin1String("Merging formats into"))
            || line.contains(QLatin1String("has already been downloaded")))
            selected.append(line);
    }
    if (!pending.isEmpty() && shouldFlush(interval, now))
        selected.append(pending);
    return selected;
}

} // namespace vellumark
