/*
 * Runs at start-up to repair what an unfinished run left, in four steps. First it settles lecture
 * statuses, then the application's temporary work folders, then the screenshot staging folders of
 * lectures still in the library, then the export folders under each known export root. Each step
 * logs what it did and adds its results to the returned Outcome. The library is saved only when a
 * status or a statusBeforeRun changed, and that save comes before the folder steps.
 */
#include "app/InterruptedRunRecovery.h"

#include "export/ExportManager.h"
#include "export/SetAsideMedia.h"
#include "library/LectureStatus.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"
#include "library/TemporaryWorkFolder.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QDebug>

namespace vellumark {

namespace {

// Only the four working states count as running; a value outside the enum falls through to false.
bool isRunning(LectureStatus status)
{
    switch (status) {
    case LectureStatus::transcribing:
    case LectureStatus::capturingScreenshots:
    case LectureStatus::consolidating:
    case LectureStatus::generatingPage:
        return true;
    case LectureStatus::pending:
    case LectureStatus::missing:
    case LectureStatus::complete:
    case LectureStatus::failed:
        return false;
    }
    return false;
}

} // namespace

InterruptedRunRecovery::Outcome InterruptedRunRecovery::recover(LibraryStore& library, const QString& temporaryFolder)
{
    Outcome outcome;
    bool changed = false;
    int notesOffThePage = 0;
    for (Lecture* lecture : library.lectures()) {
        // statusBeforeRun is read first, because it is cleared below on every lecture that has
        // one, running or not.
        const std::optional<QString> before = lecture->statusBeforeRun();
        const std::optional<LectureStatus> status = LectureStatusText::fromRawValue(lecture->statusRaw());
        // A status text that does not parse is left as it is.
        if (status && isRunning(*status)) {
            // A run that kept what the lecture had gives back the status it
            // began with; any other run is to be made again.
            const std::optional<LectureStatus> earlier =
                before ? LectureStatusText::fromRawValue(*before) : std::nullopt;
            // A lecture is restored only when its earlier status parses and is not itself running;
            // a missing, unreadable or running earlier status leads to pending. For example,
            // "consolidating" with an earlier "complete" goes back to complete, and with no
            // earlier status it becomes pending.
            if (earlier && !isRunning(*earlier)) {
                lecture->setStatusRaw(*before);
                ++outcome.lecturesRestored;
                // Only restored lectures are counted for notes changed since their export.
                if (lecture->notesChangedSinceExport())
                    ++notesOffThePage;
            } else {
                lecture->setStatusRaw(LectureStatusText::rawValue(LectureStatus::pending));
                ++outcome.lecturesReset;
            }
            changed = true;
        }
        // A leftover statusBeforeRun on a lecture that is not running is cleared as well, so a
        // later start cannot restore from it.
        if (before) {
            lecture->setStatusBeforeRun(std::nullopt);
            changed = true;
        }
    }
    if (outcome.lecturesReset > 0) {
        qInfo().noquote() << "[Vellumark]" << outcome.lecturesReset
                          << "lecture(s) left in a run by the last session are pending again.";
    }
    if (outcome.lecturesRestored > 0) {
        qInfo().noquote() << "[Vellumark]" << outcome.lecturesRestored
                          << "lecture(s) left in a re-export or a notes run by the last session keep their earlier state.";
    }
    if (notesOffThePage > 0) {
        qInfo().noquote() << "[Vellumark]" << notesOffThePage
                          << "of them keep notes made or removed after their page was written: they show as modified "
                             "since export until they are re-exported.";
    }
    // One save covers every status change; a failure is only logged, and recovery goes on.
    if (changed) {
        QString reason;
        if (!library.save(&reason))
            qWarning().noquote() << "[Vellumark] The reset lectures are not saved yet:" << reason;
    }
    outcome.removedFolders = TemporaryWorkFolder::removeAbandoned(temporaryFolder, TemporaryWorkFolder::applicationPrefixes());
    for (const QString& folder : std::as_const(outcome.removedFolders))
        qInfo().noquote() << "[Vellumark] Removed the work folder a run left:" << folder;

    // Staging recovery receives the IDs of the lectures still in the library.
    QSet<QUuid> lectureIDs;
    for (const Lecture* lecture : library.lectures())
        lectureIDs.insert(lecture->id());
    const ScreenshotCaptureService::StagingRecovery staging = ScreenshotCaptureService::recoverInterruptedSaves(lectureIDs);
    outcome.restoredScreenshotFolders = staging.restored;
    outcome.removedScreenshotStaging = staging.removed;
    for (const QString& folder : staging.restored)
        qInfo().noquote() << "[Vellumark] Put back the screenshots a cut-short save had moved aside:" << folder;
    for (const QString& folder : staging.removed)
        qInfo().noquote() << "[Vellumark] Removed the folder a cut-short screenshot save left:" << folder;

    // Export folders whose earlier media a first export had set aside.
    QStringList roots{SettingsAccessors::exportRootURL()};
    // The configured export root comes first, followed by the root of each storage location that
    // has one.
    for (const ExportManager::ExportStorageLocation location :
         {ExportManager::ExportStorageLocation::local, ExportManager::ExportStorageLocation::icloud}) {
        if (const std::optional<QString> root = ExportManager::exportRoot(location))
            roots.append(*root);
    }
    outcome.recoveredExportFolders = SetAsideMedia::recoverUnder(roots);
    for (const QString& folder : std::as_const(outcome.recoveredExportFolders))
        qInfo().noquote() << "[Vellumark] Set right the export an interrupted run left:" << folder;
    return outcome;
}

} // namespace vellumark
