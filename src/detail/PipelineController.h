#pragma once

#include "detail/PipelineRun.h"
#include "detail/PipelineServices.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace vellumark {

class Lecture;
class LectureLiveStates;
class ProcessingState;

// Runs the processing pipeline of lectures: audio extraction, transcription
// and screenshot capture side by side, then consolidation and the export,
// and the re-runs of a finished lecture. One slot per lecture holds the
// status of its runs; the live state a run reads and writes (log, transcript,
// screenshots, progress) is the lecture's own in LectureLiveStates, held
// while the run goes and found by the lecture's id at each write, so a run
// lands on its lecture whatever is shown and keeps no copy of it. Each
// export of a run is written into the lecture's library folder as it is
// when the export begins; when the lecture is filed elsewhere (or its
// folder renamed) while the page is written, the run moves what it wrote
// after it. GUI thread only.
//
//     PipelineController pipeline(services, states);
//     pipeline.startPipeline(lecture);
//     ...
//     pipeline.abortProcessing(lecture);            // ends "pending"
class PipelineController : public QObject
{
    Q_OBJECT

public:
    // The runs an abort stops: the Abort button's leaves a run that keeps
    // what the lecture had (PipelineRun::Kind::keepsLecture) to end on its
    // own; a deletion of the lecture stops every run.
    enum class AbortReach { runsThatMakeTheLectureAnew, everyRun };

    // The live states are kept in an owner of the controller's own.
    explicit PipelineController(PipelineServices& services, QObject* parent = nullptr);
    PipelineController(PipelineServices& services, LectureLiveStates& states, QObject* parent = nullptr);
    ~PipelineController() override;

    // The owner of the live states the runs write.
    LectureLiveStates& states() const { return m_states; }

    static constexpr double initialScrubTimeSeconds = -999.0;
    static constexpr double playerFollowStepSeconds = 3.0;

    // The lecture's slot, or nothing before its first run.
    PipelineRun* run(const QUuid& lectureID) const;
    bool isActive(const QUuid& lectureID) const;

    // Checks the model, resets the slot and the lecture's live state and
    // starts a run. A run of the lecture still going is stopped first. Does
    // nothing for a lecture without a media file.
    void startPipeline(Lecture& lecture);
    // Transcribes again with the lecture's chosen model and writes the page,
    // keeping the screenshots; falls back to the whole pipeline when none
    // are saved, and stops unchanged when they cannot be read.
    void retranscribe(Lecture& lecture);
    // Writes the page again from what the lecture holds.
    void reexport(Lecture& lecture);
    // Drops the notes (record and file) and writes the page without them.
    // The lecture tells that its notes changed since its export
    // (Lecture::notesChangedSinceExport) until a page without them is
    // written.
    void removeConsolidatedNotes(Lecture& lecture);
    // Makes notes with the current choice and writes the page with them;
    // from the notes' storing until that page is written, the lecture tells
    // that its notes changed since its export.
    void runConsolidation(Lecture& lecture);
    // Within the reach, sets the lecture "pending" at once and stops the run
    // in its slot. A run beyond it goes on to its end: the abort is told in
    // the log and shows as under way until then.
    void abortProcessing(Lecture& lecture, AbortReach reach = AbortReach::runsThatMakeTheLectureAnew);
    // Writes the lecture's Markdown file from what it holds and shows its
    // folder; changes no status. Ends without a change when the transcript
    // cannot be read, the lecture has no export folder or its Markdown
    // export already runs. A failure is kept in the lecture's slot until its
    // next export or run. The returned task ends with the written file's
    // path, or nothing.
    QCoro::Task<std::optional<QString>> exportMarkdown(Lecture& lecture);
    // Keeps the outcome of the lecture's last frame capture in its slot: a
    // failure shows with the lecture until its next capture or run, and
    // nothing (a capture that succeeded) clears an earlier one.
    void setFrameCaptureError(const QUuid& lectureID, const std::optional<QString>& failure);
    // A Markdown export of any lecture, or of this one, runs.
    bool isExportingMarkdown() const { return m_exportingMarkdownCount > 0; }
    bool isExportingMarkdown(const QUuid& lectureID) const;
    // Shows a written file to the user (its folder in the file manager by
    // default); tests put a recorder here.
    static inline std::function<void(const QString& filePath)> revealFile;

    // The player of the lecture plays: the run does not move it then.
    void setPlayerPlaying(const QUuid& lectureID, bool isPlaying);

