/*
 * Runs the per-lecture processing jobs and reports their progress. A full pipeline run extracts
 * audio, transcribes and captures screenshots in parallel, then makes notes and exports the page;
 * other runs retranscribe, re-export, or make notes only, and a Markdown export runs beside them.
 * Each run first claims the lecture's PipelineRun slot, which stops any earlier run there, bumps
 * the slot's generation and gives a fresh stop token; the RunContext keeps that generation and
 * token. Every write checks isStopped or isCurrent, so a superseded, aborted or orphaned run
 * writes nothing. Live progress goes to the ProcessingState held in LectureLiveStates until endRun
 * releases it.
 */
#include "detail/PipelineController.h"

#include "detail/PipelineFailure.h"
#include "detail/PipelinePresentation.h"
#include "detail/PipelineRun.h"
#include "detail/SavedScreenshots.h"
#include "detail/TitleImage.h"
#include "export/ExportFolderNaming.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "export/MarkdownExportManager.h"
#include "library/AppPaths.h"
#include "library/ErrorReporting.h"
#include "library/JsonCoding.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureLiveStates.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"
#include "library/SettingsAccessors.h"
#include "library/TemporaryWorkFolder.h"
#include "platform/errors/ServiceError.h"
#include "platform/reporting/ReportSpan.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace vellumark {

