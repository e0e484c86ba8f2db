/*
 * Builds the network requests and JSON bodies for the hosted Claude back end and for an Ollama
 * server, and reads the context length out of an Ollama model description. Addresses are joined
 * with appendingPathComponent; jsonRequest gives every request a JSON content type and its
 * transfer timeout, and claudeRequest adds the key and version headers on top. The GET requests
 * drop the content type again. The service builds its bodies and requests here and sends them
 * itself.
 */
#include "consolidation/ConsolidationRequests.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QNetworkRequest jsonRequest(const QUrl& address, int timeoutMilliseconds)
{
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The transfer timeout fires after that long without data, not after that long in total.
    request.setTransferTimeout(timeoutMilliseconds);
    return request;
}

QNetworkRequest claudeRequest(const QString& path, const QString& apiKey, int timeoutMilliseconds)
{
    QNetworkRequest request = jsonRequest(ConsolidationRequests::appendingPathComponent(
                                              ConsolidationRequests::claudeBaseAddress(), path),
                                          timeoutMilliseconds);
    // A redirect must not carry the key to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("x-api-key", apiKey.toUtf8());
    request.setRawHeader("anthropic-version", ConsolidationRequests::anthropicVersion);
    return request;
}

} // namespace

QUrl ConsolidationRequests::claudeBaseAddress()
{
    // StrictMode rejects a loosely written override; an unset variable gives an empty, invalid URL
    // and so the public origin.
    const QUrl override(qEnvironmentVariable("VELLUMARK_CLAUDE_BASE_URL"), QUrl::StrictMode);
    // The scheme must begin with http; an override with any non-loopback host falls back to the
    // public origin.
    if (override.isValid() && override.scheme().startsWith(QLatin1String("http")) && isLoopbackHost(override.host()))
        return override;
    return QUrl(QString::fromLatin1(claudePublicOrigin));
}

QString ConsolidationRequests::userMessage(const QString& title, const QString& transcript)
{
    return QStringLiteral("Here is the transcript from a lecture titled \"") + title + QStringLiteral("\":\n\n")
        + transcript;
}

std::optional<QUrl> ConsolidationRequests::ollamaEndpoint(const QString& endpointText)
{
    const QString trimmed = endpointText.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl address(trimmed, QUrl::StrictMode);
    // A text without a scheme, such as localhost:11434, parses with localhost as its scheme and no
    // host, and is refused.
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return address;
}

QUrl ConsolidationRequests::appendingPathComponent(const QUrl& address, const QString& component)
{
    QUrl result = address;
    QString path = address.path();
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    QString tail = component;
    // Every leading slash goes, so //api/chat and api/chat join alike.
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    result.setPath(path + tail);
    return result;
}

QByteArray ConsolidationRequests::claudeMessagesBody(const QString& model, const QString& systemPrompt,
                                                     const QString& userMessage)
{
    // Streaming is asked for; the system prompt goes in its own field and the transcript as the
    // only user message.
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), claudeMaximumTokens},
        {QStringLiteral("stream"), true},
        {QStringLiteral("system"), systemPrompt},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), userMessage}}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

qint64 ConsolidationRequests::ollamaContextSize(const QString& systemPrompt, const QString& userMessage)
{
    // Sizes are counted in UTF-8 bytes, not characters, so non-ASCII text asks for a larger
    // context.
    const double bytes = double(systemPrompt.toUtf8().size() + userMessage.toUtf8().size());
    // For 1,000 prompt bytes and 29,000 message bytes: 30,000 / 3 × 1.3 + 1,024 = 14,024 tokens,
    // 3.42 steps, rounded up to 4 steps, so 16,384. Two empty texts give 1,024 tokens, one step,
    // 4,096.
    const double tokens = bytes / 3.0 * 1.3 + 1024.0;
    const qint64 steps = qint64(std::ceil(tokens / double(ollamaContextStep)));
    return std::max<qint64>(1, steps) * ollamaContextStep;
}

std::optional<qint64> ConsolidationRequests::ollamaModelContextLength(const QByteArray& showReply)
{
    // An unparsable reply or a missing model_info yields an empty object, and so nothing.
    const QJsonObject info = QJsonDocument::fromJson(showReply).object().value(QStringLiteral("model_info")).toObject();
    const QJsonValue architecture = info.value(QStringLiteral("general.architecture"));
    if (!architecture.isString() || architecture.toString().isEmpty())
        return std::nullopt;
    // The key is built from the architecture name: llama gives llama.context_length.
    const QJsonValue length = info.value(architecture.toString() + QStringLiteral(".context_length"));
    if (!length.isDouble() || !std::isfinite(length.toDouble()) || length.toDouble() < 1)
        return std::nullopt;
    // Capped at 1e15 so the conversion to a 64-bit integer cannot overflow; a fractional length is
    // truncated.
    return qint64(std::min(length.toDouble(), 1e15));
}

QByteArray ConsolidationRequests::ollamaShowBody(const QString& model)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("model"), model}}).toJson(QJsonDocument::Compact);
}

QByteArray ConsolidationRequests::ollamaChatBody(const QString& model, const QString& systemPrompt,
                                                 const QString& userMessage, qint64 contextSize)
{
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("stream"), true},
        {QStringLiteral("options"), QJsonObject{{QStringLiteral("num_ctx"), contextSize}}},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"), systemPrompt}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), userMessage}}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QNetworkRequest ConsolidationRequests::claudeMessagesRequest(const QString& apiKey)
{
    return claudeRequest(QStringLiteral("v1/messages"), apiKey, claudeMessagesTimeoutMilliseconds);
}

QNetworkRequest ConsolidationRequests::claudeModelsRequest(const QString& apiKey)
{
    QNetworkRequest request = claudeRequest(QStringLiteral("v1/models"), apiKey, claudeModelsTimeoutMilliseconds);
    // The models list is a GET without a body, so the JSON content type set by jsonRequest is
    // removed.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    return request;
}

QNetworkRequest ConsolidationRequests::ollamaChatRequest(const QUrl& endpoint)
{
    return jsonRequest(appendingPathComponent(endpoint, QStringLiteral("api/chat")), ollamaChatTimeoutMilliseconds);
}

QNetworkRequest ConsolidationRequests::ollamaShowRequest(const QUrl& endpoint)
{
    return jsonRequest(appendingPathComponent(endpoint, QStringLiteral("api/show")), ollamaShowTimeoutMilliseconds);
}

QNetworkRequest ConsolidationRequests::ollamaTagsRequest(const QUrl& endpoint)
{
    QNetworkRequest request = jsonRequest(appendingPathComponent(endpoint, QStringLiteral("api/tags")),
                                          ollamaTagsTimeoutMilliseconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    return request;
}

} // namespace vellumark
