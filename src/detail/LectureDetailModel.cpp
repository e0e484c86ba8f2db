/*
 * Keeps the detail view's work around the pipeline. That covers reprocess requests held back while
 * their lecture's media loads or is copied, copies and MP4 rewraps for the player, re-downloads of
 * the source video, and the settings and values the action row reads. Each background job is
 * recorded in a map keyed by lecture ID and announced with lectureChanged. A coroutine then awaits
 * the work, drops the entry, and emits the outcome and lectureChanged again. Each coroutine holds
 * QPointers to this model and to the lecture, and returns at once if the model went while it
 * waited.
 */
#include "detail/LectureDetailModel.h"

#include "consolidation/ConsolidationService.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "detail/PipelineServices.h"
#include "detail/PlayerRewrap.h"
#include "detail/SourceVideoRedownload.h"
#include "export/ExportFolderNaming.h"
#include "export/ExportManager.h"
#include "import/URLDownloadService.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureLiveStates.h"
#include "library/PlayerRewrapCache.h"
#include "library/ProcessingState.h"
#include "library/SettingsAccessors.h"
#include "library/StoredTranscript.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDesktopServices>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vellumark {

namespace {

// One key for both reading and writing, so chooseConsolidationModel and storedOllamaModel agree on
// where the Ollama model lives.
const QString ollamaModelKey = QStringLiteral("consolidationOllamaModel");

QString storedOllamaModel()
{
    return UserDefaults::standard()->value(ollamaModelKey).toString();
}

} // namespace

LectureDetailModel::LectureDetailModel(PipelineController& pipeline, PipelineServices& services, QObject* parent)
    : QObject(parent)
    , m_pipeline(pipeline)
    , m_services(services)
{
}

// Only requests a stop. The background work sees it through the token it was given, and the
// coroutine returns on finding this model gone.
LectureDetailModel::~LectureDetailModel()
{
    for (const std::shared_ptr<PlayerRewrapRun>& run : std::as_const(m_playerRewraps))
        run->stop.request_stop();
}

// Only one load is tracked. Example: starting lecture B while A's load never ended serves A's held
// reprocess now, because no endMediaLoad(A) will come.
void LectureDetailModel::startMediaLoad(const QUuid& lectureID)
{
    const QUuid previous = m_loadingMedia;
    m_loadingMedia = lectureID;
    // A load left unfinished for another lecture holds back nothing more.
    if (!previous.isNull() && previous != lectureID)
        serveReprocess(previous);
}

// An end for a lecture no longer loading is ignored, so a late end cannot release the lecture now
// loading.
void LectureDetailModel::endMediaLoad(const QUuid& lectureID)
{
    if (m_loadingMedia != lectureID)
        return;
    m_loadingMedia = QUuid();
    serveReprocess(lectureID);
}

// Inserting replaces any earlier request for the lecture, so repeated requests lead to one run.
// lectureChanged goes out first, so the view can show the request waiting.
void LectureDetailModel::requestReprocess(Lecture& lecture)
{
    m_reprocessRequests.insert(lecture.id(), ReprocessRequest{&lecture});
    Q_EMIT lectureChanged(lecture.id());
    serveReprocess(lecture.id());
}

// Called when a load or a copy ends and when a request arrives. It does nothing while its lecture
// is loading or being copied.
void LectureDetailModel::serveReprocess(const QUuid& lectureID)
{
    // The run reads the file the load or the copy leaves.
    if (lectureID == m_loadingMedia || m_playableCopies.contains(lectureID))
        return;
    const auto found = m_reprocessRequests.constFind(lectureID);
    if (found == m_reprocessRequests.cend())
        return;
    // The entry goes before the pipeline starts. A lecture deleted meanwhile drops the request
    // without a run, yet still emits lectureChanged.
    const ReprocessRequest request = found.value();
    m_reprocessRequests.erase(found);
    if (request.lecture && !request.lecture->isDeleted())
        m_pipeline.startPipeline(*request.lecture);
    Q_EMIT lectureChanged(lectureID);
}