namespace {

// Raw status values written to the lecture through setStatusRaw. Each stage of a run sets one, and
// endWithoutWriting puts back the value read at claim time.
const QString statusPending = QStringLiteral("pending");
const QString statusFailed = QStringLiteral("failed");
const QString statusTranscribing = QStringLiteral("transcribing");
const QString statusConsolidating = QStringLiteral("consolidating");
const QString statusGeneratingPage = QStringLiteral("generating_page");
const QString statusComplete = QStringLiteral("complete");

// Set as the run's consolidation warning at pipeline start when the lecture's consolidation mode
// is the local one and no local models are available. The run still goes on.
const QString ollamaWithoutModelsWarning = QStringLiteral(
    "Ollama is not running or has no models loaded. The transcript and screenshots will still be processed, "
    "but no consolidated notes will be generated. Start Ollama first if you want notes.");

// A value the run could not write (a time that is not a finite number).
class EncodingFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Counts words by splitting each segment's text on single spaces and dropping empty pieces. For
// example, "  a  b " counts 2, while "a\tb" counts 1 because only the space character splits.
int wordCount(const QList<TranscriptSegment>& segments)
{
    int words = 0;
    for (const TranscriptSegment& segment : segments)
        words += int(segment.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    return words;
}

// The log line once transcription ends. One segment "hello world" gives "Transcription done — 1
// segment, ~2 words."; three segments get the plural "segments". An empty list gets the no-speech
// line instead.
QString transcriptionDoneLine(const QList<TranscriptSegment>& segments)
{
    if (segments.isEmpty())
        return QStringLiteral("Transcription returned no text — the video may contain no speech.");
    const qsizetype count = segments.size();
    return QStringLiteral("Transcription done — %1 segment%2, ~%3 words.")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(wordCount(segments));
}

// Used both as the slot's pipeline error and, by retranscribe, as the only sign that the model is
// not on disk.
QString modelMissingError(const QString& displayName)
{
    return QStringLiteral("Whisper ") + displayName
        + QStringLiteral(" model is not downloaded. Open ⚙ Settings and tap Download.");
}

// Path of the notes cache file: the consolidated directory joined with LectureFileCache's file
// name for the ID and the ".md" extension.
QString consolidatedFilePath(const QUuid& id)
{
    return QDir(AppPaths::consolidatedDirectory()).filePath(LectureFileCache::fileName(id, QStringLiteral(".md")));
}

// The notes and transcript cache reads go through here; nothing when the file cannot be read.
std::optional<QByteArray> readFile(const QString& path)
{
    return LectureFileCache::read(path);
}

// Path of the transcript cache file, named as for the notes but with ".json".
QString transcriptCachePath(const QUuid& id)
{
    return QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(id, QStringLiteral(".json")));
}

// When the record holds bytes, only those are decoded and the cache file is not read. The file is
// the source only when the record holds none. The result is whatever decodeList gives for the
// chosen bytes.
std::optional<QList<TranscriptSegment>> decodedTranscript(const std::optional<QByteArray>& recordBytes,
                                                          const QString& cachePath)
{
    const std::optional<QByteArray> bytes = recordBytes ? recordBytes : readFile(cachePath);
    if (!bytes)
        return std::nullopt;
    return TranscriptSegment::decodeList(*bytes);
}

// The record's transcript, else the cache file's; nothing when neither
// decodes.
std::optional<QList<TranscriptSegment>> storedTranscript(const Lecture& lecture)
{
    return decodedTranscript(lecture.transcriptData(), transcriptCachePath(lecture.id()));
}

// The same, the cache file read and the transcript decoded on a worker: a
// long lecture's takes a while.
QCoro::Task<std::optional<QList<TranscriptSegment>>> decodedTranscriptInBackground(std::optional<QByteArray> recordBytes,
                                                                                    QString cachePath)
{
    // Record bytes and path arrive by value, so the worker decodes from its own copies. The
    // caller's lecture is no longer needed once this starts.
    QFuture<std::optional<QList<TranscriptSegment>>> decoding =
        QtConcurrent::run(&BackgroundWorkPool::shared(), &decodedTranscript, recordBytes, cachePath);
    std::optional<QList<TranscriptSegment>> segments = co_await decoding;
    co_return segments;
}

// Not a coroutine itself: the lecture's bytes and cache path are read right here, at the call. The
// returned task therefore does not need the lecture reference to stay valid.
QCoro::Task<std::optional<QList<TranscriptSegment>>> storedTranscriptInBackground(const Lecture& lecture)
{
    return decodedTranscriptInBackground(lecture.transcriptData(), transcriptCachePath(lecture.id()));
}

// Why an action that needs the stored transcript did not run.
const QString unreadableTranscriptText = QStringLiteral("The lecture's stored transcript could not be read.");

// Notes bytes as text: nothing when they are not UTF-8 or give no text.
std::optional<QString> notesText(const std::optional<QByteArray>& bytes)
{
    // No bytes at all gives nothing.
    if (!bytes)
        return std::nullopt;
    // Stateless decoding takes the whole buffer in one call. hasError then reports any invalid
    // UTF-8. Empty input decodes to empty text, which also gives nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

// The lecture's screenshots when a run writes them: the live list when it
// changed since the run took its own (a frame added, a screenshot removed),
// else the run's.
QList<CapturedScreenshot> screenshotsNow(const ProcessingState& state, const QList<CapturedScreenshot>& taken,
                                         quint64 revisionWhenTaken)
{
    // For example, if the run took the list at revision 7 and a frame added from the player made
    // the live revision 8, the live list is returned. Had nothing changed, the run's own copy
    // would be returned.
    return state.screenshotsRevision() == revisionWhenTaken ? taken : state.screenshots();
}

// Awaits a child that may still run, whatever it ends with. (Every awaited
// task is a named local: the compiler destroys temporaries of a co_await
// expression twice.)
template<typename T>
QCoro::Task<void> settle(std::optional<QCoro::Task<T>>& task)
{
    // An empty optional means the child was already taken out and awaited, or never started.
    if (!task)
        co_return;
    // Moved out and reset before the await, so the optional is empty afterwards even when the
    // child throws. Every exception is dropped here, because the run's own error was already
    // captured by runPipeline.
    QCoro::Task<T> awaited = std::move(*task);
    task.reset();
    try {
        co_await std::move(awaited);
    } catch (...) {
    }
}

} // namespace

// The notes job of a full pipeline run. It has its own stop source, so endRun and handleRunFailure
// can stop the notes without touching the run. followRunStop still passes the run's stop on to it.
// The context and runStages share it through a shared pointer.
struct PipelineController::ConsolidationJob
{
    std::stop_source stop;
    // An abort of the run stops the notes too.
    std::optional<std::stop_callback<std::function<void()>>> followRunStop;
    // Held in an optional so runStages can move it out and await it exactly once.
    std::optional<QCoro::Task<std::optional<QString>>> task;
};

// Per-run snapshot shared by the run's coroutines and callbacks. run and lecture are QPointers, so
// deletion of either shows as null and makes isStopped true. generation is compared with the
// slot's to tell whether this run still owns the slot.
struct PipelineController::RunContext
{
    QPointer<PipelineRun> run;
    QPointer<Lecture> lecture;
    QUuid lectureID;
    // The slot's generation at claim time. A later claim raises the slot's value, so isCurrent
    // turns false for this context.
    quint64 generation = 0;
    QString mediaPath;
    QString modelID;
    // Token of the slot's stop source as it was at claim time. A later claim stops that source
    // before replacing it.
    std::stop_token stop;
    // Set only when error reporting is enabled; otherwise it stays default-constructed.
    ReportSpan transaction;
    bool sourceIsURL = false;
    // Empty when the temporary work folder could not be created.
    QString audioPath;
    ReportSpan transcriptionSpan;
    ReportSpan captureSpan;
    // Non-null only while a full run's notes are being made. runStages clears it after awaiting
    // them, and endRun and handleRunFailure stop and drop it.
    std::shared_ptr<ConsolidationJob> consolidation;
    // Whether the lecture had its export before this run began.
    ExportFolderNaming::OwnExport ownExport = ExportFolderNaming::OwnExport::absent;
    // The lecture's status when this run began.
    QString statusAtStart;
};

// The three tasks of a full run that start together. Each sits in an optional so runStages can
// take it out to await it, and runPipeline settles only those still left. The stop source is
// theirs alone and is fed from the run's stop by forwardStop.
struct PipelineController::Children
{
    std::stop_source stop;
    std::optional<QCoro::Task<void>> audio;
    std::optional<QCoro::Task<QList<TranscriptSegment>>> transcription;
    std::optional<QCoro::Task<QList<CapturedScreenshot>>> capture;
};

// Delegates with a LectureLiveStates made here, then parents it to the controller so it is
// destroyed with it.
PipelineController::PipelineController(PipelineServices& services, QObject* parent)
    : PipelineController(services, *new LectureLiveStates, parent)
{
    // m_states is a reference, so the object made in the delegation is reached through it.
    m_states.setParent(this);
}

// m_discardedState absorbs writes from runs that are no longer current, so late progress never
// lands on a newer run's state.
PipelineController::PipelineController(PipelineServices& services, LectureLiveStates& states, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_states(states)
    , m_discardedState(new ProcessingState(this))
{
}

// The slots are QObject children of the controller and go with it. After that the runs' QPointers
// read null, and isCurrent and isStopped then turn false and true.
PipelineController::~PipelineController()
{
    // Runs still going hold only weak pointers to their slots; stop them.
    for (PipelineRun* run : std::as_const(m_runs))
        run->m_stop.request_stop();
}

// Looks up only; it never creates a slot, and gives null for a lecture that never had one.
PipelineRun* PipelineController::run(const QUuid& lectureID) const
{
    return m_runs.value(lectureID, nullptr);
}

bool PipelineController::isActive(const QUuid& lectureID) const
{
    const PipelineRun* found = run(lectureID);
    return found && found->isActive();
}

// Creates the slot on first use. The reference into the hash lets the assignment store it. The
// slot's changed signal is forwarded as runChanged with the lecture's ID. Slots are never removed
// here.
PipelineRun& PipelineController::slot(const QUuid& lectureID)
{
    PipelineRun*& found = m_runs[lectureID];
    if (!found) {
        found = new PipelineRun(lectureID, this);
        connect(found, &PipelineRun::changed, this, [this, lectureID] { Q_EMIT runChanged(lectureID); });
    }
    return *found;
}

// Clearing an error (nullopt) for a lecture without a slot creates none. Setting one creates the
// slot if needed.
void PipelineController::setFrameCaptureError(const QUuid& lectureID, const std::optional<QString>& failure)
{
    if (failure || run(lectureID))
        slot(lectureID).setFrameCaptureError(failure);
}

bool PipelineController::isExportingMarkdown(const QUuid& lectureID) const
{
    const PipelineRun* found = run(lectureID);
    return found && found->isExportingMarkdown();
}

// A superseded run's writes go to the discarded state. A current run's state is looked up through
// hold at every call rather than cached.
ProcessingState& PipelineController::liveState(const RunContext& context)
{
    if (!isCurrent(context))
        return *m_discardedState;
    return m_states.hold(context.lectureID);
}

// Read from the settings at the moment notes are stored, so it reflects the settings then, not at
// run start.
QString PipelineController::consolidationModelTag()
{
    const auto settings = UserDefaults::standard();
    return PipelinePresentation::consolidationModelTag(SettingsAccessors::consolidationProvider(),
                                                       SettingsAccessors::consolidationClaudeModel(),
                                                       settings->value(QStringLiteral("consolidationOllamaModel")).toString());
}

// A missing, zero, negative, infinite or NaN setting falls back to 30 s. For example, stored 0
// gives 30, and stored 12.5 gives 12.5.
double PipelineController::screenshotMaxIntervalSeconds()
{
    const double stored = UserDefaults::standard()->value(QStringLiteral("screenshotMaxInterval"), 0.0).toDouble();
    return stored > 0 && std::isfinite(stored) ? stored : 30.0;
}

// Every kind of run starts here. The earlier run is stopped and made non-current, the slot's flags
// and errors are reset, the lecture's live state is held, and a fresh context is built from the
// lecture as it is now.
std::shared_ptr<PipelineController::RunContext> PipelineController::claimSlot(Lecture& lecture, const QString& modelID,
                                                                            PipelineRun::Kind kind)
{
    PipelineRun& run = slot(lecture.id());
    // A run still unwinding from an abort gives the slot up: it writes nothing more.
    run.m_stop.request_stop();
    run.m_stop = std::stop_source();
    // The bump makes every older context fail isCurrent, so their endRun and failure handlers
    // leave the slot alone.
    ++run.m_generation;
    run.m_kind = kind;
    run.setAborting(false);
    run.setMarkdownExportError(std::nullopt);
    run.setFrameCaptureError(std::nullopt);
    run.setActive(true);
    m_states.hold(lecture.id());

    auto context = std::make_shared<RunContext>();
    context->run = &run;
    context->lecture = &lecture;
    context->lectureID = lecture.id();
    context->generation = run.m_generation;
    // Empty when the lecture has no local file. startPipeline and retranscribe return before
    // claiming in that case.
    context->mediaPath = lecture.localFilePath().value_or(QString());
    context->modelID = modelID;
    context->stop = run.m_stop.get_token();
    context->sourceIsURL = lecture.sourceURL().has_value();
    context->statusAtStart = lecture.statusRaw();
    const LectureStatus status = lecture.status();
    // A complete or missing lecture already had its export, and settleExportName passes that on to
    // chooseName.
    if (status == LectureStatus::complete || status == LectureStatus::missing)
        context->ownExport = ExportFolderNaming::OwnExport::present;
    Q_EMIT runStarted(context->lectureID);
    return context;
}

// False when the slot object is gone or a later claim raised its generation.
bool PipelineController::isCurrent(const RunContext& context) const
{
    return context.run && context.run->m_generation == context.generation;
}

// A stopped run is one whose token was stopped, whose lecture was deleted, or which lost its slot.
bool PipelineController::isStopped(const RunContext& context) const
{
    return context.stop.stop_requested() || !context.lecture || !isCurrent(context);
}

// Thrown between awaits so a stopped run leaves its try block. Each handler checks isStopped
// before it reports anything.
void PipelineController::throwIfStopped(const RunContext& context) const
{
    if (isStopped(context))
        throw CancellationError();
}

// A stopped run's status writes are dropped. The abort or the newer run owns the status then.
void PipelineController::setStatus(RunContext& context, const QString& statusRaw)
{
    if (!isStopped(context))
        context.lecture->setStatusRaw(statusRaw);
}

// Records the status from claim time as the lecture's statusBeforeRun while the run shows its own
// status. It writes only when the stored value differs. endRun clears it again through
// forgetStatusBeforeRun.
void PipelineController::setKeepingStatus(RunContext& context, const QString& statusRaw)
{
    if (isStopped(context))
        return;
    if (context.lecture->statusBeforeRun() != context.statusAtStart)
        context.lecture->setStatusBeforeRun(context.statusAtStart);
    context.lecture->setStatusRaw(statusRaw);
}

// Opens the page-writing step of a run that keeps the lecture. Progress and export text are
// cleared first, and the status becomes generating_page with the starting status kept on record.
void PipelineController::beginPageStep(RunContext& context)
{
    if (isStopped(context))
        return;
    // Nothing of an earlier page's progress shows on this one.
    ProcessingState& state = liveState(context);
    state.setScreenshotProgress(0);
    state.setExportStatus(QString());
    setKeepingStatus(context, statusGeneratingPage);
}

// For example, a complete lecture whose re-export finds no screenshots goes back from
// generating_page to complete. It then ends like any other run.
void PipelineController::endWithoutWriting(RunContext& context)
{
    if (!isStopped(context) && context.lecture->statusRaw() != context.statusAtStart)
        context.lecture->setStatusRaw(context.statusAtStart);
    endRun(context);
}

namespace {

// A run that makes the lecture anew: cut short, it leaves the lecture to be
// processed again.
void forgetStatusBeforeRun(Lecture& lecture)
{
    // Writes only when a value is set.
    if (lecture.statusBeforeRun())
        lecture.setStatusBeforeRun(std::nullopt);
}

} // namespace

QCoro::Task<ExportManager::ExistingMedia> PipelineController::settleExportName(std::shared_ptr<RunContext> context,
                                                                               std::optional<QString> folderName)
{
    // Checked first because the lecture pointer is read right after and may already be null.
    throwIfStopped(*context);
    // The first export stores the folder's name; a later one finds its folder
    // under it. The folder's record is read, and the roots are listed where a
    // name is to be chosen, on a worker first, so that no name of an item on
    // disk is taken; the choice is made and stored afterwards, in one piece.
    const bool firstExport = ExportFolderNaming::needsStoredName(*context->lecture);
    // The name looked up on disk: the lecture's export directory name as ExportManager gives it
    // now.
    const QString name = ExportManager::exportDirectoryName(*context->lecture);
    const QUuid lectureID = context->lectureID;
    struct Look
    {
        // The folder of the name holds another lecture's export.
        bool another = false;
        QSet<QString> namesOnDisk;
    };
    // Everything the worker needs is captured by value. The lecture itself is not touched off the
    // calling thread.
    QFuture<Look> looking = QtConcurrent::run(&BackgroundWorkPool::shared(), [firstExport, name, folderName, lectureID] {
        const QDir root(SettingsAccessors::exportRootURL());
        // With a library folder, the path is root/sanitized folder name/name; without one, it is
        // root/name.
        const QString folder =
            folderName ? QDir(root.filePath(ExportManager::sanitizedDirectoryName(*folderName))).filePath(name) : root.filePath(name);
        Look look;
        look.another = ExportFolderRecord::read(folder).excludes(lectureID);
        // The roots are listed only when a name will be chosen or changed, since listing them is
        // the costly part.
        if (firstExport || look.another)
            look.namesOnDisk = ExportFolderNaming::namesInExportRoots();
        return look;
    });
    const Look look = co_await looking;
    // Checked again after the await: the run may have been stopped or the lecture deleted
    // meanwhile.
    throwIfStopped(*context);
    Lecture& lecture = *context->lecture;
    const LibraryStore* store = lecture.store();
    // A lecture without a store is named against an empty library.
    const QList<Lecture*> library = store ? store->lectures() : QList<Lecture*>{};
    ExportManager::ExistingMedia existingMedia = ExportManager::ExistingMedia::keep;
    // Asked again on the lecture as it is after the await rather than reusing firstExport.
    if (ExportFolderNaming::needsStoredName(lecture)) {
        // Lets chooseName ask whether another lecture's run is active.
        const ExportFolderNaming::RunningQuery isRunning = [this](const QUuid& id) { return isActive(id); };
        lecture.setExportDirectoryName(ExportFolderNaming::chooseName(lecture, library, context->ownExport, isRunning, look.namesOnDisk));
        // A newly named folder has its existing media replaced.
        existingMedia = ExportManager::ExistingMedia::replace;
    }
    // A folder of its name that another lecture wrote (another library's on
    // a shared root) is never written over: the lecture's export takes a
    // free name of its own, kept from now on.
    if (look.another && ExportManager::exportDirectoryName(lecture) == name) {
        const QString freeName = ExportFolderNaming::freeName(lecture, library, look.namesOnDisk);
        lecture.setExportDirectoryName(freeName);
        liveState(*context).addMessage(QStringLiteral("The export folder \"%1\" holds another lecture's export; this one is written to \"%2\".")
                                           .arg(name, freeName));
        existingMedia = ExportManager::ExistingMedia::replace;
    }
    co_return existingMedia;
}

QCoro::Task<void> PipelineController::exportForRun(std::shared_ptr<RunContext> context,
                                                  PipelineServices::ExportRequest request)
{
    // Where the lecture is filed now, not when the run began: it may have
    // been moved to another library folder, or its folder renamed, since.
    const QPointer<Lecture> lecture = context->lecture;
    // Nothing when the lecture is not filed in a library folder.
    std::optional<QString> folderName = ExportFolderNaming::libraryFolderName(*lecture);
    // Starts at keep. Once any naming pass says replace, it stays replace for the rest of the
    // loop.
    request.existingMedia = ExportManager::ExistingMedia::keep;
    // Repeats until one naming pass sees the folder unchanged. For example, if the lecture moves
    // from folder A to B during the first pass, a second pass names it for B and then breaks.
    for (;;) {
        QCoro::Task<ExportManager::ExistingMedia> naming = settleExportName(context, folderName);
        if (co_await std::move(naming) == ExportManager::ExistingMedia::replace)
            request.existingMedia = ExportManager::ExistingMedia::replace;
        // Filed elsewhere while the name was looked at, before anything
        // writes the folder (which a filing moves then): the name is settled
        // again for the place the lecture has now. From here the export
        // holds its folder before the lecture can move again.
        const std::optional<QString> folderNow = lecture ? ExportFolderNaming::libraryFolderName(*lecture) : folderName;
        if (folderNow == folderName)
            break;
        folderName = folderNow;
    }
    request.folderName = folderName;
    std::exception_ptr failure;
    try {
        // The export gets the run's stop token and the progress handler that writes to the run's
        // live state.
        QCoro::Task<void> exporting = m_services.exportLecture(request, exportProgressHandler(context), context->stop);
        co_await std::move(exporting);
    } catch (...) {
        // Kept rather than rethrown, so the folder follow-up below runs after a failure or stop
        // too.
        failure = std::current_exception();
    }
    // A folder is not moved while an export writes it: filed elsewhere
    // meanwhile, the lecture takes its folder along now, as written, or as
    // it was again after a failure or a stop.
    if (lecture && !lecture->isDeleted()) {
        const std::optional<QString> folderNow = ExportFolderNaming::libraryFolderName(*lecture);
        const std::optional<QString> written = ExportManager::exportDirectory(*lecture, folderName);
        // The folder is moved only when the lecture changed folders and the export directory for
        // the old folder exists on disk.
        if (folderNow != folderName && written && QFileInfo::exists(*written))
            ExportManager::moveExport(*lecture, folderName, folderNow);
    }
    // The export's own error comes first, then a stop that came during the move.
    if (failure)
        std::rethrow_exception(failure);
    throwIfStopped(*context);
}

// Every run ends here. The notes are stopped for any run, while the slot and the live state are
// touched only by the current one.
void PipelineController::endRun(RunContext& context)
{
    if (context.consolidation) {
        context.consolidation->stop.request_stop();
        context.consolidation.reset();
    }
    // A superseded run leaves the slot, status and live state to the run that now owns them.
    if (!isCurrent(context))
        return;
    if (context.lecture && !context.lecture->isDeleted())
        forgetStatusBeforeRun(*context.lecture);
    // Pairs with the hold in claimSlot.
    m_states.release(context.lectureID);
    context.run->setActive(false);
    context.run->setAborting(false);
    Q_EMIT runFinished(context.lectureID);
}

// Records whether the notes in the record differ from those written on the page.
void PipelineController::notesOnThePage(RunContext& context, const std::optional<QByteArray>& notesOnPage)
{
    if (isStopped(context))
        return;
    // Notes the record keeps that the page lacks (a run without notes),
    // and notes edited while the page was written, differ from it.
    const bool differ = context.lecture->consolidatedData() != notesOnPage;
    // Written only when the value changes.
    if (context.lecture->notesChangedSinceExport() != differ)
        context.lecture->setNotesChangedSinceExport(differ);
}

void PipelineController::startPipeline(Lecture& lecture)
{
    if (!lecture.localFilePath())
        return;
    // The lecture's desired model, else the globally selected one.
    const QString modelID = lecture.desiredModelID().value_or(m_services.selectedModelID());
    const QString displayName = m_services.modelDisplayName(modelID);

    const std::shared_ptr<RunContext> context = claimSlot(lecture, modelID, PipelineRun::Kind::makesLectureAnew);
    PipelineRun& run = *context->run;
    ProcessingState& state = liveState(*context);
    run.setPipelineError(std::nullopt);
    run.setConsolidationWarning(std::nullopt);
    run.m_lastScrubTime = initialScrubTimeSeconds;
    // Clears the whole live processing state, unlike retranscription, which clears only the parts
    // it redoes.
    state.resetProcessing();
    Q_EMIT liveTranscriptCleared(lecture.id());

    // Only a warning: the run still transcribes and captures, and notes may simply fail later.
    if (PipelinePresentation::effectiveConsolidationMode(lecture) == ConsolidationMode::ollama
        && !m_services.hasLocalConsolidationModels())
        run.setConsolidationWarning(ollamaWithoutModelsWarning);

    // A missing model fails the lecture at once. The slot was claimed, but the state is released
    // and the slot set inactive directly, without runPipeline.
    if (!m_services.isModelOnDisk(modelID)) {
        run.setPipelineError(modelMissingError(displayName));
        state.addMessage(QStringLiteral("No model on disk — open ⚙ Settings to download Whisper ") + displayName
                         + QStringLiteral(" first."));
        lecture.setStatusRaw(statusFailed);
        m_states.release(lecture.id());
        run.setActive(false);
        return;
    }

    state.addMessage(QStringLiteral("Starting transcription and screenshot capture…"));
    // A full run makes the lecture anew, so no earlier status is kept to return to.
    forgetStatusBeforeRun(lecture);
    lecture.setStatusRaw(statusTranscribing);
    addErrorBreadcrumb(QStringLiteral("Pipeline started"), QStringLiteral("pipeline"), BreadcrumbLevel::info);
    state.setIsParallelCapturing(true);
    // The player stays muted while the transcription's time reports seek it; runStages or the
    // failure handler unmutes it.
    Q_EMIT playerMuteRequested(lecture.id(), true);

    // The transaction and its tags exist only with error reporting on; otherwise the spans started
    // later come from a default span.
    if (isErrorReportingEnabled()) {
        context->transaction = ErrorReporter::startTransaction(QStringLiteral("lecture-pipeline"),
                                                               QStringLiteral("processing"));
        context->transaction.setTag(QStringLiteral("source"),
                                    context->sourceIsURL ? QStringLiteral("url") : QStringLiteral("file"));
        context->transaction.setTag(QStringLiteral("whisper_model"), modelID);
    }
    // The task is not awaited here; the coroutine goes on by itself and always ends through
    // endRun.
    runPipeline(context);
}

PipelineServices::TranscriptionCallbacks PipelineController::transcriptionCallbacks(
    const std::shared_ptr<RunContext>& context)
{
    // Callbacks hold only a weak pointer, so they never keep the context alive. live() gives null
    // once the context is gone or the run stopped, and every callback then does nothing.
    std::weak_ptr<RunContext> weak = context;
    auto live = [this, weak]() -> std::shared_ptr<RunContext> {
        std::shared_ptr<RunContext> strong = weak.lock();
        return strong && !isStopped(*strong) ? strong : nullptr;
    };
    PipelineServices::TranscriptionCallbacks callbacks;
    callbacks.onStatus = [this, live](const QString& line) {
        if (const std::shared_ptr<RunContext> running = live())
            liveState(*running).addMessage(line);
    };
    callbacks.onLiveText = [this, live](const QString& text) {
        if (const std::shared_ptr<RunContext> running = live())
            liveState(*running).setLiveText(text);
    };
    callbacks.onTime = [this, live](double seconds) {
        const std::shared_ptr<RunContext> running = live();
        if (!running)
            return;
        PipelineRun* run = running->run;
        // Time reports earlier than the last scrub plus playerFollowStepSeconds, including ones
        // behind it, are ignored, as are all reports while the player plays. The player therefore
        // follows the transcription in steps.
        if (seconds - run->m_lastScrubTime < playerFollowStepSeconds || run->m_isPlaying)
            return;
        // Stored before the signal, so the next report is measured from this seek.
        run->m_lastScrubTime = seconds;
        Q_EMIT playerSeekRequested(run->lectureID(), seconds);
    };
    callbacks.onProgress = [this, live](double fraction) {
        if (const std::shared_ptr<RunContext> running = live())
            liveState(*running).setTranscriptionProgress(fraction);
    };
    return callbacks;
}

// The export's progress goes to the same fields as the screenshot capture's.
PipelineServices::ProgressHandler PipelineController::exportProgressHandler(const std::shared_ptr<RunContext>& context)
{
    std::weak_ptr<RunContext> weak = context;
    return [this, weak](const QString& statusText, double fraction) {
        const std::shared_ptr<RunContext> strong = weak.lock();
        if (!strong || isStopped(*strong))
            return;
        ProcessingState& state = liveState(*strong);
        state.setScreenshotProgress(fraction);
        state.setExportStatus(statusText);
        // Only a report of exactly 1.0 is added to the log, so each finished step logs its text
        // once.
        if (fraction == 1.0)
            state.addMessage(statusText);
    };
}

// Encodes on the pool, then writes the record and the cache file in that order. A stop between
// steps ends it before the next write.
QCoro::Task<void> PipelineController::storeTranscript(std::shared_ptr<RunContext> context,
                                                      QList<TranscriptSegment> segments)
{
    QFuture<std::variant<QByteArray, EncodingError>> encoding =
        QtConcurrent::run(&BackgroundWorkPool::shared(), [segments] { return TranscriptSegment::encodeList(segments); });
    const std::variant<QByteArray, EncodingError> encoded = co_await encoding;
    // An encoding error becomes EncodingFailure, which handleRunFailure reports with its own
    // message.
    if (const auto* error = std::get_if<EncodingError>(&encoded))
        throw EncodingFailure(error->message.toStdString());
    throwIfStopped(*context);
    const QByteArray bytes = std::get<QByteArray>(encoded);
    // The record holds the transcript before the cache file is written.
    context->lecture->setTranscriptData(bytes);
    QFuture<void> writing = LectureFileCache::writeTranscriptInBackground(bytes, context->lectureID);
    co_await writing;
    throwIfStopped(*context);
}

// Times are taken in list order and encoded synchronously. An encoding error throws before the
// record is touched.
void PipelineController::storeScreenshotTimes(RunContext& context, const QList<CapturedScreenshot>& screenshots)
{
    QList<double> times;
    times.reserve(screenshots.size());
    for (const CapturedScreenshot& screenshot : screenshots)
        times.append(screenshot.timestamp);
    auto encoded = ScreenshotTimesCodec::encode(times);
    if (auto* error = std::get_if<EncodingError>(&encoded))
        throw EncodingFailure(error->message.toStdString());
    // Checked after encoding so a stopped run does not overwrite the record.
    throwIfStopped(context);
    context.lecture->setScreenshotTimestamps(std::get<QByteArray>(encoded));
}

// Writes the notes to the record, with the model tag from the current settings, then to the cache
// file. Only the write to the cache is followed by a stop check.
QCoro::Task<void> PipelineController::storeNotes(std::shared_ptr<RunContext> context, QString notes)
{
    const QByteArray bytes = notes.toUtf8();
    // Stored with the notes: a page that lacks them stays told until one
    // with them is written.
    context->lecture->setNotesChangedSinceExport(true);
    context->lecture->setConsolidatedData(bytes);
    context->lecture->setConsolidatedWithModelID(consolidationModelTag());
    QFuture<void> writing = LectureFileCache::writeConsolidatedInBackground(bytes, context->lectureID);
    co_await writing;
    throwIfStopped(*context);
}

QCoro::Task<void> PipelineController::makeTitleImage(std::shared_ptr<RunContext> context,
                                                     QList<CapturedScreenshot> screenshots)
{
    // Does nothing for a stopped run, a lecture that already has a title image, or an empty
    // screenshot list.
    if (isStopped(*context) || context->lecture->keyframeData() || screenshots.isEmpty())
        co_return;
    QFuture<std::optional<QByteArray>> encoding =
        QtConcurrent::run(&BackgroundWorkPool::shared(), [image = screenshots.first().image] { return TitleImage::jpegData(image); });
    const std::optional<QByteArray> jpeg = co_await encoding;
    // A title image chosen meanwhile stays.
    if (!jpeg || isStopped(*context) || context->lecture->keyframeData())
        co_return;
    context->lecture->setKeyframeData(*jpeg);
    QFuture<void> writing = LectureFileCache::writeKeyframeInBackground(*jpeg, context->lectureID);
    // The cache write is awaited but not followed by a stop check; the title image is kept either
    // way.
    co_await writing;
}

// Audio extraction for the export. Errors of ServiceError or std::exception type are only logged,
// so a failed extraction does not fail the run.
QCoro::Task<void> PipelineController::extractAudioLogged(QString mediaPath, QString destinationPath,
                                                         std::stop_token stop)
{
    try {
        QCoro::Task<void> extraction = m_services.extractAudio(mediaPath, destinationPath, stop);
        co_await std::move(extraction);
        qInfo().noquote() << "[Export] Audio exported to" << QFileInfo(destinationPath).fileName();
    } catch (const ServiceError& error) {
        qInfo().noquote() << "[Export] Audio extraction failed:" << error.localizedDescription();
    } catch (const std::exception& error) {
        qInfo().noquote() << "[Export] Audio extraction failed:" << error.what();
    }
}

QCoro::Task<void> PipelineController::runPipeline(std::shared_ptr<RunContext> context)
{
    // The temporary audio lives in a folder of this run, removed on every way
    // out; one left by a process that ended goes at the next start.
    const std::unique_ptr<TemporaryWorkFolder> temporaryFolder =
        TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::runPrefix));
    // Without a folder the audio path stays empty.
    if (temporaryFolder)
        context->audioPath = temporaryFolder->filePath(JsonCoding::uuidText(context->lectureID) + QStringLiteral("_audio.m4a"));
    PipelineServices::CaptureOptions options;
    options.maxIntervalSeconds = screenshotMaxIntervalSeconds();

