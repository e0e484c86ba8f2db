#pragma once

#include "detail/GStreamerSoundSinks.h"
#include "detail/LectureDetailDisplay.h"
#include "detail/MediaProbe.h"
#include "detail/PipelinePresentation.h"
#include "detail/PlayerRefusal.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMediaPlayer;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class QVideoSink;

namespace vellumark {

class ConsolidationService;
class DelayedTooltip;
class FrameCapture;
class LatestVideoFrame;
class PlayerMediaFile;
class PlayerSeek;
class URLDownloadService;
class WhisperModelManager;
class Lecture;
class LectureDetailModel;
class PipelineController;
class PipelineServices;
class ProcessingState;

namespace ui {
class BorderlessButton;
class FlowLayout;
class SegmentedControl;
}

// The detail column of the selected lecture: the player with its transport
// bar and frame actions, the title and metadata, and the pipeline panel with
// its stages, consolidation choice and action row. A thin widget over the
// pipeline controller, the lecture's live state and LectureDetailModel,
// which keeps the work started for a lecture and the panel's rules; the
// widgets are made once per shape and updated in place.
class LectureDetailView : public QWidget
{
    Q_OBJECT

public:
    // The view shows the live state of the pipeline's owner of live states.
    LectureDetailView(PipelineController& pipeline, PipelineServices& services, QWidget* parent = nullptr);
    ~LectureDetailView() override;

    LectureDetailModel& model() const { return *m_model; }

    // Shows another lecture: the player and media texts start over. Its
    // runs and export actions find its library folder when they need it.
    void setLecture(Lecture* lecture);
    Lecture* lecture() const { return m_lecture; }

    // Runs the pipeline of the lecture shown once its media is loaded (and a
    // playable copy, which may replace the file, is made): at once when it
    // is. The request stays with the lecture when another is shown.
    void requestReprocess();
    bool isTranscodingForPlayer() const;

    // With a download service, the button of a missing source video downloads
    // its address again; without one it only asks through redownloadRequested.
    void setDownloadService(URLDownloadService* downloads);
    // The shared services whose state the panel shows: the consolidation
    // service's key, model lists and progress, and the speech models'
    // selection and downloads. Without them the panel shows no key, no
    // listed models and no consolidation progress.
    void setConsolidationService(ConsolidationService* consolidation);
    void setModelManager(WhisperModelManager* modelManager);

    // Shows the placeholder of a missing source video in this state until
    // another lecture is shown, in place of the shown lecture's re-download
    // (for pictures).
    void setRedownloadState(bool isRedownloading, double progress, const QString& statusText,
                            const std::optional<QString>& error);

    // What the panel shows now, for tests and pictures.
    bool hasPlayer() const;
    // The time of the shown media's last frame, once it is known.
    std::optional<double> lastFrameSeconds() const;
    bool isSourceVideoMissing() const { return m_sourceVideoMissing; }
    double currentTimeSeconds() const { return m_currentTime; }

Q_SIGNALS:
    // Asks the application to re-download the missing source video.
    void redownloadRequested(Lecture* lecture, const QString& address);
    // The export folder was shown, or its page opened, through the export
    // manager; the Markdown export is asked of the application.
    void showExportRequested(Lecture* lecture);
    void openExportInBrowserRequested(Lecture* lecture);
    void exportMarkdownRequested(Lecture* lecture);
    // Opens the Settings window (no pane chosen).
    void settingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class LowerSections;
    class PlayerArea;
    class StageRow;

    void buildPlayerSection(QVBoxLayout* layout);
    void buildTitleSection(QVBoxLayout* layout);
    void buildPipelineSection(QVBoxLayout* layout);
    struct LoadedMedia
    {
        MediaProbe::Result probe;
        std::optional<QImage> titleFrame;
    };