// One copy per lecture. A second call while one runs is ignored, whatever its path or cause.
void LectureDetailModel::makePlayableCopy(Lecture& lecture, const QString& mediaPath, CopyCause cause)
{
    if (m_playableCopies.contains(lecture.id()))
        return;
    m_playableCopies.insert(lecture.id(), mediaPath);
    Q_EMIT lectureChanged(lecture.id());
    runPlayableCopy(&lecture, mediaPath, cause);
}

QCoro::Task<void> LectureDetailModel::runPlayableCopy(QPointer<Lecture> lecture, QString mediaPath, CopyCause cause)
{
    QPointer<LectureDetailModel> self = this;
    const QUuid lectureID = lecture->id();
    QString playable = mediaPath;
    // Only a copy made because the player refused the file can fail. ensurePlayableFile always
    // yields a path.
    if (cause == CopyCause::playerRefusedFile) {
        QCoro::Task<PipelineServices::PlayableCopy> copying = m_services.copyForPlayer(mediaPath);
        const PipelineServices::PlayableCopy copy = co_await std::move(copying);
        if (!self)
            co_return;
        if (!copy.path) {
            // On failure the entry goes before serveReprocess, so a held reprocess runs on the
            // original file.
            m_playableCopies.remove(lectureID);
            qWarning().noquote() << "[player] no copy for the player of" << QFileInfo(mediaPath).fileName() << "—" << copy.failure;
            Q_EMIT playableCopyFailed(lectureID, copy.reason);
            Q_EMIT lectureChanged(lectureID);
            serveReprocess(lectureID);
            co_return;
        }
        playable = *copy.path;
    } else {
        QCoro::Task<QString> copying = m_services.ensurePlayableFile(mediaPath);
        playable = co_await std::move(copying);
        if (!self)
            co_return;
    }
    // The copy belongs to its lecture, which may have lost its source file to it.
    if (lecture && playable != mediaPath)
        lecture->setLocalFilePath(playable);
    // Removed before serveReprocess, which would otherwise still find the copy running and keep
    // holding the request.
    m_playableCopies.remove(lectureID);
    Q_EMIT playableCopyEnded(lectureID, playable);
    Q_EMIT lectureChanged(lectureID);
    serveReprocess(lectureID);
}

// A running rewrap of the same path that is not stopping is kept. Anything else is stopped and
// replaced. The old run later sees that the map holds its successor and leaves that entry alone.
void LectureDetailModel::makePlayerRewrap(Lecture& lecture, const QString& mediaPath)
{
    if (const std::shared_ptr<PlayerRewrapRun> running = m_playerRewraps.value(lecture.id())) {
        if (running->mediaPath == mediaPath && !running->stop.stop_requested())
            return;
        running->stop.request_stop();
    }
    auto run = std::make_shared<PlayerRewrapRun>();
    run->mediaPath = mediaPath;
    m_playerRewraps.insert(lecture.id(), run);
    Q_EMIT lectureChanged(lecture.id());
    runPlayerRewrap(&lecture, run);
}

// Only requests stops. Each entry goes when its own coroutine returns.
void LectureDetailModel::stopPlayerRewrapsBut(const QUuid& lectureID)
{
    for (auto run = m_playerRewraps.cbegin(); run != m_playerRewraps.cend(); ++run) {
        if (run.key() != lectureID)
            run.value()->stop.request_stop();
    }
}

