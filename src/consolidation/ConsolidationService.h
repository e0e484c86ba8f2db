#pragma once

#include "consolidation/ClaudeModel.h"
#include "consolidation/ConsolidationRequests.h"
#include "library/TranscriptSegment.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace vellumark {

// Turns a transcript into Markdown study notes by streaming a completion from
// the hosted Claude messages interface or an Ollama service, and lists the
// models of both for the model menus. One shared instance on the GUI thread;
// every field notifies only when its value changes.
//
// Failures are thrown as ConsolidationError; a stop aborts the request at once
// and ends the call with CancellationError. The API key is read from the
// keychain at each use and never kept, logged or shown.
class ConsolidationService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    Q_PROPERTY(QStringList availableOllamaModels READ availableOllamaModels WRITE setAvailableOllamaModels NOTIFY
                   availableOllamaModelsChanged)
    Q_PROPERTY(bool isFetchingOllamaModels READ isFetchingOllamaModels WRITE setIsFetchingOllamaModels NOTIFY
                   isFetchingOllamaModelsChanged)
    Q_PROPERTY(std::optional<QString> ollamaFetchError READ ollamaFetchError WRITE setOllamaFetchError NOTIFY
                   ollamaFetchErrorChanged)
    Q_PROPERTY(bool hasClaudeAPIKey READ hasClaudeAPIKey WRITE setHasClaudeAPIKey NOTIFY hasClaudeAPIKeyChanged)
    Q_PROPERTY(QList<vellumark::ClaudeModel> availableClaudeModels READ availableClaudeModels WRITE
                   setAvailableClaudeModels NOTIFY availableClaudeModelsChanged)
    Q_PROPERTY(bool isFetchingClaudeModels READ isFetchingClaudeModels WRITE setIsFetchingClaudeModels NOTIFY
                   isFetchingClaudeModelsChanged)
    Q_PROPERTY(std::optional<QString> claudeFetchError READ claudeFetchError WRITE setClaudeFetchError NOTIFY
                   claudeFetchErrorChanged)

public:
    using StatusHandler = std::function<void(const QString& line)>;

    enum class Start {
        // Check for a stored key and list the models of both back ends.
        withChecks,
        // Nothing started (tests).
        idle,
    };

    // The one instance of the application, made on first use.
    static ConsolidationService& shared();

    explicit ConsolidationService(Start start = Start::withChecks, QObject* parent = nullptr);
    ~ConsolidationService() override;

    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }
    QStringList availableOllamaModels() const { return m_availableOllamaModels; }
    bool isFetchingOllamaModels() const { return m_isFetchingOllamaModels; }
    std::optional<QString> ollamaFetchError() const { return m_ollamaFetchError; }
    bool hasClaudeAPIKey() const { return m_hasClaudeAPIKey; }
    QList<ClaudeModel> availableClaudeModels() const { return m_availableClaudeModels; }
    bool isFetchingClaudeModels() const { return m_isFetchingClaudeModels; }
    std::optional<QString> claudeFetchError() const { return m_claudeFetchError; }

    void setProgress(double progress);
    void setStatusText(const QString& text);
    void setAvailableOllamaModels(const QStringList& models);
    void setIsFetchingOllamaModels(bool fetching);
    void setOllamaFetchError(const std::optional<QString>& error);
    void setHasClaudeAPIKey(bool hasKey);
    void setAvailableClaudeModels(const QList<ClaudeModel>& models);
    void setIsFetchingClaudeModels(bool fetching);
    void setClaudeFetchError(const std::optional<QString>& error);

    // The notes for the segments' texts, trimmed. Status lines go to onStatus
    // (start, streaming, done); the generated text shows only in progress.
    QCoro::Task<QString> consolidate(QList<TranscriptSegment> segments, QString title, StatusHandler onStatus,
                                     std::stop_token stop = {});
    QCoro::Task<QString> consolidateWithClaude(QString transcript, QString title, QString prompt, StatusHandler onStatus,
                                               std::stop_token stop = {});
    QCoro::Task<QString> consolidateWithOllama(QString transcript, QString title, QString prompt, StatusHandler onStatus,
                                               std::stop_token stop = {});

    // Never throw; their outcome is in the fields (and the stored model choice).
    QCoro::Task<void> fetchClaudeModels();
    QCoro::Task<void> fetchOllamaModels();
    QCoro::Task<void> refreshHasClaudeAPIKey();

    // How long a notes stream may go without data before it fails with a
    // message naming the service and the limit.
    struct InactivityLimits
    {
        int claudeMessagesMilliseconds = ConsolidationRequests::claudeMessagesTimeoutMilliseconds;
        int ollamaChatMilliseconds = ConsolidationRequests::ollamaChatTimeoutMilliseconds;
    };
    void setInactivityLimits(const InactivityLimits& limits) { m_inactivityLimits = limits; }

    // The progress rule: 0.05 at the start, then towards 0.95 as the output
    // approaches 0.3 times the transcript's length (at least 200 characters).
    static double progressFor(qsizetype transcriptCharacters, qsizetype generatedCharacters);
    // Lines of the notes: non-empty pieces between line feeds.
    static int lineCount(const QString& notes);

Q_SIGNALS:
    void progressChanged(double progress);
    void statusTextChanged(const QString& statusText);
    void availableOllamaModelsChanged(const QStringList& models);
    void isFetchingOllamaModelsChanged(bool fetching);
    void ollamaFetchErrorChanged(const std::optional<QString>& error);
    void hasClaudeAPIKeyChanged(bool hasKey);
    void availableClaudeModelsChanged(const QList<vellumark::ClaudeModel>& models);
    void isFetchingClaudeModelsChanged(bool fetching);
    void claudeFetchErrorChanged(const std::optional<QString>& error);

private:
    QCoro::Task<void> startChecks();
    QCoro::Task<std::optional<QString>> readAPIKey();
    // The model's context length as the Ollama service reports it; nothing
    // when it cannot tell within its limit.
    QCoro::Task<std::optional<qint64>> ollamaModelContextLength(QUrl endpoint, QString model, std::stop_token stop);

    QNetworkAccessManager* m_network;
    InactivityLimits m_inactivityLimits;
    double m_progress = 0;
    QString m_statusText;
    QStringList m_availableOllamaModels;
    bool m_isFetchingOllamaModels = false;
    std::optional<QString> m_ollamaFetchError;
    bool m_hasClaudeAPIKey = false;
    QList<ClaudeModel> m_availableClaudeModels;
    bool m_isFetchingClaudeModels = false;
    std::optional<QString> m_claudeFetchError;
};

} // namespace vellumark
