#pragma once

#include "detail/LectureDetailDisplay.h"
#include "detail/PipelinePresentation.h"
#include "detail/PlayerRefusal.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace vellumark {

class ConsolidationService;
class Lecture;
class PipelineController;
class PipelineServices;
class URLDownloadService;

// The detail view's work and rules without widgets. The work started for a
// lecture (a reprocess request, a playable copy, a re-download) is kept by
// the lecture's id and lands on that lecture, whatever the view shows when
// it ends; the view shows the shown lecture's part of it. The rules read the
// lecture, its run, its live state, the consolidation service and the stored
// settings: the stage list's input, the action row's values, the model menus
// and consolidation controls, whether the consolidation may run alone,
// whether the lecture has notes to remove. The choices made in the panel are
// stored here too: the view reads and writes no setting. GUI thread only.
//
//     LectureDetailModel model(pipeline, services);
//     model.startMediaLoad(lecture.id());           // the view probes the file
//     model.requestReprocess(lecture);              // waits for the load and a copy
//     model.makePlayableCopy(lecture, path);        // the path lands on the lecture
//     model.makePlayerRewrap(lecture, path);        // the player plays the rewrap
//     model.endMediaLoad(lecture.id());
class LectureDetailModel : public QObject
{
    Q_OBJECT

public:
    using Action = PipelinePresentation::Action;

    LectureDetailModel(PipelineController& pipeline, PipelineServices& services, QObject* parent = nullptr);
    ~LectureDetailModel() override;

    PipelineController& pipeline() const { return m_pipeline; }

    // The media load of the lecture the view shows (a null id: none). A
    // reprocess request of a lecture waits while its load runs.
    void startMediaLoad(const QUuid& lectureID);
    void endMediaLoad(const QUuid& lectureID);

    // Runs the lecture's pipeline once its media load and a playable copy
    // of it have ended: at once when neither runs.
    void requestReprocess(Lecture& lecture);
    bool isReprocessPending(const QUuid& lectureID) const { return m_reprocessRequests.contains(lectureID); }

    // Makes a file of the lecture's media that the player plays; a copy of
    // the lecture already under way is joined. When it ends the lecture
    // names the copy (the source may be gone), whatever is shown then.
    // Why a copy is made: the codec is not one the player takes, or the
    // player reported it cannot play the file (whatever its codec; the
    // original is kept then, and a copy that cannot be made is told).
    enum class CopyCause { codecNotPlayed, playerRefusedFile };
    void makePlayableCopy(Lecture& lecture, const QString& mediaPath, CopyCause cause = CopyCause::codecNotPlayed);
    bool isMakingPlayableCopy(const QUuid& lectureID) const { return m_playableCopies.contains(lectureID); }

    // Makes the MP4 that the player plays for the lecture's video in
    // MPEG-TS (PlayerRewrap) on a worker; the lecture keeps naming its
    // video. A rewrap of the same video under way is joined, one of another
    // video of the lecture is stopped. When it ends, playerRewrapEnded tells
    // the file to play: the rewrap, or the video itself when none could be
    // made (why is in the log). A rewrap still running when the model goes
    // (a quit) is stopped, and one that ends after its lecture was deleted
    // is removed.
    void makePlayerRewrap(Lecture& lecture, const QString& mediaPath);
    bool isMakingPlayerRewrap(const QUuid& lectureID) const { return m_playerRewraps.contains(lectureID); }
    // Stops the rewraps of every lecture but the one (another lecture is
    // shown, or none): what they wrote so far goes.
    void stopPlayerRewrapsBut(const QUuid& lectureID);

    // With a download service, a missing source video is downloaded again
    // from the lecture's address.
    void setDownloadService(URLDownloadService* downloads);
    URLDownloadService* downloadService() const;
    // A lecture with an address whose download does not already run.
    bool canRedownload(const Lecture& lecture) const;
    // Downloads the lecture's address again; when it ends the lecture names
    // the new file. Does nothing unless canRedownload().
    void redownload(Lecture& lecture);
    bool isRedownloading(const QUuid& lectureID) const;
    std::optional<QString> redownloadError(const QUuid& lectureID) const;

    // The service whose key, listed models and progress the panel shows;
    // without one there is no key, no listed model and no progress.
    void setConsolidationService(ConsolidationService* consolidation);

