#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>

namespace vellumark {

// Splits one output stream of the downloader into lines and thins out its
// progress lines. One reader per stream and run.
//
// Bytes, not text, wait for the rest of their line, so a character cut in
// two by a pipe read is joined again before the line is decoded.
class DownloadStreamReader
{
public:
    using Clock = std::chrono::steady_clock;

    // Adds a chunk; returns the complete, non-empty lines it finished, in order.
    QStringList append(const QByteArray& chunk);
    // The text after the last line feed, as a line of its own (empty when
    // none), and forgets it. Used once the stream has ended.
    QString takeRemainder();

    // True when at least the interval has passed since the last true answer
    // (always true the first time); a true answer records the moment.
    bool shouldFlush(std::chrono::duration<double> interval, Clock::time_point now = Clock::now());

    // Of one chunk's lines, those worth applying, in order: destination,
    // merger and already-downloaded lines always; of a run of progress lines
    // only the last, and a progress line that ends the chunk only when
    // shouldFlush() allows it.
    QStringList selectLinesToApply(const QStringList& lines, std::chrono::duration<double> interval,
                                   Clock::time_point now = Clock::now());

    static bool isProgressLine(const QString& line);

private:
    std::mutex m_mutex;
    QByteArray m_partial;
    Clock::time_point m_lastFlush{};
    bool m_hasFlushed = false;
};

} // namespace vellumark