    // The notes model tag of the stored provider and model settings.
    static QString consolidationModelTag();
    // "screenshotMaxInterval", 30 s when it is unset, zero or negative.
    static double screenshotMaxIntervalSeconds();

Q_SIGNALS:
    // A run or re-run of the lecture took its slot.
    void runStarted(const QUuid& lectureID);
    // A run of the lecture emptied its live transcript to fill it anew (the
    // whole pipeline, a re-transcription); the re-exports keep it.
    void liveTranscriptCleared(const QUuid& lectureID);
    // A run or re-run of the lecture ended, whichever way.
    void runFinished(const QUuid& lectureID);
    void playerMuteRequested(const QUuid& lectureID, bool muted);
    void playerSeekRequested(const QUuid& lectureID, double positionSeconds);
    void isExportingMarkdownChanged();
    // The status kept in the lecture's slot changed (see PipelineRun).
    void runChanged(const QUuid& lectureID);

private:
    struct RunContext;
    struct Children;
    struct ConsolidationJob;

    PipelineRun& slot(const QUuid& lectureID);
    std::shared_ptr<RunContext> claimSlot(Lecture& lecture, const QString& modelID, PipelineRun::Kind kind);
    bool isCurrent(const RunContext& context) const;
    bool isStopped(const RunContext& context) const;
    void throwIfStopped(const RunContext& context) const;
    void setStatus(RunContext& context, const QString& statusRaw);
    // The running status of a run that keeps what the lecture had (a
    // re-export, the removal of the notes, notes made alone), stored with
    // the status the lecture had when the run began: a start after a quit
    // or a crash in the middle of the run gives that one back.
    void setKeepingStatus(RunContext& context, const QString& statusRaw);
    // The page step of a run that keeps the lecture begins: its progress
    // starts afresh and the lecture shows the page being written.
    void beginPageStep(RunContext& context);
    // A run that keeps the lecture ends before it wrote anything: the
    // lecture shows the status it had again.
    void endWithoutWriting(RunContext& context);
    void endRun(RunContext& context);
    // The run wrote a page with these notes (none, those it stored, or
    // those the record held when it read them): the lecture tells whether
    // its record's notes now differ from the page's, either way.
    void notesOnThePage(RunContext& context, const std::optional<QByteArray>& notesOnPage);
    // The live state of the run's lecture while the run holds its slot;
    // a run that lost its slot writes into a state nothing shows.
    ProcessingState& liveState(const RunContext& context);
    PipelineServices::TranscriptionCallbacks transcriptionCallbacks(const std::shared_ptr<RunContext>& context);
    PipelineServices::ProgressHandler exportProgressHandler(const std::shared_ptr<RunContext>& context);
    // Encoding and writing the files run on workers; each ends stopped when
    // the run was stopped meanwhile, except the title image, which is then
    // left out.
    QCoro::Task<void> makeTitleImage(std::shared_ptr<RunContext> context, QList<CapturedScreenshot> screenshots);
    QCoro::Task<void> storeTranscript(std::shared_ptr<RunContext> context, QList<TranscriptSegment> segments);
    void storeScreenshotTimes(RunContext& context, const QList<CapturedScreenshot>& screenshots);
    QCoro::Task<void> storeNotes(std::shared_ptr<RunContext> context, QString notes);
    // Stores the lecture's folder name on its record at its first export
    // (ExportFolderNaming::chooseName), and a free one where the folder of its
    // name in the library folder given holds another lecture's export; before
    // every export of a run. Tells whether the export writes audio and images
    // afresh (into a folder it has not written before).
    QCoro::Task<ExportManager::ExistingMedia> settleExportName(std::shared_ptr<RunContext> context,
                                                               std::optional<QString> folderName);
    // Every export of a run: the lecture's folder name settled, then the
    // export written into the lecture's library folder as it is then, and
    // moved after the lecture when it was filed elsewhere meanwhile.
    QCoro::Task<void> exportForRun(std::shared_ptr<RunContext> context, PipelineServices::ExportRequest request);

    QCoro::Task<void> runPipeline(std::shared_ptr<RunContext> context);
    QCoro::Task<void> runStages(std::shared_ptr<RunContext> context, Children& children);
    QCoro::Task<void> extractAudioLogged(QString mediaPath, QString destinationPath, std::stop_token stop);
    QCoro::Task<std::optional<QString>> consolidateForRun(std::shared_ptr<RunContext> context,
                                                          QList<TranscriptSegment> segments, QString title,
                                                          std::stop_token stop);
    void handleRunFailure(RunContext& context, std::exception_ptr error);
    void reportConsolidationFailure(RunContext& context, const QString& description, const QString& message);

    QCoro::Task<void> startRetranscription(QPointer<Lecture> lecture, QString modelID);
    QCoro::Task<void> runRetranscription(std::shared_ptr<RunContext> context, QList<CapturedScreenshot> screenshots,
                                         quint64 screenshotsRevision);
    QCoro::Task<void> runReexport(std::shared_ptr<RunContext> context, bool notesFromRecordOnly);
    QCoro::Task<void> runConsolidationOnly(std::shared_ptr<RunContext> context);

    PipelineServices& m_services;
    LectureLiveStates& m_states;
    QHash<QUuid, PipelineRun*> m_runs;
    ProcessingState* m_discardedState;
    int m_exportingMarkdownCount = 0;
};

} // namespace vellumark
