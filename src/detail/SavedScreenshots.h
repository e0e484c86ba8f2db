#pragma once

#include "detail/PipelineServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vellumark {

class LectureLiveStates;

// The steps by which the runs and the frame capture read and write a
// lecture's screenshot files. Reading: its live list when that holds any,
// else the saved ones read through the services, which then become the
// lecture's live list (ProcessingState::setSavedScreenshots: never over a
// live list that changed while they were read, which is taken instead). The
// selection load reads on its own worker and applies its list through the
// same setter. Writing: one write of a lecture's files at a time, each
// marked in LectureLiveStates while it runs, so that a read that overlapped
// one is read again rather than taken for the files' content. GUI thread
// only.
//
//     auto loaded = co_await SavedScreenshots::liveOrSaved(services, &states, id, SavedScreenshots::Need::readable);
//     if (loaded.screenshots.isEmpty()) ...
//     co_await SavedScreenshots::save(services, &states, id, [&] { return states.find(id)->screenshots(); });
class SavedScreenshots
{
public:
    SavedScreenshots() = delete;

    // What the reader does with a folder whose files cannot all be read.
    enum class Need {
        // The files that could be read serve.
        readable,
        // Every saved file, or none: nothing becomes live then, as a list
        // written back from it would lose the others.
        all,
    };

    struct Result
    {
        // The lecture's screenshots now: its live list when that holds any,
        // else what was read.
        QList<CapturedScreenshot> screenshots;
        // The saved screenshots were read and became the live list.
        bool becameLive = false;
        // Why saved screenshots are missing from the list: the folder could
        // not be read, or some of its files are missing from what was read;
        // nothing when none is. (A file read but not decoded is in the list,
        // see CapturedScreenshot::unreadableFile.)
        std::optional<QString> failure;
    };

    static QCoro::Task<Result> liveOrSaved(PipelineServices& services, QPointer<LectureLiveStates> states,
                                           QUuid lectureID, Need need);

    // Writes the lecture's screenshot files once no other write of them is
    // under way, with the list that makeList gives at that moment (nothing:
    // no write). Returns the list written. Throws what the services throw.
    using ListMaker = std::function<std::optional<QList<CapturedScreenshot>>()>;
    static QCoro::Task<std::optional<QList<CapturedScreenshot>>> save(PipelineServices& services,
                                                                      QPointer<LectureLiveStates> states,
                                                                      QUuid lectureID, ListMaker makeList);

    // Ends once no write of the lecture's screenshot files is under way,
    // and with Settle::framesToo no frame capture of the lecture either:
    // the list that is live then holds every frame the user added before.
    enum class Settle { writes, framesToo };
    static QCoro::Task<void> settled(QPointer<LectureLiveStates> states, QUuid lectureID, Settle what);
};

} // namespace vellumark
