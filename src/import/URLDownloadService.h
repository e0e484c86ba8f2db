#pragma once

#include "import/DownloadError.h"
#include "import/DownloadPhase.h"
#include "import/DownloadProgressState.h"
#include "import/DownloadServiceConfiguration.h"
#include "import/ReleaseInformation.h"
#include "import/Result.h"
#include "import/ToolError.h"
#include "import/UpdateStatus.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace vellumark {

class DownloadStreamReader;

// Web-video download through yt-dlp, and the care of the two external tools
// the application depends on: yt-dlp and ffmpeg are located, asked for their
// versions, checked for updates, installed and updated.
//
// Lives on the GUI thread. Every observable value has a ...Changed signal
// that fires only when the value changes. One download runs at a time.
class URLDownloadService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(vellumark::DownloadPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString downloadSpeed READ downloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(QString downloadETA READ downloadETA NOTIFY downloadETAChanged)
    Q_PROPERTY(bool hasRunningProcess READ hasRunningProcess NOTIFY runningProcessChanged)
    Q_PROPERTY(QString currentDownloadPath READ currentDownloadPath NOTIFY currentDownloadPathChanged)
    Q_PROPERTY(QStringList stderrAccum READ stderrAccum NOTIFY stderrAccumChanged)
    Q_PROPERTY(int downloadStreamIndex READ downloadStreamIndex NOTIFY downloadStreamIndexChanged)
    Q_PROPERTY(vellumark::UpdateStatus updateStatus READ updateStatus NOTIFY updateStatusChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(double binaryUpdateProgress READ binaryUpdateProgress NOTIFY binaryUpdateProgressChanged)
    Q_PROPERTY(QDateTime lastUpdateCheck READ lastUpdateCheck NOTIFY lastUpdateCheckChanged)
    Q_PROPERTY(vellumark::UpdateStatus ffmpegUpdateStatus READ ffmpegUpdateStatus NOTIFY ffmpegUpdateStatusChanged)
    Q_PROPERTY(bool isCheckingFFmpegUpdates READ isCheckingFFmpegUpdates NOTIFY isCheckingFFmpegUpdatesChanged)
    Q_PROPERTY(double ffmpegBinaryUpdateProgress READ ffmpegBinaryUpdateProgress NOTIFY ffmpegBinaryUpdateProgressChanged)
    Q_PROPERTY(QDateTime ffmpegLastUpdateCheck READ ffmpegLastUpdateCheck NOTIFY ffmpegLastUpdateCheckChanged)
    Q_PROPERTY(bool isInstallingFFmpeg READ isInstallingFFmpeg NOTIFY isInstallingFFmpegChanged)

public:
    using Phase = DownloadPhase;

    enum class RefreshMode {
        keepExisting, // a file already in the downloads folder is reported as downloaded
        forceRefresh, // it is downloaded again and overwritten
    };

    // The file a successful download produced, and the title of its lecture:
    // the video's title as yt-dlp reported it.
    struct DownloadedMedia
    {
        QString filePath;
        QString title;
    };
    using DownloadOutcome = Result<DownloadedMedia, DownloadError>;

    static URLDownloadService& shared();

    explicit URLDownloadService(const DownloadServiceConfiguration& configuration, QObject* parent = nullptr);
    ~URLDownloadService() override;

    const DownloadServiceConfiguration& configuration() const { return m_configuration; }
    QString downloadsFolder() const { return m_configuration.downloadsFolder; }

    // The yt-dlp and ffmpeg of the shared service; looked up afresh every time.
    static std::optional<QString> ytDlpPath();
    static std::optional<QString> ffmpegPath();
    std::optional<QString> locateYtDlp();
    std::optional<QString> locateFFmpeg() const;

    // Download: state of the current or last run.
    Phase phase() const { return m_phase; }
    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }
    QString errorMessage() const { return m_errorMessage; }
    QString downloadSpeed() const { return m_downloadSpeed; }
    QString downloadETA() const { return m_downloadETA; }
    bool hasRunningProcess() const { return !m_runningProcess.isNull(); }
    QString currentDownloadPath() const { return m_currentDownloadPath; }
    QStringList stderrAccum() const { return m_stderrAccum; }
    int downloadStreamIndex() const { return m_downloadStreamIndex; }

    // The import sheet and the detail view also show their own progress and
    // messages through these.
    void setPhase(Phase value);
    void setProgress(double value);
    void setStatusText(const QString& value);
    void setErrorMessage(const QString& value);

    // Downloads a web video into the downloads folder. The address must be an
    // absolute http or https address. A forced refresh downloads into a
    // staging folder inside the downloads folder and moves the file into
    // place only once it is complete, so a failed refresh leaves the earlier
    // download as it was. A stop request cancels the run, which then ends
    // with an error. A second call while a run is under way is refused.
    QCoro::Task<DownloadOutcome> download(QString urlString, RefreshMode refreshMode,
                                          std::optional<QString> cookiesBrowser, std::stop_token stopToken = {});
    // While a download runs: the path of its output without the extensions the
    // downloader adds to it (stream format, partial and fragment files), so
    // that every file of the run starts with it followed by a dot. Empty while
    // the run has not named its output yet; nothing while no download runs.
    std::optional<QString> runningDownloadStem() const;
    // "/d/Talk.f137.mp4.part" -> "/d/Talk"; "/d/My.talk.mp4" -> "/d/My.talk".
    static QString outputStem(const QString& path);
    // Stops the running download (the downloader and everything it started)
    // and resets phase, progress and status text.
    void cancel();

    // The channel or uploader of a web video, without downloading it. Never
    // fails: any problem yields no name.
    QCoro::Task<std::optional<QString>> fetchUploaderName(QString urlString, std::stop_token stopToken = {});

    // Tool versions and update checks.
    UpdateStatus updateStatus() const { return m_updateStatus; }
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    double binaryUpdateProgress() const { return m_binaryUpdateProgress; }
    QDateTime lastUpdateCheck() const { return m_lastUpdateCheck; }
    std::optional<QString> lastKnownVersion() const { return m_lastKnownVersion; }
    UpdateStatus ffmpegUpdateStatus() const { return m_ffmpegUpdateStatus; }
    bool isCheckingFFmpegUpdates() const { return m_isCheckingFFmpegUpdates; }
    double ffmpegBinaryUpdateProgress() const { return m_ffmpegBinaryUpdateProgress; }
    QDateTime ffmpegLastUpdateCheck() const { return m_ffmpegLastUpdateCheck; }
    std::optional<QString> ffmpegLastKnownVersion() const { return m_ffmpegLastKnownVersion; }
    std::optional<QString> ffmpegInstalledVersion() const { return m_ffmpegInstalledVersion; }
    bool isInstallingFFmpeg() const { return m_isInstallingFFmpeg; }
    // Why the last installation of ffmpeg failed; none while one runs or
    // after one succeeded.
    std::optional<QString> ffmpegInstallationFailure() const { return m_ffmpegInstallationFailure; }

    // Persisting setters: they change the value (notifying on change) and
    // always write it to the stored settings; an absent value removes the key.
    void setLastUpdateCheck(const QDateTime& value);
    void setLastKnownVersion(const std::optional<QString>& value);
    void setFFmpegLastUpdateCheck(const QDateTime& value);
    void setFFmpegLastKnownVersion(const std::optional<QString>& value);
    void setFFmpegInstalledVersion(const std::optional<QString>& value);

    QCoro::Task<Result<QString, DownloadError>> runningVersion();
    QCoro::Task<Result<QString, DownloadError>> ffmpegRunningVersion();
    QCoro::Task<Result<QString, ToolError>> fetchLatestReleaseTag();
    QCoro::Task<Result<FFmpegBuildInfo, ToolError>> fetchFFmpegBuildInfo();
    QCoro::Task<> checkForUpdates();
    QCoro::Task<> checkFFmpegUpdates();

    // Returns at once when an ffmpeg is found; otherwise installs one, or
    // waits for the installation already under way. Callers ask
    // ffmpegPath() again afterwards.
    QCoro::Task<> ensureFFmpeg();
    // Downloads, unpacks and installs ffmpeg as the application's own copy;
    // joins an installation that is already under way instead of starting a
    // second one. Reports through ffmpegUpdateStatus and the progress value.
    QCoro::Task<> installFFmpeg();
    // Replaces the own yt-dlp with the latest release when an update is
    // available; the download is checked against the published SHA-256 list
    // before it takes the old copy's place.
    QCoro::Task<> updateYtDlp();

    QCoro::Task<Result<bool, ToolError>> unzipItem(QString archivePath, QString destinationFolder);
    // The first regular file with the name at any depth of the folder.
    static std::optional<QString> findFile(const QString& name, const QString& folder);

    // Absolute http or https address with a host.
    static bool isAcceptableVideoAddress(const QString& urlString);

    // The key that names the downloads of an address whose video yt-dlp
    // names after the address itself: a short hash of the address.
    static QString addressKey(const QString& urlString);
    // The id yt-dlp gives a video that it names after the address: the
    // address's last "/" part, query and fragment included, without the
    // extension its last "." gives, decoded
    // ("https://a.example/b/Talk%203.mp4" -> "Talk 3",
    // "https://a.example/b/Talk.mp4?v=1.2" -> "Talk.mp4?v=1").
    static QString addressVideoID(const QString& urlString);
    // The yt-dlp arguments that fill the fields of the download's name
    // ("<title> [<key>].<ext>", each part cut to fit a file name).
    static QStringList nameArguments(const QString& urlString);
    // The title in yt-dlp's report line (a JSON string), line breaks and
    // tabs as spaces and other control characters left out; nothing when
    // the line holds no title.
    static std::optional<QString> reportedTitle(const QString& reportLine);
    // The title of a download: the reported one; without one, the file's
    // name without its extension and the bracketed key the naming adds:
    // ("Lecture 1 [abc].mp4", none) -> "Lecture 1".
    static QString titleOfDownload(const QString& fileName, const std::optional<QString>& reportedTitle);
    // After a re-download gave a lecture a new file: removes the file it
    // replaced when that lies in the downloads folder and is not the new
    // file. True when a file was removed.
    bool removeReplacedDownload(const QString& replacedPath, const QString& newPath) const;

Q_SIGNALS:
    void phaseChanged();
    void progressChanged();
    void statusTextChanged();
    void errorMessageChanged();
    void downloadSpeedChanged();
    void downloadETAChanged();
    void runningProcessChanged();
    void currentDownloadPathChanged();
    void stderrAccumChanged();
    void downloadStreamIndexChanged();
    void updateStatusChanged();
    void isCheckingForUpdatesChanged();
    void binaryUpdateProgressChanged();
    void lastUpdateCheckChanged();
    void lastKnownVersionChanged();
    void ffmpegUpdateStatusChanged();
    void isCheckingFFmpegUpdatesChanged();
    void ffmpegBinaryUpdateProgressChanged();
    void ffmpegLastUpdateCheckChanged();
    void ffmpegLastKnownVersionChanged();
    void ffmpegInstalledVersionChanged();
    void isInstallingFFmpegChanged();
    // An installation of ffmpeg has ended, successfully or not.
    void ffmpegInstallationFinished();
    // Every console line the service writes ("[yt-dlp] ...", "[ffmpeg] ...").
    void diagnosticLine(const QString& line);

private:
    struct DownloadRun;

    void log(const QString& line);
    void setDownloadSpeed(const QString& value);
    void setDownloadETA(const QString& value);
    void setRunningProcess(QProcess* value);
    void setCurrentDownloadPath(const QString& value);
    void setStderrAccum(const QStringList& value);
    void setDownloadStreamIndex(int value);
    void setUpdateStatus(const UpdateStatus& value);
    void setIsCheckingForUpdates(bool value);
    void setBinaryUpdateProgress(double value);
    void setFFmpegUpdateStatus(const UpdateStatus& value);
    void setIsCheckingFFmpegUpdates(bool value);
    void setFFmpegBinaryUpdateProgress(double value);
    void setIsInstallingFFmpeg(bool value);

    DownloadProgressState progressState() const;
    void applyProgressState(const DownloadProgressState& state);
    void handleStandardOutput(DownloadRun& run);
    void handleStandardError(DownloadRun& run);
    void terminateProcessGroup(QProcess* process);
    DownloadOutcome finishDownload(DownloadRun& run, const QStringList& tailLines);

    QCoro::Task<Result<bool, ToolError>> performFFmpegInstallation();
    QCoro::Task<Result<bool, ToolError>> performYtDlpUpdate();

    DownloadServiceConfiguration m_configuration;
    QNetworkAccessManager m_network;
    bool m_runActive = false;

    Phase m_phase = Phase::idle;
    double m_progress = 0;
    QString m_statusText;
    QString m_errorMessage;
    QString m_downloadSpeed;
    QString m_downloadETA;
    QPointer<QProcess> m_runningProcess;
    QString m_currentDownloadPath;
    QStringList m_stderrAccum;
    int m_downloadStreamIndex = 0;
    UpdateStatus m_updateStatus;
    bool m_isCheckingForUpdates = false;
    double m_binaryUpdateProgress = 0;
    QDateTime m_lastUpdateCheck;
    std::optional<QString> m_lastKnownVersion;
    UpdateStatus m_ffmpegUpdateStatus;
    bool m_isCheckingFFmpegUpdates = false;
    double m_ffmpegBinaryUpdateProgress = 0;
    QDateTime m_ffmpegLastUpdateCheck;
    std::optional<QString> m_ffmpegLastKnownVersion;
    std::optional<QString> m_ffmpegInstalledVersion;
    bool m_isInstallingFFmpeg = false;
    std::optional<QString> m_ffmpegInstallationFailure;
};

} // namespace vellumark
