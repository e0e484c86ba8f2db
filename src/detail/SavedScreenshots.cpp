#include "detail/SavedScreenshots.h"

#include "detail/PipelineFailure.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

namespace vellumark {

QCoro::Task<SavedScreenshots::Result> SavedScreenshots::liveOrSaved(PipelineServices& services,
                                                                    QPointer<LectureLiveStates> states,
                                                                    QUuid lectureID, Need need)
{
    // Found again after the read: the state moves when another lecture is shown.
    auto live = [&]() -> ProcessingState* { return states ? states->find(lectureID) : nullptr; };
    Result result;
    const ProcessingState* before = live();
    if (before && !before->screenshots().isEmpty()) {
        result.screenshots = before->screenshots();
        co_return result;
    }
    // No state has revision zero: a state made during the read takes nothing.
    const quint64 revisionAtRead = before ? before->screenshotsRevision() : 0;

    PipelineServices::LoadedScreenshots saved;
    try {
        QCoro::Task<PipelineServices::LoadedScreenshots> loading = services.loadScreenshots(lectureID);
        saved = co_await std::move(loading);
    } catch (...) {
        result.failure = PipelineFailure::from(std::current_exception()).localizedDescription;
    }
    if (!result.failure && saved.screenshots.size() < saved.fileCount) {
        result.failure = QStringLiteral("%1 of the %2 saved screenshots could not be read.")
                             .arg(saved.fileCount - saved.screenshots.size())
                             .arg(saved.fileCount);
        if (need == Need::all)
            saved.screenshots.clear();
    }
    ProcessingState* after = live();
    if (after && !saved.screenshots.isEmpty())
        result.becameLive = after->setSavedScreenshots(saved.screenshots, revisionAtRead);
    result.screenshots = after && !after->screenshots().isEmpty() ? after->screenshots() : saved.screenshots;
    co_return result;
}

} // namespace vellumark