    Children children;
    // An abort reaches the children through the run's own stop.
    std::stop_callback forwardStop(context->stop, [&children] { children.stop.request_stop(); });

    std::weak_ptr<RunContext> weak = context;
    auto onCaptureProgress = [this, weak](const QString& statusText, double fraction) {
        const std::shared_ptr<RunContext> strong = weak.lock();
        if (!strong || isStopped(*strong))
            return;
        ProcessingState& state = liveState(*strong);
        state.setScreenshotProgress(fraction);
        if (fraction == 1.0)
            state.addMessage(statusText);
    };

    // All three children are started before the first await, so extraction, transcription and
    // capture run side by side.
    children.audio = extractAudioLogged(context->mediaPath, context->audioPath, children.stop.get_token());
    // The spans start now because both jobs start now; runStages finishes each when its result
    // arrives.
    context->transcriptionSpan = context->transaction.startChild(QStringLiteral("transcription"), context->modelID);
    context->captureSpan = context->transaction.startChild(QStringLiteral("screenshot-capture"));
    children.transcription = m_services.transcribe(context->mediaPath, context->modelID,
                                                   transcriptionCallbacks(context), children.stop.get_token());
    children.capture = m_services.captureScreenshots(context->mediaPath, options, onCaptureProgress,
                                                     children.stop.get_token());