    void loadMedia();
    QCoro::Task<void> loadMediaInBackground(QUuid lectureID, quint64 load, QString path);
    QCoro::Task<void> seekToClearFrame(int direction);
    QCoro::Task<void> captureCurrentFrame();
    void releasePlayer();
    void applyMedia(const QString& path, const MediaProbe::Result& probe, const std::optional<QImage>& titleFrame);
    // With the times of the picture's first and last frames, when known; a
    // player made anew in place of one that failed, or the first of its media.
    enum class PlayerStart { first, anew };
    void setUpPlayer(const QString& path, std::optional<double> firstFrameSeconds, std::optional<double> lastFrameSeconds,
                     PlayerStart start = PlayerStart::first);
    // Whether the picture is the last frame: the player stands past it for
    // a seek, or plays on past it; once that frame is read.
    bool showsTheLastFrame() const;
    void showLastFrameIfPastThePicture();
    QCoro::Task<void> learnLastFrame(quint64 load, QString path);
    // The player reports a failure. Before it ever loaded the file, it
    // refuses the file: see playerRefused. Once it loaded it, the file is
    // what it was: the failure is logged and the player is made anew where
    // it stood, paused. A player made anew that fails before it played is
    // not made anew again: a file gone is told as missing, any other
    // failure as one the player cannot show.
    void playerFailed(const QString& path, const QString& reason);
    // The player reports it cannot play the file: a playable copy is made
    // and played; when the copy was tried already, the player section says why.
    void playerRefused(const QString& path, const QString& reason);
    // Makes the shown media's player anew, paused at the position (where
    // the player stands: PlayerSeek::shownPositionMilliseconds()). The
    // lecture, its file, the picture shown and the time stay; the player
    // and its state in the backend start over.
    void makePlayerAnew(qint64 positionMilliseconds);
    // What the player section says under the picture, or nothing.
    QString playerNote() const;
    void mediaLoadEnded();
    // The live state the panel shows, when the shown lecture is this view's.
    ProcessingState* shownState() const;
    bool isShown(const QUuid& lectureID) const;
    void refresh();
    void refreshActionRow();
    void adaptActionRow();
    QPushButton* actionButton(PipelinePresentation::Action action);
    void togglePlayPause();
    // Whether the shown lecture's player plays, which its run is told.
    void setPlaying(bool isPlaying);
    void chooseConsolidationMode(int index);
    void refreshModelPicker(bool processing, bool modelDifferent);
    void refreshConsolidationControls(bool processing);
    // Looks for the downloaded speech models on a worker; a check asked for
    // while one runs follows it.
    QCoro::Task<void> checkDownloadedModels();
    void fillMenu(QMenu* menu, const PipelinePresentation::ModelMenu& model,
                  const std::function<void(const QString& id)>& choose);
    void confirmRetranscription();
    void runAction(PipelinePresentation::Action action);
    QString desiredModelDisplayName() const;
    QString transcribedModelDisplayName() const;

    PipelineController& m_pipeline;
    PipelineServices& m_services;
    LectureDetailModel* m_model;
    std::unique_ptr<FrameCapture> m_frameCapture;
    QPointer<Lecture> m_lecture;
    QList<QMetaObject::Connection> m_lectureConnections;

