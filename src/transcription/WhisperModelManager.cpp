/*
 * Tracks which Whisper model is selected, where downloaded models lie on disk, which recognizer is
 * loaded and whether models are out of date. It persists the selection, the folder paths, the
 * downloaded revisions and the last check time in UserDefaults. The Backend's functions create
 * recognizers and download models, so the manager only sequences them: loadKit reuses or builds a
 * recognizer, transcribe loads one and then runs it, download records the folder and the hub
 * revision, and checkForUpdates compares each local revision with the hub's. Every state change
 * goes through a setter that emits a change signal, in most cases only when the value differs.
 */
#include "transcription/WhisperModelManager.h"

#include "platform/errors/ServiceError.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/modelhub/ModelHubClient.h"
#include "platform/recognizer/WhisperModelLocator.h"
#include "platform/recognizer/WhisperVariantCatalogue.h"
#include "platform/settings/UserDefaults.h"
#include "transcription/WhisperModelError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <memory>
#include <mutex>

namespace vellumark {

namespace {

// These are the stored-settings keys. defaultModelID is used when no model id string is stored.
const QString modelIDKey = QStringLiteral("whisperModelID");
const QString folderPathsKey = QStringLiteral("whisperModelFolderPaths");
const QString downloadedSHAsKey = QStringLiteral("whisperModelDownloadedSHAs");
const QString lastUpdateCheckKey = QStringLiteral("whisperLastUpdateCheck");
const QString defaultModelID = QStringLiteral("openai_whisper-small");

void log(const QString& line)
{
    qInfo().noquote() << QStringLiteral("[WhisperModelManager] ") + line;
}

// A stored dictionary of texts; empty when it is not one.
QMap<QString, QString> readTextDictionary(const QString& key)
{
    const QVariant stored = UserDefaults::standard()->value(key);
    QMap<QString, QString> result;
    if (stored.typeId() != QMetaType::QVariantMap)
        return result;
    const QVariantMap map = stored.toMap();
    for (auto iterator = map.cbegin(); iterator != map.cend(); ++iterator) {
        // A single value that is not a string empties the whole result, not just that entry.
        if (iterator.value().typeId() != QMetaType::QString)
            return {};
        result.insert(iterator.key(), iterator.value().toString());
    }
    return result;
}

void storeTextDictionary(const QString& key, const QMap<QString, QString>& dictionary)
{
    QVariantMap map;
    for (auto iterator = dictionary.cbegin(); iterator != dictionary.cend(); ++iterator)
        map.insert(iterator.key(), iterator.value());
    UserDefaults::standard()->setValue(key, map);
}

QString describe(const std::exception& error)
{
    // A ServiceError gives its localised description; any other exception gives what() read as
    // UTF-8.
    if (const auto* serviceError = dynamic_cast<const ServiceError*>(&error))
        return serviceError->localizedDescription();
    return QString::fromUtf8(error.what());
}

bool isCancellation(const std::exception& error)
{
    // Only a ServiceError can mark itself as a cancellation, so any other exception counts as a
    // failure.
    const auto* serviceError = dynamic_cast<const ServiceError*>(&error);
    return serviceError && serviceError->isCancellation();
}

std::pair<QString, QString> repositoryParts(const QString& repository)
{
    // For "a/b" this gives "a" and "b". Without a slash, both halves are the whole string, because
    // left(-1) and mid(0) each return all of it.
    const qsizetype slash = repository.indexOf(QLatin1Char('/'));
    return {repository.left(slash), repository.mid(slash + 1)};
}

QString repositoryIdentifier()
{
    return QString::fromLatin1(WhisperVariantCatalogue::repository);
}

} // namespace

WhisperModelManager::Backend WhisperModelManager::defaultBackend()
{
    Backend backend;
    // Each function here forwards to SpeechRecognizer. A different Backend can be passed to the
    // constructor instead.
    backend.createRecognizer = [](QString modelId,
                                  std::stop_token stop) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        co_return co_await SpeechRecognizer::create(modelId, ModelDownloadPolicy::Allowed, stop);
    };
    backend.downloadModel = [](QString modelId, DownloadProgressHandler progress,
                               std::stop_token stop) -> QCoro::Task<QString> {
        co_return co_await SpeechRecognizer::downloadModel(modelId, std::move(progress), stop);
    };
    backend.hubBaseAddress = ModelHubClient::defaultBaseAddress();
    backend.repository = repositoryIdentifier();
    return backend;
}