    std::exception_ptr error;
    try {
        QCoro::Task<void> stages = runStages(context, children);
        co_await std::move(stages);
    } catch (...) {
        error = std::current_exception();
    }
    // Leaving early: capture, transcription and extraction are stopped and
    // awaited, in that order, before the handler runs.
    if (children.capture || children.transcription || children.audio)
        children.stop.request_stop();
    // Settled in this order, each with its errors dropped. No child is still running when the
    // failure is handled.
    QCoro::Task<void> settleCapture = settle(children.capture);
    co_await std::move(settleCapture);
    QCoro::Task<void> settleTranscription = settle(children.transcription);
    co_await std::move(settleTranscription);
    QCoro::Task<void> settleAudio = settle(children.audio);
    co_await std::move(settleAudio);
    // The failure is handled only after all children are settled; endRun follows whatever
    // happened.
    if (error)
        handleRunFailure(*context, error);
    endRun(*context);
}

QCoro::Task<void> PipelineController::runStages(std::shared_ptr<RunContext> context, Children& children)
{
    // Found again at each use: the state moves when another lecture is shown.
    auto state = [this, context]() -> ProcessingState& { return liveState(*context); };
    // Copied so the spans below start from the run's transaction.
    ReportSpan transaction = context->transaction;

    // Taken out before the await, so runPipeline's settle skips it even if this coroutine throws.
    QCoro::Task<QList<TranscriptSegment>> transcription = std::move(*children.transcription);
    children.transcription.reset();
    // Transcription is awaited first while capture and extraction keep running.
    const QList<TranscriptSegment> segments = co_await std::move(transcription);
    throwIfStopped(*context);

    context->transcriptionSpan.finish();
    state().setLiveText(QString());
    state().setTranscriptSegments(segments);
    state().addMessage(transcriptionDoneLine(segments));
    // Stored, and thrown out on a stop, before any notes are started.
    QCoro::Task<void> storing = storeTranscript(context, segments);
    co_await std::move(storing);

    ReportSpan consolidationSpan = transaction.startChild(QStringLiteral("consolidation"));
    const ConsolidationMode mode = PipelinePresentation::effectiveConsolidationMode(*context->lecture);
    // Notes are made only when there is text and consolidation is not off. They start without
    // being awaited, so they run while capture finishes.
    if (!segments.isEmpty() && mode != ConsolidationMode::off) {
        setStatus(*context, statusConsolidating);
        auto job = std::make_shared<ConsolidationJob>();
        context->consolidation = job;
        // The callback lives in the job it points at, so the raw pointer never outlives the job.
        job->followRunStop.emplace(context->stop, std::function<void()>([raw = job.get()] { raw->stop.request_stop(); }));
        job->task = consolidateForRun(context, segments, context->lecture->title(), job->stop.get_token());
    }

    QCoro::Task<QList<CapturedScreenshot>> capture = std::move(*children.capture);
    children.capture.reset();
    // The capture's result arrives here, possibly long after transcription.
    const QList<CapturedScreenshot> screenshots = co_await std::move(capture);
    throwIfStopped(*context);

    context->captureSpan.finish();
    // Capture is over, so the parallel flag drops and the player is unmuted.
    state().setIsParallelCapturing(false);
    Q_EMIT playerMuteRequested(context->lectureID, false);
    state().setScreenshots(screenshots);
    // The times go into the record before the image files are saved.
    storeScreenshotTimes(*context, screenshots);
    // The save asks the callback for the list and gets nothing once the run is stopped. The
    // callback captures by reference and is used only during this await.
    QCoro::Task<std::optional<QList<CapturedScreenshot>>> saving =
        SavedScreenshots::save(m_services, &m_states, context->lectureID,
                               [&]() -> std::optional<QList<CapturedScreenshot>> {
                                   if (isStopped(*context))
                                       return std::nullopt;
                                   return screenshots;
                               });
    co_await std::move(saving);
    throwIfStopped(*context);

    QCoro::Task<void> titleImage = makeTitleImage(context, screenshots);
    co_await std::move(titleImage);

    std::optional<QString> notes;
    // The notes are awaited last, after screenshots and the title image are stored.
    if (context->consolidation) {
        std::shared_ptr<ConsolidationJob> job = context->consolidation;
        QCoro::Task<std::optional<QString>> consolidation = std::move(*job->task);
        notes = co_await std::move(consolidation);
        // Cleared once awaited, so endRun and handleRunFailure find no notes job to stop.
        job->task.reset();
        context->consolidation.reset();
        throwIfStopped(*context);
        // Nothing here means consolidateForRun failed and already reported it; the page is written
        // without notes.
        if (notes) {
            QCoro::Task<void> storingNotes = storeNotes(context, *notes);
            co_await std::move(storingNotes);
        }
        consolidationSpan.finish();
    } else {
        // No notes were asked for, so the span is marked cancelled.
        consolidationSpan.finish(SpanStatus::cancelled);
    }

    setStatus(*context, statusGeneratingPage);
    ReportSpan exportSpan = transaction.startChild(QStringLiteral("export"));
    // The audio file must be finished before the export reads it, so extraction is awaited only
    // now.
    QCoro::Task<void> audio = std::move(*children.audio);
    children.audio.reset();
    co_await std::move(audio);
    throwIfStopped(*context);

    PipelineServices::ExportRequest request;
    request.lecture = context->lecture;
    request.segments = segments;
    request.screenshots = screenshots;
    request.notes = notes;
    request.audioPath = context->audioPath;
    QCoro::Task<void> exporting = exportForRun(context, request);
    co_await std::move(exporting);
    // The page carries the notes made, or none (consolidation off or
    // failed) while the record may keep earlier ones.
    notesOnThePage(*context, notes ? std::optional(notes->toUtf8()) : std::nullopt);

    exportSpan.finish();
    // Recorded only after the export succeeded.
    context->lecture->setTranscribedWithModelID(context->modelID);
    context->lecture->setDesiredModelID(context->modelID);
    setStatus(*context, statusComplete);
    transaction.finish(SpanStatus::ok);
}

