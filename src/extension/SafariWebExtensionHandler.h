#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vellumark {

class NativeHostLog;

// Answers the browser extension's native messages: every message is logged
// and comes back as {"echo": message}, byte for byte as it was sent. Nothing
// is kept from one message to the next.
class SafariWebExtensionHandler
{
public:
    // A browser accepts at most this much from a host in one message.
    static constexpr qsizetype maximumReplyBytes = 1024 * 1024;
    static constexpr char replyPrefix[] = "{\"echo\":";
    static constexpr char replySuffix[] = "}";
    static constexpr qsizetype maximumMessageBytes =
        maximumReplyBytes - qsizetype(sizeof(replyPrefix) - 1) - qsizetype(sizeof(replySuffix) - 1);
    // Longer messages are cut to this many characters in the log.
    static constexpr qsizetype maximumLoggedCharacters = 200;
    static constexpr char noMessageMark[] = "(no message)";

    explicit SafariWebExtensionHandler(const NativeHostLog& log);

    // Handles one request and returns the reply's JSON text. The message is
    // the received body, or nothing when it was too large to keep. A body
    // that is not exactly one JSON value in UTF-8 counts as no message and is
    // answered with a null echo.
    QByteArray beginRequest(std::optional<QByteArrayView> message) const;

    // True when text is one complete JSON value (any kind) in UTF-8, with
    // nothing but blanks around it.
    static bool isSingleJsonValue(QByteArrayView text);

private:
    static QString loggedText(QByteArrayView message);

    const NativeHostLog& m_log;
};

} // namespace vellumark
