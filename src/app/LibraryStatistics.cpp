#include "app/LibraryStatistics.h"

#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/TranscriptSegment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace vellumark::LibraryStatistics {

namespace {

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QByteArray> transcriptBytes(const StatisticsSnapshot& snapshot, const QString& transcriptsFolder)
{
    std::optional<QByteArray> bytes = snapshot.transcriptData;
    if (!bytes && snapshot.transcriptDataFile)
        bytes = readFile(*snapshot.transcriptDataFile);
    if (!bytes || bytes->isEmpty())
        bytes = readFile(QDir(transcriptsFolder).filePath(LectureFileCache::fileName(snapshot.id, QStringLiteral(".json"))));
    return bytes;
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
    result.isComplete = lecture.statusRaw() == QLatin1String("complete");
    return result;
}

QString taskKey(const QList<Lecture*>& lectures)
{
    QStringList ids;
    ids.reserve(lectures.size());
    for (const Lecture* lecture : lectures)
        ids.append(lecture->id().toString(QUuid::WithoutBraces).toUpper());
    return ids.join(QLatin1Char(','));
}

int wordCount(const QString& text)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

LibraryStats compute(const QList<StatisticsSnapshot>& snapshots, const QString& transcriptsFolder)
{
    LibraryStats stats;
    stats.lectureCount = int(snapshots.size());
    for (const StatisticsSnapshot& snapshot : snapshots) {
        stats.totalDuration += snapshot.duration;
        if (!snapshot.isComplete)
            continue;
        if (const std::optional<QByteArray> bytes = transcriptBytes(snapshot, transcriptsFolder)) {
            if (const auto segments = TranscriptSegment::decodeList(*bytes)) {
                for (const TranscriptSegment& segment : *segments)
                    stats.totalWords += wordCount(segment.text);
            }
        }
        if (snapshot.screenshotData) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(*snapshot.screenshotData, &error);
            if (error.error == QJsonParseError::NoError && document.isArray()) {
                const QJsonArray times = document.array();
                const bool allNumbers = std::all_of(times.begin(), times.end(), [](const QJsonValue& value) { return value.isDouble(); });
                if (allNumbers)
                    stats.screenshotCount += int(times.size());
            }
        }
    }
    return stats;
}

} // namespace vellumark::LibraryStatistics
