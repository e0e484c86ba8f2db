#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellumark {

// The requests of the two back ends: addresses, headers, bodies and
// inactivity limits. No request is ever logged: the hosted one carries the
// API key in a header.
class ConsolidationRequests
{
public:
    // The hosted interface's public origin. Tests may move it to a loopback
    // address through VELLUMARK_CLAUDE_BASE_URL; any other host there is
    // ignored, so the key can never be sent elsewhere or in clear text.
    static QUrl claudeBaseAddress();
    static constexpr const char* claudePublicOrigin = "https://api.anthropic.com";
    static constexpr const char* anthropicVersion = "2023-06-01";
    static constexpr int claudeMaximumTokens = 8192;

    static constexpr int claudeMessagesTimeoutMilliseconds = 300 * 1000;
    static constexpr int claudeModelsTimeoutMilliseconds = 15 * 1000;
    static constexpr int ollamaChatTimeoutMilliseconds = 600 * 1000;
    static constexpr int ollamaTagsTimeoutMilliseconds = 3 * 1000;
    static constexpr int ollamaShowTimeoutMilliseconds = 3 * 1000;

    // The context Ollama is asked for: the request's text at three UTF-8
    // bytes a token with 30 % to spare, plus 1,024 tokens for the notes,
    // rounded up to whole 4,096 tokens (so that nearby sizes share one load
    // of the model), at least 4,096.
    static qint64 ollamaContextSize(const QString& systemPrompt, const QString& userMessage);
    static constexpr qint64 ollamaContextStep = 4096;
    // The model's context length in an "api/show" reply: the number under
    // model_info's "<general.architecture>.context_length". Nothing when the
    // reply does not hold a positive one.
    static std::optional<qint64> ollamaModelContextLength(const QByteArray& showReply);

    // The user message both back ends send.
    static QString userMessage(const QString& title, const QString& transcript);

    // The endpoint text trimmed and parsed strictly: an http or https address
    // with a host. Nothing for anything else, the empty text included.
    static std::optional<QUrl> ollamaEndpoint(const QString& endpointText);
    // The address with the path component appended after exactly one "/".
    static QUrl appendingPathComponent(const QUrl& address, const QString& component);

    static QByteArray claudeMessagesBody(const QString& model, const QString& systemPrompt, const QString& userMessage);
    // With "options": {"num_ctx": contextSize}.
    static QByteArray ollamaChatBody(const QString& model, const QString& systemPrompt, const QString& userMessage, qint64 contextSize);
    static QByteArray ollamaShowBody(const QString& model);

    static QNetworkRequest claudeMessagesRequest(const QString& apiKey);
    static QNetworkRequest claudeModelsRequest(const QString& apiKey);
    static QNetworkRequest ollamaChatRequest(const QUrl& endpoint);
    static QNetworkRequest ollamaTagsRequest(const QUrl& endpoint);
    static QNetworkRequest ollamaShowRequest(const QUrl& endpoint);
};

} // namespace vellumark