WhisperModelManager& WhisperModelManager::shared()
{
    return SharedInstances::get<WhisperModelManager>([] { return new WhisperModelManager(); });
}

WhisperModelManager::WhisperModelManager(Backend backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_selectedModelID(storedModelID())
{
    // A stored value of any other type leaves the last check time unset.
    const QVariant stored = UserDefaults::standard()->value(lastUpdateCheckKey);
    if (stored.typeId() == QMetaType::QDateTime)
        m_lastUpdateCheck = stored.toDateTime();
}

WhisperModelManager::~WhisperModelManager() = default;

const QList<WhisperModelManager::Model>& WhisperModelManager::catalogue()
{
    // This list is fixed, and checkForUpdates walks it in this order.
    static const QList<Model> models{
        {QStringLiteral("openai_whisper-tiny"), QStringLiteral("Tiny"), QStringLiteral("~75 MB"),
         QStringLiteral("whisper.model.note.fastest")},
        {QStringLiteral("openai_whisper-base"), QStringLiteral("Base"), QStringLiteral("~150 MB"),
         QStringLiteral("whisper.model.note.good_balance")},
        {QStringLiteral("openai_whisper-small"), QStringLiteral("Small"), QStringLiteral("~250 MB"),
         QStringLiteral("whisper.model.note.recommended")},
        {QStringLiteral("openai_whisper-medium"), QStringLiteral("Medium"), QStringLiteral("~770 MB"),
         QStringLiteral("whisper.model.note.high_accuracy")},
        {QStringLiteral("openai_whisper-large-v3_turbo"), QStringLiteral("Large Turbo"), QStringLiteral("~800 MB"),
         QStringLiteral("whisper.model.note.best_accuracy")},
    };
    return models;
}

QString WhisperModelManager::storedModelID()
{
    const auto settings = UserDefaults::standard();
    const QVariant stored = settings->value(modelIDKey);
    if (stored.typeId() != QMetaType::QString)
        return defaultModelID;
    const QString id = stored.toString();
    // The hyphenated spelling is rewritten to the underscore form used in the catalogue and stored
    // back, so later reads find that form directly.
    if (id == QLatin1String("openai_whisper-large-v3-turbo")) {
        const QString migrated = QStringLiteral("openai_whisper-large-v3_turbo");
        settings->setValue(modelIDKey, migrated);
        return migrated;
    }
    return id;
}

void WhisperModelManager::setSelectedModelID(const QString& id)
{
    // No signal is emitted when the id is unchanged.
    if (m_selectedModelID == id)
        return;
    m_selectedModelID = id;
    Q_EMIT selectedModelIDChanged();
}

void WhisperModelManager::selectModel(const QString& id)
{
    setSelectedModelID(id);
    // The id is stored even when it was already selected in memory.
    UserDefaults::standard()->setValue(modelIDKey, id);
    // A recognizer for the newly selected model is kept. Any other is released so that the next
    // loadKit builds the right one.
    if (m_loadedModelID && *m_loadedModelID == id)
        return;
    setLoadedKit(nullptr);
    setLoadedModelID(std::nullopt);
}

QMap<QString, QString> WhisperModelManager::modelFolderPaths()
{
    return readTextDictionary(folderPathsKey);
}

QMap<QString, QString> WhisperModelManager::downloadedSHAs()
{
    return readTextDictionary(downloadedSHAsKey);
}

QStringList WhisperModelManager::discoveryRoots()
{
    return WhisperModelLocator::defaultRoots();
}

bool WhisperModelManager::discoverModelFolder(const QString& id)
{
    // Looks for an existing cache of the catalogue repository under each root, in two folder
    // layouts, and records the first match in the stored folder paths.
    const auto [owner, name] = repositoryParts(repositoryIdentifier());
    const QStringList layouts{
        QStringLiteral("huggingface/hub/models--%1--%2/snapshots").arg(owner, name),
        QStringLiteral("huggingface/models/%1/%2").arg(owner, name),
    };
    for (const QString& root : discoveryRoots()) {
        for (const QString& layout : layouts) {
            const QDir folder(QDir(root).filePath(layout));
            if (!folder.exists())
                continue;
            const QStringList entries =
                folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
            for (const QString& entry : entries) {
                const QString path = folder.filePath(entry);
                QString found;
                // An entry counts if it is named after the id itself or holds a subfolder with
                // that name. In the snapshots layout, that subfolder sits inside a revision
                // folder, for example .../snapshots/r1/openai_whisper-small. Entries are sorted by
                // name, so when there are several revisions the first in name order wins.
                if (entry == id && QFileInfo::exists(path))
                    found = path;
                else if (QFileInfo::exists(path + QLatin1Char('/') + id))
                    found = path + QLatin1Char('/') + id;
                if (found.isEmpty())
                    continue;
                QMap<QString, QString> paths = modelFolderPaths();
                paths.insert(id, found);
                storeTextDictionary(folderPathsKey, paths);
                return true;
            }
        }
    }
    return false;
}

bool WhisperModelManager::isModelOnDisk(const QString& id)
{
    const QMap<QString, QString> paths = modelFolderPaths();
    const auto recorded = paths.constFind(id);
    // A recorded path that no longer exists does not count. Discovery is tried again and may
    // record a new path.
    if (recorded != paths.cend() && QFileInfo::exists(recorded.value()))
        return true;
    return discoverModelFolder(id);
}

QCoro::Task<std::shared_ptr<SpeechRecognizer>> WhisperModelManager::loadKit(QString modelId, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    // A recognizer already loaded for this id is returned without touching the disk.
    if (m_loadedKit && m_loadedModelID && *m_loadedModelID == modelId) {
        // A copy: g++ 12 moves from a member named in co_return.
        std::shared_ptr<SpeechRecognizer> loaded = m_loadedKit;
        co_return loaded;
    }
    // When the model is neither recorded nor found, this fails before any loading state changes.
    if (!isModelOnDisk(modelId))
        throw WhisperModelError(WhisperModelError::Kind::notDownloaded);
    setIsLoading(true);
    setLastError(std::nullopt);
    std::shared_ptr<SpeechRecognizer> kit;
    bool cancelled = false;
    try {
        kit = co_await m_backend.createRecognizer(modelId, stop);
    } catch (const std::exception& error) {
        setIsLoading(false);
        // A thrown cancellation, or any error raised while a stop is requested, is treated as
        // cancellation and is not stored as the last error.
        cancelled = isCancellation(error) || stop.stop_requested();
        if (!cancelled) {
            setLastError(describe(error));
            throw;
        }
    }
    if (cancelled || stop.stop_requested()) {
        // A recognizer loaded in spite of the stop is kept for the next call.
        if (kit) {
            setLoadedKit(kit);
            setLoadedModelID(modelId);
        }
        setIsLoading(false);
        throw CancellationError();
    }
    setLoadedKit(kit);
    setLoadedModelID(modelId);
    setIsLoading(false);
    co_return kit;
}

QCoro::Task<QList<RecognitionResult>> WhisperModelManager::transcribe(QString audioPath, QString modelId,
                                                                        ProgressHandler onProgress, std::stop_token stop)
{
    // Any WhisperModelError or CancellationError from loadKit passes straight out before
    // recognition starts.
    const std::shared_ptr<SpeechRecognizer> kit = co_await loadKit(modelId, stop);
    // Progress arrives on the recognizer's thread after every decoding step:
    // keep only the latest report and post at most one delivery at a time to
    // the GUI thread, so a fast decoder cannot flood its event queue.
    struct LatestProgress
    {
        std::mutex mutex;
        QString text;
        double positionSeconds = 0;
        bool deliveryPosted = false;
    };
    auto latest = std::make_shared<LatestProgress>();
    QPointer<WhisperModelManager> self(this);
    // The adaptor captures a QPointer, so reports that arrive after the manager is gone are
    // dropped. Every path returns true.
    auto adaptor = [self, onProgress, latest](const RecognitionProgress& progress) {
        if (!self || !onProgress)
            return true;
        {
            std::lock_guard lock(latest->mutex);
            latest->text = progress.text;
            // The position is estimated from the window index at 30 seconds per window, so window
            // 4 reports 120 seconds.
            latest->positionSeconds = double(progress.windowIndex) * 30.0;
            // When a delivery is already queued, the new values simply overwrite the old ones, and
            // that queued delivery carries them.
            if (latest->deliveryPosted)
                return true;
            latest->deliveryPosted = true;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [onProgress, latest] {
                QString text;
                double positionSeconds = 0;
                {
                    std::lock_guard lock(latest->mutex);
                    text = latest->text;
                    positionSeconds = latest->positionSeconds;
                    // The flag is cleared under the lock before the callback runs, so a report
                    // that arrives during onProgress posts a fresh delivery.
                    latest->deliveryPosted = false;
                }
                onProgress(text, positionSeconds);
            },
            Qt::QueuedConnection);
        return true;
    };
    QList<RecognitionResult> results;
    bool cancelled = false;
    try {
        results = co_await kit->transcribe(audioPath, DecodingOptions{}, adaptor, stop);
    } catch (const std::exception& error) {
        // This uses the same cancellation rule as loadKit: a cancellation error, or any error
        // while a stop is requested, becomes CancellationError.
        cancelled = isCancellation(error) || stop.stop_requested();
        if (!cancelled)
            throw;
    }
    if (cancelled)
        throw CancellationError();
    co_return results;
}

QCoro::Task<void> WhisperModelManager::download(QString modelId, std::stop_token stop)
{
    log(QStringLiteral("▶︎ download() called for ") + modelId);
    setIsDownloading(true);
    setDownloadProgress(0);
    setLastError(std::nullopt);
    QElapsedTimer elapsed;
    elapsed.start();

    QPointer<WhisperModelManager> self(this);
    // The handler logs wherever it is called and posts only the fraction to the manager's thread
    // with a queued call. It checks the QPointer again on arrival, because the manager may be gone
    // by then.
    auto progress = [self](const DownloadProgress& report) {
        log(QStringLiteral("  progress %1%  completed=%2  total=%3")
                .arg(qint64(std::trunc(report.fractionCompleted * 100.0)))
                .arg(report.completedUnitCount)
                .arg(report.totalUnitCount));
        const double fraction = report.fractionCompleted;
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, fraction] {
                if (self)
                    self->setDownloadProgress(fraction);
            }, Qt::QueuedConnection);
    };

    QString folder;
    try {
        if (stop.stop_requested())
            throw CancellationError();
        folder = co_await m_backend.downloadModel(modelId, progress, stop);
    } catch (const std::exception& error) {
        log(QStringLiteral("❌ download() error: ") + QString::fromUtf8(error.what()));
        // A cancelled download ends quietly, with no last error. In either case the downloading
        // flag goes down and nothing is stored.
        if (!isCancellation(error) && !stop.stop_requested())
            setLastError(describe(error));
        setIsDownloading(false);
        co_return;
    }

    log(QStringLiteral("✅ download() finished in %1s → %2")
            .arg(QString::asprintf("%.1f", double(elapsed.elapsed()) / 1000.0), folder));
    // The folder is recorded before the revision is fetched, so the model is usable even if that
    // fetch fails.
    QMap<QString, QString> paths = modelFolderPaths();
    paths.insert(modelId, folder);
    storeTextDictionary(folderPathsKey, paths);

    try {
        // This is a second request to the hub, and any failure in it is ignored.
        const QString sha = co_await fetchLatestSHA();
        QMap<QString, QString> shas = downloadedSHAs();
        shas.insert(modelId, sha);
        storeTextDictionary(downloadedSHAsKey, shas);
        log(QStringLiteral("  stored downloaded SHA %1 for %2").arg(sha, modelId));
    } catch (const std::exception&) {
        // The model is usable without its revision; a later check compares its folder.
    }
    // A freshly downloaded model is marked up to date whether or not its revision was stored.
    setUpdateStatus(modelId, UpdateStatus::upToDate);
    setIsDownloading(false);
}