// Makes the notes for a full run and never throws. On failure it reports the error when the run is
// still live and returns nothing, so the run goes on without notes.
QCoro::Task<std::optional<QString>> PipelineController::consolidateForRun(std::shared_ptr<RunContext> context,
                                                                         QList<TranscriptSegment> segments,
                                                                         QString title, std::stop_token stop)
{
    std::weak_ptr<RunContext> weak = context;
    // Status lines are shown only while the run is live and the notes' own stop has not been
    // requested.
    auto onStatus = [this, weak, stop](const QString& line) {
        const std::shared_ptr<RunContext> strong = weak.lock();
        if (strong && !stop.stop_requested() && !isStopped(*strong))
            liveState(*strong).addMessage(line);
    };
    // The run waits for this task; holding the context would keep it alive
    // after a failure handler gave the task up.
    context.reset();
    std::exception_ptr error;
    try {
        QCoro::Task<QString> consolidation = m_services.consolidate(segments, title, onStatus, stop);
        QString notes = co_await std::move(consolidation);
        // A success leaves here; only a thrown error reaches the handling below.
        co_return notes;
    } catch (...) {
        error = std::current_exception();
    }
    const PipelineFailure failure = PipelineFailure::from(error);
    const std::shared_ptr<RunContext> strong = weak.lock();
    // Nothing is reported once the run is stopped or superseded, or when the error counts as a
    // cancellation.
    if (strong && !isStopped(*strong) && !PipelineFailure::isCancellation(failure, stop.stop_requested())) {
        // A refused connection gets a message about starting the local model server; any other
        // error shows its description.
        const QString message = failure.code == PipelineFailure::connectionRefusedCode
            ? QStringLiteral("Ollama is not running — start Ollama and re-export to add consolidated notes.")
            : QStringLiteral("Consolidation failed: ") + failure.localizedDescription
                + QStringLiteral(". Re-export to retry.");
        reportConsolidationFailure(*strong, failure.localizedDescription, message);
    }
    co_return std::nullopt;
}