    // Player.
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    // The GStreamer sink of the sound output, or none.
    std::unique_ptr<GStreamerSoundSinks::Sink> m_soundSink;
    QVideoSink* m_videoSink = nullptr;
    LatestVideoFrame* m_latestFrame = nullptr;
    PlayerSeek* m_playerSeek = nullptr;
    // The file the player reads, as it was handed over.
    std::unique_ptr<PlayerMediaFile> m_playerFile;
    // What the player was set up with, to make it anew.
    struct PlayerSetUp
    {
        QString path;
        std::optional<double> firstFrameSeconds;
    };
    std::optional<PlayerSetUp> m_playerSetUp;
    // Whether the player loaded its media, and whether it played: a failure
    // after its load is the player's, not the file's.
    bool m_playerLoadedMedia = false;
    bool m_playerPlayed = false;
    // Whether the player was made anew after a failure: one that fails
    // again before it played is not made anew once more.
    bool m_playerMadeAnew = false;
    // Without a sound device the player plays the picture alone, which the
    // processing log says once, at its first play.
    bool m_playsWithoutSound = false;
    bool m_toldPlayingWithoutSound = false;
    // Whether the shown media's player plays a copy made for it: a copy
    // that the player refuses too is not copied again. A rewrap of the
    // media it refuses is taken for the media refused.
    enum class PlayerSource { original, rewrap, playableCopy };
    PlayerSource m_playerSource = PlayerSource::original;
    // The media whose rewrap the player waits for, with the times of its
    // picture's first and last frames, which the rewrap keeps.
    struct AwaitedRewrap
    {
        QString mediaPath;
        std::optional<double> firstFrameSeconds;
        std::optional<double> lastFrameSeconds;
    };
    std::optional<AwaitedRewrap> m_awaitedRewrap;
    // Why the shown media cannot be played, once even its copy failed; told
    // in the language shown at the time.
    std::optional<PlayerRefusalReason> m_playerFailure;
    // Whether the shown media has a picture, as its file says.
    MediaProbe::Result::VideoTrack m_videoTrack = MediaProbe::Result::VideoTrack::unknown;
    // The media's last frame, shown when a seek goes past it.
    QImage m_lastFramePicture;
    QTimer* m_positionTimer = nullptr;
    PlayerArea* m_playerArea = nullptr;
    QWidget* m_transportBar = nullptr;
    QLabel* m_currentTimeLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QSlider* m_scrubSlider = nullptr;
    QPushButton* m_seekBackButton = nullptr;
    QPushButton* m_seekForwardButton = nullptr;
    QPushButton* m_addToTranscriptButton = nullptr;
    bool m_isPlaying = false;
    bool m_isDragging = false;
    bool m_wasPlayingBeforeScrub = false;
    bool m_isCapturingFrame = false;
    bool m_isSeekingClear = false;
    double m_currentTime = 0;
    double m_playerDuration = 1.0;
    bool m_sourceVideoMissing = false;
    bool m_metadataLoaded = false;
    // The shown media waits for the lecture's playable copy.
    bool m_awaitsPlayableCopy = false;
    // Counts media loads; a load that another one followed is dropped.
    quint64 m_mediaLoad = 0;
    // The download service's progress while the shown lecture downloads again.
    double m_redownloadProgress = 0;
    QString m_redownloadStatus;
    struct RedownloadShown
    {
        bool isRedownloading = false;
        std::optional<QString> error;
    };
    std::optional<RedownloadShown> m_redownloadShown;

    // Title and metadata.
    QLabel* m_titleLabel = nullptr;
    QLabel* m_durationValue = nullptr;
    QLabel* m_fileSizeValue = nullptr;
    QLabel* m_resolutionValue = nullptr;

    // Pipeline panel.
    QLabel* m_pipelineTitle = nullptr;
    QList<StageRow*> m_stageRows;
    QWidget* m_modelPicker = nullptr;
    ui::BorderlessButton* m_modelMenuButton = nullptr;
    ui::BorderlessButton* m_noModelButton = nullptr;
    DelayedTooltip* m_modelTooltip = nullptr;
    // Nothing until the first look at the model folders has ended.
    std::optional<QStringList> m_downloadedModelIDs;
    bool m_isCheckingModels = false;
    bool m_checkModelsAgain = false;
    QWidget* m_consolidationControls = nullptr;
    ui::SegmentedControl* m_consolidationPicker = nullptr;
    ui::BorderlessButton* m_claudeMenuButton = nullptr;
    ui::BorderlessButton* m_noKeyButton = nullptr;
    QProgressBar* m_ollamaSpinner = nullptr;
    ui::BorderlessButton* m_ollamaUnavailableButton = nullptr;
    ui::BorderlessButton* m_ollamaMenuButton = nullptr;
    QPointer<ConsolidationService> m_consolidation;
    QPointer<WhisperModelManager> m_modelManager;
    DelayedTooltip* m_seekTooltip = nullptr;
    DelayedTooltip* m_captureTooltip = nullptr;
    QLabel* m_badgeIcon = nullptr;
    QLabel* m_badgeText = nullptr;
    QWidget* m_lowerContent = nullptr;
    QBoxLayout* m_actionRow = nullptr;
    ui::FlowLayout* m_buttonLayout = nullptr;
    QHash<QMenu*, PipelinePresentation::ModelMenu> m_shownMenus;
    // Every button of the row, made on first use and kept; the shape shown
    // is the list of those in the row.
    QMap<PipelinePresentation::Action, QPushButton*> m_actionButtons;
    QMap<PipelinePresentation::Action, LectureDetailDisplay::Button> m_shownButtons;
    QList<PipelinePresentation::Action> m_shownActions;
    LectureDetailDisplay::BadgeLook m_shownBadge;
    bool m_optionKeyHeld = false;
};

} // namespace vellumark
