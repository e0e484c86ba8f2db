/*
 * Keeps the footer's LibraryStats current by counting per-lecture shares on a dedicated thread
 * pool. setLectures and each lecture's changed signal mark a share uncounted under a fresh
 * version, and scheduleCount folds such marks into one zero-delay countWaitingShares. That pass
 * snapshots the waiting lectures on the GUI thread and maps LibraryStatistics::count over them on
 * the pool. Results come back through a continuation on this object's thread and are kept only if
 * the share's version still matches. publishWhenSettled then sums the shares and emits
 * statsChanged when every listed lecture is counted and the sum differs from the last one.
 */
#include "app/LibraryStatisticsCounter.h"

#include "library/Lecture.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace vellumark {

namespace {

// The counts' own threads, half the processors: a library's first count
// reads every transcript, and meanwhile the window's other work on the
// shared pool (thumbnails, export locations, a selected lecture) must not
// wait behind it.
QThreadPool& countingThreads()
{
    // Built once on first use and parented to the application object. The thread count is half the
    // ideal count with a floor of one: 8 gives 4, 1 gives max(1, 0) = 1.
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        threads->setObjectName(QStringLiteral("io.tessolin.vellumark.statistics"));
        return threads;
    }();
    return *pool;
}

} // namespace

LibraryStatisticsCounter::LibraryStatisticsCounter(TranscriptsFolder transcriptsFolder, QObject* parent)
    : QObject(parent)
    , m_transcriptsFolder(std::move(transcriptsFolder))
{
}

LibraryStatisticsCounter::~LibraryStatisticsCounter()
{
    // Cancelling asks each mapped run not to start its remaining lectures.
    for (QFuture<LectureFigures>& run : m_runs)
        run.cancel();
}

void LibraryStatisticsCounter::setLectures(const QList<Lecture*>& lectures)
{
    m_lectures = lectures;
    // Shares of lectures no longer listed are erased and their changed connection is cut, so a
    // later change to such a lecture triggers no recount.
    const QSet<Lecture*> listed(lectures.begin(), lectures.end());
    for (auto share = m_shares.begin(); share != m_shares.end();) {
        if (listed.contains(share.key())) {
            ++share;
            continue;
        }
        disconnect(share->watch);
        share = m_shares.erase(share);
    }
    // An existing share keeps its figures and counted flag; only lectures without one get a new,
    // uncounted share with a unique version.
    for (Lecture* lecture : lectures) {
        if (m_shares.contains(lecture))
            continue;
        Share& share = m_shares[lecture];
        share.version = m_nextVersion++;
        // Only the four fields that feed count() trigger a recount; other field changes leave the
        // share as it is.
        share.watch = connect(lecture, &Lecture::changed, this, [this, lecture](LectureField field) {
            if (field == LectureField::statusRaw || field == LectureField::duration || field == LectureField::transcriptData
                || field == LectureField::screenshotTimestamps)
                recount(lecture);
        });
    }
    // New shares are counted on the next event-loop turn, not here.
    scheduleCount();
    // Lectures only removed: the figures change at once.
    publishWhenSettled();
}

bool LibraryStatisticsCounter::isSettled() const
{
    // A listed lecture with no share, or with one still uncounted, holds the figures back. An
    // empty list is settled and publishes all zeros.
    for (Lecture* lecture : m_lectures) {
        const auto share = m_shares.constFind(lecture);
        if (share == m_shares.cend() || !share->counted)
            return false;
    }
    return true;
}

void LibraryStatisticsCounter::recount(Lecture* lecture)
{
    const auto share = m_shares.find(lecture);
    if (share == m_shares.end())
        return;
    // Uncounted withholds publishing until this lecture's new count arrives, and the new version
    // makes any count already in flight be discarded on return.
    share->counted = false;
    share->version = m_nextVersion++;
    scheduleCount();
}

void LibraryStatisticsCounter::scheduleCount()
{
    // Changes made together (a run that ends sets status, transcript and
    // screenshots at once) are counted together.
    if (m_countScheduled)
        return;
    m_countScheduled = true;
    QTimer::singleShot(0, this, &LibraryStatisticsCounter::countWaitingShares);
}

void LibraryStatisticsCounter::countWaitingShares()
{
    // Cleared first, so changes made after this pass has started schedule a fresh pass.
    m_countScheduled = false;
    struct Job
    {
        Lecture* lecture;
        quint64 version;
    };
    QList<Job> jobs;
    QList<StatisticsSnapshot> snapshots;
    for (Lecture* lecture : std::as_const(m_lectures)) {
        const Share& share = m_shares[lecture];
        if (share.counted)
            continue;
        // Jobs and snapshots are appended in step; the continuation pairs them by index with the
        // results, which QtConcurrent::mapped returns in input order.
        jobs.append({lecture, share.version});
        snapshots.append(LibraryStatistics::snapshot(*lecture));
    }
    if (jobs.isEmpty())
        return;
    // The folder is asked for anew at each pass; without a callback, an empty folder string is
    // passed.
    const QString transcriptsFolder = m_transcriptsFolder ? m_transcriptsFolder() : QString();
    QFuture<LectureFigures> run
        = QtConcurrent::mapped(&countingThreads(), std::move(snapshots), [transcriptsFolder](const StatisticsSnapshot& snapshot) {
              return LibraryStatistics::count(snapshot, transcriptsFolder);
          });
    m_runs.append(run);
    // With this object as context, the continuation runs on its thread, so m_shares is only ever
    // touched there.
    run.then(this, [this, jobs](QFuture<LectureFigures> counted) {
        // Finished runs are dropped here, so m_runs holds only runs still open for cancelling.
        m_runs.removeIf([](const QFuture<LectureFigures>& kept) { return kept.isFinished(); });
        const QList<LectureFigures> figures = counted.results();
        // Both bounds are checked, so a run that returns fewer results than jobs leaves the rest
        // uncounted.
        for (qsizetype index = 0; index < jobs.size() && index < figures.size(); ++index) {
            const auto share = m_shares.find(jobs.at(index).lecture);
            // Changed or gone since: a newer count is on its way, or none is needed.
            if (share == m_shares.end() || share->version != jobs.at(index).version)
                continue;
            share->figures = figures.at(index);
            share->counted = true;
            ++m_sharesCounted;
        }
        publishWhenSettled();
    });
}

void LibraryStatisticsCounter::publishWhenSettled()
{
    if (!isSettled())
        return;
    LibraryStats stats;
    stats.lectureCount = int(m_lectures.size());
    for (Lecture* lecture : std::as_const(m_lectures)) {
        const LectureFigures& figures = m_shares[lecture].figures;
        stats.totalDuration += figures.duration;
        stats.totalWords += figures.words;
        stats.screenshotCount += figures.screenshots;
    }
    // An unchanged sum emits nothing, for example after a recount that gives the same figures.
    if (stats == m_stats)
        return;
    m_stats = stats;
    Q_EMIT statsChanged();
}

} // namespace vellumark