    // What the stage list shows of the lecture: its status, its live state's
    // progress and export status (when it has one), the consolidation's progress.
    PipelinePresentation::StageInput stageInput(const Lecture& lecture) const;
    // The row's values of the lecture: its record, its run, its live state
    // (when it has one) and the stored settings.
    LectureDetailDisplay::RowValues rowValues(const Lecture& lecture, bool optionKeyHeld) const;

    // The speech-model menu of the lecture over the models found on disk.
    PipelinePresentation::ModelMenu speechModelMenu(const Lecture& lecture, const QStringList& downloadedModelIDs) const;
    // The model the lecture's next transcription uses; the speech settings keep theirs.
    void chooseSpeechModel(Lecture& lecture, const QString& modelID);

    // The consolidation controls of the lecture: its mode, what follows the
    // mode picker and, when that is a menu, the menu.
    struct ConsolidationControls
    {
        ConsolidationMode mode = ConsolidationMode::off;
        PipelinePresentation::ProviderControl control = PipelinePresentation::ProviderControl::none;
        PipelinePresentation::ModelMenu menu;
    };
    ConsolidationControls consolidationControls(const Lecture& lecture) const;
    // Off is the lecture's own; a provider turns it on for the lecture and
    // becomes the stored provider of every lecture.
    void chooseConsolidationMode(Lecture& lecture, ConsolidationMode mode);
    // The provider's model, shared by every lecture.
    void chooseConsolidationModel(ConsolidationMode provider, const QString& model);
    // A complete lecture with a readable transcript, consolidation on, and
    // notes not made with the model now chosen. The transcript is looked at
    // only when the rest allows it.
    static bool canRunConsolidation(const Lecture& lecture);
    // The record or the cache file holds notes.
    static bool hasConsolidatedNotes(const Lecture& lecture);
    // The display name of the model the next transcription uses, and of the
    // one the transcript was made with (empty without one).
    QString desiredModelName(const Lecture& lecture) const;
    QString transcribedModelName(const Lecture& lecture) const;

    // A press of the action row's button (the re-transcription asks first:
    // its confirmation calls retranscribe()). Showing the export folder and
    // opening the page look in the lecture's library folder as it is at the
    // press.
    void perform(Action action, Lecture& lecture);
    void retranscribe(Lecture& lecture);

Q_SIGNALS:
    // The lecture's work the model keeps changed (a copy, a re-download, a request).
    void lectureChanged(const QUuid& lectureID);
    // The lecture's playable copy ended; the lecture names the file now.
    void playableCopyEnded(const QUuid& lectureID, const QString& playablePath);
    // The copy asked for a file the player refused could not be made; what
    // went wrong is in the log.
    void playableCopyFailed(const QUuid& lectureID, PlayerRefusalReason reason);
    // The player's rewrap of the lecture's video ended: the file to play.
    void playerRewrapEnded(const QUuid& lectureID, const QString& mediaPath, const QString& playablePath);
    // The lecture's source video was downloaded again; it names the new file.
    void redownloaded(const QUuid& lectureID);

private:
    struct ReprocessRequest
    {
        QPointer<Lecture> lecture;
    };
    struct Redownload
    {
        bool isRunning = false;
        std::optional<QString> error;
    };

    struct PlayerRewrapRun
    {
        QString mediaPath;
        std::stop_source stop;
    };

    void serveReprocess(const QUuid& lectureID);
    QCoro::Task<void> runPlayerRewrap(QPointer<Lecture> lecture, std::shared_ptr<PlayerRewrapRun> run);
    QCoro::Task<void> runPlayableCopy(QPointer<Lecture> lecture, QString mediaPath, CopyCause cause);
    QCoro::Task<void> runRedownload(QPointer<Lecture> lecture, QString address);

    PipelineController& m_pipeline;
    PipelineServices& m_services;
    QPointer<URLDownloadService> m_downloads;
    QPointer<ConsolidationService> m_consolidation;
    QUuid m_loadingMedia;
    QHash<QUuid, ReprocessRequest> m_reprocessRequests;
    QHash<QUuid, QString> m_playableCopies;
    QHash<QUuid, std::shared_ptr<PlayerRewrapRun>> m_playerRewraps;
    QHash<QUuid, Redownload> m_redownloads;
};

} // namespace vellumark