QCoro::Task<void> WhisperModelManager::checkForUpdates()
{
    // A second call made while a check is running returns at once.
    if (m_isCheckingForUpdates)
        co_return;
    setIsCheckingForUpdates(true);
    log(QStringLiteral("▶︎ checkForUpdates()"));
    for (const Model& model : catalogue()) {
        // Only models on disk take part in the check; the others keep whatever status they had.
        if (isModelOnDisk(model.id))
            setUpdateStatus(model.id, UpdateStatus::checking);
    }

    std::optional<QString> latest;
    try {
        latest = co_await fetchLatestSHA();
    } catch (const std::exception& error) {
        log(QStringLiteral("❌ checkForUpdates() error: ") + QString::fromUtf8(error.what()));
    }

    if (latest) {
        log(QStringLiteral("  HF Hub latest SHA: ") + *latest);
        // Only a successful fetch updates the last check time.
        setLastUpdateCheck(QDateTime::currentDateTimeUtc());
        for (const Model& model : catalogue()) {
            if (!isModelOnDisk(model.id))
                continue;
            UpdateStatus status = UpdateStatus::upToDate;
            QString detail;
            // The snapshot folder name is preferred as the local revision, with the stored
            // downloaded SHA as the fallback. When neither exists, the model is taken to be up to
            // date.
            if (const auto local = snapshotSHA(model.id)) {
                status = *local == *latest ? UpdateStatus::upToDate : UpdateStatus::available;
                detail = QStringLiteral("local=") + *local;
            } else if (const auto shas = downloadedSHAs(); shas.contains(model.id)) {
                status = shas.value(model.id) == *latest ? UpdateStatus::upToDate : UpdateStatus::available;
                detail = QStringLiteral("downloaded SHA=") + shas.value(model.id);
            }
            if (detail.isEmpty()) {
                log(QStringLiteral("  %1: no SHA available for comparison → assuming up to date").arg(model.id));
            } else {
                const QString word = status == UpdateStatus::upToDate ? QStringLiteral("up to date")
                                                                      : QStringLiteral("UPDATE AVAILABLE");
                log(QStringLiteral("  %1: %2 → %3").arg(model.id, detail, word));
            }
            setUpdateStatus(model.id, status);
        }
    } else {
        // A failed fetch marks every model on disk as check failed.
        for (const Model& model : catalogue()) {
            if (isModelOnDisk(model.id))
                setUpdateStatus(model.id, UpdateStatus::checkFailed);
        }
    }
    setIsCheckingForUpdates(false);
}

