#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

class Lecture;

// The four figures of the sidebar's footer and how they are counted.
struct LibraryStats
{
    int lectureCount = 0;
    double totalDuration = 0;
    int totalWords = 0;
    int screenshotCount = 0;

    bool operator==(const LibraryStats&) const = default;
};

// What the count needs of one lecture, taken on the GUI thread. The
// transcript is referenced, not read: its bytes when the record holds them
// in memory, else the file of the library that keeps them.
struct StatisticsSnapshot
{
    QUuid id;
    double duration = 0;
    std::optional<QByteArray> transcriptData;
    std::optional<QString> transcriptDataFile;
    std::optional<QByteArray> screenshotData;
    bool isComplete = false;
};

// What one lecture adds to the figures.
struct LectureFigures
{
    double duration = 0;
    int words = 0;
    int screenshots = 0;

    bool operator==(const LectureFigures&) const = default;
};

namespace LibraryStatistics {

StatisticsSnapshot snapshot(const Lecture& lecture);

// One lecture's share, off the GUI thread: its duration, and for a complete
// lecture the words of its transcript and the times of its screenshots.
LectureFigures count(const StatisticsSnapshot& snapshot, const QString& transcriptsFolder);

// The key of a statistics run: every lecture's id in upper-case text form,
// in list order, joined with ",".
QString taskKey(const QList<Lecture*>& lectures);

// Counts off the GUI thread: the words of complete lectures' transcripts
// (the snapshot's bytes, else its library file, else transcripts/<ID>.json
// in the storage base) and the times of their screenshots. Unreadable or
// undecodable data counts nothing; no error leaves. The sum of count().
LibraryStats compute(const QList<StatisticsSnapshot>& snapshots, const QString& transcriptsFolder);

} // namespace LibraryStatistics

} // namespace vellumark
