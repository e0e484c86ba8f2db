/*
 * Turns a lecture transcript into notes through Claude or a local Ollama server, streaming the
 * reply, and keeps the model lists both back ends offer. consolidate joins the segments and awaits
 * consolidateWithClaude or consolidateWithOllama; each builds its request with
 * ConsolidationRequests, hands the reply to ResponseStream::read with a line parser, and
 * afterwards decides from the parser's flags whether the stream was complete, cut or not a stream
 * at all. Progress, status, model lists, fetch flags and fetch errors are properties whose setters
 * signal changes. Coroutines keep a QPointer to the service and test it after awaits, and test the
 * stop token, which ends a run with CancellationError.
 */
#include "consolidation/ConsolidationService.h"

#include "consolidation/ConsolidationError.h"
#include "consolidation/ConsolidationRequests.h"
#include "consolidation/GraphemeCounter.h"
#include "consolidation/ResponseStream.h"
#include "library/KeychainHelper.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <functional>

namespace vellumark {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Settings read and written directly by key, outside SettingsAccessors; a missing key reads as the
// empty text.
QString storedText(const QString& key)
{
    return UserDefaults::standard()->value(key).toString();
}

void storeText(const QString& key, const QString& value)
{
    UserDefaults::standard()->setValue(key, value);
}

// Qt ends a chunked body that the server cut between two chunks as if it were
// complete, so the end of a stream is taken from the stream itself: without
// its closing event the transfer was cut.
ConsolidationError cutStream()
{
    // The code is QNetworkReply::RemoteHostClosedError, so callers see a closed connection, not a
    // refused one.
    return ConsolidationError(ConsolidationError::Kind::transportFailed,
                              QStringLiteral("The connection was closed before the end of the response."),
                              QNetworkReply::RemoteHostClosedError);
}

// A server may echo the request back: the key never reaches an error text.
QString withoutSecret(QString text, const QString& secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

QString secondsText(int milliseconds)
{
    // Format g with six significant digits: 300000 ms reads 300, 1500 ms reads 1.5.
    return QString::number(double(milliseconds) / 1000.0, 'g', 6);
}

// Throws the error of an ended stream that did not deliver a 200 body, that
// went quiet past its limit or sent a line too long to be one of its events.
void throwUnlessStreamed(const ResponseStream::Outcome& outcome, const QString& serviceName, int inactivityMilliseconds,
                         const QString& apiPrefix, const QString& secret = {})
{
    // A stall, an overlong line and a transport failure are tested before the status, so each is
    // reported as such whatever status arrived.
    if (outcome.end == ResponseStream::Outcome::End::stalled)
        throw ConsolidationError(ConsolidationError::Kind::transportFailed,
                                 QStringLiteral("%1 stopped answering: no data for %2 s.").arg(serviceName, secondsText(inactivityMilliseconds)),
                                 QNetworkReply::TimeoutError);
    if (outcome.end == ResponseStream::Outcome::End::lineTooLong)
        throw ConsolidationError(ConsolidationError::Kind::unexpectedResponse);
    if (outcome.end == ResponseStream::Outcome::End::transportFailed)
        throw ConsolidationError(ConsolidationError::Kind::transportFailed,
                                 withoutSecret(outcome.errorDescription, secret), outcome.errorCode);
    // A non-200 reply's body lines, joined without separators, become the message: status 401
    // yields "Claude API returned 401: " plus the body, with the key redacted.
    if (outcome.statusCode != 200)
        throw ConsolidationError(ConsolidationError::Kind::apiError,
                                 apiPrefix + QString::number(outcome.statusCode) + QStringLiteral(": ")
                                     + withoutSecret(outcome.bodyLines.join(QString()), secret));
}

void throwIfStopped(const std::stop_token& stop)
{
    // A stop raises CancellationError, not ConsolidationError, so callers can tell a stop from a
    // failure.
    if (stop.stop_requested())
        throw CancellationError();
}

std::optional<QJsonObject> jsonObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Invalid JSON and JSON whose top level is an array or a scalar both give nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

ConsolidationService& ConsolidationService::shared()
{
    // Built on first use with Start::withChecks, so it reads the key and fetches both model lists
    // at once.
    return SharedInstances::get<ConsolidationService>([] { return new ConsolidationService(Start::withChecks); });
}

ConsolidationService::ConsolidationService(Start start, QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // Registered so ClaudeModel can travel in queued signals and QVariant.
    qRegisterMetaType<ClaudeModel>();
    if (start == Start::withChecks) {
        // Both coroutines are started and left running; the constructor does not wait for either.
        refreshHasClaudeAPIKey();
        startChecks();
    }
}

ConsolidationService::~ConsolidationService() = default;

QCoro::Task<void> ConsolidationService::startChecks()
{
    QPointer<ConsolidationService> self(this);
    // The Claude list is fetched only after the Ollama fetch ends, and only if the service still
    // exists then.
    co_await fetchOllamaModels();
    if (self)
        co_await self->fetchClaudeModels();
}

// Field setters: an equal value is stored silently.
#define VELLUMARK_SETTER(name, member, signal)                                                                         \
    if (member == name)                                                                                                \
        return;                                                                                                        \
    member = name;                                                                                                     \
    Q_EMIT signal(member);

void ConsolidationService::setProgress(double progress) { VELLUMARK_SETTER(progress, m_progress, progressChanged) }
void ConsolidationService::setStatusText(const QString& text) { VELLUMARK_SETTER(text, m_statusText, statusTextChanged) }
void ConsolidationService::setAvailableOllamaModels(const QStringList& models)
{
    VELLUMARK_SETTER(models, m_availableOllamaModels, availableOllamaModelsChanged)
}
void ConsolidationService::setIsFetchingOllamaModels(bool fetching)
{
    VELLUMARK_SETTER(fetching, m_isFetchingOllamaModels, isFetchingOllamaModelsChanged)
}
void ConsolidationService::setOllamaFetchError(const std::optional<QString>& error)
{
    VELLUMARK_SETTER(error, m_ollamaFetchError, ollamaFetchErrorChanged)
}
void ConsolidationService::setHasClaudeAPIKey(bool hasKey) { VELLUMARK_SETTER(hasKey, m_hasClaudeAPIKey, hasClaudeAPIKeyChanged) }
void ConsolidationService::setAvailableClaudeModels(const QList<ClaudeModel>& models)
{
    VELLUMARK_SETTER(models, m_availableClaudeModels, availableClaudeModelsChanged)
}
void ConsolidationService::setIsFetchingClaudeModels(bool fetching)
{
    VELLUMARK_SETTER(fetching, m_isFetchingClaudeModels, isFetchingClaudeModelsChanged)
}
void ConsolidationService::setClaudeFetchError(const std::optional<QString>& error)
{
    VELLUMARK_SETTER(error, m_claudeFetchError, claudeFetchErrorChanged)
}

#undef VELLUMARK_SETTER

// Progress runs from 0.05 to 0.95 while streaming, expecting output of 30 % of the transcript's
// characters, at least 200. For 1,000 transcript characters the expectation is 300, so 150
// generated gives 0.05 + 0.9 × 0.5 = 0.5; 300 or more stays at 0.95 until consolidate sets 1.0.
double ConsolidationService::progressFor(qsizetype transcriptCharacters, qsizetype generatedCharacters)
{
    const double expected = std::max(200.0, 0.3 * double(transcriptCharacters));
    return std::min(0.95, 0.05 + 0.9 * double(generatedCharacters) / expected);
}

int ConsolidationService::lineCount(const QString& notes)
{
    // Empty lines are not counted: "a\n\nb\n" counts 2.
    return int(notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

QCoro::Task<QString> ConsolidationService::consolidate(QList<TranscriptSegment> segments, QString title,
                                                       StatusHandler onStatus, std::stop_token stop)
{
    // A stop requested before the start throws before any setting is read or any state changes.
    throwIfStopped(stop);
    const ConsolidationProvider provider = SettingsAccessors::consolidationProvider();
    const QString prompt = SettingsAccessors::consolidationPrompt();
    QStringList texts;
    texts.reserve(segments.size());
    for (const TranscriptSegment& segment : segments)
        texts.append(segment.text);
    // Segments are joined with single spaces; no segments, or a single empty one, give an empty
    // transcript and an error before progress is reset.
    const QString transcript = texts.join(QLatin1Char(' '));
    if (transcript.isEmpty())
        throw ConsolidationError(ConsolidationError::Kind::emptyTranscript);

    setProgress(0);
    setStatusText(QStringLiteral("Consolidating transcript") + ellipsis);
    const bool claude = provider == ConsolidationProvider::claude;
    if (onStatus)
        onStatus(QStringLiteral("Consolidation: starting with ")
                 + (claude ? QStringLiteral("Claude API") : QStringLiteral("Ollama (Local)")) + ellipsis);

    // self guards the property updates after the await, since the service may be destroyed while
    // suspended; the notes are still returned then.
    QPointer<ConsolidationService> self(this);
    // Awaited as a named task: g++ 12 destroys a temporary of a co_await twice.
    QCoro::Task<QString> streaming = claude ? consolidateWithClaude(transcript, title, prompt, onStatus, stop)
                                            : consolidateWithOllama(transcript, title, prompt, onStatus, stop);
    const QString notes = co_await std::move(streaming);
    // A stop that arrives while the last of the reply is read discards the notes.
    throwIfStopped(stop);
    if (self) {
        self->setProgress(1.0);
        self->setStatusText(QStringLiteral("Consolidation complete"));
    }
    if (onStatus)
        onStatus(QStringLiteral("Consolidation: done \u2014 ") + QString::number(lineCount(notes))
                 + QStringLiteral(" lines generated."));
    co_return notes;
}

QCoro::Task<std::optional<QString>> ConsolidationService::readAPIKey()
{
    // A key kept by an older release is moved into the current store.
    co_return co_await KeychainHelper::readMovingLegacyAsync(QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount));
}

QCoro::Task<void> ConsolidationService::refreshHasClaudeAPIKey()
{
    QPointer<ConsolidationService> self(this);
    const std::optional<QString> key = co_await readAPIKey();
    // An empty stored key counts as no key.
    if (self)
        self->setHasClaudeAPIKey(key && !key->isEmpty());
}

QCoro::Task<QString> ConsolidationService::consolidateWithClaude(QString transcript, QString title, QString prompt,
                                                                 StatusHandler onStatus, std::stop_token stop)
{
    QPointer<ConsolidationService> self(this);
    throwIfStopped(stop);
    // The keychain is read on each run, so a key changed in Settings is used by the next
    // consolidation.
    const std::optional<QString> key = co_await readAPIKey();
    throwIfStopped(stop);
    if (!key || key->isEmpty())
        throw ConsolidationError(ConsolidationError::Kind::missingAPIKey);
    if (!self) // the service went away while the keychain answered
        throw ConsolidationError(ConsolidationError::Kind::transportFailed, QStringLiteral("Operation canceled"),
                                 QNetworkReply::OperationCanceledError);
    // The model is read from settings at call time; fetchClaudeModels may have replaced a stored
    // id the list no longer offers.
    const QString model = SettingsAccessors::consolidationClaudeModel();
    const QByteArray body = ConsolidationRequests::claudeMessagesBody(
        model, prompt, ConsolidationRequests::userMessage(title, transcript));
    QNetworkRequest request = ConsolidationRequests::claudeMessagesRequest(*key);
    // The configured inactivity limit replaces the request's default, and the same value goes into
    // the stall message.
    request.setTransferTimeout(m_inactivityLimits.claudeMessagesMilliseconds);
    const int inactivityLimit = m_inactivityLimits.claudeMessagesMilliseconds;

    if (onStatus)
        onStatus(QStringLiteral("Consolidation: streaming from Claude ") + model + ellipsis);
    setProgress(0.05);

    // Progress compares graphemes, not UTF-16 units, on both sides; the counter accumulates the
    // deltas as they arrive.
    const qsizetype transcriptCharacters = GraphemeCounter::count(transcript);
    QString generated;
    GraphemeCounter generatedCharacters;
    std::optional<QString> streamError;
    bool streamEnded = false;
    // A "data: " line holding a JSON event came: the reply is an event stream.
    bool sawEvent = false;
    // Server-sent event lines: only data lines matter, so event names, comments and blank lines
    // are passed over, and a data line that is not JSON is skipped without ending the stream.
    const auto onLine = [&](const QString& line) {
        if (!line.startsWith(QLatin1String("data: ")))
            return ResponseStream::LineVerdict::keepReading;
        const QString payload = line.mid(6);
        // The [DONE] marker ends the stream as completely as message_stop does.
        if (payload == QLatin1String("[DONE]")) {
            streamEnded = true;
            return ResponseStream::LineVerdict::stop;
        }
        const std::optional<QJsonObject> event = jsonObject(payload);
        if (!event)
            return ResponseStream::LineVerdict::keepReading;
        sawEvent = true;
        // The end of the message ends the reading: a connection held open
        // after it has nothing more to say.
        if (event->value(QStringLiteral("type")).toString() == QLatin1String("message_stop")) {
            streamEnded = true;
            return ResponseStream::LineVerdict::stop;
        }
        // An error event ends the stream: what came before is not the whole answer.
        if (event->value(QStringLiteral("type")).toString() == QLatin1String("error")) {
            const QJsonObject error = event->value(QStringLiteral("error")).toObject();
            const QString message = error.value(QStringLiteral("message")).toString();
            // Without a message the whole raw event is kept as the error text.
            streamError = message.isEmpty() ? payload : message;
            return ResponseStream::LineVerdict::stop;
        }
        // Only events with a non-empty delta.text add output; other events fall through here.
        const QJsonValue text = event->value(QStringLiteral("delta")).toObject().value(QStringLiteral("text"));
        if (!text.isString() || text.toString().isEmpty())
            return ResponseStream::LineVerdict::keepReading;
        generated.append(text.toString());
        // Progress is published only while the service exists; generated text is collected either
        // way.
        if (self)
            self->setProgress(progressFor(transcriptCharacters, generatedCharacters.append(text.toString())));
        return ResponseStream::LineVerdict::keepReading;
    };
    // The lambda captures locals by reference; they live until the awaited read has finished.
    QCoro::Task<ResponseStream::Outcome> reading = ResponseStream::read(m_network->post(request, body), onLine, stop);
    const ResponseStream::Outcome outcome = co_await std::move(reading);
    throwIfStopped(stop);
    // Transport and status failures are judged before the stream's own flags, so an HTTP error
    // body never counts as a stream.
    throwUnlessStreamed(outcome, QStringLiteral("Claude API"), inactivityLimit, QStringLiteral("Claude API returned "), *key);
    // An error event wins over any text already generated.
    if (streamError)
        throw ConsolidationError(ConsolidationError::Kind::apiError,
                                 QStringLiteral("Claude API stream error: ") + withoutSecret(*streamError, *key));
    // A 200 reply without a single event is something else than the stream
    // (a page, a plain JSON message); with events but no end it was cut.
    if (!streamEnded && !sawEvent)
        throw ConsolidationError(ConsolidationError::Kind::unexpectedResponse);
    // Events but no end: the connection was cut, reported like a closed connection.
    if (!streamEnded)
        throw cutStream();
    // A complete stream with no text at all is treated as an unrecognisable reply too.
    if (generated.isEmpty())
        throw ConsolidationError(ConsolidationError::Kind::unexpectedResponse);
    co_return generated.trimmed();
}

QCoro::Task<QString> ConsolidationService::consolidateWithOllama(QString transcript, QString title, QString prompt,
                                                                 StatusHandler onStatus, std::stop_token stop)
{
    throwIfStopped(stop);
    // The endpoint comes through SettingsAccessors, while the model name is read straight from its
    // stored key.
    const QString endpointText = SettingsAccessors::consolidationOllamaEndpoint().trimmed();
    const QString model = storedText(QStringLiteral("consolidationOllamaModel"));
    // The model is checked before the endpoint, so with both missing the error names the model.
    if (model.isEmpty())
        throw ConsolidationError(ConsolidationError::Kind::missingOllamaModel);
    const std::optional<QUrl> endpoint = ConsolidationRequests::ollamaEndpoint(endpointText);
    if (!endpoint)
        throw ConsolidationError(ConsolidationError::Kind::invalidOllamaEndpoint);
    const QString userMessage = ConsolidationRequests::userMessage(title, transcript);
    QNetworkRequest request = ConsolidationRequests::ollamaChatRequest(*endpoint);
    request.setTransferTimeout(m_inactivityLimits.ollamaChatMilliseconds);
    const int inactivityLimit = m_inactivityLimits.ollamaChatMilliseconds;

    if (onStatus)
        onStatus(QStringLiteral("Consolidation: streaming from Ollama (") + model + QStringLiteral(")") + ellipsis);
    setProgress(0.05);

    QPointer<ConsolidationService> self(this);
    // Without a context size Ollama keeps its default of a few thousand
    // tokens and silently drops the rest of a long transcript. The size is
    // capped at the model's own length, and the cut is said.
    qint64 contextSize = ConsolidationRequests::ollamaContextSize(prompt, userMessage);
    QCoro::Task<std::optional<qint64>> asking = ollamaModelContextLength(*endpoint, model, stop);
    const std::optional<qint64> modelContext = co_await std::move(asking);
    throwIfStopped(stop);
    // If the service went away while the model was asked about, the run ends as cancelled.
    if (!self)
        throw CancellationError();
    if (modelContext && *modelContext < contextSize) {
        contextSize = *modelContext;
        if (onStatus)
            onStatus(QStringLiteral("Consolidation: the transcript is longer than the context of %1 (%2 tokens); "
                                    "the notes cover only the first part of the transcript.")
                         .arg(model, QString::number(contextSize)));
    }
    const QByteArray body = ConsolidationRequests::ollamaChatBody(model, prompt, userMessage, contextSize);

    const qsizetype transcriptCharacters = GraphemeCounter::count(transcript);
    QString generated;
    GraphemeCounter generatedCharacters;
    std::optional<QString> streamError;
    bool streamEnded = false;
    // A line of the chat stream came (a JSON object with "done" or a
    // "message" object): the reply is a stream of chat lines.
    bool sawChatLine = false;
    // Ollama streams one JSON object per line; blank and non-JSON lines are skipped.
    const auto onLine = [&](const QString& line) {
        if (line.isEmpty())
            return ResponseStream::LineVerdict::keepReading;
        const std::optional<QJsonObject> object = jsonObject(line);
        if (!object)
            return ResponseStream::LineVerdict::keepReading;
        if (object->contains(QStringLiteral("done")) || object->value(QStringLiteral("message")).isObject())
            sawChatLine = true;
        const QJsonValue done = object->value(QStringLiteral("done"));
        // done is recorded before the error and content tests, so a final line carrying content
        // still adds it before the read stops.
        if (done.isBool() && done.toBool())
            streamEnded = true;
        // An error line ends the stream: what came before is not the whole answer.
        const QJsonValue error = object->value(QStringLiteral("error"));
        if (error.isString()) {
            streamError = error.toString();
            return ResponseStream::LineVerdict::stop;
        }
        const QJsonValue content = object->value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
        // A done line without a message object keeps reading, though streamEnded is already set;
        // the read then ends when the server closes the reply.
        if (!object->value(QStringLiteral("message")).isObject() || !content.isString())
            return ResponseStream::LineVerdict::keepReading;
        generated.append(content.toString());
        if (self)
            self->setProgress(progressFor(transcriptCharacters, generatedCharacters.append(content.toString())));
        return done.isBool() && done.toBool() ? ResponseStream::LineVerdict::stop
                                              : ResponseStream::LineVerdict::keepReading;
    };
    QCoro::Task<ResponseStream::Outcome> reading = ResponseStream::read(m_network->post(request, body), onLine, stop);
    const ResponseStream::Outcome outcome = co_await std::move(reading);
    throwIfStopped(stop);
    // No secret is passed: the Ollama requests carry no key.
    throwUnlessStreamed(outcome, QStringLiteral("Ollama"), inactivityLimit, QStringLiteral("Ollama returned "));
    if (streamError)
        throw ConsolidationError(ConsolidationError::Kind::apiError, QStringLiteral("Ollama stream error: ") + *streamError);
    // A 200 reply without a single chat line is something else than the
    // stream (a page, a plain JSON message); with chat lines but no end it was cut.
    if (!streamEnded && !sawChatLine)
        throw ConsolidationError(ConsolidationError::Kind::unexpectedResponse);
    if (!streamEnded)
        throw cutStream();
    if (generated.isEmpty())
        throw ConsolidationError(ConsolidationError::Kind::unexpectedResponse);
    co_return generated.trimmed();
}

QCoro::Task<std::optional<qint64>> ConsolidationService::ollamaModelContextLength(QUrl endpoint, QString model, std::stop_token stop)
{
    // Guarded: the reply goes with the service.
    const QPointer<QNetworkReply> reply =
        m_network->post(ConsolidationRequests::ollamaShowRequest(endpoint), ConsolidationRequests::ollamaShowBody(model));
    // The stop callback queues the abort onto the reply's thread instead of calling it from
    // whichever thread requested the stop; the QPointer test skips a reply already deleted.
    std::optional<std::stop_callback<std::function<void()>>> abortOnStop;
    abortOnStop.emplace(stop, std::function<void()>([reply] {
        QMetaObject::invokeMethod(reply, [reply] { if (reply) reply->abort(); }, Qt::QueuedConnection);
    }));
    co_await qCoro(reply.data()).waitForFinished();
    // The callback is removed before the reply is used, so a later stop cannot queue another abort
    // for it.
    abortOnStop.reset();
    // A reply deleted meanwhile, a transport error or a non-200 status all give nothing, so the
    // caller keeps its own estimate.
    if (!reply)
        co_return std::nullopt;
    // deleteLater leaves the reply readable until control returns to the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    co_return ConsolidationRequests::ollamaModelContextLength(reply->readAll());
}

QCoro::Task<void> ConsolidationService::fetchClaudeModels()
{
    // A call made while a fetch is marked as running does nothing.
    if (m_isFetchingClaudeModels)
        co_return;
    QPointer<ConsolidationService> self(this);
    const std::optional<QString> key = co_await readAPIKey();
    // Without a key nothing is fetched, and the previous list and error stay as they were.
    if (!self || !key || key->isEmpty())
        co_return;
    setIsFetchingClaudeModels(true);
    setClaudeFetchError(std::nullopt);

    QNetworkReply* reply = m_network->get(ConsolidationRequests::claudeModelsRequest(*key));
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    if (!self)
        co_return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // No HTTP status, or a connection or proxy error (codes below ContentAccessDenied), means the
    // API was not reached; HTTP errors fall to the status branch.
    if (reply->error() != QNetworkReply::NoError && (status == 0 || reply->error() < QNetworkReply::ContentAccessDenied)) {
        setClaudeFetchError(QStringLiteral("Could not reach Anthropic API: ") + withoutSecret(reply->errorString(), *key));
    } else if (status != 200) {
        // The body is decoded strictly; invalid UTF-8 leaves only the status in the message.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            text.clear();
        setClaudeFetchError(QStringLiteral("Anthropic API returned ") + QString::number(status) + QStringLiteral(": ")
                            + withoutSecret(text, *key));
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        const QJsonValue data = document.object().value(QStringLiteral("data"));
        // The reply must be an object whose data is an array of objects; a single non-object
        // element rejects the whole list.
        bool wellFormed = document.isObject() && data.isArray();
        const QJsonArray elements = data.toArray();
        for (const QJsonValue& element : elements)
            wellFormed = wellFormed && element.isObject();
        if (!wellFormed) {
            setClaudeFetchError(QStringLiteral("Unexpected response format from Anthropic."));
        } else {
            QList<ClaudeModel> models;
            for (const QJsonValue& element : elements) {
                const QJsonValue id = element.toObject().value(QStringLiteral("id"));
                const QJsonValue name = element.toObject().value(QStringLiteral("display_name"));
                // Entries without a string id and a string display_name are dropped without an
                // error.
                if (id.isString() && name.isString())
                    models.append({id.toString(), name.toString()});
            }
            // The list is published even when empty, replacing any earlier one.
            setAvailableClaudeModels(models);
            if (models.isEmpty()) {
                setClaudeFetchError(QStringLiteral("No models returned by the API."));
            } else {
                const QString stored = SettingsAccessors::consolidationClaudeModel();
                const bool offered = std::any_of(models.cbegin(), models.cend(),
                                                 [&](const ClaudeModel& model) { return model.id == stored; });
                // A stored model the list no longer offers is replaced by the first id containing
                // sonnet in any case, else by the first model; a stored one that is offered stays.
                if (!offered) {
                    auto sonnet = std::find_if(models.cbegin(), models.cend(), [](const ClaudeModel& model) {
                        return model.id.toLower().contains(QLatin1String("sonnet"));
                    });
                    storeText(QStringLiteral("consolidationClaudeModel"),
                              sonnet != models.cend() ? sonnet->id : models.first().id);
                }
            }
        }
    }
    // Cleared after each outcome of the reply; a destroyed service has returned earlier.
    setIsFetchingClaudeModels(false);
}

QCoro::Task<void> ConsolidationService::fetchOllamaModels()
{
    const QString endpointText = SettingsAccessors::consolidationOllamaEndpoint().trimmed();
    const std::optional<QUrl> endpoint = ConsolidationRequests::ollamaEndpoint(endpointText);
    // An invalid endpoint sets the error without touching the list or the fetching flag.
    if (!endpoint) {
        setOllamaFetchError(QStringLiteral("Invalid Ollama endpoint URL."));
        co_return;
    }
    setIsFetchingOllamaModels(true);
    setOllamaFetchError(std::nullopt);

    QPointer<ConsolidationService> self(this);
    QNetworkReply* reply = m_network->get(ConsolidationRequests::ollamaTagsRequest(*endpoint));
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    if (!self)
        co_return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No HTTP status, or a connection or proxy error, means Ollama was not reached; replies with
    // HTTP error statuses are parsed as bodies below.
    if (status == 0 || (reply->error() < QNetworkReply::ContentAccessDenied && reply->error() != QNetworkReply::NoError)) {
        setOllamaFetchError(QStringLiteral("Could not reach Ollama at ") + endpointText
                            + QStringLiteral(". Is it running?"));
    } else {
        // The status is not looked at: an error body without "models" is unexpected too.
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        const QJsonValue models = document.object().value(QStringLiteral("models"));
        bool wellFormed = document.isObject() && models.isArray();
        const QJsonArray elements = models.toArray();
        for (const QJsonValue& element : elements)
            wellFormed = wellFormed && element.isObject();
        if (!wellFormed) {
            setOllamaFetchError(QStringLiteral("Unexpected response from Ollama."));
        } else {
            QStringList names;
            for (const QJsonValue& element : elements) {
                const QJsonValue name = element.toObject().value(QStringLiteral("name"));
                if (name.isString())
                    names.append(name.toString());
            }
            setAvailableOllamaModels(names);
            // A non-empty list fills in the stored model only when none is stored; an existing
            // choice is kept even when it is not among the installed names.
            if (names.isEmpty())
                setOllamaFetchError(QStringLiteral("Ollama is running but has no models installed."));
            else if (storedText(QStringLiteral("consolidationOllamaModel")).isEmpty())
                storeText(QStringLiteral("consolidationOllamaModel"), names.first());
        }
    }
    setIsFetchingOllamaModels(false);
}

} // namespace vellumark