QCoro::Task<void> LectureDetailModel::runPlayerRewrap(QPointer<Lecture> lecture, std::shared_ptr<PlayerRewrapRun> run)
{
    QPointer<LectureDetailModel> self = this;
    const QUuid lectureID = lecture->id();
    // The job captures copies of the ID, the path and the stop token, so it reads nothing of this
    // model on the pool thread.
    QFuture<PlayerRewrap::Outcome> making =
        QtConcurrent::run(&BackgroundWorkPool::shared(), [lectureID, mediaPath = run->mediaPath, stop = run->stop.get_token()] {
            return PlayerRewrap::prepare(lectureID, mediaPath, stop);
        });
    const PlayerRewrap::Outcome outcome = co_await making;
    if (!self)
        co_return;
    // Only the run still recorded is removed. A run replaced by makePlayerRewrap leaves its
    // successor's entry in place.
    if (m_playerRewraps.value(lectureID) == run)
        m_playerRewraps.remove(lectureID);
    // The cache went with a lecture deleted meanwhile; what was written
    // since goes too.
    if (!lecture || lecture->isDeleted()) {
        PlayerRewrapCache::remove(lectureID);
        co_return;
    }
    // A stopped run only refreshes the view. No playerRewrapEnded goes out, so the player keeps
    // what it had.
    if (outcome.failure == PlayerRewrap::Outcome::Failure::stopped) {
        Q_EMIT lectureChanged(lectureID);
        co_return;
    }
    if (!outcome.path)
        qWarning().noquote() << "[player] no MP4 of" << QFileInfo(run->mediaPath).fileName() << "for the player —" << outcome.detail
                             << "— it plays the file itself";
    // Without an MP4, the original path is given as the result, so the player falls back to the
    // file itself.
    Q_EMIT playerRewrapEnded(lectureID, run->mediaPath, outcome.path.value_or(run->mediaPath));
    Q_EMIT lectureChanged(lectureID);
}

void LectureDetailModel::setDownloadService(URLDownloadService* downloads)
{
    m_downloads = downloads;
}

URLDownloadService* LectureDetailModel::downloadService() const
{
    return m_downloads;
}

// Needs a non-empty source address and no re-download already running.
bool LectureDetailModel::canRedownload(const Lecture& lecture) const
{
    const std::optional<QString> address = lecture.sourceURL();
    return address && !address->isEmpty() && !isRedownloading(lecture.id());
}

bool LectureDetailModel::isRedownloading(const QUuid& lectureID) const
{
    return m_redownloads.value(lectureID).isRunning;
}

std::optional<QString> LectureDetailModel::redownloadError(const QUuid& lectureID) const
{
    return m_redownloads.value(lectureID).error;
}

// Without a download service nothing happens. Starting records the lecture as running with no
// error, clearing the previous failure.
void LectureDetailModel::redownload(Lecture& lecture)
{
    if (!m_downloads || !canRedownload(lecture))
        return;
    m_redownloads.insert(lecture.id(), Redownload{true, std::nullopt});
    Q_EMIT lectureChanged(lecture.id());
    // canRedownload has just checked that sourceURL holds a value.
    runRedownload(&lecture, *lecture.sourceURL());
}

QCoro::Task<void> LectureDetailModel::runRedownload(QPointer<Lecture> lecture, QString address)
{
    QPointer<LectureDetailModel> self = this;
    const QUuid lectureID = lecture->id();
    QCoro::Task<SourceVideoRedownload::Outcome> downloading = SourceVideoRedownload::run(*m_downloads, address);
    const SourceVideoRedownload::Outcome outcome = co_await std::move(downloading);
    if (!self)
        co_return;
    if (!outcome.filePath) {
        // A failure keeps an entry that is not running but holds the error. redownloadError
        // reports it, and canRedownload allows another try.
        m_redownloads.insert(lectureID, Redownload{false, outcome.error});
        Q_EMIT lectureChanged(lectureID);
        co_return;
    }
    // Success removes the entry, clearing any old error. The replaced file is handed back for
    // removal only if the lecture had one.
    m_redownloads.remove(lectureID);
    if (lecture) {
        const std::optional<QString> replaced = lecture->localFilePath();
        lecture->setLocalFilePath(*outcome.filePath);
        if (replaced && m_downloads)
            m_downloads->removeReplacedDownload(*replaced, *outcome.filePath);
    }
    Q_EMIT redownloaded(lectureID);
    Q_EMIT lectureChanged(lectureID);
}

QString LectureDetailModel::desiredModelName(const Lecture& lecture) const
{
    // A lecture with no chosen model shows the model currently selected for all lectures.
    return m_services.modelDisplayName(lecture.desiredModelID().value_or(m_services.selectedModelID()));
}

