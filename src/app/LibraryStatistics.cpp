/*
 * Counts the sidebar footer's figures from per-lecture snapshots. snapshot() copies what counting
 * needs from a Lecture on the GUI thread, count() turns one snapshot into its duration, words and
 * screenshots, and compute() adds count() up over a list. Words come from the snapshot's in-memory
 * transcript bytes, else the store's external data file, else the cached transcript file named by
 * the lecture id. Screenshots are the length of a JSON array made only of numbers. Missing,
 * unreadable or undecodable data adds zero rather than an error.
 */
#include "app/LibraryStatistics.h"

#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/TranscriptWordCount.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vellumark::LibraryStatistics {

namespace {

// The words of the transcript in the mirror file; nothing when it cannot be
// read or is empty.
std::optional<int> wordsInFile(const QString& path)
{
    const std::optional<QByteArray> bytes = LectureFileCache::read(path);
    // An empty file is treated like an unreadable one, so the caller's value_or(0) makes it zero
    // words.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return TranscriptWordCount::count(*bytes);
}

int transcriptWords(const StatisticsSnapshot& snapshot, const QString& transcriptsFolder)
{
    // An empty in-memory array also skips the data-file branch below, because that branch needs
    // transcriptData to be absent, and falls through to the cache file.
    if (snapshot.transcriptData && !snapshot.transcriptData->isEmpty())
        return TranscriptWordCount::count(*snapshot.transcriptData);
    // The library's data file is read as the store reads it: a pipe, a
    // device or a link that a record names is never opened for reading.
    if (!snapshot.transcriptData && snapshot.transcriptDataFile) {
        const std::optional<QByteArray> bytes = LibraryStore::readExternalFile(*snapshot.transcriptDataFile);
        if (bytes && !bytes->isEmpty())
            return TranscriptWordCount::count(*bytes);
    }
    // Last fallback: the cache file <transcriptsFolder>/<id>.json as LectureFileCache names it;
    // unreadable or empty counts 0.
    return wordsInFile(LectureFileCache::filePath(transcriptsFolder, snapshot.id, QStringLiteral(".json"))).value_or(0);
}

int screenshotCount(const std::optional<QByteArray>& data)
{
    if (!data)
        return 0;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    // Malformed JSON or any top-level value other than an array counts no screenshots.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return 0;
    const QJsonArray times = document.array();
    // One non-number voids the whole list: [1.5, 2, 3] counts 3, while [1.5, "x"] counts 0.
    const bool allNumbers = std::all_of(times.begin(), times.end(), [](const QJsonValue& value) { return value.isDouble(); });
    return allNumbers ? int(times.size()) : 0;
}

} // namespace

StatisticsSnapshot snapshot(const Lecture& lecture)
{
    StatisticsSnapshot result;
    result.id = lecture.id();
    result.duration = lecture.duration();
    const Lecture::DataReference transcript = lecture.transcriptDataReference();
    result.transcriptData = transcript.bytes;
    result.transcriptDataFile = transcript.filePath;
    result.screenshotData = lecture.screenshotTimestamps();
    // Only the exact status text "complete" marks the lecture complete; any other status adds its
    // duration alone.
    result.isComplete = lecture.statusRaw() == QLatin1String("complete");
    return result;
}

// Order matters: the same lectures in another order give a different key.
QString taskKey(const QList<Lecture*>& lectures)
{
    QStringList ids;
    ids.reserve(lectures.size());
    for (const Lecture* lecture : lectures)
        ids.append(lecture->id().toString(QUuid::WithoutBraces).toUpper());
    return ids.join(QLatin1Char(','));
}

LectureFigures count(const StatisticsSnapshot& snapshot, const QString& transcriptsFolder)
{
    LectureFigures figures;
    figures.duration = snapshot.duration;
    // Incomplete lectures add their duration only; no transcript or screenshot data is read for
    // them.
    if (!snapshot.isComplete)
        return figures;
    figures.words = transcriptWords(snapshot, transcriptsFolder);
    figures.screenshots = screenshotCount(snapshot.screenshotData);
    return figures;
}

LibraryStats compute(const QList<StatisticsSnapshot>& snapshots, const QString& transcriptsFolder)
{
    LibraryStats stats;
    // Every snapshot counts as a lecture, complete or not.
    stats.lectureCount = int(snapshots.size());
    for (const StatisticsSnapshot& snapshot : snapshots) {
        const LectureFigures figures = count(snapshot, transcriptsFolder);
        stats.totalDuration += figures.duration;
        stats.totalWords += figures.words;
        stats.screenshotCount += figures.screenshots;
    }
    return stats;
}

} // namespace vellumark::LibraryStatistics