// The short description goes to the log and the full message becomes the run's consolidation
// warning.
void PipelineController::reportConsolidationFailure(RunContext& context, const QString& description,
                                                    const QString& message)
{
    liveState(context).addMessage(QStringLiteral("Consolidation failed: ") + description);
    context.run->setConsolidationWarning(message);
}

void PipelineController::handleRunFailure(RunContext& context, std::exception_ptr error)
{
    // The notes are stopped before anything else, whether or not the run is current.
    if (context.consolidation) {
        context.consolidation->stop.request_stop();
        context.consolidation.reset();
    }
    // A superseded run reports nothing; the newer run owns the slot and state.
    if (!isCurrent(context))
        return;
    ProcessingState& state = liveState(context);
    // Read once, before any writes below change what isStopped could see.
    const bool stopRequested = isStopped(context);
    if (!stopRequested) {
        state.setIsParallelCapturing(false);
        Q_EMIT playerMuteRequested(context.lectureID, false);
        state.setLiveText(QString());
    }
    PipelineFailure failure;
    // An EncodingFailure keeps its own message; every other error goes through
    // PipelineFailure::from.
    try {
        std::rethrow_exception(error);
    } catch (const EncodingFailure& encoding) {
        failure.localizedDescription = QString::fromUtf8(encoding.what());
    } catch (...) {
        failure = PipelineFailure::from(std::current_exception());
    }
    if (stopRequested) {
        // Stopped, whatever the error says: the abort already set the status.
        context.transaction.finish(SpanStatus::cancelled);
        return;
    }
    // An error that counts as a cancellation without a stop also leaves the status untouched.
    if (PipelineFailure::isCancellation(failure, stopRequested)) {
        context.transaction.finish(SpanStatus::cancelled);
        return;
    }
    // A real failure sets the run's error, logs it and marks the lecture failed; with reporting
    // on, it also reports the error with tags.
    context.run->setPipelineError(failure.localizedDescription);
    state.addMessage(QStringLiteral("Error: ") + failure.localizedDescription);
    context.lecture->setStatusRaw(statusFailed);
    context.transaction.finish(SpanStatus::internalError);
    if (isErrorReportingEnabled()) {
        captureErrorWithTags(failure.domain.isEmpty() ? QStringLiteral("Pipeline") : failure.domain,
                             failure.localizedDescription,
                             {{QStringLiteral("stage"), QStringLiteral("pipeline")},
                              {QStringLiteral("model"), context.modelID},
                              {QStringLiteral("source"), context.sourceIsURL ? QStringLiteral("url")
                                                                             : QStringLiteral("file")}});
    }
}

// Always goes through slot, so aborting a lecture that never ran creates its slot.
void PipelineController::abortProcessing(Lecture& lecture, AbortReach reach)
{
    PipelineRun& run = slot(lecture.id());
    // A run that keeps the lecture cannot be cut short by an abort aimed at runs that make it
    // anew. The slot is only flagged as aborting, and the run ends by itself.
    if (reach == AbortReach::runsThatMakeTheLectureAnew && run.isActive()
        && run.m_kind == PipelineRun::Kind::keepsLecture) {
        // It ends as it would have: the lecture complete with what it asked
        // for, or failed when the notes could not be made.
        run.setAborting(true);
        if (ProcessingState* state = m_states.find(lecture.id()))
            state->addMessage(QStringLiteral("Abort requested — this run cannot be stopped and ends on its own."));
        return;
    }
    // Any other abort marks the lecture pending, clears the error, quiets the live state and
    // player, and stops the run.
    run.setAborting(true);
    lecture.setStatusRaw(statusPending);
    run.setPipelineError(std::nullopt);
    if (ProcessingState* state = m_states.find(lecture.id())) {
        state->setIsParallelCapturing(false);
        state->setLiveText(QString());
        state->addMessage(QStringLiteral("Processing aborted."));
    }
    Q_EMIT playerMuteRequested(lecture.id(), false);
    // Stopping comes after the status write, so the run's later status writes are already dropped
    // by isStopped.
    run.m_stop.request_stop();
    // With no active run, nothing would clear the aborting flag, so it is cleared here. An active
    // run clears it in endRun.
    if (!run.isActive())
        run.setAborting(false);
}

void PipelineController::setPlayerPlaying(const QUuid& lectureID, bool isPlaying)
{
    // Read by onTime: while playing, the transcription does not seek the player.
    slot(lectureID).m_isPlaying = isPlaying;
}

void PipelineController::retranscribe(Lecture& lecture)
{
    if (!lecture.localFilePath())
        return;
    const QString modelID = lecture.desiredModelID().value_or(m_services.selectedModelID());
    // A missing model only sets the slot's error; no run is claimed and the status is unchanged.
    if (!m_services.isModelOnDisk(modelID)) {
        slot(lecture.id()).setPipelineError(modelMissingError(m_services.modelDisplayName(modelID)));
        return;
    }
    // The task is not awaited; it claims the slot itself once the screenshots are in.
    startRetranscription(&lecture, modelID);
}

QCoro::Task<void> PipelineController::startRetranscription(QPointer<Lecture> lecture, QString modelID)
{
    // The saved screenshots are read first when none are shown; the run
    // starts once they are in. Saved screenshots that cannot all be read
    // stop it, unchanged: the whole pipeline would replace them.
    QCoro::Task<SavedScreenshots::Result> loading =
        SavedScreenshots::liveOrSaved(m_services, &m_states, lecture->id(), SavedScreenshots::Need::all);
    const SavedScreenshots::Result loaded = co_await std::move(loading);
    // The lecture was deleted while the screenshots loaded.
    if (!lecture)
        co_return;
    // The error is shown on the slot, the live log and the console, and no run is claimed.
    if (loaded.failure) {
        slot(lecture->id()).setPipelineError(*loaded.failure);
        if (ProcessingState* state = m_states.find(lecture->id()))
            state->addMessage(QStringLiteral("Re-transcription stopped: ") + *loaded.failure);
        qWarning().noquote() << "[Vellumark] Re-transcription stopped:" << *loaded.failure;
        co_return;
    }
    const QList<CapturedScreenshot> screenshots = loaded.screenshots;
    // Without any screenshots there is nothing to keep, so the full pipeline runs instead.
    if (screenshots.isEmpty()) {
        startPipeline(*lecture);
        co_return;
    }
    // Claimed only after loading, so an earlier run keeps the slot during that wait.
    const std::shared_ptr<RunContext> context =
        claimSlot(*lecture, modelID, PipelineRun::Kind::makesLectureAnew);
    PipelineRun& run = *context->run;
    ProcessingState& state = liveState(*context);
    run.setPipelineError(std::nullopt);
    run.m_lastScrubTime = initialScrubTimeSeconds;
    state.setLiveText(QString());
    // Only the transcript, live text and progress are cleared; the shown screenshots stay.
    state.setTranscriptSegments({});
    state.setTranscriptionProgress(0);
    state.setScreenshotProgress(0);
    Q_EMIT liveTranscriptCleared(lecture->id());
    forgetStatusBeforeRun(*lecture);
    lecture->setStatusRaw(statusTranscribing);
    Q_EMIT playerMuteRequested(lecture->id(), true);
    // The revision read now is the baseline screenshotsNow compares against later.
    runRetranscription(context, screenshots, state.screenshotsRevision());
}

