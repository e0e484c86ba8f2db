/*
 * Coordinates reads and writes of one lecture's screenshot files through the per-lecture write
 * mark in LectureLiveStates, which has no value while a write runs. settled loops on the states'
 * screenshotWorkEnded signal until no write runs, and, when asked, no frame capture either. save
 * waits on settled, builds its list, and holds the mark around the service write. liveOrSaved
 * returns the live list when it has items. Otherwise it waits out writes, loads through the
 * services, and starts over if the mark moved during the load. It then offers what it read to the
 * live state along with the revision seen before the read.
 */
#include "detail/SavedScreenshots.h"

#include "detail/PipelineFailure.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace vellumark {

QCoro::Task<void> SavedScreenshots::settled(QPointer<LectureLiveStates> states, QUuid lectureID, Settle what)
{
    // Busy means the mark is empty (a write runs) or, with framesToo, a capture runs. Once the
    // states object is gone, nothing is busy and the wait ends.
    auto busy = [&] {
        return states
            && (!states->screenshotWriteMark(lectureID)
                || (what == Settle::framesToo && states->isCapturingFrame(lectureID)));
    };
    while (busy()) {
        // The next end of any lecture's work, then a look again. A promise
        // the connection holds: nothing here is left to a late call.
        auto ended = std::make_shared<QPromise<void>>();
        ended->start();
        QFuture<void> next = ended->future();
        // Any lecture's screenshotWorkEnded wakes this loop. A wake for another lecture only leads
        // to one more check and wait.
        QObject::connect(states.data(), &LectureLiveStates::screenshotWorkEnded, states.data(),
                         [ended] { ended->finish(); }, Qt::SingleShotConnection);
        co_await next;
    }
}

QCoro::Task<std::optional<QList<CapturedScreenshot>>> SavedScreenshots::save(PipelineServices& services,
                                                                             QPointer<LectureLiveStates> states,
                                                                             QUuid lectureID, ListMaker makeList)
{
    QCoro::Task<void> turn = settled(states, lectureID, Settle::writes);
    co_await std::move(turn);
    // makeList runs only after the wait, so it sees the list as it stands once earlier writes
    // ended. A nullopt skips the write and sets no mark.
    std::optional<QList<CapturedScreenshot>> list = makeList();
    if (!list)
        co_return std::nullopt;
    // Marked from here on until the write ends, whichever way.
    struct Marked
    {
        QPointer<LectureLiveStates> states;
        QUuid lectureID;
        ~Marked()
        {
            if (states)
                states->endScreenshotWrite(lectureID);
        }
    };
    // Begun before Marked is built, so the destructor's end pairs with this begin even when
    // saveScreenshots throws or the coroutine is destroyed while suspended.
    if (states)
        states->beginScreenshotWrite(lectureID);
    const Marked marked{states, lectureID};
    QCoro::Task<void> saving = services.saveScreenshots(*list, lectureID);
    // Failures of the service propagate to the caller. The write mark is still ended as marked
    // unwinds.
    co_await std::move(saving);
    co_return list;
}

QCoro::Task<SavedScreenshots::Result> SavedScreenshots::liveOrSaved(PipelineServices& services,
                                                                    QPointer<LectureLiveStates> states,
                                                                    QUuid lectureID, Need need)
{
    // Found again after each wait: the state moves when another lecture is shown.
    auto live = [&]() -> ProcessingState* { return states ? states->find(lectureID) : nullptr; };
    for (;;) {
        Result result;
        const ProcessingState* before = live();
        if (before && !before->screenshots().isEmpty()) {
            result.screenshots = before->screenshots();
            co_return result;
        }
        // A read of files being written could take neither set.
        const std::optional<quint64> writesAtRead = states ? states->screenshotWriteMark(lectureID) : std::nullopt;
        if (states && !writesAtRead) {
            QCoro::Task<void> turn = settled(states, lectureID, Settle::writes);
            co_await std::move(turn);
            continue;
        }
        // No state has revision zero: a state made during the read takes nothing.
        const quint64 revisionAtRead = before ? before->screenshotsRevision() : 0;

        PipelineServices::LoadedScreenshots saved;
        try {
            QCoro::Task<PipelineServices::LoadedScreenshots> loading = services.loadScreenshots(lectureID);
            saved = co_await std::move(loading);
        } catch (...) {
            // A failed load leaves the saved list empty and records the text. The mark check below
            // still applies, so a load that overlapped a write is retried rather than reported.
            result.failure = PipelineFailure::from(std::current_exception()).localizedDescription;
        }
        // A write began or ended while the files were read: read them again.
        if (states && states->screenshotWriteMark(lectureID) != writesAtRead) {
            BackgroundWorkPool::release(std::move(saved.screenshots));
            continue;
        }
        // For example, fileCount 10 with 7 read gives "3 of the 10 saved screenshots could not be
        // read." With Need::all the 7 are dropped, so nothing becomes live.
        if (!result.failure && saved.screenshots.size() < saved.fileCount) {
            result.failure = QStringLiteral("%1 of the %2 saved screenshots could not be read.")
                                 .arg(saved.fileCount - saved.screenshots.size())
                                 .arg(saved.fileCount);
            if (need == Need::all)
                saved.screenshots.clear();
        }
        ProcessingState* after = live();
        // Only a non-empty read is offered to the live state. becameLive is whatever
        // setSavedScreenshots reports, given the revision seen before the read.
        if (after && !saved.screenshots.isEmpty())
            result.becameLive = after->setSavedScreenshots(saved.screenshots, revisionAtRead);
        // The live list is preferred when it has items, which covers one that setSavedScreenshots
        // kept over the read. Otherwise the list just read is returned.
        result.screenshots = after && !after->screenshots().isEmpty() ? after->screenshots() : saved.screenshots;
        BackgroundWorkPool::release(std::move(saved.screenshots));
        co_return result;
    }
}

} // namespace vellumark
