#pragma once

#include "detail/PipelineServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

class LectureLiveStates;

// The one step by which the runs and the frame capture read a lecture's
// screenshots: its live list when that holds any, else the saved ones read
// through the services, which then become the lecture's live list
// (ProcessingState::setSavedScreenshots: never over a live list that changed
// while they were read, which is taken instead). The selection load reads
// on its own worker and applies its list through the same setter. GUI
// thread only.
//
//     auto loaded = co_await SavedScreenshots::liveOrSaved(services, &states, id, SavedScreenshots::Need::readable);
//     if (loaded.screenshots.isEmpty()) ...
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
        // not be read, or some of its files could not; nothing when none is.
        std::optional<QString> failure;
    };

    static QCoro::Task<Result> liveOrSaved(PipelineServices& services, QPointer<LectureLiveStates> states,
                                           QUuid lectureID, Need need);
};

} // namespace vellumark