// Transcribes with the run's own stop token, then stores the transcript, makes a missing title
// image, waits for frames being added and exports a page without notes.
QCoro::Task<void> PipelineController::runRetranscription(std::shared_ptr<RunContext> context,
                                                         QList<CapturedScreenshot> screenshots,
                                                         quint64 screenshotsRevision)
{
    std::exception_ptr error;
    try {
        QCoro::Task<QList<TranscriptSegment>> transcription = m_services.transcribe(
            context->mediaPath, context->modelID, transcriptionCallbacks(context), context->stop);
        const QList<TranscriptSegment> segments = co_await std::move(transcription);
        throwIfStopped(*context);
        // Unmuted as soon as transcription ends, since no capture runs in parallel here.
        Q_EMIT playerMuteRequested(context->lectureID, false);
        liveState(*context).setLiveText(QString());
        liveState(*context).setTranscriptSegments(segments);
        QCoro::Task<void> storing = storeTranscript(context, segments);
        co_await std::move(storing);
        // The title image comes from the screenshots loaded before the run, only when none exists.
        QCoro::Task<void> titleImage = makeTitleImage(context, screenshots);
        co_await std::move(titleImage);
        setStatus(*context, statusGeneratingPage);
        // The page shows the screenshots as they are now, with a frame that
        // is being added.
        QCoro::Task<void> settling =
            SavedScreenshots::settled(&m_states, context->lectureID, SavedScreenshots::Settle::framesToo);
        co_await std::move(settling);
        throwIfStopped(*context);

        PipelineServices::ExportRequest request;
        request.lecture = context->lecture;
        request.segments = segments;
        request.screenshots = screenshotsNow(liveState(*context), screenshots, screenshotsRevision);
        // The export reads the annotations after this: an edit made from here on
        // may be missing from its page, and the lecture stays modified.
        const quint64 editsRead = liveState(*context).storedEditRevision();
        QCoro::Task<void> exporting = exportForRun(context, request);
        co_await std::move(exporting);
        // A page without notes, whatever the record keeps.
        notesOnThePage(*context, std::nullopt);
        context->lecture->setTranscribedWithModelID(context->modelID);
        liveState(*context).markExported(editsRead);
        setStatus(*context, statusComplete);
    } catch (...) {
        error = std::current_exception();
    }
    // A stopped run's error is dropped. A cancellation error still unmutes the player and clears
    // the live text, but sets no error or failed status.
    if (error && !isStopped(*context)) {
        Q_EMIT playerMuteRequested(context->lectureID, false);
        liveState(*context).setLiveText(QString());
        const PipelineFailure failure = PipelineFailure::from(error);
        if (!PipelineFailure::isCancellation(failure, false)) {
            context->run->setPipelineError(failure.localizedDescription);
            liveState(*context).addMessage(QStringLiteral("Error: ") + failure.localizedDescription);
            context->lecture->setStatusRaw(statusFailed);
        }
    }
    endRun(*context);
}

void PipelineController::reexport(Lecture& lecture)
{
    // No model is needed; the run keeps the lecture, so an abort aimed at runs that make it anew
    // leaves it going.
    const std::shared_ptr<RunContext> context = claimSlot(lecture, QString(), PipelineRun::Kind::keepsLecture);
    runReexport(context, false);
}

// Not a run: no slot is claimed and no status changes. Only the slot's exporting flag and markdown
// error are used. It returns the written path, or nothing when it did not export.
QCoro::Task<std::optional<QString>> PipelineController::exportMarkdown(Lecture& lecture)
{
    const QUuid lectureID = lecture.id();
    // A second request while one is exporting is turned away without any error.
    if (isExportingMarkdown(lectureID))
        co_return std::nullopt;
    // Read synchronously; the export goes no further without a readable transcript.
    const std::optional<QList<TranscriptSegment>> segments = storedTranscript(lecture);
    if (!segments) {
        // Told as the export's other failures are, so that the press is not lost without a word.
        const QString line = QStringLiteral("Markdown export failed: ") + unreadableTranscriptText;
        slot(lectureID).setMarkdownExportError(unreadableTranscriptText);
        if (ProcessingState* live = m_states.find(lectureID))
            live->addMessage(line);
        qWarning().noquote() << line;
        co_return std::nullopt;
    }
    QPointer<Lecture> guarded(&lecture);
    QPointer<PipelineRun> run = &slot(lectureID);
    // From here until it ends the export shows as running, and a second
    // request for the lecture is turned away.
    run->setMarkdownExportError(std::nullopt);
    run->setExportingMarkdown(true);
    // Counts exports across all lectures; the signal fires only when the count goes from 0 to 1
    // and back to 0.
    ++m_exportingMarkdownCount;
    if (m_exportingMarkdownCount == 1)
        Q_EMIT isExportingMarkdownChanged();
    // Its destructor runs when the coroutine frame ends by any co_return or exception, so the flag
    // and count are always undone. The run pointer is a QPointer, so a slot gone meanwhile is
    // skipped.
    struct EndOfExport
    {
        PipelineController* controller;
        QPointer<PipelineRun> run;
        ~EndOfExport()
        {
            if (run)
                run->setExportingMarkdown(false);
            --controller->m_exportingMarkdownCount;
            if (controller->m_exportingMarkdownCount == 0)
                Q_EMIT controller->isExportingMarkdownChanged();
        }
    } endOfExport{this, run};

    QCoro::Task<SavedScreenshots::Result> loading =
        SavedScreenshots::liveOrSaved(m_services, &m_states, lectureID, SavedScreenshots::Need::readable);
    // Need::readable keeps whatever screenshots can be read; the list may be empty.
    const QList<CapturedScreenshot> screenshots = (co_await std::move(loading)).screenshots;
    if (!guarded)
        co_return std::nullopt;
    // The lecture's library folder as it is now: it may have been filed
    // elsewhere while the screenshots were read.
    const std::optional<QString> folderName = ExportFolderNaming::libraryFolderName(*guarded);
    const std::optional<QString> folder = ExportManager::exportDirectory(*guarded, folderName);
    // No export directory means no export, and no error is shown.
    if (!folder)
        co_return std::nullopt;
    // The record's notes first, else the cache file's; notesText drops bytes that are not UTF-8.
    std::optional<QByteArray> notesBytes = guarded->consolidatedData();
    if (!notesBytes)
        notesBytes = readFile(consolidatedFilePath(lectureID));
    const MarkdownExportManager::LectureInfo info(*guarded);

    std::optional<QString> written;
    try {
        // Throws when the export folder sits behind a link; that failure is caught below like any
        // other.
        ExportManager::refuseExportFolderBehindLink(*guarded, folderName);
        const MarkdownExportManager manager;
        QCoro::Task<QString> exporting = manager.exportMarkdown(info, *segments, screenshots, notesText(notesBytes), *folder);
        written = co_await std::move(exporting);
        // The revealFile hook is used when set, otherwise the desktop opens the folder holding the
        // written file.
        if (revealFile)
            revealFile(*written);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(*written).absolutePath()));
    } catch (...) {
        const QString description = PipelineFailure::from(std::current_exception()).localizedDescription;
        const QString line = QStringLiteral("Markdown export failed: ") + description;
        if (run)
            run->setMarkdownExportError(description);
        if (ProcessingState* live = m_states.find(lectureID))
            live->addMessage(line);
        qWarning().noquote() << line;
    }
    // Nothing when the export threw.
    co_return written;
}

void PipelineController::removeConsolidatedNotes(Lecture& lecture)
{
    // Cleared with the notes: a page that still shows them stays told until
    // one without them is written.
    lecture.setNotesChangedSinceExport(true);
    // Cleared in the record before the run claims the slot.
    lecture.setConsolidatedData(std::nullopt);
    lecture.setConsolidatedWithModelID(std::nullopt);
    // The cache file goes too, so that no later re-export brings the notes back.
    QFile::remove(consolidatedFilePath(lecture.id()));
    const std::shared_ptr<RunContext> context = claimSlot(lecture, QString(), PipelineRun::Kind::keepsLecture);
    // Reads notes from the record only, so nothing left in the cache can reach the page.
    runReexport(context, true);
}

