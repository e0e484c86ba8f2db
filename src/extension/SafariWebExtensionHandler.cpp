#include "extension/SafariWebExtensionHandler.h"

#include "extension/NativeHostLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <algorithm>

namespace vellumark {

namespace {

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

// Qt's JSON reader lets through a few forms that are not JSON: control
// characters inside strings, unknown escapes ("\x", "\'") and numbers with a
// bare decimal point ("1.", ".5", "1.e5"). Echoed unchanged, they would make
// the whole reply unreadable to the browser, so they are refused here.
bool hasOnlyStrictTokens(QByteArrayView text)
{
    bool insideString = false;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (insideString) {
            if (static_cast<unsigned char>(character) < 0x20)
                return false;
            if (character == '"') {
                insideString = false;
            } else if (character == '\\') {
                if (++index == text.size())
                    return false;
                switch (text[index]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
                    break;
                default:
                    return false;
                }
            }
        } else if (character == '"') {
            insideString = true;
        } else if (character == '.') {
            const bool digitBefore = index > 0 && isDigit(text[index - 1]);
            const bool digitAfter = index + 1 < text.size() && isDigit(text[index + 1]);
            if (!digitBefore || !digitAfter)
                return false;
        }
    }
    return true;
}

} // namespace

SafariWebExtensionHandler::SafariWebExtensionHandler(const NativeHostLog& log)
    : m_log(log)
{
}

QByteArray SafariWebExtensionHandler::beginRequest(std::optional<QByteArrayView> message) const
{
    if (message && !isSingleJsonValue(*message))
        message.reset();

    m_log.receivedMessage(message ? loggedText(*message) : QString::fromLatin1(noMessageMark),
                          QStringLiteral("none"));

    QByteArray reply(replyPrefix);
    reply += message ? *message : QByteArrayView("null");
    reply += replySuffix;
    return reply;
}

bool SafariWebExtensionHandler::isSingleJsonValue(QByteArrayView text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder.decode(text);
    if (decoder.hasError() || !hasOnlyStrictTokens(text))
        return false;

    // QJsonDocument reads only objects and arrays: the message is read as the
    // one element of an array, which also refuses "1,2" and blanks alone.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text;
    wrapped += ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    return error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1;
}

QString SafariWebExtensionHandler::loggedText(QByteArrayView message)
{
    // A character takes at most four bytes: the first ones suffice.
    QString text = QString::fromUtf8(message.first(std::min(message.size(), maximumLoggedCharacters * 4)));
    // Outside strings JSON allows tabs and line breaks: one message stays one line.
    for (QChar& character : text) {
        if (character == u'\n' || character == u'\r' || character == u'\t')
            character = u' ';
    }
    qsizetype characters = 0;
    qsizetype index = 0;
    while (index < text.size() && characters < maximumLoggedCharacters) {
        index += text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate() ? 2 : 1;
        ++characters;
    }
    text.truncate(index);
    return text;
}

} // namespace vellumark