QCoro::Task<QString> WhisperModelManager::fetchLatestSHA()
{
    ModelHubClient client(m_backend.hubBaseAddress);
    client.setInactivityTimeoutMilliseconds(15000);
    const ModelInfo info = co_await client.fetchModelInfo(m_backend.repository);
    co_return info.sha;
}

std::optional<QString> WhisperModelManager::snapshotSHA(const QString& id)
{
    const QMap<QString, QString> paths = modelFolderPaths();
    if (!paths.contains(id))
        return std::nullopt;
    // For .../models--o--n/snapshots/r1/openai_whisper-small, the component after the last
    // "snapshots" is r1. A path that ends in "snapshots", or has no such component, gives no
    // revision.
    const QStringList components = QDir::cleanPath(paths.value(id)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype snapshots = components.lastIndexOf(QStringLiteral("snapshots"));
    if (snapshots < 0 || snapshots == components.size() - 1)
        return std::nullopt;
    return components.at(snapshots + 1);
}

void WhisperModelManager::setLastUpdateCheck(const std::optional<QDateTime>& date)
{
    // The stored value is written, or removed, even when the in-memory value is unchanged.
    if (m_lastUpdateCheck != date) {
        m_lastUpdateCheck = date;
        Q_EMIT lastUpdateCheckChanged();
    }
    const auto settings = UserDefaults::standard();
    if (date)
        settings->setValue(lastUpdateCheckKey, *date);
    else
        settings->remove(lastUpdateCheckKey);
}

void WhisperModelManager::setIsDownloading(bool value)
{
    if (m_isDownloading != value) {
        m_isDownloading = value;
        Q_EMIT isDownloadingChanged();
    }
}

void WhisperModelManager::setDownloadProgress(double value)
{
    if (m_downloadProgress != value) {
        m_downloadProgress = value;
        Q_EMIT downloadProgressChanged();
    }
}

void WhisperModelManager::setIsLoading(bool value)
{
    if (m_isLoading != value) {
        m_isLoading = value;
        Q_EMIT isLoadingChanged();
    }
}

void WhisperModelManager::setLoadedKit(std::shared_ptr<SpeechRecognizer> kit)
{
    // A signal is emitted on every call, even when the same recognizer is set again.
    m_loadedKit = std::move(kit);
    Q_EMIT loadedKitChanged();
}

void WhisperModelManager::setLoadedModelID(const std::optional<QString>& id)
{
    if (m_loadedModelID != id) {
        m_loadedModelID = id;
        Q_EMIT loadedModelIDChanged();
    }
}

void WhisperModelManager::setLastError(const std::optional<QString>& text)
{
    if (m_lastError != text) {
        m_lastError = text;
        Q_EMIT lastErrorChanged();
    }
}

void WhisperModelManager::setUpdateStatus(const QString& id, UpdateStatus status)
{
    // A change of one entry always notifies.
    m_updateStatuses.insert(id, status);
    Q_EMIT updateStatusesChanged();
}

void WhisperModelManager::setIsCheckingForUpdates(bool value)
{
    if (m_isCheckingForUpdates != value) {
        m_isCheckingForUpdates = value;
        Q_EMIT isCheckingForUpdatesChanged();
    }
}

} // namespace vellumark