QString LectureDetailModel::transcribedModelName(const Lecture& lecture) const
{
    // Empty for a lecture never transcribed.
    if (!lecture.transcribedWithModelID())
        return QString();
    return m_services.modelDisplayName(*lecture.transcribedWithModelID());
}

bool LectureDetailModel::canRunConsolidation(const Lecture& lecture)
{
    PipelinePresentation::ConsolidationInput input;
    input.status = lecture.status();
    input.mode = PipelinePresentation::effectiveConsolidationMode(lecture);
    // Cheap tests first: the file is looked at only for a complete lecture with consolidation on.
    if (input.status != LectureStatus::complete || input.mode == ConsolidationMode::off)
        return false;
    input.transcriptExists = StoredTranscript::of(lecture).canRead();
    input.consolidatedWithModelID = lecture.consolidatedWithModelID();
    input.claudeModel = SettingsAccessors::consolidationClaudeModel();
    input.ollamaModel = storedOllamaModel();
    return PipelinePresentation::canRunConsolidation(input);
}

bool LectureDetailModel::hasConsolidatedNotes(const Lecture& lecture)
{
    // Notes count as present if they are stored on the lecture or if a readable .md file exists
    // under its ID in the consolidated directory.
    return lecture.consolidatedData().has_value()
        || LectureFileCache::canRead(LectureFileCache::filePath(AppPaths::consolidatedDirectory(), lecture.id(), QStringLiteral(".md")));
}

void LectureDetailModel::setConsolidationService(ConsolidationService* consolidation)
{
    m_consolidation = consolidation;
}

PipelinePresentation::StageInput LectureDetailModel::stageInput(const Lecture& lecture) const
{
    PipelinePresentation::StageInput input;
    input.status = lecture.status();
    // Without live state the progress fields keep their StageInput defaults.
    if (const ProcessingState* live = m_pipeline.states().find(lecture.id())) {
        input.isParallelCapturing = live->isParallelCapturing();
        input.transcriptionProgress = live->transcriptionProgress();
        input.screenshotProgress = live->screenshotProgress();
        input.exportStatus = live->exportStatus();
    }
    // The consolidation service's single progress value, or 0 without a service.
    input.consolidationProgress = m_consolidation ? m_consolidation->progress() : 0;
    return input;
}

PipelinePresentation::ModelMenu LectureDetailModel::speechModelMenu(const Lecture& lecture,
                                                                    const QStringList& downloadedModelIDs) const
{
    QList<PipelinePresentation::MenuEntry> downloaded;
    for (const QString& id : downloadedModelIDs)
        downloaded.append({id, m_services.modelDisplayName(id)});
    return PipelinePresentation::speechModelMenu(downloaded, lecture.desiredModelID(), m_services.selectedModelID(),
                                                 desiredModelName(lecture));
}

void LectureDetailModel::chooseSpeechModel(Lecture& lecture, const QString& modelID)
{
    lecture.setDesiredModelID(modelID);
}

LectureDetailModel::ConsolidationControls LectureDetailModel::consolidationControls(const Lecture& lecture) const
{
    using Control = PipelinePresentation::ProviderControl;
    ConsolidationControls controls;
    controls.mode = PipelinePresentation::effectiveConsolidationMode(lecture);
    controls.control = PipelinePresentation::providerControl(
        controls.mode, m_consolidation && m_consolidation->hasClaudeAPIKey(),
        m_consolidation && m_consolidation->isFetchingOllamaModels(),
        m_consolidation ? m_consolidation->availableOllamaModels() : QStringList());
    // Each provider has one model setting shared by every lecture.
    if (controls.control == Control::claudeMenu) {
        controls.menu = PipelinePresentation::claudeModelMenu(m_consolidation->availableClaudeModels(),
                                                              SettingsAccessors::consolidationClaudeModel());
    } else if (controls.control == Control::ollamaMenu) {
        controls.menu =
            PipelinePresentation::ollamaModelMenu(m_consolidation->availableOllamaModels(), storedOllamaModel());
    }
    return controls;
}

