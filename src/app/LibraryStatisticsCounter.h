#pragma once

#include "app/LibraryStatistics.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

namespace vellumark {

class Lecture;

// Keeps the library's four figures up to date: each lecture's share is
// counted off the GUI thread once, kept, and counted again only when that
// lecture's status, duration, transcript or screenshots change. The shares
// of many lectures are counted in parallel, on threads of their own.
//
// The figures change all four at once, and only once every lecture's share
// is known: the first figures come when the whole library has been counted,
// and a lecture's change shows when its own share has been counted again.
// Lives on the GUI thread.
class LibraryStatisticsCounter : public QObject
{
    Q_OBJECT

public:
    // The folder of the transcripts' cache files, asked for at each count.
    using TranscriptsFolder = std::function<QString()>;

    explicit LibraryStatisticsCounter(TranscriptsFolder transcriptsFolder, QObject* parent = nullptr);
    // Counts still running stop after their current lecture.
    ~LibraryStatisticsCounter() override;

    // The library's lectures now; shares of lectures no longer listed are
    // dropped, new lectures are counted.
    void setLectures(const QList<Lecture*>& lectures);

    LibraryStats stats() const { return m_stats; }
    // Whether every listed lecture's share is known.
    bool isSettled() const;
    // How many lectures' shares have been counted so far (a lecture counted
    // again counts again).
    int sharesCounted() const { return m_sharesCounted; }

Q_SIGNALS:
    void statsChanged();

private:
    struct Share
    {
        LectureFigures figures;
        // Raised by every change; a count made for an older version is dropped.
        quint64 version = 0;
        bool counted = false;
        QMetaObject::Connection watch;
    };

    void recount(Lecture* lecture);
    void scheduleCount();
    void countWaitingShares();
    void publishWhenSettled();

    TranscriptsFolder m_transcriptsFolder;
    QList<QFuture<LectureFigures>> m_runs;
    QList<Lecture*> m_lectures;
    QHash<Lecture*, Share> m_shares;
    quint64 m_nextVersion = 1;
    bool m_countScheduled = false;
    int m_sharesCounted = 0;
    LibraryStats m_stats;
};

} // namespace vellumark