QCoro::Task<void> PipelineController::runReexport(std::shared_ptr<RunContext> context, bool notesFromRecordOnly)
{
    // Under way from the press on: reading what the page is made of (the
    // saved screenshots of a lecture just selected) can take seconds.
    beginPageStep(*context);
    std::exception_ptr error;
    try {
        // What the lecture shows now: frames added from the player are in it.
        QList<TranscriptSegment> segments = liveState(*context).transcriptSegments();
        if (segments.isEmpty()) {
            QCoro::Task<std::optional<QList<TranscriptSegment>>> reading = storedTranscriptInBackground(*context->lecture);
            const std::optional<QList<TranscriptSegment>> stored = co_await std::move(reading);
            throwIfStopped(*context);
            if (!stored) {
                // Told as the re-export's other failures are; the lecture keeps its page and status.
                context->run->setPipelineError(unreadableTranscriptText);
                liveState(*context).addMessage(QStringLiteral("Re-export failed: ") + unreadableTranscriptText);
                // The lecture keeps its page, and the status goes back to the value it had at
                // claim time.
                endWithoutWriting(*context);
                co_return;
            }
            segments = *stored;
        }
        // A frame that is being added goes on the page.
        QCoro::Task<void> settling =
            SavedScreenshots::settled(&m_states, context->lectureID, SavedScreenshots::Settle::framesToo);
        co_await std::move(settling);
        throwIfStopped(*context);
        // The screenshots and notes are read from here and the annotations by
        // the export: an edit made from here on may be missing from its page,
        // and the lecture stays modified.
        const quint64 editsRead = liveState(*context).storedEditRevision();
        QCoro::Task<SavedScreenshots::Result> loading = SavedScreenshots::liveOrSaved(
            m_services, &m_states, context->lectureID, SavedScreenshots::Need::readable);
        const QList<CapturedScreenshot> screenshots = (co_await std::move(loading)).screenshots;
        throwIfStopped(*context);
        // Without screenshots no page is written, and the status goes back to the one at claim
        // time.
        if (screenshots.isEmpty()) {
            endWithoutWriting(*context);
            co_return;
        }
        const quint64 screenshotsRevision = liveState(*context).screenshotsRevision();
        // Kept apart from notesBytes: the page may get the cache file's notes, while the
        // comparison afterwards is made with the record's.
        const std::optional<QByteArray> recordNotes = context->lecture->consolidatedData();
        std::optional<QByteArray> notesBytes = recordNotes;
        // The cache file is read only when the record has no notes and the caller allows it.
        if (!notesBytes && !notesFromRecordOnly)
            notesBytes = readFile(consolidatedFilePath(context->lectureID));

        context->run->setPipelineError(std::nullopt);

        PipelineServices::ExportRequest request;
        request.lecture = context->lecture;
        request.segments = segments;
        request.screenshots = screenshots;
        request.notes = notesText(notesBytes);
        QCoro::Task<void> exporting = exportForRun(context, request);
        co_await std::move(exporting);
        notesOnThePage(*context, recordNotes);
        // The files and times are written from the list as it is when they
        // are: a frame added or a screenshot removed meanwhile stays so.
        QCoro::Task<std::optional<QList<CapturedScreenshot>>> saving =
            SavedScreenshots::save(m_services, &m_states, context->lectureID,
                                   [&]() -> std::optional<QList<CapturedScreenshot>> {
                                       if (isStopped(*context))
                                           return std::nullopt;
                                       return screenshotsNow(liveState(*context), screenshots, screenshotsRevision);
                                   });
        const std::optional<QList<CapturedScreenshot>> written = co_await std::move(saving);
        throwIfStopped(*context);
        // When the save gave nothing, the times come from the screenshots the export used.
        storeScreenshotTimes(*context, written.value_or(screenshots));
        liveState(*context).markExported(editsRead);
        setStatus(*context, statusComplete);
    } catch (...) {
        error = std::current_exception();
    }
    // A failed re-export puts the status back to complete, not failed.
    if (error && !isStopped(*context)) {
        // The lecture keeps its earlier page, and what it shows stays as it was.
        const PipelineFailure failure = PipelineFailure::from(error);
        context->run->setPipelineError(failure.localizedDescription);
        liveState(*context).addMessage(QStringLiteral("Re-export failed: ") + failure.localizedDescription);
        context->lecture->setStatusRaw(statusComplete);
    }
    endRun(*context);
}

void PipelineController::runConsolidation(Lecture& lecture)
{
    const std::shared_ptr<RunContext> context = claimSlot(lecture, QString(), PipelineRun::Kind::keepsLecture);
    runConsolidationOnly(context);
}

// Makes notes from the stored transcript and writes a page with them. A notes error here fails the
// lecture, unlike in a full run.
QCoro::Task<void> PipelineController::runConsolidationOnly(std::shared_ptr<RunContext> context)
{
    // Under way from the press on, as a re-export is.
    setKeepingStatus(*context, statusConsolidating);
    std::exception_ptr error;
    try {
        QCoro::Task<std::optional<QList<TranscriptSegment>>> reading = storedTranscriptInBackground(*context->lecture);
        const std::optional<QList<TranscriptSegment>> segments = co_await std::move(reading);
        throwIfStopped(*context);
        // No readable transcript or an empty one ends the run without writing, and the status goes
        // back to the one at claim time.
        if (!segments || segments->isEmpty()) {
            endWithoutWriting(*context);
            co_return;
        }
        QCoro::Task<SavedScreenshots::Result> loading = SavedScreenshots::liveOrSaved(
            m_services, &m_states, context->lectureID, SavedScreenshots::Need::readable);
        const QList<CapturedScreenshot> screenshots = (co_await std::move(loading)).screenshots;
        throwIfStopped(*context);
        // Without screenshots the notes are not made at all.
        if (screenshots.isEmpty()) {
            endWithoutWriting(*context);
            co_return;
        }
        const quint64 screenshotsRevision = liveState(*context).screenshotsRevision();
        context->run->setPipelineError(std::nullopt);

        std::weak_ptr<RunContext> weak = context;
        auto onStatus = [this, weak](const QString& line) {
            const std::shared_ptr<RunContext> strong = weak.lock();
            if (strong && !isStopped(*strong))
                liveState(*strong).addMessage(line);
        };
        const QString title = context->lecture->title();
        // Uses the run's own stop token, so an abort stops the notes directly.
        QCoro::Task<QString> consolidation = m_services.consolidate(*segments, title, onStatus, context->stop);
        const QString notes = co_await std::move(consolidation);
        throwIfStopped(*context);
        QCoro::Task<void> storingNotes = storeNotes(context, notes);
        co_await std::move(storingNotes);
        // The page step begins only after the notes are stored, so a failure before this leaves no
        // page progress shown.
        beginPageStep(*context);
        // The page shows the screenshots as they are now, with a frame that
        // is being added.
        QCoro::Task<void> settling =
            SavedScreenshots::settled(&m_states, context->lectureID, SavedScreenshots::Settle::framesToo);
        co_await std::move(settling);
        throwIfStopped(*context);

        PipelineServices::ExportRequest request;
        request.lecture = context->lecture;
        request.segments = *segments;
        request.screenshots = screenshotsNow(liveState(*context), screenshots, screenshotsRevision);
        request.notes = notes;
        // The export reads the annotations after this: an edit made from here on
        // may be missing from its page, and the lecture stays modified.
        const quint64 editsRead = liveState(*context).storedEditRevision();
        QCoro::Task<void> exporting = exportForRun(context, request);
        co_await std::move(exporting);
        // The page carries exactly the notes just stored in the record, so the flag normally ends
        // false.
        notesOnThePage(*context, notes.toUtf8());
        liveState(*context).markExported(editsRead);
        setStatus(*context, statusComplete);
    } catch (...) {
        error = std::current_exception();
    }
    // The log line says consolidation failed even when the error came from the export step.
    if (error && !isStopped(*context)) {
        const PipelineFailure failure = PipelineFailure::from(error);
        context->run->setPipelineError(failure.localizedDescription);
        liveState(*context).addMessage(QStringLiteral("Consolidation failed: ") + failure.localizedDescription);
        context->lecture->setStatusRaw(statusFailed);
    }
    endRun(*context);
}

} // namespace vellumark
