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

    // The user message both back ends send.
    static QString userMessage(const QString& title, const QString& transcript);

    // The endpoint text trimmed and parsed strictly: an http or https address
    // with a host. Nothing for anything else, the empty text included.
    static std::optional<QUrl> ollamaEndpoint(const QString& endpointText);
    // The address with the path component appended after exactly one "/".
    static QUrl appendingPathComponent(const QUrl& address, const QString& component);

    static QByteArray claudeMessagesBody(const QString& model, const QString& systemPrompt, const QString& userMessage);
    static QByteArray ollamaChatBody(const QString& model, const QString& systemPrompt, const QString& userMessage);

    static QNetworkRequest claudeMessagesRequest(const QString& apiKey);
    static QNetworkRequest claudeModelsRequest(const QString& apiKey);
    static QNetworkRequest ollamaChatRequest(const QUrl& endpoint);
    static QNetworkRequest ollamaTagsRequest(const QUrl& endpoint);
};

} // namespace vellumark
