#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

class LibraryStore;

// Sets right what a quit or a crash in the middle of a run leaves, when the
// application starts and before any run can begin: a lecture stored in one
// of the running states ("transcribing", "capturing_screenshots",
// "consolidating", "generating_page") by a run that kept what it had (a
// re-export, the removal of its notes, notes made alone) takes again the
// status it had before that run (Lecture::statusBeforeRun); one left by any
// other run becomes "pending", as an abort leaves it; their other fields stay
// as they are. Notes such a run made or removed before its page was written
// stay, and the lecture tells that they changed since its export
// (Lecture::notesChangedSinceExport), which a re-export brings onto the
// page. The application's own work folders in the temporary folder that no
// running process holds are removed, and nothing else there is touched; the
// staging folders of screenshot saves of the library's lectures are set
// right (ScreenshotCaptureService::recoverInterruptedSaves); an export
// folder whose earlier media a first export had set aside holds the earlier
// export whole again, or the new one whole when its page was written
// (SetAsideMedia::recover). A save that fails stays pending in the store,
// which reports it and tries again.
class InterruptedRunRecovery
{
public:
    InterruptedRunRecovery() = delete;

    struct Outcome
    {
        int lecturesReset = 0;
        int lecturesRestored = 0;
        QStringList removedFolders;
        QStringList restoredScreenshotFolders;
        QStringList removedScreenshotStaging;
        QStringList recoveredExportFolders;
    };

    static Outcome recover(LibraryStore& library, const QString& temporaryFolder);
};

} // namespace vellumark
