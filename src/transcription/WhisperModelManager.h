#pragma once

#include "platform/modelhub/DownloadProgress.h"
#include "platform/recognizer/RecognitionResult.h"
#include "platform/recognizer/SpeechRecognizer.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace vellumark {

// Owns the Whisper speech models: the catalogue, the user's choice, where each
// downloaded model lives, the one recognizer held in memory, downloads and
// update checks. One shared instance on the GUI thread.
class WhisperModelManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedModelID READ selectedModelID WRITE setSelectedModelID NOTIFY selectedModelIDChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)

public:
    struct Model
    {
        QString id;
        QString displayName;
        QString size;
        QString note; // localisation key

        bool operator==(const Model& other) const = default;
    };

    enum class UpdateStatus { unknown, checking, upToDate, available, checkFailed };
    Q_ENUM(UpdateStatus)

    // How recognizers are made and models fetched; tests replace it. Both
    // end soon after their stop token is triggered, throwing an error whose
    // isCancellation() is true.
    struct Backend
    {
        std::function<QCoro::Task<std::shared_ptr<SpeechRecognizer>>(QString modelId, std::stop_token stop)>
            createRecognizer;
        std::function<QCoro::Task<QString>(QString modelId, DownloadProgressHandler progress, std::stop_token stop)>
            downloadModel;
        QUrl hubBaseAddress;
        QString repository;
    };
    static Backend defaultBackend();

    using ProgressHandler = std::function<void(const QString& text, double positionSeconds)>;

    static WhisperModelManager& shared();
    explicit WhisperModelManager(Backend backend = defaultBackend(), QObject* parent = nullptr);
    ~WhisperModelManager() override;

    static const QList<Model>& catalogue();
    const QList<Model>& models() const { return catalogue(); }

    QString selectedModelID() const { return m_selectedModelID; }
    // This run only; selectModel() also stores the choice.
    void setSelectedModelID(const QString& id);
    bool isDownloading() const { return m_isDownloading; }
    double downloadProgress() const { return m_downloadProgress; }
    bool isLoading() const { return m_isLoading; }
    std::shared_ptr<SpeechRecognizer> loadedKit() const { return m_loadedKit; }
    std::optional<QString> loadedModelID() const { return m_loadedModelID; }
    std::optional<QString> lastError() const { return m_lastError; }
    QMap<QString, UpdateStatus> updateStatuses() const { return m_updateStatuses; }
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    std::optional<QDateTime> lastUpdateCheck() const { return m_lastUpdateCheck; }
    // Stores the date under "whisperLastUpdateCheck" (none removes it).
    void setLastUpdateCheck(const std::optional<QDateTime>& date);

    // The stored selection, "openai_whisper-small" when none; the old id of the
    // large model is migrated.
    static QString storedModelID();
    void selectModel(const QString& id);

    // Model id to model folder, as stored; empty when any value is not text.
    static QMap<QString, QString> modelFolderPaths();
    // Looks for a downloaded copy in the hub client's cache folders and records it.
    static bool discoverModelFolder(const QString& id);
    // A recorded folder that exists, or one that discovery finds.
    static bool isModelOnDisk(const QString& id);

    // The recognizer for the model, loading it when needed. Throws
    // WhisperModelError when the model is not on disk, or the recognizer's
    // error. A stop during the load (a download the recognizer makes itself
    // included) throws CancellationError; a model file being read is read to
    // its end first.
    QCoro::Task<std::shared_ptr<SpeechRecognizer>> loadKit(QString modelId, std::stop_token stop = {});
    // Recognises a 16 kHz mono WAVE file; progress reaches the handler on the
    // GUI thread with the current text and the window's start in seconds. A
    // stop ends the recognition within one decoding step with
    // CancellationError; no worker goes on after the call has ended.
    QCoro::Task<QList<RecognitionResult>> transcribe(QString audioPath, QString modelId, ProgressHandler onProgress,
                                                     std::stop_token stop = {});

    // Downloads the model and records its folder; the outcome is in the
    // properties. A stop aborts the transfer at once: nothing is recorded,
    // nothing is placed in the model folder (the resumable partial file
    // stays) and lastError is left empty, a stop being no failure.
    QCoro::Task<void> download(QString modelId, std::stop_token stop = {});
    // Compares every downloaded model with the hub's latest revision.
    QCoro::Task<void> checkForUpdates();
    // The commit of the repository's latest revision; throws on any failure.
    QCoro::Task<QString> fetchLatestSHA();
    static std::optional<QString> snapshotSHA(const QString& id);
    static QMap<QString, QString> downloadedSHAs();

    // The folder roots that discovery searches, in order of preference.
    static QStringList discoveryRoots();

Q_SIGNALS:
    void selectedModelIDChanged();
    void isDownloadingChanged();
    void downloadProgressChanged();
    void isLoadingChanged();
    void loadedKitChanged();
    void loadedModelIDChanged();
    void lastErrorChanged();
    void updateStatusesChanged();
    void isCheckingForUpdatesChanged();
    void lastUpdateCheckChanged();

private:
    void setIsDownloading(bool value);
    void setDownloadProgress(double value);
    void setIsLoading(bool value);
    void setLoadedKit(std::shared_ptr<SpeechRecognizer> kit);
    void setLoadedModelID(const std::optional<QString>& id);
    void setLastError(const std::optional<QString>& text);
    void setUpdateStatus(const QString& id, UpdateStatus status);
    void setIsCheckingForUpdates(bool value);

    Backend m_backend;
    QString m_selectedModelID;
    bool m_isDownloading = false;
    double m_downloadProgress = 0;
    bool m_isLoading = false;
    std::shared_ptr<SpeechRecognizer> m_loadedKit;
    std::optional<QString> m_loadedModelID;
    std::optional<QString> m_lastError;
    QMap<QString, UpdateStatus> m_updateStatuses;
    bool m_isCheckingForUpdates = false;
    std::optional<QDateTime> m_lastUpdateCheck;
};

} // namespace vellumark