void LectureDetailModel::chooseConsolidationMode(Lecture& lecture, ConsolidationMode mode)
{
    // Choosing off only clears the lecture's override. Any other mode turns it on and stores that
    // provider for every lecture.
    lecture.setConsolidationOverride(mode != ConsolidationMode::off);
    if (mode != ConsolidationMode::off)
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), ConsolidationText::rawValue(mode));
}

// Choosing a model for off stores nothing.
void LectureDetailModel::chooseConsolidationModel(ConsolidationMode provider, const QString& model)
{
    if (provider == ConsolidationMode::claude)
        UserDefaults::standard()->setValue(QStringLiteral("consolidationClaudeModel"), model);
    else if (provider == ConsolidationMode::ollama)
        UserDefaults::standard()->setValue(ollamaModelKey, model);
}

LectureDetailDisplay::RowValues LectureDetailModel::rowValues(const Lecture& lecture, bool optionKeyHeld) const
{
    LectureDetailDisplay::RowValues values;
    const PipelineRun* run = m_pipeline.run(lecture.id());
    const ProcessingState* live = m_pipeline.states().find(lecture.id());
    PipelinePresentation::ActionInput& input = values.input;
    input.status = lecture.status();
    // Without a run there is no error or warning, and the row is neither aborting nor exporting.
    if (run) {
        values.errorText = run->latestError();
        values.warningText = run->consolidationWarning();
        values.isAborting = run->isAborting();
        values.isExportingMarkdown = run->isExportingMarkdown();
    }
    input.hasPipelineError = values.errorText.has_value();
    input.hasConsolidationWarning = values.warningText.has_value();
    // An edit of this session, or notes that changed since the page was
    // written (also by a run that a quit or a crash cut short).
    input.isModifiedSinceExport = (live && live->isModifiedSinceExport()) || lecture.notesChangedSinceExport();
    input.isModelDifferent = PipelinePresentation::isModelDifferent(input.status, lecture.transcribedWithModelID(),
                                                                    lecture.desiredModelID());
    // This may read the transcript file, but only for a complete lecture with consolidation on.
    input.canRunConsolidation = canRunConsolidation(lecture);
    input.optionKeyHeld = optionKeyHeld;
    values.transcribedModelName = transcribedModelName(lecture);
    values.desiredModelName = desiredModelName(lecture);
    return values;
}

void LectureDetailModel::perform(Action action, Lecture& lecture)
{
    switch (action) {
    // Beginning and reprocessing both start the pipeline on the lecture as it stands.
    case Action::beginProcessing:
    case Action::reprocess:
        m_pipeline.startPipeline(lecture);
        break;
    case Action::abortProcessing:
        m_pipeline.abortProcessing(lecture);
        break;
    case Action::reexport:
        m_pipeline.reexport(lecture);
        break;
    case Action::retranscribe:
        retranscribe(lecture);
        break;
    case Action::runConsolidation:
        m_pipeline.runConsolidation(lecture);
        break;
    // The export download is triggered before the folder is opened. Both use the same library
    // folder name.
    case Action::showInFinder: {
        const std::optional<QString> folderName = ExportFolderNaming::libraryFolderName(lecture);
        ExportManager::triggerExportDownload(lecture, folderName);
        ExportManager::openExportFolder(lecture, folderName);
        break;
    }
    case Action::exportMarkdown: {
        // The exported path the task yields is not read here.
        QCoro::Task<std::optional<QString>> exporting = m_pipeline.exportMarkdown(lecture);
        break;
    }
    case Action::openInBrowser: {
        const std::optional<QString> folderName = ExportFolderNaming::libraryFolderName(lecture);
        ExportManager::triggerExportDownload(lecture, folderName);
        // The page is opened as it is, without testing that it exists.
        if (const std::optional<QString> folder = ExportManager::exportDirectory(lecture, folderName))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(*folder).filePath(QStringLiteral("index.html"))));
        break;
    }
    }
}

// Goes to the pipeline with no test of its own.
void LectureDetailModel::retranscribe(Lecture& lecture)
{
    m_pipeline.retranscribe(lecture);
}

} // namespace vellumark
